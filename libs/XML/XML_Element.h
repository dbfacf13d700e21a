// Base of every binding class of a complex schema type that local elements use.
#pragma once

#include "XML_DomElement.h"

#include <string>

namespace xml {

class Element_t {
 public:
  virtual ~Element_t() = default;

  // Creates the element "name" in the parent's namespace and with its prefix,
  // writes the contents into it and appends it to the parent.
  virtual void WriteAsChild(const DomElement_t& parent, const std::wstring& name) const;
  // Writes the members, in schema order, into the element.
  virtual void WriteContents(const DomElement_t& element) const = 0;

 protected:
  Element_t() = default;
  Element_t(const Element_t&) = default;
  Element_t& operator=(const Element_t&) = default;
};

}  // namespace xml
