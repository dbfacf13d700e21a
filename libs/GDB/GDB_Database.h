// The in-memory store of one set of user data.
#pragma once

#include "GDB_Key.h"
#include "GDB_Waypoint.h"

#include <cstdint>
#include <map>
#include <string>

namespace gdb {

class Database_t {
 public:
  using Waypoints_t = std::map<WaypointId_t, Waypoint_t, WaypointNameLess_t>;

  // Generated waypoint names are the prefix without blanks and a number of
  // at least three digits; maxNameLength must be above 2.
  Database_t(const std::wstring& prefix, std::uint32_t maxNameLength);

  const std::wstring& GetPrefix() const { return m_prefix; }
  std::uint32_t GetMaxNameLength() const { return m_maxNameLength; }

  const Waypoints_t& GetWaypoints() const { return m_waypoints; }
  // By name without case.
  Waypoints_t::const_iterator FindWaypoint(const WaypointId_t& key) const { return m_waypoints.find(key); }

  // KeyExists_t when a waypoint of that name exists.
  Waypoints_t::const_iterator InsertWaypoint(const WaypointId_t& key, const Waypoint_t& waypoint);

  // Gives the key the next generated name that no waypoint has.
  void MakeUniqueWaypointName(WaypointId_t& key);
  // MakeWaypointKeyValid with this database alone.
  void MakeWaypointKeyValid(WaypointId_t& key);

 private:
  Waypoints_t m_waypoints;
  std::uint32_t m_waypointCounter = 1;
  std::wstring m_prefix;
  std::uint32_t m_maxNameLength;
};

}  // namespace gdb
