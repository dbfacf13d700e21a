#include "KW_Application.h"

#include "AFX_InstanceChecker.h"
#include "AFX_LanguageDll.h"
#include "AFX_MessageBox.h"
#include "ERR_FatalDialog.h"
#include "ERR_FaultReporter.h"
#include "ERR_LogFile.h"
#include "ERR_Pellwick.h"
#include "GDX_DeviceFinder.h"
#include "GDX_DeviceSettings.h"
#include "GDX_Handhelds.h"
#include "GDX_MapImage.h"
#include "GDX_GpsXferThread.h"
#include "GDX_PalmXferThread.h"
#include "IOU_Exception.h"
#include "KW_FoundUnits.h"
#include "MPL_ReaderServices.h"
#include "NET_ProxyLogin.h"
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "UPD_Updater.h"
#include "WIN_BuildInfo.h"
#include "WIN_DebugServer.h"
#include "WIN_Error.h"
#include "WIN_ProcessStart.h"
#include "WIN_ResString.h"
#include "WIN_SmartTempFile.h"
#include "WIN_StructuredException.h"
#include "registry.h"
#include "ui.h"
#include "usbhost.h"

namespace kw {

namespace {

constexpr std::uint32_t kNoDevices = 2042;
constexpr std::uint32_t kNoLastDevice = 2043;
constexpr std::uint32_t kNoDirectory = 2044;
constexpr std::uint32_t kDeviceNotReady = 2048;
constexpr std::uint32_t kReporterFailed = 5602;
constexpr std::uint32_t kTransferProblem = 11318;

constexpr std::uint32_t kSettingsNotKept = 2070;

void ShowMessage(std::uint32_t id) { afx::MessageBoxOk(win::ResString_t(id, GLO_HERE).Get()); }

// A settings store the program cannot use goes on in memory: the user hears
// once which file it is and what is wrong with it.
void ShowUnkeptSettings(const std::wstring& path, const std::wstring& reason) {
  try {
    afx::MessageBox(win::ResString_t(kSettingsNotKept, GLO_HERE).Format({path, reason}, GLO_HERE),
                    afx::MB_OK | afx::MB_ICONWARNING);
  } catch (...) {
    // Told in the trace at least; the program goes on.
  }
}

bool IsHandheld(const gdx::Device_t& unit) {
  return dynamic_cast<const gdx::PocketPD_t*>(&unit) != nullptr || dynamic_cast<const gdx::Palm_t*>(&unit) != nullptr ||
         dynamic_cast<const gdx::WindowsMobileDevice_t*>(&unit) != nullptr;
}

}  // namespace

Application_t::Application_t() = default;

Application_t::~Application_t() = default;

bool Application_t::InitInstance(const std::vector<std::wstring>& arguments) {
  // Reports still being written off the window's thread, and errors whose
  // reports found the log held, go into it at the end, while the program's
  // services still stand, whichever way the program ends: one wait for the
  // log in all, which the handler at exit does not repeat.
  struct WaitingErrors_t {
    ~WaitingErrors_t() { err::WriteWaitingErrors(); }
  } const waitingErrors;
  InstallTraces();
  if (!afx::LoadLanguageDll(m_language)) return false;
  // The mutex is held until the program ends; a second copy leaves quietly.
  const afx::InstanceChecker_t checker(L"Application_t");
  if (checker.IsAlreadyRunning()) return false;
  // What a run that ended on a signal left in the product's temporary
  // folder (most often a tmpfs: memory); another copy may use them, unless
  // this one holds the lock.
  if (checker.HoldsLock()) win::RemoveStaleTempFiles();
  try {
    Start(arguments);
    m_frame.reset();
    return false;
  } catch (const iou::Exception_t&) {
    ShowMessage(kTransferProblem);
  } catch (const glo::Timeout_t&) {
    ShowMessage(kTransferProblem);
  } catch (const win::DeviceNotReadyError_t& e) {
    afx::MessageBoxOk(win::ResString_t(kDeviceNotReady, GLO_HERE).Format(e.GetPath(), GLO_HERE));
  } catch (const glo::Terminate_t&) {
    m_frame.reset();
    return false;
  } catch (const win::StructuredException_t& e) {
    err::FatalDialog_t(GLO_HERE, e);
  } catch (const glo::Exception_t& e) {
    err::FatalDialog_t{e};
  } catch (const std::exception& e) {
    err::FatalDialog_t(GLO_HERE, e);
  } catch (...) {
    err::FatalDialog_t{glo::Exception_t(GLO_HERE, std::wstring(), std::string())};
  }
  CloseMainWindow();
  m_frame.reset();
  return false;
}

void InstallTraces() {
  // Before the first setting is read: a damaged settings store is set aside then.
  win::DebugServer_t::InstallStoreTrace();
  win::DebugServer_t::InstallErrorTrace();
}

void InstallServices() {
  win::InstallStructuredExceptionTranslator();
  // A map set's build keeps each map of a product open; a desktop starts
  // programs at a soft limit of 1,024. The programs this one starts get the
  // start's limit back.
  win::RaiseDescriptorLimit();
  // Also tells of a store replaced before, at the first setting read.
  registry::SetUnkeptStoreHandler(ShowUnkeptSettings);
  err::InstallFaultReporter();
  // The threads the platform layers start begin as the system's own do.
  ui::SetThreadStartHook(&win::InstallStructuredExceptionTranslator);
  usbhost::SetThreadStartHook(&win::InstallStructuredExceptionTranslator);
  // Transfers that send maps build their map-set image through this.
  gdx::SetMapImageBuilder(gdx::CreateMapImageFor);
  gdx::SetMapImageSizer(gdx::ComputeMapImageSizeFor);
  // The map-image reader asks the map layer for label texts, type names, the
  // map language and the maps behind index records.
  mpl::InstallReaderServices();
  // A proxy that wants a login asks the user for it.
  net::SetProxyCredentialsAsker(&net::ShowProxyLogin);
}

void Application_t::Start(const std::vector<std::wstring>& arguments) {
  InstallServices();
  const win::BuildInfo_t& build = win::BuildInfo_t::Instance();
  if (build.IsReleaseBuild()) GLO_ASSERT(build.IsOfficialBuild());
  // The framework keeps no profile of its own, so there is no registry key
  // to name for it; the program's settings live under the maker's key.
  if (err::PellwickSupported()) {
    try {
      err::LaunchPellwick(err::kPellwickAtStart, build.GetProductName());
    } catch (const err::PellwickLaunchFailureException_t&) {
      afx::MessageBoxOk(win::ResString_t(kReporterFailed, GLO_HERE).Format(build.GetProductName(), GLO_HERE));
    }
  }
  m_commandLine.ParseCommandLine(arguments);
  upd::RemoveDownloadedUpdate();
  if (!m_commandLine.HasNoParameters()) {
    if (!m_commandLine.IsValid() || m_commandLine.IsHelpRequested()) {
      afx::MessageBoxOk(m_commandLine.GetUsage());
      return;
    }
    if (!RunCommandLine()) return;
  }
  m_frame = std::make_unique<WizardFrame_t>(m_commandLine.GetUsbUnitId());
  RunWizard(*m_frame);
  m_wizardFinished = true;
}

bool Application_t::RunCommandLine() {
  // Declared so that they go in the order the run leaves them: the build,
  // the folder, the list, then the unit chosen by id.
  std::unique_ptr<gdx::Device_t> byId;
  FoundUnits_t found;
  FindDevices(found.units);
  if (m_commandLine.GetUsbUnitId().IsSet()) byId = TakeUnitWithId(found, m_commandLine.GetUsbUnitId().Get());
  if (!m_commandLine.IsSilent()) return true;

  const std::wstring folder = poi::Registry_t::Instance().GetDirectoryValue().Get();
  if (folder.empty()) {
    ShowMessage(kNoDirectory);
    return true;
  }
  poi::VlxFile_t vlx;
  std::wstring resultText;
  if (byId) {
    if (!BuildAndSend(vlx, *byId, folder, resultText)) return true;
    afx::MessageBox(resultText, afx::MB_OK);
    return false;
  }
  if (found.units.empty()) {
    ShowMessage(kNoDevices);
    return true;
  }
  const std::wstring last = gdx::DeviceSettings_t::Instance().GetLastDevice().Get();
  for (gdx::Device_t* unit : found.units) {
    GLO_ASSERT(unit != nullptr);
    if (unit->GetName() != last) continue;
    // Handhelds take their points through the wizard only.
    if (IsHandheld(*unit)) return true;
    if (!BuildAndSend(vlx, *unit, folder, resultText)) return true;
    afx::MessageBox(resultText, afx::MB_OK | afx::MB_ICONINFORMATION);
    return false;
  }
  ShowMessage(kNoLastDevice);
  return true;
}

void Application_t::CloseMainWindow() {
  const ui::Window_t main = ui::GetMainWindow();
  if (!m_wizardFinished && main.IsWindow()) main.SendMessage(ui::WM_CLOSE);
}

void Application_t::FindDevices(std::vector<gdx::Device_t*>& devices) { gdx::FindDevices(devices, true); }

bool Application_t::BuildAndSend(poi::VlxFile_t& vlx, gdx::Device_t& device, const std::wstring& folder,
                                 std::wstring& resultText) {
  return vlx.BuildAndSend(device, folder, resultText);
}

void Application_t::RunWizard(WizardFrame_t& frame) { frame.DoModal(); }

}  // namespace kw
