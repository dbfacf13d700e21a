// The unit's initial fix data (packet 1501, the answer to command 644),
// passed on without being interpreted.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

class InitFixData_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 1501;

  InitFixData_t() : iol::Packet_t(kId) {}
  InitFixData_t(const InitFixData_t&) = default;
  InitFixData_t& operator=(const InitFixData_t&) = default;

  std::uint8_t GetFirst() const { return m_first; }
  std::uint8_t GetSecond() const { return m_second; }
  std::uint16_t GetValue() const { return m_value; }

  void Decode(const iol::Frame_t& frame) override;
  // Only the id: nothing sends fix data to a unit.
  iol::Frame_t Encode() const override;

 private:
  std::uint8_t m_first = 255;
  std::uint8_t m_second = 255;
  std::uint16_t m_value = 0xFFFF;
};

}  // namespace ioa
