#include "SetupApp.h"

#include <QApplication>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "AFX_InstanceChecker.h"
#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "Processes.h"
#include "registry.h"
#include "Resources.h"
#include "System.h"
#include "Traces.h"
#include "WIN_Module.h"

namespace setup {

namespace {

// Where a settings store that cannot be kept is told; the store calls a
// plain function.
MessageBoxes_t*& UnkeptStoreBoxes() {
  static MessageBoxes_t* boxes = nullptr;
  return boxes;
}

// A text with its placeholders filled, else as the catalogue words it.
std::wstring Fill(const std::wstring& text, const std::vector<std::wstring>& args) {
  try {
    return glo::ExpandArgumentsCopy(text, args, __FILE__, __LINE__);
  } catch (const glo::Exception_t&) {
    return text;
  }
}

void ShowUnkeptStore(const std::wstring& path, const std::wstring& reason) {
  const std::wstring text = Fill(LoadText(IDS_STORE_NOT_KEPT), {path, reason});
  if (MessageBoxes_t* boxes = UnkeptStoreBoxes()) {
    boxes->Show(text, ApplicationTitle(), MB_ICONINFORMATION);
  } else {
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
  }
}

}  // namespace

CSetupApp::CSetupApp() : CSetupApp(Options_t{}) {}

CSetupApp::CSetupApp(Options_t options) : m_options(std::move(options)), m_bootstrap(m_options.bootstrap) {
  m_options.bootstrap = nullptr;
}

CSetupApp::~CSetupApp() {
  if (m_controller && UnkeptStoreBoxes() == m_controller->boxes) UnkeptStoreBoxes() = nullptr;
  m_controller.reset();
  m_finish.reset();
  m_welcome.reset();
  m_licence.reset();
  m_install.reset();
  m_instance.reset();
}

bool CSetupApp::InitInstance() {
  // Texts from the catalogue for the user's language; without one (or with
  // one of another version), the built-in English texts.
  std::wstring program = win::GetModuleFileName(nullptr);
  const std::size_t slash = program.rfind(L'/');
  const std::size_t dot = program.rfind(L'.');
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1)) program.erase(dot);
  UseLanguageCatalogue(FindLanguageCatalogue(program));

  struct Wait_t {
    Wait_t() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~Wait_t() { QApplication::restoreOverrideCursor(); }
  } wait;

  SetApplicationTitle(LoadText(IDS_APPLICATION_TITLE));

  if (m_options.boxes == nullptr) m_qtBoxes = std::make_unique<QtMessageBoxes_t>();
  MessageBoxes_t* boxes = m_options.boxes ? m_options.boxes : m_qtBoxes.get();
  m_instance = std::make_unique<afx::InstanceChecker_t>(kInstanceName);
  if (m_instance->IsAlreadyRunning()) {
    // Said, or a second start looks like nothing happened.
    const std::wstring text = LoadText(IDS_ALREADY_RUNNING);
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
    boxes->Show(text, ApplicationTitle(), MB_ICONINFORMATION);
    m_exitCode = 1;
    return false;
  }

  m_controller = std::make_unique<CBrowserController>(m_bootstrap ? m_bootstrap.release() : new CBootstrap());
  m_controller->boxes = boxes;
  // Settings Setup writes that the machine's store cannot keep are told,
  // before the first one is written.
  UnkeptStoreBoxes() = m_controller->boxes;
  registry::SetUnkeptStoreHandler(&ShowUnkeptStore);
  // dpkg changes the machine only for root: said before any page, rather
  // than by dpkg once the pages are done.
  if (!(m_options.runsAsRoot ? m_options.runsAsRoot() : ::geteuid() == 0)) {
    const std::wstring text = Fill(LoadText(IDS_NEEDS_ROOT), {win::GetModuleFileName(nullptr)});
    std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
    m_controller->boxes->Show(text, ApplicationTitle(), MB_ICONINFORMATION);
    m_exitCode = 1;
    return false;
  }
  // Without a dpkg to install with, no page could lead anywhere.
  if (!m_controller->Bootstrap()->InstallerUsable()) {
    m_controller->boxes->Show(LoadText(IDS_NO_PACKAGE_SYSTEM), ApplicationTitle(), MB_ICONINFORMATION);
    m_exitCode = 1;
    return false;
  }

  const std::string folder = m_options.moduleFolder.empty() ? GetModuleFolder() : m_options.moduleFolder;
  m_launcher.pump = &m_pump;
  m_launcher.user = m_options.invokingUser;
  // Documents that no opener may show for the user: a box tells where they lie.
  m_launcher.showPath = [controller = m_controller.get()](const std::string& path) {
    controller->boxes->Show(glo::ExpandArgumentsCopy(LoadText(IDS_DOCUMENT_NOT_OPENED), {FromUtf8(path)}, GLO_HERE),
                            ApplicationTitle(), MB_ICONINFORMATION);
  };
  if (m_options.engine == nullptr) {
    m_dpkg = std::make_unique<DpkgInstallerEngine_t>(m_options.dpkg);
    // The cancel click must get through while dpkg works.
    m_dpkg->idle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents); };
  }
  m_environment.engine = m_options.engine ? m_options.engine : m_dpkg.get();
  m_environment.dpkg = m_options.dpkg;
  m_environment.aptGet = !m_options.aptGet.empty() ? m_options.aptGet
                         : m_options.dpkg.root.empty() ? std::string("/usr/bin/apt-get")
                                                       : std::string();
  // The driver package beside Setup; in test mode its questions are boxes.
  m_questions.boxes = m_controller->boxes;
  if (m_options.drivers == nullptr) {
    m_drivers = DefaultDriverInstall(m_questions);
    m_drivers.folders.package = FromUtf8(folder) + L"USB_Drivers";
    // Under Setup's name, as every box; the kind shows as the icon.
    m_drivers.showError = [controller = m_controller.get()](const std::wstring& text, const std::wstring& kind) {
      const unsigned icon = kind == L"Error" ? MB_ICONERROR : kind == L"Warning" ? MB_ICONWARNING : MB_ICONINFORMATION;
      controller->boxes->Show(text, ApplicationTitle(), icon);
    };
  }
  DriverInstall_t* drivers = m_options.drivers ? m_options.drivers : &m_drivers;
  m_environment.installDrivers = [drivers](bool fromBeforeTheRecord) {
    drivers->fromBeforeTheRecord = fromBeforeTheRecord;
    return InstallGpsDrivers(*drivers, false);
  };
  m_environment.noteDrivers = [drivers]() -> std::function<void()> {
    auto before = std::make_shared<DriverTraces_t>(DriverTraces_t::Note(*drivers));
    return [drivers, before] { before->PutBack(*drivers); };
  };
  // Beside the driver cache, in Setup's own folder that only root changes.
  const std::string cache = ToUtf8(drivers->folders.cache);
  m_environment.workFolder = cache.substr(0, cache.find_last_of('/'));
  m_environment.workOwner = drivers->folders.cacheOwner;
  // A copy an earlier Setup left when it ended without its own end.
  RemoveStaleCopies(m_environment.workFolder, m_environment.workOwner, DpkgAdminFolder(m_options.dpkg));
  m_environment.launcher = &m_launcher;
  m_environment.moduleFolder = folder;
  m_environment.wow64 = IsWow64();
  m_environment.arguments = m_options.arguments;
  CBrowserController* controller = m_controller.get();
  m_environment.messageBox = [controller](std::uint32_t id, unsigned type) {
    return controller->boxes->Show(LoadText(id), ApplicationTitle(), type);
  };
  m_environment.finish = [controller] { controller->Finish(); };
  m_environment.requestReboot = [controller] { controller->RequestReboot(); };

  m_welcome = std::make_unique<CGenericDlg>();
  m_licence = std::make_unique<CEulaDlg>();
  m_licence->moduleFolder = folder;
  m_finish = std::make_unique<CFinishDlg>();
  m_finish->launcher = &m_launcher;
  m_install = std::make_unique<CInstallMSIProgressDlg>();
  m_install->environment = &m_environment;
  m_install->finishPage = m_finish.get();
  const std::pair<int, CTemplatePage*> pages[] = {
      {1, m_welcome.get()}, {2, m_licence.get()}, {3, m_finish.get()}, {4, m_install.get()}};
  for (const auto& [number, page] : pages) {
    page->SetController(controller);
    page->Create();
    controller->AddPage(number, page);
  }

  if (m_options.closeLauncher) CloseProgramByName(kLauncherName, kLauncherPath);

  // The arguments reach no decision: the finish sets the flag from 1019 again.
  std::string arguments;
  for (const std::string& a : m_options.arguments) arguments += (arguments.empty() ? "" : " ") + a;
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  arguments.erase(arguments.begin(), std::find_if_not(arguments.begin(), arguments.end(), blank));
  arguments.erase(std::find_if_not(arguments.rbegin(), arguments.rend(), blank).base(), arguments.end());
  if (arguments.empty()) m_finish->SetLaunchFlag(false);
  std::transform(arguments.begin(), arguments.end(), arguments.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (arguments == "restart") m_finish->SetLaunchFlag(true);

  controller->ShowPage(1);
  return true;
}

}  // namespace setup
