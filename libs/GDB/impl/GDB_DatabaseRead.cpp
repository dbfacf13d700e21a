// Reading bare record streams and documents into the database; a document's
// waypoints and routes are merged with what the database holds.
#include "GDB_Database.h"

#include "BIN_record.h"
#include "GDB_Stream.h"
#include "JNL_Journal.h"

namespace gdb {

// Files a document's waypoints and routes directly. A waypoint whose name is
// taken by a different waypoint waits for a new name until the next route
// or the end of the document; routes then follow their waypoints to the new
// names.
class Database_t::Merge_t {
 public:
  explicit Merge_t(Database_t& database) : m_database(database) {}

  // LocateWaypoint yields either the place to insert, used here as a hint, or a clashing entry. A
  // free key goes into the database at once, and an entry equal to the key throws. Any other clash
  // stages the waypoint, so that its new name is picked later, in Commit.
  void Waypoint(const WaypointId_t& key, const Waypoint_t& waypoint) {
    const auto [found, exists] = m_database.LocateWaypoint(key);
    if (!exists) {
      m_database.m_changes.Set(ChangeFlags_t::Waypoints);
      m_database.m_waypoints.emplace_hint(found, key, waypoint);
      return;
    }
    if (found->first == key) throw BadStream_t(GLO_HERE);  // the same waypoint twice
    // Staged waypoints are not in the database yet, so a repeat of one of them shows up here and
    // not in the check above.
    if (!m_staged.emplace(key, waypoint).second) throw BadStream_t(GLO_HERE);
  }

  // Takes the route by value because its points may be rewritten. Staged waypoints are filed
  // first, since the renames applied below exist only once Commit has run. Key errors become
  // BadStream_t, because here they come from the input.
  void Route(const RouteId_t& key, Route_t route) {
    if (!m_staged.empty()) Commit();
    if (!m_renames.empty()) {
      for (RoutePoint_t& point : route.GetPoints()) {
        const auto renamed = m_renames.find(point.GetWaypoint());
        // If the document's waypoint Camp was filed as, say, Camp1, each point that refers to Camp
        // is switched to Camp1; points whose key was not renamed stay as they are.
        if (renamed != m_renames.end()) point.SetWaypoint(renamed->second);
      }
    }
    try {
      m_database.CheckRoute(key, route, m_database.m_routes.end());
    } catch (const KeyExists_t&) {
      throw BadStream_t(GLO_HERE);
    } catch (const InvalidRoute_t&) {
      throw BadStream_t(GLO_HERE);
    } catch (const KeyNotFound_t&) {
      throw BadStream_t(GLO_HERE);
    }
    m_database.m_changes.Set(ChangeFlags_t::Routes);
    if (!m_database.m_routes.emplace(key, route).second) throw BadStream_t(GLO_HERE);
  }

  // Files the staged waypoints under names that are free. Waypoints are
  // renamed once per document: clashes after the first commit are refused.
  void Commit() {
    GLO_ASSERT(!m_staged.empty());
    if (!m_renames.empty()) throw BadStream_t(GLO_HERE);
    // Each pass files one staged waypoint and removes it, so the next call to MakeWaypointKeyValid
    // already finds the earlier ones in the database.
    while (!m_staged.empty()) {
      const auto first = m_staged.begin();
      WaypointId_t key = first->first;
      m_database.MakeWaypointKeyValid(key);
      m_database.m_changes.Set(ChangeFlags_t::Waypoints);
      if (!m_database.m_waypoints.emplace(key, first->second).second) throw BadStream_t(GLO_HERE);
      // Must come before the erase, as first->first lives in the node being erased. The entry
      // leads from the document's key to the database's key.
      m_renames.emplace(first->first, key);
      m_staged.erase(first);
    }
  }

  bool HasStaged() const { return !m_staged.empty(); }
  const Renames_t& GetRenames() const { return m_renames; }

 private:
  Database_t& m_database;
  std::map<WaypointId_t, Waypoint_t> m_staged;
  // Filled by Commit alone, so a non-empty map also tells that the document's one commit has taken
  // place.
  Renames_t m_renames;
};

// Each record's type letter picks a body reader and the database method that files the result. The
// loop ends when no further record can be read. A bad stream is refused, and so is one without a
// single known record, which includes empty input.
void Database_t::Read(bin::istream& in) {
  const doc::Header_t bare;  // signature, versions 0: the oldest layout
  bool handled = false;
  for (;;) {
    bin::oldrecord_t record;
    in >> record;
    if (in.fail()) break;
    // The body readers take their versions from this header: with data version 0, for example,
    // text is in the ANSI code page and a waypoint key has no extra id field.
    doc::HeaderStream_t context(bare, record);
    // A record that clashes with what the database holds is bad input, not
    // a misuse of the database.
    try {
      switch (record.GetType()) {
        case '0': {
          Rt0Entry_t entry;
          gdb::Read(context, entry);
          // A body reader reports failure through the stream state and leaves its target as it
          // was, so without this check a default entry would be filed. The other cases follow the
          // same pattern.
          if (record.fail()) throw BadStream_t(GLO_HERE);
          InsertRt0(entry);
          break;
        }
        case 'W': {
          WaypointId_t key;
          Waypoint_t waypoint;
          gdb::Read(context, key);
          gdb::Read(context, waypoint);
          if (record.fail()) throw BadStream_t(GLO_HERE);
          InsertWaypoint(key, waypoint);
          break;
        }
        case 'R': {
          RouteId_t key;
          Route_t route;
          gdb::Read(context, key);
          gdb::Read(context, route);
          if (record.fail()) throw BadStream_t(GLO_HERE);
          InsertRoute(key, route);
          break;
        }
        case 'T': {
          TrackId_t key;
          Track_t track;
          gdb::Read(context, key);
          gdb::Read(context, track);
          if (record.fail()) throw BadStream_t(GLO_HERE);
          InsertTrack(key, track);
          break;
        }
        case 'L': {
          Map_t map;
          gdb::Read(context, map);
          if (record.fail()) throw BadStream_t(GLO_HERE);
          InsertMap(map);
          break;
        }
        case 'V': {
          Volume_t volume;
          gdb::Read(context, volume);
          if (record.fail()) throw BadStream_t(GLO_HERE);
          SetVolume(volume);
          break;
        }
        default:
          // Goes on to the next record past the line that sets handled, so unknown types are
          // tolerated but do not count as content.
          continue;
      }
    } catch (const KeyExists_t&) {
      throw BadStream_t(GLO_HERE);
    } catch (const KeyNotFound_t&) {
      throw BadStream_t(GLO_HERE);
    } catch (const InvalidRoute_t&) {
      throw BadStream_t(GLO_HERE);
    }
    handled = true;
  }
  if (in.bad() || !handled) throw BadStream_t(GLO_HERE);
  if (journal::Journal_t* journal = GetJournal()) journal->Clear();
}

// Works like Read, but with the versions of the document's own header, and it fills the containers
// directly instead of through the Insert methods. Waypoints and routes go through Merge_t. Returns
// the waypoint renames, so that a caller can follow them from document key to database key.
Database_t::Renames_t Database_t::ReadDocument(doc::HeaderStream_t& document) {
  bin::istream& in = document.GetStream();
  Merge_t merge(*this);
  bool handled = false;
  while (in.good()) {
    bin::record_t record;
    in >> record;
    if (in.fail()) break;
    doc::HeaderStream_t context(document.GetHeader(), record);
    switch (record.GetType()) {
      case '0': {
        Rt0Entry_t entry;
        gdb::Read(context, entry);
        if (record.fail()) throw BadStream_t(GLO_HERE);
        // m_rt0 must still be empty, and the route must already be in m_routes, be it from this
        // document or from before. The record therefore has to come after that of a route it
        // brings along.
        if (!m_rt0.empty() || m_routes.find(entry.route) == m_routes.end()) throw BadStream_t(GLO_HERE);
        m_changes.Set(ChangeFlags_t::Rt0);
        m_rt0.push_back(entry);
        break;
      }
      case 'L': {
        Map_t map;
        gdb::Read(context, map);
        if (record.fail()) throw BadStream_t(GLO_HERE);
        m_changes.Set(ChangeFlags_t::Maps);
        if (!m_maps.insert(map).second) throw BadStream_t(GLO_HERE);
        break;
      }
      case 'R': {
        RouteId_t key;
        Route_t route;
        gdb::Read(context, key);
        gdb::Read(context, route);
        if (record.fail()) throw BadStream_t(GLO_HERE);
        merge.Route(key, route);
        break;
      }
      case 'T': {
        TrackId_t key;
        Track_t track;
        gdb::Read(context, key);
        gdb::Read(context, track);
        if (record.fail()) throw BadStream_t(GLO_HERE);
        m_changes.Set(ChangeFlags_t::Tracks);
        if (!m_tracks.emplace(key, track).second) throw BadStream_t(GLO_HERE);
        break;
      }
      case 'V': {
        Volume_t volume;
        gdb::Read(context, volume);
        if (record.fail()) throw BadStream_t(GLO_HERE);
        // Overwrites the first volume in place, so m_volumes must not be empty; of several V
        // records the last one counts.
        m_volumes.front() = volume;
        break;
      }
      case 'W': {
        WaypointId_t key;
        Waypoint_t waypoint;
        gdb::Read(context, key);
        gdb::Read(context, waypoint);
        if (record.fail()) throw BadStream_t(GLO_HERE);
        merge.Waypoint(key, waypoint);
        break;
      }
      default:
        continue;
    }
    handled = true;
  }
  // Waypoints that clashed after the last route, or in a document without routes, are still staged
  // at this point.
  if (merge.HasStaged()) merge.Commit();
  // Waits for the end of the loop, so that maps from records after the volume's are in m_maps by
  // now.
  if (m_volumes.front().followsMaps) m_volumes.front().name = DerivedVolumeName();
  if (in.bad() || !handled) throw BadStream_t(GLO_HERE);
  return merge.GetRenames();
}

}  // namespace gdb
