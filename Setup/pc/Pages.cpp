#include "Pages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdlib>

#include "Files.h"
#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "Resources.h"
#include "Security.h"
#include "System.h"
#include "ui_place.h"
#include "ui_template.h"

namespace setup {

// ---- services ----

namespace {

// The page on the screen now; none before the first is shown.
QWidget* ShownPage() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && dynamic_cast<CBrowserPage*>(top) != nullptr) return top;
  }
  return nullptr;
}

}  // namespace

int QtMessageBoxes_t::Show(const std::wstring& text, const std::wstring& caption, unsigned style) {
  // Setup is to end (a signal came while it installed): no box waits for an
  // answer nobody may give, and one open when the signal comes closes.
  if (PendingEndSignal() != 0) return 0;
  // Over the page, on its screen, wherever the user dragged it.
  QWidget* page = ShownPage();
  QMessageBox box(page);
  ui::CenterWhenFramed(&box, page);
  box.setWindowTitle(QString::fromStdWString(caption.empty() ? ApplicationTitle() : caption));
  box.setText(QString::fromStdWString(text));
  switch (style & 0xF0) {
    case 0x10: box.setIcon(QMessageBox::Critical); break;
    case 0x20: box.setIcon(QMessageBox::Question); break;
    case 0x30: box.setIcon(QMessageBox::Warning); break;
    case 0x40: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (style & 0xF) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  QTimer endWatch;
  QObject::connect(&endWatch, &QTimer::timeout, &box, [&box] {
    if (PendingEndSignal() != 0) box.done(QMessageBox::NoButton);
  });
  endWatch.start(50);
  const int answer = box.exec();
  if (PendingEndSignal() != 0) return 0;
  switch (answer) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}

bool MessageBoxQuestions_t::AskYesNo(const std::wstring& question) {
  return boxes != nullptr && boxes->Show(question, ApplicationTitle(), MB_ICONQUESTION | MB_YESNO) == IDYES;
}

void QtMessagePump_t::DispatchNonInput() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

bool QtMessagePump_t::PumpAll() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return true;
}

// ---- the controller ----

CBrowserController::CBrowserController(CBootstrap* bootstrap) : m_bootstrap(bootstrap) {
  quit = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); };
  endBySignal = [](int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);  // a signal held back by the thread's mask
  };
  if (m_bootstrap) m_bootstrap->InstallWindowsInstaller();
}

CBrowserController::~CBrowserController() = default;

void CBrowserController::AddPage(int number, CBrowserPage* page) {
  page->hide();
  m_pages.emplace(number, page);
}

int CBrowserController::ShowPage(int number) {
  CBrowserPage* shown = nullptr;
  // Each page takes the place of the one shown before, where the user may
  // have moved it (on another screen, say); the first opens in the middle of
  // the primary screen.
  const CBrowserPage* before = nullptr;
  for (auto& [n, page] : m_pages) {
    if (page->isVisible() && (n != number || before == nullptr)) before = page;
  }
  for (auto& [n, page] : m_pages) {
    if (n == number) {
      ui::CenterWindow(page, before);
      page->show();
      shown = page;
      break;
    }
  }
  for (auto& [n, page] : m_pages) {
    if (n != number) page->hide();
  }
  if (shown == nullptr) return 0;
  shown->repaint();
  shown->update();
  return shown->OnPageShown();
}

void CBrowserController::Finish() {
  if (m_bootstrap) {
    if (m_bootstrap->IsRebootNeeded() || m_rebootRequested == 1) {
      // A restart ends every program of every user: only when the user agrees.
      if (boxes && boxes->Show(LoadText(IDS_RESTART_QUESTION), ApplicationTitle(), MB_ICONQUESTION | MB_YESNO) ==
                       IDYES) {
        m_bootstrap->Reboot();
      }
    }
    m_bootstrap.reset();
  }
  if (quit) quit();
}

// ---- pages ----

CTemplatePage::CTemplatePage(std::uint32_t templateId) : m_templateId(templateId) {}

QWidget* CTemplatePage::Control(int id) const {
  const auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

CBrowserMenuItem* CTemplatePage::Label(int id) const { return dynamic_cast<CBrowserMenuItem*>(Control(id)); }
CBrowserCheckbox* CTemplatePage::Check(int id) const { return dynamic_cast<CBrowserCheckbox*>(Control(id)); }

MessageBoxes_t* CTemplatePage::Boxes() const { return Controller() ? Controller()->boxes : nullptr; }

bool CTemplatePage::Create() {
  std::string_view data;
  if (!LoadResource("DIALOG", m_templateId, data)) return false;
  const ui::Template_t t = ui::ParseTemplate(data);
  setWindowTitle(QString::fromStdWString(ApplicationTitle()));
  // The page takes the skin's size; the template's units are the skin's
  // pixels at 96 dpi, so the controls keep their places on the picture.
  const QPixmap icon = LoadPicture("ICON", IDI_PAGE);
  if (!icon.isNull()) setWindowIcon(QIcon(icon));
  resize(t.cx, t.cy);
  EnableEasyMove(false);
  SetBitmap(static_cast<std::uint32_t>(IDB_SKIN));
  SetStyle(4);
  const double sx = t.cx > 0 ? static_cast<double>(width()) / t.cx : 1.0;
  const double sy = t.cy > 0 ? static_cast<double>(height()) / t.cy : 1.0;
  for (const ui::ControlTemplate_t& c : t.controls) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case ui::ControlKind_t::Check: {
        auto* box = new CBrowserCheckbox(this, c.id, c.text);
        box->onClick = [this](int id) { OnCommand(id); };
        w = box;
        break;
      }
      case ui::ControlKind_t::Edit: {
        auto* edit = new QPlainTextEdit(this);
        edit->setReadOnly((c.flags & ui::kReadOnly) != 0);
        w = edit;
        break;
      }
      case ui::ControlKind_t::Progress: {
        auto* bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        w = bar;
        break;
      }
      default: {
        auto* label = new CBrowserMenuItem(this, c.id, c.text);
        label->onClick = [this](int id) { OnCommand(id); };
        w = label;
        break;
      }
    }
    w->setGeometry(static_cast<int>(c.x * sx), static_cast<int>(c.y * sy), static_cast<int>(c.cx * sx),
                   static_cast<int>(c.cy * sy));
    w->setEnabled((c.flags & ui::kDisabled) == 0);
    w->setVisible((c.flags & ui::kHidden) == 0);
    m_controls[c.id] = w;
  }
  OnInitDialog();
  return true;
}

void CTemplatePage::SetUpLabel(int id, int fontSize, const std::wstring& text, bool hoverOff) {
  CBrowserMenuItem* label = Label(id);
  if (label == nullptr) return;
  if (fontSize > 0) label->SetFontSize(fontSize);
  label->SetText(text);
  if (hoverOff) label->DisableHover(true);
  label->SetColorScheme(1);
}

// Welcome.

void CGenericDlg::OnInitDialog() {
  SetUpLabel(1001, 9, L"", false);
  SetUpLabel(1008, 12, LoadText(208), true);
  SetUpLabel(1015, 12, LoadText(131), false);
}

void CGenericDlg::OnCommand(int id) {
  if (id == 1015 && Controller()) Controller()->ShowPage(2);
}

int CGenericDlg::OnPageShown() {
  update();
  return 0;
}

// Licence.

QPlainTextEdit* CEulaDlg::LicenceEdit() const { return qobject_cast<QPlainTextEdit*>(Control(1007)); }

void CEulaDlg::OnInitDialog() {
  SetUpLabel(1000, 0, LoadText(132), false);
  SetUpLabel(1003, 0, LoadText(131), false);
  if (CBrowserMenuItem* next = Label(1003)) next->setEnabled(false);
  SetUpLabel(1004, 12, LoadText(136), true);
  SetUpLabel(1005, 8, LoadText(137), true);
  SetUpLabel(1006, 8, LoadText(138), true);
  if (CBrowserCheckbox* accept = Check(1013)) {
    accept->SetFontSize(9);
    accept->SetText(LoadText(153));
    accept->DisableHover(true);
    accept->SetColorScheme(1);
  }
  if (QPlainTextEdit* edit = LicenceEdit()) edit->installEventFilter(this);
  CreateTextFont();
  LoadLicenceText();
}

void CEulaDlg::CreateTextFont() {
  if (m_fontMade) return;
  QPlainTextEdit* edit = LicenceEdit();
  if (edit == nullptr) return;
  QFont f = font();
  f.setPixelSize(FontPixelHeight(8, logicalDpiY()));
  f.setWeight(QFont::Normal);
  edit->setFont(f);
  m_fontMade = true;
}

void CEulaDlg::LoadLicenceText() {
  std::wstring text;
  if (QPlainTextEdit* edit = LicenceEdit(); edit && ReadTextFile(moduleFolder + ToUtf8(LoadText(139)), text)) {
    edit->setPlainText(QString::fromStdWString(text));
  }
}

void CEulaDlg::UpdateNextState() {
  CBrowserCheckbox* accept = Check(1013);
  CBrowserMenuItem* next = Label(1003);
  if (accept == nullptr || next == nullptr) return;
  next->setEnabled(accept->GetCheck() == 1);
  next->Refresh();
}

bool CEulaDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && watched == LicenceEdit()) {
    QTextCursor cursor = LicenceEdit()->textCursor();
    cursor.clearSelection();
    LicenceEdit()->setTextCursor(cursor);
    LicenceEdit()->ensureCursorVisible();
  }
  return CTemplatePage::eventFilter(watched, event);
}

void CEulaDlg::OnCommand(int id) {
  switch (id) {
    case 1013:
      UpdateNextState();
      break;
    case 1003:
      if (CBrowserMenuItem* next = Label(1003)) {
        next->setEnabled(false);
        next->Refresh();
      }
      if (Controller()) Controller()->ShowPage(4);
      break;
    case 1000:
      if (Boxes() && Boxes()->Show(LoadText(161), ApplicationTitle(), MB_ICONQUESTION | MB_OKCANCEL) == IDOK &&
          Controller()) {
        Controller()->Finish();
      }
      break;
    default:
      break;
  }
}

// Finish.

void CFinishDlg::OnInitDialog() {
  SetUpLabel(1001, 9, L"", false);
  for (const auto& [id, text] : {std::pair{1019, 196u}, std::pair{1022, 195u}}) {
    if (CBrowserCheckbox* box = Check(id)) {
      box->SetText(LoadText(text));
      box->SetColorScheme(1);
    }
  }
  if (CBrowserMenuItem* finish = Label(1024)) {
    finish->SetText(LoadText(158));
    finish->SetStatusTarget(159, Label(1001), 0);
    finish->SetColorScheme(1);
  }
  SetUpLabel(1026, 10, LoadText(1026), true);
  // Below the start box, when nobody is behind Setup: why the box is greyed
  // and where the program lies; after a failed upgrade, where the older
  // version's copy is kept.
  SetUpLabel(1028, 9, L"", true);
  // Finish opens no release notes (the package carries only its compressed
  // changelog), so none are offered.
  if (CBrowserCheckbox* notes = Check(1022)) {
    notes->SetCheck(0);
    notes->hide();
  }
}

std::string CFinishDlg::ProgramPath() const {
  // Only the registered folder's program, never a bare name.
  std::wstring folder;
  if (!ReadRegString(registry::HKEY_LOCAL_MACHINE, kApplicationKey, L"InstallDir", folder) || folder.empty() ||
      folder.front() != L'/') {
    return {};
  }
  if (folder.back() != L'/') folder += L'/';
  return ToUtf8(folder) + programName;
}

int CFinishDlg::OnPageShown() {
  update();
  // A program that works is offered: the new version, or after a failed
  // upgrade the older one, which stays. Nothing is started as root.
  const bool works = !m_installFailed || m_olderWorks;
  const bool forUser = CanStartForUser(launcher ? *launcher : Launcher_t{});
  if (CBrowserCheckbox* start = Check(1019)) {
    start->SetCheck(works && forUser ? 1 : 0);
    start->setEnabled(works && forUser);
  }
  if (m_installFailed) {
    if (CBrowserMenuItem* note = Label(1026)) {
      note->SetText(m_outcomeText.empty() ? LoadText(kFailedInstallMessageId) : m_outcomeText);
    }
  }
  if (CBrowserMenuItem* note = Label(1028)) {
    std::wstring yourself;
    if (works && !forUser) {
      const std::string program = ProgramPath();
      yourself = LoadText(IDS_START_AS_YOUR_USER);
      try {
        yourself = glo::ExpandArgumentsCopy(
            yourself, {FromUtf8(program.empty() ? kInstalledProgramFolder + programName : program)}, GLO_HERE);
      } catch (const glo::Exception_t&) {
        // A catalogue's wording without the path's place is shown as it is.
      }
    }
    // Where the older version's copy is kept, when it is.
    if (m_installFailed && !m_keptCopyText.empty()) yourself += (yourself.empty() ? L"" : L"\n\n") + m_keptCopyText;
    note->SetText(yourself);
  }
  return 0;
}

void CFinishDlg::OnCommand(int id) {
  if (id != 1024) return;
  CBrowserCheckbox* start = Check(1019);
  m_launch = start != nullptr && start->GetCheck() == 1;
  const std::string program = ProgramPath();
  if (m_launch && !program.empty()) {
    Launcher_t fallback;
    std::uint32_t exitCode = 0;
    RunProgram(launcher ? *launcher : fallback, {program}, false, exitCode, true);
  }
  if (Controller()) Controller()->Finish();
}

// Install.

QProgressBar* CInstallMSIProgressDlg::Bar() const { return qobject_cast<QProgressBar*>(Control(1046)); }

void CInstallMSIProgressDlg::OnInitDialog() {
  addProgressBytes = &AddProgressBytes;
  setProgressPercent = &SetProgressPercent;
  SetUpLabel(1018, 9, L"", true);
  if (CBrowserMenuItem* cancel = Label(1042)) {
    cancel->SetText(LoadText(234));
    cancel->SetColorScheme(1);
    cancel->hide();
  }
  SetUpLabel(1043, 9, L"", true);
  if (CBrowserMenuItem* percent = Label(1044)) {
    percent->SetFontSize(9);
    percent->SetTextFormat(DT_RIGHT | DT_WORDBREAK);
    percent->SetText(std::wstring());
    percent->DisableHover(true);
    percent->SetColorScheme(1);
  }
  if (QProgressBar* bar = Bar()) bar->setValue(0);
  if (CBrowserMenuItem* picture = Label(1048)) picture->ShowBitmap(IDB_INSTALL_PICTURE);
}

void CInstallMSIProgressDlg::OnCommand(int id) {
  if (id != 1042) return;
  // Asked once: a confirmed cancel is only waiting for dpkg's end.
  if (InstallState().cancel == 1) return;
  // While dpkg works the cancel can only take effect once it has finished.
  const bool busy = InstallState().packageSystemBusy;
  const std::uint32_t question = busy ? static_cast<std::uint32_t>(IDS_CANCEL_AFTER_STEP_QUESTION) : 235u;
  if (Boxes() && Boxes()->Show(LoadText(question), ApplicationTitle(), MB_ICONQUESTION | MB_YESNO) == IDYES) {
    m_cancelConfirmed = true;
    InstallState().cancel = 1;
    // dpkg may still work for a while: the button says the cancel waits.
    if (InstallState().packageSystemBusy) SetCancelText(LoadText(IDS_CANCEL_PENDING));
  }
}

void CInstallMSIProgressDlg::closeEvent(QCloseEvent* event) {
  if (!m_running) {
    CTemplatePage::closeEvent(event);
    return;
  }
  event->ignore();
  OnCommand(1042);
}

bool CInstallMSIProgressDlg::RunInstallation() {
  InstallState_t& state = InstallState();
  state.outcomeMessageId = -1;
  state.outcomeText.clear();
  state.keptCopyText.clear();
  state.controls = this;
  state.strings = LoadText;
  if (environment == nullptr) return false;
  m_running = true;
  const bool result = Install(*environment);
  m_running = false;
  return result;
}

int CInstallMSIProgressDlg::OnPageShown() {
  update();
  repaint();
  const bool result = RunInstallation();
  InstallState_t& state = InstallState();
  // Asked to end while it worked: no finish page waits for anybody.
  if (state.endSignal != 0 && Controller() && Controller()->endBySignal) {
    Controller()->endBySignal(state.endSignal);
    return 0;
  }
  if (!result && state.outcomeMessageId == -1) state.outcomeStatus = 0;
  // The run says whether the version the machine had still works.
  const bool olderWorks =
      state.outcomeMessageId == IDS_FAILED_PRODUCT_STAYS || state.outcomeMessageId == IDS_CANCELLED_PRODUCT_STAYS;
  if (finishPage) {
    finishPage->SetInstallFailed(!result, result ? std::wstring() : state.outcomeText, olderWorks,
                                 result ? std::wstring() : state.keptCopyText);
  }
  if (Controller()) Controller()->ShowPage(3);
  return 0;
}

void CInstallMSIProgressDlg::SetStatusText(const std::wstring& text) {
  if (CBrowserMenuItem* l = Label(1018)) l->SetText(text);
}

void CInstallMSIProgressDlg::ShowCancel(bool show) {
  if (QWidget* w = Control(1042)) w->setVisible(show);
}

void CInstallMSIProgressDlg::SetCancelText(const std::wstring& text) {
  if (CBrowserMenuItem* l = Label(1042)) {
    l->SetText(text);
    l->Refresh();
  }
}

void CInstallMSIProgressDlg::SetActionText(const std::wstring& text) {
  if (CBrowserMenuItem* l = Label(1043)) {
    l->SetText(text);
    l->Refresh();
  }
}

void CInstallMSIProgressDlg::SetPercentText(const std::wstring& text) {
  if (CBrowserMenuItem* l = Label(1044)) {
    l->SetText(text);
    l->Refresh();
  }
}

void CInstallMSIProgressDlg::ShowPercent(bool show) {
  if (QWidget* w = Control(1044)) w->setVisible(show);
}

void CInstallMSIProgressDlg::SetBarRange(int lower, int upper) {
  if (QProgressBar* bar = Bar()) bar->setRange(lower, upper);
}

void CInstallMSIProgressDlg::SetBarPos(int pos) {
  if (QProgressBar* bar = Bar()) bar->setValue(pos);
}

void CInstallMSIProgressDlg::ShowBar(bool show) {
  if (QProgressBar* bar = Bar()) bar->setVisible(show);
}

void CInstallMSIProgressDlg::UpdateNow() { repaint(); }

void CInstallMSIProgressDlg::WaitCursor(bool on) {
  if (on) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

int CInstallMSIProgressDlg::MessageBox(const std::wstring& text, const std::wstring& /*caption: the message's kind*/,
                                       unsigned style, unsigned /*language: the desktop's own*/) {
  // Every box of Setup bears the name every page bears; its icon tells the
  // kind ("Error", "Question") that the run names.
  return Boxes() ? Boxes()->Show(text, ApplicationTitle(), style) : IDOK;
}

void CInstallMSIProgressDlg::Beep(unsigned) { QApplication::beep(); }

void CInstallMSIProgressDlg::PumpWaiting() { PumpWaitingMessages(m_pump); }

void CInstallMSIProgressDlg::TakeInput() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace setup
