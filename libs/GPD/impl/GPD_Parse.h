// Parsing a GPX document into its bound root without a DOM tree: the root
// and then each of its children are bound as the stream hands them on.
#pragma once

#include "GDB_Database.h"
#include "GLO_Optional.h"
#include "GPD_Extensions.h"
#include "XML_IStream.h"
#include "XML_Wildcard.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx11/GPX11_gpxType.h"
#include "gpxx3/GPXX3_AutoroutePoint_t.h"

#include <memory>
#include <vector>

namespace gpx::impl {

// Takes the waypoints, routes and tracks of the root as each is bound, in
// place of the root's lists, so that a large file's records never exist at
// once.
class RecordSink_t {
 public:
  virtual ~RecordSink_t() = default;
  virtual void Take(const gpx11::wptType& wpt) = 0;
  virtual void Take(const gpx10::Wpt_t& wpt) = 0;
  // The points of a route or track one at a time as they are read, and
  // then the route or track without them: a long log's points are never
  // bound all at once.
  // The entries of a GPX 1.1 route point's extension (the points the unit
  // routed through and the shapes of their links) come one at a time before
  // the point, which then holds none of them.
  virtual void TakeAutoroutePoint(const gpxx3::AutoroutePoint_t& rpt) = 0;
  virtual void TakeRoutePoint(const gpx11::wptType& rtept) = 0;
  virtual void TakeRoutePoint(const gpx10::Wpt_t& rtept) = 0;
  virtual void Take(const gpx11::rteType& rte) = 0;
  virtual void Take(const gpx10::Rte_t& rte) = 0;
  virtual void TakeTrackPoint(const gpx11::wptType& trkpt) = 0;
  virtual void TakeTrackPoint(const gpx10::TrackPoint_t& trkpt) = 0;
  virtual void Take(const gpx11::trkType& trk) = 0;
  virtual void Take(const gpx10::Trk_t& trk) = 0;

  // Work on a GPX 1.1 waypoint that needs nothing but the waypoint, which a
  // read in pieces does on the thread that checked it, ahead of its turn;
  // null when there is none, and the waypoint goes to Take. What it made
  // goes to TakePrepared in the waypoint's turn.
  virtual std::shared_ptr<void> Prepare(const gpx11::wptType& /*wpt*/) const { return nullptr; }
  virtual void TakePrepared(std::shared_ptr<void> /*prepared*/) {}
};

// The bound "gpx" root of GPX 1.0 or 1.1 when the stream's factories know
// it; null for any other root. The whole document is read and validated
// either way; errors are the XML layer's xml::Exception_t.
// With a sink, the root's wpt, rte and trk lists stay empty.
xml::WildcardPtr_t ParseGpx(const xml::IStream_t& stream, glo::Optional_t<int>& codePage,
                            RecordSink_t* sink = nullptr);

// What a record or point of a route holds for the database, read without
// one: the database does the rest (names a waypoint without a name, merges
// it, links a route point to the one before) when it takes it, so that a
// document may be read whole before anything goes into the database.
struct ReadWaypoint_t {
  bool named = false;
  gdb::WaypointId_t key;
  gdb::Waypoint_t waypoint;
};
// A point the unit routed through after a route point: its subclass block,
// its position and the shape of the link into it.
struct ReadVia_t {
  SubclassBytes_t subclass;
  geo::Position_t position;
  std::vector<geo::Position_t> shape;
};
struct ReadRoutePoint_t {
  ReadWaypoint_t point;
  std::vector<ReadVia_t> vias;
  // Shape points after the last via point so far: those after the last of
  // all shape the link into the next route point.
  std::vector<geo::Position_t> shape;
};
// A route while its points are read, with the shape read after its last
// point, which leads into the next one.
struct RouteBeingRead_t {
  gdb::Route_t route;
  std::vector<geo::Position_t> shape;
};
// A route once its points are read: what is set on it, and its name.
struct ReadRoute_t {
  glo::Optional_t<std::wstring> name;
  glo::Optional_t<std::wstring> description;
  gdb::LinkFiles_t links;
  glo::Optional_t<gdb::Color_t> color;
};
// A track with its points and values, and its name as read.
struct ReadTrack_t {
  gdb::Track_t track;
  xml::Optional_t<gpx::string_t> name;
};

ReadWaypoint_t ReadWaypointOf(const gpx11::wptType& wpt, int codePage);
ReadWaypoint_t ReadWaypointOf(const gpx10::Wpt_t& wpt, int codePage);
// A GPX 1.1 route point with the entries its extension still holds.
ReadRoutePoint_t ReadRoutePointOf(const gpx11::wptType& rtept, int codePage);
// A GPX 1.0 route point, which has no extension.
ReadRoutePoint_t ReadRoutePointOf(const gpx10::Wpt_t& rtept, int codePage);
// One entry of a route point's extension, in document order.
void AddAutoroutePoint(const gpxx3::AutoroutePoint_t& rpt, ReadRoutePoint_t& point);
ReadRoute_t ReadRouteOf(const gpx11::rteType& rte, int codePage);
ReadRoute_t ReadRouteOf(const gpx10::Rte_t& rte, int codePage);
// Absent for a track without points; the points go after those in track.
glo::Optional_t<ReadTrack_t> ReadTrackOf(const gpx11::trkType& trk, int codePage, gdb::Track_t track);
glo::Optional_t<ReadTrack_t> ReadTrackOf(const gpx10::Trk_t& trk, int codePage, gdb::Track_t track);

// Into the database, as the document's conversion puts them there.
void StoreWaypoint(gdb::Database_t& database, ReadWaypoint_t&& read);
// The point (and the via points it leads through) onto the route: the
// shape read after the point before leads into it, a straight link where
// there is none.
void AppendRoutePoint(gdb::Database_t& database, ReadRoutePoint_t&& read, RouteBeingRead_t& route);
// The route is stored only when it has points; a shape after its last point
// leads nowhere.
void StoreRoute(gdb::Database_t& database, ReadRoute_t&& read, RouteBeingRead_t route);
void StoreTrack(gdb::Database_t& database, ReadTrack_t&& read);

// One GPX 1.1 record into the database, as Document11_t::ToDatabase converts it.
void ImportRecord(const gpx11::wptType& wpt, int codePage, gdb::Database_t& database);
void ImportRecord(const gpx11::rteType& rte, int codePage, gdb::Database_t& database);
void ImportRecord(const gpx11::trkType& trk, int codePage, gdb::Database_t& database);
// A point of a track as the database keeps it.
gdb::Trackpoint_t TrackpointOf(const gpx11::wptType& trkpt);

}  // namespace gpx::impl
