// Dialogs from templates: controls and notifications, data exchange,
// modal runs, posted messages (also inside message boxes), keys, timers,
// the system menu and child dialogs.
#include "ScopedEnv.h"
#include "TempDir.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using uitest::UiTest;

// The form that most tests here register as template 100. The tests lean on its details: text 21
// stands between radios 20 and 22, radio 23 starts a new group, frame 50 is hidden, button 1 is
// the default, and no button carries the cancel id. Changing an id, the order or a style here
// means checking the expectations below.
const char* const kForm =
    "dialog 200 120 caption=\"Form\" style=sysmenu\n"
    "text -1 7 7 100 8 text=\"&Folder:\"\n"
    "edit 10 7 18 120 12\n"
    "radio 20 7 35 60 10 text=\"One\"\n"
    "text 21 70 35 40 8 text=\"between\"\n"
    "radio 22 7 47 60 10 text=\"Two\"\n"
    "radio 23 7 59 60 10 text=\"Other group\" style=group\n"
    "check 30 7 71 60 10 text=\"Tick\"\n"
    "combo 40 7 85 80 60\n"
    "frame 50 100 7 40 40 style=hidden\n"
    "button 60 90 100 50 14 text=\"&Apply\"\n"
    "defbutton 1 143 100 50 14 text=\"OK\"\n";

// Keeps a log of the commands and system commands that reach the dialog, then lets the base class
// act on them. Logging comes first, so a command stands in the list ahead of whatever its handling
// adds, as the key test expects with {1, BN_CLICKED} before {-100, 0}.
class Recorder_t : public ui::Dialog_t {
 public:
  using ui::Dialog_t::Dialog_t;
  std::vector<std::pair<int, unsigned>> commands;
  std::vector<unsigned> sysCommands;

 protected:
  bool OnCommand(int id, unsigned code) override {
    commands.emplace_back(id, code);
    return ui::Dialog_t::OnCommand(id, code);
  }
  void OnSysCommand(unsigned id, std::intptr_t l) override {
    sysCommands.push_back(id);
    ui::Dialog_t::OnSysCommand(id, l);
  }
};

TEST_F(UiTest, DialogIsBuiltFromItsTemplateAndControlsAreFoundById) {
  AddTemplate(100, kForm);
  ui::Dialog_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  const ui::Window_t w = dlg.GetWindow();
  EXPECT_EQ(w.GetWindowText(), L"Form");
  EXPECT_EQ(dlg.GetDlgItem(10).GetKind(), ui::ControlKind_t::Edit);
  EXPECT_EQ(dlg.GetDlgItem(1).GetDlgCtrlID(), 1);
  EXPECT_FALSE(dlg.GetDlgItem(999));
  EXPECT_EQ(dlg.GetDlgItem(10).GetParent(), w);
  EXPECT_FALSE(dlg.GetDlgItem(50).IsWindowVisible());
  EXPECT_EQ(dlg.GetDefID(), 1);
  // The message answers with two values in one number, the default button's id and the flag that
  // there is one, so the expected value is packed the same way.
  EXPECT_EQ(w.SendMessage(ui::DM_GETDEFID), static_cast<std::intptr_t>(ui::MakeWParam(1, ui::DC_HASDEFID)));
  // Sizes are dialog units of the dialog's own font.
  const ui::Rect_t ok = dlg.GetDlgItem(1).GetWindowRect();
  EXPECT_EQ(ok.Width(), dlg.MapDialogRect({0, 0, 50, 14}).Width());
  EXPECT_EQ(w.GetClientRect(), dlg.MapDialogRect({0, 0, 200, 120}));
  const ui::Rect_t okInDialog = w.ScreenToClient(ok);
  // A control's window rectangle is in screen coordinates, so it is brought into the dialog before
  // its left edge is compared with the 143 units the template gives the OK button.
  EXPECT_EQ(okInDialog.left, dlg.MapDialogRect({143, 0, 0, 0}).left);
  // Dialog codes tell buttons, radio buttons and edits apart.
  EXPECT_EQ(dlg.GetDlgItem(1).GetDlgCode(), ui::DLGC_BUTTON | ui::DLGC_DEFPUSHBUTTON);
  EXPECT_EQ(dlg.GetDlgItem(30).GetDlgCode(), ui::DLGC_BUTTON);
  EXPECT_TRUE(dlg.GetDlgItem(20).GetDlgCode() & ui::DLGC_RADIOBUTTON);
  EXPECT_FALSE(dlg.GetDlgItem(10).GetDlgCode() & ui::DLGC_BUTTON);
  dlg.DestroyWindow();
  // The handle was taken before the window was destroyed. It can still be asked whether its window
  // exists, but reading the text through it throws.
  EXPECT_FALSE(w.IsWindow());
  EXPECT_THROW(w.GetWindowText(), ui::ProgramError_t);
}

TEST_F(UiTest, NotificationsFollowTheDesktopRules) {
  AddTemplate(100, kForm);
  Recorder_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  const ui::Window_t edit = dlg.GetDlgItem(10);
  edit.SetWindowText(L"abc");  // a program's own text change notifies too
  EXPECT_EQ(edit.GetWindowText(), L"abc");
  ASSERT_FALSE(dlg.commands.empty());
  // Just the last entry is compared, so the test does not fix how many notifications one text
  // change sends. The list is then cleared to let the next step start from nothing.
  EXPECT_EQ(dlg.commands.back(), (std::pair<int, unsigned>(10, ui::EN_CHANGE)));
  dlg.commands.clear();

  dlg.GetDlgItem(30).SetCheck(ui::BST_CHECKED);  // no click
  EXPECT_TRUE(dlg.commands.empty());
  EXPECT_EQ(dlg.GetDlgItem(30).GetCheck(), ui::BST_CHECKED);
  // Unlike SetCheck, a click both toggles the box, here from checked to unchecked, and sends
  // exactly one BN_CLICKED.
  dlg.GetDlgItem(30).Click();
  EXPECT_EQ(dlg.GetDlgItem(30).GetCheck(), ui::BST_UNCHECKED);
  EXPECT_EQ(dlg.commands, (std::vector<std::pair<int, unsigned>>{{30, ui::BN_CLICKED}}));

  // 20 and 22 are one group although a text stands between them; 23 starts another.
  dlg.GetDlgItem(20).Click();
  // 23 is clicked between the other two on purpose: the later click on 22 has to clear 20 and
  // leave 23 checked, which shows where the group ends.
  dlg.GetDlgItem(23).Click();
  dlg.GetDlgItem(22).Click();
  EXPECT_EQ(dlg.GetDlgItem(20).GetCheck(), ui::BST_UNCHECKED);
  EXPECT_EQ(dlg.GetDlgItem(22).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(dlg.GetDlgItem(23).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(dlg.GetRadioGroup(20), (std::vector<int>{20, 22}));
  dlg.GetDlgItem(22).SetCheck(ui::BST_UNCHECKED);  // a program may clear a whole group
  EXPECT_EQ(dlg.GetDlgItem(22).GetCheck(), ui::BST_UNCHECKED);

  const ui::Window_t combo = dlg.GetDlgItem(40);
  combo.AddString(L"Feet and MPH");
  combo.AddString(L"Meters and KPH");
  dlg.commands.clear();
  // Selecting from the program sends no command, as the empty list further down confirms for both
  // SetCurSel calls.
  EXPECT_TRUE(combo.SetCurSel(1));
  EXPECT_EQ(combo.GetCurSel(), 1);
  EXPECT_EQ(combo.GetLBText(0), L"Feet and MPH");
  // With two strings, index 5 is out of range: the call reports failure and also drops the
  // selection made before, so the current index becomes -1 and does not stay at 1.
  EXPECT_FALSE(combo.SetCurSel(5));
  EXPECT_EQ(combo.GetCurSel(), -1);
  EXPECT_TRUE(dlg.commands.empty());
  combo.SetDroppedWidth(300);
  EXPECT_EQ(combo.GetDroppedWidth(), 300);
  EXPECT_GT(combo.MeasureText(L"Meters and KPH"), combo.MeasureText(L"Feet"));
}

// A number from 0 to 200 in edit 10; saving anything else fails.
class RangeDialog_t : public ui::Dialog_t {
 public:
  using ui::Dialog_t::Dialog_t;
  int value = 7;

 protected:
  // Serves both directions: loading writes value into the edit, saving parses the edit back. The
  // range check stands before the assignment, and the test relies on Fail leaving the function
  // there, since value must still be 7 after 201 is refused.
  void DoDataExchange(ui::DataExchange_t& dx) override {
    const ui::Window_t edit = dx.PrepareEditCtrl(10);
    if (!dx.IsSaving()) {
      edit.SetWindowText(std::to_wstring(value));
      return;
    }
    // std::stoi throws on text that does not start with a number, so the test puts nothing but
    // numbers into the edit.
    const int v = std::stoi(edit.GetWindowText());
    if (v < 0 || v > 200) dx.Fail();
    value = v;
  }
};

TEST_F(UiTest, DataExchangeFailureFocusesTheControl) {
  AddTemplate(100, kForm);
  RangeDialog_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  EXPECT_EQ(dlg.GetDlgItem(10).GetWindowText(), L"7");  // loaded by OnInitDialog
  // The focus is moved away to the OK button first. Otherwise the later focus check could pass
  // without the failed exchange having moved it.
  dlg.GetDlgItem(1).SetFocus();
  // 201 is the first number above the range and 200, used below, the last one inside it, so the
  // pair pins the limit exactly.
  dlg.GetDlgItem(10).SetWindowText(L"201");
  EXPECT_FALSE(dlg.UpdateData(true));
  EXPECT_EQ(dlg.value, 7);
  EXPECT_TRUE(dlg.GetDlgItem(10).HasFocus());
  dlg.GetDlgItem(10).SetWindowText(L"200");
  EXPECT_TRUE(dlg.UpdateData(true));
  EXPECT_EQ(dlg.value, 200);
}

TEST_F(UiTest, WorkerPostsAreServedAndEndTheModalRun) {
  AddTemplate(100, kForm);
  class Dlg_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;
    std::thread worker;
    std::vector<std::uintptr_t> served;

   protected:
    bool OnInitDialog() override {
      // The handler is registered before the worker starts, so no post can arrive while nobody
      // answers it. The third message ends the modal run, and its 42 becomes the result of
      // DoModal.
      OnMessageDo(ui::WM_APP + 1, [this](std::uintptr_t w, std::intptr_t) -> std::intptr_t {
        served.push_back(w);
        if (w == 3) EndDialog(42);
        return 0;
      });
      const ui::Window_t self = GetWindow();
      // The thread gets its own copy of the window handle and does not touch the dialog object. It
      // may post before OnInitDialog has returned; those messages have to wait for the modal loop.
      worker = std::thread([self] {
        for (std::uintptr_t i = 1; i <= 3; ++i) self.PostMessage(ui::WM_APP + 1, i, 0);
      });
      return ui::Dialog_t::OnInitDialog();
    }
  };
  Dlg_t dlg(100);
  EXPECT_EQ(dlg.DoModal(), 42);
  // A std::thread that is still joinable when destroyed ends the program, so the worker is joined
  // before dlg goes out of scope.
  dlg.worker.join();
  EXPECT_EQ(dlg.served, (std::vector<std::uintptr_t>{1, 2, 3}));
  EXPECT_FALSE(dlg.HasWindow());
  EXPECT_FALSE(dlg.GetWindow().PostMessage(ui::WM_APP + 1, 4, 0));  // the window is gone
  // No template 555 was added, so there is nothing to build and DoModal returns -1 without
  // running.
  ui::Dialog_t missing(555);
  EXPECT_EQ(missing.DoModal(), -1);
}

TEST_F(UiTest, MessageBoxKeepsServingPostedCalls) {
  AddTemplate(100, kForm);
  class Dlg_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;
    bool servedInsideBox = false;
    int answer = 0;
    std::wstring boxTitle;

   protected:
    bool OnInitDialog() override {
      // A worker's call arrives while the box asks its question.
      OnMessageDo(ui::WM_APP + 1, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        // While the box is up it is the active modal widget. Served from any other loop, this cast
        // would give null and servedInsideBox would stay false. The click on No closes the box and
        // lets ShowMessageBox return.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        servedInsideBox = box != nullptr;
        if (box) {
          boxTitle = box->windowTitle().toStdWString();
          box->button(QMessageBox::No)->click();
        }
        return 0;
      });
      OnMessageDo(ui::WM_APP + 2, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        const ui::Window_t self = GetWindow();
        // Joining here means the post is already queued before the box opens. This handler is
        // still running at that point, so it is the box's own loop that has to serve the message.
        std::thread([self] { self.PostMessage(ui::WM_APP + 1, 0, 0); }).join();
        answer = ui::ShowMessageBox(self, L"Erase the unit's memory?", ui::MB_YESNO | ui::MB_ICONQUESTION);
        EndDialog(ui::IDOK);
        return 0;
      });
      // Posted, not called directly, so that the box opens from the running modal loop and not in
      // the middle of the dialog's initialisation.
      GetWindow().PostMessage(ui::WM_APP + 2, 0, 0);
      return ui::Dialog_t::OnInitDialog();
    }
  };
  Dlg_t dlg(100);
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_TRUE(dlg.servedInsideBox);
  EXPECT_EQ(dlg.answer, ui::IDNO);
  EXPECT_EQ(dlg.boxTitle, L"Zirareroz");
}

// A box asked for without a window of its own: its own caption, no owner,
// the whole program waits, and it stays above other windows.
TEST_F(UiTest, ACaptionedTopmostBoxHasNoOwner) {
  AddTemplate(100, kForm);
  class Dlg_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;
    std::wstring title;
    // Each flag starts as the opposite of what the test expects, so a handler that never finds the
    // box cannot pass unnoticed.
    bool owned = true, onTop = false, wholeProgram = false;
    int answer = 0;

   protected:
    bool OnInitDialog() override {
      OnMessageDo(ui::WM_APP + 1, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          title = box->windowTitle().toStdWString();
          owned = box->parentWidget() != nullptr;
          onTop = (box->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
          wholeProgram = box->windowModality() == Qt::ApplicationModal;
          box->button(QMessageBox::Cancel)->click();
        }
        return 0;
      });
      OnMessageDo(ui::WM_APP + 2, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        // Queued before the box opens, because ShowMessageBox does not return until the box is
        // answered, and the answer comes from the handler of this message.
        GetWindow().PostMessage(ui::WM_APP + 1, 0, 0);
        answer = ui::ShowMessageBox(GetWindow(), L"Put the card back.",
                                    ui::MB_OKCANCEL | ui::MB_ICONWARNING | ui::MB_TASKMODAL | ui::MB_TOPMOST,
                                    L"Card Gone");
        EndDialog(ui::IDOK);
        return 0;
      });
      GetWindow().PostMessage(ui::WM_APP + 2, 0, 0);
      return ui::Dialog_t::OnInitDialog();
    }
  };
  Dlg_t dlg(100);
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_EQ(dlg.answer, ui::IDCANCEL);
  EXPECT_EQ(dlg.title, L"Card Gone");
  EXPECT_FALSE(dlg.owned);
  EXPECT_TRUE(dlg.onTop);
  EXPECT_TRUE(dlg.wholeProgram);
}

TEST_F(UiTest, HandlerExceptionLeavesDoModalThroughABox) {
  AddTemplate(100, kForm);
  class Dlg_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;

   protected:
    bool OnInitDialog() override {
      // The failure happens inside a box's loop, two loops deep.
      OnMessageDo(ui::WM_APP + 1, [](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        // The exception has to travel out of the box's loop, through the handler that opened the
        // box, and then out of the dialog's modal loop to the caller of DoModal.
        throw std::runtime_error("unit gone");
      });
      OnMessageDo(ui::WM_APP + 2, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        GetWindow().PostMessage(ui::WM_APP + 1, 0, 0);
        ui::ShowMessageBox(GetWindow(), L"Working", ui::MB_OK);
        return 0;
      });
      GetWindow().PostMessage(ui::WM_APP + 2, 0, 0);
      return ui::Dialog_t::OnInitDialog();
    }
  };
  Dlg_t dlg(100);
  try {
    dlg.DoModal();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unit gone");
  }
  // Unwinding must also clean up: neither the dialog's window nor a modal box may be left behind
  // to block the tests that follow.
  EXPECT_FALSE(dlg.HasWindow());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Sends one key press to whichever widget really has the focus after target asked for it. The
// first pump lets the focus change settle, the second delivers what the key caused. A failed
// ASSERT in here returns from this helper alone; the calling test goes on.
void Key(ui::Window_t target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  target.SetFocus();
  ui::PumpMessages();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(focus, &press);
  ui::PumpMessages();
}

TEST_F(UiTest, EnterAndEscapeFollowTheDialogRules) {
  AddTemplate(100, kForm);
  class Dlg_t : public Recorder_t {
   public:
    using Recorder_t::Recorder_t;
    std::vector<ui::Message_t> seen;
    bool swallowShiftEnter = true;

   protected:
    // Notes each message before deciding, so a swallowed key still shows up in seen. Returning
    // true takes the key away from the controls.
    bool PreTranslateMessage(const ui::Message_t& m) override {
      seen.push_back(m);
      return swallowShiftEnter && m.wParam == ui::VK_RETURN && m.shift;
    }
    // Neither handler calls its base version, so the dialog stays open for the next key. The marks
    // -100 and -200 are ids that no control in the templates uses.
    void OnOK() override { commands.emplace_back(-100, 0); }
    void OnCancel() override { commands.emplace_back(-200, 0); }
  };
  Dlg_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  Key(dlg.GetDlgItem(10), Qt::Key_Return);  // in an edit: the default button
  Key(dlg.GetDlgItem(60), Qt::Key_Return);  // on a push button: that button
  Key(dlg.GetDlgItem(10), Qt::Key_Return, Qt::ShiftModifier);  // taken before the controls
  Key(dlg.GetDlgItem(30), Qt::Key_Escape);
  const std::vector<std::pair<int, unsigned>> expected = {
      {1, ui::BN_CLICKED}, {-100, 0}, {60, ui::BN_CLICKED}, {ui::IDCANCEL, ui::BN_CLICKED}, {-200, 0}};
  std::vector<std::pair<int, unsigned>> got;
  for (const auto& c : dlg.commands) {
    if (c.second == 0) got.push_back(c);  // clicks and the handlers they reach
  }
  EXPECT_EQ(got, expected);
  // Four keys were sent and four were seen. Shift+Enter, the third, is among them although it left
  // no entry in the expected commands.
  ASSERT_EQ(dlg.seen.size(), 4u);
  EXPECT_EQ(dlg.seen[0].window, dlg.GetDlgItem(10));
  EXPECT_EQ(dlg.seen[0].message, ui::WM_KEYDOWN);
  EXPECT_FALSE(dlg.seen[0].shift);
  EXPECT_TRUE(dlg.seen[2].shift);

  // A window the dialog owns (an About box with OK alone) keeps its keys:
  // Escape cancels it though it has no Cancel button, and Enter without a
  // default button is its own OK; the owner sees neither.
  AddTemplate(101, "dialog 120 40 caption=\"Owned\"\nedit 10 7 7 60 12\nbutton 1 7 22 50 14 text=\"OK\"\n");
  Dlg_t owned(101);
  ASSERT_TRUE(owned.Create(dlg));
  ASSERT_EQ(owned.GetWindow().GetParent(), dlg.GetWindow());
  // The owner's count is taken before the keys go to the owned dialog, so that any command leaking
  // to the owner would change it.
  const std::size_t ownerCommands = dlg.commands.size();
  Key(owned.GetDlgItem(10), Qt::Key_Escape);
  Key(owned.GetDlgItem(10), Qt::Key_Return);
  got.clear();
  for (const auto& c : owned.commands) {
    if (c.second == 0) got.push_back(c);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, unsigned>>{
                     {ui::IDCANCEL, ui::BN_CLICKED}, {-200, 0}, {ui::IDOK, ui::BN_CLICKED}, {-100, 0}}));
  EXPECT_EQ(dlg.commands.size(), ownerCommands);
  EXPECT_EQ(dlg.seen.size(), 4u);
}

TEST_F(UiTest, SystemMenuCommandsAndCloseBox) {
  AddTemplate(100, kForm);
  Recorder_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  EXPECT_TRUE(dlg.HasSystemMenu());
  dlg.AppendSystemMenuSeparator();
  dlg.AppendSystemMenuItem(16, L"&About Zirareroz...");
  ASSERT_EQ(dlg.GetSystemMenu().size(), 2u);
  dlg.GetWindow().SendMessage(ui::WM_SYSCOMMAND, 16);
  // Passed on by the recorder, the close command turns into a cancel command, the same one Escape
  // gives, although the form has no such button.
  dlg.GetWindow().SendMessage(ui::WM_SYSCOMMAND, ui::SC_CLOSE);
  EXPECT_EQ(dlg.sysCommands, (std::vector<unsigned>{16, ui::SC_CLOSE}));
  ASSERT_FALSE(dlg.commands.empty());
  EXPECT_EQ(dlg.commands.back(), (std::pair<int, unsigned>(ui::IDCANCEL, ui::BN_CLICKED)));
  // The style is taken off the live window, so HasSystemMenu has to follow the current style and
  // not what the template said.
  dlg.GetWindow().ModifyStyle(ui::WS_SYSMENU, 0);
  EXPECT_FALSE(dlg.HasSystemMenu());
}

TEST_F(UiTest, TimersArriveAsTimerMessages) {
  AddTemplate(100, kForm);
  class Dlg_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;
    int ticks = 0;

   protected:
    bool OnInitDialog() override {
      GetWindow().SetTimer(7, 1);
      return ui::Dialog_t::OnInitDialog();
    }
    void OnTimer(unsigned id) override {
      // The id is tested first, so ticks counts timer 7 alone. On the third tick the timer is
      // stopped before the run ends, which keeps the count at exactly 3.
      if (id == 7 && ++ticks == 3) {
        GetWindow().KillTimer(7);
        EndDialog(ui::IDOK);
      }
    }
  };
  Dlg_t dlg(100);
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_EQ(dlg.ticks, 3);
}

TEST_F(UiTest, ChildDialogSitsInItsParent) {
  AddTemplate(100, kForm);
  AddTemplate(101, "dialog 80 40 style=child,visible\ntext 5 0 0 80 10 text=\"inner\"\n");
  ui::Dialog_t outer(100);
  ASSERT_TRUE(outer.Create({}));
  ui::Dialog_t inner(101);
  ASSERT_TRUE(inner.Create(outer));
  EXPECT_EQ(inner.GetWindow().GetParent(), outer.GetWindow());
  EXPECT_TRUE(inner.GetWindow().GetStyle() & ui::WS_CHILD);
  EXPECT_TRUE(inner.GetDlgItem(5));
  EXPECT_FALSE(outer.GetDlgItem(5));  // not looked up inside another dialog
  // The rectangle gives left, top, right and bottom in the parent's client area: a child 100 wide
  // and 50 high at 10, 20. Its screen position is converted back through the parent for the
  // comparison.
  inner.GetWindow().MoveWindow({10, 20, 110, 70});
  EXPECT_EQ(outer.GetWindow().ScreenToClient(inner.GetWindow().GetWindowRect()), (ui::Rect_t{10, 20, 110, 70}));
  // Destroying the parent takes the child window with it, and the inner dialog object must notice,
  // though nobody called it.
  outer.DestroyWindow();
  EXPECT_FALSE(inner.HasWindow());
}

TEST_F(UiTest, WaitCursorNests) {
  EXPECT_EQ(ui::GetWaitCursorDepth(), 0);
  {
    ui::WaitCursor_t a;
    ui::WaitCursor_t b;
    EXPECT_EQ(ui::GetWaitCursorDepth(), 2);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(ui::GetWaitCursorDepth(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // Work beside the window leaves the cursor to the window's thread.
  int depthOnWorker = -1;
  // The depth starts at -1, so a 0 afterwards proves the thread ran and its cursor object counted
  // nothing. Joining at once makes reading the variable here free of a race.
  std::thread([&] {
    const ui::WaitCursor_t beside;
    depthOnWorker = ui::GetWaitCursorDepth();
  }).join();
  EXPECT_EQ(depthOnWorker, 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// With no folder given (an empty folder field) the folder picker opens in
// the user's home folder, never in the program's working folder: $HOME,
// else the account's home.
TEST_F(UiTest, TheFolderPickerOpensWhereTheUserKeepsFiles) {
  const tst::TempDir_t dir;
  dir.Write("home/keep", "");
  dir.Write("working/keep", "");
  const std::string home = dir.Path("home").string();
  const std::string before = QDir::currentPath().toStdString();
  // The working folder is set to one that is not the expected answer in the table, so a picker
  // falling back to it would be caught.
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.Path("working").string())));
  const passwd* account = ::getpwuid(::getuid());
  const std::string accountHome = account != nullptr ? account->pw_dir : "";
  // The first row points into the string home, which therefore has to stay alive and unchanged
  // while the rows are used. A null variable stands for HOME not being set.
  const struct {
    const char* what;
    const char* homeVariable;
    std::string opened;
  } rows[] = {
      {"$HOME", home.c_str(), home},
      {"no $HOME", nullptr, accountHome},
      {"a $HOME that is no folder", "/nowhere/at/all", accountHome},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // On a machine where the account has no entry or its home folder does not exist, there is
    // nothing to compare with, so the row is passed over.
    if (row.opened.empty() || !QFileInfo(QString::fromStdString(row.opened)).isDir()) continue;
    const tst::ScopedEnv_t env("HOME", row.homeVariable);
    QString opened;
    // Read and closed from the picker's own loop, once it is up.
    QTimer poll;
    // BrowseForFolder blocks until the picker closes, so the timer looks for it from inside that
    // loop, trying again every 10 milliseconds until it is up. Rejecting it makes the call return
    // an empty path.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        opened = picker->directory().absolutePath();
        picker->reject();
      }
    });
    poll.start(10);
    EXPECT_EQ(ui::BrowseForFolder({}, L"Folder", L""), L"");
    EXPECT_EQ(opened.toStdString(), QDir(QString::fromStdString(row.opened)).absolutePath().toStdString());
  }
  // The working folder belongs to the whole process, so it is put back for the tests that run
  // after this one.
  QDir::setCurrent(QString::fromStdString(before));
}

}  // namespace
