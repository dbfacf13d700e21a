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
#include "gpxx3/GPXX3_RoutePointExtension_t.h"
#include "gpxx3/GPXX3_Schema.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <span>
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

  // The points of routes and tracks come one at a time, each bound on its
  // own: a track of a long log holds a million.
  bool IsPart(const xml::SaxElement_t& root, std::span<const xml::SaxElement_t* const> open,
              const xml::SaxElement_t& element) const override {
    const xml::SaxElement_t& record = *open.front();
    const bool routePoint = open.size() == 1 && xml::IsChildNamed(record, element, L"rtept") &&
                            xml::IsChildNamed(root, record, L"rte");
    const bool trackPoint = open.size() == 2 && xml::IsChildNamed(*open[1], element, L"trkpt") &&
                            xml::IsChildNamed(record, *open[1], L"trkseg") && xml::IsChildNamed(root, record, L"trk");
    return ((routePoint || trackPoint) && VersionOf(root) != 0) || IsAutoroutePoint(root, open, element);
  }

  void OnPart(const xml::SaxElement_t& /*root*/, const xml::SaxElement_t& part) override {
    const bool trackPoint = part.GetLocalNameView() == u"trkpt";
    if (part.GetLocalNameView() == u"rpt") {
      if (m_gpx11 != nullptr) AddAutoroutePoint(gpxx3::AutoroutePoint_t(&part, m_stream));
    } else if (m_gpx11 != nullptr) {
      trackPoint ? AddTrackPoint(gpx11::wptType(&part, m_stream)) : AddRoutePoint(gpx11::wptType(&part, m_stream));
    } else if (m_gpx10 != nullptr) {
      trackPoint ? AddTrackPoint(gpx10::TrackPoint_t(&part, m_stream)) : AddRoutePoint(gpx10::Wpt_t(&part, m_stream));
    }
  }

  // Waypoints and the points of routes and tracks are bound where the read
  // in pieces checked them; the root tells the version, as OnRoot will.
  // Routes and tracks themselves are bound here, from what they hold beside
  // their points (a segment counts the points that went from it).
  std::shared_ptr<void> Bind(const xml::SaxElement_t& root, const xml::SaxElement_t& record) const override {
    const int version = VersionOf(root);
    const std::u16string_view name = record.GetLocalNameView();
    if (name == u"rpt") {
      if (version == 11) return std::make_shared<Bound_t>(gpxx3::AutoroutePoint_t(&record, m_stream));
    } else if (name == u"trkpt") {
      if (version == 11) return std::make_shared<Bound_t>(TrackPoint11_t{gpx11::wptType(&record, m_stream)});
      if (version == 10) return std::make_shared<Bound_t>(gpx10::TrackPoint_t(&record, m_stream));
    } else if (name == u"rtept") {
      if (version == 11) return std::make_shared<Bound_t>(RoutePoint11_t{gpx11::wptType(&record, m_stream)});
      if (version == 10) return std::make_shared<Bound_t>(RoutePoint10_t{gpx10::Wpt_t(&record, m_stream)});
    }
    const auto named = [&](const wchar_t* name) { return xml::IsChildNamed(root, record, name); };
    if (version == 11) {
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
    } else if (version == 10) {
      if (named(L"wpt")) return std::make_shared<Bound_t>(gpx10::Wpt_t(&record, m_stream));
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
          } else if constexpr (std::is_same_v<Made_t, gpx10::Wpt_t>) {
            if (m_gpx10 != nullptr) return KeepBound(m_gpx10->wpt, std::move(made));
          }
          // A root the factories did not know keeps nothing, as OnRecord.
        },
        value->made);
  }

  void OnBoundPart(const xml::SaxElement_t& /*root*/, const xml::SaxElement_t* /*part*/,
                   std::shared_ptr<void> bound) override {
    // Every part of a root of a version is bound; one of a root the
    // factories did not know is kept by nobody, as its record.
    if (bound == nullptr) return;
    std::visit(
        [&](auto& made) {
          using Made_t = std::decay_t<decltype(made)>;
          if constexpr (std::is_same_v<Made_t, TrackPoint11_t>) {
            if (m_gpx11 != nullptr) AddTrackPoint(std::move(made.value));
          } else if constexpr (std::is_same_v<Made_t, gpx10::TrackPoint_t>) {
            if (m_gpx10 != nullptr) AddTrackPoint(std::move(made));
          } else if constexpr (std::is_same_v<Made_t, RoutePoint11_t>) {
            if (m_gpx11 != nullptr) AddRoutePoint(std::move(made.value));
          } else if constexpr (std::is_same_v<Made_t, RoutePoint10_t>) {
            if (m_gpx10 != nullptr) AddRoutePoint(std::move(made.value));
          } else if constexpr (std::is_same_v<Made_t, gpxx3::AutoroutePoint_t>) {
            if (m_gpx11 != nullptr) AddAutoroutePoint(std::move(made));
          }
        },
        static_cast<Bound_t*>(bound.get())->made);
  }

  std::vector<RepeatedRecords_t> GetRepeatedRecords() const override { return gpx::RepeatedRecords(); }

  const xml::WildcardPtr_t& GetRoot() const { return m_root; }

 private:
  // 11 or 10 for the root of a version, else 0; told in place: this runs
  // once a record and once a point.
  static int VersionOf(const xml::SaxElement_t& root) {
    if (SameText(root.GetNamespaceUri(), gpx11::NamespaceUri())) return 11;
    if (SameText(root.GetNamespaceUri(), gpx10::NamespaceUri())) return 10;
    return 0;
  }
  // Unit by unit, without a copy: the namespaces asked about hold no
  // character that UTF-16 writes as a pair.
  static bool SameText(std::u16string_view text, const std::wstring& other) {
    return text.size() == other.size() && std::equal(text.begin(), text.end(), other.begin(), [](char16_t a, wchar_t b) {
             return static_cast<wchar_t>(a) == b;
           });
  }

  void Add11(const xml::SaxElement_t& root, const xml::SaxElement_t& record) {
    gpx11::gpxType& gpx = *m_gpx11;
    if (xml::IsChildNamed(root, record, L"wpt")) {
      Keep(gpx.wpt, record);
    } else if (xml::IsChildNamed(root, record, L"rte")) {
      gpx11::rteType rte(&record, m_stream);
      rte.rtept.swap(m_routePoints11);  // none with a sink
      m_routePoints11.clear();
      KeepBound(gpx.rte, std::move(rte));
    } else if (xml::IsChildNamed(root, record, L"trk")) {
      gpx11::trkType trk(&record, m_stream);
      if (m_sink == nullptr) Distribute(record, trk.trkseg, m_trackPoints11);
      KeepBound(gpx.trk, std::move(trk));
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
      gpx10::Rte_t rte(&record, m_stream);
      rte.rtept.swap(m_routePoints10);  // none with a sink
      m_routePoints10.clear();
      KeepBound(gpx.rte, std::move(rte));
    } else if (named(L"trk")) {
      gpx10::Trk_t trk(&record, m_stream);
      if (m_sink == nullptr) Distribute(record, trk.trkseg, m_trackPoints10);
      KeepBound(gpx.trk, std::move(trk));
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
  // Points, told apart from waypoints of the same type.
  struct TrackPoint11_t {
    gpx11::wptType value;
  };
  struct RoutePoint11_t {
    gpx11::wptType value;
  };
  struct RoutePoint10_t {
    gpx10::Wpt_t value;
  };
  struct Bound_t {
    template <typename Made>
    explicit Bound_t(Made&& value) : made(std::forward<Made>(value)) {}
    std::variant<Prepared_t, gpx11::wptType, gpx10::Wpt_t, TrackPoint11_t, RoutePoint11_t, gpx10::TrackPoint_t,
                 RoutePoint10_t, gpxx3::AutoroutePoint_t>
        made;
  };

  // A point goes to the sink, or waits for its route or track.
  template <typename Point>
  void AddTrackPoint(Point&& point) {
    if (m_sink != nullptr) return m_sink->TakeTrackPoint(point);
    if constexpr (std::is_same_v<Point, gpx11::wptType>) {
      m_trackPoints11.push_back(std::move(point));
    } else {
      m_trackPoints10.push_back(std::move(point));
    }
  }
  template <typename Point>
  void AddRoutePoint(Point&& point) {
    if (m_sink != nullptr) return m_sink->TakeRoutePoint(point);
    if constexpr (std::is_same_v<Point, gpx11::wptType>) {
      // The entries that came before it go back into its extension.
      if (!m_autoroutePoints.empty() && point.extensions.IsSet()) {
        for (const xml::WildcardPtr_t& entry : point.extensions->any) {
          if (!entry.Is<gpxx3::RoutePointExtension_t>()) continue;
          entry.As<gpxx3::RoutePointExtension_t>().rpt.swap(m_autoroutePoints);
          break;
        }
      }
      m_autoroutePoints.clear();
      m_routePoints11.push_back(std::move(point));
    } else {
      m_routePoints10.push_back(std::move(point));
    }
  }

  void AddAutoroutePoint(gpxx3::AutoroutePoint_t&& point) {
    if (m_sink != nullptr) return m_sink->TakeAutoroutePoint(point);
    m_autoroutePoints.push_back(std::move(point));
  }

  // An entry of the first extension of the maker's kind of a route point:
  // one of a worked-out route may hold a hundred thousand.
  static bool IsAutoroutePoint(const xml::SaxElement_t& root, std::span<const xml::SaxElement_t* const> open,
                               const xml::SaxElement_t& element) {
    if (open.size() != 4 || element.GetLocalNameView() != u"rpt" || VersionOf(root) != 11) return false;
    const xml::SaxElement_t& extension = *open[3];
    if (!IsExtensionsNamespace(element) || !IsExtensionsNamespace(extension) ||
        extension.GetLocalNameView() != u"RoutePointExtension" || !xml::IsChildNamed(root, *open[0], L"rte") ||
        !xml::IsChildNamed(*open[0], *open[1], L"rtept") || !xml::IsChildNamed(*open[1], *open[2], L"extensions")) {
      return false;
    }
    for (const xml::SaxElement_t* before : open[2]->GetChildren()) {
      if (before == &extension) return true;
      if (IsExtensionsNamespace(*before) && before->GetLocalNameView() == u"RoutePointExtension") return false;
    }
    return false;
  }
  static bool IsExtensionsNamespace(const xml::SaxElement_t& element) {
    return SameText(element.GetNamespaceUri(), gpxx3::NamespaceUri());
  }

  // The points that came before their track go to its segments, each
  // segment taking as many as went from it.
  template <typename Segments, typename Point>
  static void Distribute(const xml::SaxElement_t& record, Segments& segments, std::vector<Point>& points) {
    const std::vector<const xml::SaxElement_t*> elements = xml::GetChildElements(&record, L"trkseg");
    glo::Assert(elements.size() == segments.size(), GLO_HERE);
    auto next = points.begin();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto count = static_cast<std::ptrdiff_t>(elements[i]->GetPartCount());
      glo::Assert(points.end() - next >= count, GLO_HERE);
      segments[i].trkpt.assign(std::make_move_iterator(next), std::make_move_iterator(next + count));
      next += count;
    }
    glo::Assert(next == points.end(), GLO_HERE);
    points.clear();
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
  // Without a sink, the points of the route or track being read, until it
  // comes.
  xml::Vector_t<gpx11::wptType> m_routePoints11;
  // Without a sink, the entries of the route point being read, until it comes.
  xml::Vector_t<gpxx3::AutoroutePoint_t> m_autoroutePoints;
  xml::Vector_t<gpx10::Wpt_t> m_routePoints10;
  std::vector<gpx11::wptType> m_trackPoints11;
  std::vector<gpx10::TrackPoint_t> m_trackPoints10;
};

}  // namespace

xml::WildcardPtr_t ParseGpx(const xml::IStream_t& stream, glo::Optional_t<int>& codePage, RecordSink_t* sink) {
  TreeBuilder_t builder(stream, sink);
  stream.ReadRecords(builder, codePage);
  return builder.GetRoot();
}

}  // namespace gpx::impl
