// Builds the GPX roots record by record, so that a large file never exists
// as a DOM tree beside its bound objects.
#include "GPD_Parse.h"

#include "GPX_Records.h"
#include "XML_StreamReader.h"
#include "XML_String.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpx11/GPX11_gpxType.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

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

  // Waypoints, routes and tracks are bound where the read in pieces checked
  // them; the root tells the version, as OnRoot will.
  std::shared_ptr<void> Bind(const xml::SaxElement_t& root, const xml::SaxElement_t& record) const override {
    const std::wstring uri = xml::ToWString(root.GetNamespaceUri().c_str());
    const auto named = [&](const wchar_t* name) { return xml::IsChildNamed(root, record, name); };
    if (uri == gpx11::NamespaceUri()) {
      if (named(L"wpt")) {
        gpx11::wptType wpt(&record, m_stream);
        // The sink's own work on it is done here too, and the binding let go.
        if (m_sink != nullptr) {
          if (std::shared_ptr<void> prepared = m_sink->Prepare(wpt)) {
            return std::make_shared<Bound_t>(Prepared_t{std::move(prepared)});
          }
        }
        return std::make_shared<Bound_t>(std::move(wpt));
      }
      if (named(L"rte")) return std::make_shared<Bound_t>(gpx11::rteType(&record, m_stream));
      if (named(L"trk")) return std::make_shared<Bound_t>(gpx11::trkType(&record, m_stream));
    } else if (uri == gpx10::NamespaceUri()) {
      if (named(L"wpt")) return std::make_shared<Bound_t>(gpx10::Wpt_t(&record, m_stream));
      if (named(L"rte")) return std::make_shared<Bound_t>(gpx10::Rte_t(&record, m_stream));
      if (named(L"trk")) return std::make_shared<Bound_t>(gpx10::Trk_t(&record, m_stream));
    }
    return nullptr;
  }

  void OnBoundRecord(const xml::SaxElement_t& root, const xml::SaxElement_t* record,
                     std::shared_ptr<void> bound) override {
    Bound_t* value = static_cast<Bound_t*>(bound.get());
    if (value == nullptr) {
      if (record != nullptr) OnRecord(root, *record);
      return;
    }
    std::visit(
        [&](auto& made) {
          using Made_t = std::decay_t<decltype(made)>;
          if constexpr (std::is_same_v<Made_t, Prepared_t>) {
            if (m_gpx11 != nullptr) return m_sink->TakePrepared(std::move(made.value));
          } else if constexpr (std::is_same_v<Made_t, gpx11::wptType>) {
            if (m_gpx11 != nullptr) return KeepBound(m_gpx11->wpt, std::move(made));
          } else if constexpr (std::is_same_v<Made_t, gpx11::rteType>) {
            if (m_gpx11 != nullptr) return KeepBound(m_gpx11->rte, std::move(made));
          } else if constexpr (std::is_same_v<Made_t, gpx11::trkType>) {
            if (m_gpx11 != nullptr) return KeepBound(m_gpx11->trk, std::move(made));
          } else if constexpr (std::is_same_v<Made_t, gpx10::Wpt_t>) {
            if (m_gpx10 != nullptr) return KeepBound(m_gpx10->wpt, std::move(made));
          } else if constexpr (std::is_same_v<Made_t, gpx10::Rte_t>) {
            if (m_gpx10 != nullptr) return KeepBound(m_gpx10->rte, std::move(made));
          } else if constexpr (std::is_same_v<Made_t, gpx10::Trk_t>) {
            if (m_gpx10 != nullptr) return KeepBound(m_gpx10->trk, std::move(made));
          }
          // A root the factories did not know keeps nothing, as OnRecord.
        },
        value->made);
  }

  std::vector<RepeatedRecords_t> GetRepeatedRecords() const override { return gpx::RepeatedRecords(); }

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

  struct Prepared_t {
    std::shared_ptr<void> value;
  };
  struct Bound_t {
    template <typename Made>
    explicit Bound_t(Made&& value) : made(std::forward<Made>(value)) {}
    std::variant<Prepared_t, gpx11::wptType, gpx11::rteType, gpx11::trkType, gpx10::Wpt_t, gpx10::Rte_t,
                 gpx10::Trk_t>
        made;
  };

  // The record goes to the sink and is dropped, or into the root's list.
  template <typename List>
  void Keep(List& list, const xml::SaxElement_t& record) {
    if (m_sink == nullptr) {
      list.emplace_back(&record, m_stream);
    } else {
      m_sink->Take(typename List::value_type(&record, m_stream));
    }
  }
  template <typename List>
  void KeepBound(List& list, typename List::value_type&& value) {
    if (m_sink == nullptr) {
      list.push_back(std::move(value));
    } else {
      m_sink->Take(value);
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
