// Drives by type for pickers and finders. A drive is named by its mount
// point; its display text is its label, or the name of its type, followed
// by " (", its root and ")".
#pragma once

#include "vol.h"

#include <map>
#include <string>
#include <vector>

namespace afx {

enum : unsigned {
  DRIVE_UNKNOWN = 0,
  DRIVE_REMOVABLE = 2,
  DRIVE_FIXED = 3,
  DRIVE_REMOTE = 4,
  DRIVE_CDROM = 5,
  DRIVE_RAMDISK = 6,
};

// Mount point -> display text, in mount-point order.
using DriveList_t = std::map<std::wstring, std::wstring>;

// The type of a mount; DRIVE_UNKNOWN for the system's own file systems,
// which are never listed.
unsigned GetDriveType(const vol::Mount_t& mount, const std::string& sysRoot = "/sys");

// Folders registered as drives (vol::SetFolderDrives) replace the mounted ones.
DriveList_t Drives(unsigned type);
// The same over given mounts, sysfs root and folder of volume labels
// (/dev/disk/by-label), for tests.
DriveList_t Drives(unsigned type, const std::vector<vol::Mount_t>& mounts, const std::string& sysRoot,
                   const std::string& labelFolder);
// Removable drives without floppy drives.
DriveList_t RemovableDrives();
DriveList_t RemovableDrives(const std::vector<vol::Mount_t>& mounts, const std::string& sysRoot,
                            const std::string& labelFolder);

}  // namespace afx
