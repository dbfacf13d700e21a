// Builders for map-image fixtures, written from the byte layouts alone: they
// never call the reader they feed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mapfix {

using Bytes_t = std::vector<std::uint8_t>;

// Little-endian writer with 3-byte numbers and patching at a position.
class LeWriter_t {
 public:
  LeWriter_t& U8(std::uint32_t v);
  LeWriter_t& U16(std::uint32_t v);
  LeWriter_t& U24(std::uint32_t v);
  LeWriter_t& U32(std::uint32_t v);
  LeWriter_t& Raw(const Bytes_t& b);
  LeWriter_t& Text(const std::string& s);  // no terminator
  LeWriter_t& Zeros(std::size_t n);
  LeWriter_t& PadTo(std::size_t size);
  void PutU16(std::size_t at, std::uint32_t v);
  void PutU24(std::size_t at, std::uint32_t v);
  void PutU32(std::size_t at, std::uint32_t v);
  void PutU8(std::size_t at, std::uint32_t v);
  std::size_t Size() const { return m_bytes.size(); }
  const Bytes_t& Bytes() const { return m_bytes; }

 private:
  Bytes_t m_bytes;
};

// LSB-first: the first bit goes to bit 0 of the first byte.
class LsbBitWriter_t {
 public:
  void Put(std::uint32_t value, std::uint32_t n);
  void AlignToByte();
  Bytes_t Bytes() const { return m_bytes; }

 private:
  Bytes_t m_bytes;
  std::uint32_t m_bits = 0;
};

// MSB-first: each value's most significant bit first; bytes fill from bit 7.
class MsbBitWriter_t {
 public:
  void Put(std::uint32_t value, std::uint32_t n);
  Bytes_t Bytes() const { return m_bytes; }
  std::uint32_t BitCount() const { return m_bits; }

 private:
  Bytes_t m_bytes;
  std::uint32_t m_bits = 0;
};

// For a stream read from its last byte downwards, each byte from bit 7; the
// first value put is read first.
class BackwardBitWriter_t {
 public:
  void Put(std::uint32_t value, std::uint32_t n) { m_msb.Put(value, n); }
  Bytes_t Bytes() const;

 private:
  MsbBitWriter_t m_msb;
};

// The 1-4 byte number whose low bits give its length (7, 14, 21, 29 bits);
// the shortest form unless a length is asked for.
Bytes_t EncodeVarint(std::uint32_t value, std::uint32_t bytes = 0);

// A prefix-code table in the stored layout, built canonically from code
// lengths (symbols with length 0 are left out).
struct HuffmanFields_t {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> symbols;  // (symbol, code length)
  std::uint32_t lookupBits = 0;                                  // L
  bool bitPacked = false;
  std::uint32_t symbolBits = 8;  // S
  std::uint32_t indexBytes = 1;  // I
};
struct HuffmanCode_t {
  std::uint32_t code = 0;
  std::uint32_t length = 0;
};
struct HuffmanTable_t {
  Bytes_t bytes;  // length prefix included
  std::size_t prefixLength = 0;
  // Without the length prefix: a table-area entry adds its own.
  Bytes_t Body() const { return Bytes_t(bytes.begin() + static_cast<std::ptrdiff_t>(prefixLength), bytes.end()); }
  std::vector<std::pair<std::uint32_t, HuffmanCode_t>> codes;  // per symbol
  std::uint32_t maxCode = 0;
  HuffmanCode_t CodeOf(std::uint32_t symbol) const;
};
HuffmanTable_t BuildHuffmanTable(const HuffmanFields_t& fields);

// The 14 bytes every subfile begins with.
void CommonHeader(LeWriter_t& w, std::uint16_t headerLength, const std::string& kind, std::uint16_t version = 1);

struct Level_t {
  std::uint8_t level = 0;
  bool flag = true;
  std::uint8_t resolution = 24;
  std::uint16_t subdivisions = 1;
};

// Offsets inside headers are positions in the file that holds the subfile,
// so each builder takes the base at which its subfile will lie.
struct TreFields_t {
  std::uint16_t headerLength = 202;
  std::uint16_t version = 1;
  std::uint16_t year = 2020;
  std::uint8_t month = 5, day = 6, hour = 7, minute = 8;
  std::int32_t north = 0x100000, east = 0x100000, south = -0x100000, west = -0x100000;  // 24-bit units
  std::vector<Level_t> levels{{1, true, 22, 1}, {0, true, 24, 4}};
  std::uint32_t flags63 = 0;
  std::uint32_t word67 = 0;
  std::uint32_t mapId = 0x1234567;
  std::uint32_t subdivisionOffset = 0;
  std::vector<std::uint8_t> levelBytes;  // the per-level byte table, record size 1
  std::uint32_t totalSize = 0;           // pad the subfile to this size
};
Bytes_t BuildTre(const TreFields_t& fields, std::uint32_t base = 0);

struct RgnFields_t {
  std::uint16_t headerLength = 125;
  std::uint32_t dataOffset = 0, dataSize = 0;
  std::vector<Bytes_t> tableEntries;  // each written as varint length + body
  std::uint32_t flags = 0;
  std::vector<std::uint32_t> secondWords;  // a second header when flags bit 0 is set
  Bytes_t tail;                            // bytes after the table area
};
struct RgnLayout_t {
  std::uint32_t tableAreaOffset = 0;
  std::uint32_t tailOffset = 0;
};
Bytes_t BuildRgn(const RgnFields_t& fields, std::uint32_t base = 0, RgnLayout_t* layout = nullptr);

struct LblFields_t {
  std::uint16_t headerLength = 422;
  std::uint16_t codePage = 0;
  std::uint8_t labelEncoding = 9;
  std::uint16_t sort1 = 0, sort2 = 0;
  std::uint32_t cityFlags = 0;
  // 8-bit texts of the label area behind the header (shift 0): a zero byte,
  // so that no label starts at 0, then each text with its NUL.
  std::vector<std::string> labels;
  // Place tables behind the labels, numbered from 1: a country is its label
  // offset, a region its country number and label offset.
  std::vector<std::uint32_t> countries;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> regions;
};
Bytes_t BuildLbl(const LblFields_t& fields, std::uint32_t base = 0);
// The label offset of labels[i].
std::uint32_t LblLabelOffset(const LblFields_t& fields, std::size_t i);

struct NetFields_t {
  std::uint16_t headerLength = 100;
  std::uint32_t option = 0, flags = 0;
  std::uint16_t roadIndexRecordSize = 3;
  std::uint32_t roadIndexSize = 0;
  std::uint8_t byte53 = 0, byte54 = 0;
  std::uint32_t bitIndexSize = 0;
  std::uint16_t bitIndexRecordBits = 0;
};
Bytes_t BuildNet(const NetFields_t& fields, std::uint32_t base = 0);

struct NodFields_t {
  std::uint16_t headerLength = 127;
  std::uint32_t flags = 0;
  std::uint32_t words71[8] = {};
};
Bytes_t BuildNod(const NodFields_t& fields, std::uint32_t base = 0);

struct DemZoom_t {
  std::uint8_t table = 0, level = 0;
  std::uint32_t tc = 0, tr = 0, lh = 0, lw = 0, tw = 0, th = 0;
  std::int32_t west = 0, north = 0, latitudeStep = 1, longitudeStep = 1;
};
struct DemFields_t {
  std::uint16_t headerLength = 41;
  std::uint16_t version = 1;
  std::uint32_t flags = 0;
  std::uint16_t recordSize = 60;
  std::uint32_t word37 = 0;
  std::vector<DemZoom_t> zooms;
};
Bytes_t BuildDem(const DemFields_t& fields, std::uint32_t base = 0);

// A ".WDP" container; subfiles are (extension, builder) so each is built at
// its own base.
struct WdpFields_t {
  std::uint16_t directoryLength = 53;
  std::uint16_t version = 1;
  std::uint32_t flags = 0;
};
struct WdpPart_t {
  std::string extension;
  std::function<Bytes_t(std::uint32_t base)> build;
};
Bytes_t BuildWdp(const WdpFields_t& fields, const std::vector<WdpPart_t>& parts);

struct TrfCountry_t {
  std::uint32_t w = 0, x = 0, y = 0, z = 0;  // z as stored (the reader adds 1)
  std::uint32_t coordinates[4] = {};          // t-bit values
  std::uint32_t starts[3] = {};
  std::uint16_t recordSizes[3] = {};
  std::uint8_t byte = 0;
  std::uint32_t numbers[3] = {};
};
struct TrfFields_t {
  std::uint16_t headerLength = 73;
  std::uint8_t coordinateBits = 20;
  std::uint32_t locationBase = 0x1000;
  std::uint32_t locationSize = 0x300;
  std::uint32_t largestTrailing = 0x10000;
  std::uint16_t countryRecordSize = 40;
  std::vector<TrfCountry_t> countries;
  std::uint16_t secondRecordSize = 0;
  Bytes_t secondTable;
};
Bytes_t BuildTrf(const TrfFields_t& fields);

}  // namespace mapfix
