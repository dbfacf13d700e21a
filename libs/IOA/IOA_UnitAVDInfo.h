// The unit-id record (packet 38) and the built-in table of product ids
// that carry a default record.
#pragma once

#include "IOL_Packet.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ioa {

class UnitAVDInfo_t : public iol::Packet_t {
 public:
  static constexpr std::uint16_t kId = 38;

  UnitAVDInfo_t();
  // Asserts a block of exactly 7 bytes and a fourth value below 256.
  UnitAVDInfo_t(std::uint32_t first, std::uint32_t second, std::uint32_t third, const std::vector<std::uint8_t>& block,
                std::uint32_t fourth);

  std::uint32_t GetFirst() const { return m_first; }
  std::uint32_t GetSecond() const { return m_second; }
  std::uint32_t GetThird() const { return m_third; }
  const std::vector<std::uint8_t>& GetBlock() const { return m_block; }
  std::uint8_t GetFourth() const { return m_fourth; }

  void Decode(const iol::Frame_t& frame) override;
  iol::Frame_t Encode() const override;

 private:
  std::uint32_t m_first = 0;
  std::uint32_t m_second = 0;
  std::uint32_t m_third = 0;
  std::vector<std::uint8_t> m_block = std::vector<std::uint8_t>(7, 0);
  std::uint8_t m_fourth = 0;
  // Kept beside the record, never sent; cleared by Decode.
  std::uint32_t m_extra = 0;
  std::uint8_t m_flag = 0;
};

// The product ids of the built-in table, each with its default record.
const std::map<std::uint16_t, UnitAVDInfo_t>& GetProductIdMap();
bool IsKnownProductId(std::uint16_t productId);

}  // namespace ioa
