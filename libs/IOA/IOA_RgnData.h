// Data for a memory region (packet 36): the offset in the region and the bytes.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>
#include <vector>

namespace ioa {

class RgnData_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 36;

  RgnData_t() : iol::Packet_t(kId) {}
  RgnData_t(std::uint32_t offset, const std::uint8_t* begin, const std::uint8_t* end)
      : iol::Packet_t(kId), m_offset(offset), m_bytes(begin, end) {}
  RgnData_t(const RgnData_t&) = default;
  RgnData_t& operator=(const RgnData_t&) = default;

  std::uint32_t GetOffset() const { return m_offset; }
  const std::vector<std::uint8_t>& GetBytes() const { return m_bytes; }

  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint32_t m_offset = 0;
  std::vector<std::uint8_t> m_bytes;
};

}  // namespace ioa
