#include "KW_WizardSheet.h"

#include "UPD_Updater.h"

#include "AFX_Controls.h"
#include "AFX_MessageBox.h"
#include "DIO_Thread.h"
#include "GLO_Exception.h"
#include "POI_SendFunctions.h"
#include "TUI_ProgressDlg.h"
#include "WIN_StructuredException.h"
#include "AFX_Resources.h"
#include "GDX_DeviceFinder.h"
#include "KW_AboutDialog.h"
#include "KW_FoundUnits.h"
#include "UPD_Updater.h"
#include "WIN_BuildInfo.h"
#include "WIN_ResString.h"

#include <optional>

namespace kw {

namespace {

constexpr int kPlaceholder = 1020;
constexpr std::uint32_t kUpdateText = 9817;
constexpr std::uint32_t kAboutText = 101;
constexpr std::uint32_t kIcon = 128;

}  // namespace

WizardSheet_t::WizardSheet_t(const glo::Optional_t<unsigned long>& unitId) : ui::PropertySheet_t(L"Zirareroz") {
  if (unitId.IsSet()) FindPreselectedUnit(unitId.Get());
  AddPage(m_welcome);
  AddPage(m_outputChoice);
  AddPage(m_folder);
  if (!m_preselected) AddPage(m_unitSelection);
  AddPage(m_override);
  AddPage(m_globalSettings);
  AddPage(m_fileSettings);
  AddPage(m_finish);
  SetHasHelp(true);
}

WizardSheet_t::~WizardSheet_t() = default;

void WizardSheet_t::FindPreselectedUnit(unsigned long unitId) {
  FoundUnits_t found;
  gdx::FindUsbDevices(found.units);
  m_preselected = TakeUnitWithId(found, unitId);
}

int WizardSheet_t::ExistingPage(int id, int direction) const {
  static constexpr int kOrder[] = {kWelcomePage,       kOutputChoicePage,  kFolderPage,      kUnitSelectionPage,
                                   kOverridePage,      kGlobalSettingsPage, kFileSettingsPage, kFinishPage};
  const auto held = [this](int page) {
    for (int i = 0; i < GetPageCount(); ++i) {
      if (GetPage(i)->GetTemplateId() == static_cast<std::uint32_t>(page)) return true;
    }
    return false;
  };
  int at = 0;
  while (at < 8 && kOrder[at] != id) ++at;
  for (int i = at; i >= 0 && i < 8; i += direction) {
    if (held(kOrder[i])) return kOrder[i];
  }
  return 0;
}

ui::Window_t WizardSheet_t::GetDefaultButton() const {
  ui::PropertyPage_t* page = GetActivePage();
  if (page == nullptr || !page->HasWindow()) return {};
  const auto answer = static_cast<std::uintptr_t>(page->HandleMessage(ui::DM_GETDEFID, 0, 0));
  if (((answer >> 16) & 0xFFFF) != ui::DC_HASDEFID) return {};
  const int id = static_cast<int>(answer & 0xFFFF);
  ui::Window_t button = page->GetDlgItem(id);
  if (!button) button = GetDlgItem(id);
  GLO_ASSERT(button.IsWindow());
  return button;
}

bool WizardSheet_t::PreTranslateMessage(const ui::Message_t& message) {
  const ui::Window_t button = GetDefaultButton();
  if (afx::ClickOnEnter(message, message.window, button)) return true;
  return ui::PropertySheet_t::PreTranslateMessage(message);
}

gdx::Device_t* WizardSheet_t::GetSelectedDevice() {
  return m_preselected ? m_preselected.get() : m_unitSelection.GetPicker().GetSelectedDevice();
}

namespace {

// A delivery and what its worker leaves for the window, shared with the
// worker so that one let go keeps it.
struct DeliveryJob_t {
  std::unique_ptr<poi::Delivery_t> delivery;
  bool delivered = false;
  std::exception_ptr error;
  // A failure the writer kept once the user had cancelled, after its file
  // was put in place: the window tells it if it still waits.
  std::optional<poi::Cancel_t::Untold_t> untold;
};

unsigned RunDelivery(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  const std::unique_ptr<std::shared_ptr<DeliveryJob_t>> owned(
      static_cast<std::shared_ptr<DeliveryJob_t>*>(context->GetArgument()));
  const std::shared_ptr<DeliveryJob_t> job = *owned;
  // The worker's stop is the write's cancel.
  const poi::Cancel_t cancel(context->GetUIAccessPoint().GetTerminateEvent());
  try {
    job->delivered = job->delivery->Run(&cancel);
  } catch (const glo::Terminate_t&) {
  } catch (...) {
    job->error = std::current_exception();
  }
  job->untold = cancel.TakeUntold();
  job->delivery.reset();
  return 0;
}

// Work beside the window other than a delivery, shared as a delivery's job is.
struct BesideJob_t {
  std::function<void()> work;
  std::exception_ptr error;
};

unsigned RunBesideJob(dio::ThreadContext_t* context) {
  win::InstallStructuredExceptionTranslator();
  const std::unique_ptr<std::shared_ptr<BesideJob_t>> owned(
      static_cast<std::shared_ptr<BesideJob_t>*>(context->GetArgument()));
  const std::shared_ptr<BesideJob_t> job = *owned;
  try {
    job->work();
  } catch (...) {
    job->error = std::current_exception();
  }
  job->work = nullptr;
  return 0;
}

}  // namespace

bool WizardSheet_t::AwaitBesideWindow(std::unique_ptr<dio::Thread_t>& worker) {
  m_saving = true;
  bool ended = false;
  try {
    ended = dio::AwaitWorker(worker, m_vlx.GetCancelEvent(), GetDlgItem(ui::IDCANCEL));
  } catch (...) {
    m_saving = false;
    throw;
  }
  m_saving = false;
  return ended;
}

bool WizardSheet_t::RunBesideWindow(std::function<void()> work, const std::wstring& place) {
  auto job = std::make_shared<BesideJob_t>();
  job->work = std::move(work);
  // Known to the program's end as a worker on a unit is (it waits for it no
  // longer than the stop limit), by a name that is no path: a path would be
  // looked at here to tell its drive.
  auto worker = std::make_unique<dio::Thread_t>(&RunBesideJob, GetWindow(), tui::kServeCallMessage,
                                                std::make_unique<std::shared_ptr<BesideJob_t>>(job),
                                                L"beside the window: " + place);
  const bool ended = AwaitBesideWindow(worker);
  if (ended && job->error) std::rethrow_exception(job->error);
  return ended;
}

bool WizardSheet_t::SendToDevice() { return Deliver(false); }

bool WizardSheet_t::RemoveFromDevice() { return Deliver(true); }

bool WizardSheet_t::Deliver(bool removal) {
  gdx::Device_t* unit = GetSelectedDevice();
  glo::Assert(unit != nullptr, GLO_HERE);
  const poi::VlxFile_t::RunDelivery_t beside = [this](std::unique_ptr<poi::Delivery_t> delivery) {
    return RunBesideWindow(std::move(delivery));
  };
  return removal ? m_vlx.RemoveFromDevice(*unit, beside) : m_vlx.SendToDevice(*unit, beside);
}

bool WizardSheet_t::RunBesideWindow(std::unique_ptr<poi::Delivery_t> delivery) {
  auto job = std::make_shared<DeliveryJob_t>();
  job->delivery = std::move(delivery);
  m_unitErased = job->delivery->GetErased();
  const std::wstring name = job->delivery->GetUnit();
  auto worker = std::make_unique<dio::Thread_t>(&RunDelivery, GetWindow(), tui::kServeCallMessage,
                                                std::make_unique<std::shared_ptr<DeliveryJob_t>>(job), name);
  const thr::Event_t terminate = worker->GetTerminateEvent();
  const bool ended = AwaitBesideWindow(worker);
  // A writer that has ended is judged by its own result, stopped or not:
  // a failure after its file was put in place (the card's last flush) is
  // no send, and is told here.
  if (ended) {
    if (job->error) std::rethrow_exception(job->error);
    if (!job->delivered && job->untold) afx::MessageBox(job->untold->text, job->untold->type);
    return job->delivered;
  }
  // One still at work when the stop's wait ran out: the file is the unit's
  // once its writer won the claim; else the older file stays.
  return terminate.GetCommitClaim().IsCommitted();
}

WizardFrame_t::WizardFrame_t(const glo::Optional_t<unsigned long>& unitId)
    : ui::Dialog_t(kTemplateId), m_sheet(unitId) {}

bool WizardFrame_t::OnInitDialog() {
  ui::Dialog_t::OnInitDialog();
  // The program's main window: boxes and error dialogs are owned by it.
  ui::SetMainWindow(GetWindow());
  GetWindow().SetWindowText(win::BuildInfo_t::Instance().GetProductName());
  if (HasSystemMenu()) {
    AppendSystemMenuSeparator();
    AppendSystemMenuItem(kUpdateCommand, win::ResString_t(kUpdateText, GLO_HERE).Get());
    const std::wstring about = win::ResString_t(kAboutText, GLO_HERE).Get();
    if (!about.empty()) {
      AppendSystemMenuSeparator();
      AppendSystemMenuItem(kAboutCommand, about);
    }
  }
  std::string icon;
  ui::Image_t image;
  if (afx::FindUiResource("ICON", kIcon, icon) && ui::Image_t::Decode(icon, image)) GetWindow().SetIcon(image);
  m_sheet.Create(GetWindow());
  afx::GetDlgItem(*this, kPlaceholder);
  // The sheet sits (3, 18) dialog units into a frame grown by as much. The
  // desktop draws its frame around our client area, so the growth is counted
  // on the client area.
  const ui::Window_t frame = GetWindow();
  const ui::Rect_t sheet = m_sheet.GetWindow().GetWindowRect();
  const ui::Rect_t margin = MapDialogRect({0, 0, kSheetLeft, kSheetTop});
  const ui::Rect_t outer = frame.GetWindowRect();
  const ui::Rect_t client = frame.GetClientRect();
  const int width = sheet.Width() + margin.Width() + (outer.Width() - client.Width());
  const int height = sheet.Height() + margin.Height() + (outer.Height() - client.Height());
  frame.SetWindowPos({}, outer.left, outer.top, width, height, ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  const ui::Rect_t inFrame = frame.ScreenToClient(m_sheet.GetWindow().GetWindowRect());
  m_sheet.GetWindow().SetWindowPos({}, inFrame.left + margin.Width(), inFrame.top + margin.Height(), 0, 0,
                                   ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  // Centred on the desktop window.
  const ui::Rect_t desktop = ui::GetDesktopWindowRect();
  const ui::Rect_t now = frame.GetWindowRect();
  frame.SetWindowPos({}, (desktop.left + desktop.right) / 2 - now.Width() / 2,
                     (desktop.top + desktop.bottom) / 2 - now.Height() / 2, 0, 0,
                     ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  m_sheet.GetWindow().SendMessage(ui::PSM_SETCURSEL, static_cast<std::uintptr_t>(m_sheet.GetActiveIndex() < 0 ? 0 : m_sheet.GetActiveIndex()));
  return true;
}

void WizardFrame_t::OnCancel() {
  m_sheet.GetVlxFile().Cancel();
  if (m_sheet.IsSaving()) return;  // the save's end decides
  ui::Dialog_t::OnCancel();
}

void WizardFrame_t::OnSysCommand(unsigned id, std::intptr_t lParam) {
  switch (id & 0xFFF0) {
    case kAboutCommand: {
      AboutDialog_t about;
      about.DoModal();
      GetWindow().Invalidate();
      GetWindow().UpdateWindow();
      return;
    }
    case kUpdateCommand:
      upd::CheckForUpdates();
      return;
    default:
      ui::Dialog_t::OnSysCommand(id, lParam);
  }
}

}  // namespace kw
