// Points in time (seconds since 1970-01-01 00:00:00 UTC, held in 64 bits, so
// that moments before 1970 are negative) and
// time spans (seconds as a double). Calendar fields convert with an explicit
// offset from UTC.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <string>

namespace glo {

class TimeSpan_t {
 public:
  TimeSpan_t(double seconds = 0) : m_seconds(seconds) {}  // NOLINT: seconds convert freely
  double GetSeconds() const { return m_seconds; }
  // "1 hour(s), 2 minute(s)" and the like; a started minute counts as one.
  std::wstring Format() const;

 private:
  double m_seconds;
};

class Time_t {
 public:
  // The earliest representable moment: 0001-01-01 00:00:00 UTC.
  static constexpr std::int64_t kMinSeconds = -62135596800;
  // The latest representable moment: 9999-12-31 23:59:59 UTC.
  static constexpr std::int64_t kMaxSeconds = 253402300799;

  // Now, from the process clock.
  Time_t();
  // The moment at which the fields, read at the given offset from UTC, occur.
  // Fields that overflow are normalised (second 61, month 13). Throws
  // OutOfRange_t when the moment lies outside kMinSeconds..kMaxSeconds.
  Time_t(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
         std::uint16_t second, const TimeSpan_t& utcOffset);
  Time_t(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
         std::uint16_t second);
  explicit Time_t(const std::tm& utcFields);
  // Seconds since 1970; OutOfRange_t outside kMinSeconds..kMaxSeconds.
  explicit Time_t(std::int64_t seconds);

  std::int64_t GetSeconds() const { return m_seconds; }
  // The 32-bit form of formats and the wire; OutOfRange_t at the caller's
  // position when the moment lies beyond 2038-01-19 03:14:07 UTC or before
  // 1901-12-13 20:45:52 UTC.
  std::int32_t ToInt32(const char* sourceFile, std::uint16_t line) const;

  // Whole seconds, rounded half away from zero.
  Time_t& operator+=(const TimeSpan_t& span);
  // The calendar fields at the given offset from UTC.
  std::tm GetFields(const TimeSpan_t& utcOffset) const;

  auto operator<=>(const Time_t&) const = default;

 private:
  std::int64_t m_seconds;
};

TimeSpan_t operator-(const Time_t& a, const Time_t& b);

// The local offset from UTC now, local minus UTC.
TimeSpan_t GetLocalUtcOffset();

}  // namespace glo
