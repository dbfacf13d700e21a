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

#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLPScanToken.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xml {

namespace {

// Gathers the root and one record at a time.
class RecordBuilder_t : public xercesc::DefaultHandler {
 public:
  void startElement(const XMLCh* const uri, const XMLCh* const /*localName*/, const XMLCh* const qualifiedName,
                    const xercesc::Attributes& attributes) override {
    SaxElement_t* element = nullptr;
    if (m_depth == 0) {
      m_root.Clear();
      element = &m_root.Start(uri, qualifiedName);
      AddAttributes(m_root, *element, attributes);
      m_rootReady = true;
    } else {
      if (m_depth == 1) {
        glo::Assert(!m_recordReady, GLO_HERE);
        m_record.Clear();
        m_open.clear();
      }
      element = &m_record.Start(uri, qualifiedName);
      AddAttributes(m_record, *element, attributes);
      if (!m_open.empty()) m_record.AddChild(*m_open.back(), *element);
      m_open.push_back(element);
    }
    ++m_depth;
  }

  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    --m_depth;
    if (m_depth == 0) return;
    m_open.pop_back();
    if (m_depth == 1) m_recordReady = true;
  }

  void characters(const XMLCh* const text, const XMLSize_t length) override {
    // Text directly in the root is no value of anything.
    if (!m_open.empty()) m_record.AddText(*m_open.back(), text, length);
  }

  // Taken once each: true when the root, or a whole record, has been read
  // since the last call.
  bool TakeRoot() { return std::exchange(m_rootReady, false); }
  bool TakeRecord() { return std::exchange(m_recordReady, false); }
  const SaxElement_t& GetRoot() const { return m_root.GetTop(); }
  const SaxElement_t& GetRecord() const { return m_record.GetTop(); }
  bool HasRoot() const { return !m_root.IsEmpty(); }

 private:
  static void AddAttributes(SaxTree_t& tree, SaxElement_t& element, const xercesc::Attributes& attributes) {
    for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
      tree.AddAttribute(element, attributes.getQName(i), attributes.getValue(i));
    }
  }

  SaxTree_t m_root;
  SaxTree_t m_record;
  std::vector<SaxElement_t*> m_open;
  std::size_t m_depth = 0;
  bool m_rootReady = false;
  bool m_recordReady = false;
};

// Only the XML declaration is of interest: its encoding names the code page.
class DeclarationHandler_t : public xercesc::XMLDocumentHandler {
 public:
  void docCharacters(const XMLCh* const, const XMLSize_t, const bool) override {}
  void docComment(const XMLCh* const) override {}
  void docPI(const XMLCh* const, const XMLCh* const) override {}
  void endDocument() override {}
  void endElement(const xercesc::XMLElementDecl&, const unsigned int, const bool, const XMLCh* const) override {}
  void endEntityReference(const xercesc::XMLEntityDecl&) override {}
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
  void resetDocument() override {}
  void startDocument() override {}
  void startElement(const xercesc::XMLElementDecl&, const unsigned int, const XMLCh* const,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>&, const XMLSize_t, const bool,
                    const bool) override {}
  void startEntityReference(const xercesc::XMLEntityDecl&) override {}
  void XMLDecl(const XMLCh* const, const XMLCh* const encoding, const XMLCh* const, const XMLCh* const) override {
    m_codePage = CodePageOfEncoding(encoding);
  }

  const glo::Optional_t<int>& GetCodePage() const { return m_codePage; }

 private:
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
  RecordBuilder_t builder;
  DeclarationHandler_t declaration;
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
  reader->setContentHandler(&builder);
  reader->setErrorHandler(&errorHandler);
  reader->setEntityResolver(&errorHandler);
  reader->installAdvDocHandler(&declaration);

  xercesc::XMLPScanToken token;
  ScanGuard_t guard(*reader, token);
  bool more = Scan(errors, [&] { return reader->parseFirst(*input, token); });
  // The declaration comes with the first token; the rest needs no second handler.
  reader->removeAdvDocHandler(&declaration);
  codePage = declaration.GetCodePage();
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
