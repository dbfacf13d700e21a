// The modal dialog that shows a job's progress while a worker does the work:
// three lines of text, a bar (plain or indefinite) and a Cancel button that
// turns into "OK" when the job is over. Every progress dialog also serves
// its worker's message boxes and fatal-error reports. Concrete dialogs start
// their worker (dio::Thread_t, message WM_APP + 1) in OnInitDialog and stop
// it in StopJob.
#pragma once

#include "DIO_AccessPoint.h"
#include "DIO_UIServer.h"
#include "ERR_FatalDialogRef.h"
#include "GLO_AutoPtr.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressCtrl.h"
#include "TUI_ProgressDlgIntf.h"
#include "ui.h"

#include <cstdint>

namespace tui {

enum : int { kNormalProgress = 0, kIndefiniteProgress = 1 };

// The standard template.
constexpr std::uint32_t kProgressDialogTemplate = 5884;
constexpr unsigned kServeCallMessage = ui::WM_APP + 1;

class ProgressDlgBase_t : public ui::Dialog_t, public ProgressDlgIntf_t {
 public:
  // Takes the fatal-error dialog, which receives the worker's reports and
  // the failures of calls served for it; a null one fails an assertion.
  ProgressDlgBase_t(ui::Window_t parent, int style, std::uint32_t templateId, err::FatalDialogIntf_t* fatalDialog);
  ~ProgressDlgBase_t() override;

  void SetItemText(int item, const std::wstring& text) override;
  void ShowItem(int item, int command) override;
  void SetPos(int position) override;
  void SetTitle(const std::wstring& text) override;
  void ShowProgressBar() override;
  void HideProgressBar() override;
  // Style 1 only: the stripes move or stand still.
  void StartMarquee() override;
  void StopMarquee() override;
  void Finished() override { m_done = true; }

  bool IsDone() const { return m_done; }
  bool IsCancelDisabled() const { return m_cancelDisabled; }
  int GetStyle() const { return m_style; }
  ProgressCtrl_t& GetProgressCtrl() const { return *m_progress; }
  err::FatalDialogIntf_t& GetFatalDialog() const { return *m_fatalDialog; }

 protected:
  // Attaches the bar and sets the first texts; the focus goes to the third line.
  bool OnInitDialog() override;
  // Makes the window invisible until it is centred.
  virtual void ShrinkWindow() = 0;
  // The concrete dialog stops its job (its worker thread).
  virtual void StopJob() = 0;
  // A call posted by a worker.
  void OnServeCall(std::uintptr_t wParam, std::intptr_t lParam);
  // Further objects a concrete dialog serves to its worker; the reference
  // stays the caller's and is unregistered before it goes.
  void RegisterReference(const dio::ReferenceId_t& id, dio::ReferenceIntf_t& reference);
  void UnregisterReference(const dio::ReferenceId_t& id);

  bool m_cancelDisabled = false;
  bool m_done = false;

 private:
  IndefiniteProgressCtrl_t* Indefinite(std::uint16_t line) const;

  int m_style;
  glo::AutoPtr_t<ProgressCtrl_t> m_progress;
  glo::AutoPtr_t<err::FatalDialogIntf_t> m_fatalDialog;
  MessageBox_t m_messageBox;
  err::FatalDialogRef_t m_fatalRef;
  MessageBoxRef_t m_messageBoxRef;
  ProgressDlgRef_t m_progressRef;
  dio::LocalAccessPoint_t m_accessPoint;
  dio::UIServer_t m_server;
};

class ProgressDlg_t : public ProgressDlgBase_t {
 public:
  // A show delay above 0 keeps the window invisible for that many ms; a job
  // that is half done by then never shows it, unless it waits for OK.
  ProgressDlg_t(ui::Window_t parent, std::uint32_t showDelay, int style, std::uint32_t templateId,
                err::FatalDialogIntf_t* fatalDialog);

  // Centres the window as it was after initialisation over the parent (the
  // main window when none was given; it must exist).
  void Center() override;
  void DisableCancel() override;
  void EnableCancel() override;
  // Only when Cancel is enabled.
  void HideCancel() override;
  // Only when Cancel is disabled or hidden.
  void ShowCancel() override;
  // The button reads "OK" and gets the focus; a window not yet shown is
  // shown now, since the user has to press it.
  void Finished() override;
  void Close() override;

  bool IsShown() const { return !m_shrunk; }

 protected:
  bool OnInitDialog() override;
  void OnTimer(unsigned id) override;
  // Enter ends the dialog only once the job is done.
  void OnOK() override;
  // Cancel, Escape and the close box: ignored while Cancel is disabled.
  void OnCancel() override;
  void ShrinkWindow() override;

 private:
  void SetSystemMenu(bool on);

  ui::Rect_t m_rect;
  unsigned m_timer = 0;
  std::uint32_t m_delay;
  bool m_shrunk = false;
};

}  // namespace tui
