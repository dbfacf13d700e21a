/*
 * Answers which mount holds a path, whether its disk is removable, how much space is free, and
 * flushes a file system. Mounts come from the kernel's mountinfo text and the removable flag from
 * sysfs. Free space and flushing first ask the registered folder drives, which can supply a result
 * or an error, and otherwise go to the system. That list is shared by the process under a mutex
 * and is filled by SetFolderDrives or, failing that, from the environment on first use.
 */
#include "vol.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vol {

namespace {

// mountinfo escapes blanks and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte. For \040 the sum is 0 * 64 + 4 * 8
    // + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

}  // namespace

std::vector<Mount_t> ParseMountInfo(std::string_view text) {
  std::vector<Mount_t> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string id, parent, devno, root, point;
    if (!(f >> id >> parent >> devno >> root >> point)) continue;
    std::string word;
    // The number of optional fields such as "shared:1" varies, so everything up to the lone "-" is
    // skipped. A row without it runs out of words and is dropped below.
    while (f >> word && word != "-") {
    }
    Mount_t m;
    if (!(f >> m.fsType >> m.source)) continue;
    // Unescaped only after the split, since a decoded blank would have cut the path in two.
    m.path = Unescape(point);
    m.source = Unescape(m.source);
    const std::size_t colon = devno.find(':');
    if (colon == std::string::npos) continue;
    m.major = static_cast<unsigned>(std::strtoul(devno.c_str(), nullptr, 10));
    m.minor = static_cast<unsigned>(std::strtoul(devno.c_str() + colon + 1, nullptr, 10));
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::vector<Mount_t> ListMounts() {
  std::ifstream f("/proc/self/mountinfo");
  std::stringstream s;
  s << f.rdbuf();
  return ParseMountInfo(s.str());
}

// Compares text only: links and ".." in the path are not resolved. When nothing matches, out is
// left as it was.
bool FindMount(const std::vector<Mount_t>& mounts, const std::string& path, Mount_t& out) {
  std::size_t best = 0;
  bool found = false;
  for (const Mount_t& m : mounts) {
    const std::string& p = m.path;
    // "/media/user/MY" does not hold "/media/user/MYX/a", because an X follows the prefix and not
    // a slash. The root needs its own test, as its slash is already part of the prefix.
    const bool prefix = p == "/" || (path.compare(0, p.size(), p) == 0 && (path.size() == p.size() || path[p.size()] == '/'));
    // A later mount on the same point hides the earlier one.
    if (prefix && (!found || p.size() >= best)) {
      best = p.size();
      out = m;
      found = true;
    }
  }
  return found;
}

bool IsRemovable(const Mount_t& mount, const std::string& sysRoot) {
  if (mount.major == 0) return false;  // no block device behind it
  const std::string dev = sysRoot + "/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor);
  char real[PATH_MAX];
  // Resolves the link by device number to the real device folder, whose parent, for a partition,
  // is the disk.
  if (realpath(dev.c_str(), real) == nullptr) return false;
  const std::string self = real;
  if (ReadFirstLine(self + "/removable") == "1") return true;
  // A partition's flag lives with its disk.
  return ReadFirstLine(self.substr(0, self.rfind('/')) + "/removable") == "1";
}

bool FreeSpace(const std::string& path, std::uint64_t& bytes) {
  FolderDrive_t drive;
  if (FindFolderDrive(path, drive)) {
    if (!drive.ready) {
      errno = ENOMEDIUM;
      return false;
    }
    // A ready drive without a set number falls through to the real file system.
    if (drive.freeBytes) {
      bytes = *drive.freeBytes;
      return true;
    }
  }
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return false;
  // Available blocks are counted in units of f_frsize; the cast comes first so that the product is
  // computed in 64 bits.
  bytes = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
  return true;
}

bool SyncFileSystem(const std::string& path) {
  FolderDrive_t drive;
  if (FindFolderDrive(path, drive) && (drive.flushError != 0 || !drive.ready)) {
    // A missing medium takes precedence over a set flush error.
    errno = drive.ready ? drive.flushError : ENOMEDIUM;
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return false;
  const int r = syncfs(fd);
  // close may overwrite errno, so the value left by syncfs is kept for the caller.
  const int err = errno;
  close(fd);
  errno = err;
  return r == 0;
}

namespace {

std::mutex g_folderMutex;
// Tells a list that was set empty from one that was not yet read.
bool g_folderSet = false;
std::vector<FolderDrive_t> g_folders;

std::vector<FolderDrive_t> FromEnvironment() {
  std::vector<FolderDrive_t> drives;
  const char* value = std::getenv("DAVIZA_SIMULATED_DRIVES");
  if (value == nullptr) return drives;
  std::istringstream list{std::string(value)};
  std::string folder;
  // An entry "/mnt/card/" becomes the path "/mnt/card" with the label "card"; entries that are not
  // absolute are skipped.
  while (std::getline(list, folder, ':')) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder[0] != '/') continue;
    FolderDrive_t d;
    d.path = folder;
    d.label = folder.substr(folder.rfind('/') + 1);
    drives.push_back(d);
  }
  return drives;
}

}  // namespace

// Replaces the whole list. Trailing slashes go because FindFolderDrive expects the slash after the
// prefix, not in it.
void SetFolderDrives(const std::vector<FolderDrive_t>& drives) {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  g_folders = drives;
  for (FolderDrive_t& d : g_folders) {
    while (d.path.size() > 1 && d.path.back() == '/') d.path.pop_back();
  }
  g_folderSet = true;
}

// Returns a copy, so callers can walk the list without holding the lock.
std::vector<FolderDrive_t> GetFolderDrives() {
  std::lock_guard<std::mutex> lock(g_folderMutex);
  if (!g_folderSet) {
    g_folders = FromEnvironment();
    g_folderSet = true;
  }
  return g_folders;
}

bool FindFolderDrive(const std::string& path, FolderDrive_t& out) {
  std::size_t best = 0;
  bool found = false;
  for (const FolderDrive_t& d : GetFolderDrives()) {
    const std::string& p = d.path;
    const bool prefix = path.compare(0, p.size(), p) == 0 && (path.size() == p.size() || path[p.size()] == '/');
    // The longest folder wins, and among equal ones the last registered.
    if (prefix && p.size() >= best) {
      best = p.size();
      out = d;
      found = true;
    }
  }
  return found;
}

}  // namespace vol
