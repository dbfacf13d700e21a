// The installation run of the install page: the target chosen, the product
// package's dependencies looked up (and installed by the system's package
// tool when the user agrees), the product package installed through the
// installer engine, whose messages become the page's progress bar,
// percentage and action texts, and then the USB driver package and Setup's
// settings. An upgrade that fails half-way gets the older version back; a
// run that ends without the product leaves the machine as it found it. The
// engine calls a plain function, so the run's state is process-wide.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Drives.h"
#include "Installer.h"
#include "Launch.h"
#include "Security.h"

namespace setup {

// The install page's controls as the run drives them: status 1018, cancel
// 1042, action 1043, percentage 1044, progress bar 1046.
class InstallControls_t {
 public:
  virtual ~InstallControls_t() = default;
  virtual void SetStatusText(const std::wstring& text) = 0;
  virtual void ShowCancel(bool show) = 0;
  virtual void SetCancelText(const std::wstring& text) = 0;
  // Shows the text in 1043 and refreshes it.
  virtual void SetActionText(const std::wstring& text) = 0;
  virtual void SetPercentText(const std::wstring& text) = 0;
  virtual void ShowPercent(bool show) = 0;
  virtual void SetBarRange(int lower, int upper) = 0;
  virtual void SetBarPos(int pos) = 0;
  virtual void ShowBar(bool show) = 0;
  virtual void UpdateNow() = 0;
  virtual void WaitCursor(bool on) = 0;
  // A box without owner window showing text as it is; the answer (IDOK ...).
  virtual int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style,
                         unsigned language) = 0;
  virtual void Beep(unsigned icon) = 0;
  // PumpWaitingMessages.
  virtual void PumpWaiting() = 0;
  // Handles the clicks waiting now, whenever the last pump was.
  virtual void TakeInput() = 0;
};

struct InstallState_t {
  int cancel = 0;
  // The hang-up, interrupt or request to end that came during the last run
  // (0 none): the run took it as a cancel, and Setup is to end.
  int endSignal = 0;
  // dpkg is at work: a cancel now waits until it has finished.
  bool packageSystemBusy = false;
  // Setup waits for another program's lock on the package system: a cancel
  // now ends the run at once.
  bool lockWait = false;
  int progressTotal = 0;
  int progressPosition = 0;
  bool forward = false;
  bool scripting = false;
  bool actionDataCounts = true;
  unsigned messageLanguage = 0;
  int outcomeStatus = 0;
  int outcomeMessageId = -1;
  // What the finish page says of a run that did not install the product,
  // and below it, in words of their own, where the older version's copy
  // was kept (empty: none was).
  std::wstring outcomeText;
  std::wstring keptCopyText;
  int byteTotal = 0;
  int bytePosition = 0;
  int lastPhase = -1;
  // dpkg runs triggers (another package's work on what was installed): the
  // bar shows work of unknown length until the next progress report.
  bool triggerWork = false;
  int lastPercent = -1;
  InstallControls_t* controls = nullptr;
  // Texts of the language catalogue by id.
  std::function<std::wstring(std::uint32_t)> strings;
};

InstallState_t& InstallState();

// The hang-up, interrupt or request to end that came while the last run
// held them, 0 none: Setup is to end, and no box may wait for an answer.
int PendingEndSignal();

inline constexpr unsigned kInternalUiLevel = INSTALLUILEVEL_NONE | INSTALLUILEVEL_SOURCERESONLY;  // 0x102
inline constexpr unsigned kExternalUiFilter = 0x3FDF;
inline constexpr std::size_t kActionTextLimit = 45;
inline constexpr int kFailedInstallMessageId = 101;
// The older installation: the product package's own name, so dpkg upgrades
// it in place rather than Setup removing it first.
inline constexpr const char* kOlderProductCode = "zirareroz";
inline constexpr const wchar_t* kProductKey = L"Software\\Daviza\\Zirareroz";
// Where the finish page finds the installed program's folder.
inline constexpr const wchar_t* kApplicationKey = L"Software\\Daviza\\Applications\\Zirareroz";
// The folder the product package installs the program into.
inline constexpr const char* kInstalledProgramFolder = "/opt/Daviza/Zirareroz/";

int InstallUIHandler(void* context, unsigned type, const wchar_t* text);
// fields: 1 to 4 of a progress record, or 1 and 2 of a common-data record.
bool ParseProgressRecord(const std::wstring& text, int fields[4]);
bool ParseCommonDataRecord(const std::wstring& text, int fields[2]);
void SetActionText(const std::wstring& text);
int AddProgressBytes(int bytes);
int SetProgressPercent(int percent, int phase);
// The string shown for a percentage-callback phase; 0 for none.
std::uint32_t PhaseStringId(int phase);

// Everything the run reaches outside the page.
struct InstallEnvironment_t {
  InstallerEngine_t* engine = nullptr;
  Launcher_t* launcher = nullptr;
  DpkgSettings_t dpkg;           // the removal's command
  CDriveInfo drives;
  std::string moduleFolder;      // Setup's folder, ending in a slash
  bool wow64 = true;
  std::vector<std::string> arguments;  // Setup's command line after the program
  KeySecurity_t* keySecurity = nullptr;
  // The class library's message box by string id; the answer.
  std::function<int(std::uint32_t id, unsigned type)> messageBox;
  std::function<void()> finish;         // CBrowserController::Finish
  std::function<void()> requestReboot;  // CBrowserController::RequestReboot
  // The USB driver package beside Setup: its rules installed. The argument:
  // the product was on the machine before its record began.
  std::function<bool(bool fromBeforeTheRecord)> installDrivers;
  // Notes the driver rules and cache as they are; what it returns puts them
  // back so.
  std::function<std::function<void()>()> noteDrivers;
  // A folder only workOwner may change, where Setup keeps its copy of the
  // older version while it upgrades; none: no copy is kept.
  std::string workFolder;
  unsigned workOwner = 0;
  // The system's package tool that installs dependencies the machine lacks
  // from its sources; empty where it cannot serve dpkg's root.
  std::string aptGet;
};

void ResetProgress(int byteTotal);
void HideProgress();
// The run; true when the product package was installed.
bool Install(InstallEnvironment_t& env);
// A drive root given as the last argument (an absolute folder ending in a
// slash), else empty.
std::string GetCommandLineDrive(const std::vector<std::string>& arguments);
// Work of seconds (the copy of the older version) runs on a thread of its
// own while the page keeps drawing and taking clicks through idle. What the
// work throws as a failure of its own ends the work alone; a fault (a
// translated crash, a failed assertion, a throw of no known kind) goes on
// from here, as though the work had run on this thread.
void RunAside(const std::function<void()>& work, const std::function<void()>& idle);
// Removes the folders under workFolder that hold Setup's copy of an older
// version and that no running Setup holds: a Setup that ended without its
// own end (its display went away while dpkg upgraded) leaves its copy.
// Nothing else there, nor a folder others may change, is touched; nothing
// at all while a dpkg works in adminFolder (it may read from such a folder).
void RemoveStaleCopies(const std::string& workFolder, unsigned owner, const std::string& adminFolder);
// Removes the product by its package name, or purges it (its configuration
// files, dpkg's record and what its removal script takes go too); one that
// dpkg left needing a reinstallation goes as well. 0 not started, 2 a
// restart is needed (exit code 3010), 1 otherwise.
int UninstallProduct(InstallEnvironment_t& env, const std::string& productCode, bool quiet, bool purge = false);
int InstallPackage(InstallEnvironment_t& env, const std::string& package, const std::wstring& properties,
                   bool quiet);
// dpkg's state of a package ("installed", "half-configured", ...) and its
// version; false when dpkg knows nothing of it or cannot be asked.
bool QueryPackage(InstallEnvironment_t& env, const std::string& name, std::string& state, std::string& version);
// Whether another dpkg holds the package database's lock.
bool IsWindowsInstallerBusy(const std::string& adminFolder = "/var/lib/dpkg");
// Whether the device manager still has events queued.
bool AreDeviceInstallsPending(const std::string& queueFile = "/run/udev/queue");

}  // namespace setup
