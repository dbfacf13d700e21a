// Writes the lists of a user-data database, one complete list file per call.
#pragma once

#include "FIL_FileIntf.h"
#include "GDB_Database.h"
#include "THR_Progress.h"

namespace adm {

class FileWriter_t {
 public:
  explicit FileWriter_t(const gdb::Database_t& database) : m_database(database) {}

  // User waypoints, by table 0.
  void WriteWaypoints(fil::FileIntf_t& file, thr::Progress_t& progress);
  // Waypoints of any type that have a proximity distance, by table 1.
  void WriteProximityWaypoints(fil::FileIntf_t& file, thr::Progress_t& progress);
  // gdb::KeyNotFound_t when a route point's waypoint is missing.
  void WriteRoutes(fil::FileIntf_t& file, thr::Progress_t& progress);
  // glo::OutOfRange_t for a track of more than 65535 points.
  void WriteTracks(fil::FileIntf_t& file, thr::Progress_t& progress);

 private:
  const gdb::Database_t& m_database;
};

}  // namespace adm
