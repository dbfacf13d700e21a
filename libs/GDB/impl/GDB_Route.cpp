// Routes, route points and the links between them.
#include "GDB_Route.h"

#include "GDB_Database.h"

#include <iterator>

namespace gdb {

// Builds the paths between route points and keeps the box around a route up to date. A path takes
// its end positions from waypoints looked up in the database, stores its points and derives its
// box from them. Each route point holds the link that leads to the next one, so appending a point
// sets the link of the point before it and then widens the route's box.
geo::Box_t BoundsOf(const std::vector<geo::Position_t>& positions) {
  geo::Box_t box;
  if (positions.empty()) return box;
  const geo::Position_t* previous = &positions.front();
  for (const geo::Position_t& p : positions) {
    // The first pass pairs the first position with itself, so a single position still gives a box;
    // A, B, C yields the boxes of AA, AB and BC.
    box.Extend(geo::Box_t(geo::Segment_t(*previous, p)));
    previous = &p;
  }
  return box;
}

Path_t::Path_t(const WaypointId_t& start, const WaypointId_t& end, const Database_t& database) {
  const auto from = database.FindWaypoint(start);
  GLO_ASSERT(from != database.GetWaypoints().end());
  const auto to = database.FindWaypoint(end);
  GLO_ASSERT(to != database.GetWaypoints().end());
  SetStraight(from->second.GetPosition(), to->second.GetPosition());
}

// Both waypoints must already be in the database. They supply the two ends, so three intermediate
// positions make a path of five points.
Path_t::Path_t(const WaypointId_t& start, const WaypointId_t& end, const Database_t& database,
               const std::vector<geo::Position_t>& intermediate)
    : m_type(Through), m_direction(Direction_t{1}) {
  const auto from = database.FindWaypoint(start);
  GLO_ASSERT(from != database.GetWaypoints().end());
  const auto to = database.FindWaypoint(end);
  GLO_ASSERT(to != database.GetWaypoints().end());
  std::vector<geo::Position_t> points;
  points.reserve(intermediate.size() + 2);
  points.push_back(from->second.GetPosition());
  points.insert(points.end(), intermediate.begin(), intermediate.end());
  points.push_back(to->second.GetPosition());
  SetPoints(points);
}

void Path_t::SetStraight(const geo::Position_t& start, const geo::Position_t& end) {
  SetPoints(geo::Segment_t(start, end).Subdivide());
}

void Path_t::SetPoints(const std::vector<geo::Position_t>& points) {
  m_points = points;
  m_bounds = BoundsOf(m_points);
}

// Ignores the link and the rest of the waypoint key: points match when their names agree without
// regard to case and both times agree.
bool RoutePoint_t::operator==(const RoutePoint_t& other) const {
  return NoCaseEqual(m_waypoint.GetName(), other.m_waypoint.GetName()) &&
         glo::SameOptional(m_firstTime, other.m_firstTime) && glo::SameOptional(m_secondTime, other.m_secondTime);
}

void Route_t::AppendPoint(const RoutePoint_t& point, const Path_t& linkFromPrevious) {
  // The union, taken in the order of the points, is that of the links
  // before the last one and then the last one's: replacing the last link
  // settles it, so no append looks at the links before it again.
  if (!m_boundsOfLinks) UpdateBounds();
  // The old last link is not part of m_settledBounds, so it can be replaced without shrinking that
  // box. For a first point, linkFromPrevious goes unused.
  if (!m_points.empty()) {
    m_points.back().SetLink(linkFromPrevious);
    m_settledBounds.Extend(linkFromPrevious.GetBounds());
  }
  m_points.push_back(point);
  m_bounds = m_settledBounds;
  m_bounds.Extend(point.GetLink().GetBounds());
}

void Route_t::UpdateBounds() {
  geo::Box_t bounds;
  for (auto p = m_points.begin(); p != m_points.end(); ++p) {
    // Taken just before the last link is added: with three links, m_settledBounds covers two and
    // m_bounds all three.
    if (std::next(p) == m_points.end()) m_settledBounds = bounds;
    bounds.Extend(p->GetLink().GetBounds());
  }
  if (m_points.empty()) m_settledBounds = bounds;
  m_bounds = bounds;
  m_boundsOfLinks = true;
}

Waypoint_t Route_t::GetWaypoint(Points_t::const_iterator point, const Database_t& database) const {
  GLO_ASSERT(point != m_points.end());
  const auto found = database.FindWaypoint(point->GetWaypoint());
  if (found == database.GetWaypoints().end()) throw KeyNotFound_t(GLO_HERE, point->GetWaypoint());
  return found->second;
}

// Paths play no part, as route points compare without their links; bounds, description and
// preferences are left out too.
bool Route_t::operator==(const Route_t& other) const {
  return m_points == other.m_points && m_linkFiles == other.m_linkFiles && m_color == other.m_color;
}

}  // namespace gdb
