/*
 * Converts the unit-id record to and from its 20-byte body and offers a table of product ids with
 * zero-filled records. Decode and Encode keep the same field order: three 32-bit values, the
 * 7-byte block, then one byte. IsKnownProductId goes through GetProductIdMap, which hands out a
 * single map kept for the whole run.
 */
#include "IOA_UnitAVDInfo.h"

#include <utility>

namespace ioa {

UnitAVDInfo_t::UnitAVDInfo_t() : iol::Packet_t(kId) {}

UnitAVDInfo_t::UnitAVDInfo_t(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                             const std::vector<std::uint8_t>& block, std::uint32_t fourth)
    : iol::Packet_t(kId), m_first(first), m_second(second), m_third(third), m_block(block) {
  GLO_ASSERT(block.size() == 7);
  GLO_ASSERT(fourth < 256);
  // The assert above keeps this cast from losing bits: 255 fits, 256 would become 0.
  m_fourth = static_cast<std::uint8_t>(fourth);
}

void UnitAVDInfo_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint32_t first = 0, second = 0, third = 0;
  std::vector<std::uint8_t> block(7);
  std::uint8_t fourth = 0;
  stream >> first >> second >> third;
  stream.read(block.data(), 7);
  stream >> fourth;
  // Everything is read into locals first, so a frame that is too short throws here and leaves the
  // record's fields as they were.
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_first = first;
  m_second = second;
  m_third = third;
  m_block = std::move(block);
  m_fourth = fourth;
  m_extra = 0;
  m_flag = 0;
}

iol::Frame_t UnitAVDInfo_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_first << m_second << m_third;
  stream.write(m_block.data(), static_cast<std::uint32_t>(m_block.size()));
  stream << m_fourth;
  return MakeFrame(stream);
}

namespace {

// The records are placeholders the units never read back: only the ids count.
const std::map<std::uint16_t, UnitAVDInfo_t> kProductTable = [] {
  std::map<std::uint16_t, UnitAVDInfo_t> table;
  for (std::uint16_t id : {22, 36, 39, 45, 48, 53, 71, 112}) {
    table.emplace(id, UnitAVDInfo_t(0, 0, 0, std::vector<std::uint8_t>(7, 0), 0));
  }
  return table;
}();

}  // namespace

const std::map<std::uint16_t, UnitAVDInfo_t>& GetProductIdMap() {
  static const std::map<std::uint16_t, UnitAVDInfo_t> map = kProductTable;
  return map;
}

bool IsKnownProductId(std::uint16_t productId) { return GetProductIdMap().count(productId) != 0; }

}  // namespace ioa
