// Parsing a GPX document into its bound root without a DOM tree: the root
// and then each of its children are bound as the stream hands them on.
#pragma once

#include "GDB_Database.h"
#include "GLO_Optional.h"
#include "XML_IStream.h"
#include "XML_Wildcard.h"
#include "gpx10/GPX10_Gpx_t.h"
#include "gpx11/GPX11_gpxType.h"

#include <memory>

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

// One GPX 1.1 record into the database, as Document11_t::ToDatabase converts it.
void ImportRecord(const gpx11::wptType& wpt, int codePage, gdb::Database_t& database);
// A route's and a track's points go after those already in route or track.
void ImportRecord(const gpx11::rteType& rte, int codePage, gdb::Database_t& database, gdb::Route_t route = {});
// One point of a route: its waypoint (and the via points it leads through)
// into the database, the point onto the route.
void ImportRoutePoint(const gpx11::wptType& rtept, int codePage, gdb::Database_t& database, gdb::Route_t& route);
void ImportRecord(const gpx11::trkType& trk, int codePage, gdb::Database_t& database, gdb::Track_t track = {});
// A point of a track as the database keeps it.
gdb::Trackpoint_t TrackpointOf(const gpx11::wptType& trkpt);
// The waypoint's half of ImportRecord that needs no database: false when the
// waypoint has no name, which only the database can give it.
bool ConvertNamedWaypoint(const gpx11::wptType& wpt, int codePage, gdb::WaypointId_t& key,
                          gdb::Waypoint_t& waypoint);
// The other half.
void MergeConvertedWaypoint(gdb::Database_t& database, gdb::WaypointId_t& key, gdb::Waypoint_t&& waypoint);

}  // namespace gpx::impl
