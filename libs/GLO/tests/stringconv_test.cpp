/*
 * Pins what conversion between wide and narrow text does with characters that do not fit,
 * malformed bytes and unknown code pages.
 */
#include "GLO_StringConv.h"
#include "GLO_WinError.h"

#include <gtest/gtest.h>

namespace {

TEST(StringConv, WideToNarrowDefaultsAndCuts) {
  EXPECT_EQ(glo::WideToNarrow(L"a\u0100", 1252), "a?");
  EXPECT_EQ(glo::WideToNarrow(L"a\u0100", 65001), "a\xC4\x80");
  // The text ends at the embedded null, although the length given is 5.
  EXPECT_EQ(glo::WideToNarrow(std::wstring(L"ab\0cd", 5), 1252), "ab");
  EXPECT_EQ(glo::WideToNarrow(L"", 4711), "");  // empty input needs no code page
  EXPECT_THROW(glo::WideToNarrow(L"x", 4711), win::Error_t);
}

TEST(StringConv, StrictFailureIsWindowsError) {
  try {
    // C3 opens a two-byte UTF-8 sequence, but the bracket cannot continue it.
    glo::NarrowToWide(std::string("\xC3("), 65001, true);
    FAIL();
  } catch (const win::Error_t& e) {
    EXPECT_EQ(e.GetCode(), 1113u);
  }
  EXPECT_EQ(glo::NarrowToWide(std::string("\xC3("), 65001), L"\uFFFD(");
  EXPECT_THROW(glo::NarrowToWide(std::string("\x82\xA0\x82"), 932, true), win::Error_t);
  EXPECT_EQ(glo::NarrowToWide(std::string("\x82\xA0\x82"), 932, false), L"\u3042\u30FB");
  EXPECT_EQ(glo::NarrowToWide("\x81", glo::GetWindows1252(), true), L"\u0081");
}

}  // namespace
