// Encoders and helpers shared by the trimmer's section writers.
#include "MDR_Util.h"

#include "MDR_Exception.h"

#include <algorithm>
#include <cstring>

namespace mdr {

// Never returns; a caller can use it as the failing end of a width check.
void RefuseFieldWidth() { throw Exception_t(GLO_HERE); }

// A single block needs no index, hence 0. Otherwise the count itself must fit: 255 takes 1 byte,
// 256 takes 2.
std::uint32_t BlockIndexWidth(std::uint32_t count) {
  if (count <= 1) return 0;
  return count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFF ? 3 : 4;
}

// Zero needs no bytes here, so callers that must store at least one raise the result themselves,
// as MakeGroupFlags does.
std::uint32_t ByteWidth(std::uint64_t v) {
  std::uint32_t b = 0;
  while (v != 0) {
    v >>= 8;
    ++b;
  }
  return b;
}

// Position of the highest set bit, counted from 1: 8 gives 4, and 0 gives 0.
std::uint32_t BitLength(std::uint64_t v) {
  std::uint32_t b = 0;
  while (v != 0) {
    v >>= 1;
    ++b;
  }
  return b;
}

// The lowest set bit of the first byte tells the length: bit 0 for one byte, bit 1 for two, bit 2
// for three, none for four. 128 becomes 4 * 128 + 2 = 0x0202 in two bytes. All four bytes of out
// are written, but only the returned number count, and v must stay below 0x20000000 for 8 * v to
// fit.
std::uint32_t EncodeSize(std::uint32_t v, std::uint8_t out[4]) {
  std::uint32_t code;
  std::uint32_t length;
  if (v < 0x80) {
    code = 2 * v + 1;
    length = 1;
  } else if (v <= 0x3FFF) {
    code = 4 * v + 2;
    length = 2;
  } else if (v <= 0x1FFFFF) {
    code = 8 * v + 4;
    length = 3;
  } else {
    code = 8 * v;
    length = 4;
  }
  for (std::uint32_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(code >> (8 * i));
  return length;
}

std::uint16_t MakeGroupFlags(std::uint32_t largest, std::uint32_t keyLength, std::uint32_t keptLength) {
  const std::uint32_t v = std::max<std::uint32_t>(ByteWidth(largest), 1);
  if (keyLength == 0 || keyLength >= 16) throw Assert_t(GLO_HERE);
  // Value width - 1 goes to bit 1, total width - 2 to bit 3 and key length - 1 to bit 8. A largest
  // value of 300 with a 2-byte key gives 1 + 2 + 16 + 256 = 0x113.
  std::uint32_t word = 1 | (v - 1) << 1 | (v + keyLength - 2) << 3 | (keyLength - 1) << 8;
  // The kept length is stored only where it differs, so zero in those bits means the full key.
  if (keptLength != keyLength) {
    if (keptLength < 1 || keptLength > 7) throw Assert_t(GLO_HERE);
    word |= keptLength << 12;
  }
  return static_cast<std::uint16_t>(word);
}

// 69999 is still class 2, 70000 is 3, 125000 is 4 and 2000000 is 5.
std::uint32_t SizeClass(std::uint32_t length) {
  if (length < 70000) return 2;
  if (length <= 124999) return 3;
  if (length <= 1999999) return 4;
  return 5;
}

// Type 4 with value 7 gives 2, 44, 7 directly and 3, 13, 7 as an index. An unlisted type keeps
// class 255 with the value as its code.
std::array<std::uint8_t, 7> FeatureRefOf(std::uint8_t type, std::uint8_t value, bool asIndex) {
  std::uint8_t cls = 255;
  std::uint8_t code = value;
  std::uint8_t argument = 0;
  if (asIndex) {
    argument = value;
    if (type == 1) cls = 3, code = 20;
    else if (type == 2) cls = 3, code = 11;
    else if (type >= 3 && type <= 8) cls = 3, code = static_cast<std::uint8_t>(12 + type - 3);
    else if (type == 10) cls = 3, code = 16;
    else if (type == 64) cls = 5, code = 10;
    else if (type == 65 || type == 66) cls = 5, code = 11;
  } else {
    bool set = true;
    if (type == 1 || type == 9) cls = 2;
    else if (type >= 2 && type <= 8) cls = 2, code = static_cast<std::uint8_t>(42 + type - 2);
    else if (type == 10) cls = 2, code = 89;
    else if (type >= 11 && type <= 13) cls = 2, code = static_cast<std::uint8_t>(100 + type - 11);
    else if (type == 14) cls = 2, code = 18;
    else if (type == 15) cls = 2, code = 49;
    else if (type == 16) cls = 2, code = 50;
    else if (type >= 64 && type <= 66) cls = 4;
    else set = false;
    if (set) argument = value;
  }
  return {cls, code, argument, 0, 0, 0, 0};
}

// Bits for the numbers 0 to n - 1, at least one: 256 gives 8, 257 gives 9.
std::uint32_t BitsForCount(std::uint32_t n) { return n <= 1 ? 1 : BitLength(n - 1); }

// Same bit layout as MakeGroupFlags without the kept length; a 4-byte key and 3-byte index give
// 0x32D. No key means no layout, so 0.
std::uint16_t StreetPrefixLayout(std::uint32_t keyLength, std::uint32_t indexWidth) {
  if (keyLength == 0) return 0;
  if (keyLength > 15 || indexWidth == 0 || indexWidth > 4) throw Assert_t(GLO_HERE);
  return static_cast<std::uint16_t>(1 | (indexWidth - 1) << 1 | (keyLength + indexWidth - 2) << 3 |
                                    (keyLength - 1) << 8);
}

// The list must ascend and not be empty. The position is 1-based, may be null, and is left alone
// when the value is not found.
bool FindInSortedList(const std::vector<std::uint32_t>& list, std::uint32_t value, std::uint32_t* position) {
  if (list.empty()) throw Assert_t(GLO_HERE);
  const auto it = std::lower_bound(list.begin(), list.end(), value);
  if (it == list.end() || *it != value) return false;
  if (position) *position = static_cast<std::uint32_t>(it - list.begin()) + 1;
  return true;
}

std::uint8_t PercentOf(std::uint64_t position, std::uint32_t total) {
  if (total == 0) throw Assert_t(GLO_HERE);
  // 64 bits, so neither large files nor the final report overflow; a total
  // below 10 is taken whole instead of being divided down to 0.
  const std::uint64_t percent = total >= 10 ? (position / 10) * 100 / (total / 10) : position * 100 / total;
  // Dividing both sides by 10 first can overshoot or lose a little, so the result is capped at
  // 100.
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(percent, 100));
}


// Pads with zeros up to n; a source that fills all n bytes leaves no terminator.
void CopyKey(char* dst, const char* src, std::size_t n) {
  const std::size_t length = strnlen(src, n);
  std::memcpy(dst, src, length);
  std::memset(dst + length, 0, n - length);
}

// Uses the same classes and codes as FeatureRefOf, but where the subtype itself is the code the
// third byte is 0, and an unlisted group gives 255, 0, 0.
std::array<std::uint8_t, 3> CategoryKey(std::uint8_t group, std::uint8_t subType, bool newer) {
  const auto key = [](unsigned a, unsigned b, unsigned c) {
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                       static_cast<std::uint8_t>(c)};
  };
  if (newer) {
    if (group == 1) return key(3, 20, subType);
    if (group == 2) return key(3, 11, subType);
    if (group >= 3 && group <= 8) return key(3, 12 + (group - 3), subType);
    if (group == 10) return key(3, 16, subType);
    if (group == 64) return key(5, 10, subType);
    if (group == 65 || group == 66) return key(5, 11, subType);
    return key(255, 0, 0);
  }
  if (group == 1 || group == 9) return key(2, subType, 0);
  if (group >= 2 && group <= 8) return key(2, 42 + (group - 2), subType);
  switch (group) {
    case 10: return key(2, 89, subType);
    case 11: return key(2, 100, subType);
    case 12: return key(2, 101, subType);
    case 13: return key(2, 102, subType);
    case 14: return key(2, 18, subType);
    case 15: return key(2, 49, subType);
    case 16: return key(2, 50, subType);
    default: break;
  }
  if (group >= 64 && group <= 66) return key(4, subType, 0);
  return key(255, 0, 0);
}

}  // namespace mdr
