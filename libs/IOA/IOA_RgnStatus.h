// The unit's status of a memory region (packet 74): 0 success, 1-11 errors.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

class RgnStatus_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 74;
  static constexpr std::uint16_t kLastStatus = 11;

  RgnStatus_t() : iol::Packet_t(kId) {}
  explicit RgnStatus_t(std::uint16_t status) : iol::Packet_t(kId), m_status(status) {}
  RgnStatus_t(const RgnStatus_t&) = default;
  RgnStatus_t& operator=(const RgnStatus_t&) = default;

  std::uint16_t GetStatus() const { return m_status; }

  // A status above 11 is a bad frame.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint16_t m_status = 0;
};

}  // namespace ioa
