// Writing a complex-typed member as a child element.
#include "XML_Element.h"

#include "XML_DomDocument.h"

namespace xml {

void Element_t::WriteAsChild(const DomElement_t& parent, const std::wstring& name) const {
  const DomDocument_t document(parent);
  // The parent's namespace and prefix, as elementFormDefault "qualified" needs.
  const DomElement_t element = document.CreateElementNS(parent.GetNamespaceURI(), parent.GetPrefix(), name);
  WriteContents(element);
  parent.AppendChild(element);
}

}  // namespace xml
