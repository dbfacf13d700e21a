#include "WIN_SiblingTempFile.h"
#include "WIN_SiblingTempFileTesting.h"

#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_SmartTempFile.h"
#include "syserr.h"

#include <cerrno>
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

bool RenameIntoPlace(const std::string& from, const std::string& to) {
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

namespace {

constexpr char kPartialSuffix[] = ".tmp";

void SplitAtFolder(const std::string& target, std::string& folder, std::string& name) {
  folder = FolderOf(target);
  name = target.substr(target.find_last_of('/') + 1);
}

// "." name "." six letters or digits ".tmp", as mkstemps makes it.
bool IsPartialCopyOf(const std::string& entry, const std::string& name) {
  return detail::IsMadeName(entry, "." + name + ".", kPartialSuffix);
}

// Removes the entry when it is a regular file that nobody holds locked,
// still under that name when the lock is had.
void RemoveIfAbandoned(int folder, const std::string& entry) {
  struct stat found {};
  // Nothing but a regular file is opened: a device or a pipe of that name
  // stays as it is.
  if (::fstatat(folder, entry.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) return;
  const int fd = ::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

void RemovePartialCopies(const std::string& target) noexcept {
  try {
    std::string folderPath, name;
    SplitAtFolder(target, folderPath, name);
    if (name.empty()) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folderPath.c_str()), ::closedir);
    if (!dir) return;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(dir.get())) {
      if (IsPartialCopyOf(e->d_name, name)) found.emplace_back(e->d_name);
    }
    for (const std::string& entry : found) RemoveIfAbandoned(::dirfd(dir.get()), entry);
  } catch (...) {
    // Out of memory: the copies stay for the next time.
  }
}

PartialCopy_t::~PartialCopy_t() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_path.empty()) ::unlink(m_path.c_str());
  if (m_lock >= 0) ::close(m_lock);
}

int PartialCopy_t::Make(const std::string& target) {
  RemovePartialCopies(target);
  std::string folder, name;
  SplitAtFolder(target, folder, name);
  std::string pattern = folder + "/." + name + ".XXXXXX" + kPartialSuffix;
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(sizeof kPartialSuffix - 1), O_CLOEXEC);
  if (fd < 0) return errno;
  m_fd = fd;
  m_path = pattern;
  // The lock lives on a second descriptor of the same open file, so that
  // the writer may close its own before the rename. A file system without
  // locks keeps the copy unlocked: it is written all the same.
  m_lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (m_lock >= 0) ::flock(m_lock, LOCK_EX | LOCK_NB);
  // The finished file is the user's, not a private temporary one.
  ::fchmod(fd, static_cast<mode_t>(UsualFileMode()));
  return 0;
}

bool PartialCopy_t::Close() {
  const int fd = m_fd;
  m_fd = -1;
  return fd < 0 || ::close(fd) == 0;
}

bool PartialCopy_t::MoveTo(const std::string& target) {
  if (!win::RenameIntoPlace(m_path, target)) {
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

void SiblingTempFile_t::MoveTo(const std::wstring& target) {
  if (!m_copy.MoveTo(FileSystemPath(target))) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
}

}  // namespace win
