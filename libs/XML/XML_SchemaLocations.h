// The schema locations of one document being written, collected from the
// objects written and put on its root as "xsi:schemaLocation" (ordered by
// namespace URI) and "xsi:noNamespaceSchemaLocation".
#pragma once

#include "GLO_Optional.h"
#include "XML_DomElement.h"

#include <map>
#include <string>

namespace xml {

// The DOM user-data key under which the root element carries the collector.
inline constexpr wchar_t kSchemaLocationsKey[] = L"SchemaLocations";

class SchemaLocations_t {
 public:
  // Nothing happens without a location; a later location for a namespace
  // replaces the earlier one; without a namespace it is the no-namespace
  // location.
  void Add(const glo::Optional_t<std::wstring>& namespaceUri, const glo::Optional_t<std::wstring>& location);
  // Asserts that the root has neither attribute yet.
  void Write(const DomElement_t& root) const;

 private:
  std::map<std::wstring, std::wstring> m_locations;
  std::wstring m_noNamespaceLocation;
};

}  // namespace xml
