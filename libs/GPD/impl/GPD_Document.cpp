// The document classes' common part, version recognition, the file entry
// points and link addresses.
#include "GPD_Document.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUri.hpp>

#include "GDB_DatabaseListener.h"
#include "GPD_Parse.h"
#include "GPD_Slices.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_SiblingTempFile.h"
#include "XML_Exception.h"
#include "XML_OStream.h"
#include "XML_String.h"
#include "XML_Uri.h"
#include "XML_XercesGuard.h"
#include "gpx10/GPX10_Schema.h"
#include "gpx11/GPX11_Schema.h"
#include "gpxx2/GPXX2_Schema.h"
#include "gpxx3/GPXX3_Schema.h"

namespace gpx {

namespace {

bool IsValidUri(const std::wstring& text) {
  const xml::XercesGuard_t guard;
  const xml::XmlString_t uri = xml::ToXmlString(text);
  // A base is assumed, so relative references pass.
  return xercesc::XMLUri::isValidURI(true, uri.c_str());
}

}  // namespace

void Document_t::Write(xml::OStream_t& stream) const {
  glo::Assert(!IsEmpty(), GLO_HERE);
  m_root->WriteDocument(stream);
}

template <typename Root>
void Document_t::ReadRoot(xml::IStream_t& stream, const xml::SchemaMap_t& schemas) {
  stream.AddSchemas(schemas);
  glo::Optional_t<int> codePage;
  const xml::WildcardPtr_t root = impl::ParseGpx(stream, codePage);
  if (!root.Is<Root>()) throw InvalidGpxFile_t(GLO_HERE);
  m_root = root;
  if (codePage.IsSet()) m_codePage = codePage.Get();
}

Document11_t::Document11_t(const xml::WildcardPtr_t& root) : Document_t(root) {
  glo::Assert(root.Is<gpx11::gpxType>(), GLO_HERE);
}

void Document11_t::Read(xml::IStream_t& stream) {
  ReadRoot<gpx11::gpxType>(stream, gpx11::GetSchemaMap(gpx11::kXsdResourceId));
}

namespace {

// Lends a range of a list's records to a slice and takes them back when the
// slice is done with, also when writing it failed.
template <typename List>
class Lent_t {
 public:
  Lent_t(List& owner, List& slice, std::size_t offset, std::size_t first, std::size_t last)
      : m_owner(owner), m_slice(slice) {
    m_from = std::clamp(first, offset, offset + owner.size()) - offset;
    const std::size_t to = std::clamp(last, offset, offset + owner.size()) - offset;
    slice.assign(std::make_move_iterator(owner.begin() + static_cast<std::ptrdiff_t>(m_from)),
                 std::make_move_iterator(owner.begin() + static_cast<std::ptrdiff_t>(to)));
  }
  Lent_t(const Lent_t&) = delete;
  Lent_t& operator=(const Lent_t&) = delete;
  ~Lent_t() { std::move(m_slice.begin(), m_slice.end(), m_owner.begin() + static_cast<std::ptrdiff_t>(m_from)); }

 private:
  List& m_owner;
  List& m_slice;
  std::size_t m_from = 0;
};

// The document text of a root that holds the records first to last (wpt,
// rte and trk counted in that order), moved over from the whole root.
std::string SliceText(gpx11::gpxType& whole, std::size_t first, std::size_t last) {
  const xml::WildcardPtr_t held(new gpx11::gpxType(first == 0 ? whole.metadata : xml::Optional_t<gpx11::metadataType>(),
                                                   {}, {}, {}, {}, whole.creator, whole.GetSchemaLocation(),
                                                   whole.GetPrefix()));
  auto& part = held.As<gpx11::gpxType>();
  const Lent_t wpt(whole.wpt, part.wpt, 0, first, last);
  const Lent_t rte(whole.rte, part.rte, whole.wpt.size(), first, last);
  const Lent_t trk(whole.trk, part.trk, whole.wpt.size() + whole.rte.size(), first, last);
  xml::OStringStream_t out;
  part.WriteDocument(out);
  return out.GetString();
}

void WriteBytes(xercesc::XMLFormatTarget& target, std::string_view bytes) {
  try {
    target.writeChars(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), nullptr);
    target.flush();
  } catch (const xercesc::XMLException& e) {
    throw xml::Exception_t(GLO_HERE, xml::ToWString(e.getMessage()));
  }
}

}  // namespace

void Document11_t::Write(xml::OStream_t& stream) const {
  glo::Assert(!IsEmpty(), GLO_HERE);
  // The records are lent to the slices and put back in place, so the
  // document is as it was afterwards, also when writing fails.
  auto& root = const_cast<gpx11::gpxType&>(GetRoot());
  const std::size_t records = root.wpt.size() + root.rte.size() + root.trk.size();
  if (records <= kSliceSize || root.extensions.IsSet()) {
    Document_t::Write(stream);
    return;
  }
  // Every record carries a v3 extension, so each slice's root start tag,
  // schema locations included, is the same.
  impl::SliceWriter_t writer(stream);
  for (std::size_t first = 0; first < records; first += kSliceSize) {
    writer.Add(SliceText(root, first, std::min(records, first + kSliceSize)));
  }
  writer.Finish();
}

namespace impl {

namespace {

class StringTarget_t : public xercesc::XMLFormatTarget {
 public:
  void writeChars(const XMLByte* const toWrite, const XMLSize_t count, xercesc::XMLFormatter* const) override {
    m_bytes.append(reinterpret_cast<const char*>(toWrite), count);
  }

  std::string m_bytes;
};

}  // namespace

SliceStream_t::SliceStream_t() { m_target.Reset(new StringTarget_t); }

xercesc::XMLFormatTarget& SliceStream_t::GetFormatTarget() const { return *m_target; }

std::string_view SliceStream_t::GetText() const { return static_cast<const StringTarget_t&>(*m_target).m_bytes; }

void SliceStream_t::Clear() { static_cast<StringTarget_t&>(*m_target).m_bytes.clear(); }

std::size_t SliceWriter_t::RecordsBegin(std::string_view text) const {
  const std::size_t start = text.find('>', text.find("<gpx")) + 1;
  glo::Assert(start != std::string::npos + 1, GLO_HERE);
  return m_first ? 0 : text.find_first_not_of('\n', start);
}

std::size_t SliceWriter_t::RecordsEnd(std::string_view text) {
  const std::size_t stop = text.rfind("</gpx>");
  glo::Assert(stop != std::string::npos, GLO_HERE);
  m_end = text.substr(stop);
  return stop;
}

// The points are the segment's children: from the line break before the
// first to the end of the last.
std::size_t SliceWriter_t::PointsBegin(std::string_view text) {
  const std::string_view kSegment = "<trkseg>";
  const std::size_t at = text.find(kSegment);
  glo::Assert(at != std::string::npos, GLO_HERE);
  return at + kSegment.size();
}

std::size_t SliceWriter_t::PointsEnd(std::string_view text) {
  const std::size_t at = text.rfind('\n', text.rfind("</trkseg>"));
  glo::Assert(at != std::string::npos, GLO_HERE);
  return at;
}

void SliceWriter_t::Write(std::string_view text, std::size_t from, std::size_t to) {
  glo::Assert(from <= to && to <= text.size(), GLO_HERE);
  WriteBytes(m_stream.GetFormatTarget(), text.substr(from, to - from));
  m_first = false;
}

void SliceWriter_t::Add(std::string_view text) {
  const std::size_t from = RecordsBegin(text);
  const std::size_t stop = RecordsEnd(text);
  Write(text, from, std::max(from, stop));
}

void SliceWriter_t::AddOpening(std::string_view text) { Write(text, RecordsBegin(text), PointsEnd(text)); }

void SliceWriter_t::AddPoints(std::string_view text) { Write(text, PointsBegin(text), PointsEnd(text)); }

void SliceWriter_t::AddClosing(std::string_view text) { Write(text, PointsBegin(text), RecordsEnd(text)); }

void SliceWriter_t::Finish() { WriteBytes(m_stream.GetFormatTarget(), m_end); }

}  // namespace impl

const gpx11::gpxType& Document11_t::GetRoot() const { return GetRootPtr().As<gpx11::gpxType>(); }

Document10_t::Document10_t(const xml::WildcardPtr_t& root) : Document_t(root) {
  glo::Assert(root.Is<gpx10::Gpx_t>(), GLO_HERE);
}

void Document10_t::Read(xml::IStream_t& stream) {
  ReadRoot<gpx10::Gpx_t>(stream, gpx10::GetSchemaMap(gpx10::kXsdResourceId));
}

const gpx10::Gpx_t& Document10_t::GetRoot() const { return GetRootPtr().As<gpx10::Gpx_t>(); }

namespace {

void AddAllSchemas(xml::IStream_t& stream) {
  stream.AddSchemas(gpx10::GetSchemaMap(gpx10::kXsdResourceId));
  stream.AddSchemas(gpx11::GetSchemaMap(gpx11::kXsdResourceId));
  stream.AddSchemas(gpxx2::GetSchemaMap(gpxx2::kXsdResourceId));
  stream.AddSchemas(gpxx3::GetSchemaMap(gpxx3::kXsdResourceId));
}

}  // namespace

glo::AutoPtr_t<DocumentIntf_t> CreateDocument(xml::IStream_t& stream) {
  AddAllSchemas(stream);
  xml::WildcardPtr_t root;
  try {
    // The declared encoding is not kept: links are read as UTF-8.
    glo::Optional_t<int> codePage;
    root = impl::ParseGpx(stream, codePage);
  } catch (const xml::Exception_t& e) {
    throw InvalidGpxFile_t(GLO_HERE, e.GetMessage());
  }
  if (root.Is<gpx10::Gpx_t>()) return glo::AutoPtr_t<DocumentIntf_t>(new Document10_t(root));
  if (root.Is<gpx11::gpxType>()) return glo::AutoPtr_t<DocumentIntf_t>(new Document11_t(root));
  throw InvalidGpxFile_t(GLO_HERE);
}

glo::AutoPtr_t<DocumentIntf_t> OpenGpxFile(const std::wstring& path) {
  xml::IFileStream_t stream(path, xml::SchemaMap_t());
  return CreateDocument(stream);
}

namespace {

// Converts each record as it comes. Into an empty database of the read's
// own, which it goes into at once; or, where the database to fill holds
// something already, into what the records hold for a database, which
// goes into it once the whole document was read: the same steps in the
// same order as the document's conversion, so that names and merges come
// out the same.
class DatabaseSink_t : public impl::RecordSink_t, private gdb::DatabaseListener_t {
 public:
  // Null: the records are kept for Store.
  explicit DatabaseSink_t(gdb::Database_t* database) : m_database(database) {
    if (m_database != nullptr) m_database->GetBroadcaster().AddListener(*this);
  }
  ~DatabaseSink_t() override {
    if (m_database != nullptr) m_database->GetBroadcaster().RemoveListener(*this);
  }

  void Take(const gpx11::wptType& wpt) override { Put(impl::ReadWaypointOf(wpt, kCodePage)); }
  void Take(const gpx10::Wpt_t& wpt) override { Put(impl::ReadWaypointOf(wpt, kCodePage)); }
  // A route's points go into the database as they come, as its record
  // would put them there, and the route once it comes.
  void TakeAutoroutePoint(const gpxx3::AutoroutePoint_t& rpt) override { impl::AddAutoroutePoint(rpt, m_entries); }
  void TakeRoutePoint(const gpx11::wptType& rtept) override {
    impl::ReadRoutePoint_t read = impl::ReadRoutePointOf(rtept, kCodePage);
    // Its extension's entries came before it, and it holds none.
    read.vias = std::move(m_entries.vias);
    read.shape = std::move(m_entries.shape);
    m_entries = impl::ReadRoutePoint_t();
    Put(std::move(read));
  }
  void TakeRoutePoint(const gpx10::Wpt_t& rtept) override { Put(impl::ReadRoutePointOf(rtept, kCodePage)); }
  void Take(const gpx11::rteType& rte) override { Put(impl::ReadRouteOf(rte, kCodePage)); }
  void Take(const gpx10::Rte_t& rte) override { Put(impl::ReadRouteOf(rte, kCodePage)); }
  // A track's points are kept as the database keeps them, some dozens of
  // bytes each, until the track comes.
  void TakeTrackPoint(const gpx11::wptType& trkpt) override { m_points.AddPoint(impl::TrackpointOf(trkpt)); }
  void TakeTrackPoint(const gpx10::TrackPoint_t& trkpt) override {
    m_points.AddPoint(Document10_t::TrackpointOf(trkpt));
  }
  void Take(const gpx11::trkType& trk) override {
    if (auto read = impl::ReadTrackOf(trk, kCodePage, std::exchange(m_points, gdb::Track_t())); read.IsSet()) {
      Put(std::move(*read));
    }
  }
  void Take(const gpx10::Trk_t& trk) override {
    if (auto read = impl::ReadTrackOf(trk, kCodePage, std::exchange(m_points, gdb::Track_t())); read.IsSet()) {
      Put(std::move(*read));
    }
  }

  std::shared_ptr<void> Prepare(const gpx11::wptType& wpt) const override {
    if (!wpt.name.IsSet()) return nullptr;
    return std::make_shared<impl::ReadWaypoint_t>(impl::ReadWaypointOf(wpt, kCodePage));
  }
  void TakePrepared(std::shared_ptr<void> prepared) override {
    Put(std::move(*static_cast<impl::ReadWaypoint_t*>(prepared.get())));
  }

  // The routes in the order they were stored: a generated name depends on
  // the routes stored before it.
  const std::vector<gdb::RouteId_t>& GetRouteOrder() const { return m_routes; }

  // The records kept, into the database in the order they came.
  // Each is let go once stored, so that the records and the database they
  // fill are not held whole side by side.
  void Store(gdb::Database_t& database) {
    impl::RouteBeingRead_t route;
    for (; !m_kept.empty(); m_kept.pop_front()) {
      std::visit([&](auto& read) { Store(database, std::move(read), route); }, m_kept.front());
    }
  }

 private:
  // As CreateDocument: the declared encoding is not kept.
  static constexpr int kCodePage = Document_t::kUtf8CodePage;

  // A track, rare and large, is held apart: the list holds as much for each
  // record as its largest kind takes.
  using Record_t = std::variant<impl::ReadWaypoint_t, impl::ReadRoutePoint_t, impl::ReadRoute_t,
                                std::unique_ptr<impl::ReadTrack_t>>;

  template <typename Read>
  void Put(Read&& read) {
    if (m_database == nullptr) {
      if constexpr (std::is_same_v<std::decay_t<Read>, impl::ReadTrack_t>) {
        m_kept.emplace_back(std::make_unique<impl::ReadTrack_t>(std::forward<Read>(read)));
      } else {
        m_kept.emplace_back(std::forward<Read>(read));
      }
    } else {
      Store(*m_database, std::forward<Read>(read), m_route);
    }
  }

  static void Store(gdb::Database_t& database, impl::ReadWaypoint_t&& read, impl::RouteBeingRead_t&) {
    impl::StoreWaypoint(database, std::move(read));
  }
  static void Store(gdb::Database_t& database, impl::ReadRoutePoint_t&& read, impl::RouteBeingRead_t& route) {
    impl::AppendRoutePoint(database, std::move(read), route);
  }
  static void Store(gdb::Database_t& database, impl::ReadRoute_t&& read, impl::RouteBeingRead_t& route) {
    impl::StoreRoute(database, std::move(read), std::exchange(route, impl::RouteBeingRead_t()));
  }
  static void Store(gdb::Database_t& database, impl::ReadTrack_t&& read, impl::RouteBeingRead_t&) {
    impl::StoreTrack(database, std::move(read));
  }
  static void Store(gdb::Database_t& database, std::unique_ptr<impl::ReadTrack_t>&& read, impl::RouteBeingRead_t&) {
    impl::StoreTrack(database, std::move(*read));
  }

  void RouteInserted(const gdb::RouteId_t& key, const gdb::Route_t&) override { m_routes.push_back(key); }

  gdb::Database_t* m_database;
  std::vector<gdb::RouteId_t> m_routes;
  impl::RouteBeingRead_t m_route;
  gdb::Track_t m_points;  // of the track being read
  // The entries of the route point being read, before it.
  impl::ReadRoutePoint_t m_entries;
  std::deque<Record_t> m_kept;
};

// Waypoints first, for the routes that stand on them. The waypoints and
// tracks are moved out of from, which only its destructor may touch
// afterwards.
void HandOver(gdb::Database_t& from, const std::vector<gdb::RouteId_t>& routeOrder, gdb::Database_t& to) {
  for (const auto& [key, waypoint] : from.GetWaypoints()) {
    to.InsertWaypoint(key, std::move(const_cast<gdb::Waypoint_t&>(waypoint)));
  }
  for (const gdb::RouteId_t& stored : routeOrder) {
    const auto route = from.FindRoute(stored);
    if (route == from.GetRoutes().end()) continue;
    gdb::RouteId_t key = route->first;
    to.InsertRoute(key, route->second);
  }
  for (const auto& [key, track] : from.GetTracks()) to.InsertTrack(key, std::move(const_cast<gdb::Track_t&>(track)));
}

void Parse(xml::IStream_t& stream, DatabaseSink_t& sink) {
  AddAllSchemas(stream);
  xml::WildcardPtr_t root;
  try {
    glo::Optional_t<int> codePage;
    root = impl::ParseGpx(stream, codePage, &sink);
  } catch (const xml::Exception_t& e) {
    throw InvalidGpxFile_t(GLO_HERE, e.GetMessage());
  }
  if (!root.Is<gpx10::Gpx_t>() && !root.Is<gpx11::gpxType>()) throw InvalidGpxFile_t(GLO_HERE);
}

}  // namespace

void ReadGpx(xml::IStream_t& stream, gdb::Database_t& database) {
  if (!database.IsEmpty()) {
    // Names and merges depend on what the database holds: the records
    // wait, converted, until the document is found valid.
    DatabaseSink_t sink(nullptr);
    Parse(stream, sink);
    sink.Store(database);
    return;
  }
  gdb::Database_t fresh(database.GetPrefix(), database.GetMaxNameLength());
  std::vector<gdb::RouteId_t> routeOrder;
  {
    DatabaseSink_t sink(&fresh);
    Parse(stream, sink);
    routeOrder = sink.GetRouteOrder();
  }
  HandOver(fresh, routeOrder, database);
}

void ReadGpxFile(const std::wstring& path, gdb::Database_t& database) {
  xml::IFileStream_t stream(path, xml::SchemaMap_t());
  ReadGpx(stream, database);
}

void WriteGpx(xml::OStream_t& stream, const gdb::Database_t& database) {
  Document11_t document;
  document.FromDatabase(database);
  document.Write(stream);
}

void WriteGpxFile(const std::wstring& path, const gdb::Database_t& database) {
  // Made slice by slice: the whole tree of a large database cost more to
  // build than to write. The temporary file takes any half-written text.
  win::SiblingTempFile_t temp(path);
  {
    xml::OFileStream_t stream(temp.GetPath());
    Document11_t::WriteDatabase(stream, database);
  }
  temp.MoveTo(path);
}

glo::Optional_t<std::wstring> MakeLinkUri(const std::wstring& text) {
  if (text.empty()) return {};
  if (IsValidUri(text)) return text;
  std::wstring slashed = text;
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  const std::wstring uri = xml::MakeFileUri(slashed).Get();
  if (IsValidUri(uri)) return uri;
  return {};
}

}  // namespace gpx
