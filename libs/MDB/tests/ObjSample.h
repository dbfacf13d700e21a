// One map with every kind of object, for the mutation test, the fuzz corpus
// and the benchmark's sanity check: classic points, lines and areas,
// extended lines, areas and points with a point group, extra data of kind 7
// with its lists, road references and precision bits.
#pragma once

#include "ObjTest.h"

namespace mdbtest::sample {

using mapfix::Bytes_t;

inline Bytes_t Cat(std::initializer_list<Bytes_t> parts) {
  Bytes_t out;
  for (const Bytes_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Nibble 4 gives 6 value bits per axis before the sign bit, so this sample's deltas, none larger
// than 4, need no escape.
inline Bytes_t Stream(std::vector<std::pair<std::int32_t, std::int32_t>> deltas, bool selfDescribed = false) {
  mapfix::PackedStream_t s;
  s.longitudeNibble = 4;
  s.latitudeNibble = 4;
  s.selfDescribed = selfDescribed;
  s.deltas = std::move(deltas);
  return mapfix::EncodePackedStream(s);
}

// The length written leaves out the stream's header byte, so the stream must not be empty. Bit 7
// of type picks a two-byte length over a one-byte one. For the deltas (1,1), (2,2) the stream has
// 8 + 2 + 4 * 7 = 38 bits, which fill 5 bytes, and 4 is written.
inline Bytes_t Classic(std::uint8_t type, std::uint32_t label, const Bytes_t& stream) {
  mapfix::LeWriter_t w;
  w.U8(type).U24(label).U16(3).U16(0xFFFD);
  if (type & 0x80)
    w.U16(static_cast<std::uint32_t>(stream.size() - 1));
  else
    w.U8(static_cast<std::uint32_t>(stream.size() - 1));
  return w.Raw(stream).Bytes();
}

// Unlike Classic, the length here counts the whole stream with its header and is a varint. What
// belongs to the object after its coordinates comes in through rest, already in file order.
inline Bytes_t Extended(std::uint8_t type, std::uint8_t flags, const Bytes_t& stream, const Bytes_t& rest) {
  mapfix::LeWriter_t w;
  w.U8(type).U8(flags).U16(2).U16(0xFFFE);
  return Cat({w.Bytes(), mapfix::EncodeVarint(static_cast<std::uint32_t>(stream.size())), stream, rest});
}

inline ObjMapFiles_t SampleObjMap() {
  ObjMapFiles_t f;
  mapfix::ObjMap_t& m = f.map;
  m.levels = {{1, true, 20, 1}, {0, true, 24, 2}};
  // Must agree with the last numbers of the levels above: 1 + 2 = 3.
  m.subdivisions.resize(3);
  m.extFlags = 0x7 | (1u << 11) | (1u << 15) | (1u << 16) | (1u << 14);
  m.extFirst = 2;
  m.descriptors[1] = {0b0110, 0x7, 0 | (3 << 2) | (1 << 4), 0};
  m.descriptors[2] = {0, (1u << 0) | (1u << 5) | (1u << 29), 0 | (1 << 2), 0};
  mapfix::HuffmanFields_t codes;
  // Code lengths 1, 2, 3 and 3 use up the code space exactly: 1/2 + 1/4 + 1/8 + 1/8 = 1.
  codes.symbols = {{0, 1}, {1, 2}, {2, 3}, {3, 3}};
  codes.lookupBits = 2;
  // The code table is entry 1, after three plain bytes. netWord55 below selects the table for
  // point groups, so change the entry order and that word together.
  m.tableEntries = {Bytes_t{1, 2, 3}, mapfix::BuildHuffmanTable(codes).Body()};
  f.netWord55 = 1 << 2;
  // More than 255 records, so the highest index, 299, does not fit in one byte.
  f.routingCount = 300;
  mapfix::ObjSubdivision_t& top = m.subdivisions[0];
  top.points = Bytes_t{0x20, 0x01, 0, 0, 1, 0, 1, 0};
  top.lines = Classic(0x01, 0x10, Stream({{1, 1}, {2, 2}}));
  // Both detailed subdivisions get the same objects; just the centres differ, at 0x4000 and 0x8000
  // in longitude.
  for (std::size_t k : {1u, 2u}) {
    mapfix::ObjSubdivision_t& s = m.subdivisions[k];
    s.centreLongitude = 0x4000 * static_cast<std::int32_t>(k);
    s.centreLatitude = -0x2000 * static_cast<std::int32_t>(k);
    s.indexedPoints = Bytes_t{0x10, 0x01, 0, 0, 1, 0, 1, 0};
    s.points = Bytes_t{0x21, 0x02, 0, 0x80, 2, 0, 2, 0, 0x05, 0x22, 0x03, 0, 0x40, 3, 0, 3, 0};
    // One line for each length form of Classic: 0xC5 has bit 7 set and gets two bytes, 0x06 gets
    // one.
    s.lines = Cat({Classic(0xC5, 0x000123, Stream({{2, 1}, {3, -1}})), Classic(0x06, 0xC01234, Stream({{4, -4}}))});
    s.areas = Classic(0x85, 0x400042, Stream({{1, 0}, {0, 1}, {-1, 0}}));
    // The varint 6 counts the six bytes after it and has to follow any change to them.
    s.roadReferences = Cat({mapfix::EncodeVarint(6), {0x21, 0x05, 0x00, 0x10, 0x11, 0x12}});
    s.extLines = Extended(0x04, 0x20 | 0x40 | 0x80 | 3, Stream({{1, 1}, {2, -3}}, true),
                          Cat({{0x21, 0x03, 0x00},
                               {0x87, 0x1B},
                               {0x11},
                               mapfix::EncodeVarint(2),
                               {0x22, 0x22},
                               {0x33, 0x33},
                               {9, 9, 9}}));
    // The varint 18 covers the two bytes 0x5A, 0x01 and the 16 fill bytes.
    s.extAreas = Extended(0x06, 0x80 | 19, Stream({{1, 0}, {0, 1}}, true),
                          Cat({{0xE2}, mapfix::EncodeVarint(18), {0x5A, 0x01}, Bytes_t(16, 4)}));
    // Kind 7 with a span list, a pair list and a nibble table; then a point
    // group of two members; then a plain point with a label.
    mapfix::LeWriter_t k7;
    k7.U16(0x3 | 0x100 | 0x800 | 0x8000).U8(0x00);
    k7.U16(0x0384 | 0x1000).U8(0x05).U16(0x0708 | 0x8000);
    k7.U8(0x80 | 1).U8(0x02).U8(0x03);
    k7.U8(0x01).U8(0x21);
    // The fields add up to 1 + 2 + 3 + 2 + 2 = 10 bits, so the group's codes run into a second
    // byte.
    mapfix::MsbBitWriter_t bits;
    bits.Put(0b0, 1);
    bits.Put(0b11, 2);
    bits.Put(0b110, 3);  // symbol 2, sign
    bits.Put(0b10, 2);   // symbol 1
    bits.Put(0, 2);
    const Bytes_t groupData = Cat({{0x07}, {0x18, 0x23, 0x01, 0x00}, {0x02}, {0x21, 0x42}, bits.Bytes()});
    mapfix::LeWriter_t pts;
    // The size goes in front of the body, so k7 must be finished first; it holds 13 bytes here.
    pts.U8(0x01).U8(0x80).U16(1).U16(1).Raw(
        Cat({{0xE0}, mapfix::EncodeVarint(static_cast<std::uint32_t>(k7.Size())), k7.Bytes()}));
    pts.U8(0x0A).U8(0x80 | 1).U16(5).U16(5).Raw(
        Cat({{0xE0}, mapfix::EncodeVarint(static_cast<std::uint32_t>(groupData.size())), groupData}));
    pts.U8(0x07).U8(0x20 | 0x40).U16(6).U16(6).U24(0x55).Raw(Cat({mapfix::EncodeVarint(3), {0x44}, {0x0D, 0x0E}}));
    s.extPoints = pts.Bytes();
    // Precision (one bit): points, lines, areas, extended points.
    s.precision[5] = Bytes_t{0x5A, 0x00};
    // One delta at the default widths: 8 header bits, 2 sign bits and 2 * 3 value bits make 2
    // bytes, so blobs is 3 bytes with its length.
    const Bytes_t blob = mapfix::EncodePackedStream([] {
      mapfix::PackedStream_t c;
      c.deltas = {{1, -1}};
      return c;
    }());
    const Bytes_t blobs = Cat({mapfix::EncodeVarint(static_cast<std::uint32_t>(blob.size())), blob});
    // Two blobs because s.lines holds two lines; the single area gets one.
    s.precision[4] = Cat({blobs, blobs});
    s.precision[3] = blobs;
    s.precision[0] = blobs;
    s.precision[1] = blobs;
    s.precision[2] = Bytes_t{0x33, 0x03};
  }
  return f;
}

}  // namespace mdbtest::sample
