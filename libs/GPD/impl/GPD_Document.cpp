// The document classes' common part, version recognition, the file entry
// points and link addresses.
#include "GPD_Document.h"

#include <algorithm>
#include <cstdio>
#include <utility>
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

void SliceWriter_t::Add(std::string_view text) {
  const std::string_view kEndTag = "</gpx>";
  const std::size_t start = text.find('>', text.find("<gpx")) + 1;
  const std::size_t stop = text.rfind(kEndTag);
  glo::Assert(start != std::string::npos + 1 && start <= stop && stop != std::string::npos, GLO_HERE);
  const std::size_t from = m_first ? 0 : text.find_first_not_of('\n', start);
  WriteBytes(m_stream.GetFormatTarget(), text.substr(from, stop - std::min(from, stop)));
  m_end = text.substr(stop);
  m_first = false;
}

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

// Converts each record into a database of its own as it comes.
class DatabaseSink_t : public impl::RecordSink_t, private gdb::DatabaseListener_t {
 public:
  explicit DatabaseSink_t(gdb::Database_t& database) : m_database(database) {
    m_database.GetBroadcaster().AddListener(*this);
  }
  ~DatabaseSink_t() override { m_database.GetBroadcaster().RemoveListener(*this); }

  void Take(const gpx11::wptType& wpt) override { impl::ImportRecord(wpt, kCodePage, m_database); }
  void Take(const gpx10::Wpt_t& wpt) override { m_gpx10.ImportWaypoint(wpt, m_database); }
  // A route's points go into the database as they come, as its record
  // would put them there, and the route once it comes.
  void TakeRoutePoint(const gpx11::wptType& rtept) override {
    impl::ImportRoutePoint(rtept, kCodePage, m_database, m_route);
  }
  void TakeRoutePoint(const gpx10::Wpt_t& rtept) override { m_gpx10.ImportRoutePoint(rtept, m_database, m_route); }
  void Take(const gpx11::rteType& rte) override {
    impl::ImportRecord(rte, kCodePage, m_database, std::exchange(m_route, gdb::Route_t()));
  }
  void Take(const gpx10::Rte_t& rte) override {
    m_gpx10.ImportRoute(rte, m_database, std::exchange(m_route, gdb::Route_t()));
  }
  // A track's points are kept as the database keeps them, some dozens of
  // bytes each, until the track comes.
  void TakeTrackPoint(const gpx11::wptType& trkpt) override { m_points.AddPoint(impl::TrackpointOf(trkpt)); }
  void TakeTrackPoint(const gpx10::TrackPoint_t& trkpt) override {
    m_points.AddPoint(Document10_t::TrackpointOf(trkpt));
  }
  void Take(const gpx11::trkType& trk) override {
    impl::ImportRecord(trk, kCodePage, m_database, std::exchange(m_points, gdb::Track_t()));
  }
  void Take(const gpx10::Trk_t& trk) override {
    m_gpx10.ImportTrack(trk, m_database, std::exchange(m_points, gdb::Track_t()));
  }

  std::shared_ptr<void> Prepare(const gpx11::wptType& wpt) const override {
    auto converted = std::make_shared<Converted_t>();
    if (!impl::ConvertNamedWaypoint(wpt, kCodePage, converted->key, converted->waypoint)) return nullptr;
    return converted;
  }
  void TakePrepared(std::shared_ptr<void> prepared) override {
    Converted_t& converted = *static_cast<Converted_t*>(prepared.get());
    impl::MergeConvertedWaypoint(m_database, converted.key, std::move(converted.waypoint));
  }

  // The routes in the order they were stored: a generated name depends on
  // the routes stored before it.
  const std::vector<gdb::RouteId_t>& GetRouteOrder() const { return m_routes; }

 private:
  // As CreateDocument: the declared encoding is not kept.
  static constexpr int kCodePage = Document_t::kUtf8CodePage;

  struct Converted_t {
    gdb::WaypointId_t key;
    gdb::Waypoint_t waypoint;
  };

  void RouteInserted(const gdb::RouteId_t& key, const gdb::Route_t&) override { m_routes.push_back(key); }

  gdb::Database_t& m_database;
  Document10_t m_gpx10;
  std::vector<gdb::RouteId_t> m_routes;
  gdb::Route_t m_route;   // of the route being read
  gdb::Track_t m_points;  // of the track being read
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

}  // namespace

void ReadGpx(xml::IStream_t& stream, gdb::Database_t& database) {
  if (!database.IsEmpty()) {
    CreateDocument(stream)->ToDatabase(database);
    return;
  }
  gdb::Database_t fresh(database.GetPrefix(), database.GetMaxNameLength());
  std::vector<gdb::RouteId_t> routeOrder;
  {
    AddAllSchemas(stream);
    DatabaseSink_t sink(fresh);
    xml::WildcardPtr_t root;
    try {
      glo::Optional_t<int> codePage;
      root = impl::ParseGpx(stream, codePage, &sink);
    } catch (const xml::Exception_t& e) {
      throw InvalidGpxFile_t(GLO_HERE, e.GetMessage());
    }
    if (!root.Is<gpx10::Gpx_t>() && !root.Is<gpx11::gpxType>()) throw InvalidGpxFile_t(GLO_HERE);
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
