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
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
// Where the login's runtime folders and the shared temporary folder lie, and
// the user's home (empty: the password database's); tests move them. The
// base ones are those a test's move gives way to again.
std::string g_baseRunUserRoot = "/run/user";
std::string g_baseTmpRoot = "/tmp";
std::string g_baseHome;
std::string g_runUserRoot = g_baseRunUserRoot;
std::string g_tmpRoot = g_baseTmpRoot;
std::string g_home;
// The private folder of the user's chosen under the shared temporary folder.
std::string g_tmpChoice;
std::atomic<void (*)(const char* step, const std::string& path)> g_choiceStep{nullptr};

void ChoiceStep(const char* step, const std::string& path) {
  if (const auto hook = g_choiceStep.load()) hook(step, path);
}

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

std::string UsualTmpFolder() { return g_tmpRoot + "/zirareroz-" + std::to_string(getuid()); }

// The user's home from the password database: $HOME may be another user's
// after su or sudo.
std::string UserHome() {
  {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    if (!g_home.empty()) return g_home;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      entry.pw_dir == nullptr) {
    return {};
  }
  return entry.pw_dir;
}

// A folder at (or below the open folder) that the user alone may change:
// the user's, written to by no one else; made (0700) when missing. -1 when
// there is no such folder.
int OpenOwnFolderAt(int at, const char* path, bool make) {
  if (make && ::mkdirat(at, path, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 022) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lock under which the user's processes choose their folder under the
// shared temporary folder, held exclusively (waiting for another process of
// the user's that holds it); -1 when none can be had. Any name under the
// shared folder may be taken, and a file there held, by another user first;
// the lock lies in the account's home (".cache/zirareroz-tmp.lock"), where no
// other user can make, hold or replace it: the password database's, as the
// folder it guards is the user id's, so that every process of the user meets
// it whatever $HOME each was given (sudo's, a script's, none). Without a home
// of the user's own (a system account, a home others may write to) the choice
// goes unlocked.
int TakeChoiceLock() {
  const std::string home = UserHome();
  if (home.empty() || home[0] != '/') return -1;
  // The home itself may be reached through a link of the system's.
  const int homeFd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (homeFd < 0) return -1;
  struct stat st {};
  const bool own = ::fstat(homeFd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
  const int cache = own ? OpenOwnFolderAt(homeFd, ".cache", true) : -1;
  ::close(homeFd);
  if (cache < 0) return -1;
  const int fd = ::openat(cache, "zirareroz-tmp.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(cache);
  if (fd < 0) return -1;
  bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
  if (held && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    held = false;
    if (errno == EWOULDBLOCK) {
      ChoiceStep("waiting", home);
      int r = 0;
      while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      held = r == 0;
    }
  }
  if (!held) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The user's private folder under the shared temporary folder, chosen under
// the choice lock: /tmp/zirareroz-<uid> while it is the user's; else a
// spare folder of the user's beside it (the first by name), which serves
// every later process while it is there, even once the usual name is free
// again, so that they all meet one lock and one error log; else the usual
// name when it is free, else a fresh spare folder. A name another user has
// taken (a link, a folder or a file of theirs) is left alone.
std::string ChooseTmpFolder() {
  const std::string usual = UsualTmpFolder();
  if (IsPrivateFolder(usual, getuid())) return usual;
  const std::string prefix = usual + "-";
  std::string spare = FirstSpareTmpFolder(prefix);
  if (!spare.empty()) return spare;
  ChoiceStep("scanned", usual);
  if (::mkdir(usual.c_str(), 0700) == 0 && IsPrivateFolder(usual, getuid())) return usual;
  std::string made = prefix + "XXXXXX";
  if (::mkdtemp(made.data()) == nullptr) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, FromFileSystemPath(usual));
  }
  ChoiceStep("made", made);
  // Without the choice lock another process of the user's may have made one
  // at the same time: the first by name serves.
  spare = FirstSpareTmpFolder(prefix);
  if (spare != made) ::rmdir(made.c_str());
  if (spare.empty()) throw FileError_t(GLO_HERE, FromFileSystemPath(made), syserr::kAccessDenied);
  return spare;
}

// The folder chosen (ends with a separator). With keepLock the choice lock
// is handed to the caller (-1 where none was taken), else released.
std::string UserTmpFolder(int* keepLock) {
  if (keepLock != nullptr) *keepLock = -1;
  {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    if (!g_tmpChoice.empty() && IsPrivateFolder(g_tmpChoice, getuid())) return g_tmpChoice + "/";
    // The user's own folder under its usual name stays the user's: nothing to choose.
    const std::string usual = UsualTmpFolder();
    if (IsPrivateFolder(usual, getuid())) {
      g_tmpChoice = usual;
      return g_tmpChoice + "/";
    }
  }
  // Taken before the mutex: a thread that holds it may need the mutex.
  const int choiceLock = TakeChoiceLock();
  std::string chosen;
  try {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    g_tmpChoice = ChooseTmpFolder();
    chosen = g_tmpChoice + "/";
  } catch (...) {
    if (choiceLock >= 0) ::close(choiceLock);
    throw;
  }
  if (keepLock != nullptr) {
    *keepLock = choiceLock;
  } else if (choiceLock >= 0) {
    ::close(choiceLock);
  }
  return chosen;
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

namespace {

// A real folder of owner's, not a link to one, whose mode has none of the
// bits refused; made 0700 first when asked and missing.
int OpenFolderOf(const std::string& path, uid_t owner, bool make, mode_t refused) {
  // A trailing separator would have a link at the end followed.
  const std::string p = WithoutSeparator(path);
  if (make && ::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) errno = ENOTDIR;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != owner || (st.st_mode & refused) != 0) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenPrivateFolder(const std::string& path, uid_t owner, bool make) { return OpenFolderOf(path, owner, make, 077); }

int OpenOwnFolder(const std::string& path, uid_t owner, bool make) {
  return OpenFolderOf(path, owner, make, S_IWGRP | S_IWOTH);
}

bool IsPrivateFolder(const std::string& path, uid_t owner) {
  const int fd = OpenPrivateFolder(path, owner, false);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void SetSystemFoldersForTests(const std::string& runUser, const std::string& tmp, const std::string& home) {
  std::lock_guard<std::mutex> lock(g_foldersMutex);
  g_runUserRoot = runUser.empty() ? g_baseRunUserRoot : runUser;
  g_tmpRoot = tmp.empty() ? g_baseTmpRoot : tmp;
  g_home = home.empty() ? g_baseHome : home;
  g_tmpChoice.clear();
}

void SetBaseSystemFoldersForTests(const std::string& runUser, const std::string& tmp, const std::string& home) {
  {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    g_baseRunUserRoot = runUser.empty() ? "/run/user" : runUser;
    g_baseTmpRoot = tmp.empty() ? "/tmp" : tmp;
    g_baseHome = home;
  }
  SetSystemFoldersForTests({}, {}, {});
}

void SetFolderChoiceStepForTests(void (*step)(const char* name, const std::string& path)) { g_choiceStep = step; }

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
  return FromFileSystemPath(UserTmpFolder(nullptr));
}

HeldRuntimeFolder_t::HeldRuntimeFolder_t() {
  std::string login;
  {
    std::lock_guard<std::mutex> lock(g_foldersMutex);
    login = g_runUserRoot + "/" + std::to_string(getuid());
  }
  if (IsPrivateFolder(login, getuid())) {
    m_path = FromFileSystemPath(login + "/");
    return;
  }
  const std::string folder = UserTmpFolder(&m_choiceLock);
  try {
    m_path = FromFileSystemPath(folder);
  } catch (...) {
    if (m_choiceLock >= 0) ::close(m_choiceLock);
    throw;
  }
}

HeldRuntimeFolder_t::~HeldRuntimeFolder_t() {
  if (m_choiceLock >= 0) ::close(m_choiceLock);
}

std::wstring GetUserRuntimeFolder() { return HeldRuntimeFolder_t().GetPath(); }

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

namespace {

// The size in kilobytes (message 10101) or megabytes (10102) with the
// decimals given; "." whatever the user's locale.
std::wstring FormatIn(std::uint64_t bytes, bool megabytes, int decimals) {
  std::wostringstream text;
  text.imbue(std::locale::classic());
  text.setf(std::ios::fixed);
  text.precision(decimals);
  text << static_cast<double>(bytes) / (megabytes ? 1048576.0 : 1024.0);
  return ResString_t(megabytes ? 10102 : 10101, GLO_HERE).Format(text.str(), GLO_HERE);
}

}  // namespace

std::wstring FormatByteSize(std::uint64_t bytes) {
  const std::uint64_t kilobytes = (bytes + 512) / 1024;
  if (kilobytes < 1000) return ResString_t(10101, GLO_HERE).Format(std::to_wstring(kilobytes), GLO_HERE);
  return FormatIn(bytes, true, kilobytes < 10000 ? 2 : 1);
}

std::pair<std::wstring, std::wstring> FormatByteSizes(std::uint64_t first, std::uint64_t second) {
  std::pair<std::wstring, std::wstring> texts{FormatByteSize(first), FormatByteSize(second)};
  if (first == second || texts.first != texts.second) return texts;
  // The same text, so the same unit: both with more decimals of it. Seven
  // tell any two byte counts apart.
  const std::uint64_t kilobytes = (first + 512) / 1024;
  const bool megabytes = kilobytes >= 1000;
  for (int decimals = megabytes ? (kilobytes < 10000 ? 3 : 2) : 1; texts.first == texts.second && decimals <= 7;
       ++decimals) {
    texts = {FormatIn(first, megabytes, decimals), FormatIn(second, megabytes, decimals)};
  }
  return texts;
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
