// What fixed-size windows tell a window manager on a real X display: no size
// range and nothing to maximise. Skipped on other platforms; the window
// manager test of the program runs them with one.
#include "ui_fixture.h"
#include "x11_hints.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

namespace {

using uitest::UiTest;

QWidget* TopLevel(const QString& title) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

class WindowManagerTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  }
};

// Waits until a window's outer rectangle, as the server has it, is centred
// on an area and wholly on the screen; false, with what it is, if never.
::testing::AssertionResult AwaitCentred(uitest::X11_t& x, QWidget* w, const QRect& area) {
  const auto id = static_cast<xcb_window_t>(w->winId());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const auto placed = [&] {
    const QRect o = x.Outer(id);
    return std::abs(o.center().x() - area.center().x()) <= 1 && std::abs(o.center().y() - area.center().y()) <= 1 &&
           screen.contains(o);
  };
  bool expired = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] { expired = true; });
  deadline.start(20000);
  while (!placed() && !expired) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (placed()) return ::testing::AssertionSuccess();
  const QRect o = x.Outer(id);
  return ::testing::AssertionFailure() << "outer rectangle " << o.x() << "," << o.y() << " " << o.width() << "x"
                                       << o.height() << ", not centred on " << area.x() << "," << area.y() << " "
                                       << area.width() << "x" << area.height();
}

TEST_F(WindowManagerTest, FixedDialogsAndMessageBoxesOfferNothingToMaximize) {
  AddTemplate(100, "dialog 200 100 caption=\"Fixed\" style=sysmenu,minimizebox\n");
  class Dlg_t : public ui::Dialog_t {
   public:
    using ui::Dialog_t::Dialog_t;
    bool boxChecked = false;

   protected:
    bool OnInitDialog() override {
      // Served once the dialog is up, then once more inside the box's loop.
      OnMessageDo(ui::WM_APP + 1, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        uitest::ExpectFixedWithoutMaximize(TopLevel(QStringLiteral("Fixed")), "modal dialog");
        GetWindow().PostMessage(ui::WM_APP + 2, 0, 0);
        EXPECT_EQ(ui::ShowMessageBox(GetWindow(), L"Something to say.", ui::MB_OKCANCEL | ui::MB_ICONWARNING),
                  ui::IDCANCEL);
        EndDialog(ui::IDOK);
        return 0;
      });
      OnMessageDo(ui::WM_APP + 2, [this](std::uintptr_t, std::intptr_t) -> std::intptr_t {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        uitest::ExpectFixedWithoutMaximize(box, "message box");
        boxChecked = box != nullptr;
        // Over its owner, once the window manager has framed both.
        uitest::X11_t x;
        if (box && x.ManagerRuns()) {
          EXPECT_TRUE(AwaitCentred(x, box, x.Outer(static_cast<xcb_window_t>(TopLevel(QStringLiteral("Fixed"))->winId()))))
              << "message box over its owner";
        }
        if (box) box->button(QMessageBox::Cancel)->click();
        return 0;
      });
      GetWindow().PostMessage(ui::WM_APP + 1, 0, 0);
      return ui::Dialog_t::OnInitDialog();
    }
  };
  Dlg_t dlg(100);
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_TRUE(dlg.boxChecked);

  // A box with no window to own it (a message before the wizard opens): in
  // the middle of the screen, its title bar on it.
  {
    uitest::X11_t x;
    bool seen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || seen) return;
      seen = true;
      if (x.ManagerRuns()) {
        EXPECT_TRUE(AwaitCentred(x, box, QGuiApplication::primaryScreen()->availableGeometry())) << "message box alone";
      }
      box->button(QMessageBox::Ok)->click();
    });
    look.start(10);
    EXPECT_EQ(ui::ShowMessageBox({}, L"Said before any window is open.", ui::MB_OK | ui::MB_ICONWARNING), ui::IDOK);
    EXPECT_TRUE(seen);
  }

  // A modeless one shown after it was made.
  AddTemplate(101, "dialog 150 60 caption=\"Modeless\" style=sysmenu\n");
  ui::Dialog_t modeless(101);
  ASSERT_TRUE(modeless.Create({}));
  modeless.GetWindow().ShowWindow(true);
  ui::PumpMessages();
  uitest::ExpectFixedWithoutMaximize(TopLevel(QStringLiteral("Modeless")), "modeless dialog");
}

// A manager may tell a window's frame only after the program last read it (a
// busy machine, a frame just made): a fixed-size window never gets another
// resize, yet its outer rectangle, and a move by it, follow the frame told.
TEST_F(WindowManagerTest, WindowRectFollowsTheFrameTheManagerTellsLater) {
  uitest::X11_t x;
  if (!x.ManagerRuns()) GTEST_SKIP() << "no window manager";
  AddTemplate(102, "dialog 150 60 caption=\"Framed\" style=sysmenu\n");
  ui::Dialog_t dlg(102);
  ASSERT_TRUE(dlg.Create({}));
  const ui::Window_t w = dlg.GetWindow();
  const auto id = static_cast<xcb_window_t>(TopLevel(QStringLiteral("Framed"))->winId());
  ASSERT_TRUE(x.AwaitFramed(id));
  ui::PumpMessages();

  const auto outer = [&] {
    const ui::Rect_t r = w.GetWindowRect();
    return QRect(r.left, r.top, r.Width(), r.Height());
  };
  EXPECT_TRUE(x.AwaitHeard(id, outer));

  const std::vector<std::uint32_t> told = x.Words(id, "_NET_FRAME_EXTENTS");
  ASSERT_EQ(told.size(), 4u);
  x.SetCardinals(id, "_NET_FRAME_EXTENTS", {told[0] + 3, told[1] + 5, told[2] + 7, told[3] + 11});
  EXPECT_TRUE(x.AwaitHeard(id, outer)) << "kept the frame read before";
  const ui::Rect_t client = w.GetClientRect();
  const ui::Rect_t now = w.GetWindowRect();
  EXPECT_EQ(now.Width(), client.Width() + static_cast<int>(told[0] + told[1]) + 8);
  EXPECT_EQ(now.Height(), client.Height() + static_cast<int>(told[2] + told[3]) + 18);

  // Placed by its outer rectangle: the client sits inside the frame told.
  w.SetWindowPos({}, 100, 80, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER);
  const ui::Point_t origin = w.ClientToScreen({0, 0});
  EXPECT_EQ(origin.x, 100 + static_cast<int>(told[0]) + 3);
  EXPECT_EQ(origin.y, 80 + static_cast<int>(told[2]) + 7);
  EXPECT_EQ(w.GetWindowRect().left, 100);
  EXPECT_EQ(w.GetWindowRect().top, 80);
}

}  // namespace
