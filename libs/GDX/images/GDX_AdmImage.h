// User data in a disk image: the ADM lists written into and read from the
// image's user-data partition, and the image file a drive-like unit keeps.
#pragma once

#include "DSK_Disk.h"
#include "GDB_Database.h"
#include "GDX_DataKindSet.h"
#include "GLO_Optional.h"
#include "THR_Event.h"
#include "THR_Progress.h"
#include "TUI_MessageBox.h"

#include <cstdint>
#include <string>

namespace gdx {

// Told before each list is written or read.
class AdmImagePhaseChangeIntf_t {
 public:
  virtual ~AdmImagePhaseChangeIntf_t() = default;
  virtual void WaypointsPhase() = 0;
  virtual void ProximityWaypointsPhase() = 0;
  virtual void RoutesPhase() = 0;
  virtual void TracksPhase() = 0;
};

// The phases of the image file functions, which nobody watches.
class AdmPhaseChange_t : public AdmImagePhaseChangeIntf_t {
 public:
  void WaypointsPhase() override {}
  void ProximityWaypointsPhase() override {}
  void RoutesPhase() override {}
  void TracksPhase() override {}
};

// The image is held by the caller's pointer, since the lists' files hold it
// too. Writing formats the user-data partition (made when the image has none
// beside a map set) and writes the asked lists; dsk::DiskFull_t when they do
// not fit; gdx::Exception_t for an image of more than two partitions.
void WriteAdmImage(thr::Progress_t& progress, AdmImagePhaseChangeIntf_t& phases, const gdb::Database_t& database,
                   DataKindSet_t kinds, const dsk::DiskPtr_t& image);
// Reads the asked lists that the image has; missing lists are passed over,
// and an image without a user-data partition yields nothing.
void ReadAdmImage(thr::Progress_t& progress, AdmImagePhaseChangeIntf_t& phases, const dsk::DiskPtr_t& image,
                  DataKindSet_t kinds, gdb::Database_t& database);

// Writes a new image file at the path, sized to the lists it holds. When
// they need more than the free space (at most 0xFFFFFFFF bytes), shows 5747
// naming the device and leaves the worker with glo::ExitThread_t.
void WriteAdmFile(tui::MessageBoxIntf_t& messageBox, const thr::Event_t& terminate, const gdb::Database_t& database,
                  DataKindSet_t kinds, const std::wstring& deviceName,
                  const glo::Optional_t<std::uint64_t>& freeSpace, const std::wstring& path);
// Reads the image file at the path. A damaged image or list shows 5771, a
// newer list version 5773; then it returns, and what earlier lists added
// stays. A missing file fails with fil::FileNotFound_t.
void ReadAdmFile(tui::MessageBoxIntf_t& messageBox, thr::Progress_t& progress, const thr::Event_t& terminate,
                 const std::wstring& path, DataKindSet_t kinds, gdb::Database_t& database);

// The sectors of the smallest image whose one default-formatted partition
// holds files of these sizes; dsk::DiskFull_t beyond the largest image.
dsk::Geometry_t AdmImageGeometryFor(const std::vector<std::uint64_t>& fileSizes);

}  // namespace gdx
