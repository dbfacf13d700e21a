/*
 * Converts between calendar time and device seconds through one shared epoch, rejecting times the
 * 32-bit field cannot hold.
 */
#include "IOA_Time.h"

#include "GLO_Exception.h"

namespace ioa {

const glo::Time_t& Time_t::Epoch() {
  static const glo::Time_t epoch(1989, 12, 31, 0, 0, 0);
  return epoch;
}

Time_t::Time_t(const glo::Time_t& time) {
  glo::Assert(!(time < Epoch()), GLO_HERE);
  const double seconds = (time - Epoch()).GetSeconds();
  // The range check must precede the cast, because casting a double too large for the 32-bit type
  // is undefined.
  if (seconds > 4294967295.0) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  m_seconds = static_cast<std::uint32_t>(seconds);
}

glo::Optional_t<glo::Time_t> Time_t::ToTime(std::uint32_t seconds) {
  glo::Optional_t<glo::Time_t> result;
  if (seconds != 0 && seconds != 0x7FFFFFFF && seconds != 0xFFFFFFFF) {
    result = glo::Time_t(Epoch().GetSeconds() + static_cast<std::int64_t>(seconds));
  }
  return result;
}

}  // namespace ioa
