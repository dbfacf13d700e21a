// The baud-rate request (id 48) and its acceptance (id 49): one unsigned
// 32-bit rate in bits per second each.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ios {

class RatePacket_t : public iol::Packet_t {
 public:
  RatePacket_t(std::uint16_t id, std::uint32_t rate) : iol::Packet_t(id), m_rate(rate) {}
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;
  std::uint32_t GetRate() const { return m_rate; }
  void SetRate(std::uint32_t rate) { m_rate = rate; }

 private:
  std::uint32_t m_rate;
};

class BaudRqst_t : public RatePacket_t {
 public:
  static constexpr std::uint16_t kId = 48;
  explicit BaudRqst_t(std::uint32_t rate = 0) : RatePacket_t(kId, rate) {}
};

}  // namespace ios
