// Writes packet bodies for the fixtures field by field, little-endian, the
// way the layouts list them; independent of the code under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace iog_test {

using Bytes = std::vector<std::uint8_t>;

class Body {
 public:
  Body& U8(std::uint32_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); return *this; }
  Body& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  Body& U32(std::uint32_t v) { return U16(v).U16(v >> 16); }
  Body& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Body& F32(float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  // The "none" float: 1.0e25 as a single.
  Body& Unknown() { return U32(0x69045951); }
  Body& Pos(std::int32_t lat, std::int32_t lon) { return I32(lat).I32(lon); }
  // Text bytes padded with blanks to the width.
  Body& Fixed(const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) U8(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20);
    return *this;
  }
  // Text bytes and a NUL.
  Body& Str(const std::string& text) {
    for (char c : text) U8(static_cast<std::uint8_t>(c));
    return U8(0);
  }
  Body& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  Body& Repeat(std::uint8_t byte, std::size_t count) {
    bytes.insert(bytes.end(), count, byte);
    return *this;
  }
  operator Bytes() const { return bytes; }  // NOLINT: fixtures pass as byte vectors

  Bytes bytes;
};

}  // namespace iog_test
