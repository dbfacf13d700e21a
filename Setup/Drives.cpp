// Drive and system functions over mounts, statvfs and the environment.
#include "Drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Files.h"
#include "Launch.h"
#include "Security.h"
#include "System.h"
#include "WIN_Locale.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

// Works out facts about mounted file systems, free space, the kernel, the distribution and the
// code page, and starts the desktop's opener for a document. A CDriveInfo keeps no mount list of
// its own: each question asks the source's mounts function again and matches mounts by their exact
// path. Drives() decides which mounts count as drives, and the drive list, the bit mask and the
// search for a fixed drive with space rest on it. FreeSpaceAfterCopy joins these to the file
// counting of Files.cpp. The resume functions share one registry key and value, one writing it and
// the other deleting it.
constexpr double kMB = 1048576.0;

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
bool SameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Mount paths are compared as text, so "/mnt/usb/" has to become "/mnt/usb" first. The root "/"
// stays as it is, and one slash at most is taken off.
std::string StripSlash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

const char* const kResumeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

}  // namespace

std::vector<vol::Mount_t> CDriveInfo::Drives() const {
  std::vector<vol::Mount_t> out;
  // The root counts whatever its source is, since it may be an overlay without a device. Other
  // mounts need a source under "/dev/" or a network file system, which leaves out the likes of
  // proc and tmpfs.
  for (const vol::Mount_t& m : m_source.mounts())
    if (m.path == "/" || m.source.rfind("/dev/", 0) == 0 || GetDriveType(m.path) == DRIVE_REMOTE) out.push_back(m);
  return out;
}

std::string CDriveInfo::GetMountRoot(const std::string& path) const {
  vol::Mount_t mount;
  // When no mount is found the path itself comes back, so callers can still ask for the free space
  // there.
  return vol::FindMount(m_source.mounts(), path, mount) ? mount.path : path;
}

std::uint32_t CDriveInfo::GetLogicalDrives() const {
  // The mask has 32 bits, so drives after the 32nd are not shown. Three drives give (1 << 3) - 1 =
  // 7; for 32 the full mask is written out, because shifting a 32-bit value by 32 is undefined.
  const std::size_t n = std::min<std::size_t>(Drives().size(), 32);
  return n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
}

unsigned CDriveInfo::GetDriveType(const std::string& root) const {
  const std::string path = StripSlash(root);
  for (const vol::Mount_t& m : m_source.mounts()) {
    // The first mount with this path decides the type. A folder that is no mount point ends up at
    // DRIVE_NO_ROOT_DIR.
    if (m.path != path) continue;
    static const char* const remote[] = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "afs"};
    // The file system type is tested before the source: network shares and memory file systems
    // have no "/dev/" source and would otherwise end as DRIVE_UNKNOWN, and a disc image on a loop
    // device would pass for a disk.
    if (std::find(std::begin(remote), std::end(remote), m.fsType) != std::end(remote)) return DRIVE_REMOTE;
    if (m.fsType == "iso9660" || m.fsType == "udf") return DRIVE_CDROM;
    if (m.fsType == "tmpfs" || m.fsType == "ramfs") return DRIVE_RAMDISK;
    if (m.source.rfind("/dev/", 0) != 0) return DRIVE_UNKNOWN;
    return vol::IsRemovable(m, m_source.sysRoot) ? DRIVE_REMOVABLE : DRIVE_FIXED;
  }
  return DRIVE_NO_ROOT_DIR;
}

int CDriveInfo::GetDriveList(std::vector<std::string>& list) const {
  for (const vol::Mount_t& m : Drives()) list.push_back(m.path);
  return static_cast<int>(list.size());
}

bool CDriveInfo::GetVolumeInfo(const std::string& root, std::string& label, std::uint32_t& serial,
                               std::uint32_t& maxComponent, std::uint32_t& flags, std::string& fileSystem) const {
  const std::string path = StripSlash(root);
  for (const vol::Mount_t& m : m_source.mounts()) {
    if (m.path != path) continue;
    struct statvfs st{};
    // A failure here leaves the caller's variables as they were, since none has been set yet.
    if (::statvfs(path.c_str(), &st) != 0) return false;
    serial = static_cast<std::uint32_t>(st.f_fsid);
    maxComponent = static_cast<std::uint32_t>(st.f_namemax);
    const bool fat = m.fsType == "vfat" || m.fsType == "msdos" || m.fsType == "exfat";
    // The bits are those named in FileSystemFlagsText. The FAT family gets case preserved and
    // Unicode names; other types also get case sensitive and ACLs. A read-only ext4 mount gives
    // 0xF | 0x80000 = 0x8000F.
    flags = fat ? 0x2u | 0x4u : 0x1u | 0x2u | 0x4u | 0x8u;
    if (st.f_flag & ST_RDONLY) flags |= 0x80000u;
    fileSystem = m.fsType;
    label.clear();
    std::error_code ec;
    // Each entry of the label folder is a link named after a label and pointing to its device. The
    // label is the name of the link that resolves to exactly the mount's source; with no such
    // link, or no such folder, it stays empty and the call still succeeds.
    for (fs::directory_iterator it(m_source.labelFolder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ec2;
      if (fs::canonical(it->path(), ec2) == fs::path(m.source) && !ec2) {
        label = it->path().filename().string();
        break;
      }
    }
    return true;
  }
  return false;
}

std::string DriveTypeName(unsigned type) {
  // The order must follow the DRIVE_ constants, as the type is the index: 3 gives "DRIVE_FIXED". A
  // number beyond the table, such as 9, gives "DRIVE TYPE 9".
  static const char* const names[] = {"DRIVE_UNKNOWN", "DRIVE_NO_ROOT_DIR", "DRIVE_REMOVABLE", "DRIVE_FIXED",
                                      "DRIVE_REMOTE",  "DRIVE_CDROM",       "DRIVE_RAMDISK"};
  if (type < std::size(names)) return names[type];
  return "DRIVE TYPE " + std::to_string(type);
}

std::string FileSystemFlagsText(std::uint32_t flags, const char* separator) {
  if (flags == 0) return "[none]";
  static const struct {
    std::uint32_t flag;
    const char* name;
  } table[] = {{0x40000, "FILE_NAMED_STREAMS"},
               {0x80000, "FILE_READ_ONLY_VOLUME"},
               {0x10000, "FILE_SUPPORTS_OBJECT_IDS"},
               {0x80, "FILE_SUPPORTS_REPARSE_POINTS"},
               {0x40, "FILE_SUPPORTS_SPARSE_FILES"},
               {0x20, "FILE_VOLUME_QUOTAS"},
               {0x2, "FS_CASE_IS_PRESERVED"},
               {0x1, "FS_CASE_SENSITIVE"},
               {0x10, "FS_FILE_COMPRESSION"},
               {0x20000, "FS_FILE_ENCRYPTION"},
               {0x8, "FS_PERSISTENT_ACLS"},
               {0x4, "FS_UNICODE_STORED_ON_DISK"},
               {0x8000, "FS_VOL_IS_COMPRESSED"}};
  std::string text;
  const std::string sep = separator != nullptr ? separator : "";
  for (const auto& e : table) {
    // Names come out in table order, not bit order, and bits without an entry are passed over.
    // With ", " the flags 0x6 give "FS_CASE_IS_PRESERVED, FS_UNICODE_STORED_ON_DISK".
    if ((flags & e.flag) == 0) continue;
    text += e.name;
    text += sep;
  }
  // Every name was followed by the separator, so the last one is cut off. The size test covers
  // flags without any known bit, where the text is empty and the subtraction would wrap.
  if (!sep.empty() && text.size() >= sep.size()) text.erase(text.size() - sep.size());
  return text;
}

std::string BitString(std::uint32_t value, int group) {
  std::string text;
  for (int i = 0; i < 32; ++i) {
    // The lowest bit comes first: 5 in groups of 8 starts "10100000 ". A space follows each full
    // group, so groups of 8 also end the text with one; a group of 0 or less gives 32 digits in a
    // row.
    text += ((value >> i) & 1u) ? '1' : '0';
    if (group > 0 && i % group == group - 1) text += ' ';
  }
  return text;
}

int GetFreeSpaceMB(const std::string& root) {
  struct statvfs st{};
  if (::statvfs(root.c_str(), &st) != 0) return 0;
  // The fraction is cut off, so 1.9 MB free counts as 1.
  return static_cast<int>(static_cast<double>(st.f_bfree) * static_cast<double>(st.f_frsize) / kMB);
}

bool SumFileSizesMB(const std::vector<std::string>& paths, float& megabytes) {
  std::uint64_t total = 0;
  for (const std::string& p : paths) {
    std::uint32_t size = 0;
    // A file that cannot be examined adds nothing. FreeSpaceAfterCopy needs this, because most of
    // its target files may not exist yet.
    if (GetFileSizeLow(p, size)) total += size;
  }
  megabytes = static_cast<float>(static_cast<double>(total) / kMB);
  return true;
}

float FreeSpaceAfterCopy(const std::string& sourceIn, const std::string& destinationIn, int& error,
                         const std::string& name, const CDriveInfo& drives) {
  // The result may be negative when space is short, so error, not the sign, tells a missing file
  // from a full disk.
  error = 0;
  const std::string source = StripSlash(sourceIn);
  const std::string destination = StripSlash(destinationIn);
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  if (name.empty()) {
    CountFiles(source, true, total, &paths);
  } else {
    const std::string one = source + "/" + name;
    std::uint32_t size = 0;
    if (!GetFileSizeLow(one, size)) {
      error = -30;
      return -1.0f;
    }
    total = size;
    paths.push_back(one);
  }
  // Only the leading source folder is replaced, never a later repeat of it.
  std::vector<std::string> targets;
  // Each listed path starts with the source, so cutting that many characters leaves the relative
  // part: "/media/cd/maps/a.img" from "/media/cd" to "/opt/x" becomes "/opt/x/maps/a.img".
  for (const std::string& p : paths) targets.push_back(destination + p.substr(source.size()));
  const double needed = static_cast<double>(total) / kMB;
  float existing = 0;
  SumFileSizesMB(targets, existing);
  // Files already at the destination are replaced, so their space is counted as free again. With
  // 500 MB free, 120 MB to copy and 20 MB of old copies the result is 500 + 20 - 120 = 400.
  return static_cast<float>(drives.GetFreeSpaceMB(drives.GetMountRoot(destination)) + existing - needed);
}

bool FindFixedDriveWithSpace(float megabytes, std::string& root, const CDriveInfo& drives) {
  std::vector<std::string> list;
  drives.GetDriveList(list);
  // Compared as a double: a huge request must not wrap round as an int.
  const double wanted = std::floor(static_cast<double>(megabytes)) + 1.0;
  for (const std::string& d : list) {
    // Free space is a whole number rounded down, and the request is raised to the next whole
    // megabyte above it: both 10.0 and 10.5 need 11. The first match in mount order wins, and root
    // is left alone when there is none.
    if (drives.GetDriveType(d) == DRIVE_FIXED && drives.GetFreeSpaceMB(d) >= wanted) {
      root = d;
      return true;
    }
  }
  return false;
}

std::string GetSystemFolder() { return "/etc/udev"; }

std::string ExpandEnvVar(const std::string& textIn) {
  const std::string text = textIn.find('%') == std::string::npos ? "%" + textIn + "%" : textIn;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find('%', i);
    if (open == std::string::npos) {
      out += text.substr(i);
      break;
    }
    const auto close = text.find('%', open + 1);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    const std::string var = text.substr(open + 1, close - open - 1);
    // "%%" encloses an empty name, which is treated like an unknown variable.
    const char* value = var.empty() ? nullptr : std::getenv(var.c_str());
    if (value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      // An unknown reference stays, and its closing mark may open the next.
      out += text.substr(open, close - open);
      // With A unknown and B set to 5, "%A%B%" first yields "%A", then the middle mark opens
      // "%B%", and the result is "%A5".
      i = close;
    }
  }
  out = Trim(out);
  // Text that comes out unchanged, apart from case and outer blanks, means no variable was
  // defined, and the caller gets an empty string instead of the raw reference.
  if (SameNoCase(out, Trim(text))) return {};
  return out;
}

std::string GetWindowsFolder() { return ExpandEnvVar("windir"); }

std::string GetSystemDrive(const CDriveInfo&) {
  vol::Mount_t mount;
  const std::vector<vol::Mount_t> mounts = vol::ListMounts();
  if (vol::FindMount(mounts, GetSystemFolder(), mount)) return mount.path;
  return "/";
}

std::string GetOsVersionText() {
  struct utsname u{};
  int major = 0, minor = 0;
  // Release "5.15.0" gives 5 * 100 + 15 = 515. If uname fails both numbers stay 0.
  if (::uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
  std::string name;
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=". The loop reads on, so a later line of that name replaces
    // an earlier one.
    name = line.substr(12);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  }
  return Trim(std::to_string(major * 100 + minor) + " " + name);
}

int GetAnsiCodePage() { return win::GetAnsiCodePage(); }

bool IsAnsiCodePage(int codePage) { return codePage == GetAnsiCodePage(); }

std::string GetAnsiCodePageName() {
  static const struct {
    int cp;
    const char* name;
  } names[] = {{874, "874   (ANSI/OEM - Thai)"},
               {932, "932   (ANSI/OEM - Japanese Shift-JIS)"},
               {936, "936   (ANSI/OEM - Simplified Chinese GBK)"},
               {949, "949   (ANSI/OEM - Korean)"},
               {950, "950   (ANSI/OEM - Traditional Chinese Big5)"},
               {1250, "1250  (ANSI - Central Europe)"},
               {1251, "1251  (ANSI - Cyrillic)"},
               {1252, "1252  (ANSI - Latin I)"},
               {1253, "1253  (ANSI - Greek)"},
               {1254, "1254  (ANSI - Turkish)"},
               {1255, "1255  (ANSI - Hebrew)"},
               {1256, "1256  (ANSI - Arabic)"},
               {1257, "1257  (ANSI - Baltic)"},
               {1258, "1258  (ANSI/OEM - Viet Nam)"}};
  const int cp = GetAnsiCodePage();
  for (const auto& n : names) {
    if (n.cp != cp) continue;
    const std::string text = Trim(n.name);
    const auto open = text.find('(');
    if (open == std::string::npos) return text;
    // Takes what stands between the first bracket and the closing one at the end: "1252  (ANSI -
    // Latin I)" gives "ANSI - Latin I". A code page missing from the table gives an empty name.
    return text.substr(open + 1, text.size() - 1 - (open + 1));
  }
  return {};
}

bool ShellOpen(const std::string& path, Launcher_t* launcher, const std::string& opener) {
  // An absolute path cannot be taken for an option or a web address by the opener.
  if (path.empty() || path[0] != '/') return false;
  Launcher_t fallback;
  Launcher_t& l = launcher ? *launcher : fallback;
  // No browser or viewer runs as root for a user who is not known; the user
  // is told where the document lies instead.
  if (!CanStartForUser(l)) {
    if (l.showPath) l.showPath(path);
    return false;
  }
  std::uint32_t code = 0;
  return RunProgram(l, {opener, path}, false, code, true);
}

// Null times set both the access and the modification time to now. A missing file is not created.
bool TouchFile(const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0; }

void SetResumeAfterRestart() {
  std::error_code ec;
  // The link gives the running program's full path, independent of how it was started or of the
  // working folder. If it cannot be read, no value is written.
  const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) return;
  WriteRegString(registry::HKEY_LOCAL_MACHINE, FromUtf8(kResumeKey), L"DavizaInstallResume",
                 L"\"" + FromUtf8(exe) + L"\"");
}

void ClearResumeAfterRestart() {
  registry::HKEY key = nullptr;
  // A key that cannot be opened leaves nothing to clear, so this is no error.
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, FromUtf8(kResumeKey), registry::KEY_SET_VALUE, &key) != 0) return;
  registry::DeleteValue(key, L"DavizaInstallResume");
  registry::CloseKey(key);
}

bool IsShorter(const std::string& a, const std::string& b) { return a.size() < b.size(); }

}  // namespace setup
