// How each journal action undoes its change.
#include "GDB_Actions.h"

#include "GDB_Database.h"

namespace gdb {

// Undoes recorded changes by calling the opposite database operation with the keys and records
// each action kept: an insert is erased, an erased entry inserted again, an update overwritten
// with the old value.
void StartTransaction_t::Apply() { m_database.CompleteTransaction(); }

void WptInsert_t::Apply() { m_database.EraseWaypoint(m_key); }
void WptErase_t::Apply() { m_database.InsertWaypoint(m_key, m_waypoint); }
void WptUpdate_t::Apply() { m_database.UpdateWaypoint(m_key, m_old); }
// The keys are swapped: the entry is now filed under the new one.
void WptChangeKey_t::Apply() { m_database.ChangeWaypointKey(m_new, m_old); }

void RteInsert_t::Apply() { m_database.EraseRoute(m_key); }

void RteErase_t::Apply() {
  // InsertRoute takes its key by non-const reference and may rewrite it, so it gets a copy.
  RouteId_t key = m_key;
  m_database.InsertRoute(key, m_route);
}

void RteChangeKey_t::Apply() {
  RouteId_t key = m_old;
  m_database.ChangeRouteKey(m_new, key);
}

void TrkInsert_t::Apply() { m_database.EraseTrack(m_key); }
void TrkErase_t::Apply() { m_database.InsertTrack(m_key, m_track); }

void Rt0Insert_t::Apply() { m_database.EraseRt0(); }
void Rt0Erase_t::Apply() { m_database.InsertRt0(m_entry); }

void MapInsert_t::Apply() { m_database.EraseMap(m_map); }
void MapErase_t::Apply() { m_database.InsertMap(m_map); }

void VolUpdate_t::Apply() { m_database.SetVolume(m_old); }

}  // namespace gdb
