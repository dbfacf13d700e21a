// Storing a waypoint read from a GPX document: dropped as a duplicate, added
// under a new name, or taking over the name of a stored device waypoint.
#pragma once

#include "GDB_Database.h"

namespace gpx {

// The key may change (a free name, or the key of an equal stored waypoint
// of type 0); afterwards it names the waypoint that stands for what was read.
// A caller done with the waypoint moves it in.
void MergeWaypoint(gdb::Database_t& database, gdb::WaypointId_t& key, gdb::Waypoint_t waypoint);

}  // namespace gpx
