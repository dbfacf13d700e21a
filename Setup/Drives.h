// Drives, disk space and system facts. A drive is a mounted file system,
// named by its mount path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vol.h"

namespace setup {

struct Launcher_t;

inline constexpr unsigned DRIVE_UNKNOWN = 0, DRIVE_NO_ROOT_DIR = 1, DRIVE_REMOVABLE = 2, DRIVE_FIXED = 3,
                          DRIVE_REMOTE = 4, DRIVE_CDROM = 5, DRIVE_RAMDISK = 6;

// Free megabytes on the file system holding root (all of it, not the
// caller's quota); 0 on failure.
int GetFreeSpaceMB(const std::string& root);

struct DriveSource_t {
  std::function<std::vector<vol::Mount_t>()> mounts = [] { return vol::ListMounts(); };
  std::string sysRoot = "/sys";
  std::string labelFolder = "/dev/disk/by-label";
  // The free megabytes of a mount, by its root.
  std::function<int(const std::string&)> freeSpaceMB = [](const std::string& root) { return GetFreeSpaceMB(root); };
};

class CDriveInfo {
 public:
  explicit CDriveInfo(DriveSource_t source = {}) : m_source(std::move(source)) {}
  // Bit i for the i-th drive of the list.
  std::uint32_t GetLogicalDrives() const;
  unsigned GetDriveType(const std::string& root) const;
  // Appends the drives (device-backed mounts, in mount order); the list's size.
  int GetDriveList(std::vector<std::string>& list) const;
  bool GetVolumeInfo(const std::string& root, std::string& label, std::uint32_t& serial, std::uint32_t& maxComponent,
                     std::uint32_t& flags, std::string& fileSystem) const;
  // The root of the mount that holds path (path itself when none does), and
  // the free megabytes there.
  std::string GetMountRoot(const std::string& path) const;
  int GetFreeSpaceMB(const std::string& root) const { return m_source.freeSpaceMB(root); }

 private:
  std::vector<vol::Mount_t> Drives() const;
  DriveSource_t m_source;
};

std::string DriveTypeName(unsigned type);
std::string FileSystemFlagsText(std::uint32_t flags, const char* separator);
std::string BitString(std::uint32_t value, int group);
bool SumFileSizesMB(const std::vector<std::string>& paths, float& megabytes);
// Free space on the destination after copying the source's files (or the one
// named file) there; -1 with error -30 when the named file is missing.
float FreeSpaceAfterCopy(const std::string& source, const std::string& destination, int& error,
                         const std::string& name, const CDriveInfo& drives = CDriveInfo());
bool FindFixedDriveWithSpace(float megabytes, std::string& root, const CDriveInfo& drives = CDriveInfo());
// "/etc/udev": the installed driver rules live in its "rules.d".
std::string GetSystemFolder();
std::string GetWindowsFolder();
// A bare name is a variable; %NAME% references are replaced. Empty when
// nothing was defined.
std::string ExpandEnvVar(const std::string& text);
// The mount that holds the system folder.
std::string GetSystemDrive(const CDriveInfo& drives = CDriveInfo());
// Kernel major * 100 + minor and the distribution's name.
std::string GetOsVersionText();
int GetAnsiCodePage();
bool IsAnsiCodePage(int codePage);
std::string GetAnsiCodePageName();
// Opens an absolute path with the desktop's opener, run as the user who
// started Setup (never as root for them). Root with no user behind it (a
// root login, "su -") starts no opener: the launcher tells the path, and the
// result is false.
bool ShellOpen(const std::string& path, Launcher_t* launcher = nullptr,
               const std::string& opener = "/usr/bin/xdg-open");
// true when the times could NOT be set.
bool TouchFile(const std::string& path);
// Setup's own program, quoted and without arguments, started once at the next
// logon; clearing deletes the value.
void SetResumeAfterRestart();
void ClearResumeAfterRestart();
bool IsShorter(const std::string& a, const std::string& b);

}  // namespace setup
