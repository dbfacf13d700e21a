// The journal actions of the database: the transaction markers and one
// action per kind of change, each undoing its change through the database.
#pragma once

#include "GDB_Entries.h"
#include "GDB_Key.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "JNL_Action.h"

namespace gdb {

// Records one database change per object, holding just what is needed to take it back. An
// insertion keeps at most the key or the map entry, an erasure a copy of the lost data, an update
// the old value and a rename both keys. Change_t gives these classes the database reference and a
// Clone. The two transaction markers derive from the journal's action directly and tell it where a
// group of changes begins and ends. Actions only refer to their database, so it must outlive them.
class Database_t;

// Undoing it ends the undo as a transaction of its own.
class StartTransaction_t : public journal::Action_t {
 public:
  explicit StartTransaction_t(Database_t& database) : m_database(database) {}
  void Apply() override;
  bool IsStartOfTransaction() const override { return true; }
  journal::Action_t* Clone() const override { return new StartTransaction_t(*this); }

 private:
  Database_t& m_database;
};

class TransactionComplete_t : public journal::Action_t {
 public:
  // Nothing to undo: the marker matters only through IsEndOfTransaction, so it needs no database.
  void Apply() override {}
  bool IsEndOfTransaction() const override { return true; }
  journal::Action_t* Clone() const override { return new TransactionComplete_t(*this); }
};

// The base of the change actions: the database they act on.
template <typename Derived>
class Change_t : public journal::Action_t {
 public:
  // The cast is right only if each class names itself as Derived; a class derived from one of them
  // would be cloned as its base unless it overrides this.
  journal::Action_t* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

 protected:
  explicit Change_t(Database_t& database) : m_database(database) {}
  Database_t& m_database;
};

class WptInsert_t : public Change_t<WptInsert_t> {
 public:
  WptInsert_t(Database_t& database, const WaypointId_t& key) : Change_t(database), m_key(key) {}
  void Apply() override;
  const WaypointId_t& GetKey() const { return m_key; }

 private:
  WaypointId_t m_key;
};

class WptErase_t : public Change_t<WptErase_t> {
 public:
  WptErase_t(Database_t& database, const WaypointId_t& key, const Waypoint_t& waypoint)
      : Change_t(database), m_key(key), m_waypoint(waypoint) {}
  void Apply() override;
  const WaypointId_t& GetKey() const { return m_key; }

 private:
  WaypointId_t m_key;
  // A full copy, since the stored waypoint is gone by the time of the undo.
  Waypoint_t m_waypoint;
};

class WptUpdate_t : public Change_t<WptUpdate_t> {
 public:
  WptUpdate_t(Database_t& database, const WaypointId_t& key, const Waypoint_t& old)
      : Change_t(database), m_key(key), m_old(old) {}
  void Apply() override;
  const WaypointId_t& GetKey() const { return m_key; }

 private:
  WaypointId_t m_key;
  Waypoint_t m_old;
};

class WptChangeKey_t : public Change_t<WptChangeKey_t> {
 public:
  // Both keys have the same type, so swapped arguments would compile: the old one comes first.
  WptChangeKey_t(Database_t& database, const WaypointId_t& oldKey, const WaypointId_t& newKey)
      : Change_t(database), m_old(oldKey), m_new(newKey) {}
  void Apply() override;
  const WaypointId_t& GetOldKey() const { return m_old; }
  const WaypointId_t& GetNewKey() const { return m_new; }

 private:
  WaypointId_t m_old;
  WaypointId_t m_new;
};

class RteInsert_t : public Change_t<RteInsert_t> {
 public:
  // InsertRoute can write a generated name back into its key, so the key passed here must be the
  // final one.
  RteInsert_t(Database_t& database, const RouteId_t& key) : Change_t(database), m_key(key) {}
  void Apply() override;
  const RouteId_t& GetKey() const { return m_key; }

 private:
  RouteId_t m_key;
};

class RteErase_t : public Change_t<RteErase_t> {
 public:
  RteErase_t(Database_t& database, const RouteId_t& key, const Route_t& route)
      : Change_t(database), m_key(key), m_route(route) {}
  void Apply() override;
  const RouteId_t& GetKey() const { return m_key; }

 private:
  RouteId_t m_key;
  // Only the route: EraseRoute can also erase waypoints, and this action has no field for them.
  Route_t m_route;
};

class RteChangeKey_t : public Change_t<RteChangeKey_t> {
 public:
  RteChangeKey_t(Database_t& database, const RouteId_t& oldKey, const RouteId_t& newKey)
      : Change_t(database), m_old(oldKey), m_new(newKey) {}
  void Apply() override;
  const RouteId_t& GetOldKey() const { return m_old; }
  const RouteId_t& GetNewKey() const { return m_new; }

 private:
  RouteId_t m_old;
  RouteId_t m_new;
};

class TrkInsert_t : public Change_t<TrkInsert_t> {
 public:
  TrkInsert_t(Database_t& database, const TrackId_t& key) : Change_t(database), m_key(key) {}
  void Apply() override;
  const TrackId_t& GetKey() const { return m_key; }

 private:
  TrackId_t m_key;
};

class TrkErase_t : public Change_t<TrkErase_t> {
 public:
  // Copies the whole track, and Clone copies it again, which counts for a long log.
  TrkErase_t(Database_t& database, const TrackId_t& key, const Track_t& track)
      : Change_t(database), m_key(key), m_track(track) {}
  void Apply() override;
  const TrackId_t& GetKey() const { return m_key; }

 private:
  TrackId_t m_key;
  Track_t m_track;
};

class Rt0Insert_t : public Change_t<Rt0Insert_t> {
 public:
  // No data: there is at most one Rt0 entry, so it need not be named.
  explicit Rt0Insert_t(Database_t& database) : Change_t(database) {}
  void Apply() override;
};

class Rt0Erase_t : public Change_t<Rt0Erase_t> {
 public:
  Rt0Erase_t(Database_t& database, const Rt0Entry_t& entry) : Change_t(database), m_entry(entry) {}
  void Apply() override;

 private:
  Rt0Entry_t m_entry;
};

class MapInsert_t : public Change_t<MapInsert_t> {
 public:
  MapInsert_t(Database_t& database, const Map_t& map) : Change_t(database), m_map(map) {}
  void Apply() override;

 private:
  // Maps_t is a set of whole entries, so the entry serves as its own key.
  Map_t m_map;
};

class MapErase_t : public Change_t<MapErase_t> {
 public:
  MapErase_t(Database_t& database, const Map_t& map) : Change_t(database), m_map(map) {}
  void Apply() override;

 private:
  Map_t m_map;
};

class VolUpdate_t : public Change_t<VolUpdate_t> {
 public:
  // The database has exactly one volume, so the old value is enough and there is no insert or
  // erase action for it.
  VolUpdate_t(Database_t& database, const Volume_t& old) : Change_t(database), m_old(old) {}
  void Apply() override;

 private:
  Volume_t m_old;
};

}  // namespace gdb
