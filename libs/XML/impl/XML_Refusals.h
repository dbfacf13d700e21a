// The refusals of XML_Bounds.h as each parser road raises them: what a
// handler throws out of the parser where a bound is crossed, and the
// RefusedDocument_t its owner makes of it once the parser has let go.
#pragma once

#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <new>
#include <string>

namespace xml::detail {

// Thrown out of the parser at a document type declaration, as soon as its
// name is read: the subsets, where entities are declared, are never looked
// at.
struct DocumentTypeSeen_t {};
// Thrown out of the parser at the start of an element deeper than
// kMaxElementDepth, before it is built.
struct TooDeep_t {};

// A document type declaration that declares nothing: a name alone, no
// subset and no outside identifier, as some editors put before the root of
// a file they save. The program's own file may hold one; nothing is read
// for it.
bool DeclaresNothing(const XMLCh* publicId, const XMLCh* systemId, bool hasIntSubset, bool hasExtSubset);

// The SAX parser, refusing a document type declaration: it throws
// DocumentTypeSeen_t. The scanner tells it of one before it reads the
// subsets (a lexical handler hears of one with subsets only), and cleans up
// after an exception from a handler, as it must for a SAX handler that stops
// the parse. Its handlers count the depth.
class BoundedSaxReader_t : public xercesc::SAX2XMLReaderImpl {
 public:
  explicit BoundedSaxReader_t(xercesc::XMLGrammarPool* pool);
  void doctypeDecl(const xercesc::DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                   const bool) override;

 private:
  // The scanner reports a declaration only to a reader with a lexical
  // handler; this one stands in until another is set.
  xercesc::DefaultHandler m_lexical;
};

// The features of every SAX read: namespaces, nothing fetched from outside,
// the entity bound of the security manager; validation against the grammars
// of the reader's pool alone (cached), or without one against a grammar the
// document brings itself.
void SetUpSaxReader(xercesc::SAX2XMLReader& reader, xercesc::SecurityManager& security, bool cached);

enum class Refusal_t {
  kDocumentType,
  kTooDeep,
  kOutOfMemory,
  kAttributes,
  kNamespaces,
  kName,
  kValue,
  kText,
  kComment,
  kTreeDocument,
  // A record or a part of one too large; the element is named.
  kRecordNodes,
  kRecordCharacters,
};

// RefusedDocument_t as a fatal error of the document named by systemId (may
// be null), with the reason's text; element: the local name of the record
// or part too large.
[[noreturn]] void ThrowRefused(const XMLCh* systemId, Refusal_t why, const std::wstring& element = {});

// The text of an EncodingError_t: the bytes of a sequence that is no UTF-8,
// as far as it goes before it breaks.
std::wstring NotUtf8Text(const std::string& bytes);

// Runs a read; the memory running out while it parses or binds the document
// refuses the document.
template <typename Read>
decltype(auto) RefuseOutOfMemory(const XMLCh* systemId, Read&& read) {
  try {
    return read();
  } catch (const xercesc::OutOfMemoryException&) {
    ThrowRefused(systemId, Refusal_t::kOutOfMemory);
  } catch (const std::bad_alloc&) {
    ThrowRefused(systemId, Refusal_t::kOutOfMemory);
  }
}

}  // namespace xml::detail
