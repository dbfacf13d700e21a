// Child and attribute lookups by the binding rules, and pattern matching.
#include "XML_Utilities.h"

#include "GLO_Exception.h"
#include "XML_Library.h"
#include "XML_String.h"
#include "XML_XercesGuard.h"

#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/util/regx/RegularExpression.hpp>

namespace xml {

namespace {

// Whether the name is the prefix, ":" and the local name (just the local
// name when the prefix is null). Compared in place: lookups run for every
// member of every element read.
bool NameIs(const XMLCh* tag, const XMLCh* prefix, const std::wstring& localName) {
  if (tag == nullptr) return false;
  if (prefix != nullptr) {
    // A tag that is too short shows up as a mismatch on its closing null, so the pointer stays
    // inside it as long as localName holds no null character.
    while (*prefix != 0) {
      if (*tag++ != *prefix++) return false;
    }
    if (*tag++ != u':') return false;
  }
  for (const wchar_t c : localName) {
    const auto code = static_cast<char32_t>(c);
    if (code < 0x10000) {
      if (*tag++ != static_cast<XMLCh>(code)) return false;
    } else {
      // A character above 0xFFFF takes two UTF-16 units in the tag: U+1F600 leaves 0xF600, which
      // gives 0xD83D and 0xDE00.
      const char32_t above = code - 0x10000;
      if (*tag++ != static_cast<XMLCh>(0xD800 + (above >> 10))) return false;
      if (*tag++ != static_cast<XMLCh>(0xDC00 + (above & 0x3FF))) return false;
    }
  }
  // Without this test "books" would pass for "book".
  return *tag == 0;
}

bool IsElementNamed(const xercesc::DOMNode* node, const XMLCh* prefix, const std::wstring& localName) {
  return node->getNodeType() == xercesc::DOMNode::ELEMENT_NODE && NameIs(node->getNodeName(), prefix, localName);
}

}  // namespace

// Returns the first match among the direct children, or null. The child must carry the element's
// own prefix; namespaces are not compared, so "book" under "l:library" is not found even if both
// belong to one namespace.
xercesc::DOMElement* GetChildElement(const xercesc::DOMElement* element, const std::wstring& localName) {
  glo::Assert(element != nullptr, GLO_HERE);
  const XMLCh* prefix = element->getPrefix();
  for (xercesc::DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (IsElementNamed(child, prefix, localName)) return static_cast<xercesc::DOMElement*>(child);
  }
  return nullptr;
}

// Follows the rule of GetChildElement and gives an empty list when nothing matches. The pointers
// lead into the document's tree, which has to outlive them.
std::vector<xercesc::DOMElement*> GetChildElements(const xercesc::DOMElement* element,
                                                   const std::wstring& localName) {
  glo::Assert(element != nullptr, GLO_HERE);
  const XMLCh* prefix = element->getPrefix();
  std::vector<xercesc::DOMElement*> result;
  for (xercesc::DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (IsElementNamed(child, prefix, localName)) result.push_back(static_cast<xercesc::DOMElement*>(child));
  }
  return result;
}

// The null prefix makes NameIs compare the whole qualified name, so a prefixed attribute is found
// under its full name, such as "xsi:type". A missing attribute gives null.
xercesc::DOMAttr* GetAttributeNode(const xercesc::DOMElement* element, const std::wstring& name) {
  glo::Assert(element != nullptr, GLO_HERE);
  const xercesc::DOMNamedNodeMap* attributes = element->getAttributes();
  if (attributes == nullptr) return nullptr;
  for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
    xercesc::DOMNode* node = attributes->item(i);
    glo::Assert(node != nullptr, GLO_HERE);
    if (node->getNodeType() == xercesc::DOMNode::ATTRIBUTE_NODE && NameIs(node->getNodeName(), nullptr, name)) {
      return static_cast<xercesc::DOMAttr*>(node);
    }
  }
  return nullptr;
}

bool MatchesPattern(const std::wstring& value, const std::wstring& pattern) {
  const XercesGuard_t guard;  // may be the first call into the library
  return detail::CallLibrary([&] {
    // The option "X" selects XML Schema syntax, in which the pattern has to match the whole value
    // and not just a part of it.
    const xercesc::RegularExpression expression(ToXmlString(pattern).c_str(), u"X");
    return expression.matches(ToXmlString(value).c_str());
  });
}

}  // namespace xml
