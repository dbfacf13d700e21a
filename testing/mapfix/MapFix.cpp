// Map-image fixture builders.
#include "MapFix.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace mapfix {

// Lays out map files as bytes from plain field structs. LeWriter_t appends little-endian values
// and can patch fields already passed, while the bit writers and EncodeVarint serve the packed
// parts. A typical builder writes the common header, pads it to a fixed size, patches fields at
// their offsets and appends tables whose places come from the current size. BuildTre, BuildRgn and
// BuildDem add base to the offsets they compute, so that a part BuildWdp puts into its container
// points to places counted from the container's start.
LeWriter_t& LeWriter_t::U8(std::uint32_t v) {
  m_bytes.push_back(static_cast<std::uint8_t>(v));
  return *this;
}
// The wider calls are made of narrower ones, low part first: U16(0x1234) appends 34 12. Bits above
// the width are dropped.
LeWriter_t& LeWriter_t::U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
LeWriter_t& LeWriter_t::U24(std::uint32_t v) { return U16(v).U8(v >> 16); }
LeWriter_t& LeWriter_t::U32(std::uint32_t v) { return U16(v).U16(v >> 16); }
LeWriter_t& LeWriter_t::Raw(const Bytes_t& b) {
  m_bytes.insert(m_bytes.end(), b.begin(), b.end());
  return *this;
}
LeWriter_t& LeWriter_t::Text(const std::string& s) {
  m_bytes.insert(m_bytes.end(), s.begin(), s.end());
  return *this;
}
LeWriter_t& LeWriter_t::Zeros(std::size_t n) {
  m_bytes.insert(m_bytes.end(), n, 0);
  return *this;
}
// Only grows the buffer; content already longer than size stays whole.
LeWriter_t& LeWriter_t::PadTo(std::size_t size) {
  if (m_bytes.size() < size) m_bytes.resize(size, 0);
  return *this;
}
// Overwrites a byte already written, or first extends the buffer with zeros up to it. Appends go
// to the buffer's end, so a patch beyond the end also moves the place where the next append lands.
void LeWriter_t::PutU8(std::size_t at, std::uint32_t v) {
  if (m_bytes.size() < at + 1) m_bytes.resize(at + 1, 0);
  m_bytes[at] = static_cast<std::uint8_t>(v);
}
void LeWriter_t::PutU16(std::size_t at, std::uint32_t v) {
  PutU8(at, v);
  PutU8(at + 1, v >> 8);
}
void LeWriter_t::PutU24(std::size_t at, std::uint32_t v) {
  PutU16(at, v);
  PutU8(at + 2, v >> 16);
}
void LeWriter_t::PutU32(std::size_t at, std::uint32_t v) {
  PutU16(at, v);
  PutU16(at + 2, v >> 16);
}

// Fills each byte from its lowest bit, taking the value's lowest bit first. Put(5, 3) on an empty
// writer gives 05, and Put(1, 2) after it gives 0D.
void LsbBitWriter_t::Put(std::uint32_t value, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i, ++m_bits) {
    if (m_bits % 8 == 0) m_bytes.push_back(0);
    if ((value >> i) & 1u) m_bytes.back() |= static_cast<std::uint8_t>(1u << (m_bits % 8));
  }
}
// Counts the rest of the last byte as used, so the next Put starts a new one. On a byte boundary
// nothing changes.
void LsbBitWriter_t::AlignToByte() { m_bits = static_cast<std::uint32_t>(m_bytes.size() * 8); }

// Fills each byte from its highest bit, taking the value's highest of n bits first. Put(5, 3)
// gives A0, and Put(1, 2) after it gives A8.
void MsbBitWriter_t::Put(std::uint32_t value, std::uint32_t n) {
  for (std::uint32_t i = n; i-- > 0; ++m_bits) {
    if (m_bits % 8 == 0) m_bytes.push_back(0);
    if ((value >> i) & 1u) m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_bits % 8));
  }
}

// Reverses the order of the bytes, not the bits inside them: the bits read in the order written
// when bytes are taken from the last to the first.
Bytes_t BackwardBitWriter_t::Bytes() const {
  Bytes_t b = m_msb.Bytes();
  std::reverse(b.begin(), b.end());
  return b;
}

// The lowest set bit among the first three tells the length: 1 for one byte, 10 for two, 100 for
// three and 000 for four. With bytes at 0 the shortest form is taken, so 5 gives 0B and 200 gives
// 22 03. A given length of one to three is not checked against the value, whose upper bits would
// be cut.
Bytes_t EncodeVarint(std::uint32_t v, std::uint32_t bytes) {
  if (bytes == 0) bytes = v < (1u << 7) ? 1 : v < (1u << 14) ? 2 : v < (1u << 21) ? 3 : 4;
  if (bytes == 1) return {static_cast<std::uint8_t>((v << 1) | 1)};
  if (bytes == 2) {
    const std::uint32_t w = (v << 2) | 2;
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)};
  }
  if (bytes == 3) {
    const std::uint32_t w = (v << 3) | 4;
    return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16)};
  }
  // Three bits go to the length mark, which leaves 29 for the value.
  if (v >= (1u << 29)) throw std::invalid_argument("varint too large");
  const std::uint32_t w = v << 3;
  return {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16),
          static_cast<std::uint8_t>(w >> 24)};
}

HuffmanCode_t HuffmanTable_t::CodeOf(std::uint32_t symbol) const {
  for (const auto& c : codes)
    if (c.first == symbol) return c.second;
  throw std::invalid_argument("no such symbol");
}

namespace {
void PutLe(Bytes_t& b, std::uint32_t v, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

// Assigns canonical codes and writes, in this order, the head, the code list, the optional lookup
// table and the symbols, all behind a length prefix. Symbols of length 0 get no code.
HuffmanTable_t BuildHuffmanTable(const HuffmanFields_t& fields) {
  HuffmanTable_t t;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> syms;  // (length, symbol), stable by given order
  for (const auto& s : fields.symbols)
    if (s.second > 0) syms.emplace_back(s.second, s.first);
  // Stable, so symbols of equal length keep the order given, which decides their codes.
  std::stable_sort(syms.begin(), syms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint32_t m = 0;
  for (const auto& s : syms) m = std::max(m, s.first);
  t.maxCode = m;
  // Canonical codes; one code-list entry per run of equal lengths.
  struct Entry_t {
    std::uint32_t value, length, base;
  };
  std::vector<Entry_t> entries;
  std::uint32_t code = 0;
  std::uint32_t prevLen = 0;
  for (std::uint32_t i = 0; i < syms.size(); ++i) {
    const std::uint32_t len = syms[i].first;
    // Lengths 1, 2, 3, 3 give the codes 0, 10, 110 and 111: one more than the last, with zeros
    // added where the length grows.
    if (i > 0) code = (code + 1) << (len - prevLen);
    // The run's first code is aligned to the longest length, so that runs of different lengths
    // compare as plain numbers. For lengths 1, 2, 3, 3 the values are 0, 4 and 6. The base is the
    // position of the run's first symbol in the sorted list.
    if (i == 0 || len != prevLen) entries.push_back({code << (m - len), len, i});
    t.codes.emplace_back(syms[i].second, HuffmanCode_t{code, len});
    prevLen = len;
  }
  const std::uint32_t codeBytes = (m + 7) / 8;
  const std::uint32_t symbolBytes = (fields.symbolBits + 7) / 8;
  Bytes_t body;
  body.push_back(static_cast<std::uint8_t>(fields.lookupBits | (fields.bitPacked ? 0x10 : 0)));
  body.push_back(static_cast<std::uint8_t>(m));
  body.push_back(static_cast<std::uint8_t>(entries.size()));
  body.push_back(static_cast<std::uint8_t>(fields.symbolBits));
  static const Bytes_t kWidth[4] = {{0x01}, {0x02, 0x00}, {0x04, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}};
  // The row chosen has indexBytes bytes, so indexBytes must be from 1 to 4. The bases below are
  // written in the same width.
  const Bytes_t& width = kWidth[fields.indexBytes - 1];
  body.insert(body.end(), width.begin(), width.end());
  for (const auto& e : entries) {
    PutLe(body, e.value, codeBytes);
    body.push_back(static_cast<std::uint8_t>(e.length));
    PutLe(body, e.base, fields.indexBytes);
  }
  if (fields.lookupBits > 0) {
    const std::uint32_t L = fields.lookupBits;
    // One entry for each value of the next L bits, each 1 + symbolBytes long, so an entry can be
    // found by its number. The low bit of its first byte tells a decoded symbol from a range of
    // code-list entries.
    for (std::uint32_t p = 0; p < (1u << L); ++p) {
      // A code no longer than L that this prefix starts with decodes at once.
      bool direct = false;
      for (const auto& c : t.codes) {
        if (c.second.length <= L && (p >> (L - c.second.length)) == c.second.code) {
          body.push_back(static_cast<std::uint8_t>(1 | (c.second.length << 1)));
          PutLe(body, c.first, symbolBytes);
          direct = true;
          break;
        }
      }
      if (direct) continue;
      // Lowest and highest values, at full code length, that start with p. For lengths 1, 2, 3, 3
      // and L = 1, prefix 1 covers 4 to 7.
      const std::uint32_t lowA = m >= L ? p << (m - L) : p >> (L - m);
      const std::uint32_t highA = m >= L ? ((p + 1) << (m - L)) - 1 : lowA;
      std::uint32_t first = 0, last = 0;
      // Entries ascend by value, so the last one not above each bound is the run that bound falls
      // in. The range 4 to 7 gives first = 1 and last = 2.
      for (std::uint32_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value <= lowA) first = i;
        if (entries[i].value <= highA) last = i;
      }
      body.push_back(static_cast<std::uint8_t>(first << 1));
      PutLe(body, last, symbolBytes);
    }
  }
  if (!fields.bitPacked) {
    // Symbols must follow the sorted order, as the bases in the code list count positions in it.
    for (const auto& s : syms) PutLe(body, s.second, symbolBytes);
  } else {
    LsbBitWriter_t w;
    for (const auto& s : syms) w.Put(s.second, fields.symbolBits);
    const Bytes_t b = w.Bytes();
    body.insert(body.end(), b.begin(), b.end());
  }
  // The prefix counts the body only, not itself; prefixLength tells where the body starts.
  t.bytes = EncodeVarint(static_cast<std::uint32_t>(body.size()));
  t.prefixLength = t.bytes.size();
  t.bytes.insert(t.bytes.end(), body.begin(), body.end());
  return t;
}

// With a kind of three letters this takes 14 bytes, which the fixed field offsets in the builders
// count on.
void CommonHeader(LeWriter_t& w, std::uint16_t headerLength, const std::string& kind, std::uint16_t version) {
  w.U16(headerLength).Text("DAVIZA " + kind).U16(version);
}

Bytes_t BuildTre(const TreFields_t& s, std::uint32_t base) {
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "TRE", s.version);
  w.U16(s.year).U8(s.month).U8(s.day).U8(s.hour).U8(s.minute).U8(0);
  // The cast keeps the two's complement form and U24 its low 24 bits, so -1 is stored as FF FF FF.
  // The date before ends at 21 and these four values at 33, where the levels' offset follows.
  w.U24(static_cast<std::uint32_t>(s.north)).U24(static_cast<std::uint32_t>(s.east));
  w.U24(static_cast<std::uint32_t>(s.south)).U24(static_cast<std::uint32_t>(s.west));
  w.PadTo(202);
  // Levels start here whatever headerLength says, as the buffer was just padded to this size. Two
  // levels of 4 bytes put the level bytes at 210.
  const std::uint32_t levelsAt = 202;
  w.PutU32(33, base + levelsAt);
  w.PutU32(37, static_cast<std::uint32_t>(4 * s.levels.size()));
  w.PutU32(41, s.subdivisionOffset);
  w.PutU32(63, s.flags63);
  w.PutU32(67, s.word67);
  w.PutU32(116, s.mapId);
  for (const Level_t& l : s.levels) w.U8(l.level | (l.flag ? 0x80 : 0)).U8(l.resolution).U16(l.subdivisions);
  if (!s.levelBytes.empty()) {
    w.PutU32(188, base + static_cast<std::uint32_t>(w.Size()));
    w.PutU32(192, static_cast<std::uint32_t>(s.levelBytes.size()));
    w.PutU16(196, 1);
    w.Raw(s.levelBytes);
  }
  // Extends a short file with zeros; a smaller totalSize cuts nothing.
  w.PadTo(s.totalSize);
  return w.Bytes();
}

Bytes_t BuildRgn(const RgnFields_t& s, std::uint32_t base, RgnLayout_t* layout) {
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "RGN");
  w.PadTo(s.headerLength);
  w.PutU32(21, s.dataOffset);
  w.PutU32(25, s.dataSize);
  if (s.headerLength >= 125) w.PutU32(121, s.flags);
  if (s.flags & 1) {
    // The size counts its own two bytes: three words give 14.
    w.U16(2 + 4 * static_cast<std::uint32_t>(s.secondWords.size()));
    for (std::uint32_t v : s.secondWords) w.U32(v);
  }
  const std::uint32_t areaAt = static_cast<std::uint32_t>(w.Size());
  for (const Bytes_t& e : s.tableEntries) w.Raw(EncodeVarint(static_cast<std::uint32_t>(e.size()))).Raw(e);
  const std::uint32_t areaSize = static_cast<std::uint32_t>(w.Size()) - areaAt;
  if (s.headerLength >= 121) {
    // Without entries the offset is 0 rather than the place where the area would be. A header too
    // short for both fields gets neither.
    w.PutU32(113, s.tableEntries.empty() ? 0 : base + areaAt);
    w.PutU32(117, areaSize);
  }
  if (layout) {
    layout->tableAreaOffset = base + areaAt;
    // Taken before the tail is appended, so it is the place of the tail's first byte.
    layout->tailOffset = base + static_cast<std::uint32_t>(w.Size());
  }
  w.Raw(s.tail);
  return w.Bytes();
}

Bytes_t BuildLbl(const LblFields_t& s, std::uint32_t) {
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "LBL");
  w.PadTo(std::max<std::size_t>(s.headerLength, 14));
  w.PadTo(422);
  w.PutU8(30, s.labelEncoding);
  w.PutU32(69, s.cityFlags);
  w.PutU16(170, s.codePage);
  w.PutU16(172, s.sort1);
  w.PutU16(174, s.sort2);
  if (!s.labels.empty()) {
    const auto area = static_cast<std::uint32_t>(w.Size());
    // The zero byte makes offset 0 an empty label, so the first real one is at 1. LblLabelOffset
    // counts by the same rule, and the two have to stay in step.
    w.U8(0);
    for (const std::string& text : s.labels) w.Text(text).U8(0);
    w.PutU32(21, area);
    w.PutU32(25, static_cast<std::uint32_t>(w.Size()) - area);
  }
  // {u32 offset, u32 size, u16 record size} at 31 (countries) and 45 (regions).
  auto table = [&w](std::size_t at, std::size_t count, std::uint32_t recordSize) {
    w.PutU32(at, static_cast<std::uint32_t>(w.Size()));
    w.PutU32(at + 4, static_cast<std::uint32_t>(count) * recordSize);
    w.PutU16(at + 8, recordSize);
  };
  if (!s.countries.empty()) {
    table(31, s.countries.size(), 3);
    for (const std::uint32_t label : s.countries) w.U24(label);
  }
  if (!s.regions.empty()) {
    table(45, s.regions.size(), 5);
    for (const auto& [country, label] : s.regions) w.U16(country).U24(label);
  }
  return w.Bytes();
}

// Offset of label i from the start of the label area. For the labels AB and C it gives 1 and 4. An
// i above the number of labels throws from at().
std::uint32_t LblLabelOffset(const LblFields_t& s, std::size_t i) {
  std::uint32_t at = 1;
  for (std::size_t k = 0; k < i; ++k) at += static_cast<std::uint32_t>(s.labels.at(k).size()) + 1;
  return at;
}

Bytes_t BuildNet(const NetFields_t& s, std::uint32_t) {
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "NET");
  // The size is fixed, so headerLength changes only the stored number.
  w.PadTo(100);
  w.PutU32(43, s.roadIndexSize);
  w.PutU16(47, s.roadIndexRecordSize);
  w.PutU8(53, s.byte53);
  w.PutU8(54, s.byte54);
  w.PutU32(59, s.option);
  w.PutU32(63, s.flags);
  w.PutU32(80, s.bitIndexSize);
  w.PutU16(84, s.bitIndexRecordBits);
  return w.Bytes();
}

Bytes_t BuildNod(const NodFields_t& s, std::uint32_t) {
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "NOD");
  w.PadTo(128);
  w.PutU32(29, s.flags);
  for (int i = 0; i < 8; ++i) w.PutU32(71 + 4 * i, s.words71[i]);
  return w.Bytes();
}

Bytes_t BuildDem(const DemFields_t& s, std::uint32_t base) {
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "DEM", s.version);
  w.PadTo(std::max<std::size_t>(s.headerLength, 41));
  const std::uint32_t recordsAt = static_cast<std::uint32_t>(w.Size());
  // With a header of 33 bytes, the fields at 33 and 37 are dropped while the records still start
  // at 41.
  auto put = [&](std::size_t at, std::size_t n, std::uint32_t v) {
    // Fields past the header length are left out, as a short header has them.
    if (at + n <= s.headerLength) {
      if (n == 2) w.PutU16(at, v);
      else w.PutU32(at, v);
    }
  };
  put(21, 4, s.flags);
  put(25, 2, static_cast<std::uint32_t>(s.zooms.size()));
  put(31, 2, s.recordSize);
  put(33, 4, base + recordsAt);
  put(37, 4, s.word37);
  for (const DemZoom_t& z : s.zooms) {
    LeWriter_t r;
    r.U8(z.table).U8(z.level).U32(z.tc).U32(z.tr).U32(z.lh).U32(z.lw).U16(0).U32(z.tw).U32(z.th);
    r.U16(0).U16(0).U32(0).U32(0);
    r.U32(static_cast<std::uint32_t>(z.west)).U32(static_cast<std::uint32_t>(z.north));
    r.U32(static_cast<std::uint32_t>(z.latitudeStep)).U32(static_cast<std::uint32_t>(z.longitudeStep)).U32(0);
    // The fields above take 60 bytes and padding never cuts, so recordSize must be at least 60 for
    // the records to lie that far apart.
    r.PadTo(s.recordSize);
    w.Raw(r.Bytes());
  }
  return w.Bytes();
}

Bytes_t BuildWdp(const WdpFields_t& s, const std::vector<WdpPart_t>& parts) {
  LeWriter_t w;
  w.U16(s.directoryLength).Text("DAVIZA WDP").U16(s.version);
  w.PadTo(21);
  w.U32(s.flags);
  // The seven slots of 4 bytes run from 25 to 53, so the directory is never shorter than that.
  w.PadTo(std::max<std::size_t>(s.directoryLength, 53));
  for (const WdpPart_t& p : parts) {
    // The part's place is fixed before it is built, because build needs it for its own offsets. Of
    // two parts with the same slot, the later one's offset stays.
    const std::uint32_t base = static_cast<std::uint32_t>(w.Size());
    std::size_t slot = 0;
    const std::string& e = p.extension;
    switch (e[0]) {
      case 'T': slot = 25; break;
      case 'R': slot = 29; break;
      case 'L': slot = 33; break;
      // NET and NOD share their first letter, so the second decides.
      case 'N': slot = e[1] == 'O' ? 41 : 37; break;
      case 'D': slot = 45; break;
      default: slot = 49; break;
    }
    w.PutU32(slot, base);
    w.Raw(p.build(base));
  }
  return w.Bytes();
}

Bytes_t BuildTrf(const TrfFields_t& s) {
  LeWriter_t w;
  CommonHeader(w, s.headerLength, "TRF");
  w.PadTo(std::max<std::size_t>(s.headerLength, 73));
  const std::uint32_t countriesAt = static_cast<std::uint32_t>(w.Size());
  // The width follows the largest value of the column, not the one written, so it is the same in
  // each record: a largest of 0x1234 stores 5 as 05 00.
  auto sized = [](LsbBitWriter_t& b, std::uint32_t largest, std::uint32_t v) {
    const std::uint32_t n = largest < 0x100 ? 1 : largest < 0x10000 ? 2 : largest < 0x1000000 ? 3 : 4;
    b.Put(v, 8 * n);
  };
  for (const TrfCountry_t& c : s.countries) {
    LsbBitWriter_t b;
    // The fields start at bits 0, 8, 14 and 18, so w must stay below 256, x below 64 and y below
    // 16, or they run into the next one.
    b.Put(c.w | (c.x << 8) | (c.y << 14) | (c.z << 18), 24);
    for (std::uint32_t v : c.coordinates) b.Put(v, s.coordinateBits);
    // Coordinates can end inside a byte; what follows is made of whole bytes.
    b.AlignToByte();
    for (int i = 0; i < 3; ++i) {
      sized(b, s.locationSize, c.starts[i]);
      b.Put(c.recordSizes[i], 16);
    }
    b.Put(c.byte, 8);
    for (std::uint32_t v : c.numbers) sized(b, s.largestTrailing, v);
    Bytes_t r = b.Bytes();
    // A longer record would shift those after it, so it is refused; a shorter one is filled with
    // zeros.
    if (r.size() > s.countryRecordSize) throw std::invalid_argument("country record too small");
    r.resize(s.countryRecordSize, 0);
    w.Raw(r);
  }
  const std::uint32_t secondAt = static_cast<std::uint32_t>(w.Size());
  w.Raw(s.secondTable);
  auto put = [&](std::size_t at, std::size_t n, std::uint32_t v) {
    // A field that does not fit wholly inside the header length is left out, though the buffer has
    // room for it.
    if (at + n > s.headerLength) return;
    if (n == 1) w.PutU8(at, v);
    else if (n == 2) w.PutU16(at, v);
    else w.PutU32(at, v);
  };
  put(21, 1, s.coordinateBits);
  put(23, 4, s.locationBase);
  put(27, 4, s.locationSize);
  put(45, 4, s.largestTrailing);
  put(49, 4, countriesAt);
  put(53, 2, s.countryRecordSize);
  put(55, 4, static_cast<std::uint32_t>(s.countryRecordSize * s.countries.size()));
  put(59, 4, secondAt);
  put(63, 2, s.secondRecordSize);
  put(65, 4, static_cast<std::uint32_t>(s.secondTable.size()));
  return w.Bytes();
}

}  // namespace mapfix
