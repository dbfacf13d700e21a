// The schema-location attributes of a written document's root.
#include "XML_SchemaLocations.h"

#include "GLO_Exception.h"
#include "XML_Namespaces.h"

namespace xml {

void SchemaLocations_t::Add(const glo::Optional_t<std::wstring>& namespaceUri,
                            const glo::Optional_t<std::wstring>& location) {
  if (!location.IsSet()) return;
  if (namespaceUri.IsSet()) {
    // A second call for the same namespace replaces its earlier location.
    m_locations[namespaceUri.Get()] = location.Get();
  } else {
    m_noNamespaceLocation = location.Get();
  }
}

void SchemaLocations_t::Write(const DomElement_t& root) const {
  std::wstring pairs;
  for (const auto& [namespaceUri, location] : m_locations) {
    // The attribute is one flat list: urn:a with a.xsd and urn:b with b.xsd become "urn:a a.xsd
    // urn:b b.xsd".
    if (!pairs.empty()) pairs += L' ';
    pairs += namespaceUri + L' ' + location;
  }
  if (!pairs.empty()) {
    root.AddAttribute(L"xmlns:xsi", kXsiNamespace);
    glo::Assert(!root.HasAttribute(L"xsi:schemaLocation"), GLO_HERE);
    root.SetAttribute(L"xsi:schemaLocation", pairs);
  }
  // An empty location counts as none, even if Add was given it.
  if (!m_noNamespaceLocation.empty()) {
    // Declared here too, because the block above is skipped when no namespace has a location.
    root.AddAttribute(L"xmlns:xsi", kXsiNamespace);
    glo::Assert(!root.HasAttribute(L"xsi:noNamespaceSchemaLocation"), GLO_HERE);
    root.SetAttribute(L"xsi:noNamespaceSchemaLocation", m_noNamespaceLocation);
  }
}

}  // namespace xml
