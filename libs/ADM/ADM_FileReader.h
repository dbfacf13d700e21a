// Reads list files into a user-data database. Each file is one transaction;
// a file that fails part way has its own changes undone and earlier files
// keep theirs.
#pragma once

#include "ADM_Records.h"
#include "FIL_FileIntf.h"
#include "GDB_Database.h"
#include "JNL_Journal.h"
#include "THR_Progress.h"

namespace adm {

class FileReader_t {
 public:
  // Installs an undo journal on the database for the reader's life.
  explicit FileReader_t(gdb::Database_t& database) : m_database(database), m_journal(database) {}

  // One complete list file of any list type. adm::InvalidFileFormat_t,
  // adm::VersionMismatch_t, glo::OutOfRange_t (a waypoint list's latitude)
  // and the file's and database's errors pass on after the undo.
  void Read(fil::FileIntf_t& file, thr::Progress_t& progress);

  // Stores a route point's waypoint; the key may be renamed on the way.
  void StoreRouteWaypoint(gdb::WaypointId_t& key, const gdb::Waypoint_t& record);

 private:
  void ReadWaypoints(fil::FileIntf_t& file, std::uint32_t listOffset, std::uint32_t end, thr::Progress_t& progress);
  void ReadRoutes(fil::FileIntf_t& file, std::uint32_t listOffset, std::uint32_t end, thr::Progress_t& progress);
  void ReadTracks(fil::FileIntf_t& file, std::uint32_t listOffset, std::uint32_t end, thr::Progress_t& progress);
  void StoreRoute(const Route_t& route);
  void StoreTrack(const Track_t& track);

  gdb::Database_t& m_database;
  journal::UndoJournal_t m_journal;
};

// The database key and record of a list waypoint, and back.
void ToDatabase(const Waypoint_t& in, gdb::WaypointId_t& key, gdb::Waypoint_t& record);
Waypoint_t FromDatabase(const gdb::WaypointId_t& key, const gdb::Waypoint_t& record);

}  // namespace adm
