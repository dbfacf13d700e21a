/*
 * Sorts mounted file systems into drive types and builds the display text for each drive of a
 * requested type. Each mount is classified by its file system first and by its device second, then
 * given its volume label or the name of its type. Folders registered as drives, when there are
 * any, are used instead of the mounts.
 */
#include "AFX_Drives.h"

#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <set>

namespace afx {

namespace {

std::uint32_t TypeNameId(unsigned type) {
  switch (type) {
    case DRIVE_REMOVABLE: return 4123;
    case DRIVE_FIXED: return 4124;
    case DRIVE_REMOTE: return 4125;
    case DRIVE_CDROM: return 4126;
    case DRIVE_RAMDISK: return 4127;
    default: return 4122;
  }
}

// Label names escape blanks and the like as \xNN.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs four characters, so one cut short at the end is copied as it stands.
    // "My\x20Disk" becomes "My Disk": the 3 added here and the loop's own step pass over the whole
    // escape.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The label whose link in the label folder leads to the mount's device.
std::string LabelOf(const vol::Mount_t& mount, const std::string& labelFolder) {
  char device[PATH_MAX];
  // Both sides are resolved to real paths before they are compared, since the mount's source may
  // be a link itself. A source that leads to no existing path has no label.
  if (!realpath(mount.source.c_str(), device)) return {};
  DIR* dir = opendir(labelFolder.c_str());
  if (!dir) return {};
  std::string label;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    const std::string link = labelFolder + "/" + e->d_name;
    if (realpath(link.c_str(), target) && std::string(target) == device) {
      label = Unescape(e->d_name);
      break;
    }
  }
  closedir(dir);
  return label;
}

bool IsFloppy(const vol::Mount_t& mount) { return mount.source.rfind("/dev/fd", 0) == 0; }

}  // namespace

unsigned GetDriveType(const vol::Mount_t& mount, const std::string& sysRoot) {
  static const std::set<std::string> remote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "fuse.sshfs"};
  static const std::set<std::string> optical = {"iso9660", "udf"};
  static const std::set<std::string> memory = {"tmpfs", "ramfs"};
  // The file system is tested before the device number: network and memory file systems have no
  // block device, so the major test below would make them unknown. Optical discs are likewise
  // settled before the removable test could claim them.
  if (remote.count(mount.fsType)) return DRIVE_REMOTE;
  if (optical.count(mount.fsType)) return DRIVE_CDROM;
  if (memory.count(mount.fsType)) return DRIVE_RAMDISK;
  if (mount.major == 0) return DRIVE_UNKNOWN;  // no block device: the system's own
  return vol::IsRemovable(mount, sysRoot) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

DriveList_t Drives(unsigned type, const std::vector<vol::Mount_t>& mounts, const std::string& sysRoot,
                   const std::string& labelFolder) {
  DriveList_t out;
  for (const vol::Mount_t& m : mounts) {
    // Asking for DRIVE_UNKNOWN gives an empty list, even though mounts of that type exist.
    if (GetDriveType(m, sysRoot) != type || type == DRIVE_UNKNOWN) continue;
    // The root folder already ends in a slash and gets no second one. A mount at /media/usb
    // labelled DISK is shown as "DISK (/media/usb/)".
    const std::wstring root = win::FromFileSystemPath(m.path == "/" ? m.path : m.path + "/");
    const std::string label = LabelOf(m, labelFolder);
    // A drive whose label cannot be read is listed with its type's name.
    const std::wstring shown =
        label.empty() ? win::ResString_t(TypeNameId(type), GLO_HERE).Get() : win::FromFileSystemPath(label);
    // A later mount on the same path replaces the earlier entry, as it also hides it in the file
    // system.
    out[win::FromFileSystemPath(m.path)] = shown + L" (" + root + L")";
  }
  return out;
}

DriveList_t Drives(unsigned type) {
  const std::vector<vol::FolderDrive_t> folders = vol::GetFolderDrives();
  if (folders.empty()) return Drives(type, vol::ListMounts(), "/sys", "/dev/disk/by-label");
  // Folders registered as drives stand in for every mounted one.
  DriveList_t out;
  for (const vol::FolderDrive_t& f : folders) {
    // A registered folder is either removable or fixed, so every other type comes out empty once
    // one is registered.
    if ((f.removable ? DRIVE_REMOVABLE : DRIVE_FIXED) != type) continue;
    const std::wstring shown = f.label.empty() ? win::ResString_t(TypeNameId(type), GLO_HERE).Get()
                                               : win::FromFileSystemPath(f.label);
    out[win::FromFileSystemPath(f.path)] = shown + L" (" + win::FromFileSystemPath(f.path + "/") + L")";
  }
  return out;
}

DriveList_t RemovableDrives(const std::vector<vol::Mount_t>& mounts, const std::string& sysRoot,
                            const std::string& labelFolder) {
  std::vector<vol::Mount_t> kept;
  for (const vol::Mount_t& m : mounts) {
    // Dropped before the drives are sorted, because the finished list no longer tells which device
    // a drive came from.
    if (!IsFloppy(m)) kept.push_back(m);
  }
  return Drives(DRIVE_REMOVABLE, kept, sysRoot, labelFolder);
}

DriveList_t RemovableDrives() {
  // Registered folders have no device to test, so the floppy filter does not apply to them.
  if (!vol::GetFolderDrives().empty()) return Drives(DRIVE_REMOVABLE);
  return RemovableDrives(vol::ListMounts(), "/sys", "/dev/disk/by-label");
}

}  // namespace afx
