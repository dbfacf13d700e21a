/*
 * Turns calendar fields into seconds since 1970 and back, and formats time spans as text. The
 * field constructors go through MakeFields and FromFields, which counts days with DaysFromCivil
 * and then takes off the UTC offset. A result outside the allowed range throws instead of being
 * stored. The current time and the local offset both start from the shared clock, and span texts
 * come from the resource module.
 */
#include "GLO_Time.h"

#include "GLO_Clock.h"
#include "GLO_Exception.h"
#include "GLO_Format.h"
#include "GLO_ResText.h"

#include <cmath>
#include <cstdint>
#include <sstream>

namespace glo {

namespace {

// Halves move away from zero: 0.5 gives 1 and -0.5 gives -1.
std::int64_t RoundHalfAway(double x) { return static_cast<std::int64_t>(std::llround(x)); }

bool InRange(std::int64_t s) { return s >= Time_t::kMinSeconds && s <= Time_t::kMaxSeconds; }

// Plain division cuts towards zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 12 gives 0, then -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar; the
// month may lie outside 0..11 and the day outside the month.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month0, std::int64_t day) {
  // The year must take its carry before month0 is reduced, since both use the original month.
  // Month -1 of 2000 becomes month 11 of 1999.
  year += FloorDiv(month0, 12);
  month0 -= FloorDiv(month0, 12) * 12;
  // Years counted from March, so that the leap day ends the year.
  const std::int64_t y = month0 < 2 ? year - 1 : year;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t m = month0 < 2 ? month0 + 10 : month0 - 2;
  // Days before month m, with March as 0: m = 1 gives 155 / 5 = 31, the length of March.
  const std::int64_t dayOfYear = (153 * m + 2) / 5;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // A 400-year era has 146097 days, and 719468 moves the origin to 1970. For 1970-01-01, era 4
  // gives 584388 and the day of era is 135080; their sum less 719468 is 0.
  return era * 146097 + dayOfEra - 719468 + (day - 1);
}

std::int64_t FromFields(const std::tm& tm, double utcOffset, const char* sourceFile, std::uint16_t line) {
  // Fields are read in UTC and the offset is taken off exactly; the local
  // zone and its daylight saving play no part. The arithmetic is our own:
  // timegm's error value is also the second before 1970.
  const std::int64_t adjusted = tm.tm_sec - RoundHalfAway(utcOffset);
  const std::int64_t days = DaysFromCivil(std::int64_t{tm.tm_year} + 1900, tm.tm_mon, tm.tm_mday);
  // Fields beyond their usual range simply carry over, as everything is summed in 64 bits. 01:00
  // on 1970-01-01 with an offset of 3600 gives 3600 - 3600 = 0.
  const std::int64_t result = (days * 24 + tm.tm_hour) * 3600 + std::int64_t{tm.tm_min} * 60 + adjusted;
  if (!InRange(result)) {
    // The message shows the raw tm values, so the year counts from 1900 and the month from 0; the
    // second already has the offset taken off.
    std::wostringstream m;
    m << L"Year " << tm.tm_year << L"\nMonth " << tm.tm_mon << L"\nDay " << tm.tm_mday << L"\nHour " << tm.tm_hour
      << L"\nMinute " << tm.tm_min << L"\nSecond " << adjusted << L"\nTarget Utc Offset " << utcOffset
      << L"\nLocal Utc Offset " << GetLocalUtcOffset().GetSeconds();
    throw OutOfRange_t(sourceFile, line, m.str());
  }
  return result;
}

std::tm MakeFields(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                   std::uint16_t minute, std::uint16_t second) {
  std::tm tm{};
  tm.tm_sec = second;
  tm.tm_min = minute;
  tm.tm_hour = hour;
  tm.tm_mday = day;
  // tm counts months from 0 and years from 1900. A month of 0 becomes -1, which DaysFromCivil
  // reads as December of the year before.
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  return tm;
}

}  // namespace

Time_t::Time_t() : m_seconds(GetClock().UtcSeconds()) { Assert(InRange(m_seconds), GLO_HERE); }

Time_t::Time_t(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
               std::uint16_t second, const TimeSpan_t& utcOffset)
    : m_seconds(FromFields(MakeFields(year, month, day, hour, minute, second), utcOffset.GetSeconds(), GLO_HERE)) {}

Time_t::Time_t(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
               std::uint16_t second)
    : m_seconds(FromFields(MakeFields(year, month, day, hour, minute, second), 0, GLO_HERE)) {}

Time_t::Time_t(const std::tm& utcFields) : m_seconds(FromFields(utcFields, 0, GLO_HERE)) {}

Time_t::Time_t(std::int64_t seconds) : m_seconds(seconds) {
  if (!InRange(seconds)) throw OutOfRange_t(GLO_HERE, std::wstring());
}

std::int32_t Time_t::ToInt32(const char* sourceFile, std::uint16_t line) const {
  if (m_seconds > INT32_MAX || m_seconds < INT32_MIN) throw OutOfRange_t(sourceFile, line, std::wstring());
  return static_cast<std::int32_t>(m_seconds);
}

Time_t& Time_t::operator+=(const TimeSpan_t& span) {
  const std::int64_t sum = m_seconds + RoundHalfAway(span.GetSeconds());
  // Checked before the store, so a failed addition leaves the time unchanged.
  if (!InRange(sum)) throw OutOfRange_t(GLO_HERE, std::wstring());
  m_seconds = sum;
  return *this;
}

std::tm Time_t::GetFields(const TimeSpan_t& utcOffset) const {
  const auto shifted = static_cast<time_t>(m_seconds + static_cast<std::int64_t>(utcOffset.GetSeconds()));
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  return tm;
}

TimeSpan_t operator-(const Time_t& a, const Time_t& b) {
  return TimeSpan_t(static_cast<double>(a.GetSeconds() - b.GetSeconds()));
}

TimeSpan_t GetLocalUtcOffset() {
  // The offset is the one in force now, daylight saving included, and may differ from that of
  // another date.
  const auto now = static_cast<time_t>(GetClock().UtcSeconds());
  std::tm local{};
  Assert(localtime_r(&now, &local) != nullptr, GLO_HERE);
  return TimeSpan_t(static_cast<double>(local.tm_gmtoff));
}

std::wstring TimeSpan_t::Format() const {
  // Loaded on the first call and then kept, so a text module must be set before that, and a later
  // change of module does not alter these texts.
  static const std::wstring kHours = LoadText(4002, GLO_HERE);
  static const std::wstring kMinutes = LoadText(4003, GLO_HERE);
  static const std::wstring kSeconds = LoadText(4004, GLO_HERE);
  const auto count = static_cast<std::uint32_t>(static_cast<std::int64_t>(m_seconds));
  std::uint32_t hours = count / 3600;
  std::uint32_t minutes = (count % 3600) / 60;
  const std::uint32_t seconds = count % 60;
  if (minutes != 0) {
    // Rounding 59 up would give 60 minutes, so it carries into the hour: 3590 seconds become 1
    // hour and 0 minutes.
    if (minutes == 59) {
      ++hours;
      minutes = 0;
    } else {
      ++minutes;
    }
  }
  // This text must use both arguments, even when the minutes are 0, because ExpandArguments
  // rejects an unused one.
  if (hours != 0) return ExpandArgumentsCopy(kHours, {std::to_wstring(hours), std::to_wstring(minutes)}, GLO_HERE);
  if (minutes != 0) return ExpandArgumentsCopy(kMinutes, {std::to_wstring(minutes)}, GLO_HERE);
  return ExpandArgumentsCopy(kSeconds, {std::to_wstring(seconds)}, GLO_HERE);
}

}  // namespace glo
