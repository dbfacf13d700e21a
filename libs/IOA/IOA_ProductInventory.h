// A unit's product inventory (packet 247, the answer to command 151): one
// entry per product (software, region contents, update) with its version
// and part numbers. The device description file readers fill the same entries.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ioa {

class ProductInventory_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 247;
  static constexpr std::uint16_t kPacketId = kId;

  struct Entry_t {
    std::uint8_t type = 0;
    // Major × 100 + minor.
    std::uint16_t version = 0;
    // Data kinds: 0 maps, 1 waypoints, 2 proximity waypoints, 3 routes, 4 tracks.
    std::vector<int> kinds;
    std::wstring partNumber;
    std::wstring secondPartNumber;
    std::wstring description;
  };

  ProductInventory_t() : iol::Packet_t(kId) {}
  explicit ProductInventory_t(std::vector<Entry_t> entries) : iol::Packet_t(kId), m_entries(std::move(entries)) {}
  ProductInventory_t(const ProductInventory_t&) = default;
  ProductInventory_t& operator=(const ProductInventory_t&) = default;

  const std::vector<Entry_t>& GetEntries() const { return m_entries; }
  std::vector<Entry_t>& GetEntries() { return m_entries; }

  // Appends the frame's entries; one that the frame cuts short is dropped.
  void Decode(const iol::Frame_t& frame) override;
  // The wire layout of Decode; part numbers longer than 12 characters are cut.
  iol::Frame_t Encode() const override;

 private:
  std::vector<Entry_t> m_entries;
};

}  // namespace ioa
