#include "WIN_Folders.h"

#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "WIN_BuildInfo.h"
#include "WIN_Error.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "syserr.h"
#include "vol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// A folder only its owner may enter: created 0700, and an existing one must
// be ours, a real folder and closed to others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

void EnsurePrivateFolder(const std::wstring& path) {
  const std::string p = FileSystemPath(path);
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
  if (!IsPrivateFolder(p)) throw FileError_t(GLO_HERE, path, syserr::kAccessDenied);
}

std::wstring UserTmpFolder() { return FromFileSystemPath("/tmp/zirareroz-" + std::to_string(getuid()) + "/"); }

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

std::wstring GetTempFolder() {
  static const std::wstring folder = [] {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && IsPrivateFolder(runtime)) return WithSeparator(FromFileSystemPath(runtime));
    return UserTmpFolder();
  }();
  EnsurePrivateFolder(folder);
  return folder;
}

std::wstring GetUserRuntimeFolder() {
  const std::string login = "/run/user/" + std::to_string(getuid());
  if (IsPrivateFolder(login)) return FromFileSystemPath(login + "/");
  const std::wstring folder = UserTmpFolder();
  EnsurePrivateFolder(folder);
  return folder;
}

std::wstring GetProductTempFolder() {
  static const std::wstring folder = GetTempFolder() + BuildInfo_t::Instance().GetProductName() + L"/";
  GetTempFolder();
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
