// Whether a file is XML at all.
#include "XML_Document.h"

#include "XML_IStream.h"
#include "XML_LSParser.h"
#include "XML_StreamReader.h"

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>

namespace xml {

namespace {

// Nesting deeper than the stream reader follows; the parse stops there.
struct TooDeep_t {};

// Stops at the first error and answers every outside entity with empty
// input, as the document reader does. Notes an outside grammar (a DTD)
// that the document names.
class ScanHandler_t : public xercesc::DefaultHandler {
 public:
  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                    const xercesc::Attributes&) override {
    if (++m_depth > kMaxElementDepth) throw TooDeep_t();
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override { --m_depth; }
  xercesc::InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId) override {
    return new EmptyInputSource_t(systemId);
  }
  void startDTD(const XMLCh* const, const XMLCh* const, const XMLCh* const systemId) override {
    if (systemId != nullptr) m_outsideGrammar = true;
  }
  void error(const xercesc::SAXParseException& e) override { throw e; }
  void fatalError(const xercesc::SAXParseException& e) override { throw e; }
  bool NamesOutsideGrammar() const { return m_outsideGrammar; }

 private:
  bool m_outsideGrammar = false;
  std::size_t m_depth = 0;
};

// One parse of the file; validating, or for well-formedness alone.
bool Parses(const xercesc::InputSource& input, bool validate, bool& outsideGrammar) {
  ScanHandler_t handler;
  try {
    const std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, validate);
    reader->setFeature(xercesc::XMLUni::fgXercesDynamic, true);
    reader->setFeature(xercesc::XMLUni::fgXercesSchema, validate);
    reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    reader->setEntityResolver(&handler);
    reader->setLexicalHandler(&handler);
    reader->parse(input);
    return true;
  } catch (const xercesc::SAXException&) {
  } catch (const xercesc::XMLException&) {
  } catch (const TooDeep_t&) {
    // Well-formed as far as it goes; the rest would cost time that grows
    // with the square of the depth, and no reader takes the file anyway.
    return true;
  }
  outsideGrammar = handler.NamesOutsideGrammar();
  return false;
}

}  // namespace

// The same parse as reading the document with no schemas (namespaces on,
// validation only against a grammar the document brings, nothing fetched,
// entity expansion bounded), but without building the document tree: a large
// point file is looked at twice, and the tree would double the cost. An
// outside grammar that the document names is never fetched, so it cannot
// be held against the document: such a file is XML when it is well-formed,
// and the reader that refuses the grammar tells the user. A document nested
// deeper than the stream reader follows is XML as far as that depth.
bool IsXmlFile(const std::wstring& path) { return IsXmlFile(IFileStream_t(path, SchemaMap_t())); }

bool IsXmlFile(const IStream_t& stream) {
  const xercesc::InputSource* input = stream.GetInputSource().getByteStream();
  glo::Assert(input != nullptr, GLO_HERE);
  bool outsideGrammar = false;
  if (Parses(*input, true, outsideGrammar)) return true;
  bool unused = false;
  return outsideGrammar && Parses(*input, false, unused);
}

}  // namespace xml
