// Anchored controls, minimum size, the remembered position and embedded
// dialogs.
#include "AFX_Controls.h"
#include "AFX_Resizable.h"
#include "ChildRole.h"
#include "OtherScreens.h"
#include "ui_env.h"

namespace {

using afxtest::UiTest;

TEST(Anchors, KeepTheirDistancesAsTheClientChanges) {
  const ui::Rect_t client{0, 0, 200, 100};
  const ui::Rect_t control{10, 20, 110, 40};
  const struct {
    int h, v, cx, cy;
    ui::Rect_t expected;
  } cases[] = {
      {2, 0, 240, 100, {10, 20, 150, 40}},   // stretches: 40 wider
      {0, 0, 240, 130, {10, 20, 110, 40}},   // stays
      {1, 1, 240, 130, {50, 50, 150, 70}},   // follows the far edges
      {3, 1, 240, 100, {30, 20, 130, 40}},   // centred on the same offset, bottom gap kept
      {0, 2, 200, 150, {10, 20, 110, 90}},
      {0, 3, 200, 40, {10, -10, 110, 10}},
      {1, 0, 0, 0, {-190, 20, -90, 40}},      // minimised
  };
  for (const auto& c : cases) {
    const afx::Anchor_t a = afx::MakeAnchor(control, client, c.h, c.v);
    EXPECT_EQ(afx::ApplyAnchor(a, control, c.cx, c.cy), c.expected) << c.h << "," << c.v;
    // Back to the old size puts everything back.
    EXPECT_EQ(afx::ApplyAnchor(a, afx::ApplyAnchor(a, control, c.cx, c.cy), 200, 100), control);
  }
  EXPECT_THROW(afx::ApplyAnchor(afx::MakeAnchor(control, client, 4, 0), control, 10, 10), glo::Assert_t);
}

class Resizable_t : public afx::NoRegDialog_t {
 public:
  Resizable_t() : afx::NoRegDialog_t(7002) {}

 protected:
  bool OnInitDialog() override {
    const bool r = afx::NoRegDialog_t::OnInitDialog();
    AddControl(1050, 2, 1);
    AddControl(1, 1, 1);
    SetMinTrackSize({200, 150});
    return r;
  }
};

TEST_F(UiTest, ResizingMovesRegisteredControls) {
  Resizable_t dlg;
  ASSERT_TRUE(dlg.Create({}));
  EXPECT_TRUE(dlg.IsResizable());
  EXPECT_EQ(dlg.GetWindowCount(), 2u);
  const ui::Window_t w = dlg.GetWindow();
  const ui::Rect_t text = w.ScreenToClient(dlg.GetDlgItem(1050).GetWindowRect());
  const ui::Rect_t ok = w.ScreenToClient(dlg.GetDlgItem(1).GetWindowRect());
  const ui::Rect_t r = w.GetWindowRect();
  w.MoveWindow({r.left, r.top, r.right + 40, r.bottom + 30});
  ui::PumpMessages();
  EXPECT_EQ(w.ScreenToClient(dlg.GetDlgItem(1050).GetWindowRect()),
            (ui::Rect_t{text.left, text.top + 30, text.right + 40, text.bottom + 30}));
  EXPECT_EQ(w.ScreenToClient(dlg.GetDlgItem(1).GetWindowRect()),
            (ui::Rect_t{ok.left + 40, ok.top + 30, ok.right + 40, ok.bottom + 30}));
  EXPECT_EQ(dlg.QueryMinMaxInfo().minTrackSize, (ui::Size_t{200, 150}));
  EXPECT_THROW(dlg.AddControl(4242, 0, 0), glo::Exception_t);
}

class Remembered_t : public afx::Dialog_t {
 public:
  Remembered_t(std::uint32_t id, const win::RegKey_t& key) : afx::Dialog_t(id, key, L"Update") {}
  glo::Optional_t<ui::Size_t> min;

 protected:
  bool OnInitDialog() override {
    const bool r = afx::Dialog_t::OnInitDialog();
    if (min.IsSet()) SetMinTrackSize(min.Get());
    RestorePosition();
    return r;
  }
};

TEST_F(UiTest, PositionIsRestoredWhereItsTitleBarIsOnTheScreen) {
  const win::RegKey_t owner(win::GetProductKey(), L"PositionTest", win::RegKey_t::KeyCreator_t());
  const win::RegKey_t key(owner, L"Update", win::RegKey_t::KeyCreator_t());
  const ui::Rect_t screen = ui::GetVirtualScreenRect();
  auto stored = [&key] { return win::RegStorage_t<ui::Rect_t>::Read(key, L"Position"); };

  {  // Nothing stored: the current rectangle is written.
    Remembered_t dlg(7002, owner);
    ASSERT_TRUE(dlg.Create({}));
    EXPECT_EQ(stored(), dlg.GetWindow().GetWindowRect());
  }
  {  // Stored and on screen: taken, widened to the minimum size.
    win::RegStorage_t<ui::Rect_t>::Write(key, L"Position", {10, 20, 60, 50});
    Remembered_t dlg(7002, owner);
    dlg.min = ui::Size_t{300, 200};
    ASSERT_TRUE(dlg.Create({}));
    EXPECT_EQ(dlg.GetWindow().GetWindowRect(), (ui::Rect_t{10, 20, 310, 220}));
    dlg.GetWindow().MoveWindow({15, 25, 415, 325});
    dlg.SavePosition();
    EXPECT_EQ(stored(), (ui::Rect_t{15, 25, 415, 325}));
  }
  {  // From a monitor that is gone: replaced by the current rectangle.
    win::RegStorage_t<ui::Rect_t>::Write(key, L"Position", {screen.right + 10, 0, screen.right + 300, 200});
    Remembered_t dlg(7002, owner);
    ASSERT_TRUE(dlg.Create({}));
    EXPECT_EQ(stored(), dlg.GetWindow().GetWindowRect());
    EXPECT_LT(stored().left, screen.right);
  }
  {  // Partly off the screen, its title bar on it: taken; a fixed-size
     // dialog takes only the corner.
    win::RegStorage_t<ui::Rect_t>::Write(key, L"Position", {screen.right - 100, 40, screen.right + 400, 400});
    Remembered_t dlg(7004, owner);
    ASSERT_TRUE(dlg.Create({}));
    const ui::Rect_t r = dlg.GetWindow().GetWindowRect();
    EXPECT_EQ(r.left, screen.right - 100);
    EXPECT_EQ(r.top, 40);
    EXPECT_LT(r.Width(), 500);
    EXPECT_EQ(dlg.GetWindow().GetClientRect().Width(), dlg.MapDialogRect({0, 0, 120, 60}).Width());
  }
  {  // A damaged value is no error.
    const unsigned char junk[3] = {1, 2, 3};
    key.SetValue(L"Position", registry::REG_BINARY, junk, sizeof junk);
    Remembered_t dlg(7002, owner);
    ASSERT_TRUE(dlg.Create({}));
    EXPECT_EQ(stored(), dlg.GetWindow().GetWindowRect());
  }
  {  // Saving before any restore changes nothing.
    win::RegStorage_t<ui::Rect_t>::Write(key, L"Position", {1, 2, 3, 4});
    afx::Dialog_t dlg(7002, owner, L"Update");
    ASSERT_TRUE(dlg.Create({}));
    dlg.SavePosition();
    EXPECT_EQ(stored(), (ui::Rect_t{1, 2, 3, 4}));
  }
}

// Two screens side by side, the right one larger and lower: the box round
// both holds corners that neither shows.
TEST(RememberedPlace, CountsOnlyWhereAScreenShowsIt) {
  EXPECT_TRUE(
      tst::RunOnScreens("RememberedPlaceOnTwoScreens.*", {{"Left", 0, 0, 800, 600}, {"Right", 800, 150, 1024, 768}}));
}

using RememberedPlaceOnTwoScreens = UiTest;

ZR_CHILD_ROLE(RememberedPlaceOnTwoScreens, ChildRoleIsTakenOnEitherScreenAndNotInTheGaps, RememberedPlace,
              CountsOnlyWhereAScreenShowsIt);
TEST_F(RememberedPlaceOnTwoScreens, ChildRoleIsTakenOnEitherScreenAndNotInTheGaps) {
  if (!tst::OnConfiguredScreens()) GTEST_SKIP() << "run by RememberedPlace.CountsOnlyWhereAScreenShowsIt";
  ASSERT_EQ(ui::GetVirtualScreenRect(), (ui::Rect_t{0, 0, 1824, 918}));
  const win::RegKey_t owner(win::GetProductKey(), L"PositionTest", win::RegKey_t::KeyCreator_t());
  const win::RegKey_t key(owner, L"Update", win::RegKey_t::KeyCreator_t());
  const struct {
    const char* name;
    ui::Rect_t place;
    bool taken;
  } rows[] = {
      {"on the right screen", {1100, 300, 1400, 500}, true},
      {"across the edge between them", {700, 100, 1000, 300}, true},
      {"above the right screen", {1100, 0, 1400, 140}, false},
      {"below the left screen", {200, 620, 500, 900}, false},
      // Its title bar where no screen shows it, the rest on a screen or
      // touching one at its edge.
      {"its title bar in the gap above the right screen", {1100, 100, 1400, 400}, false},
      {"touching the right screen's top edge", {1100, 0, 1400, 150}, false},
      {"touching the left screen's right edge", {-300, 100, 0, 300}, false},
      // Too little of its title bar on a screen to take it by: a pixel's
      // width or row of it, less than 40 pixels' width, not its whole height.
      {"a pixel of its width on the left screen", {-299, 100, 1, 300}, false},
      {"39 pixels of its width on the right screen", {1785, 300, 2085, 500}, false},
      {"40 pixels of its width on the right screen", {1784, 300, 2084, 500}, true},
      {"its top row in the gap above the right screen", {1100, 149, 1400, 400}, false},
      {"its top row alone on the left screen", {200, 599, 500, 900}, false},
  };
  for (const auto& row : rows) {
    win::RegStorage_t<ui::Rect_t>::Write(key, L"Position", row.place);
    Remembered_t dlg(7002, owner);
    ASSERT_TRUE(dlg.Create({}));
    const ui::Rect_t now = dlg.GetWindow().GetWindowRect();
    EXPECT_EQ(now == row.place, row.taken) << row.name;
    // What is kept is the place the dialog has now.
    EXPECT_EQ(win::RegStorage_t<ui::Rect_t>::Read(key, L"Position"), now) << row.name;
  }
}

TEST_F(UiTest, EmbeddedDialogFillsThePlaceholderAndGrowsItsParent) {
  ui::Dialog_t host(7002);
  ASSERT_TRUE(host.Create({}));
  const ui::Window_t placeholder = host.GetDlgItem(1021);
  const ui::Rect_t place = host.GetWindow().ScreenToClient(placeholder.GetWindowRect());
  const ui::Rect_t before = host.GetWindow().GetWindowRect();
  afx::EmbeddedDialog_t picker;
  ASSERT_TRUE(picker.Create(7003, 1021, host));
  ui::PumpMessages();
  const ui::Rect_t own = picker.GetWindow().GetWindowRect();
  EXPECT_FALSE(placeholder.IsWindowVisible());
  EXPECT_EQ(host.GetWindow().ScreenToClient(own).left, place.left);
  EXPECT_EQ(host.GetWindow().ScreenToClient(own).top, place.top);
  const ui::Rect_t after = host.GetWindow().GetWindowRect();
  EXPECT_EQ(after.Width() - before.Width(), own.Width() - place.Width());
  EXPECT_EQ(after.Height() - before.Height(), own.Height() - place.Height());
  EXPECT_EQ(picker.GetWindow().GetDlgCtrlID(), 1021);
  afx::EmbeddedDialog_t lost;
  EXPECT_THROW(lost.Create(7003, 4242, host), glo::Exception_t);
}

}  // namespace
