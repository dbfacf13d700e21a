// GPX 1.0: read into the database and built from it. No extension elements
// either way, and at most one link ("url") per waypoint, route and track.
#include "GLO_String.h"
#include "GLO_Time.h"
#include "GPD_Common.h"
#include "GPD_Document.h"
#include "GPD_Parse.h"
#include "GPD_Symbol.h"
#include "XML_Uri.h"

#include <utility>

namespace gpx {

namespace {

xml::Optional_t<gpx::string_t> OptionalText(const std::wstring& text) {
  return text.empty() ? xml::Optional_t<gpx::string_t>() : xml::Optional_t<gpx::string_t>(gpx::string_t(text));
}

// The first link, when it gives an address.
xml::Optional_t<gpx::string_t> FirstLink(const gdb::LinkFiles_t& files) {
  // Later files are not tried when the first gives no address: a list of an empty text and "a.txt"
  // yields no link.
  if (files.empty()) return {};
  const glo::Optional_t<std::wstring> href = MakeLinkUri(files.front());
  return href.IsSet() ? xml::Optional_t<gpx::string_t>(gpx::string_t(*href)) : xml::Optional_t<gpx::string_t>();
}

}  // namespace

namespace impl {

ReadWaypoint_t ReadWaypointOf(const gpx10::Wpt_t& wpt, int codePage) {
  ReadWaypoint_t read;
  // An unnamed waypoint keeps its key without a name here; StoreWaypoint or AppendRoutePoint makes
  // a unique one, which takes the database.
  read.named = wpt.name.IsSet();
  if (read.named) read.key.SetName(impl::TrimRight(wpt.name->Get()));
  gdb::Waypoint_t& waypoint = read.waypoint;
  waypoint.SetPosition(impl::PositionFromDegrees(wpt.lat.Get(), wpt.lon.Get(), wpt.ele));
  waypoint.SetComment(impl::CommentOf(wpt.cmt, wpt.desc));
  if (wpt.sym.IsSet()) waypoint.SetSymbol(static_cast<gdb::Symbol_t>(SymbolFromName(wpt.sym->Get())));
  if (wpt.time.IsSet()) waypoint.SetTime(wpt.time->Get());
  // Kept as text only: nothing here opens what the link names.
  if (wpt.url.IsSet()) waypoint.SetLinkFiles({xml::UriToPath(wpt.url->Get(), codePage)});
  return read;
}

ReadRoutePoint_t ReadRoutePointOf(const gpx10::Wpt_t& rtept, int codePage) {
  ReadRoutePoint_t read;
  // Vias and shape stay empty, so AppendRoutePoint links this point to the one before it without
  // shape points.
  read.point = ReadWaypointOf(rtept, codePage);
  return read;
}

ReadRoute_t ReadRouteOf(const gpx10::Rte_t& rte, int codePage) {
  ReadRoute_t read;
  if (rte.name.IsSet()) read.name = impl::TrimRight(rte.name->Get());
  // XML parsing turns line ends into a bare LF, while the database text gets CR LF.
  if (rte.desc.IsSet()) read.description = glo::LfToCrLf(rte.desc->Get());
  if (rte.url.IsSet()) read.links = {xml::UriToPath(rte.url->Get(), codePage)};
  return read;
}

// The track may come with points already in it: the record sink collects them as they are parsed
// and passes them here, while ImportTrack passes an empty track. Points found in the record are
// appended after those.
glo::Optional_t<ReadTrack_t> ReadTrackOf(const gpx10::Trk_t& trk, int codePage, gdb::Track_t track) {
  // Segment borders are lost: segments of 3 and 2 points become one track of 5 points.
  for (const gpx10::TrackSeg_t& segment : trk.trkseg) {
    for (const gpx10::TrackPoint_t& trkpt : segment.trkpt) track.AddPoint(Document10_t::TrackpointOf(trkpt));
  }
  // A track without points gives no result, so the callers store nothing for it.
  if (track.BeginPoints() == track.EndPoints()) return {};
  if (trk.url.IsSet()) track.SetLinkFiles({xml::UriToPath(trk.url->Get(), codePage)});
  // The name goes along as read, set or not; StoreTrack makes the key from it, as that needs the
  // database.
  return ReadTrack_t{std::move(track), trk.name};
}

}  // namespace impl

void Document10_t::ImportWaypoint(const gpx10::Wpt_t& wpt, gdb::Database_t& database) const {
  impl::StoreWaypoint(database, impl::ReadWaypointOf(wpt, GetCodePage()));
}

void Document10_t::ImportRoute(const gpx10::Rte_t& rte, gdb::Database_t& database) const {
  // Gathers the route over all its points. StoreRoute must come last, since it drops a route that
  // has no points by then.
  impl::RouteBeingRead_t route;
  for (const gpx10::Wpt_t& rtept : rte.rtept) {
    impl::AppendRoutePoint(database, impl::ReadRoutePointOf(rtept, GetCodePage()), route);
  }
  impl::StoreRoute(database, impl::ReadRouteOf(rte, GetCodePage()), std::move(route));
}

// Shared by ReadTrackOf and the record sink, so a point comes out the same whether read from a
// tree or while parsing.
gdb::Trackpoint_t Document10_t::TrackpointOf(const gpx10::TrackPoint_t& trkpt) {
  glo::Optional_t<glo::Time_t> time;
  if (trkpt.time.IsSet()) time = trkpt.time->Get();
  return gdb::Trackpoint_t(impl::PositionFromDegrees(trkpt.lat.Get(), trkpt.lon.Get(), trkpt.ele), time);
}

void Document10_t::ImportTrack(const gpx10::Trk_t& trk, gdb::Database_t& database) const {
  if (glo::Optional_t<impl::ReadTrack_t> read = impl::ReadTrackOf(trk, GetCodePage(), gdb::Track_t()); read.IsSet()) {
    impl::StoreTrack(database, std::move(*read));
  }
}

void Document10_t::ToDatabase(gdb::Database_t& database) const {
  const gpx10::Gpx_t& gpx = GetRoot();
  // Waypoints go in before the routes that stand on them. The order also matters for generated
  // names, which depend on what is stored already.
  for (const gpx10::Wpt_t& wpt : gpx.wpt) ImportWaypoint(wpt, database);
  for (const gpx10::Rte_t& rte : gpx.rte) ImportRoute(rte, database);
  for (const gpx10::Trk_t& trk : gpx.trk) ImportTrack(trk, database);
}

gpx10::Wpt_t Document10_t::MakeWpt(const gdb::WaypointId_t& key, const gdb::Waypoint_t& waypoint) {
  const geo::Position_t& position = waypoint.GetPosition();
  xml::Optional_t<gpx::decimal_t> ele;
  if (position.GetAltitude().IsSet()) ele = gpx::decimal_t(*position.GetAltitude());
  xml::Optional_t<gpx::dateTime_t> time;
  if (waypoint.GetTime().IsSet()) time = gpx::dateTime_t(*waypoint.GetTime());
  // One text fills both "cmt" and "desc"; an empty comment leaves both out.
  const xml::Optional_t<gpx::string_t> comment = OptionalText(waypoint.GetComment());
  const gpx::string_t sym(SymbolToName(static_cast<int>(waypoint.GetSymbol())));
  const gpx10::latitudeType lat(position.GetLatitudeDegrees());
  const gpx10::longitudeType lon(position.GetLongitudeDegrees());
  // The arguments are told apart by position alone, and empty braces leave an element out. Several
  // neighbours have the same type, so a shifted argument could compile and land in the wrong
  // element.
  return gpx10::Wpt_t(ele, time, {}, {}, gpx::string_t(key.GetName()), comment, comment, {},
                      FirstLink(waypoint.GetLinkFiles()), {}, sym, {}, {}, {}, {}, {}, {}, {}, {}, {}, lat, lon);
}

gpx10::Rte_t Document10_t::MakeRte(const gdb::RouteId_t& key, const gdb::Route_t& route,
                                   const gdb::Database_t& database) {
  xml::Vector_t<gpx10::Wpt_t> rtept;
  // Each point becomes a full "rtept", also the automatically routed ones that GPX 1.1 puts into
  // an extension. The shape of the paths between points is not written.
  for (const gdb::RoutePoint_t& point : route.GetPoints()) {
    const auto stored = database.FindWaypoint(point.GetWaypoint());
    // A route point must name a waypoint the database holds, as its position and texts come from
    // there.
    glo::Assert(stored != database.GetWaypoints().end(), GLO_HERE);
    rtept.push_back(MakeWpt(stored->first, stored->second));
  }
  return gpx10::Rte_t(gpx::string_t(key.GetName()), {}, OptionalText(route.GetDescription()), {},
                      FirstLink(route.GetLinkFiles()), {}, {}, {}, rtept);
}

gpx10::Trk_t Document10_t::MakeTrk(const gdb::TrackId_t& key, const gdb::Track_t& track) {
  xml::Vector_t<gpx10::TrackPoint_t> trkpt;
  for (auto point = track.BeginPoints(); point != track.EndPoints(); ++point) {
    const geo::Position_t& position = point->GetPosition();
    xml::Optional_t<gpx::decimal_t> ele;
    if (position.GetAltitude().IsSet()) ele = gpx::decimal_t(*position.GetAltitude());
    xml::Optional_t<gpx::dateTime_t> time;
    if (point->GetTime().IsSet()) time = gpx::dateTime_t(*point->GetTime());
    trkpt.push_back(gpx10::TrackPoint_t(ele, time, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                        {}, {}, {}, gpx10::latitudeType(position.GetLatitudeDegrees()),
                                        gpx10::longitudeType(position.GetLongitudeDegrees())));
  }
  xml::Vector_t<gpx10::TrackSeg_t> segments;
  // All points go into a single segment. A track without points still gets one, empty, and
  // ReadTrackOf then yields nothing for it.
  segments.push_back(gpx10::TrackSeg_t(trkpt));
  return gpx10::Trk_t(gpx::string_t(key.GetName()), {}, {}, {}, FirstLink(track.GetLinkFiles()), {}, {}, {}, segments);
}

void Document10_t::FromDatabase(const gdb::Database_t& database) {
  xml::Vector_t<gpx10::Wpt_t> wpt;
  for (const auto& [key, waypoint] : database.GetWaypoints()) {
    // Waypoints of other types are left out here and get written just where a route passes through
    // them, by MakeRte.
    if (key.GetType() == gdb::WaypointType_t::User) wpt.push_back(MakeWpt(key, waypoint));
  }
  xml::Vector_t<gpx10::Rte_t> rte;
  for (const auto& [key, route] : database.GetRoutes()) rte.push_back(MakeRte(key, route, database));
  xml::Vector_t<gpx10::Trk_t> trk;
  for (const auto& [key, track] : database.GetTracks()) trk.push_back(MakeTrk(key, track));
  xml::Optional_t<gpx10::boundsType> bounds;
  double minLat = 0, minLon = 0, maxLat = 0, maxLon = 0;
  // When there are no bounds the element is left out, so the zeros above do not reach the
  // document.
  if (impl::GetBounds(database, minLat, minLon, maxLat, maxLon)) {
    bounds = gpx10::boundsType(gpx10::latitudeType(minLat), gpx10::longitudeType(minLon), gpx10::latitudeType(maxLat),
                               gpx10::longitudeType(maxLon));
  }
  // Replaced only now, so a failure above keeps the root held so far.
  auto* root = new gpx10::Gpx_t({}, {}, {}, {}, gpx::string_t(impl::MakerSite()), gpx::string_t(impl::kMakerName),
                                gpx::dateTime_t(glo::Time_t()), {}, bounds, {}, {}, {}, {},
                                gpx::string_t(impl::Creator()), {}, {});
  // Owns the new root from here on. The lists are swapped in through the plain pointer, which
  // spares copying them into the constructor.
  const xml::WildcardPtr_t held(root);
  root->wpt.swap(wpt);
  root->rte.swap(rte);
  root->trk.swap(trk);
  SetRoot(held);
}

}  // namespace gpx
