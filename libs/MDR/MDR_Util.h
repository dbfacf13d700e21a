// Small encoders and helpers of the index trimmer: widths, size codes, group
// flag words, the progress percentage and the sorted-list search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mdr {

// Little-endian fields of the index. Every field the trimmer reads or writes
// is held in 32 bits, so its width is 0-4 bytes; a wider one can only come
// from a damaged header and fails the trim (Exception_t, thrown by
// RefuseFieldWidth) instead of shifting a value past its bits. A point's
// town field may take 5 bytes: the 64-bit forms take 0-8. Inline, as a trim
// goes through them for every field it copies.
[[noreturn]] void RefuseFieldWidth();

inline std::uint64_t ReadLe64(const std::uint8_t* p, std::uint32_t width) {
  if (width > 8) RefuseFieldWidth();
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

inline void PutLe64(std::vector<std::uint8_t>& out, std::uint64_t v, std::uint32_t width) {
  if (width > 8) RefuseFieldWidth();
  for (std::uint32_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::uint32_t ReadLe(const std::uint8_t* p, std::uint32_t width) {
  if (width > 4) RefuseFieldWidth();
  return static_cast<std::uint32_t>(ReadLe64(p, width));
}

inline void PutLe(std::vector<std::uint8_t>& out, std::uint32_t v, std::uint32_t width) {
  if (width > 4) RefuseFieldWidth();
  PutLe64(out, v, width);
}

inline void StoreLe(std::uint8_t* p, std::uint32_t v, std::uint32_t width) {
  if (width > 4) RefuseFieldWidth();
  for (std::uint32_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bytes of a value into the block at header offset 624 of `count` records,
// as the reader takes it: none for one record (the value is 1) or for none.
std::uint32_t BlockIndexWidth(std::uint32_t count);

// Bytes needed for v: the smallest b with v < 256^b (0 for 0).
std::uint32_t ByteWidth(std::uint64_t v);
// Bits needed for v: 1 + floor(log2 v), 0 for 0.
std::uint32_t BitLength(std::uint64_t v);

// Bits for a position among n items: 1 for n <= 1, else the bits of n - 1.
std::uint32_t BitsForCount(std::uint32_t n);

// Layout word of a name's street-prefix block: 0 without a block (key
// length 0), else keys of keyLength bytes and item indexes of indexWidth.
std::uint16_t StreetPrefixLayout(std::uint32_t keyLength, std::uint32_t indexWidth);

// Appends the low n bits of value, most significant first; bitState is the
// number of bits used in buffer[bytePos], each new byte is zeroed first.
void PutBitsMsbFirst(std::uint8_t* buffer, std::uint32_t& bytePos, std::uint32_t& bitState, std::uint32_t n,
                     std::uint32_t value);

// The variable-length size code of v, little-endian; returns its length (1-4).
std::uint32_t EncodeSize(std::uint32_t v, std::uint8_t out[4]);

// Layout word of a sorted-prefix group: values of ByteWidth(largest) bytes,
// keys of L bytes of which P are kept (P == L: all).
std::uint16_t MakeGroupFlags(std::uint32_t largest, std::uint32_t keyLength, std::uint32_t keptLength);

std::uint32_t SizeClass(std::uint32_t length);

// {class byte, code byte, argument byte} followed by a 32-bit zero.
std::array<std::uint8_t, 7> FeatureRefOf(std::uint8_t type, std::uint8_t value, bool asIndex);

// Bisection in an ascending list; position is the 1-based index of the match.
bool FindInSortedList(const std::vector<std::uint32_t>& list, std::uint32_t value, std::uint32_t* position);

// The first n characters of src into dst, zero-filled behind a shorter text.
void CopyKey(char* dst, const char* src, std::size_t n);

// The category key (k0, k1, k2) of a point's group and sub-type, in the older
// or the newer numbering; k0 is 255 when the group has none.
std::array<std::uint8_t, 3> CategoryKey(std::uint8_t group, std::uint8_t subType, bool newer);

// Share of total that position has reached, 0-100; past the end (and the
// final report at 0xFFFFFFFF) gives 100.
std::uint8_t PercentOf(std::uint64_t position, std::uint32_t total);

}  // namespace mdr
