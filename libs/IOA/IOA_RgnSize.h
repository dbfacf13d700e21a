// The size of a memory region (packet 981), the answer to packet 980.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

// Keeps the size in signed 64 bits and the region in one byte, both 0 in a default-made packet.
// The constructor takes the size first; both arguments are integers, so a swapped pair would still
// compile.
class RgnSize_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 981;

  RgnSize_t() : iol::Packet_t(kId) {}
  RgnSize_t(std::int64_t size, std::uint8_t region) : iol::Packet_t(kId), m_size(size), m_region(region) {}
  RgnSize_t(const RgnSize_t&) = default;
  RgnSize_t& operator=(const RgnSize_t&) = default;

  std::int64_t GetSize() const { return m_size; }
  std::uint8_t GetRegion() const { return m_region; }

  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::int64_t m_size = 0;
  std::uint8_t m_region = 0;
};

}  // namespace ioa
