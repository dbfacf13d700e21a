// The installer engine: installs a package while reporting to one handler
// with typed messages (progress records, action texts, errors), the way the
// installation run shows them on its own controls. On Linux a package is a
// Debian package and the engine runs dpkg, turning its status lines into
// those messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace setup {

// Message kinds, in the top byte of the message type; the low 24 bits are
// the box style the engine asks for.
enum : unsigned {
  INSTALLMESSAGE_FATALEXIT = 0x00000000u,
  INSTALLMESSAGE_ERROR = 0x01000000u,
  INSTALLMESSAGE_WARNING = 0x02000000u,
  INSTALLMESSAGE_USER = 0x03000000u,
  INSTALLMESSAGE_INFO = 0x04000000u,
  INSTALLMESSAGE_FILESINUSE = 0x05000000u,
  INSTALLMESSAGE_RESOLVESOURCE = 0x06000000u,
  INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000u,
  INSTALLMESSAGE_ACTIONSTART = 0x08000000u,
  INSTALLMESSAGE_ACTIONDATA = 0x09000000u,
  INSTALLMESSAGE_PROGRESS = 0x0A000000u,
  INSTALLMESSAGE_COMMONDATA = 0x0B000000u,
  INSTALLMESSAGE_INITIALIZE = 0x0C000000u,
  INSTALLMESSAGE_TERMINATE = 0x0D000000u,
  INSTALLMESSAGE_SHOWDIALOG = 0x0E000000u,
};
enum : unsigned { INSTALLUILEVEL_NONE = 2, INSTALLUILEVEL_SOURCERESONLY = 0x100 };
// Results of an installation.
enum : unsigned {
  ERROR_SUCCESS = 0,
  ERROR_INSTALL_USEREXIT = 1602,
  ERROR_INSTALL_FAILURE = 1603,
  // Another program still held the package system when the wait was over.
  ERROR_INSTALL_ALREADY_RUNNING = 1618,
  ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619,
  ERROR_SUCCESS_REBOOT_INITIATED = 1641,
  ERROR_SUCCESS_REBOOT_REQUIRED = 3010,
};

// Answers: 0 none, 1 ok/handled, 2 cancel (ends the installation with 1602).
using InstallUIHandler_t = int (*)(void* context, unsigned type, const wchar_t* text);

class InstallerEngine_t {
 public:
  virtual ~InstallerEngine_t() = default;
  virtual void SetInternalUI(unsigned level) = 0;
  // filter: bit k lets messages of kind k through.
  virtual void SetExternalUI(InstallUIHandler_t handler, unsigned filter, void* context) = 0;
  virtual unsigned InstallProduct(const std::string& package, const std::wstring& commandLine) = 0;
};

// What every engine shares: the registered handler and its filter.
class EngineBase_t : public InstallerEngine_t {
 public:
  void SetInternalUI(unsigned level) override { m_uiLevel = level; }
  void SetExternalUI(InstallUIHandler_t handler, unsigned filter, void* context) override;
  unsigned UiLevel() const { return m_uiLevel; }

 protected:
  // Delivers a message when the filter lets it through; 0 otherwise.
  int Deliver(unsigned type, const std::wstring& text);

 private:
  InstallUIHandler_t m_handler = nullptr;
  unsigned m_filter = 0;
  void* m_context = nullptr;
  unsigned m_uiLevel = 0;
};

struct DpkgSettings_t {
  std::string dpkg = "/usr/bin/dpkg";  // absolute: Setup runs as root
  std::string root;                    // --root=, empty for the system's own
  std::vector<std::string> options;    // further options, e.g. --force-not-root
};

// Installs with "dpkg --status-fd 3 --install <package>" and removes by
// package name. While dpkg works, idle() runs every 50 ms, so the page can
// take the cancel click. A cancel answered before dpkg starts ends the
// installation with 1602 and nothing done; once dpkg runs it is never
// stopped, and its own result is returned. dpkg runs detached from Setup
// (PackageRun.h), so it also ends its work when Setup itself ends first. A
// lock another program holds on dpkg's database (an automatic upgrade) is
// waited for a minute first: the wait begins with the action
// kLockWaitAction, is asked every 50 ms with a progress message that adds
// nothing ("1: 3 2: 0 "), whose cancel answer ends it at once with 1602, and
// ends with 1618 where the lock is still held; dpkg never starts meanwhile.
class DpkgInstallerEngine_t : public EngineBase_t {
 public:
  explicit DpkgInstallerEngine_t(DpkgSettings_t settings = {}) : m_settings(std::move(settings)) {}
  unsigned InstallProduct(const std::string& package, const std::wstring& commandLine) override;
  // The argument vector that removes a package by name, or purges it (its
  // configuration and dpkg's record go too); forced also takes one that dpkg
  // left needing a reinstallation.
  std::vector<std::string> RemoveCommand(const std::string& packageName, bool purge = false,
                                         bool forced = false) const;
  // withStatus: dpkg reports on fd 3, which the caller must then provide.
  std::vector<std::string> InstallCommand(const std::string& package, bool withStatus = true) const;
  // The argument vector that prints what dpkg knows of a package.
  std::vector<std::string> StatusCommand(const std::string& packageName) const;
  const DpkgSettings_t& Settings() const { return m_settings; }

  std::function<void()> idle;

 private:
  // One status line of dpkg.
  void OnStatusLine(const std::string& line, bool& errorShown);
  DpkgSettings_t m_settings;
  int m_ticks = 0;
  std::string m_stage;    // of dpkg's last "processing" line
  std::string m_product;  // the package the bar follows
};

// The action whose start says that the engine waits for another program's
// lock on the package system.
inline constexpr const wchar_t* kLockWaitAction = L"WaitForPackageLock";

// The folder of dpkg's database for the settings' root.
std::string DpkgAdminFolder(const DpkgSettings_t& settings);

// Ticks of the progress that one step of the product stands for (half-
// installed, unpacked, half-configured while configuring, installed), and the
// total announced at the start of an installation.
inline constexpr int kDpkgStepTicks = 1000;
inline constexpr int kDpkgTotalTicks = 4 * kDpkgStepTicks;

}  // namespace setup
