// Reading and writing the text of simple values.
#include "XML_SchemaBuiltin.h"

#include "GLO_Exception.h"
#include "XML_DomDocument.h"
#include "XML_Library.h"
#include "XML_Namespaces.h"

#include <cstddef>
#include <string>

namespace xml::detail {

namespace {

bool IsText(const xercesc::DOMNode* node) {
  const auto type = node->getNodeType();
  return type == xercesc::DOMNode::TEXT_NODE || type == xercesc::DOMNode::CDATA_SECTION_NODE;
}

// The parser's text into a wide string, in place: a buffer that is used
// again keeps its memory.
void AssignWide(const XmlString_t& units, std::wstring& text) {
  text.resize(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) {
      text = ToWString(units.c_str());
      return;
    }
    text[i] = static_cast<wchar_t>(unit);
  }
}

}  // namespace

bool ReadSimpleText(const xercesc::DOMNode* node, std::wstring& text) {
  glo::Assert(node != nullptr, GLO_HERE);
  const xercesc::DOMNode* child = node->getFirstChild();
  if (child == nullptr) return false;
  glo::Assert(IsText(child), GLO_HERE);
  // A value split into text and CDATA pieces is read whole.
  text.clear();
  for (; child != nullptr && IsText(child); child = child->getNextSibling()) text += ToWString(child->getNodeValue());
  return true;
}

bool ReadSimpleText(const SaxElement_t* element, std::wstring& text) {
  glo::Assert(element != nullptr, GLO_HERE);
  if (!element->HasText()) {
    // As in a document tree: a first child that is an element is no value.
    glo::Assert(element->GetChildren().empty(), GLO_HERE);
    return false;
  }
  AssignWide(element->GetText(), text);
  return true;
}

bool ReadSimpleText(const SaxAttribute_t* attribute, std::wstring& text) {
  glo::Assert(attribute != nullptr, GLO_HERE);
  // As in a document tree, where an empty attribute has no text node.
  if (attribute->value.empty()) return false;
  AssignWide(attribute->value, text);
  return true;
}

void WriteSimpleChild(const DomElement_t& parent, const std::wstring& name, const std::wstring& text) {
  parent.AppendSimpleChild(name, text);
}

void WriteSimpleAttribute(const DomElement_t& parent, const std::wstring& name, const std::wstring& text) {
  // Replaces an attribute of that name where it stands.
  parent.SetAttribute(name, text);
  if (name.rfind(L"xsi:", 0) == 0) DomDocument_t(parent).GetDocumentElement().AddAttribute(L"xmlns:xsi", kXsiNamespace);
}

}  // namespace xml::detail
