/*
 * Asks the server for builds newer than the running one, picks one, lets the user download it and
 * starts the installer. An answer is turned into an Update_t, whose list holds at most one file to
 * offer and, apart from it, a newer one that is too large. The Updater_t keeps that choice, asks
 * the server on first need, and reports through exceptions how Run ended. Installer and signature
 * lie in a folder private to the user, and the installer is started through the same descriptor it
 * was checked with.
 */
#include "UPD_Updater.h"

#include "AFX_MessageBox.h"
#include "UPD_Signature.h"
#include "UPD_SoftwareUpdatesDialog.h"
#include "WIN_BuildInfo.h"
#include "WIN_ChildProcess.h"
#include "WIN_Folders.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"
#include "WIN_RegKey.h"
#include "WIN_ResString.h"
#include "syserr.h"
#include "ui.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace upd {

namespace {

const std::wstring& ProductName() { return win::BuildInfo_t::Instance().GetProductName(); }

// A text of the string table, with the product name for "%1$@" where it has one.
std::wstring Text(std::uint32_t id) {
  // Format is called just for texts that contain the placeholder; the others are returned as they
  // are.
  const win::ResString_t text(id, GLO_HERE);
  if (text.Get().find(L"%1$@") == std::wstring::npos) return text.Get();
  return text.Format(ProductName(), GLO_HERE);
}

// BuildMajor becomes build and BuildMinor becomes revision. BuildRequests passes its four numbers
// in the same order, so a change here needs one there.
win::FileVersion_t VersionOf(const updpc2::Version_t& v) {
  return win::FileVersion_t{v.VersionMajor.Get(), v.VersionMinor.Get(), v.BuildMajor.Get(), v.BuildMinor.Get()};
}

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache.
std::string CacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative path is ignored, as the XDG rules ask, and the home folder is used instead.
  if (cache != nullptr && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.cache";
}

// Puts the error into errno first because SetLastErrorFromErrno reads it there. That also lets a
// caller report an error no system call gave, such as ENOTDIR for a folder with another owner.
void Fail(int error) {
  errno = error;
  syserr::SetLastErrorFromErrno();
  throw UpdateFailure_t(GLO_HERE);
}

// A folder of this user's alone: made 0700, and an existing one must be a
// real folder owned by the user (not a link planted in its place).
void MakePrivateFolder(const std::string& path) {
  // EEXIST is no failure yet: the checks below decide whether the existing entry can be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Fail(errno);
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder fails the S_ISDIR test instead of
  // passing for its target.
  if (::lstat(path.c_str(), &st) != 0) Fail(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) Fail(ENOTDIR);
  // The mask picks the rights of group and others: 0755 & 077 is 055 and gets corrected, 0700 &
  // 077 is 0 and is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) Fail(errno);
}

class SpawnLauncher_t : public InstallerLauncherIntf_t {
 public:
  // The very file that was checked is run, through its open descriptor,
  // which only the installer gets (not a program another thread starts
  // meanwhile).
  bool Launch(int fd, const std::wstring&) override {
    // Execution needs the x bit, which a downloaded file need not have. It is set through the
    // descriptor, not the path, so it applies to the file that was checked.
    if (::fchmod(fd, 0700) != 0) return false;
    win::SpawnRequest_t request;
    // The path is resolved in the child, where "self" is the child, so the descriptor must be open
    // there under the same number. The keep list sees to that although the file was opened with
    // O_CLOEXEC.
    request.program = "/proc/self/fd/" + std::to_string(fd);
    request.arguments = {request.program};
    request.keep = {fd};
    pid_t pid = 0;
    if (win::Spawn(request, pid) != 0) return false;
    // The installer runs on alone, and once it ends it must be waited for, or it would remain as a
    // zombie process.
    win::ReapWhenEnded(pid);
    return true;
  }
};

std::mutex g_launcherMutex;
InstallerLauncherIntf_t* g_launcher = nullptr;
// Zero until SetOsVersion is called. It lies below each threshold in GetPartNumberCandidates,
// which then yields the plain part number alone.
std::uint16_t g_osVersion = 0;

}  // namespace

UpdateFile_t::UpdateFile_t(const updpc2::Update_t& update)
    : version(VersionOf(update.Version)),
      changeDescription(update.ChangeDescriptionFile.Get()),
      size(update.UpdateFile.Size.Get()),
      location(update.UpdateFile.Location.Get()),
      buildType(update.Version.BuildType.Get()) {}

void UpdateFilesList_t::AddNewest(const updpc2::Response_t& response) {
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  AddNewest(response, info.GetVersion(), info.IsReleaseBuild());
}

// Adds at most one file, the newest acceptable one. If a release build 1.0 is answered with
// Release 1.1, Beta 1.3 and a Release 1.2 over the size limit, 1.1 is added, 1.2 is kept as too
// large and 1.3 is passed over.
void UpdateFilesList_t::AddNewest(const updpc2::Response_t& response, const win::FileVersion_t& program,
                                  bool releaseBuild) {
  try {
    std::vector<UpdateFile_t> acceptable;
    glo::Optional_t<UpdateFile_t> tooLarge;
    for (const updpc2::Update_t& u : response.Update) {
      const UpdateFile_t file(u);
      const bool typeOk = file.buildType == L"Release" || (!releaseBuild && file.buildType == L"Beta");
      // The comparison is strict, so the running version itself is not offered again.
      if (!typeOk || !(program < file.version)) continue;
      if (file.size <= kMaxInstallerKb) {
        acceptable.push_back(file);
      } else if (!tooLarge.IsSet() || tooLarge->version < file.version) {
        tooLarge = file;
      }
    }
    // The sort is stable, so of two files with equal versions the one listed later in the response
    // ends up at the back and is chosen.
    std::stable_sort(acceptable.begin(), acceptable.end(),
                     [](const UpdateFile_t& a, const UpdateFile_t& b) { return a.version < b.version; });
    // A file that is too large is worth telling about just when it is newer than the best one that
    // can be offered.
    if (tooLarge.IsSet() && (acceptable.empty() || acceptable.back().version < tooLarge->version)) {
      m_tooLarge = tooLarge;
    }
    // Thrown and caught within this method: having no update is a normal result and leaves the
    // list empty. m_tooLarge is set before this, so it is kept.
    if (acceptable.empty()) throw NoUpdateAvailable_t(GLO_HERE);
    push_back(acceptable.back());
  } catch (const NoUpdateAvailable_t&) {
  }
}

Update_t::Update_t(const std::wstring& productName, const updpc2::Response_t& response)
    : m_productName(productName) {
  m_files.AddNewest(response);
}

UpdateSettings_t::UpdateSettings_t() {
  // Without the machine-wide key both pointers stay null, and the getters return their fallbacks.
  if (!win::MachineMakerKeyExists()) return;
  m_urlPath = std::make_unique<win::ConstRegValue_t<std::wstring>>(win::GetMachineMakerKey(), L"UpdateUrlPath");
  m_servletName =
      std::make_unique<win::ConstRegValue_t<std::wstring>>(win::GetMachineMakerKey(), L"UpdatePCUpdateServletName");
}

const UpdateSettings_t& UpdateSettings_t::Instance() {
  static const UpdateSettings_t settings;
  return settings;
}

std::wstring UpdateSettings_t::GetUrlPath() const {
  static const std::wstring fallback = L"support/";
  return m_urlPath && m_urlPath->IsSet() ? m_urlPath->Get() : fallback;
}

std::wstring UpdateSettings_t::GetServletName() const {
  static const std::wstring fallback = L"ZIDorazazuVerare.jsp";
  return m_servletName && m_servletName->IsSet() ? m_servletName->Get() : fallback;
}

std::wstring GetServletPath() {
  if (!win::MachineMakerKeyExists()) return L"support/ZIDorazazuVerare.jsp";
  const UpdateSettings_t& s = UpdateSettings_t::Instance();
  // The parts are joined without a separator, so a configured path must end in a slash, as the
  // fallback "support/" does.
  return s.GetUrlPath() + s.GetServletName();
}

// Replaces the last two characters by the suffix of each system not newer than v, newest first,
// and puts the number itself last. For "1234EN" and 0x600 the result is "1234VS", "1234XP",
// "12342K", "1234EN". ChooseUpdate treats this order as the order of preference. A number shorter
// than two characters gets no variants.
std::vector<std::wstring> GetPartNumberCandidates(const std::wstring& partNumber, std::uint16_t v) {
  std::vector<std::wstring> candidates;
  const struct {
    std::uint16_t from;
    const wchar_t* suffix;
  } suffixes[] = {{0x601, L"W7"}, {0x600, L"VS"}, {0x501, L"XP"}, {0x500, L"2K"}};
  for (const auto& s : suffixes) {
    if (v >= s.from && partNumber.size() >= 2) candidates.push_back(partNumber.substr(0, partNumber.size() - 2) + s.suffix);
  }
  candidates.push_back(partNumber);
  return candidates;
}

std::uint16_t GetOsVersion() { return g_osVersion; }
void SetOsVersion(std::uint16_t version) { g_osVersion = version; }

// Sends one request for each candidate, all with the same version and language, so that a single
// exchange covers every variant.
updpc2::Requests_t BuildRequests(std::uint16_t language) {
  const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
  const win::FileVersion_t& v = info.GetVersion();
  const updpc2::Version_t version(v.major, v.minor, v.build, v.revision, updpc2::BuildType_t(info.GetBuildType()));
  std::vector<updpc2::Request_t> requests;
  for (const std::wstring& candidate : GetPartNumberCandidates(info.GetPartNumber(), GetOsVersion())) {
    requests.emplace_back(updpc2::PartNumber_t(candidate), version, updpc2::unsignedShort_t(language));
  }
  return updpc2::Requests_t(xml::Vector_t<updpc2::Request_t>(requests));
}

updpc2::Responses_t SendRequests(net::ServerSession_t& session, const updpc2::Requests_t& requests) {
  xml::WildcardPtr_t answer;
  session.PostRequest(GetServletPath(), requests, updpc2::GetSchemaMap(kSchemaResourceId), answer,
                      glo::Optional_t<std::wstring>(Text(9829)));
  // The type is tested before As takes the answer as Responses_t. An answer of another type is an
  // error, not an empty list.
  if (!answer.Is<updpc2::Responses_t>()) throw InvalidResponse_t(GLO_HERE);
  return answer.As<updpc2::Responses_t>();
}

// The order of the candidates decides, not that of the responses. The first update with a file to
// offer wins. If none has one, the first that matched is returned, so its note about a file that
// is too large is not lost.
Update_t ChooseUpdate(const std::vector<updpc2::Response_t>& responses, const std::vector<std::wstring>& candidates) {
  std::unique_ptr<Update_t> first;
  for (const std::wstring& candidate : candidates) {
    for (const updpc2::Response_t& r : responses) {
      if (r.RequestedPartNumber.Get() != candidate) continue;
      // Building the Update_t already filters and chooses through AddNewest, so an empty list here
      // means this response has nothing to offer.
      Update_t update(ProductName(), r);
      if (!update.GetUpdateFiles().empty()) return update;
      if (!first) first = std::make_unique<Update_t>(update);
    }
  }
  // Answers to part numbers that were never asked about choose nothing.
  if (!first) throw InvalidResponse_t(GLO_HERE);
  return *first;
}

// The folder is created and checked on the first call and its path is remembered. If a step fails,
// path stays empty and the next call tries again.
std::wstring GetUpdateFolder() {
  static std::mutex mutex;
  static std::wstring path;
  std::lock_guard<std::mutex> lock(mutex);
  if (path.empty()) {
    const std::string cache = CacheFolder();
    // Makes one level only, so the parent of the cache folder must exist. The cache folder is
    // shared with other programs, so its owner and rights are not checked, unlike those of the
    // folder inside it.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) Fail(errno);
    const std::string folder = cache + "/Daviza Software Updates";
    MakePrivateFolder(folder);
    path = win::FromFileSystemPath(folder) + L"/";
  }
  return path;
}

std::wstring GetInstallerPath() { return GetUpdateFolder() + ProductName() + L".exe"; }

// The same ".sig" suffix is added to the download address in the dialog.
std::wstring GetSignaturePath() { return GetInstallerPath() + L".sig"; }

// Clears away both files and leftovers of broken downloads. It is an attempt: a file that is not
// there is passed over, and the two exception types caught at the end are dropped.
void RemoveDownloadedUpdate() {
  try {
    for (const std::wstring& path : {GetInstallerPath(), GetSignaturePath()}) {
      // unlink removes a read-only file, a pipe, and a link itself rather
      // than its target; a folder in the file's place goes with what it
      // holds, never following a link inside it.
      const std::string name = win::FileSystemPath(path);
      // For a folder, unlink fails with EISDIR on Linux and with EPERM under POSIX. Other errors,
      // such as a missing file, need no further step.
      if (::unlink(name.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) {
        // With an error code remove_all reports failures there instead of throwing, so the loop
        // goes on to the second path.
        std::error_code error;
        std::filesystem::remove_all(name, error);
      }
    }
    // Downloads are written beside the installer: what a run that ended
    // mid-way left there ("zdl" and six characters) would stay for good.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(win::FileSystemPath(GetUpdateFolder()).c_str()),
                                                      &::closedir);
    if (folder) {
      while (const dirent* entry = ::readdir(folder.get())) {
        // "zdl" and six characters make 9, so "zdlAb12Cd" is removed while the installer and
        // longer names beginning with "zdl" stay.
        if (std::strlen(entry->d_name) == 9 && std::strncmp(entry->d_name, "zdl", 3) == 0) {
          ::unlinkat(::dirfd(folder.get()), entry->d_name, 0);
        }
      }
    }
  } catch (const UpdateFailure_t&) {
  } catch (const win::Error_t&) {
  }
}

// The launcher is not copied, so it must live until it is replaced. Null brings back the built-in
// one.
void SetInstallerLauncher(InstallerLauncherIntf_t* launcher) {
  std::lock_guard<std::mutex> lock(g_launcherMutex);
  g_launcher = launcher;
}

Updater_t::Updater_t() = default;
Updater_t::~Updater_t() = default;

void Updater_t::RequestUpdates() {
  try {
    const std::uint16_t language = win::GetResourceLanguage();
    const updpc2::Requests_t requests = BuildRequests(language);
    std::vector<updpc2::Response_t> responses;
    {
      net::ServerSession_t session(0);
      const updpc2::Responses_t answer = SendRequests(session, requests);
      // The responses are copied out, so the session can end with this block, before the choice is
      // made.
      responses.assign(answer.Response.begin(), answer.Response.end());
    }
    if (responses.empty()) throw InvalidResponse_t(GLO_HERE);
    const win::BuildInfo_t& info = win::BuildInfo_t::Instance();
    // Assigned when everything has succeeded. After an exception m_update keeps its old value,
    // null on a first request, so the next call asks again. The candidates are the same list
    // BuildRequests used.
    m_update = std::make_unique<Update_t>(
        ChooseUpdate(responses, GetPartNumberCandidates(info.GetPartNumber(), GetOsVersion())));
  } catch (const net::HttpCommError_t&) {
    throw UpdateAvailabilityUnknownException_t(GLO_HERE);
  } catch (const net::InvalidResponse_t&) {
    afx::MessageBox(Text(9814), afx::MB_OK);
    throw UpdateAvailabilityUnknownException_t(GLO_HERE);
  }
}

bool Updater_t::IsUpdateAvailable() {
  if (!m_update) RequestUpdates();
  return !m_update->GetUpdateFiles().empty();
}

// Null until an answer has arrived, so IsUpdateAvailable has to be called first. The pointer leads
// into m_update and is valid as long as that object is.
const UpdateFile_t* Updater_t::GetTooLargeUpdate() const {
  if (!m_update || !m_update->GetUpdateFiles().GetTooLarge().IsSet()) return nullptr;
  return &m_update->GetUpdateFiles().GetTooLarge().Get();
}

// Returns normally just when the installer was started; the other outcomes leave as exceptions.
void Updater_t::Run() {
  if (!m_update) RequestUpdates();
  try {
    SoftwareUpdatesDialog_t dialog(*m_update);
    const int result = dialog.DoModal();
    if (result == ui::IDOK && dialog.IsDownloaded()) {
      StartInstaller(m_update->GetUpdateFiles().front());
      return;
    }
    // IDOK without a download means that saving was refused or the transfer did not finish. It is
    // kept apart from a plain "No", which is reported as declined.
    if (result == ui::IDOK) throw UpdateNotDownloadedException_t(GLO_HERE);
    throw UserDeclinedUpdateException_t(GLO_HERE);
  } catch (const net::HttpCommError_t&) {
    throw UpdateNotDownloadedException_t(GLO_HERE);
  } catch (const UpdateFailure_t&) {
    afx::MessageBox(Text(9826), afx::MB_OK);
    throw UpdateAvailabilityUnknownException_t(GLO_HERE);
  }
}

// Checks the downloaded file and launches it. A failed check also removes the files, while a
// verified installer that could not be started stays in place.
void Updater_t::StartInstaller(const UpdateFile_t& file) {
  bool started = false;
  const std::wstring path = GetInstallerPath();
  // Checked and run through one descriptor, so the file cannot change
  // between. Opened without waiting: a pipe in its place would wait for a
  // writer for ever; the check takes nothing but a regular file.
  const int fd = ::open(win::FileSystemPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool verified = false;
  if (fd >= 0) {
    verified = VerifyInstaller(fd, file.size, GetSignaturePath());
    if (verified) {
      // Held during Launch too, so the launcher cannot be exchanged while it is in use. A launcher
      // must not call SetInstallerLauncher from Launch, as that would wait for this same lock.
      std::lock_guard<std::mutex> lock(g_launcherMutex);
      static SpawnLauncher_t spawn;
      InstallerLauncherIntf_t& launcher = g_launcher != nullptr ? *g_launcher : spawn;
      started = launcher.Launch(fd, path);
    }
    ::close(fd);
  }
  // A download that failed its check is of no use: it goes now, not at the
  // next start.
  if (!verified) RemoveDownloadedUpdate();
  // Covers a file that could not be opened, a failed check and a failed launch; the user sees the
  // same message for all three.
  if (!started) {
    afx::MessageBox(Text(9813), afx::MB_OK);
    throw UpdaterException_t(GLO_HERE);
  }
}

void CheckForUpdates() {
  try {
    Updater_t updater;
    // Must come before GetTooLargeUpdate, because this call fetches the answer that the other one
    // reads.
    const bool available = updater.IsUpdateAvailable();
    const UpdateFile_t* tooLarge = updater.GetTooLargeUpdate();
    // Shown even when another update is available: the newest build may be too large while an
    // older one can still be offered next.
    if (tooLarge != nullptr) {
      const auto [size, most] =
          win::FormatByteSizes(std::uint64_t{tooLarge->size} * 1024, std::uint64_t{kMaxInstallerKb} * 1024);
      afx::MessageBox(win::ResString_t(9831, GLO_HERE)
                          .Format({ProductName(), FormatVersion(tooLarge->version), size, most}, GLO_HERE),
                      afx::MB_ICONINFORMATION);
    }
    if (available) {
      updater.Run();
      // Reached when Run has returned, so the program is asked to close just after the installer
      // was started. The message is posted, which lets this function finish before the window
      // handles it.
      if (const ui::Window_t main = ui::GetMainWindow()) main.PostMessage(ui::WM_CLOSE, 0, 0);
    } else if (tooLarge == nullptr) {
      // Not shown after the message about a file that is too large, which would contradict it.
      afx::MessageBox(Text(9808), afx::MB_ICONINFORMATION);
    }
  } catch (const UpdaterException_t&) {
  }
}

}  // namespace upd
