#include "WIN_SiblingTempFile.h"
#include "WIN_SiblingTempFileTesting.h"

#include "GLO_Exception.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_Random.h"
#include "syserr.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace win {

namespace {

std::mutex g_seamMutex;
FolderSync_t g_sync;
FileSync_t g_fileSync;
CopyMade_t g_made;

template <class Seam_t>
Seam_t Seam(const Seam_t& seam) {
  const std::lock_guard<std::mutex> lock(g_seamMutex);
  return seam;
}

template <class Seam_t>
Seam_t Put(Seam_t& seam, Seam_t next) {
  const std::lock_guard<std::mutex> lock(g_seamMutex);
  return std::exchange(seam, std::move(next));
}

// The file's bytes on the medium: 0 or an errno value. A file system with
// no need to sync (EINVAL) is no failure.
int SyncFile(int fd, const std::string& path) {
  if (const FileSync_t sync = Seam(g_fileSync)) return sync(fd, path);
  return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

// The same for the folder open at fd, whose path is told where known.
int SyncFolder(int fd, const std::string& path) {
  if (const FolderSync_t sync = Seam(g_sync)) {
    if (!path.empty()) return sync(path);
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    return sync(std::filesystem::read_symlink(link, ec).string());
  }
  return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FolderSync_t SetFolderSyncForTests(FolderSync_t sync) { return Put(g_sync, std::move(sync)); }

FileSync_t SetFileSyncForTests(FileSync_t sync) { return Put(g_fileSync, std::move(sync)); }

CopyMade_t SetCopyMadeForTests(CopyMade_t made) { return Put(g_made, std::move(made)); }

bool RenameIntoPlace(const std::string& from, const std::string& to, const CommitClaim_t* claim) {
  // Whoever wrote the file, its bytes reach the medium before its name
  // replaces the older file's. A file its owner may only write is synced
  // through a descriptor for writing.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(from.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::open(from.c_str(), O_WRONLY | kFlags);
  if (fd < 0) return false;
  int error = SyncFile(fd, from);
  ::close(fd);
  // The sync is the slow step on a card, where a user's Cancel comes: it
  // is decided after it.
  if (error == 0 && claim != nullptr && !claim->Commit()) error = ECANCELED;
  if (error == 0 && ::rename(from.c_str(), to.c_str()) != 0) error = errno;
  if (error == 0) {
    // A folder this user may not read cannot be synced by him.
    const std::string folderPath = FolderOf(to);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      error = SyncFolder(folder, folderPath);
      ::close(folder);
    } else if (errno != EACCES) {
      error = errno;
    }
  }
  errno = error;
  return error == 0;
}

namespace {

// A copy's name: ".", the target's name (its start, when the whole would
// not fit), ".", a random part, "-", a check of the target's whole name
// and the random part, ".tmp". The check is the mark: a user names no
// file so, and a file named so for another target does not pass.
constexpr std::size_t kRandomLength = 8;
constexpr std::size_t kCheckLength = 6;
// Lower case only: a card's file system does not tell the cases apart.
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kBase = sizeof kDigits - 1;
constexpr std::string_view kPartialSuffix = ".tmp";
constexpr std::size_t kMostNameBytes = 255;
constexpr std::size_t kMarkBytes = 1 + 1 + kRandomLength + 1 + kCheckLength + kPartialSuffix.size();

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void SplitAtFolder(const std::string& target, std::string& folder, std::string& name) {
  folder = FolderOf(target);
  name = target.substr(target.find_last_of('/') + 1);
}

// The target's name as far as the name of its copy has room for it, cut
// between characters.
std::string_view TargetPart(std::string_view name) {
  constexpr std::size_t most = kMostNameBytes - kMarkBytes;
  if (name.size() <= most) return name;
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::string CheckOf(std::string_view name, std::string_view random) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](unsigned char c) { hash = (hash ^ c) * 1099511628211ull; };
  for (const char c : name) add(static_cast<unsigned char>(c));
  add(0);
  for (const char c : random) add(static_cast<unsigned char>(c));
  std::string check(kCheckLength, '0');
  for (std::size_t i = kCheckLength; i-- > 0; hash /= kBase) check[i] = kDigits[hash % kBase];
  return check;
}

std::string CopyName(std::string_view name, std::string_view random) {
  std::string made = ".";
  made.append(TargetPart(name)).append(".").append(random).append("-").append(CheckOf(name, random));
  made.append(kPartialSuffix);
  return made;
}

bool IsPartialCopyOf(std::string_view entry, std::string_view name) {
  const std::size_t head = 1 + TargetPart(name).size() + 1;
  if (entry.size() != head - 2 + kMarkBytes) return false;
  const std::string_view random = entry.substr(head, kRandomLength);
  if (random.find_first_not_of(kDigits) != std::string_view::npos) return false;
  return entry == CopyName(name, random);
}

// Removes the entry when it is a regular file that nobody holds locked,
// still under that name when the lock is had. The lock is asked for on a
// descriptor open for writing where the file allows it: a network file
// system refuses it on one open for reading only.
void RemoveIfAbandoned(int folder, const std::string& entry) {
  struct stat found {};
  // Nothing but a regular file is opened: a device or a pipe of that name
  // stays as it is.
  if (::fstatat(folder, entry.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) return;
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(folder, entry.c_str(), O_WRONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::openat(folder, entry.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return;
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, held)) {
    ::unlinkat(folder, entry.c_str(), 0);
  }
  ::close(fd);
}

// The entries of the open folder that `taken` names, which no writer has.
template <class Taken>
void RemoveCopiesAt(int folder, const Taken& taken) noexcept {
  try {
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    DIR* opened = ::fdopendir(copy);
    if (opened == nullptr) {
      ::close(copy);
      return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opened, ::closedir);
    // From the start, whatever an earlier reader of the folder read.
    ::rewinddir(dir.get());
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(dir.get())) {
      if (taken(e->d_name)) found.emplace_back(e->d_name);
    }
    for (const std::string& entry : found) RemoveIfAbandoned(folder, entry);
  } catch (...) {
    // Out of memory: the copies stay for the next time.
  }
}

// The copies of the target of that name in the open folder that no
// writer has.
void RemovePartialCopiesAt(int folder, const std::string& name) noexcept {
  if (name.empty()) return;
  RemoveCopiesAt(folder, [&name](const char* entry) { return IsPartialCopyOf(entry, name); });
}

}  // namespace

std::string PartialCopyTarget(std::string_view entry) {
  // A copy's name is the target's, uncut, with the mark around it; a long
  // target's name cut short gives none back.
  if (entry.size() <= kMarkBytes || entry.front() != '.') return std::string();
  const std::string name(entry.substr(1, entry.size() - kMarkBytes));
  return IsPartialCopyOf(entry, name) ? name : std::string();
}

void RemoveAbandonedCopyAt(int folder, const std::string& entry) noexcept {
  if (!PartialCopyTarget(entry).empty()) RemoveIfAbandoned(folder, entry);
}

void RemoveAbandonedCopiesAt(int folder) noexcept {
  RemoveCopiesAt(folder, [](const char* entry) { return !PartialCopyTarget(entry).empty(); });
}

void RemovePartialCopies(const std::string& target) noexcept {
  try {
    std::string folderPath, name;
    SplitAtFolder(target, folderPath, name);
    if (name.empty()) return;
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    RemovePartialCopiesAt(folder, name);
    ::close(folder);
  } catch (...) {
    // Out of memory: the copies stay for the next time.
  }
}

namespace {

// Locks a copy no other can have yet. A file system without locks keeps
// the copy unlocked: it is written all the same.
bool Lock(int fd) {
  int locked = 0;
  while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return locked == 0 || errno != EWOULDBLOCK;
}

int CopyMade(int folder, const std::string& name) {
  const CopyMade_t made = Seam(g_made);
  return made ? made(folder, name) : 0;
}

std::string DrawnName(const std::string& name) {
  unsigned char drawn[kRandomLength];
  DrawRandom(drawn, sizeof drawn);
  std::string random;
  for (const unsigned char d : drawn) random += kDigits[d % kBase];
  return CopyName(name, random);
}

// The copy made without a name (fd), locked, then given its own: no sweep
// sees it before it is locked. Its descriptor; else -1 with errno set and
// the copy gone. It is named through /proc: where that is not mounted (a
// chroot, a sandbox, an image being built) or the name is refused for any
// reason but one taken, `refused` tells the caller to make a copy under
// its name instead.
int NameLockedCopy(int fd, int folder, const std::string& name, std::string& entry, bool& refused) {
  refused = false;
  int error = CopyMade(folder, name);
  if (error == 0 && !Lock(fd)) error = errno;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; error == 0 && attempt < 100; ++attempt) {
    entry = DrawnName(name);
    if (::linkat(AT_FDCWD, self.c_str(), folder, entry.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    if (errno != EEXIST) {
      error = errno;
      refused = true;
    }
  }
  ::close(fd);
  entry.clear();
  errno = error != 0 ? error : EEXIST;
  return -1;
}

// A new copy of the target of that name, mode 0600, locked before any sweep
// can see it. Where no file is made without a name (a card's file system)
// or none can be named, it is made under its name and locked at once, and
// one a sweep took before the lock was had made up for by another. Its
// descriptor, with its name; -1 with errno set.
int MakeLockedCopyAt(int folder, const std::string& name, std::string& entry) {
  const int unnamed = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    bool refused = false;
    const int fd = NameLockedCopy(unnamed, folder, name, entry, refused);
    if (fd >= 0 || !refused) return fd;
  } else if (errno != EOPNOTSUPP && errno != EISDIR) {
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    entry = DrawnName(name);
    const int fd = ::openat(folder, entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    if (const int error = CopyMade(folder, name); error != 0) {
      ::unlinkat(folder, entry.c_str(), 0);
      ::close(fd);
      errno = error;
      return -1;
    }
    // Once the lock is had, the name must still lead to the copy.
    struct stat held {};
    struct stat named {};
    if (Lock(fd) && ::fstat(fd, &held) == 0 && ::fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, held)) {
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

PartialCopy_t::~PartialCopy_t() {
  if (!m_placed) Discard();
  if (m_fd >= 0) ::close(m_fd);
  if (m_folder >= 0) ::close(m_folder);
}

void PartialCopy_t::Discard() noexcept {
  if (m_fd >= 0 && !m_entry.empty()) ::unlinkat(m_folder, m_entry.c_str(), 0);
  m_entry.clear();
}

int PartialCopy_t::Make(const std::string& target, unsigned mode) {
  std::string name;
  SplitAtFolder(target, m_folderPath, name);
  const int folder = ::open(m_folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  const int error = Begin(folder, name, mode);
  if (error == 0) m_path = m_folderPath + "/" + m_entry;
  return error;
}

int PartialCopy_t::MakeAt(int folder, const std::string& name, unsigned mode) {
  // A descriptor of its own: the caller's may be closed before the commit.
  const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  m_folderPath.clear();
  const int error = Begin(own, name, mode);
  if (error == 0) m_path = m_entry;
  return error;
}

int PartialCopy_t::Begin(int folder, const std::string& name, unsigned mode) {
  m_folder = folder;
  m_name = name;
  if (name.empty()) return EISDIR;
  RemovePartialCopiesAt(folder, name);
  m_fd = MakeLockedCopyAt(folder, name, m_entry);
  if (m_fd < 0) return errno;
  if (mode == kUsualMode) {
    ::fchmod(m_fd, static_cast<mode_t>(UsualFileMode()));
  } else if (::fchmod(m_fd, static_cast<mode_t>(mode)) != 0) {
    return errno;  // the destructor removes the copy
  }
  return 0;
}

int PartialCopy_t::Write(const void* bytes, std::size_t count, const WriteOnce_t& write) {
  if (m_fd < 0 || m_placed) return EBADF;
  const auto* p = static_cast<const char*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const long n = write ? write(m_fd, p + done, count - done) : static_cast<long>(::write(m_fd, p + done, count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int PartialCopy_t::Commit(const Claim_t& claim, Over_t over) {
  if (m_fd < 0 || m_placed || m_entry.empty()) return EBADF;
  // Synced through the writer's own open file, so that an error of a
  // write-back is told.
  int error = SyncFile(m_fd, m_path);
  if (error == 0 && claim && !claim()) error = ECANCELED;
  if (error == 0 && over == Over_t::kReplace &&
      ::renameat(m_folder, m_entry.c_str(), m_folder, m_name.c_str()) != 0) {
    error = errno;
  }
  // A second name, which none takes where a file lies at the target; then
  // the copy's own goes.
  if (error == 0 && over == Over_t::kNeverReplace) {
    if (::linkat(m_folder, m_entry.c_str(), m_folder, m_name.c_str(), 0) == 0) {
      ::unlinkat(m_folder, m_entry.c_str(), 0);
    } else {
      error = errno;
    }
  }
  if (error != 0) {
    Discard();
    return error;
  }
  m_placed = true;
  m_entry.clear();
  return SyncFolder(m_folder, m_folderPath);
}

int PartialCopy_t::Release() {
  if (!m_placed) return -1;
  return std::exchange(m_fd, -1);
}

SiblingTempFile_t::SiblingTempFile_t(const std::wstring& target) {
  const int error = m_copy.Make(FileSystemPath(target));
  if (error != 0) {
    errno = error;
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
  m_path = FromFileSystemPath(m_copy.GetPath());
}

SiblingTempFile_t::~SiblingTempFile_t() = default;

int CommitUnlessCancelled(PartialCopy_t& copy, const CommitClaim_t* claim) {
  const int error = copy.Commit(ClaimOf(claim));
  if (error == ECANCELED && claim != nullptr && claim->IsCancelled()) throw glo::Terminate_t(GLO_HERE);
  return error;
}

void SiblingTempFile_t::MoveTo(const std::wstring& target, const CommitClaim_t* claim) {
  if (const int error = CommitUnlessCancelled(m_copy, claim); error != 0) {
    errno = error;
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
}

}  // namespace win
