// The end of a region write (packet 45): the region number.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

class RgnCmplt_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 45;

  RgnCmplt_t() : iol::Packet_t(kId) {}
  explicit RgnCmplt_t(std::uint16_t region) : iol::Packet_t(kId), m_region(region) {}
  RgnCmplt_t(const RgnCmplt_t&) = default;
  RgnCmplt_t& operator=(const RgnCmplt_t&) = default;

  std::uint16_t GetRegion() const { return m_region; }

  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint16_t m_region = 0;
};

}  // namespace ioa
