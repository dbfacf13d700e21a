// Child and attribute lookups by the binding rules, and pattern matching.
#include "XML_Utilities.h"

#include "GLO_Exception.h"
#include "XML_Library.h"
#include "XML_String.h"
#include "XML_XercesGuard.h"

#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/regx/RegularExpression.hpp>

namespace xml {

namespace {

// The name children carry: the parent's prefix, ":" and the local name.
XmlString_t ChildName(const xercesc::DOMElement* element, const std::wstring& localName) {
  return ToXmlString(QualifiedName(OptXercesString_t(element->getPrefix()), localName));
}

bool IsElementNamed(const xercesc::DOMNode* node, const XmlString_t& name) {
  return node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE &&
         xercesc::XMLString::equals(node->getNodeName(), name.c_str());
}

}  // namespace

xercesc::DOMElement* GetChildElement(const xercesc::DOMElement* element, const std::wstring& localName) {
  glo::Assert(element != nullptr, GLO_HERE);
  const XmlString_t name = ChildName(element, localName);
  for (xercesc::DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (IsElementNamed(child, name)) return static_cast<xercesc::DOMElement*>(child);
  }
  return nullptr;
}

std::vector<xercesc::DOMElement*> GetChildElements(const xercesc::DOMElement* element,
                                                   const std::wstring& localName) {
  glo::Assert(element != nullptr, GLO_HERE);
  const XmlString_t name = ChildName(element, localName);
  std::vector<xercesc::DOMElement*> result;
  for (xercesc::DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (IsElementNamed(child, name)) result.push_back(static_cast<xercesc::DOMElement*>(child));
  }
  return result;
}

xercesc::DOMAttr* GetAttributeNode(const xercesc::DOMElement* element, const std::wstring& name) {
  glo::Assert(element != nullptr, GLO_HERE);
  const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
  if (attributes == nullptr) return nullptr;
  const XmlString_t wanted = ToXmlString(name);
  for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
    xercesc::DOMNode* node = attributes->item(i);
    glo::Assert(node != nullptr, GLO_HERE);
    if (node->getNodeType() == xercesc::DOMNode::ATTRIBUTE_NODE &&
        xercesc::XMLString::equals(node->getNodeName(), wanted.c_str())) {
      return static_cast<xercesc::DOMAttr*>(node);
    }
  }
  return nullptr;
}

bool MatchesPattern(const std::wstring& value, const std::wstring& pattern) {
  const XercesGuard_t guard;  // may be the first call into the library
  return detail::CallLibrary([&] {
    const xercesc::RegularExpression expression(ToXmlString(pattern).c_str(), u"X");
    return expression.matches(ToXmlString(value).c_str());
  });
}

}  // namespace xml
