/*
 * Pins the conversions between calendar fields, seconds since 1970 and time spans, up to both ends
 * of the supported range, and the text of a span. The fixture switches the time zone of the whole
 * process to show that explicit offsets give the same result everywhere, while the local offset
 * follows the zone. The current time is taken from a fake clock.
 */
#include "FakeClock.h"
#include "GLO_Exception.h"
#include "GLO_Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Pins the time zone for one test.
class ZoneTest : public testing::Test {
 protected:
  // The variable alone is not enough; tzset makes the C library read it again.
  void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  // The zone belongs to the process, so it is put back for the tests that follow.
  void TearDown() override { SetZone("UTC"); }
};

TEST_F(ZoneTest, FieldsToSecondsTable) {
  struct Case {
    std::uint16_t y, mo, d, h, mi, s;
    // Seconds that the fields are ahead of UTC. They are subtracted: 12:00 at 3600 is 11:00 UTC,
    // 1246449600 - 3600 = 1246446000. The offset -1800.5 rounds to -1801, which gives 1230768000 +
    // 1801 = 1230769801.
    double offset;
    std::int64_t seconds;
  } const cases[] = {
      {1970, 1, 1, 0, 0, 0, 0, 0},
      {2038, 1, 19, 3, 14, 7, 0, 2147483647},
      {2038, 1, 19, 3, 14, 8, 0, 2147483648},       // held in 64 bits
      {2009, 7, 1, 12, 0, 0, 3600, 1246446000},      // UTC+01:00 is an hour earlier
      {2009, 7, 1, 12, 0, 0, 0, 1246449600},
      {2009, 12, 31, 23, 59, 61, 0, 1262304001},     // overflowing fields are normalised
      {2009, 13, 1, 0, 0, 0, 0, 1262304000},
      {2009, 1, 1, 0, 0, 0, -1800.5, 1230769801},   // offsets round half away from zero
      // Moments before 1970 are held, down to the first year.
      {1969, 12, 31, 23, 59, 59, 0, -1},
      {1970, 1, 1, 0, 30, 0, 3600, -1800},
      {1901, 12, 13, 20, 45, 52, 0, -2147483648},
      {1900, 2, 29, 0, 0, 0, 0, -2203891200},       // no leap day in 1900: 1 March
      {1600, 2, 29, 12, 0, 0, 0, -11670955200},
      {1600, 0, 1, 0, 0, 0, 0, -11678774400},       // month 0 is December of the year before
      {1, 1, 1, 0, 0, 0, 0, glo::Time_t::kMinSeconds},
      {9999, 12, 31, 23, 59, 59, 0, glo::Time_t::kMaxSeconds},
  };
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
    SetZone(zone);  // the local zone and its daylight saving play no part
    for (const Case& c : cases) {
      EXPECT_EQ(glo::Time_t(c.y, c.mo, c.d, c.h, c.mi, c.s, c.offset).GetSeconds(), c.seconds)
          << zone << " " << c.y << "-" << c.mo << "-" << c.d;
    }
  }
}

TEST_F(ZoneTest, OutOfRangeNamesTheFields) {
  try {
    // Year 0 lies before the supported range. The message shows the fields as std::tm holds them,
    // years from 1900 and months from 0, hence -1900 and 11.
    glo::Time_t(0, 12, 31, 23, 59, 59);
    FAIL();
  } catch (const glo::OutOfRange_t& e) {
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix
    // and allows more text after it.
    EXPECT_EQ(e.GetMessage().rfind(L"Year -1900\nMonth 11\nDay 31\nHour 23\nMinute 59\nSecond 59\nTarget Utc Offset 0", 0),
              0u);
  }
  // Midnight at an offset of one second is one second earlier in UTC, just below kMinSeconds.
  EXPECT_THROW(glo::Time_t(1, 1, 1, 0, 0, 0, 1), glo::OutOfRange_t);  // a second before the first year
  EXPECT_THROW(glo::Time_t(10000, 1, 1, 0, 0, 0), glo::OutOfRange_t);
  EXPECT_THROW(glo::Time_t(glo::Time_t::kMinSeconds - 1), glo::OutOfRange_t);
  EXPECT_THROW(glo::Time_t(glo::Time_t::kMaxSeconds + 1), glo::OutOfRange_t);
  EXPECT_EQ(glo::Time_t(std::int64_t{-1}).GetSeconds(), -1);
  EXPECT_EQ(glo::Time_t(std::int64_t{2147483647}).ToInt32(GLO_HERE), 2147483647);
  EXPECT_EQ(glo::Time_t(std::int64_t{-2147483648}).ToInt32(GLO_HERE), -2147483647 - 1);
  // One past either end of the 32-bit range must throw instead of wrapping.
  EXPECT_THROW(glo::Time_t(std::int64_t{2147483648}).ToInt32(GLO_HERE), glo::OutOfRange_t);
  EXPECT_THROW(glo::Time_t(std::int64_t{-2147483649}).ToInt32(GLO_HERE), glo::OutOfRange_t);
}

TEST_F(ZoneTest, AddingSpans) {
  SetZone("Europe/Berlin");
  glo::Time_t t(std::int64_t{1000});
  // Half a second rounds away from zero to -1, so 1000 becomes 999; the 1.5 below rounds to 2 and
  // gives 1001.
  t += -0.5;
  EXPECT_EQ(t.GetSeconds(), 999);
  t += 1.5;
  EXPECT_EQ(t.GetSeconds(), 1001);
  // The fields are UTC, and Berlin changes its clocks at 01:00 UTC that day. A span adds elapsed
  // seconds, so the result is plainly 01:30 UTC.
  glo::Time_t spring(2009, 3, 29, 0, 30, 0);  // across the change to summer time
  spring += 3600.0;
  EXPECT_EQ(spring.GetSeconds(), glo::Time_t(2009, 3, 29, 1, 30, 0).GetSeconds());
  glo::Time_t first(glo::Time_t::kMinSeconds + 10);
  // Eleven back from ten above the minimum falls one short; the sum is refused and the old value
  // stays.
  EXPECT_THROW(first += -11.0, glo::OutOfRange_t);
  EXPECT_EQ(first.GetSeconds(), glo::Time_t::kMinSeconds + 10);
  t += -2000.0;  // before 1970
  EXPECT_EQ(t.GetSeconds(), -999);
  EXPECT_DOUBLE_EQ((glo::Time_t(std::int64_t{50}) - glo::Time_t(std::int64_t{80})).GetSeconds(), -30);
}

TEST_F(ZoneTest, FieldsAtOffsets) {
  // An hour behind the start of 1970 is 23:00 on 31 December 1969; tm_year counts from 1900 and
  // tm_mon from 0.
  const std::tm before = glo::Time_t(std::int64_t{0}).GetFields(-3600);
  EXPECT_EQ(before.tm_year, 69);
  EXPECT_EQ(before.tm_mon, 11);
  EXPECT_EQ(before.tm_mday, 31);
  EXPECT_EQ(before.tm_hour, 23);
  // 03:14:07 UTC read two hours ahead gives hour 5.
  const std::tm after = glo::Time_t(std::int64_t{2147483647}).GetFields(7200);
  EXPECT_EQ(after.tm_year, 138);
  EXPECT_EQ(after.tm_hour, 5);
  const std::tm old = glo::Time_t(std::int64_t{-2203891200}).GetFields(0);
  EXPECT_EQ(old.tm_year, 0);
  EXPECT_EQ(old.tm_mon, 2);
  EXPECT_EQ(old.tm_mday, 1);
  std::tm fields{};
  fields.tm_year = 109;
  fields.tm_mon = 0;
  fields.tm_mday = 1;
  // The fields are read as UTC: year 109 is 2009, month 0 is January.
  EXPECT_EQ(glo::Time_t(fields).GetSeconds(), 1230768000);
}

TEST_F(ZoneTest, LocalOffsetFollowsZone) {
  // The date matters: in July Berlin is on summer time, two hours ahead, whereas a winter date
  // would give 3600.
  tst::ScopedFakeClock_t clock(1246449600);  // July 2009
  SetZone("Europe/Berlin");
  EXPECT_DOUBLE_EQ(glo::GetLocalUtcOffset().GetSeconds(), 7200);
  SetZone("UTC");
  EXPECT_DOUBLE_EQ(glo::GetLocalUtcOffset().GetSeconds(), 0);
  EXPECT_EQ(glo::Time_t().GetSeconds(), 1246449600);  // now comes from the process clock
}

TEST(TimeSpan, FormatTable) {
  // Below a minute the seconds are cut, 59.9 to 59. From 60 on the rows fit whole minutes plus
  // one: 60 gives 2, and 3540 gives 59 + 1 = 60, which is written as one hour and no minutes.
  struct Case {
    double seconds;
    const wchar_t* text;
  } const cases[] = {
      {45, L"45 second(s)"},        {60, L"2 minute(s)"},           {3540, L"1 hour(s), 0 minute(s)"},
      {3661, L"1 hour(s), 2 minute(s)"}, {0, L"0 second(s)"},       {59.9, L"59 second(s)"},
      {3599, L"1 hour(s), 0 minute(s)"},
  };
  for (const Case& c : cases) EXPECT_EQ(glo::TimeSpan_t(c.seconds).Format(), c.text) << c.seconds;
}

}  // namespace
