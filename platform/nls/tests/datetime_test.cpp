/*
 * Checks date and time formatting against fixed texts, with the locale's own picture when none is
 * passed and with explicit pictures for dates. Two shared time values feed the tables, and the
 * failure test changes copies of them. Failures are told apart by the last error: 87 for
 * impossible values, 1004 for unknown flags.
 */
#include "nls.h"
#include "syserr.h"

#include <gtest/gtest.h>

namespace {

// The third value, the weekday, is 0 although the date is a Friday. DateTable still expects
// "Friday", so the name must come from the date itself.
const nls::SystemTime kAfternoon{2009, 1, 0, 2, 13, 5, 7, 0};  // Friday 2 January 2009
// Hour 0 covers midnight, which a 12-hour picture shows as 12 AM.
const nls::SystemTime kMorning{2009, 1, 0, 2, 0, 5, 7, 0};

TEST(DateTime, DateTable) {
  struct Case {
    nls::Lcid lcid;
    const wchar_t* picture;
    const wchar_t* text;
  } const cases[] = {
      {1033, nullptr, L"1/2/2009"},
      {1031, nullptr, L"02.01.2009"},
      {2057, nullptr, L"02/01/2009"},
      {1033, L"dddd, MMMM d, yyyy", L"Friday, January 2, 2009"},
      {1033, L"ddd MMM yy", L"Fri Jan 09"},
      {1033, L"'Date: 'dd''MM", L"Date: 02'01"},
      {1031, L"dddd", L"Freitag"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    ASSERT_TRUE(nls::FormatDate(c.lcid, kAfternoon, c.picture, out));
    EXPECT_EQ(out, c.text);
  }
}

TEST(DateTime, TimeTable) {
  struct Case {
    nls::Lcid lcid;
    const nls::SystemTime* st;
    std::uint32_t flags;
    const wchar_t* text;
  } const cases[] = {
      {1033, &kAfternoon, 0, L"1:05:07 PM"},
      {1033, &kMorning, 0, L"12:05:07 AM"},
      {1033, &kAfternoon, nls::TIME_NOSECONDS, L"1:05 PM"},
      {1033, &kAfternoon, nls::TIME_FORCE24HOURFORMAT, L"13:05:07 PM"},
      {1033, &kAfternoon, nls::TIME_FORCE24HOURFORMAT | nls::TIME_NOTIMEMARKER, L"13:05:07"},
      {1031, &kAfternoon, 0, L"13:05:07"},
      {1042, &kAfternoon, nls::TIME_NOTIMEMARKER, L"1:05:07"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    ASSERT_TRUE(nls::FormatTime(c.lcid, *c.st, c.flags, nullptr, out));
    EXPECT_EQ(out, c.text) << c.lcid << " " << c.flags;
  }
}

// Each case starts again from kAfternoon, so just the value under test is wrong.
TEST(DateTime, InvalidValuesFail) {
  std::wstring out;
  nls::SystemTime bad = kAfternoon;
  bad.wMonth = 13;
  EXPECT_FALSE(nls::FormatDate(1033, bad, nullptr, out));
  EXPECT_EQ(syserr::GetLastError(), 87u);
  bad = kAfternoon;
  bad.wDay = 29;
  bad.wMonth = 2;  // 2009 is no leap year
  EXPECT_FALSE(nls::FormatDate(1033, bad, nullptr, out));
  bad = kAfternoon;
  bad.wHour = 24;
  EXPECT_FALSE(nls::FormatTime(1033, bad, 0, nullptr, out));
  EXPECT_FALSE(nls::FormatTime(1033, kAfternoon, 0x100, nullptr, out));
  EXPECT_EQ(syserr::GetLastError(), 1004u);
}

}  // namespace
