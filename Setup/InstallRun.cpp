#include "InstallRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <memory>

#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "PackageChecks.h"
#include "Resources.h"
#include "System.h"

namespace setup {

namespace {

constexpr int IDCANCEL = 2;

InstallControls_t* Controls() { return InstallState().controls; }

std::wstring String(std::uint32_t id) {
  const InstallState_t& s = InstallState();
  return s.strings ? s.strings(id) : std::wstring();
}

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

void CutBefore(std::wstring& text, wchar_t c) {
  const std::size_t at = text.find(c);
  if (at != std::wstring::npos) text.erase(at);
}

void AppendEllipsis(std::wstring& text) {
  if (!Contains(text, L"...")) text += L"...";
}

std::wstring Percent(int value) { return std::to_wstring(value) + L"%"; }

// The number that runs from at to the next blank or the end; at moves there.
int ReadNumber(const std::wstring& text, std::size_t& at) {
  const std::size_t end = std::min(text.find(L' ', at), text.size());
  long long value = 0;
  bool negative = false;
  std::size_t i = at;
  if (i < end && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  for (; i < end && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - L'0'), 0x7FFFFFFFLL);
  }
  at = end;
  return static_cast<int>(negative ? -value : value);
}

void OnActionStart(const std::wstring& text) {
  const std::size_t at = text.find(L". ");
  if (at == std::wstring::npos) return;
  InstallState_t& s = InstallState();
  // "Action <time>: <name>. <description>"
  const std::size_t name = text.rfind(L": ", at);
  s.triggerWork = name != std::wstring::npos && text.compare(name + 2, at - name - 2, L"Triggers") == 0;
  if (s.triggerWork && Controls()) {
    Controls()->SetBarRange(0, 0);
    Controls()->SetPercentText(L"");
  }
  std::wstring kept = text.substr(at + 2);
  if (!kept.empty()) {
    kept = kept.substr(0, kActionTextLimit);
    AppendEllipsis(kept);
  }
  SetActionText(kept);
}

void OnActionData(const std::wstring& message) {
  const InstallState_t& s = InstallState();
  if (s.progressTotal == 0) return;
  // The trigger's own description stays while it works.
  if (s.triggerWork) return;
  std::wstring text = message;
  if (Contains(text, L"File:")) {
    if (Contains(text, L",")) {
      CutBefore(text, L',');
      const std::wstring file = text.size() > 6 ? text.substr(6) : std::wstring();
      text = glo::ExpandArgumentsCopy(String(230), {file}, __FILE__, __LINE__);
    } else if (Contains(text, L".")) {
      text = String(228);
    }
  } else if (Contains(text, L"Feature")) {
    CutBefore(text, L',');
  } else if (Contains(text, L"Key:")) {
    text = String(231);
  } else if (Contains(text, L"Shortcut:")) {
    text = String(232);
  } else if (text.size() > kActionTextLimit) {
    text = text.substr(0, kActionTextLimit) + L"...";
  }
  if (!s.forward) text = String(233);
  text = text.substr(0, kActionTextLimit);
  CutBefore(text, L',');
  AppendEllipsis(text);
  SetActionText(text);
}

void OnProgress(const std::wstring& text) {
  InstallState_t& s = InstallState();
  int f[4] = {0, 0, 0, 0};
  if (!ParseProgressRecord(text, f)) return;
  InstallControls_t* c = Controls();
  switch (f[0]) {
    case 0:
      s.progressTotal = f[1];
      s.forward = f[2] == 0;
      s.progressPosition = s.forward ? 0 : s.progressTotal;
      if (c) c->SetBarRange(0, s.progressTotal & 0xFFFF);
      s.scripting = f[3] == 1;
      break;
    case 1:
      s.actionDataCounts = f[2] != 0;
      break;
    case 2: {
      if (s.progressTotal == 0) break;
      s.triggerWork = false;
      if (c) c->SetBarRange(0, 100);
      s.progressPosition += s.forward ? f[1] : -f[1];
      double percent = static_cast<double>(s.progressPosition) / s.progressTotal * 100.0;
      percent = std::clamp(percent, 0.0, 100.0);
      const int value = static_cast<int>(percent);
      if (c) {
        c->SetBarPos(value);
        c->SetPercentText(Percent(value));
      }
      break;
    }
    default:
      break;
  }
}

void OnCommonData(const std::wstring& text) {
  InstallState_t& s = InstallState();
  int f[2] = {0, 0};
  if (!ParseCommonDataRecord(text, f)) return;
  if (f[0] == 0) {
    s.messageLanguage = static_cast<unsigned>(f[1]) & 0xFFFFu;
  } else if (f[0] == 2 && Controls()) {
    Controls()->ShowBar(f[1] != 0);
    Controls()->ShowCancel(f[1] != 0);
  }
}

int Box(const std::wstring& text, const wchar_t* caption, unsigned style) {
  InstallControls_t* c = Controls();
  return c ? c->MessageBox(text, caption, style, InstallState().messageLanguage) : 0;
}

}  // namespace

InstallState_t& InstallState() {
  static InstallState_t state;
  return state;
}

int InstallUIHandler(void* /*context*/, unsigned type, const wchar_t* text) {
  if (text == nullptr) return 0;
  const std::wstring message(text);
  const unsigned kind = type & 0xFF000000u;
  const unsigned style = type & 0x00FFFFFFu;
  switch (kind) {
    case INSTALLMESSAGE_FATALEXIT:
      return Box(message, L"FatalError", style);
    case INSTALLMESSAGE_ERROR:
      if (Controls()) Controls()->Beep(style & 0xF0);
      return Box(message, L"Error", style);
    case INSTALLMESSAGE_WARNING:
      return Box(message, L"Warning", style);
    case INSTALLMESSAGE_USER:
      return Box(message, L"User", style);
    case INSTALLMESSAGE_INFO:
      return 1;
    case INSTALLMESSAGE_FILESINUSE:
      Box(message, L"Warning", style);
      return 0;
    case INSTALLMESSAGE_RESOLVESOURCE:
      return 0;
    case INSTALLMESSAGE_OUTOFDISKSPACE:
      return Box(message, L"Error", style);
    case INSTALLMESSAGE_ACTIONSTART:
      OnActionStart(message);
      return 1;
    case INSTALLMESSAGE_ACTIONDATA:
      OnActionData(message);
      return 1;
    case INSTALLMESSAGE_PROGRESS:
      OnProgress(message);
      return InstallState().cancel == 1 ? IDCANCEL : 1;
    case INSTALLMESSAGE_COMMONDATA:
      OnCommonData(message);
      return 1;
    case INSTALLMESSAGE_INITIALIZE:
    case INSTALLMESSAGE_TERMINATE:
    case INSTALLMESSAGE_SHOWDIALOG:
      return 1;
    default:
      return 0;
  }
}

bool ParseProgressRecord(const std::wstring& text, int fields[4]) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    i += 3;
    switch (c) {
      case L'1':
        if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
        fields[0] = text[i] - L'0';
        ++i;
        break;
      case L'2':
        if (i > text.size()) return false;
        fields[1] = ReadNumber(text, i);
        if (fields[0] == 2 || fields[0] == 3) return true;
        break;
      case L'3':
        if (i > text.size()) return false;
        fields[2] = ReadNumber(text, i);
        if (fields[0] == 1) return true;
        break;
      case L'4':
        if (i > text.size()) return false;
        fields[3] = ReadNumber(text, i);
        return true;
      default:
        return false;
    }
    ++i;
  }
  return true;
}

bool ParseCommonDataRecord(const std::wstring& text, int fields[2]) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    i += 3;
    switch (c) {
      case L'1':
        if (i >= text.size() || text[i] < L'0' || text[i] > L'9') return false;
        fields[0] = text[i] - L'0';
        if (fields[0] == 1) return false;
        ++i;
        break;
      case L'2':
        if (i > text.size()) return false;
        fields[1] = ReadNumber(text, i);
        return true;
      default:
        return false;
    }
    ++i;
  }
  return true;
}

void SetActionText(const std::wstring& text) {
  if (Controls()) Controls()->SetActionText(text);
}

std::uint32_t PhaseStringId(int phase) {
  static const std::uint32_t ids[17] = {214, 215, 218, 216, 217, 220, 219, 221, 226,
                                        225, 222, 224, 223, 222, 227, 228, 229};
  return phase >= 0 && phase <= 16 ? ids[phase] : 0;
}

int SetProgressPercent(int percent, int phase) {
  InstallState_t& s = InstallState();
  InstallControls_t* c = Controls();
  if (phase != s.lastPhase) {
    s.lastPhase = phase;
    if (const std::uint32_t id = PhaseStringId(phase)) SetActionText(String(id));
  }
  if (percent != s.lastPercent) {
    const int value = std::clamp(percent, 1, 100);
    if (c) c->SetBarPos(value);
    if ((value > percent && s.lastPercent == 1) || (value < percent && s.lastPercent == 100)) return value;
    if (c) c->SetPercentText(Percent(value));
    s.lastPercent = value;
    percent = value;
  }
  if (c) c->PumpWaiting();
  return percent;
}

int AddProgressBytes(int bytes) {
  InstallState_t& s = InstallState();
  s.bytePosition += bytes;
  // Without a byte total there is nothing to relate the bytes to.
  if (s.byteTotal <= 0) return s.lastPercent;
  return SetProgressPercent(static_cast<int>(static_cast<double>(s.bytePosition) / s.byteTotal * 100.0), -1);
}

void ResetProgress(int byteTotal) {
  InstallState_t& s = InstallState();
  s.byteTotal = byteTotal;
  s.bytePosition = 0;
  if (InstallControls_t* c = Controls()) {
    c->SetBarPos(0);
    c->SetBarRange(0, 100);
    c->ShowBar(true);
    c->ShowPercent(true);
    c->UpdateNow();
  }
}

void HideProgress() {
  InstallState_t& s = InstallState();
  s.byteTotal = 0;
  if (InstallControls_t* c = Controls()) {
    c->SetBarPos(0);
    c->ShowBar(false);
    c->ShowPercent(false);
    c->SetActionText(L"");
    c->UpdateNow();
  }
}

std::string GetCommandLineDrive(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  const std::string& last = arguments.back();
  if (last.size() < 1 || last.front() != '/' || last.back() != '/') return {};
  if (last.find("/../") != std::string::npos || last.find('\0') != std::string::npos) return {};
  return last;
}

namespace {

int RunDpkg(InstallEnvironment_t& env, const Argv_t& argv) {
  std::uint32_t exitCode = 0;
  Launcher_t fallback;
  Launcher_t& launcher = env.launcher ? *env.launcher : fallback;
  if (!RunProgram(launcher, argv, true, exitCode)) return 0;
  return exitCode == ERROR_SUCCESS_REBOOT_REQUIRED ? 2 : 1;
}

}  // namespace

int UninstallProduct(InstallEnvironment_t& env, const std::string& productCode, bool /*quiet: dpkg asks nothing*/) {
  return RunDpkg(env, DpkgInstallerEngine_t(env.dpkg).RemoveCommand(productCode));
}

int InstallPackage(InstallEnvironment_t& env, const std::string& package, const std::wstring& /*properties*/,
                   bool /*quiet*/) {
  return RunDpkg(env, DpkgInstallerEngine_t(env.dpkg).InstallCommand(package, false));
}

bool IsWindowsInstallerBusy(const std::string& adminFolder) {
  for (const char* name : {"lock-frontend", "lock"}) {
    const std::string path = adminFolder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return true;
    }
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
    ::close(fd);
    if (held) return true;
  }
  return false;
}

bool AreDeviceInstallsPending(const std::string& queueFile) {
  struct stat st{};
  return ::stat(queueFile.c_str(), &st) == 0;
}

namespace {

bool Succeeded(unsigned result) {
  return result == ERROR_SUCCESS || result == ERROR_SUCCESS_REBOOT_INITIATED || result == ERROR_SUCCESS_REBOOT_REQUIRED;
}

// A working product: installed, perhaps with triggers still to run.
bool Working(const std::string& state) {
  return state == "installed" || state == "triggers-awaiting" || state == "triggers-pending";
}

// Left half-way by a dpkg run that failed.
bool HalfWay(const std::string& state) {
  return state == "half-installed" || state == "unpacked" || state == "half-configured";
}

}  // namespace

bool QueryPackage(InstallEnvironment_t& env, const std::string& name, std::string& state, std::string& version) {
  state.clear();
  version.clear();
  std::string text;
  std::uint32_t exitCode = 0;
  if (!CaptureProgram(DpkgInstallerEngine_t(env.dpkg).StatusCommand(name), text, exitCode) || exitCode != 0) return false;
  // "Status: install ok installed" and "Version: 2.1.3", one field a line.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Status: ", 0) == 0) {
      state = line.substr(line.rfind(' ') + 1);
    } else if (line.rfind("Version: ", 0) == 0) {
      version = line.substr(9);
    }
  }
  return !state.empty() && state != "not-installed";
}

namespace {

// A folder of Setup's own for the copy of the older version, gone at the end.
class PrivateFolder_t {
 public:
  PrivateFolder_t() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zirareroz-setup-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~PrivateFolder_t() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  PrivateFolder_t(const PrivateFolder_t&) = delete;
  PrivateFolder_t& operator=(const PrivateFolder_t&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A text with its placeholders filled; one that lacks a placeholder (a
// catalogue's own wording) is shown as it is.
std::wstring Fill(const std::wstring& text, const std::vector<std::wstring>& args) {
  try {
    return glo::ExpandArgumentsCopy(text, args, __FILE__, __LINE__);
  } catch (const glo::Exception_t&) {
    return text;
  }
}

std::string Join(const std::vector<std::string>& items, const char* between) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : between) + item;
  return out;
}

// A setting that did not reach the machine's store is told, not dropped.
void WriteSetting(InstallEnvironment_t& env, const std::wstring& key, const std::wstring& name,
                  const std::wstring& value) {
  StoreKeySecurity_t store;
  KeySecurity_t& security = env.keySecurity ? *env.keySecurity : store;
  const std::size_t slash = key.rfind(L'\\');
  if (slash != std::wstring::npos) CreateRegKeyWithDacl(registry::HKEY_LOCAL_MACHINE, key.substr(0, slash), security);
  CreateRegKeyWithDacl(registry::HKEY_LOCAL_MACHINE, key, security);
  if (!WriteRegString(registry::HKEY_LOCAL_MACHINE, key, name, value)) {
    Box(Fill(String(IDS_SETTING_NOT_WRITTEN), {name}), L"Warning", 0x30);
  }
}

// The finish page's text for a run that did not install the new version,
// by what dpkg says of the product now.
void SetOutcome(InstallEnvironment_t& env, bool cancelled) {
  InstallState_t& s = InstallState();
  std::string state, version;
  QueryPackage(env, kOlderProductCode, state, version);
  std::uint32_t id = 0;
  if (Working(state)) {
    id = cancelled ? IDS_CANCELLED_PRODUCT_STAYS : IDS_FAILED_PRODUCT_STAYS;
  } else if (!HalfWay(state)) {
    id = cancelled ? static_cast<std::uint32_t>(IDS_CANCELLED_NOT_INSTALLED) : kFailedInstallMessageId;
  } else {
    id = cancelled ? IDS_CANCELLED_LEFT_UNFINISHED : IDS_FAILED_LEFT_UNFINISHED;
  }
  s.outcomeMessageId = static_cast<int>(id);
  s.outcomeText = id == kFailedInstallMessageId || id == IDS_CANCELLED_NOT_INSTALLED
                      ? String(id)
                      : Fill(String(id), {FromUtf8(version)});
}

}  // namespace

bool Install(InstallEnvironment_t& env) {
  InstallState_t& s = InstallState();
  InstallControls_t* c = s.controls;
  if (c) c->ShowCancel(true);
  bool result = false;
  s.cancel = 0;
  s.packageSystemBusy = false;
  s.triggerWork = false;
  s.outcomeText.clear();
  if (c) c->SetStatusText(String(236));
  env.engine->SetInternalUI(kInternalUiLevel);
  env.engine->SetExternalUI(&InstallUIHandler, kExternalUiFilter, const_cast<wchar_t*>(L"TEST"));
  struct Wait_t {
    InstallControls_t* c;
    explicit Wait_t(InstallControls_t* controls) : c(controls) {
      if (c) c->WaitCursor(true);
    }
    ~Wait_t() {
      if (c) c->WaitCursor(false);
    }
  } wait(c);
  // Clicks given while the run works outside dpkg are taken at these points.
  const auto takeInput = [c] {
    if (c) c->TakeInput();
  };
  const auto ended = [c] {
    if (c) {
      c->ShowCancel(false);
      c->SetActionText(L"");
    }
    HideProgress();
    if (c) c->PumpWaiting();
  };

  // The older installation is the package the product package replaces: dpkg
  // upgrades it in place, so it keeps working until the new one is unpacked.
  // Only a product dpkg did not know before this run is Setup's to remove.
  std::string olderState, olderVersion;
  const bool olderKnown = QueryPackage(env, kOlderProductCode, olderState, olderVersion);
  const bool hadProduct = Working(olderState);
  const bool noProductBefore = !olderKnown || olderState == "config-files";

  std::wstring properties;
  std::vector<std::string> roots;
  env.drives.GetDriveList(roots);
  for (const std::string& root : roots) {
    if (env.drives.GetDriveType(root) != DRIVE_FIXED) continue;
    const std::string drive = root.back() == '/' ? root : root + "/";
    std::wstring folder;
    if (!ReadRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", folder)) {
      WriteSetting(env, kProductKey, L"InstallDir", FromUtf8(drive + "Daviza"));
    }
    properties = L"TARGETDIR=\"" + FromUtf8(drive) + L"\" LANG=" + String(180);
    break;
  }
  if (properties.empty()) {
    if (env.messageBox) env.messageBox(170, 0x40);
    if (env.finish) env.finish();
    return false;
  }

  std::string folder = GetCommandLineDrive(env.arguments);
  if (!folder.empty()) {
    folder += "bin/";
  } else {
    folder = env.moduleFolder;
  }
  const std::string package = folder + ToUtf8(String(194)) + ".deb";
  const auto cancelledBeforeDpkg = [&] {
    takeInput();
    if (s.cancel != 1) return false;
    SetOutcome(env, true);
    ended();
    return true;
  };
  if (cancelledBeforeDpkg()) return false;

  // Dependencies the machine lacks: dpkg would unpack the package and leave
  // it unconfigured. The system's package tool installs them when the user
  // agrees; what is still missing then stops the run before dpkg starts.
  std::vector<std::string> unmet;
  if (FindUnmetDependencies(env.dpkg, package, unmet) && !unmet.empty()) {
    std::string aptSaid;
    if (!env.aptGet.empty() && ::access(env.aptGet.c_str(), X_OK) == 0 &&
        Box(Fill(String(IDS_INSTALL_PACKAGES_QUESTION), {FromUtf8(Join(unmet, "\n"))}), L"Question", 0x24) == 6) {
      SetActionText(String(IDS_INSTALLING_PACKAGES));
      if (c) {
        c->SetBarRange(0, 0);
        c->SetPercentText(L"");
      }
      // The package tool is never stopped half-way either.
      s.packageSystemBusy = true;
      if (c) c->SetCancelText(String(IDS_CANCEL_AFTER_STEP));
      std::uint32_t exitCode = 0;
      InstallWithAptGet(env.aptGet, FirstNames(unmet), takeInput, aptSaid, exitCode);
      s.packageSystemBusy = false;
      if (c) {
        c->SetCancelText(String(234));
        c->SetBarRange(0, 100);
      }
      if (!FindUnmetDependencies(env.dpkg, package, unmet)) unmet.clear();
    }
    if (!unmet.empty()) {
      std::wstring text =
          Fill(String(IDS_MISSING_PACKAGES), {FromUtf8(Join(unmet, "\n")), FromUtf8(Join(FirstNames(unmet), " "))});
      // The tool's own words for why it could not.
      std::string said = aptSaid;
      while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
      if (said.size() > 1500) said = said.substr(said.size() - 1500);
      if (!said.empty()) text += L"\n\n" + FromUtf8(said);
      Box(text, L"Error", 0x10);
      SetOutcome(env, false);
      ended();
      return false;
    }
  }

  ResetProgress(0);
  // The driver package's rules; their outcome does not stop the run.
  if (env.installDrivers) {
    SetActionText(String(221));
    env.installDrivers();
  }
  if (cancelledBeforeDpkg()) return false;

  // dpkg cannot turn an upgrade back once the new version is unpacked; a
  // copy of the working version lets Setup put it back when the new one
  // fails to configure.
  std::unique_ptr<PrivateFolder_t> keep;
  std::string olderPackage;
  if (hadProduct) {
    keep = std::make_unique<PrivateFolder_t>();
    SetActionText(String(IDS_KEEPING_OLDER));
    if (!keep->Path().empty()) RepackInstalled(env.dpkg, kOlderProductCode, keep->Path(), olderPackage);
  }

  if (c) {
    c->ShowCancel(true);
    c->SetPercentText(L"");
  }
  ResetProgress(0);
  if (cancelledBeforeDpkg()) return false;
  // Once dpkg runs it is never stopped half-way, which would leave its
  // database for "dpkg --configure -a": a cancel then waits for its end, and
  // the button says so meanwhile.
  s.packageSystemBusy = true;
  if (c) c->SetCancelText(String(IDS_CANCEL_AFTER_STEP));
  unsigned r = env.engine->InstallProduct(package, properties);
  // A click given as dpkg ended is the last one the run can still follow.
  takeInput();
  s.packageSystemBusy = false;
  if (c) c->SetCancelText(String(234));
  // Neither a package that could not be opened nor a cancel before its start
  // lets dpkg change anything.
  const bool dpkgRan = r != ERROR_INSTALL_PACKAGE_OPEN_FAILED && r != ERROR_INSTALL_USEREXIT;
  const bool putHereByThisRun = dpkgRan && noProductBefore;

  std::string state, version;
  bool cancelled = r == ERROR_INSTALL_USEREXIT;
  if (Succeeded(r) && s.cancel == 1) {
    if (putHereByThisRun) {
      // The new package goes again, and the machine is as it was.
      if (c) {
        c->ShowCancel(false);
        c->SetActionText(String(233));
      }
      UninstallProduct(env, kOlderProductCode, true);
      r = ERROR_INSTALL_USEREXIT;
      cancelled = true;
    } else if (env.messageBox) {
      // The earlier version is gone; removing the new one would leave none.
      env.messageBox(IDS_CANCEL_TOO_LATE, 0x40);
    }
  } else if (!Succeeded(r) && QueryPackage(env, kOlderProductCode, state, version) && HalfWay(state)) {
    if (putHereByThisRun) {
      // A fresh install that failed half-way is taken out again, so dpkg's
      // database is left without an interrupted package.
      UninstallProduct(env, kOlderProductCode, true);
    } else if (hadProduct && !olderPackage.empty()) {
      // The upgrade failed after the older version was unpacked over: that
      // version goes back in.
      if (c) c->SetActionText(String(233));
      RunDpkg(env, DpkgInstallerEngine_t(env.dpkg).InstallCommand(olderPackage, false));
    }
  }

  if (Succeeded(r)) {
    result = true;
    // A restart the package asks for is passed on, so the finish offers it.
    if (r != ERROR_SUCCESS && env.requestReboot) env.requestReboot();
    // The package cannot write the settings store itself; where its program
    // lies is recorded for the finish page.
    std::wstring registered;
    if (!ReadRegString(registry::HKEY_LOCAL_MACHINE, kApplicationKey, L"InstallDir", registered)) {
      WriteSetting(env, kApplicationKey, L"InstallDir", FromUtf8(kInstalledProgramFolder));
    }
  } else {
    SetOutcome(env, cancelled);
  }
  ended();
  return result;
}

}  // namespace setup
