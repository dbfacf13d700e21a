// Work beside the UI thread, the order of posted messages and input, the
// system menu reached from inside a window, and the message box's frame.
#include "ui_fixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using uitest::UiTest;

const char* const kButtons =
    "dialog 160 60 caption=\"Job\" style=sysmenu\n"
    "edit 10 7 7 80 12\n"
    "button 20 7 30 50 14 text=\"Start\"\n"
    "button 2 70 30 50 14 text=\"Cancel\"\n";

class Clicks_t : public ui::Dialog_t {
 public:
  using ui::Dialog_t::Dialog_t;
  std::vector<int> clicked;
  std::vector<unsigned> sysCommands;

 protected:
  bool OnCommand(int id, unsigned code) override {
    if (code == ui::BN_CLICKED) clicked.push_back(id);
    return true;
  }
  void OnSysCommand(unsigned id, std::intptr_t) override { sysCommands.push_back(id); }
};

TEST_F(UiTest, BackgroundWorkKeepsTheUiThreadServing) {
  AddTemplate(100, kButtons);
  Clicks_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  int posted = 0;
  dlg.OnMessageDo(ui::WM_APP + 3, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t { return ++posted; });
  std::thread::id served;
  ui::RunInBackground(
      [&] {
        EXPECT_FALSE(ui::IsUiThread());
        // Posted by the job, served by the waiting UI thread.
        dlg.GetWindow().PostMessage(ui::WM_APP + 3);
        ui::CallOnUiThread([&] {
          served = std::this_thread::get_id();
          ui::SendClick(dlg.GetDlgItem(20));  // held back: the window waits for the job
          ui::SendKey(dlg.GetDlgItem(10), ui::VK_RETURN);
          ui::SendClick(dlg.GetDlgItem(2));  // the live control
        });
      },
      dlg.GetDlgItem(2));
  EXPECT_EQ(served, std::this_thread::get_id());
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(dlg.clicked, std::vector<int>{2});
  // Input flows again once the job is over.
  ui::SendClick(dlg.GetDlgItem(20));
  EXPECT_EQ(dlg.clicked, (std::vector<int>{2, 20}));

  // What the job throws comes out here, and so does what a call made for it threw.
  EXPECT_THROW(ui::RunInBackground([] { throw std::runtime_error("job failed"); }), std::runtime_error);
  EXPECT_THROW(ui::RunInBackground([] { ui::CallOnUiThread([] { throw std::logic_error("call failed"); }); }),
               std::logic_error);
}

// A call posted from another thread is left for the UI thread, which may
// be the one the poster's caller waits for: the poster goes on at once, and
// the call runs on the UI thread when it serves its loop, in the order
// posted; what it throws goes nowhere. Only the UI thread of a running
// framework is the window's.
TEST_F(UiTest, ACallPostedForTheUiThreadIsNotWaitedFor) {
  EXPECT_TRUE(ui::IsRunningUiThread());
  std::vector<int> ran;
  std::vector<std::thread::id> on;
  bool posted = false;
  bool workerIsUi = true;
  std::thread worker([&] {
    workerIsUi = ui::IsRunningUiThread();
    posted = ui::PostToUiThread([&] {
      ran.push_back(1);
      on.push_back(std::this_thread::get_id());
      throw std::runtime_error("dropped");
    });
    ui::PostToUiThread([&] {
      ran.push_back(2);
      on.push_back(std::this_thread::get_id());
    });
  });
  worker.join();  // the UI thread serves nothing meanwhile
  EXPECT_TRUE(posted);
  EXPECT_FALSE(workerIsUi);
  EXPECT_TRUE(ran.empty());
  ui::PumpMessages();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(on, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

// Threads that keep calling while the application ends (a help opener that
// fails after the user closed the program): each call runs on the UI thread
// while Qt lives, or is refused; none runs on the caller's thread after the
// end, where it would build windows without Qt.
void CallsRaceTheEnd() {
  int argc = 1;
  char arg0[] = "ui_tests";
  char* argv[] = {arg0, nullptr};
  const std::thread::id uiThread = std::this_thread::get_id();
  std::atomic<int> served{0};
  std::atomic<int> offThread{0};
  std::atomic<int> refused{0};
  std::atomic<int> seenAsUiThread{0};
  std::atomic<bool> ended{false};
  std::vector<std::thread> callers;
  // Neither before the framework nor after it is there a window's thread
  // to post to.
  bool notRunning = !ui::IsRunningUiThread() && !ui::PostToUiThread([] {});
  {
    ui::Application_t app(argc, argv, L"Zirareroz");
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&] {
        for (int afterEnd = 0; afterEnd < 20;) {
          const bool late = ended;
          try {
            ui::CallOnUiThread([&] {
              if (std::this_thread::get_id() != uiThread || !qApp) ++offThread;
              ++served;
            });
          } catch (const ui::ProgramError_t&) {
            ++refused;
          }
          if (late) {
            ++afterEnd;
            if (ui::IsUiThread()) ++seenAsUiThread;
          }
        }
      });
    }
    while (served < 200) ui::PumpMessages();
  }
  ended = true;
  notRunning = notRunning && !ui::IsRunningUiThread() && !ui::PostToUiThread([] {});
  for (std::thread& t : callers) t.join();
  std::fprintf(stderr, "served %d, off the UI thread %d, refused %d, callers taken for the UI thread %d\n", served.load(),
               offThread.load(), refused.load(), seenAsUiThread.load());
  if (!notRunning) std::fprintf(stderr, "posted without a running framework\n");
  std::exit(offThread == 0 && refused >= 80 && seenAsUiThread == 0 && ui::IsUiThread() && notRunning ? 0 : 1);
}

TEST(UiEndDeathTest, CallsFromOtherThreadsAfterTheEndAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CallsRaceTheEnd(), testing::ExitedWithCode(0), "off the UI thread 0, refused");
}

TEST_F(UiTest, PostedMessagesComeBeforeClicks) {
  AddTemplate(100, kButtons);
  Clicks_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  ui::PumpMessages();
  dlg.OnMessageDo(ui::WM_APP + 4, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    dlg.GetDlgItem(20).EnableWindow(false);
    return 0;
  });
  // The message that disables the button is on its way when the click comes.
  dlg.GetWindow().PostMessage(ui::WM_APP + 4);
  ui::SendClick(dlg.GetDlgItem(20));
  EXPECT_TRUE(dlg.clicked.empty());
}

TEST_F(UiTest, SystemMenuOpensFromInsideTheWindow) {
  AddTemplate(100, "dialog 200 100 caption=\"Host\" style=sysmenu\n");
  AddTemplate(101, "dialog 150 60 style=child,visible\ntext 5 5 5 100 8 text=\"inner\"\nbutton 6 5 20 50 14 text=\"Go\"\n");
  Clicks_t host(100);
  ASSERT_TRUE(host.Create({}));
  host.AppendSystemMenuSeparator();
  host.AppendSystemMenuItem(32, L"&Check for Software Updates...", false);
  host.AppendSystemMenuItem(16, L"&About Zirareroz...");
  ui::Dialog_t inner(101);
  ASSERT_TRUE(inner.Create(host));
  ui::PumpMessages();
  // The menu is answered from a posted message, served inside its own loop.
  std::vector<bool> greyedRefused;
  int waits = 0;
  host.OnMessageDo(ui::WM_APP + 5, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (!ui::IsMenuOpen()) {  // not open yet: ask again a little later
      if (++waits < 100) host.GetWindow().PostMessage(ui::WM_APP + 5);
      return 0;
    }
    greyedRefused.push_back(!ui::ChooseMenuItem(L"&Check for Software Updates..."));
    if (!ui::ChooseMenuItem(L"&About Zirareroz...")) ui::CloseMenu();
    return 0;
  });
  const auto open = [&](const std::function<void()>& how) {
    host.GetWindow().PostMessage(ui::WM_APP + 5);
    how();
    ui::PumpMessages();
  };
  open([&] { ui::SendContextMenu(inner.GetDlgItem(5), {2, 2}); });  // a right click on a text of a child dialog
  open([&] { ui::SendContextMenu(inner.GetDlgItem(6), {2, 2}); });  // on a button
  open([&] { ui::SendKey(inner.GetDlgItem(6), ui::VK_F10, true); });
  open([&] { ui::SendKey(inner.GetDlgItem(6), ui::VK_APPS); });
  open([&] { ui::SendKey(inner.GetDlgItem(6), ui::VK_SPACE, false, false, true); });
  EXPECT_EQ(host.sysCommands, (std::vector<unsigned>{16, 16, 16, 16, 16}));
  EXPECT_EQ(greyedRefused, (std::vector<bool>{true, true, true, true, true}));
  EXPECT_TRUE(host.clicked.empty());  // Shift+F10 and the menu key press nothing
}

// Inside a text field a right click, the context-menu key (as the desktop
// sends it, or as a key) and Shift+F10 all open one menu: the field's own
// commands, then the window menu's, so About is there too.
TEST_F(UiTest, TextFieldsMenuHoldsItsOwnAndTheWindowsCommands) {
  AddTemplate(100, "dialog 200 100 caption=\"Host\" style=sysmenu\n");
  AddTemplate(101, "dialog 150 60 style=child,visible\nedit 7 5 5 100 12\nedit 8 5 20 100 30 style=multiline,vscroll\n");
  Clicks_t host(100);
  ASSERT_TRUE(host.Create({}));
  host.AppendSystemMenuSeparator();
  host.AppendSystemMenuItem(32, L"&Check for Software Updates...");
  host.AppendSystemMenuSeparator();
  host.AppendSystemMenuItem(16, L"&About Zirareroz...");
  ui::Dialog_t inner(101);
  ASSERT_TRUE(inner.Create(host));
  inner.GetDlgItem(7).SetWindowText(L"C:\\POI");
  inner.GetDlgItem(8).SetWindowText(L"two\nlines");
  ui::PumpMessages();

  std::vector<QStringList> menus;
  std::wstring choice;
  int waits = 0;
  int shown = 0;
  host.OnMessageDo(ui::WM_APP + 6, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Chosen once the desktop has shown the menu, as a user's hand is slower.
    if ((!menu || ++shown < 3) && ++waits < 100) {
      host.GetWindow().PostMessage(ui::WM_APP + 6);
      return 0;
    }
    if (!menu) return 0;
    QStringList texts;
    for (QAction* a : menu->actions()) {
      if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
    }
    menus.push_back(texts);
    if (!ui::ChooseMenuItem(choice)) ui::CloseMenu();
    return 0;
  });
  const auto open = [&](const std::wstring& choose, const std::function<void()>& how) {
    choice = choose;
    waits = 0;
    shown = 0;
    host.GetWindow().PostMessage(ui::WM_APP + 6);
    how();
    ui::PumpMessages();
  };
  QWidget* top = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == QStringLiteral("Host")) top = w;
  }
  ASSERT_NE(top, nullptr);
  for (const int id : {7, 8}) {
    const ui::Window_t field = inner.GetDlgItem(id);
    open(L"&About Zirareroz...", [&] { ui::SendContextMenu(field, {4, 4}); });         // a right click
    open(L"&About Zirareroz...", [&] { ui::SendContextMenu(field, {4, 4}, false); });  // the key, as the desktop sends it
    open(L"&About Zirareroz...", [&] { ui::SendKey(field, ui::VK_APPS); });
    open(L"&About Zirareroz...", [&] { ui::SendKey(field, ui::VK_F10, true); });
    // The field's own commands still work from there.
    field.SetSel(0, 0);
    open(L"Select All", [&] { ui::SendKey(field, ui::VK_F10, true); });
    if (id == 7) {
      EXPECT_EQ(top->findChild<QLineEdit*>()->selectedText(), QStringLiteral("C:\\POI"));
    } else {
      EXPECT_EQ(top->findChild<QPlainTextEdit*>()->textCursor().selectedText(), QStringLiteral("two\u2029lines"));
    }
  }
  ASSERT_EQ(menus.size(), 10u);
  for (const QStringList& texts : menus) {
    EXPECT_TRUE(texts.contains(QStringLiteral("Select All"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("&About Zirareroz..."))) << texts.join(QLatin1Char('|')).toStdString();
    // The window's commands come after the field's.
    EXPECT_GT(texts.indexOf(QStringLiteral("&About Zirareroz...")), texts.indexOf(QStringLiteral("Select All")));
  }
  EXPECT_EQ(host.sysCommands, std::vector<unsigned>(8, 16));
  EXPECT_TRUE(host.clicked.empty());
}

TEST_F(UiTest, MessageBoxHasItsIconAndNoMaximizeButton) {
  AddTemplate(100, kButtons);
  ui::Dialog_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  struct Seen_t {
    bool icon = false;
    bool maximize = true;
    bool fixed = false;
  };
  std::vector<Seen_t> seen;
  dlg.OnMessageDo(ui::WM_APP + 6, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    EXPECT_NE(box, nullptr);
    if (!box) return 0;
    box->adjustSize();
    seen.push_back({!box->iconPixmap().isNull(), (box->windowFlags() & Qt::WindowMaximizeButtonHint) != 0,
                    box->minimumSize() == box->maximumSize()});
    box->button(QMessageBox::Ok)->click();
    return 0;
  });
  for (const unsigned icon : {ui::MB_ICONWARNING, ui::MB_ICONERROR, ui::MB_ICONINFORMATION, ui::MB_ICONQUESTION}) {
    dlg.GetWindow().PostMessage(ui::WM_APP + 6);
    EXPECT_EQ(ui::ShowMessageBox(dlg, L"Something to say.", ui::MB_OK | icon), ui::IDOK);
  }
  ASSERT_EQ(seen.size(), 4u);
  for (const Seen_t& s : seen) {
    EXPECT_TRUE(s.icon);
    EXPECT_FALSE(s.maximize);
    EXPECT_TRUE(s.fixed);
  }
}

TEST_F(UiTest, FixedDialogsOfferNoMaximize) {
  AddTemplate(100, "dialog 100 50 caption=\"Fixed\" style=sysmenu,minimizebox\n");
  ui::Dialog_t dlg(100);
  ASSERT_TRUE(dlg.Create({}));
  QWidget* w = QApplication::activeWindow() ? QApplication::activeWindow() : nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowTitle() == QStringLiteral("Fixed")) w = top;
  }
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(w->minimumSize(), w->maximumSize());
}

}  // namespace
