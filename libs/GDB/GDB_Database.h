// The in-memory store of one set of user data: waypoints, routes, tracks,
// the active-route entry, map entries and the volume of a map set. Every
// change goes through an operation that keeps the collections consistent,
// records the change in the attached journal and tells the listeners.
#pragma once

#include "BIN_istream.h"
#include "DOC_HeaderStream.h"
#include "GDB_Broadcaster.h"
#include "GDB_ChangeFlags.h"
#include "GDB_Entries.h"
#include "GDB_Key.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GEO_Box.h"
#include "GLO_Optional.h"
#include "JNL_Database.h"

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace gdb {

class Database_t : public journal::Database_t {
 public:
  // Waypoints, routes and tracks are filed by name without case.
  using Waypoints_t = std::map<WaypointId_t, Waypoint_t, WaypointNameLess_t>;
  using Routes_t = std::map<RouteId_t, Route_t>;
  using Tracks_t = std::map<TrackId_t, Track_t>;
  using Rt0List_t = std::list<Rt0Entry_t>;  // at most one entry
  using Maps_t = std::set<Map_t>;
  using Volumes_t = std::list<Volume_t>;    // exactly one entry
  // A document's waypoint key (full order) and the key it was filed under.
  using Renames_t = std::map<WaypointId_t, WaypointId_t>;

  // Generated waypoint names are the prefix without blanks and a number of
  // at least three digits; maxNameLength must be above 2.
  Database_t(const std::wstring& prefix, std::uint32_t maxNameLength);
  // The data, prefix and length; no journal, listeners, changes or active
  // track, and the name counters at 1.
  Database_t(const Database_t& other);
  Database_t& operator=(const Database_t&) = delete;
  ~Database_t() override;

  const std::wstring& GetPrefix() const { return m_prefix; }
  std::uint32_t GetMaxNameLength() const { return m_maxNameLength; }

  const Waypoints_t& GetWaypoints() const { return m_waypoints; }
  const Routes_t& GetRoutes() const { return m_routes; }
  const Tracks_t& GetTracks() const { return m_tracks; }
  const Rt0List_t& GetRt0() const { return m_rt0; }
  const Maps_t& GetMaps() const { return m_maps; }
  const Volume_t& GetVolume() const { return m_volumes.front(); }
  const ChangeFlags_t& GetChanges() const { return m_changes; }
  Broadcaster_t& GetBroadcaster() { return m_broadcaster; }
  const glo::Optional_t<TrackId_t>& GetActiveTrack() const { return m_activeTrack; }
  // KeyNotFound_t unless the track exists.
  void SetActiveTrack(const TrackId_t& key);

  Waypoints_t::const_iterator FindWaypoint(const WaypointId_t& key) const { return m_waypoints.find(key); }
  Routes_t::const_iterator FindRoute(const RouteId_t& key) const { return m_routes.find(key); }
  Tracks_t::const_iterator FindTrack(const TrackId_t& key) const { return m_tracks.find(key); }

  // Waypoints.
  Waypoints_t::const_iterator InsertWaypoint(const WaypointId_t& key, const Waypoint_t& waypoint);
  // The same, moving the waypoint in; listeners are told of the stored one.
  Waypoints_t::const_iterator InsertWaypoint(const WaypointId_t& key, Waypoint_t&& waypoint);
  Waypoints_t::const_iterator UpdateWaypoint(const WaypointId_t& key, const Waypoint_t& waypoint);
  // 0 and no change when a route uses the waypoint or it does not exist.
  std::size_t EraseWaypoint(const WaypointId_t& key);
  // Renames the waypoint and every route point that names it.
  void ChangeWaypointKey(WaypointId_t oldKey, const WaypointId_t& newKey);
  // The routes go first.
  void EraseAllWaypoints();
  void EraseUnusedWaypoints();

  // Routes. A key whose generatedName flag is set is given the name made
  // from the route's end points, written back.
  Routes_t::const_iterator InsertRoute(RouteId_t& key, const Route_t& route);
  // Also erases the route's waypoints of a type other than 0 that no other
  // route uses.
  std::size_t EraseRoute(const RouteId_t& key);
  // The route is checked under the new key before anything changes; a
  // failed change leaves it where it was.
  void ChangeRouteKey(const RouteId_t& oldKey, RouteId_t& newKey);
  void EraseAllRoutes();

  // Tracks.
  Tracks_t::const_iterator InsertTrack(const TrackId_t& key, const Track_t& track);
  // The same, moving the track in (a long log's points are not copied);
  // listeners are told of the stored one.
  Tracks_t::const_iterator InsertTrack(const TrackId_t& key, Track_t&& track);
  std::size_t EraseTrack(const TrackId_t& key);
  void EraseAllTracks();

  // The Rt0 entry, which can name only a route that exists.
  Rt0List_t::const_iterator InsertRt0(const Rt0Entry_t& entry);
  void EraseRt0();
  // Removes the entry without recording it in the journal.
  void ClearRt0();

  // Map entries and the volume.
  Maps_t::const_iterator InsertMap(const Map_t& map);
  std::size_t EraseMap(const Map_t& map);
  void EraseAllMaps();
  Volumes_t::const_iterator SetVolume(const Volume_t& volume);
  void ResetVolume();

  // Erases everything and empties the journal.
  void EraseAll();
  // No waypoints, routes, tracks or map entries.
  bool IsEmpty() const;
  bool AllWaypointsSymbolOnly() const;
  // The routes', tracks' and waypoints' extent; empty when there is nothing.
  geo::Box_t Bounds() const;

  // Generated and numbered names that nothing of the kind has yet.
  void MakeUniqueWaypointName(WaypointId_t& key);
  void MakeUniqueRouteName(RouteId_t& key);
  void MakeUniqueTrackName(TrackId_t& key);
  TrackId_t UniqueTrackId(const std::wstring& name);
  // MakeWaypointKeyValid with this database alone.
  void MakeWaypointKeyValid(WaypointId_t& key);
  // Where the numbered-name search for a base name may start: every lower
  // number was taken when it last ran, and no waypoint has gone since.
  // 0 means the bare base name.
  std::uint32_t NameSuffixHint(const std::wstring& base) const {
    const auto found = m_nameSuffixHints.find(base);
    return found == m_nameSuffixHints.end() ? 0 : found->second;
  }
  void SetNameSuffixHint(const std::wstring& base, std::uint32_t number) { m_nameSuffixHints[base] = number; }

  // Reads a bare record stream through the journaled operations, then
  // empties the journal. BadStream_t for a truncated stream or one without
  // any record of a known type.
  void Read(bin::istream& in);
  // Merges the records of a document whose header was read already; a
  // waypoint whose name is taken by another waypoint is renamed. Returns
  // the renamed keys. Nothing is journaled or sent; the change flags are set.
  Renames_t ReadDocument(doc::HeaderStream_t& document);

  // Opens a transaction: listeners hear of it, the journal gets a start
  // marker unless a transaction is open.
  void StartTransaction();
  // Hands the change flags to the listeners, closes the journal's
  // transaction and clears the flags.
  void CompleteTransaction();

 private:
  class Merge_t;

  // Where a waypoint of the key's name is or would go; true when it is there.
  std::pair<Waypoints_t::iterator, bool> LocateWaypoint(const WaypointId_t& key);
  bool UndoInProgress() const;
  bool RouteExists(const std::wstring& name, Routes_t::const_iterator except) const;
  RouteId_t MakeRouteName(const Route_t& route, Routes_t::const_iterator except) const;
  void CheckRoute(const RouteId_t& key, const Route_t& route, Routes_t::const_iterator except) const;
  bool IsUsedByRoute(const std::wstring& waypointName) const;
  // Erases a waypoint that no route uses; 0 when there is none of that key.
  std::size_t EraseUnusedWaypoint(const WaypointId_t& key);
  void DropStaleRt0();
  std::wstring DerivedVolumeName() const;

  Waypoints_t m_waypoints;
  Routes_t m_routes;
  Tracks_t m_tracks;
  Rt0List_t m_rt0;
  Maps_t m_maps;
  Volumes_t m_volumes;
  ChangeFlags_t m_changes;
  Broadcaster_t m_broadcaster;
  glo::Optional_t<TrackId_t> m_activeTrack;
  std::uint32_t m_waypointCounter = 1;
  // Emptied whenever a waypoint name is freed.
  std::map<std::wstring, std::uint32_t> m_nameSuffixHints;
  std::uint32_t m_routeCounter = 1;
  std::uint32_t m_trackCounter = 1;
  std::wstring m_prefix;
  std::uint32_t m_maxNameLength;
};

}  // namespace gdb
