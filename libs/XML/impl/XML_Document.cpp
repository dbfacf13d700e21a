// Whether a file is XML at all.
#include "XML_Document.h"

#include "XML_BoundedInput.h"
#include "XML_Bounds.h"
#include "XML_IStream.h"
#include "XML_LSParser.h"
#include "XML_Refusals.h"

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>
#include <new>

namespace xml {

namespace {

// Stops at the first error and answers every outside entity (a schema hint)
// with empty input, as the document reader does.
class ScanHandler_t : public xercesc::DefaultHandler {
 public:
  void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                    const xercesc::Attributes&) override {
    if (++m_depth > kMaxElementDepth) throw detail::TooDeep_t();
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override { --m_depth; }
  xercesc::InputSource* resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId) override {
    return new EmptyInputSource_t(systemId);
  }
  void error(const xercesc::SAXParseException& e) override { throw e; }
  void fatalError(const xercesc::SAXParseException& e) override { throw e; }

 private:
  std::size_t m_depth = 0;
};

}  // namespace

// The same parse as reading the document with no schemas (namespaces on,
// nothing fetched, the bounds of XML_Bounds.h kept), but without building
// the document tree: a large point file is looked at twice, and the tree
// would double the cost. A document the reader refuses for its shape (a
// document type declaration, nesting too deep or too wide, a token too long,
// more memory than there is)
// is XML as far as it was read: looking at the rest would cost what the
// refusal saves, and the reader tells the user why.
bool IsXmlFile(const std::wstring& path) { return IsXmlFile(IFileStream_t(path, SchemaMap_t())); }

bool IsXmlFile(const IStream_t& stream) {
  const xercesc::InputSource* input = stream.GetInputSource().getByteStream();
  glo::Assert(input != nullptr, GLO_HERE);
  ScanHandler_t handler;
  const detail::BoundedSource_t bounded(*input, 0);
  try {
    const std::unique_ptr<xercesc::SAX2XMLReader> reader(new detail::BoundedSaxReader_t(nullptr));
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
    reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, true);
    reader->setFeature(xercesc::XMLUni::fgXercesDynamic, true);
    reader->setFeature(xercesc::XMLUni::fgXercesSchema, true);
    reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(xercesc::XMLUni::fgXercesDisableDefaultEntityResolution, true);
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    reader->setEntityResolver(&handler);
    reader->parse(bounded);
    return true;
  } catch (const xercesc::SAXException&) {
  } catch (const xercesc::XMLException&) {
  } catch (const detail::DocumentTypeSeen_t&) {
    return true;
  } catch (const detail::TooDeep_t&) {
    return true;
  } catch (const detail::BoundCrossed_t&) {
    return true;
  } catch (const xercesc::OutOfMemoryException&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  }
  return false;
}

}  // namespace xml
