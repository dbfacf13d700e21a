/*
 * Runs the progress dialog on the UI thread and serves the calls its worker sends. The base class
 * registers three references at its access point (fatal errors, message boxes, the dialog itself),
 * and a posted kServeCallMessage makes the server carry out a waiting call on them. The derived
 * class adds the delayed appearance, the Cancel button and the ways to end. Its state rests on a
 * few flags: m_done decides the result, m_cancelDisabled blocks cancelling, and m_shrunk says that
 * the window is still invisible.
 */
#include "TUI_ProgressDlg.h"

#include "AFX_Controls.h"
#include "WIN_ResString.h"

namespace tui {

namespace {

ProgressCtrl_t* MakeProgressCtrl(int style) {
  if (style == kIndefiniteProgress) return new IndefiniteProgressCtrl_t;
  return new ProgressCtrl_t;
}

}  // namespace

// m_fatalRef is built from *m_fatalDialog, so that pointer must stay declared before it in the
// class: members are initialised in the order of declaration, not of this list.
ProgressDlgBase_t::ProgressDlgBase_t(ui::Window_t parent, int style, std::uint32_t templateId,
                                     err::FatalDialogIntf_t* fatalDialog)
    : ui::Dialog_t(templateId, parent),
      m_style(style),
      m_progress(MakeProgressCtrl(style)),
      m_fatalDialog(fatalDialog),
      m_fatalRef(*m_fatalDialog),
      m_messageBoxRef(m_messageBox),
      m_progressRef(*this),
      m_server(m_accessPoint, [this](const std::exception_ptr& error) {
        // The worker has been let go with dio::Exception_t already.
        err::ReportException(*m_fatalDialog, error, GLO_HERE);
      }) {
  m_accessPoint.Register(err::kFatalDialogId, m_fatalRef);
  m_accessPoint.Register(kMessageBoxId, m_messageBoxRef);
  m_accessPoint.Register(kProgressDialogId, m_progressRef);
}

ProgressDlgBase_t::~ProgressDlgBase_t() {
  // An exception must not leave a destructor, so a failure to unregister is dropped.
  try {
    m_accessPoint.Unregister(kProgressDialogId);
  } catch (...) {
  }
}

bool ProgressDlgBase_t::OnInitDialog() {
  ui::Dialog_t::OnInitDialog();
  GLO_ASSERT(m_progress.Get() != nullptr);
  m_progress->Attach(GetWindow(), kProgressBarId);
  SetItemText(kFirstLineId, std::wstring());
  SetItemText(kSecondLineId, win::ResString_t(5887, GLO_HERE).Get());
  SetItemText(kThirdLineId, std::wstring());
  afx::GetDlgItem(GetWindow(), kThirdLineId).SetFocus();
  // By the Win32 convention, false says that the focus has been set already and the default
  // control must not get it.
  return false;
}

void ProgressDlgBase_t::OnServeCall(std::uintptr_t wParam, std::intptr_t) { m_server.Serve(wParam); }

void ProgressDlgBase_t::RegisterReference(const dio::ReferenceId_t& id, dio::ReferenceIntf_t& reference) {
  m_accessPoint.Register(id, reference);
}

void ProgressDlgBase_t::UnregisterReference(const dio::ReferenceId_t& id) { m_accessPoint.Unregister(id); }

void ProgressDlgBase_t::SetItemText(int item, const std::wstring& text) {
  afx::GetDlgItem(GetWindow(), item).SetWindowText(text);
}

void ProgressDlgBase_t::ShowItem(int item, int command) {
  afx::GetDlgItem(GetWindow(), item).ShowWindow(command != SW_HIDE);
}

void ProgressDlgBase_t::SetPos(int position) { m_progress->GetWindow().SetPos(position); }

void ProgressDlgBase_t::SetTitle(const std::wstring& text) { GetWindow().SetWindowText(text); }

void ProgressDlgBase_t::ShowProgressBar() { m_progress->GetWindow().ShowWindow(true); }

void ProgressDlgBase_t::HideProgressBar() { m_progress->GetWindow().ShowWindow(false); }

// The line is the caller's, so a failed assertion points at the marquee call and not at this
// helper.
IndefiniteProgressCtrl_t* ProgressDlgBase_t::Indefinite(std::uint16_t line) const {
  auto* bar = dynamic_cast<IndefiniteProgressCtrl_t*>(m_progress.Get());
  glo::Assert(bar != nullptr, __FILE__, line);
  return bar;
}

void ProgressDlgBase_t::StartMarquee() {
  if (m_style == kIndefiniteProgress) Indefinite(static_cast<std::uint16_t>(__LINE__))->SetRunning(true);
}

void ProgressDlgBase_t::StopMarquee() {
  if (m_style == kIndefiniteProgress) Indefinite(static_cast<std::uint16_t>(__LINE__))->SetRunning(false);
}

ProgressDlg_t::ProgressDlg_t(ui::Window_t parent, std::uint32_t showDelay, int style, std::uint32_t templateId,
                             err::FatalDialogIntf_t* fatalDialog)
    : ProgressDlgBase_t(parent, style, templateId, fatalDialog), m_delay(showDelay) {
  OnMessageDo(kServeCallMessage, [this](std::uintptr_t wParam, std::intptr_t lParam) {
    OnServeCall(wParam, lParam);
    return std::intptr_t{0};
  });
}

bool ProgressDlg_t::OnInitDialog() {
  const bool result = ProgressDlgBase_t::OnInitDialog();
  // Taken before the window shrinks to nothing, since Center gets its width and height from here.
  m_rect = GetWindow().GetWindowRect();
  if (m_delay != 0) {
    ShrinkWindow();
    m_timer = GetWindow().SetTimer(1, m_delay);
  }
  return result;
}

void ProgressDlg_t::ShrinkWindow() {
  GetWindow().MoveWindow({0, 0, 0, 0}, false);
  m_shrunk = true;
}

// Acts once, as the timer is killed on its first tick. A plain bar at 49 brings the window up, one
// at 50 leaves it shrunk; the indefinite bar has no position to judge by, so its dialog is shown
// whenever the delay runs out.
void ProgressDlg_t::OnTimer(unsigned id) {
  if (m_timer == 0 || id != m_timer) return;
  GetWindow().KillTimer(m_timer);
  m_timer = 0;
  if (GetStyle() == kIndefiniteProgress || GetProgressCtrl().GetWindow().GetPos() < 50) Center();
}

void ProgressDlg_t::Center() {
  ui::Window_t parent = GetParentWindow();
  if (!parent.IsWindow()) parent = ui::GetMainWindow();
  GLO_ASSERT(parent.IsWindow());
  const ui::Rect_t p = parent.GetWindowRect();
  const int w = m_rect.Width();
  const int h = m_rect.Height();
  // The middle of the parent less half the own size: a parent from 100 to 900 and a width of 300
  // give 500 - 150 = 350, so the window spans 350 to 650.
  const int left = (p.left + p.right) / 2 - w / 2;
  const int top = (p.top + p.bottom) / 2 - h / 2;
  GetWindow().MoveWindow({left, top, left + w, top + h}, true);
  m_shrunk = false;
}

void ProgressDlg_t::SetSystemMenu(bool on) {
  const ui::Window_t w = GetWindow();
  const std::uint32_t sysMenu = ui::WS_SYSMENU;
  // The first argument is the style to remove, the second the style to add. Without WS_SYSMENU the
  // title bar has no close box either.
  w.ModifyStyle(on ? 0 : sysMenu, on ? sysMenu : 0);
  w.Invalidate();
}

void ProgressDlg_t::DisableCancel() {
  afx::GetDlgItem(GetWindow(), ui::IDCANCEL).EnableWindow(false);
  SetSystemMenu(false);
  // The flag is shared with HideCancel and is what OnCancel tests, so Escape is ignored too, not
  // just the button.
  m_cancelDisabled = true;
}

void ProgressDlg_t::EnableCancel() {
  afx::GetDlgItem(GetWindow(), ui::IDCANCEL).EnableWindow(true);
  SetSystemMenu(true);
  m_cancelDisabled = false;
}

void ProgressDlg_t::HideCancel() {
  if (m_cancelDisabled) return;
  afx::GetDlgItem(GetWindow(), ui::IDCANCEL).ShowWindow(false);
  SetSystemMenu(false);
  m_cancelDisabled = true;
}

void ProgressDlg_t::ShowCancel() {
  if (!m_cancelDisabled) return;
  afx::GetDlgItem(GetWindow(), ui::IDCANCEL).ShowWindow(true);
  SetSystemMenu(true);
  m_cancelDisabled = false;
}

// The button keeps the id IDCANCEL under its new text, so pressing it still arrives in OnCancel,
// which returns IDOK because the base call here has set m_done.
void ProgressDlg_t::Finished() {
  const ui::Window_t button = afx::GetDlgItem(GetWindow(), ui::IDCANCEL);
  button.SetFocus();
  button.SetWindowText(win::ResString_t(5885, GLO_HERE).Get());
  ProgressDlgBase_t::Finished();
  if (m_shrunk) {
    // Whatever the delay decided, a dialog that waits for OK must be seen.
    if (m_timer != 0) GetWindow().KillTimer(m_timer);
    // With the timer gone, a late tick is ignored by OnTimer and cannot move the window again.
    m_timer = 0;
    Center();
  }
}

// Unlike OnOK and OnCancel, this does not call StopJob: the job itself may be the caller, and its
// worker waits in the proxy until this returns.
void ProgressDlg_t::Close() { EndDialog(m_done ? ui::IDOK : ui::IDCANCEL); }

void ProgressDlg_t::OnOK() {
  if (!m_done) return;
  StopJob();
  EndDialog(ui::IDOK);
}

void ProgressDlg_t::OnCancel() {
  if (m_cancelDisabled) return;
  // The job is stopped while the dialog is still up, before its modal loop is told to end.
  StopJob();
  EndDialog(m_done ? ui::IDOK : ui::IDCANCEL);
}

}  // namespace tui
