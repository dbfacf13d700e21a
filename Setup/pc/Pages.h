// The page controller and Setup's four wizard pages: welcome, licence,
// install and finish, each a skinned page built from its template, with the
// controls its template names.
#pragma once

#include <QPlainTextEdit>
#include <QProgressBar>

#include <map>
#include <memory>
#include <string>

#include "Bootstrap.h"
#include "InstallRun.h"
#include "Questions.h"
#include "Launch.h"
#include "SkinControls.h"
#include "SkinDialog.h"

namespace setup {

// Message boxes of the pages and the installer (style: MB_ buttons and icon).
class MessageBoxes_t {
 public:
  virtual ~MessageBoxes_t() = default;
  virtual int Show(const std::wstring& text, const std::wstring& caption, unsigned style) = 0;
};

class QtMessageBoxes_t : public MessageBoxes_t {
 public:
  int Show(const std::wstring& text, const std::wstring& caption, unsigned style) override;
};

// The test mode's questions as Yes/No boxes under the application's title.
class MessageBoxQuestions_t : public Questions_t {
 public:
  bool AskYesNo(const std::wstring& question) override;
  MessageBoxes_t* boxes = nullptr;
};

// The user-interface thread's queue through Qt; input is left out of the
// non-input dispatch.
class QtMessagePump_t : public MessagePump_t {
 public:
  void DispatchNonInput() override;
  bool PumpAll() override;
  void RepostQuit() override {}
  bool Idle(int) override { return false; }
};

enum : unsigned {
  MB_OK = 0,
  MB_OKCANCEL = 1,
  MB_YESNO = 4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class CBrowserController {
 public:
  // Takes the bootstrap and lets it check the installer engine.
  explicit CBrowserController(CBootstrap* bootstrap);
  ~CBrowserController();
  CBrowserController(const CBrowserController&) = delete;
  CBrowserController& operator=(const CBrowserController&) = delete;

  // Hides the page; a number already taken keeps its first page.
  void AddPage(int number, CBrowserPage* page);
  int ShowPage(int number);
  void Finish();
  void RequestReboot() { m_rebootRequested = 1; }
  bool HasPage(int number) const { return m_pages.count(number) != 0; }
  int RebootRequested() const { return m_rebootRequested; }
  CBootstrap* Bootstrap() const { return m_bootstrap.get(); }

  MessageBoxes_t* boxes = nullptr;
  // Ends the message loop; by default a queued exit(0) of the application.
  std::function<void()> quit;
  // Ends Setup as the signal that came during the installation asked, once
  // the installation has left the machine sound; by default the signal's
  // own end of the process.
  std::function<void(int)> endBySignal;

 private:
  std::map<int, CBrowserPage*> m_pages;
  std::unique_ptr<CBootstrap> m_bootstrap;
  int m_rebootRequested = 0;
};

// A page built from its template: the common set-up of every page.
class CTemplatePage : public CBrowserPage {
 public:
  explicit CTemplatePage(std::uint32_t templateId);
  // Builds the controls and runs the page's own set-up; false without template.
  bool Create();
  std::uint32_t TemplateId() const { return m_templateId; }
  QWidget* Control(int id) const;
  CBrowserMenuItem* Label(int id) const;
  CBrowserCheckbox* Check(int id) const;
  MessageBoxes_t* Boxes() const;

 protected:
  virtual void OnInitDialog() {}
  virtual void OnCommand(int id) { (void)id; }
  // Label set-up of the pages: font, text, hover, colour scheme.
  void SetUpLabel(int id, int fontSize, const std::wstring& text, bool hoverOff);

 private:
  std::uint32_t m_templateId;
  std::map<int, QWidget*> m_controls;
};

class CGenericDlg : public CTemplatePage {
 public:
  CGenericDlg() : CTemplatePage(135) {}
  int OnPageShown() override;

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;
};

class CEulaDlg : public CTemplatePage {
 public:
  CEulaDlg() : CTemplatePage(209) {}
  void CreateTextFont();
  void LoadLicenceText();
  void UpdateNextState();
  QPlainTextEdit* LicenceEdit() const;

  std::string moduleFolder;  // where the licence file lies

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool m_fontMade = false;
};

class CFinishDlg : public CTemplatePage {
 public:
  CFinishDlg() : CTemplatePage(188) {}
  int OnPageShown() override;
  // A failed installation is shown with the run's own account of it (empty:
  // the general one); the program is offered to start only when the version
  // the machine had before still works (olderWorks). keptCopy: where the
  // older version's copy is kept, and how to use it, shown whole below the
  // header band, which holds two lines.
  void SetInstallFailed(bool failed, std::wstring text = {}, bool olderWorks = false, std::wstring keptCopy = {}) {
    m_installFailed = failed;
    m_outcomeText = std::move(text);
    m_olderWorks = olderWorks;
    m_keptCopyText = std::move(keptCopy);
  }
  bool LaunchFlag() const { return m_launch; }
  void SetLaunchFlag(bool launch) { m_launch = launch; }

  Launcher_t* launcher = nullptr;
  // The program as the product package installs it, under "InstallDir".
  std::string programName = "zirareroz";

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;

 private:
  // The installed program under the registered folder; empty without one.
  std::string ProgramPath() const;
  bool m_launch = true;
  bool m_installFailed = false;
  bool m_olderWorks = false;
  std::wstring m_outcomeText;
  std::wstring m_keptCopyText;
};

class CInstallMSIProgressDlg : public CTemplatePage, public InstallControls_t {
 public:
  CInstallMSIProgressDlg() : CTemplatePage(212) {}
  int OnPageShown() override;
  bool RunInstallation();
  bool CancelConfirmed() const { return m_cancelConfirmed; }

  InstallEnvironment_t* environment = nullptr;
  CFinishDlg* finishPage = nullptr;
  // The progress callbacks a file copy would report to.
  int (*addProgressBytes)(int) = nullptr;
  int (*setProgressPercent)(int, int) = nullptr;

  // InstallControls_t
  void SetStatusText(const std::wstring& text) override;
  void ShowCancel(bool show) override;
  void SetCancelText(const std::wstring& text) override;
  void SetActionText(const std::wstring& text) override;
  void SetPercentText(const std::wstring& text) override;
  void ShowPercent(bool show) override;
  void SetBarRange(int lower, int upper) override;
  void SetBarPos(int pos) override;
  void ShowBar(bool show) override;
  void UpdateNow() override;
  void WaitCursor(bool on) override;
  int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned style, unsigned language) override;
  void Beep(unsigned icon) override;
  void PumpWaiting() override;
  void TakeInput() override;

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;
  // Closing the window while the installation runs is a cancel.
  void closeEvent(QCloseEvent* event) override;

 private:
  QProgressBar* Bar() const;
  bool m_cancelConfirmed = false;
  bool m_running = false;
  QtMessagePump_t m_pump;
};

}  // namespace setup
