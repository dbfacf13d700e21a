// The unit's name (packet 525): the answer to the name request and the
// packet that renames the unit.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>
#include <string>

namespace ioa {

class UnitNamePacket_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 525;

  UnitNamePacket_t() : iol::Packet_t(kId) {}
  explicit UnitNamePacket_t(const std::wstring& name) : iol::Packet_t(kId), m_name(name) {}
  UnitNamePacket_t(const UnitNamePacket_t&) = default;
  UnitNamePacket_t& operator=(const UnitNamePacket_t&) = default;

  const std::wstring& GetName() const { return m_name; }

  // A name without its NUL is a bad frame.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::wstring m_name;
};

}  // namespace ioa
