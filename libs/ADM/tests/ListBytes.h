// Builds list-file bytes by hand from the layout, for fixtures that do not
// come from the writer under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fixture::adm {

using Bytes = std::vector<std::uint8_t>;

struct Builder {
  Bytes b;
  Builder& U8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Builder& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Builder& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Builder& F32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  // Text bytes padded with NULs to the width.
  Builder& Text(const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    return *this;
  }
  Builder& Desc(std::uint16_t id, std::uint16_t width) { return U16(id).U16(width); }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(b.size()); }
  void Put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// File header with a placeholder data length; Finish fills it and appends
// the footer with the byte sum.
inline Builder Start(std::uint8_t listType, std::uint32_t version = 100) {
  Builder f;
  f.U16(0).U32(0).U8(listType).U32(15).U32(version);
  return f;
}

inline Bytes Finish(Builder f) {
  const std::uint32_t end = f.Size();
  f.Put32(2, end);
  std::uint32_t sum = 0;
  for (std::uint8_t byte : f.b) sum += byte;
  f.U16(1).U32(10).U32(sum);
  return f.b;
}

inline std::uint32_t Sum(const Bytes& b, std::size_t end) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < end; ++i) sum += b[i];
  return sum;
}

}  // namespace fixture::adm
