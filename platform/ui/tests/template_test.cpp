// Template parsing and dialog-unit arithmetic.
#include "ui_template.h"

#include <gtest/gtest.h>

namespace {

TEST(Template, ParsesDialogAndControlsInOrder) {
  // The text mixes in what the parser must tolerate: a comment, a blank line, leading spaces, a CR
  // before the line end, escaped quotes and UTF-8 text. The numbers after a kind are id, x, y,
  // width and height.
  const ui::Template_t t = ui::ParseTemplate(
      "# a comment\n"
      "dialog 235 55 caption=\"About \\\"Z\\\"\" font=9 style=sysmenu,thickframe\n"
      "\n"
      "icon -1 7 7 21 20 image=128\n"
      "text 1024 40 10 133 8 text=\"Caf\xC3\xA9 &Name\" style=noprefix,nowrap\n"
      "  defbutton 1 178 7 50 16 text=\"OK\"\r\n"
      "radio 2045 10 30 80 10 text=\"A\" style=group\n"
      "edit 1034 10 40 30 12 style=number,notabstop\n");
  EXPECT_EQ(t.cx, 235);
  EXPECT_EQ(t.cy, 55);
  EXPECT_EQ(t.caption, L"About \"Z\"");
  EXPECT_EQ(t.pointSize, 9);
  EXPECT_EQ(t.flags, ui::kSysMenu | ui::kThickFrame);
  // An assertion that stops the test, because the indexing below needs all five controls.
  ASSERT_EQ(t.controls.size(), 5u);
  EXPECT_EQ(t.controls[0].kind, ui::ControlKind_t::Icon);
  EXPECT_EQ(t.controls[0].image, 128u);
  EXPECT_EQ(t.controls[1].id, 1024);
  EXPECT_EQ(t.controls[1].text, L"Caf\u00e9 &Name");
  EXPECT_EQ(t.controls[1].flags, ui::kNoPrefix | ui::kNoWrap);
  EXPECT_EQ(t.controls[2].kind, ui::ControlKind_t::DefButton);
  EXPECT_EQ(t.controls[2].x, 178);
  EXPECT_EQ(t.controls[2].y, 7);
  EXPECT_EQ(t.controls[2].cx, 50);
  EXPECT_EQ(t.controls[2].cy, 16);
  EXPECT_TRUE(t.controls[2].IsTabStop());
  EXPECT_FALSE(t.controls[1].IsTabStop());
  // An edit that loses its tab stop through notabstop, while the text control above has none
  // without asking.
  EXPECT_FALSE(t.controls[4].IsTabStop());
  EXPECT_EQ(t.controls[3].flags, ui::kGroup);
}

TEST(Template, FaultsNameTheirLine) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "no dialog statement"},
      {"text 1 0 0 1 1\n", "line 1: expected: dialog"},
      {"dialog 10 10\nbutton 1 0 0 10\n", "line 2: expected: <kind>"},
      {"dialog 10 10\nslider 1 0 0 10 10\n", "line 2: unknown control kind"},
      {"dialog 10 10\nbutton 1 0 0 10 10 text=\"open\n", "line 2: unterminated text"},
      {"dialog 10 10\n\nbutton x 0 0 10 10\n", "line 3: not a number"},
      {"dialog 10 10\nbutton 1 0 0 10 10 style=bold\n", "line 2: unknown flag: bold"},
      {"dialog 10 10\nbutton 1 0 0 10 10\nbutton 1 0 0 10 10\n", "line 3: duplicate control id 1"},
      {"dialog 10 10\nicon -1 0 0 10 10\n", "icon without image"},
      {"dialog 0 10\n", "size must be positive"},
      {"dialog 10 10 colour=red\n", "unknown dialog attribute"},
  };
  for (const auto& c : cases) {
    try {
      ui::ParseTemplate(c.text);
      // Without this, a faulty template that parses without throwing would pass unnoticed.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ui::TemplateError_t& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(Template, DialogUnitsFollowTheFont) {
  // A font whose alphabet is 312 pixels wide averages 6 pixels a character.
  const ui::BaseUnits_t u = ui::BaseUnitsFromFont(312, 13);
  // 312 pixels over the 52 upper and lower case letters gives 6.
  EXPECT_EQ(u.cx, 6);
  EXPECT_EQ(u.cy, 13);
  // A horizontal unit is a quarter of the average width: 50 * 6 / 4 = 75. A vertical one is an
  // eighth of the height: 14 * 13 / 8 = 22.75.
  EXPECT_EQ(ui::DluToPixelsX(50, u), 75);
  EXPECT_EQ(ui::DluToPixelsY(14, u), 23);  // 22.75 rounds up
  EXPECT_EQ(ui::DluToPixelsY(4, u), 7);    // 6.5 rounds away from zero
  EXPECT_EQ(ui::DluToPixelsX(-4, u), -6);
  // A wider font widens the same layout.
  const ui::BaseUnits_t wide = ui::BaseUnitsFromFont(416, 16);
  // 416 / 52 = 8 pixels a character, so 50 * 8 / 4 = 100.
  EXPECT_EQ(ui::DluToPixelsX(50, wide), 100);
}

}  // namespace
