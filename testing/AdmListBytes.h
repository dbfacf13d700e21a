// Builds user-data list bytes by hand from the layout, for fixtures that do
// not come from the writer under test. Header-only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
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

// A route point record by table 2 with one-byte name fields.
inline void RoutePoint(Builder& f, char name, std::int32_t lat, std::int32_t lon) {
  f.U8(0).U32(static_cast<std::uint32_t>(lat)).U32(static_cast<std::uint32_t>(lon)).Text(std::string(1, name), 1);
  f.U16(18).U8(3).F32(1.0e25f).Text(std::string(1, name), 1).U16(0).U8(0).U32(0).U32(0xFFFFFFFF);
  for (int i = 0; i < 8; ++i) f.U8(0xFF);
  f.U8(0).F32(1.0e25f).U32(0xFFFFFFFF);
}

// One route of the given points, by the writer's tables.
inline Bytes RouteList(const std::string& name, const std::vector<std::tuple<char, std::int32_t, std::int32_t>>& points) {
  Builder f = Start(2);
  const auto nameWidth = static_cast<std::uint16_t>(name.size());
  f.U16(2).U32(0).U32(45).U32(3).U32(57).U32(19).U32(133).U32(1);
  f.Desc(200, nameWidth).Desc(201, 4).Desc(202, 4);
  f.Desc(0, 1).Desc(1, 4).Desc(2, 4).Desc(20, 1).Desc(21, 0).Desc(22, 2).Desc(23, 1).Desc(24, 4).Desc(40, 1)
      .Desc(41, 0).Desc(42, 0).Desc(43, 2).Desc(44, 1).Desc(60, 4).Desc(61, 4).Desc(62, 8).Desc(63, 1).Desc(25, 4)
      .Desc(26, 4);
  f.Text(name, nameWidth).U32(static_cast<std::uint32_t>(points.size())).U32(133 + nameWidth + 8);
  for (const auto& [n, lat, lon] : points) RoutePoint(f, n, lat, lon);
  return Finish(f);
}

struct Tp {
  std::int32_t lat;
  bool newSegment;
};

inline Bytes TrackList(const std::string& name, const std::vector<Tp>& points) {
  Builder f = Start(3);
  const auto nameWidth = static_cast<std::uint16_t>(name.size());
  f.U16(2).U32(0).U32(45).U32(5).U32(65).U32(6).U32(89).U32(1);
  f.Desc(300, nameWidth).Desc(301, 2).Desc(302, 1).Desc(303, 1).Desc(304, 4);
  f.Desc(500, 4).Desc(501, 4).Desc(502, 4).Desc(503, 4).Desc(504, 1).Desc(505, 4);
  f.Text(name, nameWidth).U16(static_cast<std::uint16_t>(points.size())).U8(1).U8(4).U32(89 + nameWidth + 8);
  for (const Tp& p : points) {
    f.U32(static_cast<std::uint32_t>(p.lat)).U32(5).U32(0).F32(1.0e25f).U8(p.newSegment ? 1 : 0).F32(1.0e25f);
  }
  return Finish(f);
}

}  // namespace fixture::adm
