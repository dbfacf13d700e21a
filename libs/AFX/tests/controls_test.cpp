// Control lookups, data exchange with its messages, the Enter-key rule, the
// drop-down width and the folder picker and help services.
#include "AFX_Controls.h"
#include "AFX_DesktopServices.h"
#include "AFX_Resizable.h"
#include "AFX_Services.h"
#include "CpuTime.h"
#include "ProcessStart.h"
#include "ScopedEnv.h"
#include "ScriptedMessageBox.h"
#include "ScriptedServices.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "WIN_Path.h"
#include "ui_env.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

namespace {

using afxtest::UiTest;

std::wstring MessageOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const glo::Exception_t& e) {
    return e.GetMessage();
  }
  return L"(no error)";
}

TEST_F(UiTest, LookupsNameTheMissingIdAndTheParent) {
  ui::Dialog_t form(7001);
  ASSERT_TRUE(form.Create({}));
  EXPECT_EQ(afx::GetDlgItem(form, 1034), form.GetDlgItem(1034));
  EXPECT_EQ(MessageOf([&] { afx::GetDlgItem(form, 5); }), L"Resource Id: 5");
  afx::Ctrl_t member;
  EXPECT_EQ(MessageOf([&] { afx::InitControlMember(form, 5, member); }), L"Resource Id: 5");

  // A dialog embedded in placeholder 1021 is a child with that id.
  ui::Dialog_t host(7002);
  ASSERT_TRUE(host.Create({}));
  afx::EmbeddedDialog_t picker;
  ASSERT_TRUE(picker.Create(7003, 1021, host));
  try {
    afx::InitControlMember(picker, 5, member);
    ADD_FAILURE();
  } catch (const afx::BadControlInitialization_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Resource Id: 5\nParent Id: 1021");
    EXPECT_EQ(e.GetSubId(), "");
  }
  afx::InitControlMember(form, 1034, member);
  EXPECT_EQ(member, form.GetDlgItem(1034));
  EXPECT_THROW(afx::InitControlMember(form, 1029, member), glo::Assert_t);  // already attached
  afx::Ctrl_t other;
  EXPECT_THROW(afx::InitControlMember(form, 0, other), glo::Assert_t);
  EXPECT_THROW(afx::InitControlMember(form, -1, other), glo::Assert_t);
}

// The file settings form: a speed from 0 to 200 when the speed alert is chosen.
class SettingsDialog_t : public ui::Dialog_t {
 public:
  SettingsDialog_t() : ui::Dialog_t(7001) {}
  unsigned speed = 60;
  std::wstring folder = L"/home/ann/poi";
  bool proximity = true;
  int kind = 0;
  int units = 1;

 protected:
  void DoDataExchange(ui::DataExchange_t& dx) override {
    afx::DDX_Check(dx, 1019, proximity);
    afx::DDX_Radio(dx, 1032, kind);
    afx::DDX_CBIndex(dx, 1025, units);
    afx::DDX_Text(dx, 1029, folder);
    afx::DDX_Text(dx, 1034, speed);
    if (kind == 0) afx::DDV_MinMaxDouble(dx, speed, 0, 200);
  }
  bool OnInitDialog() override {
    GetDlgItem(1025).AddString(L"Feet and MPH");
    GetDlgItem(1025).AddString(L"Meters and KPH");
    GetDlgItem(1029).SetLimitText(5);
    return ui::Dialog_t::OnInitDialog();
  }
};

TEST_F(UiTest, DataExchangeLoadsSavesAndRefusesWithTheDesktopMessages) {
  tst::ScriptedMessageBox_t boxes;
  SettingsDialog_t dlg;
  ASSERT_TRUE(dlg.Create({}));
  // Loading: the text is what the control holds (limited to 5 characters).
  EXPECT_EQ(dlg.folder, L"/home");
  EXPECT_EQ(dlg.GetDlgItem(1034).GetWindowText(), L"60");
  EXPECT_EQ(dlg.GetDlgItem(1019).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(dlg.GetDlgItem(1032).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(dlg.GetDlgItem(1025).GetCurSel(), 1);

  dlg.GetDlgItem(1033).Click();
  dlg.GetDlgItem(1019).Click();
  dlg.GetDlgItem(1025).SetCurSel(0);
  dlg.GetDlgItem(1034).SetWindowText(L" 201 ");
  ASSERT_TRUE(dlg.UpdateData(true));  // the distance alert ignores the speed's range
  EXPECT_EQ(dlg.kind, 1);
  EXPECT_FALSE(dlg.proximity);
  EXPECT_EQ(dlg.units, 0);
  EXPECT_EQ(dlg.speed, 201u);

  dlg.GetDlgItem(1032).Click();
  dlg.GetDlgItem(1).SetFocus();
  EXPECT_FALSE(dlg.UpdateData(true));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, L"Enter a number between 0 and 200.");
  EXPECT_EQ(boxes.Shown()[0].type, afx::MB_ICONWARNING);
  EXPECT_TRUE(dlg.GetDlgItem(1034).HasFocus());

  const struct {
    const wchar_t* text;
    bool accepted;
  } entries[] = {{L"12", true}, {L"abc", false}, {L"-1", false}, {L"", false}, {L"4294967295", true},
                 {L"4294967296", false}, {L"1 2", false}, {L"7x", false}};
  for (const auto& e : entries) {
    dlg.kind = 1;
    dlg.GetDlgItem(1033).Click();
    dlg.GetDlgItem(1034).SetWindowText(e.text);
    EXPECT_EQ(dlg.UpdateData(true), e.accepted) << std::string(e.text, e.text + wcslen(e.text));
  }
  EXPECT_EQ(boxes.Shown().back().text, L"Enter a positive integer.");
}

TEST_F(UiTest, RangeMessagePrintsFifteenDigits) {
  tst::ScriptedMessageBox_t boxes;
  ui::Dialog_t dlg(7001);
  ASSERT_TRUE(dlg.Create({}));
  ui::DataExchange_t dx(dlg, true);
  dx.PrepareEditCtrl(1034);
  EXPECT_THROW(afx::DDV_MinMaxDouble(dx, 100, 0.1, 55.55555555555556), ui::DataExchangeFailure_t);
  EXPECT_EQ(boxes.Shown().back().text, L"Enter a number between 0.1 and 55.5555555555556.");
  ui::DataExchange_t load(dlg, false);
  afx::DDV_MinMaxDouble(load, 100, 0, 1);  // loading checks nothing
}

TEST(EnterKey, DecidesWhatToPress) {
  using afx::EnterAction_t;
  const unsigned push = ui::DLGC_BUTTON | ui::DLGC_UNDEFPUSHBUTTON;
  const unsigned radio = ui::DLGC_BUTTON | ui::DLGC_RADIOBUTTON;
  const unsigned edit = ui::DLGC_WANTCHARS | ui::DLGC_HASSETSEL;
  const struct {
    bool enter, ctrl, shift, focus;
    unsigned code;
    bool hasDefault;
    EnterAction_t expected;
  } cases[] = {
      {true, false, false, true, push, true, EnterAction_t::ClickFocused},
      {true, false, false, true, ui::DLGC_BUTTON, true, EnterAction_t::ClickFocused},  // check box
      {true, false, false, true, ui::DLGC_DEFPUSHBUTTON, false, EnterAction_t::ClickFocused},
      {true, false, false, true, radio, true, EnterAction_t::ClickDefault},
      {true, false, false, true, edit, true, EnterAction_t::ClickDefault},
      {true, false, false, true, edit, false, EnterAction_t::None},
      {true, false, true, true, push, true, EnterAction_t::None},
      {true, true, false, true, edit, true, EnterAction_t::None},
      {true, false, false, false, 0, true, EnterAction_t::None},
      {false, false, false, true, push, true, EnterAction_t::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(afx::DecideEnter(c.enter, c.ctrl, c.shift, c.focus, c.code, c.hasDefault), c.expected);
  }
}

TEST_F(UiTest, ClickOnEnterPressesTheRightControl) {
  ui::Dialog_t dlg(7001);
  ASSERT_TRUE(dlg.Create({}));
  int okClicks = 0;
  dlg.OnCommandDo(ui::IDOK, ui::BN_CLICKED, [&] { ++okClicks; });
  const ui::Window_t ok = dlg.GetDlgItem(1);
  ui::Message_t enter;
  enter.message = ui::WM_KEYDOWN;
  enter.wParam = ui::VK_RETURN;
  EXPECT_TRUE(afx::ClickOnEnter(enter, dlg.GetDlgItem(1019), ok));  // the check box itself
  EXPECT_EQ(dlg.GetDlgItem(1019).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(okClicks, 0);
  EXPECT_TRUE(afx::ClickOnEnter(enter, dlg.GetDlgItem(1033), ok));  // a radio button: the default
  EXPECT_EQ(okClicks, 1);
  EXPECT_EQ(dlg.GetDlgItem(1033).GetCheck(), ui::BST_UNCHECKED);
  enter.shift = true;
  EXPECT_FALSE(afx::ClickOnEnter(enter, dlg.GetDlgItem(1034), ok));
  enter.shift = false;
  EXPECT_FALSE(afx::ClickOnEnter(enter, dlg.GetDlgItem(1034), {}));
  EXPECT_EQ(okClicks, 1);
}

TEST_F(UiTest, DroppedWidthFitsTheWidestItem) {
  EXPECT_EQ(afx::FitDroppedWidth({40, 95, 60}, 6, 17, 2), 95 + 6 + 17 + 4);
  EXPECT_EQ(afx::FitDroppedWidth({}, 6, 17, 2), 21);
  ui::Dialog_t dlg(7001);
  ASSERT_TRUE(dlg.Create({}));
  const ui::Window_t combo = dlg.GetDlgItem(1025);
  combo.AddString(L"Express (Recommended)");
  combo.AddString(L"Manual");
  const int width = afx::FitDroppedWidth(combo);
  EXPECT_EQ(width, combo.MeasureText(L"Express (Recommended)") + combo.GetAverageCharWidth() +
                       ui::GetSystemMetric(ui::SM_CXVSCROLL) + 2 * ui::GetSystemMetric(ui::SM_CXEDGE));
}

TEST_F(UiTest, FolderPickerAndHelpGoThroughTheirServices) {
  tst::ScriptedFolderBrowser_t browser;
  browser.Answer(L"/media/card/poi");
  EXPECT_EQ(afx::BrowseForFolder({}, L"/home", 4123), L"/media/card/poi");
  EXPECT_EQ(afx::BrowseForFolder({}, L"", 4123), L"");  // cancelled
  ASSERT_EQ(browser.Asked().size(), 2u);
  EXPECT_EQ(browser.Asked()[0].title, L"Removable Disk");
  EXPECT_EQ(browser.Asked()[0].current, L"/home");
  EXPECT_THROW(afx::BrowseForFolder({}, std::wstring(260, L'a'), 4123), glo::Assert_t);

  tst::ScriptedMessageBox_t boxes;
  tst::ScriptedHelp_t help;
  const std::wstring file = afx::GetHelpFilePath();
  EXPECT_EQ(file.substr(file.size() - 5), L".html");
  afx::ShowHelp();  // no help file beside the test program
  EXPECT_TRUE(help.opened.empty());
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, L"Failed to launch help.");
  {
    std::ofstream(win::FileSystemPath(file)) << "<html></html>\n";
  }
  afx::ShowHelp();
  help.succeed = false;
  afx::ShowHelp();
  std::remove(win::FileSystemPath(file).c_str());
  EXPECT_EQ(help.opened, (std::vector<std::wstring>{file, file}));
  EXPECT_EQ(boxes.Shown().size(), 2u);  // the failed opening

  // An opening that fails later, from another thread, is told then, on the
  // UI thread.
  std::thread later(help.failed[0]);
  for (int i = 0; i < 3000 && boxes.Shown().size() < 3; ++i) {
    ui::PumpMessages();
    thr::Event_t(true, false).Wait(10);
  }
  later.join();
  ASSERT_EQ(boxes.Shown().size(), 3u);
  EXPECT_EQ(boxes.Shown()[2].text, L"Failed to launch help.");
}

// Help pressed three times with no browser to open it: the openers give up
// one after another, the later ones while the first one's box is open (its
// loop serves the UI thread's calls). One box tells them all; a failure
// after it was closed is told again.
TEST_F(UiTest, HelpThatFailsAgainWhileToldIsToldOnce) {
  class Boxes_t : public tst::ScriptedMessageBox_t {
   public:
    std::function<void()> whileOpen;
    int Show(const std::wstring& text, unsigned type) override {
      const int answer = tst::ScriptedMessageBox_t::Show(text, type);
      if (const std::function<void()> f = std::exchange(whileOpen, nullptr)) f();
      return answer;
    }
  } boxes;
  tst::ScriptedHelp_t help;
  const std::wstring file = afx::GetHelpFilePath();
  {
    std::ofstream(win::FileSystemPath(file)) << "<html></html>\n";
  }
  for (int i = 0; i < 3; ++i) afx::ShowHelp();
  std::remove(win::FileSystemPath(file).c_str());
  ASSERT_EQ(help.failed.size(), 3u);
  boxes.whileOpen = [&] {
    help.failed[1]();
    help.failed[2]();
  };
  help.failed[0]();
  EXPECT_EQ(boxes.Shown().size(), 1u);
  help.succeed = false;
  afx::ShowHelp();  // no file: told at once, as a new failure
  EXPECT_EQ(boxes.Shown().size(), 2u);
}

// The desktop's opener runs as a program with the file as its argument. One
// that cannot be started fails at once; one that runs is not waited for, and
// its failing end (the desktop's opener without a browser takes seconds to
// give up) is told whenever it comes.
TEST_F(UiTest, HelpNeverWaitsForTheOpener) {
  const tst::TempDir_t dir;
  const auto failing = [](thr::Event_t& told) { return [&told] { told.Set(); }; };
  thr::Event_t refused(true, false);
  EXPECT_FALSE(afx::DesktopHelp_t("no-such-opener-program").Display(dir.WPath("a.html"), failing(refused)));
  thr::Event_t fine(true, false);
  EXPECT_TRUE(afx::DesktopHelp_t("true").Display(dir.WPath("a.html"), failing(fine)));
  thr::Event_t failed(true, false);
  EXPECT_TRUE(afx::DesktopHelp_t("false").Display(dir.WPath("a.html"), failing(failed)));
  EXPECT_TRUE(tst::AwaitWhileWorking([&](int ms) { return failed.Wait(static_cast<std::uint32_t>(ms)); },
                                     tst::ChildrenWork()));
  EXPECT_FALSE(refused.Wait(0));
  EXPECT_FALSE(fine.Wait(0));

  // An opener that gives up only when the test says so: the program's help
  // returns before that, and the message comes once it has given up.
  ASSERT_EQ(mkfifo(dir.Path("give-up").c_str(), 0600), 0);
  dir.Write("opener", "#!/bin/sh\nhead -c1 \"" + dir.Path("give-up").string() + "\" >/dev/null\nexit 4\n");
  std::filesystem::permissions(dir.Path("opener"), std::filesystem::perms::owner_all);
  afx::DesktopHelp_t slow(dir.Path("opener").string());
  afx::SetHelpService(&slow);
  tst::ScriptedMessageBox_t boxes;
  const std::wstring file = afx::GetHelpFilePath();
  {
    std::ofstream(win::FileSystemPath(file)) << "<html></html>\n";
  }
  afx::ShowHelp();
  std::remove(win::FileSystemPath(file).c_str());
  EXPECT_TRUE(boxes.Shown().empty());
  {
    std::ofstream(dir.Path("give-up")) << "x";
  }
  for (int i = 0; i < 3000 && boxes.Shown().empty(); ++i) {
    ui::PumpMessages();
    thr::Event_t(true, false).Wait(10);
  }
  afx::SetHelpService(nullptr);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, L"Failed to launch help.");
}

// The program raised its soft limit of open files at its start; the opener
// gets the one the program was started with (a desktop's 1,024) and the
// signals as the program found them, named by its path or found on PATH.
// In the test program started anew in that shape.
TEST_F(UiTest, TheOpenerStartsAsTheProgramWasStarted) {
  tst::StartShape_t start;
  tst::StartAsFromADesktop(start);
  ZR_EXPECT_STARTED([] {
    int failures = tst::AfterTheStart();
    const tst::TempDir_t dir;
    const tst::StartTold_t told;
    dir.Write("bin/show-it", "#!/bin/sh\n" + told.Line());
    std::filesystem::permissions(dir.Path("bin/show-it"), std::filesystem::perms::owner_all);
    const tst::ScopedEnv_t path("PATH", dir.Path("bin").c_str());
    for (const std::string& opener : {dir.Path("bin/show-it").string(), std::string("show-it")}) {
      const bool started = afx::DesktopHelp_t(opener).Display(dir.WPath("a.html"), nullptr);
      failures += tst::Check(started, opener + " started");
      if (started) failures += tst::CheckToldStart(told, opener);
    }
    return failures;
  }());
}

}  // namespace
