// Merging read waypoints into the database.
#include "GPD_Merge.h"

#include <iterator>
#include <utility>

namespace gpx {

namespace {

// The types of the device classes 0x80 to 0x84, which route points get.
bool IsRoutePointType(gdb::WaypointType_t::Type_t type) { return type >= 8 && type <= 12; }

// The database leaves a key alone when only its fields beside the name
// change, so such a change goes through a free name; routes follow both steps.
void ReplaceWaypointKey(gdb::Database_t& database, const gdb::WaypointId_t& oldKey, const gdb::WaypointId_t& newKey) {
  if (oldKey.GetName() != newKey.GetName()) {
    database.ChangeWaypointKey(oldKey, newKey);
    return;
  }
  gdb::WaypointId_t interim = oldKey;
  database.MakeWaypointKeyValid(interim);
  database.ChangeWaypointKey(oldKey, interim);
  database.ChangeWaypointKey(interim, newKey);
}

}  // namespace

void MergeWaypoint(gdb::Database_t& database, gdb::WaypointId_t& key, gdb::Waypoint_t waypoint) {
  // A file written from a database comes in key order: one comparison with
  // the last key spares the search through the whole tree.
  const gdb::Database_t::Waypoints_t& waypoints = database.GetWaypoints();
  const bool afterLast = waypoints.empty() || waypoints.key_comp()(std::prev(waypoints.end())->first, key);
  const auto found = afterLast ? waypoints.end() : database.FindWaypoint(key);
  if (found == waypoints.end()) {
    database.InsertWaypoint(key, std::move(waypoint));
    return;
  }
  // The rules look at both keys as they were before anything changes.
  const gdb::WaypointId_t storedKey = found->first;
  const bool readIsUser = key.GetType() == gdb::WaypointType_t::User;
  const bool storedIsUser = storedKey.GetType() == gdb::WaypointType_t::User;
  if (!(found->second == waypoint)) {
    if (readIsUser && IsRoutePointType(storedKey.GetType())) {
      // The read waypoint takes the name; the stored one and its routes move.
      gdb::WaypointId_t moved = storedKey;
      database.MakeWaypointKeyValid(moved);
      database.ChangeWaypointKey(storedKey, moved);
    } else {
      database.MakeWaypointKeyValid(key);
    }
    database.InsertWaypoint(key, std::move(waypoint));
    return;
  }
  if (readIsUser && IsRoutePointType(storedKey.GetType())) {
    ReplaceWaypointKey(database, storedKey, key);
  } else if (IsRoutePointType(key.GetType()) && storedIsUser) {
    key = storedKey;
  }
}

}  // namespace gpx
