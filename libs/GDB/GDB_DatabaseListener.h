// The notifications a database sends for every single change, after the
// change, on the thread that made it. A listener must not change the
// database from inside a notification.
#pragma once

#include "GDB_ChangeFlags.h"
#include "GDB_Entries.h"
#include "GDB_Key.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"

namespace gdb {

class DatabaseListener_t {
 public:
  virtual ~DatabaseListener_t() = default;

  virtual void MapInserted(const Map_t&) {}
  virtual void MapErased(const Map_t&) {}
  virtual void AllMapsErased() {}
  virtual void Rt0Cleared() {}
  virtual void Rt0Erased() {}
  virtual void Rt0Inserted(const Rt0Entry_t&) {}
  virtual void RouteKeyChanged(const RouteId_t& /*oldKey*/, const RouteId_t& /*newKey*/) {}
  virtual void AllRoutesErased() {}
  virtual void RouteErased(const RouteId_t&) {}
  virtual void RouteInserted(const RouteId_t&, const Route_t&) {}
  virtual void RouteChanged(const RouteId_t&, const Route_t&) {}
  virtual void AllTracksErased() {}
  virtual void TrackErased(const TrackId_t&) {}
  virtual void TrackInserted(const TrackId_t&, const Track_t&) {}
  virtual void WaypointKeyChanged(const WaypointId_t& /*oldKey*/, const WaypointId_t& /*newKey*/) {}
  virtual void AllWaypointsErased() {}
  virtual void WaypointErased(const WaypointId_t&) {}
  virtual void WaypointInserted(const WaypointId_t&, const Waypoint_t&) {}
  virtual void WaypointUpdated(const WaypointId_t&, const Waypoint_t&) {}
  virtual void VolumeReset() {}
  virtual void VolumeChanged(const Volume_t&) {}
  virtual void TransactionStarted() {}
  virtual void TransactionCompleted(const ChangeFlags_t&) {}
};

}  // namespace gdb
