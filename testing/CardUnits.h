// Card units and bad-block tables built from their layouts, apart from the
// card code: a bitwise CRC and a per-bit correction code, so that tests can
// put data onto a simulated card as a sound writer would have.
#pragma once

#include "USB_Tables.h"

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace tst {

using CardBytes_t = std::vector<std::uint8_t>;

inline std::uint16_t RefCrc(const std::uint8_t* p, std::size_t n, std::uint16_t crc = 0xFFFF) {
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

// Every set bit adds its parity, position and byte index to the code.
inline std::uint32_t RefCode(const std::uint8_t* p, std::size_t n, std::uint32_t base, std::uint32_t s = 0) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      if ((p[i] >> k) & 1) s ^= 1u | (k << 1) | ((base + static_cast<std::uint32_t>(i)) << 4);
    }
  }
  return s;
}

inline std::uint32_t RefFinish(std::uint32_t s) { return (s & ~1u) | ((s & 1) ^ (std::popcount(s >> 1) & 1)); }

inline void PutLe(std::uint8_t* at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One unit (page and spare) holding data, with the page's sequence number.
inline CardBytes_t RefUnit(const usb::CardGeometry_t& g, const CardBytes_t& data, std::uint32_t seq) {
  const std::size_t page = g.PageSize();
  const std::size_t s = g.spareSize;
  CardBytes_t unit = data;
  unit.resize(page + s, 0);
  std::uint8_t* spare = unit.data() + page;
  PutLe(spare, seq, 3);
  if (page == 2048) {
    spare[3] = 1;
    for (std::size_t c = 0; c < 128; ++c) {
      int bits = 0;
      for (std::size_t i = 0; i < 16; ++i) bits += std::popcount(data[16 * c + i]);
      if (bits & 1) spare[4 + c / 8] |= static_cast<std::uint8_t>(1 << (c % 8));
    }
    const std::uint32_t code = RefFinish(RefCode(data.data(), page, 0xC000000, RefCode(spare, 60, 0x6000000)));
    PutLe(spare + 60, code, 4);
  } else {
    PutLe(spare + s - 4, RefCrc(spare, s - 4, RefCrc(data.data(), page)), 2);
    const std::uint32_t code = RefFinish(RefCode(data.data(), page, 0xC00, RefCode(spare, s - 2, 0x600)));
    PutLe(spare + s - 2, code, 2);
  }
  return unit;
}

inline CardBytes_t RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  CardBytes_t b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// An "XBLKS" image: bad blocks as given (in that order), creator, reserve
// and extra; the checksum is made right unless skewed.
inline CardBytes_t TableImage(const std::vector<std::uint16_t>& blocks, std::uint8_t creator = 0,
                              std::uint8_t reserve = 0, std::uint32_t extra = 0, std::uint8_t sumSkew = 0,
                              std::size_t size = 512) {
  CardBytes_t b(size, 0);
  const char* tag = "XBLKS";
  std::copy(tag, tag + 5, b.begin());
  PutLe(&b[6], static_cast<std::uint32_t>(blocks.size()), 2);
  std::size_t at = 8;
  for (const std::uint16_t block : blocks) {
    PutLe(&b[at], block, 2);
    at += 2;
  }
  b[at] = creator;
  b[at + 1] = reserve;
  PutLe(&b[at + 2], extra, 4);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < at; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  b[5] = static_cast<std::uint8_t>(0x100 - sum + sumSkew);
  return b;
}

}  // namespace tst
