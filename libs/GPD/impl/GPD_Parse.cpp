// Builds the GPX roots record by record, so that a large file never exists
// as a DOM tree beside its bound objects.
#include "GPD_Parse.h"

#include "XML_StreamReader.h"
#include "XML_String.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpx11/GPX11_gpxType.h"

namespace gpx::impl {

namespace {

class TreeBuilder_t : public xml::RecordHandler_t {
 public:
  TreeBuilder_t(const xml::IStream_t& stream, RecordSink_t* sink) : m_stream(stream), m_sink(sink) {}

  bool OnRoot(const xml::SaxElement_t& root) override {
    const std::wstring name = root.GetLocalName();
    const std::wstring uri = xml::ToWString(root.GetNamespaceUri().c_str());
    const bool gpx10 = uri == gpx10::NamespaceUri() && name == gpx10::Gpx_t::ElementName();
    const bool gpx11 = uri == gpx11::NamespaceUri() && name == gpx11::gpxType::ElementName();
    if (gpx10 || gpx11) {
      xml::WildcardPtr_t made = m_stream.CreateWildcard(&root);
      if (made.Is<gpx11::gpxType>()) {
        m_root = made;
        m_gpx11 = &made.As<gpx11::gpxType>();
      } else if (made.Is<gpx10::Gpx_t>()) {
        m_root = made;
        m_gpx10 = &made.As<gpx10::Gpx_t>();
      }
    }
    // Read on regardless, so that an invalid document is reported as such.
    return true;
  }

  void OnRecord(const xml::SaxElement_t& root, const xml::SaxElement_t& record) override {
    if (m_gpx11 != nullptr) Add11(root, record);
    if (m_gpx10 != nullptr) Add10(root, record);
  }

  const xml::WildcardPtr_t& GetRoot() const { return m_root; }

 private:
  void Add11(const xml::SaxElement_t& root, const xml::SaxElement_t& record) {
    gpx11::gpxType& gpx = *m_gpx11;
    if (xml::IsChildNamed(root, record, L"wpt")) {
      Keep(gpx.wpt, record);
    } else if (xml::IsChildNamed(root, record, L"rte")) {
      Keep(gpx.rte, record);
    } else if (xml::IsChildNamed(root, record, L"trk")) {
      Keep(gpx.trk, record);
    } else if (xml::IsChildNamed(root, record, L"metadata")) {
      gpx.metadata = gpx11::metadataType(&record, m_stream);
    } else if (xml::IsChildNamed(root, record, L"extensions")) {
      gpx.extensions = gpx11::extensionsType(&record, m_stream);
    }
  }

  void Add10(const xml::SaxElement_t& root, const xml::SaxElement_t& record) {
    gpx10::Gpx_t& gpx = *m_gpx10;
    const auto named = [&](const wchar_t* name) { return xml::IsChildNamed(root, record, name); };
    if (named(L"wpt")) {
      Keep(gpx.wpt, record);
    } else if (named(L"rte")) {
      Keep(gpx.rte, record);
    } else if (named(L"trk")) {
      Keep(gpx.trk, record);
    } else if (named(L"name")) {
      gpx.name = gpx::string_t(&record, m_stream);
    } else if (named(L"desc")) {
      gpx.desc = gpx::string_t(&record, m_stream);
    } else if (named(L"author")) {
      gpx.author = gpx::string_t(&record, m_stream);
    } else if (named(L"email")) {
      gpx.email = gpx10::emailType(&record, m_stream);
    } else if (named(L"url")) {
      gpx.url = gpx::string_t(&record, m_stream);
    } else if (named(L"urlname")) {
      gpx.urlname = gpx::string_t(&record, m_stream);
    } else if (named(L"time")) {
      gpx.time = gpx::dateTime_t(&record, m_stream);
    } else if (named(L"keywords")) {
      gpx.keywords = gpx::string_t(&record, m_stream);
    } else if (named(L"bounds")) {
      gpx.bounds = gpx10::boundsType(&record, m_stream);
    } else {
      gpx.any.push_back(m_stream.CreateWildcard(&record));
    }
  }

  // The record goes to the sink and is dropped, or into the root's list.
  template <typename List>
  void Keep(List& list, const xml::SaxElement_t& record) {
    if (m_sink == nullptr) {
      list.emplace_back(&record, m_stream);
    } else {
      m_sink->Take(typename List::value_type(&record, m_stream));
    }
  }

  const xml::IStream_t& m_stream;
  RecordSink_t* m_sink;
  xml::WildcardPtr_t m_root;
  gpx11::gpxType* m_gpx11 = nullptr;
  gpx10::Gpx_t* m_gpx10 = nullptr;
};

}  // namespace

xml::WildcardPtr_t ParseGpx(const xml::IStream_t& stream, glo::Optional_t<int>& codePage, RecordSink_t* sink) {
  TreeBuilder_t builder(stream, sink);
  stream.ReadRecords(builder, codePage);
  return builder.GetRoot();
}

}  // namespace gpx::impl
