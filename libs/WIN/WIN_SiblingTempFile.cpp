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
#include <memory>
#include <mutex>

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

int SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES ? 0 : errno;
  const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return error;
}

std::mutex g_syncMutex;
FolderSync_t g_sync;
FileSync_t g_fileSync;

// The file's bytes on the medium: 0 or an errno value. A file system with
// no need to sync (EINVAL) is no failure.
int SyncFile(int fd, const std::string& path) {
  FileSync_t sync;
  {
    const std::lock_guard<std::mutex> lock(g_syncMutex);
    sync = g_fileSync;
  }
  if (sync) return sync(fd, path);
  return ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

FolderSync_t SetFolderSyncForTests(FolderSync_t sync) {
  const std::lock_guard<std::mutex> lock(g_syncMutex);
  FolderSync_t previous = std::move(g_sync);
  g_sync = std::move(sync);
  return previous;
}

FileSync_t SetFileSyncForTests(FileSync_t sync) {
  const std::lock_guard<std::mutex> lock(g_syncMutex);
  FileSync_t previous = std::move(g_fileSync);
  g_fileSync = std::move(sync);
  return previous;
}

namespace {

// The rename of a file whose bytes are on the medium already (fd is open
// on it), and the sync of its folder.
bool RenameSyncedIntoPlace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  FolderSync_t sync;
  {
    const std::lock_guard<std::mutex> lock(g_syncMutex);
    sync = g_sync;
  }
  const std::string folder = FolderOf(to);
  const int error = sync ? sync(folder) : SyncFolder(folder);
  if (error != 0) {
    errno = error;
    return false;
  }
  return true;
}

bool SyncAndRename(int fd, const std::string& from, const std::string& to, const CommitClaim_t* claim) {
  const int error = SyncFile(fd, from);
  if (error != 0) {
    errno = error;
    return false;
  }
  // The sync is the slow step on a card, where a user's Cancel comes: it
  // is decided after it.
  if (claim != nullptr && !claim->Commit()) {
    errno = ECANCELED;
    return false;
  }
  return RenameSyncedIntoPlace(from, to);
}

}  // namespace

bool RenameIntoPlace(const std::string& from, const std::string& to, const CommitClaim_t* claim) {
  // Whoever wrote the file, its bytes reach the medium before its name
  // replaces the older file's: else a power cut after the rename may leave
  // neither. A file its owner may only write is synced through a
  // descriptor for writing.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(from.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) fd = ::open(from.c_str(), O_WRONLY | kFlags);
  if (fd < 0) return false;
  const bool moved = SyncAndRename(fd, from, to, claim);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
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
      ::fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    ::unlinkat(folder, entry.c_str(), 0);
  }
  ::close(fd);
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

void RemovePartialCopiesAt(int folder, const std::string& name) noexcept {
  try {
    if (name.empty()) return;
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
      if (IsPartialCopyOf(e->d_name, name)) found.emplace_back(e->d_name);
    }
    for (const std::string& entry : found) RemoveIfAbandoned(folder, entry);
  } catch (...) {
    // Out of memory: the copies stay for the next time.
  }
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

PartialCopy_t::~PartialCopy_t() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_path.empty()) ::unlink(m_path.c_str());
  if (m_lock >= 0) ::close(m_lock);
}

int MakeLockedCopyAt(int folder, const std::string& name, std::string& entry) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char drawn[kRandomLength];
    DrawRandom(drawn, sizeof drawn);
    std::string random;
    for (const unsigned char d : drawn) random += kDigits[d % kBase];
    const std::string made = CopyName(name, random);
    const int fd = ::openat(folder, made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    // Until the lock is had, a sweep of the same target may take the copy:
    // once it is had, the name must still lead to it, else another is made.
    // A file system without locks keeps the copy unlocked: it is written
    // all the same.
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    struct stat held {};
    struct stat named {};
    const bool taken = locked != 0 && errno == EWOULDBLOCK;
    if (!taken && ::fstat(fd, &held) == 0 && ::fstatat(folder, made.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      entry = made;
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

int MakeLockedCopy(const std::string& target, std::string& path) {
  std::string folderPath, name;
  SplitAtFolder(target, folderPath, name);
  const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  std::string entry;
  const int fd = MakeLockedCopyAt(folder, name, entry);
  const int error = errno;
  ::close(folder);
  if (fd >= 0) path = folderPath + "/" + entry;
  errno = error;
  return fd;
}

int PartialCopy_t::Make(const std::string& target) {
  RemovePartialCopies(target);
  std::string path;
  const int fd = MakeLockedCopy(target, path);
  if (fd < 0) return errno;
  m_fd = fd;
  m_path = path;
  // The lock lives on a second descriptor of the same open file, so that
  // the writer may close its own before the rename.
  m_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (m_lock < 0) return errno;  // the destructor removes the copy
  // The finished file is the user's, not a private temporary one.
  ::fchmod(fd, static_cast<mode_t>(UsualFileMode()));
  return 0;
}

bool PartialCopy_t::Close() {
  const int fd = m_fd;
  m_fd = -1;
  return fd < 0 || ::close(fd) == 0;
}

bool PartialCopy_t::MoveTo(const std::string& target, const CommitClaim_t* claim) {
  // Synced through the writer's own open file (the lock's descriptor shares
  // it), so that an error of a write-back the writer's close missed is told.
  const bool moved =
      m_lock >= 0 ? SyncAndRename(m_lock, m_path, target, claim) : win::RenameIntoPlace(m_path, target, claim);
  if (!moved) {
    const int error = errno;
    // Once renamed, the copy is the target: nothing of it is left to remove.
    if (::access(m_path.c_str(), F_OK) != 0) m_path.clear();
    errno = error;
    return false;
  }
  m_path.clear();
  return true;
}

SiblingTempFile_t::SiblingTempFile_t(const std::wstring& target) {
  const int error = m_copy.Make(FileSystemPath(target));
  if (error != 0) {
    errno = error;
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
  m_copy.Close();
  m_path = FromFileSystemPath(m_copy.GetPath());
}

SiblingTempFile_t::~SiblingTempFile_t() = default;

void SiblingTempFile_t::MoveTo(const std::wstring& target, const CommitClaim_t* claim) {
  if (!m_copy.MoveTo(FileSystemPath(target), claim)) {
    if (errno == ECANCELED && claim != nullptr && claim->IsCancelled()) throw glo::Terminate_t(GLO_HERE);
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
}

}  // namespace win
