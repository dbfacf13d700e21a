// GPX 1.1: the tree read into the database, and built from it.
#include "GLO_String.h"
#include "GLO_Time.h"
#include "GPD_Common.h"
#include "GPD_Document.h"
#include "GPD_Extensions.h"
#include "GPD_Merge.h"
#include "GPD_Parse.h"
#include "GPD_Slices.h"
#include "GPD_Symbol.h"
#include "THR_Thread.h"
#include "XML_Uri.h"
#include "gpxx3/GPXX3_RoutePointExtension_t.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gpx {

namespace {

// Converts GPX 1.1 records into database entries and back, and writes a database as text without
// building its whole tree. On reading, a record first becomes a plain value, free of any database,
// and is then stored; a route grows point by point in a RouteBeingRead_t until StoreRoute ends it.
// On writing, MakeRecords walks the database and feeds one of two sinks: Collect_t gathers a full
// tree for FromDatabase, and Slices_t has threads turn parts into text that is written in order
// for WriteDatabase. Those threads hold pointers into the database, so it must not change until
// they are done.
const gpx::Wildcards_t& Entries(const xml::Optional_t<gpx11::extensionsType>& extensions) {
  // Static, so that the reference returned for a missing element stays valid. Otherwise the
  // reference lives as long as the extensions passed in.
  static const gpx::Wildcards_t kNone;
  return extensions.IsSet() ? extensions->any : kNone;
}

// The first matching entry counts. The pointer belongs to rtept and is null when there is no such
// entry.
const gpxx3::RoutePointExtension_t* RoutePointExtensionOf(const gpx11::wptType& rtept) {
  for (const xml::WildcardPtr_t& entry : Entries(rtept.extensions)) {
    if (entry.Is<gpxx3::RoutePointExtension_t>()) return &entry.As<gpxx3::RoutePointExtension_t>();
  }
  return nullptr;
}

gdb::LinkFiles_t LinksOf(const xml::Vector_t<gpx11::linkType>& links, int codePage) {
  // A link is kept as text only: nothing here opens what it names.
  gdb::LinkFiles_t files;
  files.reserve(links.size());
  for (const gpx11::linkType& link : links) files.push_back(xml::UriToPath(link.href.Get(), codePage));
  return files;
}

geo::Position_t PositionOf(const gpxx3::AutoroutePoint_t& point) {
  geo::Position_t position;
  position.SetLatitudeDegrees(point.lat.Get());
  position.SetLongitudeDegrees(point.lon.Get());
  return position;
}

xml::Optional_t<gpx::string_t> OptionalText(const std::wstring& text) {
  return text.empty() ? xml::Optional_t<gpx::string_t>() : xml::Optional_t<gpx::string_t>(gpx::string_t(text));
}

xml::Vector_t<gpx11::linkType> MakeLinks(const gdb::LinkFiles_t& files) {
  xml::Vector_t<gpx11::linkType> links;
  for (const std::wstring& file : files) {
    // A file that gives no valid address is dropped, so there may be fewer links than files: of
    // three files with one empty text among them, at most two are written.
    if (const glo::Optional_t<std::wstring> href = MakeLinkUri(file); href.IsSet()) {
      links.emplace_back(xml::Optional_t<gpx::string_t>(), xml::Optional_t<gpx::string_t>(), gpx::string_t(*href));
    }
  }
  return links;
}

// A "wpt" or "rtept": every value is gathered first, so a failing step
// leaves no half-built element. The values are moved into an element made
// empty: its constructor would copy every text.
gpx11::wptType MakeWptType(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint,
                           const xml::WildcardPtr_t& extension) {
  const geo::Position_t& position = waypoint.GetPosition();
  xml::Optional_t<gpx::decimal_t> ele;
  if (position.GetAltitude().IsSet()) ele = gpx::decimal_t(*position.GetAltitude());
  xml::Optional_t<gpx::dateTime_t> time;
  if (waypoint.GetTime().IsSet()) time = gpx::dateTime_t(*waypoint.GetTime());
  gpx::string_t name(key.GetName());
  xml::Optional_t<gpx::string_t> comment = OptionalText(waypoint.GetComment());
  gpx::string_t sym(SymbolToName(static_cast<int>(waypoint.GetSymbol())));
  xml::Vector_t<gpx11::linkType> links = MakeLinks(waypoint.GetLinkFiles());
  const gpx11::latitudeType lat(position.GetLatitudeDegrees());
  const gpx11::longitudeType lon(position.GetLongitudeDegrees());
  // Latitude and longitude go through the constructor, while the other values start empty and are
  // moved in below.
  gpx11::wptType wpt({}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, lat, lon);
  wpt.ele = std::move(ele);
  wpt.time = std::move(time);
  wpt.name = std::move(name);
  // Copied for "cmt" first and moved into "desc" after; the other way round, "cmt" would get a
  // moved-from value.
  wpt.cmt = comment;
  wpt.desc = std::move(comment);
  wpt.link.swap(links);
  wpt.sym = std::move(sym);
  wpt.extensions = gpx11::extensionsType(gpx::Wildcards_t{extension});
  return wpt;
}

}  // namespace

namespace impl {

ReadWaypoint_t ReadWaypointOf(const gpx11::wptType& wpt, int codePage) {
  ReadWaypoint_t read;
  // Without a name the key stays unnamed until StoreWaypoint, so this function needs no database
  // and its result can be kept for later.
  read.named = wpt.name.IsSet();
  if (read.named) read.key.SetName(impl::TrimRight(wpt.name->Get()));
  gdb::Waypoint_t& waypoint = read.waypoint;
  waypoint.SetPosition(impl::PositionFromDegrees(wpt.lat.Get(), wpt.lon.Get(), wpt.ele));
  waypoint.SetComment(impl::CommentOf(wpt.cmt, wpt.desc));
  if (wpt.sym.IsSet()) waypoint.SetSymbol(static_cast<gdb::Symbol_t>(SymbolFromName(wpt.sym->Get())));
  if (wpt.time.IsSet()) waypoint.SetTime(wpt.time->Get());
  waypoint.SetLinkFiles(LinksOf(wpt.link, codePage));
  ReadWaypointExtension(Entries(wpt.extensions), waypoint);
  return read;
}

void StoreWaypoint(gdb::Database_t& database, ReadWaypoint_t&& read) {
  // Made at storing time, because a unique name depends on what the database holds at that moment.
  // Storing the same records in another order could name them differently.
  if (!read.named) database.MakeUniqueWaypointName(read.key);
  MergeWaypoint(database, read.key, std::move(read.waypoint));
}

// During streamed parsing the "rpt" entries reach the sink ahead of their point, and its
// TakeRoutePoint then puts the gathered vias and shape into this result.
ReadRoutePoint_t ReadRoutePointOf(const gpx11::wptType& rtept, int codePage) {
  ReadRoutePoint_t read;
  read.point = ReadWaypointOf(rtept, codePage);
  const gpxx3::RoutePointExtension_t* extension = RoutePointExtensionOf(rtept);
  if (extension == nullptr) return read;
  // Done before the point is stored, since decoding works on both the key and the waypoint.
  if (extension->Subclass.IsSet()) DecodeSubclass(extension->Subclass->Get(), read.point.key, read.point.waypoint);
  for (const gpxx3::AutoroutePoint_t& point : extension->rpt) AddAutoroutePoint(point, read);
  return read;
}

// Sorts one entry into vias and shape, relying on document order. Entries s1, s2, V1, s3, where
// only V1 has a subclass, give one via V1 with shape s1, s2, and leave s3 in point.shape, on the
// way to the next route point.
void AddAutoroutePoint(const gpxx3::AutoroutePoint_t& rpt, ReadRoutePoint_t& point) {
  // Shape points lead into the via point that follows them.
  if (!rpt.Subclass.IsSet()) {
    point.shape.push_back(PositionOf(rpt));
    return;
  }
  point.vias.push_back(ReadVia_t{rpt.Subclass->Get(), PositionOf(rpt), std::move(point.shape)});
  // A moved-from vector has no guaranteed content; a fresh one makes sure that the next via starts
  // without old shape points.
  point.shape = std::vector<geo::Position_t>();
}

// Adds one route point and the vias behind it. For a point A with vias V1 and V2, followed by a
// point B, the route becomes A, V1, V2, B, and each link runs from the point just before. Calls
// must follow the order of the points, as route carries the shape left over from one call to the
// next.
void AppendRoutePoint(gdb::Database_t& database, ReadRoutePoint_t&& read, RouteBeingRead_t& route) {
  const auto append = [&](const gdb::WaypointId_t& key, const gdb::Path_t& link) {
    route.route.AppendPoint(gdb::RoutePoint_t(key, gdb::Path_t()), link);
  };
  // Looked at without the right to change them, which would have the next
  // append make the route's bounds anew.
  const gdb::Route_t::Points_t& points = std::as_const(route.route).GetPoints();
  // Evaluated anew at each use: points refers to the growing list, so after each append this is
  // the point just added. The list must not be empty.
  const auto last = [&] { return points.back().GetWaypoint(); };
  gdb::WaypointId_t key = std::move(read.point.key);
  if (!read.point.named) database.MakeUniqueWaypointName(key);
  // The route has to use the key that comes back, which need not be the one passed in.
  key = impl::StoreRoutePoint(database, key, std::move(read.point.waypoint));
  // The first point has nothing to be linked from and gets an empty path.
  if (points.empty()) {
    append(key, gdb::Path_t());
  } else if (route.shape.empty()) {
    append(key, gdb::Path_t(last(), key, database));
  } else {
    append(key, gdb::Path_t(last(), key, database, route.shape));
  }
  // Replaced after the link above has used the previous point's shape. What is kept now leads from
  // this point's last via, or from the point itself, to the next route point.
  route.shape = std::move(read.shape);
  for (ReadVia_t& point : read.vias) {
    gdb::WaypointId_t viaKey;
    gdb::Waypoint_t via;
    database.MakeUniqueWaypointName(viaKey);
    via.SetPosition(point.position);
    DecodeSubclass(point.subclass, viaKey, via);
    // Set after DecodeSubclass, so that this type stands whatever the decoding did to the key.
    viaKey.SetType(static_cast<gdb::WaypointType_t::Type_t>(8));
    via.SetDisplayMode(gdb::DisplayMode_t::SymbolOnly);
    // The via is stored before its link is made, because the path is built from the two keys and
    // the database.
    MergeWaypoint(database, viaKey, std::move(via));
    append(viaKey, gdb::Path_t(last(), viaKey, database, point.shape));
  }
}

ReadRoute_t ReadRouteOf(const gpx11::rteType& rte, int codePage) {
  ReadRoute_t read;
  if (rte.desc.IsSet()) read.description = glo::LfToCrLf(rte.desc->Get());
  read.links = LinksOf(rte.link, codePage);
  const gpx::Wildcards_t& entries = Entries(rte.extensions);
  const glo::Optional_t<bool> autoNamed = ReadIsAutoNamed(entries);
  // A name marked as automatic is dropped, and RouteKey then gets none. If the mark is absent or
  // false, the name in the document is kept.
  if (rte.name.IsSet() && !(autoNamed.IsSet() && *autoNamed)) read.name = rte.name->Get();
  read.color = ReadRouteColor(entries);
  return read;
}

void StoreRoute(gdb::Database_t& database, ReadRoute_t&& read, RouteBeingRead_t built) {
  gdb::Route_t& route = built.route;
  // A route without points is not stored, and its name, links and color go with it.
  if (std::as_const(route).GetPoints().empty()) return;
  if (read.description.IsSet()) route.SetDescription(*read.description);
  route.SetLinkFiles(read.links);
  // The key is chosen while storing because it depends on the database as well as on the name
  // read.
  gdb::RouteId_t key = impl::RouteKey(database, read.name);
  if (read.color.IsSet()) route.SetColor(*read.color);
  database.InsertRoute(key, route);
}

// As with GPX 1.0, points already in the track stay in front and those of all segments follow in
// one list, without the segment borders.
glo::Optional_t<ReadTrack_t> ReadTrackOf(const gpx11::trkType& trk, int codePage, gdb::Track_t track) {
  for (const gpx11::trksegType& segment : trk.trkseg) {
    for (const gpx11::wptType& trkpt : segment.trkpt) track.AddPoint(impl::TrackpointOf(trkpt));
  }
  // Tested before links and color are set: a track with those but no points counts as nothing to
  // store.
  if (track.BeginPoints() == track.EndPoints()) return {};
  track.SetLinkFiles(LinksOf(trk.link, codePage));
  if (const glo::Optional_t<gdb::Color_t> color = ReadTrackColor(Entries(trk.extensions)); color.IsSet()) {
    track.SetColor(*color);
  }
  return ReadTrack_t{std::move(track), trk.name};
}

void StoreTrack(gdb::Database_t& database, ReadTrack_t&& read) {
  const gdb::TrackId_t key = impl::TrackKey(database, read.name);
  database.InsertTrack(key, std::move(read.track));
}

void ImportRecord(const gpx11::wptType& wpt, int codePage, gdb::Database_t& database) {
  StoreWaypoint(database, ReadWaypointOf(wpt, codePage));
}

void ImportRecord(const gpx11::rteType& rte, int codePage, gdb::Database_t& database) {
  RouteBeingRead_t route;
  // Each point is converted and stored before the next one is looked at, the same order in which
  // the record sink stores points.
  for (const gpx11::wptType& rtept : rte.rtept) AppendRoutePoint(database, ReadRoutePointOf(rtept, codePage), route);
  StoreRoute(database, ReadRouteOf(rte, codePage), std::move(route));
}

void ImportRecord(const gpx11::trkType& trk, int codePage, gdb::Database_t& database) {
  if (glo::Optional_t<ReadTrack_t> read = ReadTrackOf(trk, codePage, gdb::Track_t()); read.IsSet()) {
    StoreTrack(database, std::move(*read));
  }
}

gdb::Trackpoint_t TrackpointOf(const gpx11::wptType& trkpt) {
  // Time, temperature and depth each stay unset when the document does not give them, which keeps
  // a missing value apart from zero.
  glo::Optional_t<glo::Time_t> time;
  if (trkpt.time.IsSet()) time = trkpt.time->Get();
  glo::Optional_t<double> temperature, depth;
  ReadTrackPointExtension(Entries(trkpt.extensions), temperature, depth);
  // Depth comes before temperature here, but after it in the call above. Both have the same type,
  // so the compiler would not notice a swap.
  return gdb::Trackpoint_t(impl::PositionFromDegrees(trkpt.lat.Get(), trkpt.lon.Get(), trkpt.ele), time, depth,
                           temperature);
}

}  // namespace impl

void Document11_t::ToDatabase(gdb::Database_t& database) const {
  const gpx11::gpxType& gpx = GetRoot();
  // DatabaseSink_t has to store in this same order, waypoints, routes, tracks, or generated names
  // and merges would differ between the two ways of reading.
  for (const gpx11::wptType& wpt : gpx.wpt) impl::ImportRecord(wpt, GetCodePage(), database);
  for (const gpx11::rteType& rte : gpx.rte) impl::ImportRecord(rte, GetCodePage(), database);
  for (const gpx11::trkType& trk : gpx.trk) impl::ImportRecord(trk, GetCodePage(), database);
}

gpx11::rteType Document11_t::MakeRteType(const gdb::RouteId_t& key, const gdb::Route_t& route,
                                         const gdb::Database_t& database) {
  const gdb::Route_t::Points_t& points = route.GetPoints();
  // A route cannot begin with an automatically routed point.
  glo::Assert(points.empty() || !points.front().GetWaypoint().HasMarkedSubclass(), GLO_HERE);
  xml::Vector_t<gpx11::wptType> rtept;
  // Points with a marked subclass get no "rtept" of their own: A, V1, V2, B with both V marked
  // gives two elements, A and B. MakeRoutePointExtension receives the iterator rather than the
  // point, so it can walk on to V1 and V2.
  for (auto point = points.begin(); point != points.end(); ++point) {
    if (point->GetWaypoint().HasMarkedSubclass()) continue;  // written inside the point before it
    const auto stored = database.FindWaypoint(point->GetWaypoint());
    glo::Assert(stored != database.GetWaypoints().end(), GLO_HERE);
    rtept.push_back(MakeWptType(stored->first, stored->second, MakeRoutePointExtension(key, point, database)));
  }
  const gpx11::extensionsType extensions(gpx::Wildcards_t{MakeRouteExtension(key, route)});
  gpx11::rteType rte(gpx::string_t(key.GetName()), {}, OptionalText(route.GetDescription()), {},
                     MakeLinks(route.GetLinkFiles()), {}, {}, extensions, {});
  rte.rtept.swap(rtept);  // large lists are handed over, not copied
  return rte;
}

gpx11::trkType Document11_t::MakeTrkType(const gdb::TrackId_t& key, const gdb::Track_t& track) {
  // The count is merely an upper limit, so the largest value means all points: the loop ends at
  // the track's end.
  return MakeTrkType(key, track, track.BeginPoints(), std::numeric_limits<std::size_t>::max());
}

gpx11::trkType Document11_t::MakeTrkType(const gdb::TrackId_t& key, const gdb::Track_t& track,
                                         gdb::Track_t::PointIterator_t first, std::size_t count) {
  xml::Vector_t<gpx11::wptType> trkpt;
  // Takes at most count points from first on, fewer when the track ends earlier. Name, links and
  // extension are built for each call; when a track is written in pieces, SliceWriter_t cuts the
  // repeated ones out of the text.
  for (auto point = first; count > 0 && point != track.EndPoints(); ++point, --count) {
    const geo::Position_t& position = point->GetPosition();
    xml::Optional_t<gpx::decimal_t> ele;
    if (position.GetAltitude().IsSet()) ele = gpx::decimal_t(*position.GetAltitude());
    xml::Optional_t<gpx::dateTime_t> time;
    if (point->GetTime().IsSet()) time = gpx::dateTime_t(*point->GetTime());
    xml::Optional_t<gpx11::extensionsType> extensions;
    // A null extension leaves the whole "extensions" element out of the point.
    if (const xml::WildcardPtr_t extension = MakeTrackPointExtension(*point); extension.Get() != nullptr) {
      extensions = gpx11::extensionsType(gpx::Wildcards_t{extension});
    }
    // The empty arguments are spelled out with their types because emplace_back cannot deduce a
    // type from empty braces.
    trkpt.emplace_back(
        ele, time, xml::Optional_t<gpx11::degreesType>(), xml::Optional_t<gpx::decimal_t>(),
        xml::Optional_t<gpx::string_t>(), xml::Optional_t<gpx::string_t>(), xml::Optional_t<gpx::string_t>(),
        xml::Optional_t<gpx::string_t>(), xml::Vector_t<gpx11::linkType>(), xml::Optional_t<gpx::string_t>(),
        xml::Optional_t<gpx::string_t>(), xml::Optional_t<gpx11::fixType>(), xml::Optional_t<gpx::unsignedInt_t>(),
        xml::Optional_t<gpx::decimal_t>(), xml::Optional_t<gpx::decimal_t>(), xml::Optional_t<gpx::decimal_t>(),
        xml::Optional_t<gpx::decimal_t>(), xml::Optional_t<gpx11::dgpsStationType>(), extensions,
        gpx11::latitudeType(position.GetLatitudeDegrees()), gpx11::longitudeType(position.GetLongitudeDegrees()));
  }
  xml::Vector_t<gpx11::trksegType> segments;
  // Exactly one segment is made, even for no points. The cutting in SliceWriter_t counts on that:
  // it looks for the first segment start and the last segment end in the text.
  segments.emplace_back(xml::Vector_t<gpx11::wptType>(), xml::Optional_t<gpx11::extensionsType>());
  segments.back().trkpt.swap(trkpt);
  const gpx11::extensionsType extensions(gpx::Wildcards_t{MakeTrackExtension(track)});
  gpx11::trkType trk(gpx::string_t(key.GetName()), {}, {}, {}, MakeLinks(track.GetLinkFiles()), {}, {}, extensions, {});
  trk.trkseg.swap(segments);
  return trk;
}

namespace {

const wchar_t kSchemaLocation[] = L"http://www.topografix.com/GPX/1/1/gpx.xsd";

gpx11::metadataType MakeMetadata(const gdb::Database_t& database) {
  xml::Vector_t<gpx11::linkType> site;
  site.emplace_back(gpx::string_t(impl::kMakerName), xml::Optional_t<gpx::string_t>(),
                    gpx::string_t(impl::MakerSite()));
  xml::Optional_t<gpx11::boundsType> bounds;
  double minLat = 0, minLon = 0, maxLat = 0, maxLon = 0;
  if (impl::GetBounds(database, minLat, minLon, maxLat, maxLon)) {
    bounds = gpx11::boundsType(gpx11::latitudeType(minLat), gpx11::longitudeType(minLon), gpx11::latitudeType(maxLat),
                               gpx11::longitudeType(maxLon));
  }
  return gpx11::metadataType({}, {}, {}, {}, site, gpx::dateTime_t(glo::Time_t()), {}, bounds, {});
}

// Hands the records of the document, in document order, to the sink as
// they are built.
template <typename Sink>
void MakeRecords(const gdb::Database_t& database, Sink& sink) {
  // The sink gets references to the database's own entries, and Slices_t keeps their addresses;
  // copies in this loop would leave it with dangling pointers. Waypoints and tracks are passed
  // unbuilt, so the sink decides when and on which thread to build them, whereas routes are built
  // here.
  for (const auto& [key, waypoint] : database.GetWaypoints()) {
    if (key.GetType() != gdb::WaypointType_t::User) continue;
    sink.AddWaypoint(key, waypoint);
  }
  for (const auto& [key, route] : database.GetRoutes()) sink.Add(Document11_t::MakeRteType(key, route, database));
  for (const auto& [key, track] : database.GetTracks()) sink.AddTrack(key, track);
}

// Collects every record for the whole root.
struct Collect_t {
  void AddWaypoint(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) {
    wpt.push_back(MakeWptType(key, waypoint, MakeWaypointExtension(key, waypoint)));
  }
  void Add(gpx11::rteType&& record) { rte.push_back(std::move(record)); }
  void AddTrack(const gdb::TrackId_t& key, const gdb::Track_t& track) {
    trk.push_back(Document11_t::MakeTrkType(key, track));
  }

  xml::Vector_t<gpx11::wptType> wpt;
  xml::Vector_t<gpx11::rteType> rte;
  xml::Vector_t<gpx11::trkType> trk;
};

// Threads that make the texts of slices, in the order they are given; they
// live as long as the writing, so their memory stays warm from slice to slice.
class SliceThreads_t {
 public:
  explicit SliceThreads_t(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) m_threads.push_back(thr::StartThread([this] { Run(); }));
  }
  SliceThreads_t(const SliceThreads_t&) = delete;
  SliceThreads_t& operator=(const SliceThreads_t&) = delete;
  ~SliceThreads_t() {
    {
      // The flag is changed under the mutex so that a thread which has just found nothing to do
      // cannot miss it and sleep on through the wake-up.
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_closed = true;
    }
    m_wake.notify_all();
    // Returns once the queue is drained, as the threads finish the queued tasks before they end.
    for (std::thread& thread : m_threads) thread.join();
  }

  std::future<std::string> Add(std::packaged_task<std::string()> task) {
    // Taken before the task is moved into the queue, after which this object no longer has a state
    // to give a future for.
    std::future<std::string> text = task.get_future();
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(task));
    }
    m_wake.notify_one();
    return text;
  }

 private:
  void Run() {
    for (;;) {
      // Local to each round, so a finished task and what it captured are gone before the thread
      // waits again.
      std::packaged_task<std::string()> task;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_closed || !m_queue.empty(); });
        // What is queued is done even when closing: its future is waited for.
        if (m_queue.empty()) return;
        // Tasks start in the order given but may finish in any order; the caller restores the
        // order by reading the futures in turn.
        task = std::move(m_queue.front());
        m_queue.pop_front();
      }
      // Run without the lock, so the other threads can fetch work meanwhile. An exception in the
      // task is kept in its future and does not end the thread.
      task();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::packaged_task<std::string()>> m_queue;
  bool m_closed = false;
  std::vector<std::thread> m_threads;
};

// Serialises the records slice by slice as they come: each full slice is
// serialised on a thread of its own while the next one is gathered, and the
// texts are written in order. A slice's waypoints are built there too, from
// the database, which stays unchanged while it is written.
class Slices_t {
 public:
  // Members are set up in the order of their declaration, which puts m_limit before the threads
  // that are counted by it. The number of processors may be reported as 0, and the limit is then
  // 2; with 8 it is 8.
  Slices_t(xml::OStream_t& stream, const gdb::Database_t& database)
      : m_metadata(MakeMetadata(database)),
        m_writer(stream),
        m_limit(std::max(2U, std::thread::hardware_concurrency())),
        m_threads(m_limit) {
    NewPart();
  }
  Slices_t(const Slices_t&) = delete;
  Slices_t& operator=(const Slices_t&) = delete;
  ~Slices_t() {
    // A failure left slices in the making: they are waited for, not written.
    for (auto& [piece, text] : m_pending) {
      // If get() threw in WriteOldest, its entry is still at the front with a future that is no
      // longer valid, and waiting on that is undefined.
      if (text.valid()) text.wait();
    }
  }

  void AddWaypoint(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) {
    // Just the addresses are noted; the large binding is built in the task that Flush makes.
    m_waypoints.emplace_back(&key, &waypoint);
    Count();
  }
  void Add(gpx11::rteType&& record) { Counted(m_part->rte, std::move(record)); }
  // A track of more points than a slice holds records is written in pieces
  // of that many points, each the text of a document of its own that holds
  // the track with those points only; the texts are joined at the points.
  void AddTrack(const gdb::TrackId_t& key, const gdb::Track_t& track) {
    std::size_t points = 0;
    // Stops one past the limit, so a huge track is not walked to its end just to be sized up.
    // Exactly kSliceSize points still make an ordinary record; one more means pieces.
    for (auto point = track.BeginPoints(); point != track.EndPoints() && points <= Document11_t::kSliceSize; ++point) {
      ++points;
    }
    if (points <= Document11_t::kSliceSize) {
      Counted(m_part->trk, Document11_t::MakeTrkType(key, track));
      return;
    }
    // Records gathered so far come before this track in the document, so their slice has to be
    // queued first.
    if (m_count > 0) Flush();
    auto first = track.BeginPoints();
    // With N for kSliceSize, 2N + 5 points give an opening of N, a middle piece of N and a closing
    // of 5. More than N points are certain here, so the opening piece cannot be the closing one as
    // well.
    for (bool opening = true; first != track.EndPoints(); opening = false) {
      // The pieces' points, and whether more follow.
      auto next = first;
      std::size_t count = 0;
      for (; next != track.EndPoints() && count < Document11_t::kSliceSize; ++next) ++count;
      const Piece_t piece = opening ? Piece_t::kOpening : next != track.EndPoints() ? Piece_t::kPoints : Piece_t::kClosing;
      xml::Optional_t<gpx11::metadataType> metadata;
      if (!m_started) metadata = m_metadata;
      // The key and track are captured by reference because they live in the database, while the
      // position, count and metadata are locals that change or end before the task runs, and are
      // copied.
      auto make = [&key, &track, first, count, metadata]() {
        const xml::WildcardPtr_t held(new gpx11::gpxType(metadata, {}, {}, {}, {}, gpx::string_t(impl::Creator()),
                                                         std::wstring(kSchemaLocation), {}));
        held.As<gpx11::gpxType>().trk.push_back(Document11_t::MakeTrkType(key, track, first, count));
        impl::SliceStream_t out;
        held->WriteDocument(out);
        // The text is a view into the local stream, so it has to be copied before returning.
        return std::string(out.GetText());
      };
      // Queued and pending in the same order. The loop below then writes until no more than
      // m_limit texts wait, which bounds the memory they take.
      m_pending.push_back({piece, m_threads.Add(std::packaged_task<std::string()>(std::move(make)))});
      m_started = true;
      first = next;
      while (m_pending.size() > m_limit) WriteOldest();
    }
    // The next slice's texts are cut as usual.
    NewPart();
  }

  void Finish() {
    // An empty database still gets one slice, which brings the root element and the metadata. If
    // the last record just filled a slice, nothing is left and no empty one is added.
    if (m_count > 0 || !m_started) Flush();
    while (!m_pending.empty()) WriteOldest();
    // Writes the root's end tag, which the writer kept back from the last slice or closing piece.
    m_writer.Finish();
  }

 private:
  // Only the first slice carries the metadata.
  void NewPart() {
    xml::Optional_t<gpx11::metadataType> metadata;
    // SliceWriter_t cuts just the root's start tag off later slices, so metadata in one of them
    // would show up again in the middle of the document.
    if (!m_started) metadata = m_metadata;
    m_part = new gpx11::gpxType(metadata, {}, {}, {}, {}, gpx::string_t(impl::Creator()),
                                std::wstring(kSchemaLocation), {});
    // Owns the tree that m_part points into; the two have to be replaced together.
    m_held = xml::WildcardPtr_t(m_part);
    m_waypoints.reserve(Document11_t::kSliceSize);
  }

  template <typename List, typename Record>
  void Counted(List& list, Record&& record) {
    list.push_back(std::move(record));
    // Counted after the record is in. This may hand the part to a thread, so list must not be
    // touched afterwards.
    Count();
  }
  void Count() {
    if (++m_count == Document11_t::kSliceSize) Flush();
  }

  void Flush() {
    // The task needs its own hold on the tree, because NewPart below makes m_held let go of it.
    xml::WildcardPtr_t slice = m_held;
    gpx11::gpxType* part = m_part;
    auto make = [slice, part, waypoints = std::move(m_waypoints)]() mutable {
      // Routes and tracks are in the part already, while its waypoints are built now, on the
      // slice's thread. They have a list of their own, so they still come first in the text.
      part->wpt.reserve(waypoints.size());
      for (const auto& [key, waypoint] : waypoints) {
        part->wpt.push_back(MakeWptType(*key, *waypoint, MakeWaypointExtension(*key, *waypoint)));
      }
      impl::SliceStream_t out;
      slice->WriteDocument(out);
      // Let go here, not on the writing thread.
      slice = xml::WildcardPtr_t();
      return std::string(out.GetText());
    };
    m_pending.push_back({Piece_t::kSlice, m_threads.Add(std::packaged_task<std::string()>(std::move(make)))});
    // The list was moved into the task, and clearing brings it back to a known empty state.
    m_waypoints.clear();
    // Set before NewPart, which would otherwise give the next slice the metadata too.
    m_started = true;
    m_count = 0;
    NewPart();
    while (m_pending.size() > m_limit) WriteOldest();
  }

  void WriteOldest() {
    const Piece_t piece = m_pending.front().first;
    // Waits until the text is ready, however many later ones are finished already. A failure in
    // the task is thrown again here, on the writing thread.
    const std::string text = m_pending.front().second.get();
    m_pending.pop_front();
    // The kind tells what to cut: an opening ends after its last point, a middle piece is reduced
    // to its points, and a closing starts at its points and runs to the end of the records.
    switch (piece) {
      case Piece_t::kSlice: m_writer.Add(text); break;
      case Piece_t::kOpening: m_writer.AddOpening(text); break;
      case Piece_t::kPoints: m_writer.AddPoints(text); break;
      case Piece_t::kClosing: m_writer.AddClosing(text); break;
    }
  }

  // A slice of records, or a piece of a track written in pieces.
  enum class Piece_t { kSlice, kOpening, kPoints, kClosing };

  const gpx11::metadataType m_metadata;
  xml::WildcardPtr_t m_held;
  gpx11::gpxType* m_part = nullptr;
  std::vector<std::pair<const gdb::WaypointId_t*, const gdb::Waypoint_t*>> m_waypoints;  // of m_part
  impl::SliceWriter_t m_writer;
  // Serves both as the number of threads and as the most texts left pending after a slice or piece
  // is queued.
  const std::size_t m_limit;
  std::deque<std::pair<Piece_t, std::future<std::string>>> m_pending;
  SliceThreads_t m_threads;  // last: its threads end before the rest goes
  // Records in the current part, its noted waypoints included; back to 0 as soon as it reaches
  // kSliceSize.
  std::size_t m_count = 0;
  // True once a slice or piece was queued, and with it the metadata.
  bool m_started = false;
};

}  // namespace

void Document11_t::FromDatabase(const gdb::Database_t& database) {
  // Reserved at once: a waypoint's binding is large, and moving them all on
  // every growth of the list cost as much as building them.
  Collect_t records;
  // An upper bound, as the count includes waypoints of other types that MakeRecords skips.
  records.wpt.reserve(database.GetWaypoints().size());
  MakeRecords(database, records);
  const gpx11::metadataType metadata = MakeMetadata(database);
  // Replaced only now, so a failure above keeps the root held so far.
  auto* root = new gpx11::gpxType(metadata, {}, {}, {}, {}, gpx::string_t(impl::Creator()),
                                  std::wstring(kSchemaLocation), {});
  const xml::WildcardPtr_t held(root);
  root->wpt.swap(records.wpt);
  root->rte.swap(records.rte);
  root->trk.swap(records.trk);
  SetRoot(held);
}

void Document11_t::WriteDatabase(xml::OStream_t& stream, const gdb::Database_t& database) {
  Slices_t slices(stream, database);
  MakeRecords(database, slices);
  // Has to be called: the destructor waits for pending slices but writes none. If a step fails,
  // the stream is left with part of the text.
  slices.Finish();
}

}  // namespace gpx
