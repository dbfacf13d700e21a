#include "InstallRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "DriverInfo.h"
#include "Files.h"
#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "IOU_FindDevices.h"
#include "PackageChecks.h"
#include "PackageRun.h"
#include "Resources.h"
#include "System.h"
#include "THR_Thread.h"
#include "Traces.h"
#include "WIN_StructuredException.h"

namespace setup {

namespace {

constexpr int IDCANCEL = 2;

// A hang-up, an interrupt or a request to end that came while the run held
// them: the signal's number, 0 for none.
volatile std::sig_atomic_t g_endSignal = 0;

extern "C" void OnEndSignal(int signal) { g_endSignal = signal; }

bool CancelWanted() { return InstallState().cancel == 1 || g_endSignal != 0; }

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

// What the cancel meant before a wait for another program's lock began.
bool g_busyBeforeLockWait = false;

// Another program holds the package system: the status line says that
// Setup waits for it, and a cancel meanwhile ends the run at once, as
// nothing of Setup's own works on the machine yet. Once the wait is over the
// page says again that Setup installs, and the cancel means what it meant.
void ShowLockWait(bool waiting) {
  InstallState_t& s = InstallState();
  if (s.lockWait == waiting) return;
  s.lockWait = waiting;
  if (waiting) {
    g_busyBeforeLockWait = s.packageSystemBusy;
    s.packageSystemBusy = false;
  } else {
    s.packageSystemBusy = g_busyBeforeLockWait;
  }
  InstallControls_t* c = Controls();
  if (c == nullptr) return;
  c->SetStatusText(String(waiting ? static_cast<std::uint32_t>(IDS_WAITING_FOR_PACKAGE_LOCK) : 236u));
  c->SetCancelText(String(s.packageSystemBusy ? static_cast<std::uint32_t>(IDS_CANCEL_AFTER_STEP) : 234u));
  if (waiting) {
    c->SetBarRange(0, 0);
    c->SetPercentText(L"");
    c->SetActionText(L"");
  }
  c->UpdateNow();
}

void OnActionStart(const std::wstring& text) {
  const std::size_t at = text.find(L". ");
  if (at == std::wstring::npos) return;
  InstallState_t& s = InstallState();
  // "Action <time>: <name>. <description>"
  const std::size_t name = text.rfind(L": ", at);
  const bool lockWait = name != std::wstring::npos && text.compare(name + 2, at - name - 2, kLockWaitAction) == 0;
  ShowLockWait(lockWait);
  if (lockWait) return;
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
      // The engine's start, after any wait for another program's lock.
      ShowLockWait(false);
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
  // Setup is to end: no box may wait for an answer.
  if (g_endSignal != 0) return 0;
  InstallControls_t* c = Controls();
  return c ? c->MessageBox(text, caption, style, InstallState().messageLanguage) : 0;
}

}  // namespace

InstallState_t& InstallState() {
  static InstallState_t state;
  return state;
}

int PendingEndSignal() { return g_endSignal; }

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
      return CancelWanted() ? IDCANCEL : 1;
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

// dpkg detached from Setup, as the product's own run: it ends its work
// whatever becomes of Setup meanwhile.
int RunDpkg(InstallEnvironment_t& env, const Argv_t& argv) {
  MessagePump_t* pump = env.launcher ? env.launcher->pump : nullptr;
  const auto idle = [pump] {
    if (pump) pump->DispatchNonInput();
  };
  // Run into another program's lock, dpkg would only fail.
  if (WaitForPackageLock(DpkgAdminFolder(env.dpkg), idle) != LockWait_t::Free) return 0;
  std::string output;
  std::uint32_t exitCode = 0;
  if (!RunPackageTool(argv, {}, idle, output, exitCode)) return 0;
  return exitCode == ERROR_SUCCESS_REBOOT_REQUIRED ? 2 : 1;
}

}  // namespace

int UninstallProduct(InstallEnvironment_t& env, const std::string& productCode, bool /*quiet: dpkg asks nothing*/,
                     bool purge) {
  return RunDpkg(env, DpkgInstallerEngine_t(env.dpkg).RemoveCommand(productCode, purge, true));
}

int InstallPackage(InstallEnvironment_t& env, const std::string& package, const std::wstring& /*properties*/,
                   bool /*quiet*/) {
  return RunDpkg(env, DpkgInstallerEngine_t(env.dpkg).InstallCommand(package, false));
}

bool IsWindowsInstallerBusy(const std::string& adminFolder) { return PackageSystemLocked(adminFolder); }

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
  for (const std::string& line : SplitLines(text)) {
    if (line.rfind("Status: ", 0) == 0) {
      state = line.substr(line.rfind(' ') + 1);
    } else if (line.rfind("Version: ", 0) == 0) {
      version = line.substr(9);
    }
  }
  return !state.empty() && state != "not-installed";
}

namespace {

// Setup's copy folders are "setup-" and mkdtemp's six letters; one kept
// past Setup's end is "kept-" and the same letters.
constexpr const char* kCopyPrefix = "setup-";
constexpr const char* kKeptPrefix = "kept-";

bool IsCopyName(const std::string& name) {
  const std::size_t prefix = std::strlen(kCopyPrefix);
  return name.size() == prefix + 6 && name.compare(0, prefix, kCopyPrefix) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                     [](unsigned char ch) { return std::isalnum(ch) != 0; });
}

// A folder of Setup's own for what dpkg reads (the copy of the older
// version, the package's name), gone at the end, inside a folder only root
// (the owner) may change: one that others can write to would let them swap
// what dpkg installs as root. Setup holds a lock on it while it lives, so
// that neither the start of a later Setup nor the product's purge takes it
// for one left behind. The lock is Setup's alone: every program dpkg starts
// (scripts, triggers, the daemons they leave) would hold it too, and could
// let it go. Once Setup has gone, dpkg's own lock says that dpkg still reads
// from the folder (see RemoveStaleCopies).
class PrivateFolder_t {
 public:
  PrivateFolder_t(const std::string& parent, unsigned owner) {
    if (parent.empty() || parent[0] != '/') return;
    struct stat st{};
    if (::lstat(parent.c_str(), &st) != 0) {
      if (::mkdir(parent.c_str(), 0755) != 0) return;
      m_madeParent = parent;
    }
    if (!IsTrustedCacheFolder(parent, owner)) return;
    // One taken away between its making and its lock is made again.
    for (int attempt = 0; attempt < 3 && m_path.empty(); ++attempt) {
      std::string pattern = parent + "/" + kCopyPrefix + "XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) return;
      const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat held{}, named{};
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
          ::lstat(pattern.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        m_path = pattern;
        m_lock = fd;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  ~PrivateFolder_t() {
    if (!m_path.empty()) DeleteFolderTree(m_path);
    if (m_lock >= 0) ::close(m_lock);
    if (!m_madeParent.empty()) ::rmdir(m_madeParent.c_str());
  }
  PrivateFolder_t(const PrivateFolder_t&) = delete;
  PrivateFolder_t& operator=(const PrivateFolder_t&) = delete;
  const std::string& Path() const { return m_path; }
  // Keeps the folder past Setup's end, under a name a later Setup's start
  // leaves alone (the product's purge takes it); where the file now lies.
  std::string Keep(const std::string& file) {
    if (m_path.empty()) return {};
    const std::size_t slash = m_path.rfind('/');
    std::string folder = m_path.substr(0, slash + 1) + kKeptPrefix + m_path.substr(slash + 1 + std::strlen(kCopyPrefix));
    if (std::rename(m_path.c_str(), folder.c_str()) != 0) folder = m_path;
    m_path.clear();
    m_madeParent.clear();
    return folder + file.substr(file.rfind('/'));
  }

 private:
  std::string m_path;
  std::string m_madeParent;
  int m_lock = -1;
};

}  // namespace

void RemoveStaleCopies(const std::string& workFolder, unsigned owner, const std::string& adminFolder) {
  // In a folder others may change, a name proves nothing.
  if (!IsTrustedCacheFolder(workFolder, owner)) return;
  // A dpkg at work may read from the folder of a Setup that has gone.
  if (PackageSystemLocked(adminFolder)) return;
  std::error_code ec;
  std::vector<std::string> stale;
  for (const auto& entry : std::filesystem::directory_iterator(workFolder, ec)) {
    if (IsCopyName(entry.path().filename().string())) stale.push_back(entry.path().string());
  }
  for (const std::string& path : stale) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    // Held: a running Setup's. Removed while this one holds it.
    if (::fstat(fd, &st) == 0 && st.st_uid == owner && ::flock(fd, LOCK_EX | LOCK_NB) == 0) DeleteFolderTree(path);
    ::close(fd);
  }
}

void RunAside(const std::function<void()>& work, const std::function<void()>& idle) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr fault;
  std::thread worker = thr::StartThread([&] {
    try {
      work();
    } catch (const win::StructuredException_t&) {
      fault = std::current_exception();
    } catch (const glo::Assert_t&) {
      fault = std::current_exception();
    } catch (const std::exception&) {
      // A copy that could not be made is no copy; the run goes on without.
    } catch (...) {
      fault = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
    lock.unlock();
    if (idle) idle();
    lock.lock();
  }
  lock.unlock();
  worker.join();
  // A fault goes on as though the work had run here, to the fault reporter.
  if (fault) std::rethrow_exception(fault);
}

namespace {

// While the run changes the machine, a hang-up (the terminal that started
// Setup was closed), an interrupt or a request to end is taken as a cancel,
// so the package system is never left half-way by Setup's end; Setup ends
// once the run has left the machine sound. A write to a pipe nobody reads no
// longer ends Setup either. A signal that came ignored (nohup, a script's
// background job) stays ignored: whoever started Setup asked for that, and
// it is no cancel.
class HeldSignals_t {
 public:
  HeldSignals_t() {
    g_endSignal = 0;
    struct sigaction held{};
    held.sa_handler = &OnEndSignal;
    sigemptyset(&held.sa_mask);
    held.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kHeld); ++i) {
      ::sigaction(kHeld[i], nullptr, &m_old[i]);
      if (m_old[i].sa_handler != SIG_IGN && !IgnoredAtStart(kHeld[i])) ::sigaction(kHeld[i], &held, nullptr);
    }
    struct sigaction ignored{};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    ::sigaction(SIGPIPE, &ignored, &m_oldPipe);
  }
  ~HeldSignals_t() {
    for (std::size_t i = 0; i < std::size(kHeld); ++i) ::sigaction(kHeld[i], &m_old[i], nullptr);
    ::sigaction(SIGPIPE, &m_oldPipe, nullptr);
    // Read once the run no longer holds them: one that comes later ends Setup itself.
    InstallState().endSignal = g_endSignal;
  }
  HeldSignals_t(const HeldSignals_t&) = delete;
  HeldSignals_t& operator=(const HeldSignals_t&) = delete;

 private:
  static constexpr int kHeld[] = {SIGHUP, SIGINT, SIGTERM};
  struct sigaction m_old[std::size(kHeld)] {};
  struct sigaction m_oldPipe {};
};

// Waits for another program's lock on the package system with the page
// saying so, until a cancel (or Setup's end) comes.
LockWait_t WaitOnPage(const std::string& adminFolder, const std::function<void()>& idle) {
  if (!PackageSystemLocked(adminFolder)) return LockWait_t::Free;
  ShowLockWait(true);
  const LockWait_t waited = WaitForPackageLock(adminFolder, idle, CancelWanted);
  ShowLockWait(false);
  return waited;
}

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
  HeldSignals_t held;
  InstallState_t& s = InstallState();
  InstallControls_t* c = s.controls;
  if (c) c->ShowCancel(true);
  bool result = false;
  s.cancel = 0;
  s.endSignal = 0;
  s.packageSystemBusy = false;
  s.lockWait = false;
  s.triggerWork = false;
  s.outcomeText.clear();
  s.keptCopyText.clear();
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
  // A step's text is drawn before the step keeps the page from drawing.
  const auto showAction = [c](const std::wstring& text) {
    SetActionText(text);
    if (c) c->UpdateNow();
  };

  // The older installation is the package the product package replaces: dpkg
  // upgrades it in place, so it keeps working until the new one is unpacked.
  // Only a product dpkg did not know before this run is Setup's to remove.
  std::string olderState, olderVersion;
  const bool olderKnown = QueryPackage(env, kOlderProductCode, olderState, olderVersion);
  const bool hadProduct = Working(olderState);
  const bool noProductBefore = !olderKnown || olderState == "config-files";
  // An earlier version that kept no record of what it put beside the
  // package (the package begins it): what is recognisably its own is
  // recorded once this one is in.
  const bool fromBeforeTheRecord = olderKnown && (!RecordBegun() || RecordBegunOverAnEarlierVersion());

  // The drive is chosen now; what the run writes of it waits for the product.
  std::wstring properties;
  std::string targetDrive;
  std::vector<std::string> roots;
  env.drives.GetDriveList(roots);
  for (const std::string& root : roots) {
    if (env.drives.GetDriveType(root) != DRIVE_FIXED) continue;
    targetDrive = root.back() == '/' ? root : root + "/";
    properties = L"TARGETDIR=\"" + FromUtf8(targetDrive) + L"\" LANG=" + String(180);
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
  // Looked at between every two steps: a cancel (or Setup's end) before the
  // product's dpkg leaves the machine as the run found it.
  const auto cancelledBeforeDpkg = [&] {
    takeInput();
    if (!CancelWanted()) return false;
    SetOutcome(env, true);
    ended();
    return true;
  };
  if (cancelledBeforeDpkg()) return false;
  // The package file is read once, as root, into a copy nobody can change:
  // its dependencies are looked up in, and dpkg installs, the very bytes
  // read here, whatever becomes of the file in the folder (a stick the user
  // owns) meanwhile. Without a copy there is nothing to install.
  PackageCopy_t copy;
  bool copied = false;
  const std::string packageName = ToUtf8(String(194)) + ".deb";
  RunAside([&] { copied = copy.Take(folder + packageName); }, takeInput);
  const std::string package = copied ? copy.Path() : std::string();
  // dpkg reads the copy twice, the second time after the package's first
  // script: by a descriptor of its own, never by Setup's, so that the
  // product still goes in when Setup ends meanwhile; and by the package's
  // name, which its words then give, in a folder of Setup's own.
  std::string dpkgPackage = copy.ToolPath().empty() ? package : copy.ToolPath();
  std::unique_ptr<PrivateFolder_t> named;
  if (!copy.ToolPath().empty()) {
    named = std::make_unique<PrivateFolder_t>(env.workFolder, env.workOwner);
    const std::string link = named->Path() + "/" + packageName;
    if (!named->Path().empty() && ::symlink(copy.ToolPath().c_str(), link.c_str()) == 0) dpkgPackage = link;
  }
  if (cancelledBeforeDpkg()) return false;

  // What the run puts beside the package, as it is now: a run that ends
  // without the product puts it back so.
  const SettingsTraces_t settingsBefore = SettingsTraces_t::Note(
      {{kProductKey, L"InstallDir"}, {kApplicationKey, L"InstallDir"}, {iou::kDevicesKey, iou::kUsbDeviceIdsValue}},
      AddedKeys());
  const std::function<void()> putBackDrivers = env.noteDrivers ? env.noteDrivers() : nullptr;

  // Dependencies the machine lacks: dpkg would unpack the package and leave
  // it unconfigured. The system's package tool installs them when the user
  // agrees; what is still missing then stops the run before dpkg starts.
  std::vector<std::string> unmet;
  if (FindUnmetDependencies(env.dpkg, package, unmet) && !unmet.empty()) {
    std::string aptSaid;
    bool aptRan = false;
    const bool useApt =
        !env.aptGet.empty() && ::access(env.aptGet.c_str(), X_OK) == 0 &&
        Box(Fill(String(IDS_INSTALL_PACKAGES_QUESTION), {FromUtf8(Join(unmet, "\n"))}), L"Question", 0x24) == 6;
    if (cancelledBeforeDpkg()) return false;
    if (useApt) {
      // Those the product alone brings are marked as installed
      // automatically, so "apt autoremove" takes them once it has gone:
      // only those dpkg had no record of. One the user put there (even one
      // left unpacked, or removed with its configuration kept) stays theirs.
      const std::vector<std::string> names = FirstNames(unmet);
      std::vector<std::string> brought, states;
      if (RecordedStates(env.dpkg, names, states)) {
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (states[i].empty()) brought.push_back(names[i]);
        }
      }
      // The tool would wait for another program's lock itself, taking a
      // cancel only once it ends: waited for here first.
      const LockWait_t lock = WaitOnPage(DpkgAdminFolder(env.dpkg), takeInput);
      if (cancelledBeforeDpkg()) return false;
      if (lock == LockWait_t::Held) {
        Box(String(IDS_PACKAGE_SYSTEM_STILL_BUSY), L"Error", 0x10);
        SetOutcome(env, false);
        ended();
        return false;
      }
      showAction(String(IDS_INSTALLING_PACKAGES));
      if (c) {
        c->SetBarRange(0, 0);
        c->SetPercentText(L"");
      }
      // The package tool is never stopped half-way either.
      s.packageSystemBusy = true;
      if (c) c->SetCancelText(String(IDS_CANCEL_AFTER_STEP));
      std::uint32_t exitCode = 0;
      aptRan = InstallWithAptGet(env.aptGet, names, takeInput, aptSaid, exitCode);
      std::vector<std::string> mark;
      if (RecordedStates(env.dpkg, brought, states)) {
        for (std::size_t i = 0; i < brought.size(); ++i) {
          if (Working(states[i])) mark.push_back(brought[i]);
        }
      }
      if (!mark.empty()) MarkAutoInstalled(env.aptGet, mark, takeInput);
      s.packageSystemBusy = false;
      if (c) {
        c->SetCancelText(String(234));
        c->SetBarRange(0, 100);
      }
      if (cancelledBeforeDpkg()) return false;
      if (!FindUnmetDependencies(env.dpkg, package, unmet)) unmet.clear();
    }
    if (!unmet.empty()) {
      // "Changed nothing" only where nothing did: the package tool may have
      // brought some of them.
      std::wstring text = Fill(String(aptRan ? IDS_STILL_MISSING_PACKAGES : IDS_MISSING_PACKAGES),
                               {FromUtf8(Join(unmet, "\n")), FromUtf8(Join(FirstNames(unmet), " "))});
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
  if (cancelledBeforeDpkg()) return false;

  // dpkg cannot turn an upgrade back once the new version is unpacked; a
  // copy of the working version lets Setup put it back when the new one
  // fails to configure. Made beside the page, which meanwhile says so and
  // takes a cancel.
  std::unique_ptr<PrivateFolder_t> keep;
  std::string olderPackage;
  if (hadProduct) {
    keep = std::make_unique<PrivateFolder_t>(env.workFolder, env.workOwner);
    ResetProgress(0);
    if (c) {
      c->SetBarRange(0, 0);
      c->SetPercentText(L"");
    }
    showAction(String(IDS_KEEPING_OLDER));
    if (!keep->Path().empty()) {
      RunAside([&] { RepackInstalled(env.dpkg, kOlderProductCode, keep->Path(), olderPackage); }, takeInput);
    }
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
  unsigned r = env.engine->InstallProduct(dpkgPackage, properties);
  ShowLockWait(false);
  // A click given as dpkg ended is the last one the run can still follow.
  takeInput();
  s.packageSystemBusy = false;
  if (c) c->SetCancelText(String(234));
  // dpkg was not run into another program's lock: that is told instead.
  if (r == ERROR_INSTALL_ALREADY_RUNNING) Box(String(IDS_PACKAGE_SYSTEM_STILL_BUSY), L"Error", 0x10);
  // Neither a package that could not be opened, a lock another program
  // kept, nor a cancel before its start lets dpkg change anything.
  const bool dpkgRan = r != ERROR_INSTALL_PACKAGE_OPEN_FAILED && r != ERROR_INSTALL_USEREXIT &&
                       r != ERROR_INSTALL_ALREADY_RUNNING;
  const bool putHereByThisRun = dpkgRan && noProductBefore;
  // What this run put on a machine without the product goes again: the
  // package purged where dpkg had no record of it (a removal would keep one,
  // and its purge script would never run), or removed back to the record
  // dpkg kept of an earlier one; then what the run put beside it.
  const auto takeOut = [&] {
    if (c) {
      c->ShowCancel(false);
      showAction(String(233));
    }
    UninstallProduct(env, kOlderProductCode, true, !olderKnown);
    settingsBefore.PutBack();
    if (putBackDrivers) putBackDrivers();
  };

  // The earlier version is gone; removing the new one would leave none.
  bool toldTooLate = false;
  const auto tooLate = [&] {
    if (!toldTooLate && env.messageBox && g_endSignal == 0) env.messageBox(IDS_CANCEL_TOO_LATE, 0x40);
    toldTooLate = true;
  };

  std::string state, version;
  std::string keptCopy;
  bool cancelled = r == ERROR_INSTALL_USEREXIT;
  bool installed = Succeeded(r);
  if (installed && CancelWanted()) {
    if (putHereByThisRun) {
      takeOut();
      installed = false;
      cancelled = true;
    } else {
      tooLate();
    }
  } else if (!installed && dpkgRan) {
    const bool knownNow = QueryPackage(env, kOlderProductCode, state, version);
    if (putHereByThisRun && (HalfWay(state) || (knownNow && !olderKnown))) {
      // A fresh install that failed half-way is taken out again, so dpkg's
      // database is left without an interrupted package, or a record.
      takeOut();
    } else if (hadProduct && !olderPackage.empty() && HalfWay(state)) {
      // The upgrade failed after the older version was unpacked over: that
      // version goes back in.
      if (c) showAction(String(233));
      RunDpkg(env, DpkgInstallerEngine_t(env.dpkg).InstallCommand(olderPackage, false));
      // Where it did not come back (dpkg failed, or met another's lock),
      // the copy is the only way back: it stays, and the finish says where.
      std::string backState, backVersion;
      QueryPackage(env, kOlderProductCode, backState, backVersion);
      if (!Working(backState) || backVersion != olderVersion) keptCopy = keep->Keep(olderPackage);
    }
  }

  if (installed) {
    // The driver rules and Setup's settings only once the product is in.
    showAction(String(221));
    if (env.installDrivers) env.installDrivers(fromBeforeTheRecord);
    BeginRecord();
    // The package writes no more than its record's key; the target and
    // where its program lies are recorded for the finish page.
    std::wstring recorded;
    if (!ReadRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", recorded)) {
      WriteSetting(env, kProductKey, L"InstallDir", FromUtf8(targetDrive + "Daviza"));
    }
    if (!ReadRegString(registry::HKEY_LOCAL_MACHINE, kApplicationKey, L"InstallDir", recorded)) {
      WriteSetting(env, kApplicationKey, L"InstallDir", FromUtf8(kInstalledProgramFolder));
    }
    // A cancel given meanwhile still takes out a product this run put there.
    takeInput();
    if (CancelWanted() && putHereByThisRun) {
      takeOut();
      installed = false;
      cancelled = true;
    } else if (CancelWanted()) {
      tooLate();
    }
  }

  if (installed) {
    result = true;
    // A restart the package asks for is passed on, so the finish offers it.
    if (r != ERROR_SUCCESS && env.requestReboot) env.requestReboot();
  } else {
    SetOutcome(env, cancelled);
    if (!keptCopy.empty()) {
      s.keptCopyText = Fill(String(IDS_OLDER_COPY_KEPT), {FromUtf8(olderVersion), FromUtf8(keptCopy),
                                                          FromUtf8(keptCopy.substr(0, keptCopy.rfind('/')))});
    }
  }
  ended();
  return result;
}

}  // namespace setup
