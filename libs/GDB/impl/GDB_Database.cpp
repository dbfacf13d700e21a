// The database operations, transactions and generated names.
#include "GDB_Database.h"

#include "GDB_Actions.h"
#include "GDB_Text.h"
#include "GDB_Utilities.h"
#include "GLO_String.h"
#include "JNL_Journal.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

#include <iomanip>
#include <sstream>
#include <vector>

namespace gdb {

namespace {

// Changes the waypoints, routes, tracks, maps and volume so that journal and listeners follow. A
// typical change first checks its arguments and throws, then starts a transaction, sets a change
// flag, appends an undo action if a journal is attached, alters the container and tells the
// listeners. The caller ends the group with CompleteTransaction, which hands over the collected
// flags. Routes refer to waypoints by key, so a route needs its waypoints stored first, and
// changes on one side are carried to the other.
constexpr std::size_t kMaxVolumeNameLength = 50;

// The width is a minimum: with width 3, 7 becomes 007 and 1234 stays 1234.
std::wstring Padded(std::uint32_t number, int width) {
  std::wostringstream s;
  s << std::setw(width) << std::setfill(L'0') << number;
  return s.str();
}

// Names compared without case, as the database files them.
struct NameLess_t {
  bool operator()(const std::wstring& a, const std::wstring& b) const { return NoCaseLess(a, b); }
};

}  // namespace

// The volume list starts with one entry and nothing here removes it, so m_volumes.front() can be
// used without a test.
Database_t::Database_t(const std::wstring& prefix, std::uint32_t maxNameLength)
    : m_volumes{Volume_t()}, m_prefix(prefix), m_maxNameLength(maxNameLength) {
  // MakeUniqueWaypointName subtracts 3 from this unsigned length; a smaller value would wrap round
  // to a huge one.
  GLO_ASSERT(maxNameLength > 2);
}

// Copies the data, the prefix and the length limit only. The journal base is built afresh, and
// listeners, active track, pending change flags and name counters are not taken over.
Database_t::Database_t(const Database_t& other)
    : journal::Database_t(),
      m_waypoints(other.m_waypoints),
      m_routes(other.m_routes),
      m_tracks(other.m_tracks),
      m_rt0(other.m_rt0),
      m_maps(other.m_maps),
      m_volumes(other.m_volumes),
      m_prefix(other.m_prefix),
      m_maxNameLength(other.m_maxNameLength) {}

Database_t::~Database_t() = default;

void Database_t::SetActiveTrack(const TrackId_t& key) {
  const auto found = m_tracks.find(key);
  if (found == m_tracks.end()) throw KeyNotFound_t(GLO_HERE, key);
  // Keeps the key as stored in the map, not the caller's version of it.
  m_activeTrack = found->first;
}

// ---- transactions ----

void Database_t::StartTransaction() {
  // Sent on every call, so listeners hear it for each change of a group and not just for the
  // first.
  m_broadcaster.Send(&DatabaseListener_t::TransactionStarted);
  if (journal::Journal_t* journal = GetJournal()) {
    // Only the first change of a group finds the journal closed and appends the opening action;
    // later ones join the open transaction.
    if (!journal->IsOpen()) journal->Append(new StartTransaction_t(*this));
  }
}

void Database_t::CompleteTransaction() {
  // The flags must go out before they are cleared below, as they tell the listeners which kinds of
  // data changed.
  m_broadcaster.Send(&DatabaseListener_t::TransactionCompleted, m_changes);
  if (journal::Journal_t* journal = GetJournal()) {
    if (journal->IsOpen()) journal->Append(new TransactionComplete_t);
  }
  m_changes.Clear();
}

// While this holds, InsertRoute and ChangeRouteKey keep a generated route name as passed in. They
// ask before calling StartTransaction, because that call can open the journal.
bool Database_t::UndoInProgress() const { return GetUndoJournal() != nullptr && GetUndoJournal()->IsOpen(); }

// ---- waypoints ----

std::pair<Database_t::Waypoints_t::iterator, bool> Database_t::LocateWaypoint(const WaypointId_t& key) {
  // Streams written from a database come in key order: one comparison
  // places a key after the last one.
  if (m_waypoints.empty() || m_waypoints.key_comp()(std::prev(m_waypoints.end())->first, key)) {
    return {m_waypoints.end(), false};
  }
  // The first key not less than the wanted one is either the match or the place to insert before.
  // With A, C, E stored, C gives C and true, while B gives C and false.
  const auto it = m_waypoints.lower_bound(key);
  return {it, it != m_waypoints.end() && !m_waypoints.key_comp()(key, it->first)};
}

Database_t::Waypoints_t::const_iterator Database_t::InsertWaypoint(const WaypointId_t& key,
                                                                   const Waypoint_t& waypoint) {
  const auto [hint, exists] = LocateWaypoint(key);
  // Thrown before StartTransaction, so a refused key leaves neither a transaction nor a journal
  // entry. The hint is taken before the listeners are called, so a TransactionStarted handler must
  // not erase the entry it points to.
  if (exists) throw KeyExists_t(GLO_HERE, key);
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Waypoints);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new WptInsert_t(*this, key));
  const auto it = m_waypoints.emplace_hint(hint, key, waypoint);
  m_broadcaster.Send(&DatabaseListener_t::WaypointInserted, key, waypoint);
  return it;
}

Database_t::Waypoints_t::const_iterator Database_t::InsertWaypoint(const WaypointId_t& key, Waypoint_t&& waypoint) {
  const auto [hint, exists] = LocateWaypoint(key);
  if (exists) throw KeyExists_t(GLO_HERE, key);
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Waypoints);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new WptInsert_t(*this, key));
  const auto it = m_waypoints.emplace_hint(hint, key, std::move(waypoint));
  // The argument has been moved from, so listeners get the stored record.
  m_broadcaster.Send(&DatabaseListener_t::WaypointInserted, key, it->second);
  return it;
}

Database_t::Waypoints_t::const_iterator Database_t::UpdateWaypoint(const WaypointId_t& key,
                                                                   const Waypoint_t& waypoint) {
  const auto it = m_waypoints.find(key);
  if (it == m_waypoints.end()) throw KeyNotFound_t(GLO_HERE, key);
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Waypoints);
  // Has to come before the assignment, while the entry still holds the old record.
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new WptUpdate_t(*this, key, it->second));
  it->second = waypoint;
  m_broadcaster.Send(&DatabaseListener_t::WaypointUpdated, key, waypoint);
  return it;
}

// Walks through the points of all routes until a name matches, so calling it for many waypoints is
// slow; EraseUnusedWaypoints collects the names once instead.
bool Database_t::IsUsedByRoute(const std::wstring& waypointName) const {
  for (const auto& [key, route] : m_routes) {
    for (const RoutePoint_t& point : route.GetPoints()) {
      if (NoCaseEqual(point.GetWaypoint().GetName(), waypointName)) return true;
    }
  }
  return false;
}

// Returns 0 both for an unknown key and for a waypoint that a route still uses; in neither case is
// anything changed.
std::size_t Database_t::EraseWaypoint(const WaypointId_t& key) {
  return IsUsedByRoute(key.GetName()) ? 0 : EraseUnusedWaypoint(key);
}

// Does not look at the routes: the caller must know that none uses the waypoint, or a route would
// be left with a point that has no record.
std::size_t Database_t::EraseUnusedWaypoint(const WaypointId_t& key) {
  const auto it = m_waypoints.find(key);
  if (it == m_waypoints.end()) return 0;
  const WaypointId_t stored = it->first;  // undo brings back every key field
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Waypoints);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new WptErase_t(*this, stored, it->second));
  m_waypoints.erase(it);
  // Done wherever a waypoint name leaves the map here: erase, rename and erase all. New code that
  // removes names has to do the same.
  m_nameSuffixHints.clear();
  m_broadcaster.Send(&DatabaseListener_t::WaypointErased, stored);
  return 1;
}

// Moves the record to the new key, then rewrites each route point that used the old name. The old
// key is taken by value, so it stays intact while map entries and route points change.
void Database_t::ChangeWaypointKey(WaypointId_t oldKey, const WaypointId_t& newKeyArgument) {
  const WaypointId_t newKey = newKeyArgument;  // the argument may live in a route point changed below
  // The comparison is exact: Home to HOME goes on, while a key that differs only in fields other
  // than the name is ignored.
  if (oldKey.GetName() == newKey.GetName()) return;
  // For a change of case alone the lookup would find the waypoint itself, so the clash test is
  // skipped.
  if (!NoCaseEqual(oldKey.GetName(), newKey.GetName()) && m_waypoints.find(newKey) != m_waypoints.end()) {
    throw KeyExists_t(GLO_HERE, newKey);
  }
  const auto it = m_waypoints.find(oldKey);
  if (it == m_waypoints.end()) throw KeyNotFound_t(GLO_HERE, oldKey);
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Waypoints);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new WptChangeKey_t(*this, oldKey, newKey));
  // Map keys cannot be changed in place, so the record is moved out, its entry erased and a new
  // one made.
  Waypoint_t record = std::move(it->second);
  m_waypoints.erase(it);
  m_nameSuffixHints.clear();
  m_waypoints.emplace(newKey, std::move(record));

  // Keys are collected first, because ChangeRouteKey erases and inserts in m_routes, which must
  // not happen while the loop below walks through it.
  std::vector<RouteId_t> changed, renamed;
  for (auto& [routeKey, route] : m_routes) {
    bool touched = false;
    for (RoutePoint_t& point : route.GetPoints()) {
      if (NoCaseEqual(point.GetWaypoint().GetName(), oldKey.GetName())) {
        point.SetWaypoint(newKey);
        touched = true;
      }
    }
    if (!touched) continue;
    // The points already carry the new name here. A touched route has at least one point, so front
    // and back are valid.
    const bool endPoint = NoCaseEqual(route.GetPoints().front().GetWaypoint().GetName(), newKey.GetName()) ||
                          NoCaseEqual(route.GetPoints().back().GetWaypoint().GetName(), newKey.GetName());
    (routeKey.IsGeneratedName() && endPoint ? renamed : changed).push_back(routeKey);
  }
  for (const RouteId_t& key : changed) {
    const auto route = m_routes.find(key);
    GLO_ASSERT(route != m_routes.end());
    m_broadcaster.Send(&DatabaseListener_t::RouteChanged, route->first, route->second);
  }
  for (const RouteId_t& key : renamed) {
    // ChangeRouteKey writes its result into the second argument and asserts that the two are
    // different objects, hence the copy.
    RouteId_t newRouteKey = key;
    ChangeRouteKey(key, newRouteKey);
  }
  m_broadcaster.Send(&DatabaseListener_t::WaypointKeyChanged, oldKey, newKey);
}

void Database_t::EraseAllWaypoints() {
  // Reset even when there is nothing to erase, so generated names start again at 1.
  m_waypointCounter = 1;
  if (m_waypoints.empty()) return;
  // Routes go first, since their points refer to the waypoints. This may already erase the
  // waypoints that are not of type User.
  if (!m_routes.empty()) EraseAllRoutes();
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Waypoints);
  m_waypoints.clear();
  m_nameSuffixHints.clear();
  m_broadcaster.Send(&DatabaseListener_t::AllWaypointsErased);
}

void Database_t::EraseUnusedWaypoints() {
  if (m_waypoints.empty()) return;
  std::set<std::wstring, NameLess_t> used;
  for (const auto& [key, route] : m_routes) {
    for (const RoutePoint_t& point : route.GetPoints()) used.insert(point.GetWaypoint().GetName());
  }
  // The keys are copied out before erasing, because erasing an entry would invalidate the iterator
  // of the loop over the map.
  std::set<WaypointId_t> unused;
  for (const auto& [key, waypoint] : m_waypoints) {
    if (used.find(key.GetName()) == used.end()) unused.insert(key);
  }
  for (const WaypointId_t& key : unused) EraseUnusedWaypoint(key);
}

// ---- routes ----

bool Database_t::RouteExists(const std::wstring& name, Routes_t::const_iterator except) const {
  const auto it = m_routes.find(RouteId_t(name, false));
  // The exception lets a route that is being renamed keep its own name without clashing with
  // itself; passing m_routes.end() excepts nothing.
  return it != m_routes.end() && it != except;
}

RouteId_t Database_t::MakeRouteName(const Route_t& route, Routes_t::const_iterator except) const {
  std::wstring text;
  if (route.GetPoints().empty()) {
    text = win::ResString_t(5089, GLO_HERE).Get();
  } else {
    text = win::ResString_t(5090, GLO_HERE)
               .Format({route.GetPoints().front().GetWaypoint().GetName(),
                        route.GetPoints().back().GetWaypoint().GetName()},
                       GLO_HERE);
  }
  std::wstring name = impl::TrimRight(text);
  // Each try starts from the same text, so numbers don't pile up: if Trip and Trip 1 are taken,
  // the result is Trip 2.
  for (std::uint32_t n = 1; RouteExists(name, except); ++n) name = impl::TrimRight(text + L" " + std::to_wstring(n));
  return RouteId_t(name, true);
}

void Database_t::CheckRoute(const RouteId_t& key, const Route_t& route, Routes_t::const_iterator except) const {
  if (RouteExists(key.GetName(), except)) throw KeyExists_t(GLO_HERE, key);
  // The empty test must stay first, as front() on an empty list is undefined.
  if (route.GetPoints().empty() || route.GetPoints().front().GetWaypoint().HasMarkedSubclass()) {
    throw InvalidRoute_t(GLO_HERE, key);
  }
  for (const RoutePoint_t& point : route.GetPoints()) {
    // Each point needs a stored waypoint, so waypoints are inserted before the routes that use
    // them, also when changes are undone.
    if (m_waypoints.find(point.GetWaypoint()) == m_waypoints.end()) throw KeyNotFound_t(GLO_HERE, point.GetWaypoint());
  }
}

Database_t::Routes_t::const_iterator Database_t::InsertRoute(RouteId_t& key, const Route_t& route) {
  // The key is an in-out argument: for a generated name the caller gets back the name the route
  // was filed under.
  if (key.IsGeneratedName() && !UndoInProgress()) key = MakeRouteName(route, m_routes.end());
  CheckRoute(key, route, m_routes.end());
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Routes);
  const auto inserted = m_routes.emplace(key, route);
  GLO_ASSERT(inserted.second);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new RteInsert_t(*this, key));
  m_broadcaster.Send(&DatabaseListener_t::RouteInserted, key, route);
  return inserted.first;
}

// The Rt0 entry names its route by key, so it is cleared once that key is no longer in m_routes.
void Database_t::DropStaleRt0() {
  if (!m_rt0.empty() && m_routes.find(m_rt0.front().route) == m_routes.end()) ClearRt0();
}

std::size_t Database_t::EraseRoute(const RouteId_t& key) {
  const auto it = m_routes.find(key);
  if (it == m_routes.end()) return 0;
  const RouteId_t stored = it->first;
  std::set<WaypointId_t> waypoints;
  // Collected now because the route and its points are gone by the time the waypoints are handled.
  for (const RoutePoint_t& point : it->second.GetPoints()) waypoints.insert(point.GetWaypoint());
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Routes);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new RteErase_t(*this, stored, it->second));
  m_routes.erase(it);
  DropStaleRt0();
  m_broadcaster.Send(&DatabaseListener_t::RouteErased, stored);
  for (const WaypointId_t& waypoint : waypoints) {
    // Runs after the route has left the map, so its own points no longer count as use; waypoints
    // that other routes share stay. The journal has the route before its waypoints, so undoing
    // backwards restores the waypoints first, as CheckRoute requires.
    if (waypoint.GetType() != WaypointType_t::User) EraseWaypoint(waypoint);
  }
  return 1;
}

void Database_t::ChangeRouteKey(const RouteId_t& oldKey, RouteId_t& newKey) {
  GLO_ASSERT(&oldKey != &newKey);
  if (!oldKey.IsGeneratedName() && !newKey.IsGeneratedName() && oldKey.GetName() == newKey.GetName()) return;
  const auto it = m_routes.find(oldKey);
  if (it == m_routes.end()) throw KeyNotFound_t(GLO_HERE, oldKey);
  // Name and checks as if the route were gone already, so a refused key
  // leaves the route in place.
  RouteId_t key = newKey;
  if (key.IsGeneratedName() && !UndoInProgress()) key = MakeRouteName(it->second, it);
  CheckRoute(key, it->second, it);

  const RouteId_t old = oldKey;  // oldKey may live in the entry erased below
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Routes);
  Route_t route = std::move(it->second);
  m_routes.erase(it);
  // Called while the route is under neither key, so an Rt0 entry for the renamed route is dropped
  // too.
  DropStaleRt0();
  StartTransaction();
  const auto inserted = m_routes.emplace(key, std::move(route));
  GLO_ASSERT(inserted.second);
  newKey = key;
  // A generated name can come out the same as before; then there is no rename to journal or
  // announce.
  if (key.GetName() == old.GetName() && key.IsGeneratedName() == old.IsGeneratedName()) return;
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new RteChangeKey_t(*this, old, key));
  m_broadcaster.Send(&DatabaseListener_t::RouteKeyChanged, old, key);
}

void Database_t::EraseAllRoutes() {
  m_routeCounter = 1;
  if (m_routes.empty()) return;
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Routes);
  std::set<WaypointId_t> waypoints;
  for (const auto& [key, route] : m_routes) {
    for (const RoutePoint_t& point : route.GetPoints()) {
      if (point.GetWaypoint().GetType() != WaypointType_t::User) waypoints.insert(point.GetWaypoint());
    }
  }
  m_routes.clear();
  m_broadcaster.Send(&DatabaseListener_t::AllRoutesErased);
  m_rt0.clear();
  // With m_routes empty, no waypoint counts as used, so each one collected above that is still
  // stored gets erased.
  for (const WaypointId_t& waypoint : waypoints) EraseWaypoint(waypoint);
}

// ---- tracks ----

Database_t::Tracks_t::const_iterator Database_t::InsertTrack(const TrackId_t& key, const Track_t& track) {
  return InsertTrack(key, Track_t(track));
}

Database_t::Tracks_t::const_iterator Database_t::InsertTrack(const TrackId_t& key, Track_t&& track) {
  // One search serves both as duplicate test and as insert hint.
  const auto hint = m_tracks.lower_bound(key);
  if (hint != m_tracks.end() && !(key < hint->first)) throw KeyExists_t(GLO_HERE, key);
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Tracks);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new TrkInsert_t(*this, key));
  const auto it = m_tracks.emplace_hint(hint, key, std::move(track));
  m_broadcaster.Send(&DatabaseListener_t::TrackInserted, key, it->second);
  return it;
}

std::size_t Database_t::EraseTrack(const TrackId_t& key) {
  const auto it = m_tracks.find(key);
  if (it == m_tracks.end()) return 0;
  const TrackId_t stored = it->first;
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Tracks);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new TrkErase_t(*this, stored, it->second));
  // Reset before the erase and the message, so the active track never names a track that listeners
  // can no longer find.
  if (m_activeTrack.IsSet() && m_activeTrack.Get() == key) m_activeTrack.Reset();
  m_tracks.erase(it);
  m_broadcaster.Send(&DatabaseListener_t::TrackErased, stored);
  return 1;
}

void Database_t::EraseAllTracks() {
  m_trackCounter = 1;
  if (m_tracks.empty()) return;
  m_activeTrack.Reset();
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Tracks);
  m_tracks.clear();
  m_broadcaster.Send(&DatabaseListener_t::AllTracksErased);
}

// ---- Rt0 ----

Database_t::Rt0List_t::const_iterator Database_t::InsertRt0(const Rt0Entry_t& entry) {
  // The list holds one entry at most; its route must already exist.
  if (!m_rt0.empty()) throw KeyExists_t(GLO_HERE, m_rt0.front().route);
  if (m_routes.find(entry.route) == m_routes.end()) throw KeyNotFound_t(GLO_HERE, entry.route);
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Rt0);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new Rt0Insert_t(*this));
  m_rt0.push_back(entry);
  m_broadcaster.Send(&DatabaseListener_t::Rt0Inserted, entry);
  return m_rt0.begin();
}

void Database_t::EraseRt0() {
  if (m_rt0.empty()) return;
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Rt0);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new Rt0Erase_t(*this, m_rt0.front()));
  m_rt0.clear();
  m_broadcaster.Send(&DatabaseListener_t::Rt0Erased);
}

// Unlike EraseRt0, this appends no undo action and sends a different message.
void Database_t::ClearRt0() {
  if (m_rt0.empty()) return;
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Rt0);
  m_rt0.clear();
  m_broadcaster.Send(&DatabaseListener_t::Rt0Cleared);
}

// ---- map entries and the volume ----

Database_t::Maps_t::const_iterator Database_t::InsertMap(const Map_t& map) {
  if (m_maps.find(map) != m_maps.end()) throw KeyExists_t(GLO_HERE, map);
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Maps);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new MapInsert_t(*this, map));
  const auto inserted = m_maps.insert(map);
  GLO_ASSERT(inserted.second);
  // Setting the current volume again makes SetVolume derive the name from the changed map set. If
  // the volume doesn't follow the maps, nothing differs and no volume change is recorded.
  SetVolume(Volume_t(m_volumes.front()));
  m_broadcaster.Send(&DatabaseListener_t::MapInserted, map);
  return inserted.first;
}

std::size_t Database_t::EraseMap(const Map_t& map) {
  const auto it = m_maps.find(map);
  if (it == m_maps.end()) return 0;
  const Map_t stored = *it;
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Maps);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new MapErase_t(*this, stored));
  m_maps.erase(it);
  SetVolume(Volume_t(m_volumes.front()));
  m_broadcaster.Send(&DatabaseListener_t::MapErased, stored);
  return 1;
}

void Database_t::EraseAllMaps() {
  if (m_maps.empty()) return;
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Maps);
  m_maps.clear();
  SetVolume(Volume_t(m_volumes.front()));
  m_broadcaster.Send(&DatabaseListener_t::AllMapsErased);
}

std::wstring Database_t::DerivedVolumeName() const {
  std::wstring name;
  for (const Map_t& map : m_maps) {
    if (name.size() >= kMaxVolumeNameLength) break;
    if (!name.empty()) name += L", ";
    name += map.GetName();
  }
  // The loop stops once 50 characters are reached, but the last name may run over. Names of 30 and
  // 25 characters with the separator make 57, so the second is cut to 18.
  return name.substr(0, kMaxVolumeNameLength);
}

Database_t::Volumes_t::const_iterator Database_t::SetVolume(const Volume_t& volume) {
  const Volume_t old = m_volumes.front();
  Volume_t& current = m_volumes.front();
  current = volume;
  if (current.followsMaps) current.name = DerivedVolumeName();
  // Compared after the name is derived, so setting an equal volume starts no transaction.
  if (current == old) return m_volumes.begin();
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Volume);
  if (journal::Journal_t* journal = GetJournal()) journal->Append(new VolUpdate_t(*this, old));
  m_broadcaster.Send(&DatabaseListener_t::VolumeChanged, current);
  return m_volumes.begin();
}

void Database_t::ResetVolume() {
  const Volume_t old = m_volumes.front();
  Volume_t& current = m_volumes.front();
  current = Volume_t();
  current.name = DerivedVolumeName();
  if (current == old) return;
  StartTransaction();
  m_changes.Set(ChangeFlags_t::Volume);
  m_broadcaster.Send(&DatabaseListener_t::VolumeReset);
}

// ---- the whole database ----

void Database_t::EraseAll() {
  // Takes the routes along: each route has points whose waypoints are stored, so without waypoints
  // there are no routes either.
  EraseAllWaypoints();
  EraseAllTracks();
  ClearRt0();
  EraseAllMaps();
  ResetVolume();
  // The mass erasures keep no copy of what they clear, so older actions would no longer fit the
  // emptied database.
  if (journal::Journal_t* journal = GetJournal()) journal->Clear();
}

bool Database_t::IsEmpty() const {
  return m_waypoints.empty() && m_routes.empty() && m_tracks.empty() && m_maps.empty();
}

bool Database_t::AllWaypointsSymbolOnly() const {
  // True for a database without waypoints, as no record contradicts it.
  for (const auto& [key, waypoint] : m_waypoints) {
    if (waypoint.GetDisplayMode() != DisplayMode_t::SymbolOnly) return false;
  }
  return true;
}

geo::Box_t Database_t::Bounds() const {
  geo::Box_t box;
  for (const auto& [key, route] : m_routes) box.Extend(route.GetBounds());
  for (const auto& [key, track] : m_tracks) box.Extend(track.GetSummary().GetBounds());
  for (const auto& [key, waypoint] : m_waypoints) {
    // A single position becomes a box with both corners equal, so Extend can treat it like the
    // bounds of a route.
    box.Extend(geo::Box_t(waypoint.GetPosition(), waypoint.GetPosition()));
  }
  return box;
}

// ---- names ----

void Database_t::MakeUniqueWaypointName(WaypointId_t& key) {
  // Three characters are kept for the number: a limit of 15 leaves 12 for the prefix. Prefix WPT
  // and counter 7 give WPT007.
  const std::wstring base =
      m_prefix.empty() ? std::wstring() : glo::RemoveBlanks(m_prefix, 0, m_maxNameLength - 3, win::GetUserLocale());
  do {
    // The counter advances on each try and keeps its value between calls, so later calls don't
    // start again at names already tried.
    key.SetName(impl::TrimRight(base + Padded(m_waypointCounter++, 3)));
  } while (m_waypoints.find(key) != m_waypoints.end());
}

void Database_t::MakeUniqueRouteName(RouteId_t& key) {
  // Kept apart from the key, so a second try gives Trip 2 and not Trip 1 2.
  const std::wstring base = key.GetName();
  do {
    key.SetName(impl::TrimRight(base + L" " + std::to_wstring(m_routeCounter++)));
    key.SetGeneratedName(false);
  } while (m_routes.find(key) != m_routes.end());
}

void Database_t::MakeUniqueTrackName(TrackId_t& key) {
  const std::wstring base = key.GetName();
  do {
    // A number is added even when the plain name is free: Log becomes Log 001 with the counter at
    // 1.
    key.SetName(impl::TrimRight(base + L" " + Padded(m_trackCounter++, 3)));
  } while (m_tracks.find(key) != m_tracks.end());
}

TrackId_t Database_t::UniqueTrackId(const std::wstring& name) {
  TrackId_t key(impl::TrimRight(name));
  MakeUniqueTrackName(key);
  return key;
}

void Database_t::MakeWaypointKeyValid(WaypointId_t& key) { gdb::MakeWaypointKeyValid(key, {this}); }

}  // namespace gdb
