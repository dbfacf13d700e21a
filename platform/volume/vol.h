// Drives as Linux has them: mounted file systems from /proc/self/mountinfo,
// with the removable flag of their block device from sysfs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vol {

struct Mount_t {
  std::string path;    // the mount point, without a trailing slash (except "/")
  std::string source;  // the device or source named by the mount
  std::string fsType;
  unsigned major = 0;
  unsigned minor = 0;
};

// The mounts of the calling process; ParseMountInfo reads the same format
// from text (tests).
std::vector<Mount_t> ListMounts();
std::vector<Mount_t> ParseMountInfo(std::string_view text);

// The mount that holds a path (the longest mount point that is a prefix of
// it, at a component boundary); false when none does.
bool FindMount(const std::vector<Mount_t>& mounts, const std::string& path, Mount_t& out);

// Whether the mount's block device, or the disk it is a partition of,
// reports itself as removable. sysRoot is "/sys" outside tests.
bool IsRemovable(const Mount_t& mount, const std::string& sysRoot = "/sys");

// Free bytes available to the caller on the file system holding path;
// false with errno set on failure.
bool FreeSpace(const std::string& path, std::uint64_t& bytes);

// Writes the file system's cached data out; false with errno set on failure.
bool SyncFileSystem(const std::string& path);

// Folders that stand for drives, for tests and for runs without hardware.
// While any are registered they are the only drives listed; a folder's
// free space and flush answer as set here.
struct FolderDrive_t {
  std::string path;   // the folder, which is the drive's mount path
  std::string label;  // empty: the drive has no label
  bool removable = true;
  bool ready = true;  // false: a reader without its card (ENOMEDIUM)
  std::optional<std::uint64_t> freeBytes;  // empty: the file system's own
  int flushError = 0;                      // errno a flush fails with; 0: it works
};

// Replaces the registered folders. Until the first call the list comes from
// $DAVIZA_SIMULATED_DRIVES: folders separated by ":", each a removable
// drive labelled with its folder's name.
void SetFolderDrives(const std::vector<FolderDrive_t>& drives);
std::vector<FolderDrive_t> GetFolderDrives();
// The registered folder that holds path.
bool FindFolderDrive(const std::string& path, FolderDrive_t& out);

}  // namespace vol
