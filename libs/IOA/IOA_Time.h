// Device time: 32-bit seconds since 1989-12-31 00:00:00 UTC.
#pragma once

#include "GLO_Optional.h"
#include "GLO_Time.h"

#include <cstdint>

namespace ioa {

class Time_t {
 public:
  // Asserts that the time is not before the epoch; glo::OutOfRange_t beyond 32 bits.
  explicit Time_t(const glo::Time_t& time);
  std::uint32_t Get() const { return m_seconds; }
  static const glo::Time_t& Epoch();
  // Device seconds as a time; 0, 0x7FFFFFFF and 0xFFFFFFFF mean none.
  static glo::Optional_t<glo::Time_t> ToTime(std::uint32_t seconds);

 private:
  std::uint32_t m_seconds;
};

}  // namespace ioa
