// The validating streamed read that finds where the root stands: the SAX
// parser with the cached grammars, counting offsets in the source.
#include "XML_RootSpan.h"

#include "XML_Bounds.h"
#include "XML_DomErrorHandler.h"
#include "XML_GrammarCache.h"
#include "XML_LSParser.h"
#include "XML_Library.h"
#include "XML_Refusals.h"
#include "XML_SaxErrors.h"
#include "XML_String.h"

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <memory>

namespace xml {

namespace {

const XMLCh kSystemId[] = u"Own File";

class SourceStream_t : public xercesc::BinInputStream {
 public:
  explicit SourceStream_t(const ByteSource_t& bytes) : m_bytes(bytes) {}
  XMLFilePos curPos() const override { return m_position; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    const std::size_t n = m_bytes(reinterpret_cast<char*>(toFill), maxToRead);
    m_position += n;
    return n;
  }
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  const ByteSource_t& m_bytes;
  std::uint64_t m_position = 0;
};

class Source_t : public xercesc::InputSource {
 public:
  explicit Source_t(const ByteSource_t& bytes) : m_bytes(bytes) { setSystemId(kSystemId); }
  xercesc::BinInputStream* makeStream() const override { return new SourceStream_t(m_bytes); }

 private:
  const ByteSource_t& m_bytes;
};

// Takes the root's name and the offsets of its tags' ends, where the
// parser stands when it tells of them (past the tag's ">"), and counts the
// depth.
class SpanHandler_t : public xercesc::DefaultHandler {
 public:
  explicit SpanHandler_t(const xercesc::SAX2XMLReader& reader) : m_reader(reader) {}

  void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const,
                    const xercesc::Attributes&) override {
    if (++m_depth > kMaxElementDepth) throw detail::TooDeep_t();
    if (m_depth == 1) {
      m_span.namespaceUri = ToWString(uri);
      m_span.localName = ToWString(localname);
      m_span.contentStart = m_reader.getSrcOffset();
    }
  }
  void endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const) override {
    // An empty root ends where it starts: its start tag is its end.
    if (--m_depth == 0) m_span.end = m_reader.getSrcOffset();
  }

  const RootSpan_t& GetSpan() const { return m_span; }

 private:
  const xercesc::SAX2XMLReader& m_reader;
  std::size_t m_depth = 0;
  RootSpan_t m_span;
};

// The SAX parser, telling the encoding its document's declaration gave it,
// and taking a document type declaration that declares nothing.
class DeclaredReader_t : public detail::BoundedSaxReader_t {
 public:
  using BoundedSaxReader_t::BoundedSaxReader_t;
  void doctypeDecl(const xercesc::DTDElementDecl& root, const XMLCh* const publicId, const XMLCh* const systemId,
                   const bool hasIntSubset, const bool hasExtSubset) override {
    if (!detail::DeclaresNothing(publicId, systemId, hasIntSubset, hasExtSubset)) {
      BoundedSaxReader_t::doctypeDecl(root, publicId, systemId, hasIntSubset, hasExtSubset);
    }
  }
  void XMLDecl(const XMLCh* const version, const XMLCh* const encoding, const XMLCh* const standalone,
               const XMLCh* const actualEncoding) override {
    if (actualEncoding) m_encoding = ToWString(actualEncoding);
    BoundedSaxReader_t::XMLDecl(version, encoding, standalone, actualEncoding);
  }
  const std::wstring& GetEncoding() const { return m_encoding; }

 private:
  std::wstring m_encoding;
};

}  // namespace

RootSpan_t ReadRootSpan(const ByteSource_t& bytes, const SchemaMap_t& schemas) {
  return detail::RefuseOutOfMemory(kSystemId, [&] {
    xercesc::XMLGrammarPool* pool = detail::GetGrammarPool(schemas);
    DomErrorHandler_t errors;
    detail::SaxErrorHandler_t errorHandler(errors);
    xercesc::SecurityManager security;
    security.setEntityExpansionLimit(kEntityExpansionLimit);
    const std::unique_ptr<DeclaredReader_t> reader(detail::CallLibrary([&] { return new DeclaredReader_t(pool); }));
    detail::CallLibrary([&] {
      detail::SetUpSaxReader(*reader, security, true);
      // The first error ends the read: the rest is not worth reading.
      reader->setFeature(xercesc::XMLUni::fgXercesValidationErrorAsFatal, true);
      reader->setFeature(xercesc::XMLUni::fgXercesCalculateSrcOfs, true);
    });
    SpanHandler_t handler(*reader);
    reader->setErrorHandler(&errorHandler);
    reader->setEntityResolver(&errorHandler);
    reader->setContentHandler(&handler);
    const Source_t source(bytes);
    try {
      detail::CallLibrary(errors, [&] { reader->parse(source); });
    } catch (const detail::DocumentTypeSeen_t&) {
      detail::ThrowRefused(kSystemId, detail::Refusal_t::kDocumentType);
    } catch (const detail::TooDeep_t&) {
      detail::ThrowRefused(kSystemId, detail::Refusal_t::kTooDeep);
    }
    errors.ThrowIfFailed();
    RootSpan_t span = handler.GetSpan();
    span.encoding = reader->GetEncoding();
    return span;
  });
}

}  // namespace xml
