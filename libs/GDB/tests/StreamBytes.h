// Hand-built user-data streams for tests and benchmarks: the field forms of
// the stream at a given format and data version, the two record framings
// and document headers. Texts are given as the bytes the stream holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

class Bytes {
 public:
  explicit Bytes(std::uint16_t formatVersion = 0, std::uint16_t dataVersion = 0)
      : m_fv(formatVersion), m_dv(dataVersion) {}

  std::uint16_t Fv() const { return m_fv; }
  std::uint16_t Dv() const { return m_dv; }
  const std::vector<std::uint8_t>& Get() const { return m_bytes; }
  std::size_t Size() const { return m_bytes.size(); }

  Bytes& U8(std::uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  Bytes& U16(std::uint16_t v) { return Le(v, 2); }
  Bytes& U32(std::uint32_t v) { return Le(v, 4); }
  Bytes& I32(std::int32_t v) { return Le(static_cast<std::uint32_t>(v), 4); }
  Bytes& F64(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    return Le(v, 8);
  }
  Bytes& Raw(const std::vector<std::uint8_t>& b) {
    m_bytes.insert(m_bytes.end(), b.begin(), b.end());
    return *this;
  }
  Bytes& Append(const Bytes& other) { return Raw(other.m_bytes); }
  // NUL-terminated bytes.
  Bytes& Str(const std::string& s) {
    const char* text = s.c_str();  // with its terminating NUL
    m_bytes.insert(m_bytes.end(), text, text + s.size() + 1);
    return *this;
  }
  // Absent values still carry their bytes below format version 102.
  Bytes& OptDouble(std::optional<double> v) {
    U8(v ? 1 : 0);
    if (v || m_fv < 102) F64(v.value_or(0));
    return *this;
  }
  Bytes& OptTime(std::optional<std::uint32_t> v) {
    U8(v ? 1 : 0);
    if (v || m_fv < 102) U32(v.value_or(0));
    return *this;
  }
  Bytes& OptStr(std::optional<std::string> v) {
    U8(v ? 1 : 0);
    if (v || m_fv < 102) Str(v.value_or(""));
    return *this;
  }
  // The altitude of a position follows the data version, as the position reader does.
  Bytes& Position(std::int32_t lat, std::int32_t lon, std::optional<double> altitude = {}) {
    I32(lat).I32(lon).U8(altitude ? 1 : 0);
    if (altitude || m_dv < 102) F64(altitude.value_or(0));
    return *this;
  }
  Bytes& EmptyBox() { return U8(1); }
  // North-east corner first, as the box reader takes it.
  Bytes& Box(std::int32_t north, std::int32_t east, std::int32_t south, std::int32_t west) {
    return U8(0).Position(north, east).Position(south, west);
  }
  // The subclass word: one byte up to data version 100.
  Bytes& Word(std::uint16_t w) { return m_dv <= 100 ? U8(static_cast<std::uint8_t>(w)) : U16(w); }
  Bytes& NameList(const std::vector<std::string>& names) {
    if (m_dv < 106) return *this;
    if (m_dv < 109) return Str(names.empty() ? std::string() : names.front());
    U32(static_cast<std::uint32_t>(names.size()));
    for (const std::string& n : names) Str(n);
    return *this;
  }

 private:
  Bytes& Le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }

  std::uint16_t m_fv, m_dv;
  std::vector<std::uint8_t> m_bytes;
};

// A body writer at the versions of the stream the record goes into.
inline Bytes Body(const Bytes& stream) { return Bytes(stream.Fv(), stream.Dv()); }

inline Bytes& OldRecord(Bytes& out, char type, const Bytes& body) {
  return out.U8(static_cast<std::uint8_t>(type)).U16(static_cast<std::uint16_t>(body.Size())).Append(body);
}
inline Bytes& Record(Bytes& out, char type, const Bytes& body) {
  return out.U32(static_cast<std::uint32_t>(body.Size())).U8(static_cast<std::uint8_t>(type)).Append(body);
}

// A document header; the application name only from format version 101 on.
inline Bytes Document(std::uint16_t fv, std::uint16_t dv) {
  Bytes out(fv, dv);
  out.U32(0x656E7651).U16(fv);
  Record(out, 'D', Bytes().U16(dv));
  Record(out, 'A', Bytes().U16(100).Str("builder").Str("Jan 1 2024").Str("10:00:00"));
  if (fv >= 101) out.Str("Desk");
  return out;
}

struct WaypointKey {
  std::string name = "WPT";
  std::uint32_t type = 0;
  std::string country;
  std::uint32_t a = 0, b = 0xFFFFFFFF;
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(8, 0xFF);
  std::uint16_t word = 0;
  std::uint32_t extra = 0xFFFFFFFF;
};

inline Bytes& Write(Bytes& out, const WaypointKey& k) {
  out.Str(k.name).U32(k.type).Str(k.country).U32(k.a).U32(k.b).Raw(k.bytes).Word(k.word);
  if (out.Dv() >= 103) out.U32(k.extra);
  return out;
}

// Every field of a waypoint body; those the data version lacks are skipped.
struct Waypoint {
  std::int32_t lat = 0, lon = 0;
  std::optional<double> altitude;
  std::string comment;
  std::optional<double> proximity;
  std::uint32_t display = 1, color = 0, symbol = 18;
  std::string city, state, facility;
  std::uint8_t highBits = 0;
  std::optional<double> depth;
  std::string address, crossRoad;
  std::uint32_t ete = 0;
  std::string extraText;
  std::vector<std::string> linkFiles;
  std::uint16_t categories = 0;
  std::optional<double> temperature;
  std::optional<std::uint32_t> time;
  std::vector<std::pair<std::string, std::optional<std::string>>> contacts;
  std::string country, postalCode;
};

inline Bytes& Write(Bytes& out, const Waypoint& w) {
  out.Position(w.lat, w.lon, w.altitude).Str(w.comment).OptDouble(w.proximity);
  out.U32(w.display).U32(w.color).U32(w.symbol).Str(w.city).Str(w.state).Str(w.facility).U8(w.highBits);
  out.OptDouble(w.depth).Str(w.address).Str(w.crossRoad);
  if (out.Dv() >= 102) out.U32(w.ete).Str(w.extraText);
  out.NameList(w.linkFiles);
  if (out.Dv() >= 106) out.U16(w.categories).OptDouble(w.temperature).OptTime(w.time);
  if (out.Dv() >= 109) {
    out.U32(static_cast<std::uint32_t>(w.contacts.size()));
    for (const auto& [text, category] : w.contacts) out.Str(text).OptStr(category);
    out.Str(w.country).Str(w.postalCode);
  }
  return out;
}

inline Bytes WaypointRecordBody(const Bytes& stream, const WaypointKey& key, const Waypoint& w = {}) {
  Bytes body = Body(stream);
  Write(body, key);
  return Write(body, w);
}

// A link with no shape of its own.
inline Bytes& DefaultLink(Bytes& out, std::uint32_t type = 3, std::uint32_t direction = 0) {
  out.Str("").U32(type).U32(0xFFFFFFFF).U32(0).Word(0).U32(direction).U32(0).EmptyBox();
  if (out.Dv() >= 108) out.Raw(std::vector<std::uint8_t>(8, 0xFF));
  return out;
}

// A route through the named user waypoints, links without shape; from
// data version 109 with colour 14, no preferences and an empty text.
inline Bytes RouteRecordBody(const Bytes& stream, const std::string& name, bool generated,
                             const std::vector<WaypointKey>& points) {
  Bytes body = Body(stream);
  body.Str(name).U8(generated ? 1 : 0).EmptyBox().U32(static_cast<std::uint32_t>(points.size()));
  for (const WaypointKey& p : points) {
    Write(body, p);
    DefaultLink(body);
    if (body.Dv() >= 109) body.OptTime({}).OptTime({});
  }
  body.NameList({});
  if (body.Dv() >= 109) {
    body.U32(14).U8(0);
    if (body.Fv() < 102) {  // absent preferences still carry an empty body
      for (int i = 0; i < 7; ++i) body.U8(0);
      body.U32(0).U8(0).U32(0);
      for (int i = 0; i < 5; ++i) body.F64(0);
      body.U32(0).U32(0);
    }
    body.Str("");
  }
  return body;
}

inline WaypointKey Named(const std::string& name) {
  WaypointKey k;
  k.name = name;
  return k;
}

}  // namespace fixture
