// The texts of the refusals every reader shares.
#include "XML_Refusals.h"

#include "XML_Bounds.h"
#include "XML_Exception.h"
#include "XML_String.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <cstdint>
#include <string>

namespace xml::detail {

// Sets up the SAX parser and words the refusals raised when a document breaks a limit. A handler
// stops a parse by throwing a small marker type; the code that started the parse catches it and
// calls ThrowRefused, which turns the reason into a sentence and throws the exception that callers
// see. The number and sentence helpers at the end give the limits in these texts one form. Nothing
// here keeps state between calls, apart from what a reader holds itself.
BoundedSaxReader_t::BoundedSaxReader_t(xercesc::XMLGrammarPool* pool)
    : SAX2XMLReaderImpl(xercesc::XMLPlatformUtils::fgMemoryManager, pool) {
  setLexicalHandler(&m_lexical);
}

void SetUpSaxReader(xercesc::SAX2XMLReader& reader, xercesc::SecurityManager& security, bool cached) {
  reader.setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
  reader.setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
  reader.setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
  reader.setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
  // The reader keeps only the pointer, so the security manager has to live until the parse is
  // over.
  reader.setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
  reader.setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
  // Dynamic validation checks a document only if it names a grammar. With cached grammars it is
  // off, so a document without one is checked too and fails.
  reader.setFeature(xercesc::XMLUni::fgXercesDynamic, !cached);
  reader.setFeature(xercesc::XMLUni::fgXercesSchema, true);
  if (!cached) return;
  reader.setFeature(xercesc::XMLUni::fgXercesSchemaFullChecking, true);
  reader.setFeature(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, true);
  // A parse uses the pool but adds nothing to it, so the grammars shared by other reads stay as
  // they were.
  reader.setFeature(xercesc::XMLUni::fgXercesCacheGrammarFromParse, false);
}

bool DeclaresNothing(const XMLCh* publicId, const XMLCh* systemId, bool hasIntSubset, bool hasExtSubset) {
  // The parser may give a missing identifier as null or as an empty text; both count as absent.
  const auto empty = [](const XMLCh* id) { return id == nullptr || *id == 0; };
  return empty(publicId) && empty(systemId) && !hasIntSubset && !hasExtSubset;
}

void BoundedSaxReader_t::doctypeDecl(const xercesc::DTDElementDecl&, const XMLCh* const, const XMLCh* const,
                                     const bool, const bool) {
  // The marker is no library exception, so CallLibrary lets it through to the caller that started
  // the parse.
  throw DocumentTypeSeen_t();
}


std::wstring NotUtf8Text(const std::string& bytes) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring hex;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 is negative, and shifting it would index before
    // the start of kDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (!hex.empty()) hex += L' ';
    hex += L"0x";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  // The bytes C3 28 give "bytes 0xC3 0x28", the single byte E9 gives "byte 0xE9".
  return L"The text is not UTF-8: it holds the byte" + std::wstring(bytes.size() > 1 ? L"s " : L" ") + hex + L".";
}

void ThrowRefused(const XMLCh* systemId, Refusal_t why, const std::wstring& element) {
  std::wstring text;
  // There is no default: a new reason needs its own case, or its message goes out with an empty
  // text.
  switch (why) {
    case Refusal_t::kDocumentType:
      text = L"A document type declaration (<!DOCTYPE ...>) is not accepted in this kind of file.";
      break;
    case Refusal_t::kTooDeep:
      text = L"Elements are nested more than " + GroupedNumber(kMaxElementDepth) + L" levels deep.";
      break;
    case Refusal_t::kOutOfMemory:
      text = L"The document needs more memory than there is.";
      break;
    case Refusal_t::kAttributes:
      text = L"An element has more than " + GroupedNumber(kMaxAttributes) + L" attributes.";
      break;
    case Refusal_t::kNamespaces:
      text = L"An element has more than " + GroupedNumber(kMaxNamespaceDeclarations) +
             L" namespace declarations in force (its own and those of the elements around it).";
      break;
    case Refusal_t::kName:
      text = LongerThanText(L"A name in the document", kMaxNameCharacters, L"characters");
      break;
    case Refusal_t::kValue:
      text = LongerThanText(L"An attribute value", kMaxValueCharacters, L"characters");
      break;
    case Refusal_t::kText:
      text = LongerThanText(L"A text between two tags", kMaxTextCharacters, L"characters");
      break;
    case Refusal_t::kComment:
      text = LongerThanText(L"A comment or processing instruction", kMaxTextCharacters, L"characters");
      break;
    case Refusal_t::kTreeDocument:
      text = L"The document is larger than " + GroupedNumber(kMaxTreeDocumentBytes) +
             L" bytes, more than a document of this kind ever holds.";
      break;
    case Refusal_t::kRecordNodes:
      text = HoldsMoreThanText(L"The element \"" + element + L"\"", kMaxRecordNodes, L"elements and attributes");
      break;
    case Refusal_t::kRecordCharacters:
      text = HoldsMoreThanText(L"The element \"" + element + L"\"", kMaxRecordCharacters, L"characters");
      break;
  }
  std::wstring message = L"Fatal Error: ";
  if (systemId != nullptr && *systemId != 0) message += L"\nFile Path: " + ToWString(systemId);
  message += L"\nMessage: " + text;
  // Running out of memory has its own exception type, so a caller can tell it from a document that
  // breaks a limit.
  if (why == Refusal_t::kOutOfMemory) throw OutOfMemoryDocument_t(GLO_HERE, message, 0, 0, text);
  throw RefusedDocument_t(GLO_HERE, message, 0, 0, text);
}

}  // namespace xml::detail

namespace xml {

std::wstring GroupedNumber(std::uint64_t number) {
  std::wstring digits = std::to_wstring(number);
  // Works from the right, so an inserted comma never shifts the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567, while 999 stays as it is.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, L',');
  return digits;
}

std::wstring LongerThanText(const std::wstring& what, std::uint64_t most, const std::wstring& unit) {
  return what + L" is longer than " + GroupedNumber(most) + L" " + unit + L".";
}

std::wstring HoldsMoreThanText(const std::wstring& what, std::uint64_t most, const std::wstring& unit) {
  return what + L" holds more than " + GroupedNumber(most) + L" " + unit + L".";
}

}  // namespace xml
