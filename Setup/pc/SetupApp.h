// Setup's application object: one Setup at a time, the language catalogue,
// the bootstrap checks, the four pages and their controller, the running
// launcher closed, and the welcome page shown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriverInstall.h"
#include "Pages.h"

namespace afx {
class InstanceChecker_t;
}

namespace setup {

// The single-instance lock's name and the maker's launcher program.
inline constexpr const wchar_t* kInstanceName = L"Daviza Zirareroz Setup";
inline constexpr const wchar_t* kLauncherName = L"ambrel";
inline constexpr const char* kLauncherPath = "/opt/Daviza/Ambrel/ambrel";

class CSetupApp {
 public:
  struct Options_t {
    std::vector<std::string> arguments;  // after the program name
    CBootstrap* bootstrap = nullptr;     // none: the system's (owned)
    InstallerEngine_t* engine = nullptr; // none: dpkg with the settings below
    DpkgSettings_t dpkg;                 // the engine's, the removal's and the queries'
    DriverInstall_t* drivers = nullptr;  // none: the system's rules folder and udev
    MessageBoxes_t* boxes = nullptr;     // none: Qt's
    std::string moduleFolder;            // none: the program's own
    bool closeLauncher = true;
    std::function<bool()> runsAsRoot;    // none: the process's effective user is root
    // The user the program is started for at the end (0: root, nobody
    // behind Setup); none: the one behind sudo or pkexec.
    std::function<unsigned()> invokingUser;
    // Installs missing dependencies; none: the system's apt-get where dpkg
    // works on the system's own root (apt cannot serve another).
    std::string aptGet;
  };
  CSetupApp();
  explicit CSetupApp(Options_t options);
  ~CSetupApp();
  CSetupApp(const CSetupApp&) = delete;
  CSetupApp& operator=(const CSetupApp&) = delete;

  // False ends Setup at once (another Setup runs, or Setup cannot work
  // here), having said why.
  bool InitInstance();
  // What the process ends with when InitInstance said false: 1.
  int ExitCode() const { return m_exitCode; }

  CBrowserController* Controller() const { return m_controller.get(); }
  CGenericDlg* Welcome() const { return m_welcome.get(); }
  CEulaDlg* Licence() const { return m_licence.get(); }
  CFinishDlg* Finish() const { return m_finish.get(); }
  CInstallMSIProgressDlg* InstallPage() const { return m_install.get(); }
  const InstallEnvironment_t& Environment() const { return m_environment; }
  const DriverInstall_t& Drivers() const { return m_options.drivers ? *m_options.drivers : m_drivers; }

 private:
  Options_t m_options;
  int m_exitCode = 0;
  std::unique_ptr<CBootstrap> m_bootstrap;  // until the controller takes it
  std::unique_ptr<afx::InstanceChecker_t> m_instance;
  std::unique_ptr<DpkgInstallerEngine_t> m_dpkg;
  std::unique_ptr<QtMessageBoxes_t> m_qtBoxes;
  QtMessagePump_t m_pump;
  Launcher_t m_launcher;
  MessageBoxQuestions_t m_questions;
  DriverInstall_t m_drivers;
  InstallEnvironment_t m_environment;
  // Declared in reverse of the order they are let go.
  std::unique_ptr<CInstallMSIProgressDlg> m_install;
  std::unique_ptr<CEulaDlg> m_licence;
  std::unique_ptr<CGenericDlg> m_welcome;
  std::unique_ptr<CFinishDlg> m_finish;
  std::unique_ptr<CBrowserController> m_controller;
};

}  // namespace setup
