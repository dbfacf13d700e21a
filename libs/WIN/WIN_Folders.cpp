#include "WIN_Folders.h"
#include "WIN_FoldersTesting.h"

#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "syserr.h"
#include "vol.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace win {

namespace {

std::wstring WithSeparator(std::wstring path) {
  if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
  return path;
}

std::wstring EnvFolder(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return FromFileSystemPath(v && *v == '/' ? std::string(v) : fallback);
}

std::string Home() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::string(h) : std::string("/");
}

std::string WithoutSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::mutex g_foldersMutex;
// Where the login's runtime folders and the shared temporary folder lie;
// tests move them.
std::string g_runUserRoot = "/run/user";
std::string g_tmpRoot = "/tmp";
// The private folder of the user's chosen under the shared temporary folder.
std::string g_tmpChoice;

// Of the private folders of the user's named prefix and six more
// characters, the first by name; empty when there is none.
std::string FirstSpareTmpFolder(const std::string& prefix) {
  const std::size_t slash = prefix.find_last_of('/');
  const std::string folder = prefix.substr(0, slash + 1);
  const std::string stem = prefix.substr(slash + 1);
  std::string first;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return first;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
    if ((first.empty() || name < first) && IsPrivateFolder(folder + name, getuid())) first = name;
  }
  ::closedir(dir);
  return first.empty() ? first : folder + first;
}

// The user's private folder under the shared temporary folder:
// /tmp/zirareroz-<uid>. When another user has the name (a link, a folder or
// a file of theirs) it is left alone: a fresh private folder beside it
// serves, the same one for every process of the user (the first by name of
// those that are the user's own), so that they still meet one lock and one
// error log.
std::string UserTmpFolder() {
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  if (!g_tmpChoice.empty() && IsPrivateFolder(g_tmpChoice, getuid())) return g_tmpChoice + "/";
  const std::string usual = g_tmpRoot + "/zirareroz-" + std::to_string(getuid());
  if (const int fd = OpenPrivateFolder(usual, getuid(), true); fd >= 0) {
    ::close(fd);
    g_tmpChoice = usual;
    return g_tmpChoice + "/";
  }
  const std::string prefix = usual + "-";
  std::string spare = FirstSpareTmpFolder(prefix);
  if (spare.empty()) {
    std::string made = prefix + "XXXXXX";
    if (::mkdtemp(made.data()) == nullptr) {
      syserr::SetLastErrorFromErrno();
      throw FileError_t(GLO_HERE, FromFileSystemPath(usual));
    }
    // Another process of the user's may have made one at the same time.
    spare = FirstSpareTmpFolder(prefix);
    if (spare != made) ::rmdir(made.c_str());
    if (spare.empty()) throw FileError_t(GLO_HERE, FromFileSystemPath(made), syserr::kAccessDenied);
  }
  g_tmpChoice = spare;
  return g_tmpChoice + "/";
}

// A private folder, made when missing; one that cannot be made or is not the
// user's own alone is an error.
void EnsurePrivateFolder(const std::wstring& path) {
  const int fd = OpenPrivateFolder(FileSystemPath(path), getuid(), true);
  if (fd < 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
  ::close(fd);
}

std::wstring MakerFolder(const std::wstring& base, const std::wstring& subFolder) {
  CreateFolders(WithSeparator(base));
  std::wstring path = WithSeparator(base) + L"DAVIZA/";
  CreateFolder(path);
  if (!subFolder.empty()) {
    path += WithSeparator(subFolder);
    CreateFolder(path);
  }
  return path;
}

}  // namespace

std::wstring GetCommonAppDataFolder(const std::wstring& subFolder) {
  return MakerFolder(EnvFolder("DAVIZA_COMMON_DATA_DIR", "/var/lib"), subFolder);
}

std::wstring GetAppDataFolder(const std::wstring& subFolder) {
  return MakerFolder(EnvFolder("XDG_DATA_HOME", Home() + "/.local/share"), subFolder);
}

int OpenPrivateFolder(const std::string& path, uid_t owner, bool make) {
  // A trailing separator would have a link at the end followed.
  const std::string p = WithoutSeparator(path);
  if (make && ::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) errno = ENOTDIR;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != owner || (st.st_mode & 077) != 0) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool IsPrivateFolder(const std::string& path, uid_t owner) {
  const int fd = OpenPrivateFolder(path, owner, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void SetSystemFoldersForTests(const std::string& runUser, const std::string& tmp) {
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  g_runUserRoot = runUser.empty() ? "/run/user" : runUser;
  g_tmpRoot = tmp.empty() ? "/tmp" : tmp;
  g_tmpChoice.clear();
}

std::wstring GetTempFolder() {
  static const std::string runtime = [] {
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    const bool usable = folder != nullptr && *folder == '/' && IsPrivateFolder(folder, getuid());
    return usable ? WithoutSeparator(folder) : std::string();
  }();
  // The login's folder, while it is the user's alone.
  if (!runtime.empty()) {
    if (const int fd = OpenPrivateFolder(runtime, getuid(), true); fd >= 0) {
      ::close(fd);
      return FromFileSystemPath(runtime + "/");
    }
  }
  return FromFileSystemPath(UserTmpFolder());
}

std::wstring GetUserRuntimeFolder() {
  std::string login;
  {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    login = g_runUserRoot + "/" + std::to_string(getuid());
  }
  if (IsPrivateFolder(login, getuid())) return FromFileSystemPath(login + "/");
  return FromFileSystemPath(UserTmpFolder());
}

std::wstring GetProductTempFolder() {
  const std::wstring folder = GetTempFolder() + BuildInfo_t::Instance().GetProductName() + L"/";
  EnsurePrivateFolder(folder);
  return folder;
}

bool CreateFolder(const std::wstring& path) {
  glo::Assert(!path.empty(), GLO_HERE);
  if (IsRootPath(path)) return true;
  const std::string p = FileSystemPath(path);
  if (mkdir(p.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
  struct stat st {};
  if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  // Something else has the name; it is not ours to remove.
  throw FileError_t(GLO_HERE, path, syserr::kAlreadyExists);
}

bool CreateFolders(const std::wstring& path) {
  glo::Assert(path.size() > 1 && path.front() == kPathSeparator && path.back() == kPathSeparator &&
                  path.find(L'\0') == std::wstring::npos,
              GLO_HERE);
  bool created = false;
  for (std::size_t next = path.find(kPathSeparator, 1); next != std::wstring::npos;
       next = path.find(kPathSeparator, next + 1)) {
    if (next > 0 && path[next - 1] == kPathSeparator) continue;  // "//"
    created = CreateFolder(path.substr(0, next + 1)) || created;
  }
  return created;
}

bool IsRootPath(const std::wstring& path) {
  glo::Assert(!path.empty(), GLO_HERE);
  std::string p = FileSystemPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return true;
  for (const vol::Mount_t& m : vol::ListMounts()) {
    if (m.path == p) return true;
  }
  return false;
}

std::uint64_t GetFreeDiskSpace(const std::wstring& folder) {
  std::uint64_t bytes = 0;
  if (!vol::FreeSpace(FileSystemPath(folder), bytes)) {
    syserr::SetLastErrorFromErrno();
    throw Error_t(GLO_HERE);
  }
  return bytes;
}

std::uint64_t GetFreeDiskSpaceOfDrive(const std::wstring& path) {
  vol::FolderDrive_t folder;
  if (vol::FindFolderDrive(FileSystemPath(path), folder)) return GetFreeDiskSpace(FromFileSystemPath(folder.path));
  vol::Mount_t mount;
  if (!vol::FindMount(vol::ListMounts(), FileSystemPath(path), mount)) throw Error_t(GLO_HERE, syserr::kPathNotFound);
  return GetFreeDiskSpace(FromFileSystemPath(mount.path));
}

std::wstring FormatByteSize(std::uint64_t bytes) {
  const std::uint64_t kilobytes = (bytes + 512) / 1024;
  if (kilobytes < 1000) return ResString_t(10101, GLO_HERE).Format(std::to_wstring(kilobytes), GLO_HERE);
  std::wostringstream text;
  text.imbue(std::locale::classic());
  text.setf(std::ios::fixed);
  text.precision(kilobytes < 10000 ? 2 : 1);
  text << static_cast<double>(bytes) / 1048576.0;
  return ResString_t(10102, GLO_HERE).Format(text.str(), GLO_HERE);
}

void FlushVolume(const std::wstring& drive) {
  const std::string path = FileSystemPath(drive);
  vol::FolderDrive_t folder;
  vol::Mount_t mount;
  if (vol::FindFolderDrive(path, folder)) {
    if (!folder.removable) return;
    mount.path = folder.path;
  } else if (!vol::FindMount(vol::ListMounts(), path, mount) || !vol::IsRemovable(mount)) {
    return;
  }
  if (!vol::SyncFileSystem(mount.path)) {
    syserr::SetLastErrorFromErrno();
    throw Error_t(GLO_HERE);
  }
}

void FlushVolumeOfPath(const std::wstring& path) { FlushVolume(path); }

bool DeleteFile(const std::wstring& path) {
  try {
    return unlink(FileSystemPath(path).c_str()) == 0;
  } catch (...) {
    return false;
  }
}

glo::AutoPtr_t<std::ifstream> OpenInputFileStream(const std::wstring& path) {
  return glo::AutoPtr_t<std::ifstream>(new std::ifstream(FileSystemPath(path), std::ios::binary));
}

}  // namespace win
