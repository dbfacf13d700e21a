// The unit's id (packet 38), the answer to command 14.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

// Shares packet id 38 with UnitAVDInfo_t, so the id alone does not tell which class should read a
// frame; the caller's choice decides. The value is one 32-bit number, 0 until set.
class UnitIdPacket_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 38;

  UnitIdPacket_t() : iol::Packet_t(kId) {}
  explicit UnitIdPacket_t(std::uint32_t unitId) : iol::Packet_t(kId), m_unitId(unitId) {}
  UnitIdPacket_t(const UnitIdPacket_t&) = default;
  UnitIdPacket_t& operator=(const UnitIdPacket_t&) = default;

  std::uint32_t GetUnitId() const { return m_unitId; }

  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint32_t m_unitId = 0;
};

}  // namespace ioa
