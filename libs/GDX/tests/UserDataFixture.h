// User data the transfer tests send and read back.
#pragma once

#include "GDB_Database.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GEO_Position.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace gdxtest {

// The casts cut toward zero, so a product that is not whole loses its fraction. Take expected
// positions from this function too, with the same doubles, so that both sides lose the same.
inline geo::Position_t At(double latDeg, double lonDeg) {
  return geo::Position_t(static_cast<std::int32_t>(latDeg * geo::kUnitsPerDegree),
                         static_cast<std::int32_t>(lonDeg * geo::kUnitsPerDegree));
}

// Four waypoints (DELTA on no route), one route over three, one track.
inline std::unique_ptr<gdb::Database_t> UserData() {
  auto db = std::make_unique<gdb::Database_t>(L"WPT", 10);
  // The element type comes from the first entry alone, so that one has to spell out std::pair; the
  // bare braces after it convert to it.
  for (const auto& [name, lat] : {std::pair{L"ALPHA", 47.5}, {L"BRAVO", 47.75}, {L"CAIRN", 48.0}, {L"DELTA", 48.5}}) {
    gdb::Waypoint_t w;
    w.SetPosition(At(lat, 8.25));
    db->InsertWaypoint(gdb::WaypointId_t(name), w);
  }
  gdb::Route_t route;
  // The order differs from that of insertion and of latitude (47.5, 48.0, 47.75), so a route whose
  // points come back sorted can be told from the one sent.
  for (const wchar_t* name : {L"ALPHA", L"CAIRN", L"BRAVO"}) {
    route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(name), gdb::Path_t()), gdb::Path_t());
  }
  gdb::RouteId_t loop(L"LOOP", false);
  db->InsertRoute(loop, route);
  gdb::Track_t track;
  // Runs from 46.00, 7.00 to 46.04, 6.92.
  for (int i = 0; i < 5; ++i) track.AddPoint(gdb::Trackpoint_t(At(46.0 + i * 0.01, 7.0 - i * 0.02)));
  db->InsertTrack(gdb::TrackId_t(L"Ridge"), track);
  return db;
}

// "waypoints/routes/tracks" of a database.
inline std::string Counts(const gdb::Database_t& db) {
  // UserData() gives "4/1/1".
  return std::to_string(db.GetWaypoints().size()) + "/" + std::to_string(db.GetRoutes().size()) + "/" +
         std::to_string(db.GetTracks().size());
}

}  // namespace gdxtest
