// Whether a file is XML at all.
#include "XML_Document.h"

#include "XML_IStream.h"
#include "XML_LSParser.h"

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>

namespace xml {

namespace {

// Stops at the first error and answers every outside entity with empty
// input, as the document reader does.
class ScanHandler_t : public xercesc::DefaultHandler {
 public:
  xercesc::InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId) override {
    return new EmptyInputSource_t(systemId);
  }
  void error(const xercesc::SAXParseException& e) override { throw e; }
  void fatalError(const xercesc::SAXParseException& e) override { throw e; }
};

}  // namespace

// The same parse as reading the document with no schemas (namespaces on,
// validation only against a grammar the document brings, nothing fetched,
// entity expansion bounded), but without building the document tree: a large
// point file is looked at twice, and the tree would double the cost.
bool IsXmlFile(const std::wstring& path) {
  const IFileStream_t stream(path, SchemaMap_t());
  const xercesc::InputSource* input = stream.GetInputSource().getByteStream();
  glo::Assert(input != nullptr, GLO_HERE);
  try {
    const std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
    ScanHandler_t handler;
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
    reader->setFeature(xercesc::XMLUni::fgXercesDynamic, true);
    reader->setFeature(xercesc::XMLUni::fgXercesSchema, true);
    reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setProperty(xercesc::XMLUni::fgXercesSecurityManager, &security);
    reader->setErrorHandler(&handler);
    reader->setEntityResolver(&handler);
    reader->parse(*input);
    return true;
  } catch (const xercesc::SAXException&) {
    return false;
  } catch (const xercesc::XMLException&) {
    return false;
  }
}

}  // namespace xml
