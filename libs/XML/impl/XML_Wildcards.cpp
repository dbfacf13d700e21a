// xs:any content.
#include "XML_Wildcards.h"

#include "GLO_Exception.h"
#include "XML_IStream.h"

namespace xml {

// Text and comments are skipped, but bound members are not: a child that the owner also reads as a
// member gets an entry here too, so positions count all child elements.
std::vector<WildcardPtr_t> ReadWildcards(const xercesc::DOMElement* element, const IStream_t& stream) {
  glo::Assert(element != nullptr, GLO_HERE);
  std::vector<WildcardPtr_t> wildcards;
  for (const xercesc::DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) {
      wildcards.push_back(stream.CreateWildcard(static_cast<const xercesc::DOMElement*>(child)));
    }
  }
  return wildcards;
}

// Makes one entry per child in the same order, which is why the size can be reserved exactly.
std::vector<WildcardPtr_t> detail::ReadWildcards(const SaxElement_t* element, const IStream_t& stream) {
  glo::Assert(element != nullptr, GLO_HERE);
  std::vector<WildcardPtr_t> wildcards;
  wildcards.reserve(element->GetChildren().size());
  for (const SaxElement_t* child : element->GetChildren()) wildcards.push_back(stream.CreateWildcard(child));
  return wildcards;
}

void WriteWildcards(const std::vector<WildcardPtr_t>& wildcards, const DomElement_t& parent) {
  for (const WildcardPtr_t& wildcard : wildcards) {
    // A null entry stops the loop here, after the wildcards before it have been written to the
    // parent.
    glo::Assert(wildcard.Get() != nullptr, GLO_HERE);
    wildcard->WriteAsChild(parent);
  }
}

}  // namespace xml
