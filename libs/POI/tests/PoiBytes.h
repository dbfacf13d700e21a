// Expected POI-file bytes, put together field by field as the file format
// describes them, independently of the writer.
#pragma once

#include <cstdint>
#include <string>

namespace tstpoi {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::string raw) : m_s(std::move(raw)) {}
  Bytes& U8(std::uint32_t v) {
    m_s += static_cast<char>(v & 0xFF);
    return *this;
  }
  Bytes& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  Bytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Bytes& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Bytes& Raw(const std::string& s) {
    m_s += s;
    return *this;
  }
  Bytes& Add(const Bytes& b) { return Raw(b.m_s); }
  // 16-bit count and the bytes.
  Bytes& Counted(const std::string& s) { return U16(static_cast<std::uint32_t>(s.size())).Raw(s); }
  // Byte count of what follows, "EN" and a counted string.
  Bytes& Localised(const std::string& s) {
    return U32(static_cast<std::uint32_t>(4 + s.size())).Raw("EN").Counted(s);
  }
  const std::string& Str() const { return m_s; }
  std::size_t Size() const { return m_s.size(); }

 private:
  std::string m_s;
};

// A record: header (with the main length when flag 8 is set), main part, rest.
inline Bytes Record(std::uint16_t type, std::uint16_t flags, const Bytes& main, const Bytes& rest = Bytes()) {
  Bytes r;
  r.U16(type).U16(flags).U32(static_cast<std::uint32_t>(main.Size() + rest.Size()));
  if (flags & 8) r.U32(static_cast<std::uint32_t>(main.Size()));
  return r.Add(main).Add(rest);
}

}  // namespace tstpoi
