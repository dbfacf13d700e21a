// Routes: ordered route points naming waypoints of the same database, each
// with the link that leads to the next point.
#pragma once

#include "GDB_Key.h"
#include "GDB_RoutePreferences.h"
#include "GDB_Types.h"
#include "GDB_Waypoint.h"
#include "GEO_Box.h"
#include "GLO_Optional.h"
#include "GLO_Time.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace gdb {

class Database_t;

// The bounds of a line through the positions: the union of the boxes of
// its segments; empty without positions.
geo::Box_t BoundsOf(const std::vector<geo::Position_t>& positions);

// The link from one route point to the next.
class Path_t {
 public:
  // 3 is a straight line, 0 runs through given points; 1 and 2 pass through.
  enum Type_t : std::uint32_t { Through = 0, Direct = 3, MaxType = 3 };
  enum Direction_t : std::uint32_t { MaxDirection = 2 };

  Path_t() = default;
  // A straight link between two waypoints of the database; glo::Assert_t
  // when either is missing.
  Path_t(const WaypointId_t& start, const WaypointId_t& end, const Database_t& database);
  // A link from the start waypoint through the positions to the end waypoint.
  Path_t(const WaypointId_t& start, const WaypointId_t& end, const Database_t& database,
         const std::vector<geo::Position_t>& intermediate);

  const std::wstring& GetName() const { return m_name; }
  Type_t GetType() const { return m_type; }
  std::uint32_t GetFirstSubclass() const { return m_firstSubclass; }
  const SubclassBytes_t& GetSubclassBytes() const { return m_subclassBytes; }
  std::uint32_t GetSecondSubclass() const { return m_secondSubclass; }
  std::uint16_t GetSubclassWord() const { return m_subclassWord; }
  Direction_t GetDirection() const { return m_direction; }
  const std::vector<geo::Position_t>& GetPoints() const { return m_points; }
  const geo::Box_t& GetBounds() const { return m_bounds; }

  void SetName(const std::wstring& name) { m_name = name; }
  void SetType(Type_t type) { m_type = type; }
  void SetFirstSubclass(std::uint32_t value) { m_firstSubclass = value; }
  void SetSubclassBytes(const SubclassBytes_t& bytes) { m_subclassBytes = bytes; }
  void SetSecondSubclass(std::uint32_t value) { m_secondSubclass = value; }
  void SetSubclassWord(std::uint16_t value) { m_subclassWord = value; }
  void SetDirection(Direction_t direction) { m_direction = direction; }
  // Points and bounds as stored, without recomputing.
  void SetStored(const std::vector<geo::Position_t>& points, const geo::Box_t& bounds) {
    m_points = points;
    m_bounds = bounds;
  }

  // The great circle from start to end, in steps of at most 18 km.
  void SetStraight(const geo::Position_t& start, const geo::Position_t& end);
  // The points as given; the bounds follow them.
  void SetPoints(const std::vector<geo::Position_t>& points);

 private:
  std::wstring m_name;
  Type_t m_type = Direct;
  std::uint32_t m_firstSubclass = 0xFFFFFFFF;
  SubclassBytes_t m_subclassBytes = SubclassBytes_t(8, 0xFF);
  std::uint32_t m_secondSubclass = 0;
  std::uint16_t m_subclassWord = 0;
  Direction_t m_direction = Direction_t{0};
  std::vector<geo::Position_t> m_points;
  geo::Box_t m_bounds;
};

class RoutePoint_t {
 public:
  RoutePoint_t() = default;
  RoutePoint_t(const WaypointId_t& waypoint, const Path_t& link) : m_waypoint(waypoint), m_link(link) {}

  const WaypointId_t& GetWaypoint() const { return m_waypoint; }
  const Path_t& GetLink() const { return m_link; }
  const glo::Optional_t<glo::Time_t>& GetFirstTime() const { return m_firstTime; }
  const glo::Optional_t<glo::Time_t>& GetSecondTime() const { return m_secondTime; }

  void SetWaypoint(const WaypointId_t& waypoint) { m_waypoint = waypoint; }
  void SetLink(const Path_t& link) { m_link = link; }
  void SetFirstTime(const glo::Optional_t<glo::Time_t>& time) { m_firstTime = time; }
  void SetSecondTime(const glo::Optional_t<glo::Time_t>& time) { m_secondTime = time; }

  // Waypoint names equal without case and equal times; the link and the
  // other key fields take no part.
  bool operator==(const RoutePoint_t& other) const;

 private:
  WaypointId_t m_waypoint;
  Path_t m_link;
  glo::Optional_t<glo::Time_t> m_firstTime;
  glo::Optional_t<glo::Time_t> m_secondTime;
};

class Route_t {
 public:
  using Points_t = std::list<RoutePoint_t>;

  Route_t() = default;

  const Points_t& GetPoints() const { return m_points; }
  // Points changed here may change the links: the next AppendPoint makes the
  // bounds anew.
  Points_t& GetPoints() {
    m_boundsOfLinks = false;
    return m_points;
  }
  const geo::Box_t& GetBounds() const { return m_bounds; }
  const LinkFiles_t& GetLinkFiles() const { return m_linkFiles; }
  Color_t GetColor() const { return m_color; }
  const std::wstring& GetDescription() const { return m_description; }
  const glo::Optional_t<RoutePreferences_t>& GetPreferences() const { return m_preferences; }
  glo::Optional_t<RoutePreferences_t>& GetPreferences() { return m_preferences; }
  std::uint32_t GetFirstValue() const { return m_firstValue; }
  std::uint32_t GetSecondValue() const { return m_secondValue; }

  // The bounds as stored, without recomputing.
  void SetBounds(const geo::Box_t& bounds) {
    m_bounds = bounds;
    m_boundsOfLinks = false;
  }
  void SetLinkFiles(const LinkFiles_t& files) { m_linkFiles = files; }
  void SetColor(Color_t color) { m_color = color; }
  void SetDescription(const std::wstring& description) { m_description = description; }
  void SetPreferences(const glo::Optional_t<RoutePreferences_t>& preferences) { m_preferences = preferences; }
  void SetFirstValue(std::uint32_t value) { m_firstValue = value; }
  void SetSecondValue(std::uint32_t value) { m_secondValue = value; }

  // Appends a copy of the point; the previous last point first takes the
  // given link. The bounds are those UpdateBounds makes, in time that does
  // not grow with the route (a route read point by point).
  void AppendPoint(const RoutePoint_t& point, const Path_t& linkFromPrevious);
  // The union of the links' bounds; the waypoints' own positions do not enter.
  void UpdateBounds();
  // Removes every point and nothing else (the bounds are made anew at the
  // next AppendPoint).
  void ClearPoints() {
    m_points.clear();
    m_boundsOfLinks = false;
  }
  // A copy of the waypoint the point names: glo::Assert_t at the end of the
  // list, KeyNotFound_t when the database lacks it.
  Waypoint_t GetWaypoint(Points_t::const_iterator point, const Database_t& database) const;

  // Same points (route-point equality), link files and colour.
  bool operator==(const Route_t& other) const;
  bool operator!=(const Route_t& other) const { return !(*this == other); }

 private:
  Points_t m_points;
  geo::Box_t m_bounds;
  // The union of the links' bounds but the last point's, while m_boundsOfLinks.
  geo::Box_t m_settledBounds;
  // m_bounds is the union of the links' bounds, as UpdateBounds made it.
  bool m_boundsOfLinks = true;
  LinkFiles_t m_linkFiles;
  Color_t m_color = Color_t::Magenta;
  std::wstring m_description;
  glo::Optional_t<RoutePreferences_t> m_preferences;
  std::uint32_t m_firstValue = 0;
  std::uint32_t m_secondValue = 0;
};

}  // namespace gdb
