// Text nodes of mixed content.
#include "XML_Text.h"

#include "GLO_Exception.h"
#include "XML_DomDocument.h"
#include "XML_Library.h"

namespace xml {

// Walks the direct children only, so text inside nested elements is left out. Adjacent text and
// CDATA nodes stay separate entries, in document order, and an element without any gives an empty
// vector.
std::vector<std::wstring> GetTextContents(const xercesc::DOMElement* element) {
  glo::Assert(element != nullptr, GLO_HERE);
  std::vector<std::wstring> texts;
  detail::CallLibrary([&] {
    for (const xercesc::DOMNode* child = element->getFirstChild(); child != nullptr;
         child = child->getNextSibling()) {
      const auto type = child->getNodeType();
      if (type == xercesc::DOMNode::TEXT_NODE || type == xercesc::DOMNode::CDATA_SECTION_NODE) {
        texts.push_back(ToWString(child->getNodeValue()));
      }
    }
  });
  return texts;
}

// Makes one AppendText call per entry, keeping their order.
void AppendTextNodes(const std::vector<std::wstring>& texts, const DomElement_t& parent) {
  for (const std::wstring& text : texts) parent.AppendText(text);
}

}  // namespace xml
