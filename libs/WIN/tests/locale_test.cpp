/*
 * Checks code page numbers, the date and time texts of several locales and the conversion between
 * std::tm and SystemTime_t against fixed answers. One moment serves all the formatting checks,
 * which go through wide buffers, narrow buffers and FormattingTime_t. Failures are told apart by
 * type: an unknown time format ends in glo::Assert_t, while a refused locale query or a buffer too
 * small ends in win::Error_t.
 */
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "WIN_Locale.h"

#include <gtest/gtest.h>

namespace {

TEST(WinLocale, CodePages) {
  EXPECT_EQ(win::GetAsciiCodePage(), 20127);
  EXPECT_EQ(win::GetUtf8CodePage(), 65001);
  EXPECT_EQ(win::GetUtf16CodePage(), 1200);
  EXPECT_EQ(win::GetResourceCodePage(), 1252);
  EXPECT_EQ(win::GetLocaleInfo(1033, nls::LOCALE_IDEFAULTANSICODEPAGE), "1252");
  EXPECT_EQ(win::GetLocaleInfo(1041, nls::LOCALE_IDEFAULTANSICODEPAGE), "932");
  EXPECT_THROW(win::GetLocaleInfo(1033, 0x7777), win::Error_t);
}

TEST(WinLocale, FormattedDatesAndTimes) {
  // The weekday stands between month and day: 5 is the Friday and 2 the day of the month, as the
  // German text below spells out.
  const win::SystemTime_t t{2009, 1, 5, 2, 14, 3, 9, 0};
  wchar_t buf[64];
  EXPECT_EQ(win::GetFormattedDate(1033, t, static_cast<wchar_t*>(nullptr), 0, nullptr), 9);  // "1/2/2009" and NUL
  win::GetFormattedDate(1033, t, buf, 64, nullptr);
  EXPECT_STREQ(buf, L"1/2/2009");
  win::GetFormattedTime(1033, t, buf, 64, 2);
  EXPECT_STREQ(buf, L"14:03:09 PM");
  win::GetFormattedTime(1033, t, buf, 64, 1);
  EXPECT_STREQ(buf, L"2:03 PM");
  EXPECT_THROW(win::GetFormattedTime(1033, t, buf, 64, 3), glo::Assert_t);
  EXPECT_THROW(win::GetFormattedDate(1033, t, buf, 4, nullptr), win::Error_t);  // too small

  char narrow[64];
  win::GetFormattedDate(1031, t, narrow, 64, "dddd, d. MMMM yyyy");
  EXPECT_STREQ(narrow, "Freitag, 2. Januar 2009");
  win::GetFormattedDate(1036, t, narrow, 64, "MMMM");
  EXPECT_STREQ(narrow, "janvier");

  const win::FormattingTime_t ft{t, 1031};
  EXPECT_EQ(ft.GetDateText(), "02.01.2009");
  EXPECT_EQ(ft.GetTimeText(2), "14:03:09");
}

TEST(WinLocale, TmConversions) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 109 and 0 must become 2009 and 1.
  tm.tm_year = 109;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_wday = 4;
  const win::SystemTime_t st = win::TmToSystemTime(tm);
  EXPECT_EQ(st.wYear, 2009);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wDayOfWeek, 4);
  EXPECT_EQ(st.wHour, 0);
  const std::tm back = win::SystemTimeToTm(st);
  EXPECT_EQ(back.tm_year, 109);
  EXPECT_EQ(back.tm_mon, 0);
  EXPECT_EQ(back.tm_mday, 1);
  EXPECT_EQ(back.tm_yday, 0);
}

}  // namespace
