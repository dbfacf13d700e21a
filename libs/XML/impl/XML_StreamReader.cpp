// The streamed parse: a SAX parser with the cached grammars, run one token at
// a time so that the records it gathers are handed on between library calls,
// never from inside the library.
#include "GLO_Exception.h"
#include "XML_DomDocument.h"
#include "XML_GrammarCache.h"
#include "XML_IStream.h"
#include "XML_Library.h"
#include "XML_LSParser.h"
#include "XML_SaxErrors.h"
#include "XML_StreamReader.h"

#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xml {

namespace {

// Gathers the root and one record at a time. It takes the scanner's own
// events rather than the SAX ones: those would build a name, an attribute
// list and a namespace text for every element only to hand them on.
class RecordBuilder_t : public xercesc::XMLDocumentHandler {
 public:
  explicit RecordBuilder_t(const xercesc::SAX2XMLReader& reader) : m_reader(reader) {}

  void startElement(const xercesc::XMLElementDecl& declaration, const unsigned int uriId, const XMLCh* const prefix,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, const XMLSize_t attributeCount,
                    const bool isEmpty, const bool /*isRoot*/) override {
    const XMLCh* const localName = declaration.getBaseName();
    SaxElement_t* element = nullptr;
    if (m_depth == 0) {
      m_root.Clear();
      element = &m_root.Start(uriId, UriText(uriId), prefix, localName);
      AddAttributes(m_root, *element, attributes, attributeCount);
      m_rootReady = true;
    } else {
      if (m_depth == 1) {
        glo::Assert(!m_recordReady, GLO_HERE);
        m_record.Clear();
        m_open.clear();
      }
      element = &m_record.Start(uriId, UriText(uriId), prefix, localName);
      AddAttributes(m_record, *element, attributes, attributeCount);
      if (!m_open.empty()) m_record.AddChild(*m_open.back(), *element);
      m_open.push_back(element);
    }
    ++m_depth;
    // An empty element has no end event of its own.
    if (isEmpty) End();
  }

  void endElement(const xercesc::XMLElementDecl&, const unsigned int, const bool, const XMLCh* const) override {
    End();
  }

  void docCharacters(const XMLCh* const text, const XMLSize_t length, const bool) override {
    // Text directly in the root is no value of anything.
    if (!m_open.empty()) m_record.AddText(*m_open.back(), text, length);
  }

  // Only the XML declaration is of interest: its encoding names the code page.
  void XMLDecl(const XMLCh* const, const XMLCh* const encoding, const XMLCh* const, const XMLCh* const) override {
    m_codePage = CodePageOfEncoding(encoding);
  }

  void docComment(const XMLCh* const) override {}
  void docPI(const XMLCh* const, const XMLCh* const) override {}
  void endDocument() override {}
  void endEntityReference(const xercesc::XMLEntityDecl&) override {}
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
  void resetDocument() override {}
  void startDocument() override {}
  void startEntityReference(const xercesc::XMLEntityDecl&) override {}

  // Taken once each: true when the root, or a whole record, has been read
  // since the last call.
  bool TakeRoot() { return std::exchange(m_rootReady, false); }
  bool TakeRecord() { return std::exchange(m_recordReady, false); }
  const SaxElement_t& GetRoot() const { return m_root.GetTop(); }
  const SaxElement_t& GetRecord() const { return m_record.GetTop(); }
  bool HasRoot() const { return !m_root.IsEmpty(); }
  const glo::Optional_t<int>& GetCodePage() const { return m_codePage; }

 private:
  // The parser keeps each namespace text in place for the whole parse.
  const XMLCh* UriText(unsigned int uriId) {
    if (uriId >= m_uriTexts.size()) m_uriTexts.resize(uriId + 1, nullptr);
    if (m_uriTexts[uriId] == nullptr) m_uriTexts[uriId] = m_reader.getURIText(uriId);
    return m_uriTexts[uriId];
  }

  void End() {
    --m_depth;
    if (m_depth == 0) return;
    m_open.pop_back();
    if (m_depth == 1) m_recordReady = true;
  }

  // Namespace declarations are no attributes of the element, as SAX reports them.
  static void AddAttributes(SaxTree_t& tree, SaxElement_t& element,
                            const xercesc::RefVectorOf<xercesc::XMLAttr>& attributes, XMLSize_t count) {
    for (XMLSize_t i = 0; i < count; ++i) {
      const xercesc::XMLAttr* attribute = attributes.elementAt(i);
      if (xercesc::XMLString::equals(attribute->getQName(), xercesc::XMLUni::fgXMLNSString) ||
          xercesc::XMLString::equals(attribute->getPrefix(), xercesc::XMLUni::fgXMLNSString)) {
        continue;
      }
      tree.AddAttribute(element, attribute->getQName(), attribute->getValue());
    }
  }

  const xercesc::SAX2XMLReader& m_reader;
  std::vector<const XMLCh*> m_uriTexts;  // by the parser's id
  SaxTree_t m_root;
  SaxTree_t m_record;
  std::vector<SaxElement_t*> m_open;
  std::size_t m_depth = 0;
  bool m_rootReady = false;
  bool m_recordReady = false;
  glo::Optional_t<int> m_codePage;
};

// Stops a parse left halfway, so that the reader lets go of its input.
class ScanGuard_t {
 public:
  ScanGuard_t(xercesc::SAX2XMLReader& reader, xercesc::XMLPScanToken& token) : m_reader(reader), m_token(token) {}
  ~ScanGuard_t() {
    if (!m_done) {
      try {
        m_reader.parseReset(m_token);
      } catch (...) {
        // Destructors never throw.
      }
    }
  }
  void Done() { m_done = true; }

 private:
  xercesc::SAX2XMLReader& m_reader;
  xercesc::XMLPScanToken& m_token;
  bool m_done = false;
};

// One step of the parse. The library's own errors that escape it (an input
// that cannot be opened, say) are reported as the tree reader's parser
// reports them: a fatal error without location.
template <typename Step>
bool Scan(DomErrorHandler_t& errors, Step&& step) {
  return detail::CallLibrary(errors, [&] {
    try {
      return step();
    } catch (const xercesc::XMLException& e) {
      errors.Report(xercesc::DOMError::DOM_SEVERITY_FATAL_ERROR, nullptr, 0, 0, e.getMessage());
      return false;
    }
  });
}

}  // namespace

void IStream_t::ReadRecords(RecordHandler_t& handler, glo::Optional_t<int>& codePage) const {
  const xercesc::InputSource* input = GetInputSource().getByteStream();
  glo::Assert(input != nullptr, GLO_HERE);
  xercesc::XMLGrammarPool* pool = m_schemas.empty() ? nullptr : detail::GetGrammarPool(m_schemas);

  DomErrorHandler_t errors;
  detail::SaxErrorHandler_t errorHandler(errors);
  xercesc::SecurityManager security;
  security.setEntityExpansionLimit(kEntityExpansionLimit);
  const std::unique_ptr<xercesc::SAX2XMLReader> reader(detail::CallLibrary(
      [&] { return xercesc::XMLReaderFactory::createXMLReader(xercesc::XMLPlatformUtils::fgMemoryManager, pool); }));
  detail::CallLibrary([&] {
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpacePrefixes, false);
    reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
    if (pool == nullptr) {
      // As Read without schemas: only a grammar the document brings itself.
      reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
      reader->setFeature(xercesc::XMLUni::fgXercesDynamic, true);
      reader->setFeature(xercesc::XMLUni::fgXercesSchema, true);
    } else {
      reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
      reader->setFeature(xercesc::XMLUni::fgXercesDynamic, false);
      reader->setFeature(xercesc::XMLUni::fgXercesSchema, true);
      reader->setFeature(xercesc::XMLUni::fgXercesSchemaFullChecking, true);
      reader->setFeature(xercesc::XMLUni::fgXercesUseCachedGrammarInParse, true);
      reader->setFeature(xercesc::XMLUni::fgXercesCacheGrammarFromParse, false);
      if (m_schemas.count(std::wstring()) != 0) {
        reader->setProperty(xercesc::XMLUni::fgXercesSchemaExternalNoNameSpaceSchemaLocation,
                            const_cast<XMLCh*>(u""));
      }
    }
  });
  RecordBuilder_t builder(*reader);
  reader->setErrorHandler(&errorHandler);
  reader->setEntityResolver(&errorHandler);
  reader->installAdvDocHandler(&builder);

  xercesc::XMLPScanToken token;
  ScanGuard_t guard(*reader, token);
  bool more = Scan(errors, [&] { return reader->parseFirst(*input, token); });
  // The declaration comes with the first token.
  codePage = builder.GetCodePage();
  for (;;) {
    errors.ThrowIfFailed();
    if (builder.TakeRoot() && !handler.OnRoot(builder.GetRoot())) return;
    if (builder.TakeRecord()) handler.OnRecord(builder.GetRoot(), builder.GetRecord());
    if (!more) break;
    more = Scan(errors, [&] { return reader->parseNext(token); });
  }
  guard.Done();
  glo::Assert(builder.HasRoot(), GLO_HERE);
}

}  // namespace xml
