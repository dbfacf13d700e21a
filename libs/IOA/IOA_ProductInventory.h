// A unit's product inventory: one entry per product (software, region
// contents, update) with its version and part numbers. Packet id 247 on the
// link; the device description file readers fill the same entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ioa {

class ProductInventory_t {
 public:
  static constexpr std::uint16_t kPacketId = 247;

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

  ProductInventory_t() = default;
  explicit ProductInventory_t(std::vector<Entry_t> entries) : m_entries(std::move(entries)) {}

  const std::vector<Entry_t>& GetEntries() const { return m_entries; }
  std::vector<Entry_t>& GetEntries() { return m_entries; }

 private:
  std::vector<Entry_t> m_entries;
};

}  // namespace ioa
