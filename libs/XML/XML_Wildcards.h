// xs:any content: every child element as a global-element object.
#pragma once

#include "XML_DomElement.h"
#include "XML_SaxElement.h"
#include "XML_Wildcard.h"

#include <vector>

namespace xml {

class IStream_t;

// One entry per child element in document order: an object of a registered
// global element, else a placeholder. Asserts a non-null element.
std::vector<WildcardPtr_t> ReadWildcards(const xercesc::DOMElement* element, const IStream_t& stream);
namespace detail {
std::vector<WildcardPtr_t> ReadWildcards(const SaxElement_t* element, const IStream_t& stream);
}  // namespace detail
template <typename Element, IfSaxElement_t<Element> = 0>
std::vector<WildcardPtr_t> ReadWildcards(const Element* element, const IStream_t& stream) {
  return detail::ReadWildcards(element, stream);
}
// Every entry writes itself under the parent, in list order.
void WriteWildcards(const std::vector<WildcardPtr_t>& wildcards, const DomElement_t& parent);

}  // namespace xml
