// Text nodes of mixed content.
#pragma once

#include "XML_DomElement.h"

#include <string>
#include <vector>

namespace xml {

// The values of the text and CDATA children, in document order; element
// children are skipped.
std::vector<std::wstring> GetTextContents(const xercesc::DOMElement* element);
// One new text node per string, appended to the parent in order.
void AppendTextNodes(const std::vector<std::wstring>& texts, const DomElement_t& parent);

}  // namespace xml
