// The set of data kinds (0-12) the host asks for (packet 28), as a bit mask.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>
#include <set>

namespace ioa {

class DataRqst_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 28;

  DataRqst_t() : iol::Packet_t(kId) {}
  explicit DataRqst_t(std::set<int> kinds) : iol::Packet_t(kId), m_kinds(std::move(kinds)) {}
  DataRqst_t(const DataRqst_t&) = default;
  DataRqst_t& operator=(const DataRqst_t&) = default;

  const std::set<int>& GetKinds() const { return m_kinds; }

  // Bits above kind 12 are ignored.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::set<int> m_kinds;
};

}  // namespace ioa
