#include "GDB_Database.h"

#include "GDB_Text.h"
#include "GDB_Utilities.h"
#include "GLO_String.h"
#include "WIN_Locale.h"

#include <iomanip>
#include <sstream>

namespace gdb {

namespace {

// At least three digits, zero-padded.
std::wstring Padded(std::uint32_t number, int width) {
  std::wostringstream s;
  s << std::setw(width) << std::setfill(L'0') << number;
  return s.str();
}

}  // namespace

Database_t::Database_t(const std::wstring& prefix, std::uint32_t maxNameLength)
    : m_prefix(prefix), m_maxNameLength(maxNameLength) {
  GLO_ASSERT(maxNameLength > 2);
}

Database_t::Waypoints_t::const_iterator Database_t::InsertWaypoint(const WaypointId_t& key,
                                                                   const Waypoint_t& waypoint) {
  const auto hint = m_waypoints.lower_bound(key);
  if (hint != m_waypoints.end() && !m_waypoints.key_comp()(key, hint->first)) throw KeyExists_t(GLO_HERE, key);
  return m_waypoints.emplace_hint(hint, key, waypoint);
}

void Database_t::MakeUniqueWaypointName(WaypointId_t& key) {
  const std::wstring base =
      m_prefix.empty() ? std::wstring() : glo::RemoveBlanks(m_prefix, 0, m_maxNameLength - 3, win::GetUserLocale());
  do {
    key.SetName(impl::TrimRight(base + Padded(m_waypointCounter++, 3)));
  } while (FindWaypoint(key) != m_waypoints.end());
}

void Database_t::MakeWaypointKeyValid(WaypointId_t& key) { gdb::MakeWaypointKeyValid(key, {this}); }

}  // namespace gdb
