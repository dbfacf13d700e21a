// The texts of the refusals every reader shares.
#include "XML_Refusals.h"

#include "XML_Bounds.h"
#include "XML_Exception.h"
#include "XML_String.h"

#include <xercesc/util/PlatformUtils.hpp>

#include <string>

namespace xml::detail {

BoundedSaxReader_t::BoundedSaxReader_t(xercesc::XMLGrammarPool* pool)
    : SAX2XMLReaderImpl(xercesc::XMLPlatformUtils::fgMemoryManager, pool) {
  setLexicalHandler(&m_lexical);
}

void BoundedSaxReader_t::doctypeDecl(const xercesc::DTDElementDecl&, const XMLCh* const, const XMLCh* const,
                                     const bool, const bool) {
  throw DocumentTypeSeen_t();
}

void ThrowRefused(const XMLCh* systemId, Refusal_t why) {
  std::wstring text;
  switch (why) {
    case Refusal_t::kDocumentType:
      text = L"A document type declaration (<!DOCTYPE ...>) is not accepted in this kind of file.";
      break;
    case Refusal_t::kTooDeep:
      text = L"Elements are nested more than " + std::to_wstring(kMaxElementDepth) + L" levels deep.";
      break;
    case Refusal_t::kOutOfMemory:
      text = L"The document needs more memory than there is.";
      break;
  }
  std::wstring message = L"Fatal Error: ";
  if (systemId != nullptr && *systemId != 0) message += L"\nFile Path: " + ToWString(systemId);
  message += L"\nMessage: " + text;
  throw RefusedDocument_t(GLO_HERE, message, 0, 0, text);
}

}  // namespace xml::detail
