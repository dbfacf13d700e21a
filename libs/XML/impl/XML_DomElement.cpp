// Element handles: names, children, attributes and user data.
#include "XML_DomElement.h"

#include "GLO_Exception.h"
#include "XML_Library.h"
#include "XML_Utilities.h"

namespace xml {

DomElement_t::DomElement_t(xercesc::DOMElement* element) : m_element(element) {
  glo::Assert(m_element != nullptr, GLO_HERE);
}

OptXercesString_t DomElement_t::GetNamespaceURI() const { return OptXercesString_t(m_element->getNamespaceURI()); }

OptXercesString_t DomElement_t::GetPrefix() const { return OptXercesString_t(m_element->getPrefix()); }

xercesc::DOMDocument* DomElement_t::GetOwnerDocument() const { return m_element->getOwnerDocument(); }

void DomElement_t::AppendChild(const DomElement_t& child) const { AppendChild(child.GetDomElement()); }

void DomElement_t::AppendChild(xercesc::DOMNode* node) const {
  detail::CallLibrary([&] { m_element->appendChild(node); });
}

void DomElement_t::SetAttribute(const std::wstring& name, const std::wstring& value) const {
  detail::CallLibrary([&] { m_element->setAttribute(ToXmlString(name).c_str(), ToXmlString(value).c_str()); });
}

void DomElement_t::SetAttributeNode(xercesc::DOMAttr* attribute) const {
  detail::CallLibrary([&] { m_element->setAttributeNode(attribute); });
}

bool DomElement_t::HasAttribute(const std::wstring& name) const { return GetAttributeNode(m_element, name) != nullptr; }

std::wstring DomElement_t::GetAttribute(const std::wstring& name) const {
  const xercesc::DOMAttr* attribute = GetAttributeNode(m_element, name);
  glo::Assert(attribute != nullptr, GLO_HERE);
  return ToWString(attribute->getValue());
}

void DomElement_t::AddAttribute(const std::wstring& name, const std::wstring& value) const {
  if (HasAttribute(name)) {
    glo::Assert(GetAttribute(name) == value, GLO_HERE);
    return;
  }
  SetAttribute(name, value);
}

void DomElement_t::SetUserData(const std::wstring& key, void* data) const {
  detail::CallLibrary([&] { m_element->setUserData(ToXmlString(key).c_str(), data, nullptr); });
}

void* DomElement_t::GetUserData(const std::wstring& key) const {
  return m_element->getUserData(ToXmlString(key).c_str());
}

}  // namespace xml
