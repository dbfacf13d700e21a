// Date and time of the unit (packet 14), in UTC.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

// The fields are public and start at 0, so a default-made packet holds month 0 and day 0, which is
// no real date. Only year and hour take 16 bits.
class TimeData_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 14;

  TimeData_t() : iol::Packet_t(kId) {}
  TimeData_t(const TimeData_t&) = default;
  TimeData_t& operator=(const TimeData_t&) = default;

  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint16_t year = 0;
  std::uint16_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

}  // namespace ioa
