// Layout constants and width rules of the traffic file, and the 73-byte
// header as a buffer with typed fields.
#pragma once

#include <array>
#include <cstdint>

namespace trf {

// Bytes that a count (or an offset up to it) takes: 1, 2, 3 or 4.
constexpr std::uint32_t W(std::uint64_t n) { return n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4; }

// Bits that a value takes; at least 1.
constexpr std::uint32_t B(std::uint64_t n) {
  std::uint32_t bits = 1;
  while (bits < 64 && (n >> bits) != 0) ++bits;
  return bits;
}

constexpr std::uint32_t kHeaderSize = 73;

// Field offsets of the header.
enum HeaderField_t : std::uint32_t {
  kHeaderLength = 0,
  kBoundingWidth = 21,
  kLinkIdWidth = 22,
  kLocationOffset = 23,
  kLocationSize = 27,
  kLabelOffset = 31,
  kLabelSize = 35,
  kInfoOffset = 41,
  kInfoSize = 45,
  kCountryOffset = 49,
  kCountryRecordSize = 53,
  kCountryTableSize = 55,
  kMapOffset = 59,
  kMapRecordSize = 63,
  kMapTableSize = 65,
  kFormatFlags = 69,
};

// Format flags.
constexpr std::uint32_t kRoadRefsAsIndex = 0x1;
constexpr std::uint32_t kExtendedSizes = 0x2;
constexpr std::uint32_t kEx2WidthMask = 0x7C;

constexpr std::uint32_t Ex2Width(std::uint32_t formatFlags) { return (formatFlags & kEx2WidthMask) >> 2; }

// The entry size of map info entries from the map info flags: bit count of
// one entry, with or without an explicit map index.
constexpr std::uint32_t MapInfoBits(std::uint32_t linkIdWidth, std::uint32_t mapInfoFlags, std::uint32_t mapCount) {
  const std::uint32_t segment = ((mapInfoFlags >> 1) & 0x1F) + 1;
  const std::uint32_t box = ((mapInfoFlags >> 6) & 0x1F) + 1;
  return 8 + linkIdWidth + 2 * (segment - 1) + 4 * (box - 1) + ((mapInfoFlags & 1) ? B(mapCount) : 0);
}

struct Header_t {
  std::array<std::uint8_t, kHeaderSize> bytes{};

  std::uint32_t Get(std::uint32_t at, std::uint32_t size) const {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
    return v;
  }
  void Set(std::uint32_t at, std::uint32_t size, std::uint32_t v) {
    for (std::uint32_t i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::uint32_t U32(std::uint32_t at) const { return Get(at, 4); }
  void SetU32(std::uint32_t at, std::uint32_t v) { Set(at, 4, v); }
};

}  // namespace trf
