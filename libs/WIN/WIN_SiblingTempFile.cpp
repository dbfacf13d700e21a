#include "WIN_SiblingTempFile.h"
#include "WIN_SiblingTempFileTesting.h"

#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

SiblingTempFile_t::SiblingTempFile_t(const std::wstring& target) {
  std::string pattern = FileSystemPath(target) + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
  // The finished file is the user's, not a private temporary one.
  fchmod(fd, static_cast<mode_t>(UsualFileMode()));
  close(fd);
  m_path = FromFileSystemPath(pattern);
}

SiblingTempFile_t::~SiblingTempFile_t() {
  if (!m_path.empty()) DeleteFile(m_path);
}

void SiblingTempFile_t::MoveTo(const std::wstring& target) {
  if (!RenameIntoPlace(FileSystemPath(m_path), FileSystemPath(target))) {
    syserr::SetLastErrorFromErrno();
    // Once renamed, the copy is the target: nothing of it is left to remove.
    if (::access(FileSystemPath(m_path).c_str(), F_OK) != 0) m_path.clear();
    throw FileError_t(GLO_HERE, target);
  }
  m_path.clear();
}

}  // namespace win
