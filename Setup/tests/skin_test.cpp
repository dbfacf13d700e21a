// The skinned window, label and check box: the skin's size at the display's
// resolution, the paint styles, the colour and hit-box rules, and how the
// controls follow the pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "SkinControls.h"
#include "SkinDialog.h"
#include "TempDir.h"
#include "tests/QtApp.h"

using namespace setup;

namespace {

// Checks the skin's sizes, colours and hit boxes as plain calculations first, then the same rules
// on live widgets. The widget tests share a fixture that provides the Qt application and clears
// the forced resolution. Painting is judged from the pixels of a grabbed image, and pointer
// behaviour from events sent straight to a widget, which are handled before the next line runs.
// Hovering takes two moves, the first to arm it and the second to test the position, so the order
// of the calls matters.
TEST(SetupSkin, ScaledSizeFontHeightAndColours) {
  struct Case_t {
    int w, h, dpi;
    SkinSize_t scaled;
  } cases[] = {
      {500, 400, 96, {500, 400}}, {500, 400, 120, {625, 500}}, {500, 400, 144, {750, 600}}, {333, 10, 120, {416, 12}},
  };
  // Sizes scale by dpi / 96 and lose their fraction: at 120, 333 becomes 416.25 and then 416, and
  // 10 becomes 12.5 and then 12.
  for (const Case_t& c : cases) EXPECT_EQ(ScaleForDpi(c.w, c.h, c.dpi), c.scaled) << c.w << " at " << c.dpi;

  // Pixels are points times dpi / 72, rounded to the nearest: 9 * 96 / 72 = 12, and 1 * 36 / 72 =
  // 0.5 gives 1.
  EXPECT_EQ(FontPixelHeight(9, 96), 12);
  EXPECT_EQ(FontPixelHeight(8, 120), 13);  // 13.33
  EXPECT_EQ(FontPixelHeight(10, 108), 15);  // 15.0
  EXPECT_EQ(FontPixelHeight(1, 36), 1);     // a half rounds up

  EXPECT_EQ(LabelColour(1, true), Rgb(0, 0, 0));
  // Scheme 7 gets the colour of scheme 4.
  EXPECT_EQ(LabelColour(7, true), LabelColour(4, true));
  EXPECT_EQ(LabelColour(0, false), Rgb(145, 145, 145));
  EXPECT_EQ(LabelColour(3, false), Rgb(173, 193, 214));
  EXPECT_EQ(CheckboxColour(2, true), Rgb(42, 63, 85));
  // The disabled colour of scheme 0 differs by control: this blue-grey for a check box, a neutral
  // grey for a label.
  EXPECT_EQ(CheckboxColour(0, false), Rgb(173, 193, 214));
}

TEST(SetupSkin, LabelBoxByFormatAndItsEdges) {
  // The spare width is 101 - 40 = 61, and half of it, 30, comes off both sides. The right edge is
  // 101 - 30 = 71, so the box is one pixel wider than the text.
  EXPECT_EQ(MeasureLabelBox(DT_CENTER | DT_WORDBREAK, 101, 0, 40, 16), (TextBox_t{30, 0, 71, 16}));
  EXPECT_EQ(MeasureLabelBox(DT_RIGHT | DT_WORDBREAK, 100, 0, 40, 16), (TextBox_t{60, 0, 100, 16}));
  // Without the word break the alignment is not looked at.
  EXPECT_EQ(MeasureLabelBox(DT_CENTER, 100, 0, 40, 16), (TextBox_t{0, 0, 40, 16}));
  EXPECT_EQ(MeasureLabelBox(DT_RIGHT, 100, 0, 40, 16), (TextBox_t{0, 0, 40, 16}));
  const TextBox_t box{10, 0, 50, 16};
  // The left edge is outside while the top edge is inside, and the bottom edge at 16 is outside
  // again.
  EXPECT_FALSE(LabelHit(box, 10, 5));  // left edge
  EXPECT_TRUE(LabelHit(box, 11, 0));   // top edge
  EXPECT_FALSE(LabelHit(box, 20, 16));
  EXPECT_FALSE(LabelHit(TextBox_t{}, 0, 0));
  EXPECT_TRUE(CheckboxHit(30, 12, 0, 0));  // the corner of the check mark counts
  EXPECT_FALSE(CheckboxHit(30, 12, 30, 0));
}

// Paints the left half red and the right half blue, so a single pixel tells which part of the skin
// landed there. With an odd width the extra column is blue.
QPixmap TwoTone(int w, int h) {
  QPixmap p(w, h);
  p.fill(Qt::red);
  QPainter painter(&p);
  painter.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
  return p;
}

class SetupSkinWindow : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureQtApp(); }
  // The override is static and would carry over into the next test. TearDown also runs when an
  // ASSERT ends a test early.
  void TearDown() override { CDialogSK::SetDpiOverride(0); }
};

TEST_F(SetupSkinWindow, SizeFollowsTheResolutionOnlyInStyle4) {
  CDialogSK::SetDpiOverride(120);
  CDialogSK dialog;
  dialog.resize(300, 200);
  dialog.SetStyle(4);  // no background yet: only stored
  EXPECT_EQ(dialog.size(), QSize(300, 200));
  ASSERT_TRUE(dialog.SetBitmap(TwoTone(500, 400)));
  EXPECT_EQ(dialog.BitmapSize(), (SkinSize_t{500, 400}));
  // At 120 dpi the factor is 1.25, which makes 625 by 500. Loading only works this size out; the
  // window stays as it was.
  EXPECT_EQ(dialog.ScaledSize(), (SkinSize_t{625, 500}));
  EXPECT_EQ(dialog.size(), QSize(300, 200));
  // The window takes the scaled size during this call, so the style has to be set again once a
  // bitmap is there.
  dialog.SetStyle(4);
  EXPECT_EQ(dialog.size(), QSize(625, 500));
  dialog.SetBitmap(TwoTone(100, 100));  // a new bitmap does not resize again
  EXPECT_EQ(dialog.size(), QSize(625, 500));

  EXPECT_TRUE(dialog.SetBitmap(QPixmap()));
  EXPECT_FALSE(dialog.HasBackground());
  tst::TempDir_t dir;
  // A file that can't be found still returns true and leaves no background, so HasBackground is
  // the call that tells whether a skin was loaded.
  EXPECT_TRUE(dialog.SetBitmap(dir.WPath("missing.bmp")));
  EXPECT_FALSE(dialog.HasBackground());
  // The cast selects the overload that takes a number instead of a pixmap or a path.
  EXPECT_TRUE(dialog.SetBitmap(static_cast<std::uint32_t>(1301)));
  EXPECT_EQ(dialog.BitmapSize(), (SkinSize_t{500, 400}));
}

TEST_F(SetupSkinWindow, PaintStyles) {
  CDialogSK::SetDpiOverride(96);
  CDialogSK dialog;
  dialog.SetBitmap(TwoTone(20, 10));
  dialog.resize(80, 40);
  // Each call paints the window afresh, so a pixel reflects the style set just before.
  const auto at = [&](int x, int y) { return dialog.grab().toImage().pixelColor(x, y); };
  dialog.SetStyle(0);  // stretched over the window
  EXPECT_EQ(at(5, 35), QColor(Qt::red));
  EXPECT_EQ(at(75, 35), QColor(Qt::blue));
  dialog.SetStyle(1);  // tiled at 1:1
  // The tile is 20 wide: x 25 falls on its column 5, in the red half, and x 35 on column 15, in
  // the blue half.
  EXPECT_EQ(at(25, 15), QColor(Qt::red));
  EXPECT_EQ(at(35, 15), QColor(Qt::blue));
  dialog.SetStyle(2);  // centred at 1:1
  // The 20 by 10 skin starts at (80 - 20) / 2 = 30 and (40 - 10) / 2 = 15. It covers 30 to 49 and
  // 15 to 24, so the second point is its last pixel.
  EXPECT_EQ(at(31, 16), QColor(Qt::red));
  EXPECT_EQ(at(49, 24), QColor(Qt::blue));
  EXPECT_NE(at(5, 5), QColor(Qt::red));

  // A colour key cuts the key colour's pixels out of the window.
  dialog.SetStyle(0);
  EXPECT_TRUE(dialog.SetTransparentColor(Rgb(255, 0, 0), true));
  EXPECT_TRUE(dialog.IsLayered());
  // Stretched over 80 pixels the red half ends at x 40, so a point at 5 is cut out and one at 75
  // stays.
  EXPECT_FALSE(dialog.mask().contains(QPoint(5, 20)));
  EXPECT_TRUE(dialog.mask().contains(QPoint(75, 20)));
  EXPECT_TRUE(dialog.SetTransparentColor(0, false));
  // Qt gives an empty region for a widget without a mask, so this means the whole window shows
  // again, not that nothing does.
  EXPECT_TRUE(dialog.mask().isEmpty());

  EXPECT_TRUE(dialog.SetTransparent(128));
  EXPECT_TRUE(dialog.IsLayered());
  // Full opacity ends layering here because the colour key was switched off before.
  EXPECT_TRUE(dialog.SetTransparent(255));
  EXPECT_FALSE(dialog.IsLayered());
}

TEST_F(SetupSkinWindow, ClickMovesOnlyWithEasyMoveAndPagesKeepEnterAndEsc) {
  CBrowserPage page;
  page.resize(100, 100);
  page.show();
  const auto click = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), page.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &press);
  };
  click();
  EXPECT_EQ(page.MovesStarted(), 1);
  page.EnableEasyMove(false);
  click();
  // The count stays at 1, so the second press started no move.
  EXPECT_EQ(page.MovesStarted(), 1);
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&page, &event);
    // Proves something only because the page was shown first; a page never shown would be
    // invisible anyway.
    EXPECT_TRUE(page.isVisible());
  }
}

// Delivers a move with no button held, in the widget's own coordinates. The real mouse pointer
// isn't moved.
void Move(QWidget& w, QPoint p) {
  QMouseEvent event(QEvent::MouseMove, QPointF(p), w.mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &event);
}

void Leave(QWidget& w) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(&w, &event);
}

TEST_F(SetupSkinWindow, LinkFollowsThePointerAndDrivesItsStatusLine) {
  QWidget page;
  page.resize(300, 100);
  CBrowserMenuItem link(&page, 1024, L"Finish");
  link.setGeometry(10, 10, 200, 30);
  CBrowserMenuItem status(&page, 1001);
  status.setGeometry(10, 60, 200, 30);
  link.SetStatusTarget(L"Close Setup", &status);
  page.show();
  link.grab();  // the first paint makes the font

  Move(link, {3, 5});  // the first move only arms the leave notice
  EXPECT_TRUE(link.IsHovering());
  EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(status.Text(), L"");
  Move(link, {3, 5});
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(status.Text(), L"Close Setup");
  // This point is still inside the 200-pixel control. The box that counts is that of the text, not
  // of the widget.
  Move(link, {190, 5});  // right of the text
  EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(status.Text(), L"");
  // One move is enough now, since hovering is already armed. It fills the status line again, so
  // that leaving has something to clear.
  Move(link, {3, 5});
  const int before = status.Refreshes();
  Leave(link);
  EXPECT_FALSE(link.IsHovering());
  EXPECT_EQ(status.Text(), L"");
  EXPECT_GT(status.Refreshes(), before);

  // A link may show a picture in its status line instead of a text.
  CBrowserMenuItem picture(&page, 1015, L"Next");
  picture.setGeometry(10, 10, 200, 30);
  picture.SetStatusTarget(218, &status, 2);
  picture.grab();
  Move(picture, {3, 5});
  Move(picture, {3, 5});
  EXPECT_EQ(status.ContentKind(), 2);
  EXPECT_EQ(status.ImageId(), 218);
  Move(picture, {190, 5});
  // Moving off the text takes the picture away and returns the status line to kind 0, the text.
  EXPECT_EQ(status.ContentKind(), 0);

  CBrowserMenuItem quiet(&page, 1008, L"Welcome");
  quiet.setGeometry(10, 10, 200, 30);
  quiet.DisableHover(true);
  quiet.grab();
  Move(quiet, {3, 5});
  // The second move matters: one alone would leave the arrow cursor on a normal link too.
  Move(quiet, {3, 5});
  EXPECT_FALSE(quiet.IsHovering());
  EXPECT_EQ(quiet.cursor().shape(), Qt::ArrowCursor);

  CBrowserMenuItem empty(&page, 1001, L"");
  empty.setGeometry(10, 10, 200, 30);
  empty.grab();
  Move(empty, {0, 0});
  Move(empty, {1, 1});
  EXPECT_EQ(empty.cursor().shape(), Qt::ArrowCursor);  // an empty text has an empty box
}

TEST_F(SetupSkinWindow, RepaintsOnlyForChangesAndDrawsDisabledColours) {
  QWidget page;
  CBrowserMenuItem label(&page, 1043, L"Copying");
  int n = label.Refreshes();
  label.SetText(std::wstring(L"Copying"));
  EXPECT_EQ(label.Refreshes(), n);
  label.ShowBitmap(218);
  // Each ++n expects exactly one more refresh, so a change that repaints twice fails as well.
  EXPECT_EQ(label.Refreshes(), ++n);
  label.ShowBitmap(218);
  EXPECT_EQ(label.Refreshes(), n);
  label.SetText(std::wstring(L"Copying"));  // back from the picture to the text
  EXPECT_EQ(label.Refreshes(), ++n);
  EXPECT_EQ(label.ContentKind(), 0);

  tst::TempDir_t dir;
  EXPECT_FALSE(label.LoadBitmapFile(dir.WPath("none.bmp")));
  // A failed load still switches the label to a picture and replaces the id 218 with -1.
  EXPECT_EQ(label.ContentKind(), 2);
  EXPECT_EQ(label.ImageId(), -1);

  label.SetColorScheme(1);
  label.setEnabled(false);
  EXPECT_EQ(label.TextColour(), Rgb(173, 193, 214));
  label.SetColorScheme(0);
  EXPECT_EQ(label.TextColour(), Rgb(145, 145, 145));
}

TEST_F(SetupSkinWindow, CheckBoxDrawsIndeterminateAsCheckedAndTogglesOnClick) {
  QWidget page;
  page.resize(200, 40);
  CBrowserCheckbox box(&page, 1013, L"I accept");
  box.setGeometry(0, 0, 200, 20);
  int clicks = 0;
  box.onClick = [&](int id) {
    EXPECT_EQ(id, 1013);
    ++clicks;
  };
  page.show();
  const QImage unchecked = box.grab().toImage();
  box.SetCheck(1);
  const QImage checked = box.grab().toImage();
  box.SetCheck(2);
  const QImage indeterminate = box.grab().toImage();
  EXPECT_NE(checked, unchecked);
  // The images are compared whole, so a third look for the indeterminate state would fail here.
  EXPECT_EQ(indeterminate, checked);

  box.SetCheck(0);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), box.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // The release alone counts as the click; no press is sent before it.
  QCoreApplication::sendEvent(&box, &release);
  EXPECT_EQ(box.GetCheck(), 1);
  EXPECT_EQ(clicks, 1);

  // The hover box starts at the check mark's corner.
  Move(box, {1, 1});
  Move(box, {1, 1});
  EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
