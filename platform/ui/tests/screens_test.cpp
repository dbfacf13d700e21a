// Dialogs and message boxes on a desktop of two screens side by side, the
// right one larger and lower: each goes over its owner, on the screen that
// holds the owner's centre; without an owner, on the primary screen. And
// title bars on two screens one above the other.
#include "ChildRole.h"
#include "OtherScreens.h"
#include "PlacedBox.h"
#include "ui_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <cstdlib>
#include <optional>

namespace {

using uitest::UiTest;

// Left: the primary screen. Right: x 800..1823, y 150..917.
const std::vector<tst::Screen_t> kScreens{{"Left", 0, 0, 800, 600}, {"Right", 800, 150, 1024, 768}};

TEST(TwoScreens, DialogsAndBoxesGoOnTheirOwnersScreen) {
  EXPECT_TRUE(tst::RunOnScreens("OnTwoScreens.*", kScreens));
}

QRect ToQ(const ui::Rect_t& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

QRect ScreenArea(const char* name) {
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->name() == QLatin1String(name)) return s->availableGeometry();
  }
  return {};
}

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// Wholly on the screen's free area, and along each axis centred over the
// owner unless held against an edge of that area.
::testing::AssertionResult PlacedOver(const QRect& placed, const QRect& owner, const QRect& screen) {
  const auto fail = [&](const char* what) {
    return ::testing::AssertionFailure() << what << ": placed at " << Describe(placed) << ", owner at "
                                         << Describe(owner) << ", screen " << Describe(screen);
  };
  if (placed.isEmpty()) return fail("never placed");
  if (!screen.contains(placed)) return fail("not wholly on the owner's screen");
  const bool centredX = std::abs(placed.center().x() - owner.center().x()) <= 1;
  const bool centredY = std::abs(placed.center().y() - owner.center().y()) <= 1;
  if (!centredX && placed.left() != screen.left() && placed.right() != screen.right()) return fail("not centred across");
  if (!centredY && placed.top() != screen.top() && placed.bottom() != screen.bottom()) return fail("not centred down");
  return ::testing::AssertionSuccess();
}

class OnTwoScreens : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (!tst::OnConfiguredScreens()) GTEST_SKIP() << "run by TwoScreens.DialogsAndBoxesGoOnTheirOwnersScreen";
    ASSERT_EQ(QGuiApplication::screens().size(), 2u);
    ASSERT_EQ(QGuiApplication::primaryScreen()->name(), QStringLiteral("Left"));
    // A small owner, and a dialog larger than it: over an owner near an
    // edge it meets that edge.
    AddTemplate(100, "dialog 90 30 caption=\"Owner\" style=sysmenu\n");
    AddTemplate(101, "dialog 180 110 caption=\"Owned\" style=sysmenu\n");
  }

  // The outer rectangle of a message box owned by the window (or none), once
  // the box has been placed.
  static QRect BoxPlace(ui::Window_t owner) {
    return tst::PlacedBoxFrame(
        [owner] { EXPECT_EQ(ui::ShowMessageBox(owner, L"Something to say.", ui::MB_OK), ui::IDOK); });
  }
};

ZR_CHILD_ROLE(OnTwoScreens, ChildRoleDialogAndBoxGoOverTheOwnerOnItsScreen, TwoScreens, DialogsAndBoxesGoOnTheirOwnersScreen);
TEST_F(OnTwoScreens, ChildRoleDialogAndBoxGoOverTheOwnerOnItsScreen) {
  ui::Dialog_t probe(100);
  ASSERT_TRUE(probe.Create({}));
  const QRect ownerSize = ToQ(probe.GetWindow().GetWindowRect());
  probe.DestroyWindow();
  const int w = ownerSize.width();
  const int h = ownerSize.height();
  struct Row_t {
    const char* name;
    QPoint ownerAt;  // the owner's outer top-left corner
    const char* screen;
  };
  const Row_t rows[] = {
      {"on the right screen, as a user put it", {1200, 400}, "Right"},
      {"across the edge, its centre on the left", {800 - w * 3 / 4, 300}, "Left"},
      {"across the edge, its centre on the right", {800 - w / 4, 300}, "Right"},
      {"at the top of the lower right screen", {1200, 152}, "Right"},
      {"at the bottom of the right screen, below the left one's", {1200, 917 - h}, "Right"},
      {"in the right screen's corner", {1823 - w, 917 - h}, "Right"},
      {"at the left screen's bottom", {100, 599 - h}, "Left"},
      // Its centre above the right screen, on no screen: the nearest.
      {"in the gap above the right screen", {1000, 150 - h}, "Right"},
  };
  for (const Row_t& row : rows) {
    SCOPED_TRACE(row.name);
    ui::Dialog_t owner(100);
    ASSERT_TRUE(owner.Create({}));
    owner.GetWindow().SetWindowPos({}, row.ownerAt.x(), row.ownerAt.y(), 0, 0,
                                   ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
    ui::PumpMessages();
    const QRect ownerRect = ToQ(owner.GetWindow().GetWindowRect());
    ASSERT_EQ(ownerRect.topLeft(), row.ownerAt);

    ui::Dialog_t owned(101);
    ASSERT_TRUE(owned.Create(owner.GetWindow()));
    ui::PumpMessages();
    const QRect dialog = ToQ(owned.GetWindow().GetWindowRect());
    ASSERT_GT(dialog.width(), ownerRect.width());
    EXPECT_TRUE(PlacedOver(dialog, ownerRect, ScreenArea(row.screen))) << "dialog";
    owned.DestroyWindow();

    EXPECT_TRUE(PlacedOver(BoxPlace(owner.GetWindow()), ownerRect, ScreenArea(row.screen))) << "message box";
    owner.DestroyWindow();
    ui::PumpMessages();
  }
}

ZR_CHILD_ROLE(OnTwoScreens, ChildRoleWithoutAnOwnerInTheMiddleOfThePrimaryScreen, TwoScreens,
              DialogsAndBoxesGoOnTheirOwnersScreen);
TEST_F(OnTwoScreens, ChildRoleWithoutAnOwnerInTheMiddleOfThePrimaryScreen) {
  const QRect primary = ScreenArea("Left");
  ui::Dialog_t alone(101);
  ASSERT_TRUE(alone.Create({}));
  ui::PumpMessages();
  EXPECT_TRUE(PlacedOver(ToQ(alone.GetWindow().GetWindowRect()), primary, primary));
  alone.DestroyWindow();

  const QRect box = BoxPlace({});
  EXPECT_TRUE(PlacedOver(box, primary, primary)) << "message box";
}

// Two screens one above the other, the lower one wider and further right.
// Top: the primary screen, x 0..1023, y 0..767. Bottom: x 200..1479, y
// 768..1791.
const std::vector<tst::Screen_t> kStacked{{"Top", 0, 0, 1024, 768}, {"Bottom", 200, 768, 1280, 1024}};

TEST(StackedScreens, ATitleBarAcrossWhereTheyMeetCanBeTaken) {
  EXPECT_TRUE(tst::RunOnScreens("OnStackedScreens.*", kStacked));
}

class OnStackedScreens : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (!tst::OnConfiguredScreens()) GTEST_SKIP() << "run by StackedScreens.ATitleBarAcrossWhereTheyMeetCanBeTaken";
    ASSERT_EQ(QGuiApplication::screens().size(), 2u);
  }
};

// A title bar counts where its whole height is shown over 40 pixels of its
// width (the whole of a narrower bar), by one screen or the two together.
ZR_CHILD_ROLE(OnStackedScreens, ChildRoleATitleBarCountsWhereTheScreensShowItWhole, StackedScreens,
              ATitleBarAcrossWhereTheyMeetCanBeTaken);
TEST_F(OnStackedScreens, ChildRoleATitleBarCountsWhereTheScreensShowItWhole) {
  const int bar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
  ASSERT_GE(bar, 2);
  const int across = 768 - bar / 2;  // a bar's top that puts it across where they meet
  const struct {
    const char* name;
    ui::Rect_t window;
    bool counts;
  } rows[] = {
      {"on the top screen", {100, 100, 500, 400}, true},
      {"on the bottom screen", {300, 1000, 700, 1300}, true},
      {"across, over both screens", {300, across, 700, across + 300}, true},
      {"across, 40 pixels of it over both", {984, across, 1284, across + 300}, true},
      {"across, 39 pixels of it over both", {985, across, 1285, across + 300}, false},
      {"across, left of the bottom screen", {0, across, 200, across + 300}, false},
      {"across, right of the top screen", {1024, across, 1324, across + 300}, false},
      {"a narrow bar across, over both", {400, across, 430, across + 300}, true},
      {"its top row above the top screen", {100, -1, 500, 300}, false},
      {"its last row at the bottom screen's foot", {300, 1792 - bar, 700, 1992}, true},
      {"its last row below the bottom screen", {300, 1793 - bar, 700, 1993}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(ui::TitleBarOnAMonitor(row.window), row.counts) << row.name;
}

}  // namespace
