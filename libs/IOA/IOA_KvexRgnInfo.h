// What the unit tells about the memory region of its map set (packet 95,
// the answer to command 63).
#pragma once

#include "IOL_Packet.h"

#include <cstdint>

namespace ioa {

class KvexRgnInfo_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 95;

  enum Status_t : std::uint8_t {
    eReady = 0,
    eNoMapTransfer = 1,
    eNoMapTransfer2 = 2,
    eNoMapMemory = 3,
    // The memory holds the maker's own map data; erasing loses it.
    ePreprogrammed = 4,
  };

  KvexRgnInfo_t() : iol::Packet_t(kId) {}
  KvexRgnInfo_t(std::uint16_t region, std::uint16_t maxMaps, std::uint32_t size, Status_t status)
      : iol::Packet_t(kId), m_region(region), m_maxMaps(maxMaps), m_size(size), m_status(status) {}
  KvexRgnInfo_t(const KvexRgnInfo_t&) = default;
  KvexRgnInfo_t& operator=(const KvexRgnInfo_t&) = default;

  std::uint16_t GetRegion() const { return m_region; }
  std::uint16_t GetMaxMapCount() const { return m_maxMaps; }
  std::uint32_t GetRegionSize() const { return m_size; }
  Status_t GetStatus() const { return m_status; }

  // The status byte may be missing (status 0); a value above 4 is a bad frame.
  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint16_t m_region = 0;
  std::uint16_t m_maxMaps = 0;
  std::uint32_t m_size = 0;
  Status_t m_status = eReady;
};

}  // namespace ioa
