// Subdivisions, their sections, and the classic points, lines and areas read
// from a built map: positions, boxes, labels, precision bits, cursors, road
// references, and indexes past a section's end.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ObjTest.h"

using mapfix::Bytes_t;
using mapfix::LeWriter_t;
using mapfix::ObjMap_t;
using mapfix::ObjSubdivision_t;
using mapfix::PackedStream_t;
using mdbtest::U24;

namespace {

// Writes a classic point of 8 bytes, or 9 with a subtype. Bit 23 of the label field announces the
// extra byte, so -1 means no byte at all, while a subtype of 0 would still be written.
Bytes_t PointRecord(std::uint8_t type, std::uint32_t labelField, std::int16_t dlon, std::int16_t dlat,
                    int subtype = -1) {
  LeWriter_t w;
  w.U8(type).U24(labelField | (subtype >= 0 ? 0x800000u : 0)).U16(static_cast<std::uint16_t>(dlon));
  w.U16(static_cast<std::uint16_t>(dlat));
  if (subtype >= 0) w.U8(static_cast<std::uint32_t>(subtype));
  return w.Bytes();
}

// Writes a line or area record. Bit 7 of the type byte chooses a length field of two bytes instead
// of one, and the length stored is one less than the stream's size. The stream must not be empty,
// and without that bit it may have at most 256 bytes.
Bytes_t LineRecord(std::uint8_t typeByte, std::uint32_t labelField, std::int16_t dlon, std::int16_t dlat,
                   const Bytes_t& stream) {
  LeWriter_t w;
  w.U8(typeByte).U24(labelField).U16(static_cast<std::uint16_t>(dlon)).U16(static_cast<std::uint16_t>(dlat));
  if (typeByte & 0x80)
    w.U16(static_cast<std::uint32_t>(stream.size() - 1));
  else
    w.U8(static_cast<std::uint32_t>(stream.size() - 1));
  return w.Raw(stream).Bytes();
}

Bytes_t Cat(std::initializer_list<Bytes_t> parts) {
  Bytes_t out;
  for (const Bytes_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes steps between points as longitude and latitude pairs. The record holds the first point,
// so a stream of n steps makes a line of n + 1 points.
Bytes_t Stream(std::vector<std::pair<std::int32_t, std::int32_t>> deltas) {
  PackedStream_t s;
  s.longitudeNibble = 4;
  s.latitudeNibble = 4;
  s.deltas = std::move(deltas);
  return mapfix::EncodePackedStream(s);
}

// Levels 2, 1 and 0 with first subdivisions 1, 2 and 6.
ObjMap_t SevenSubdivisions() {
  ObjMap_t m;
  // The last number of each level is its count of subdivisions. 1 + 4 + 2 must equal the seven
  // records created below.
  m.levels = {{2, true, 16, 1}, {1, true, 20, 4}, {0, true, 24, 2}};
  m.subdivisions.resize(7);
  for (int i = 0; i < 7; ++i) {
    ObjSubdivision_t& s = m.subdivisions[static_cast<std::size_t>(i)];
    // Each centre is a multiple of the subdivision's number, so a wrongly chosen record shows at
    // once. Subdivision 7, used by most of the tests, lies at longitude 0x7000 and latitude
    // -0x3800.
    s.centreLongitude = 0x1000 * (i + 1);
    s.centreLatitude = -0x800 * (i + 1);
    s.halfWidth = static_cast<std::uint16_t>(0x10 + i);
    s.halfHeight = static_cast<std::uint16_t>(0x20 + i);
    s.nextLevel = static_cast<std::uint16_t>(i < 1 ? 2 : 6);
    // Index 4 is subdivision 5, the last one of level 1.
    s.lastInGroup = i == 4;
  }
  m.subdivisions[0].halfWidth = 0;  // 0x8000 at resolution 16
  return m;
}

TEST(SubdivisionTest, RecordsOfEveryLevel) {
  mdbtest::ObjMapFiles_t f;
  f.map = SevenSubdivisions();
  mdbtest::ObjMap_t map(f);
  ASSERT_EQ(0, map.OpenResult());
  struct Row_t {
    std::uint32_t n;
    std::uint8_t level, resolution;
  };
  for (const Row_t& r : {Row_t{1, 2, 16}, Row_t{2, 1, 20}, Row_t{5, 1, 20}, Row_t{6, 0, 24}, Row_t{7, 0, 24}}) {
    SCOPED_TRACE(r.n);
    ASSERT_EQ(0, MDB_select_subdivision(map.get(), r.n, false));
    const MDB_subdivision_type& s = map->objects.subdivision;
    const std::int32_t i = static_cast<std::int32_t>(r.n);
    EXPECT_EQ(r.n, s.number);
    EXPECT_EQ(r.level, s.level);
    EXPECT_EQ(r.resolution, s.resolution);
    EXPECT_EQ(U24(0x1000 * i), s.centreLongitude);
    EXPECT_EQ(U24(-0x800 * i), s.centreLatitude);
    // Half sizes are stored in units of the level's resolution: 24 bits give a shift of 8, 20 give
    // 12 and 16 give 16. The half height of subdivision 7 is thus 0x26 << 8 = 0x2600.
    const std::uint32_t shift = 32u - r.resolution;
    const std::int32_t h = static_cast<std::int32_t>((0x20u + r.n - 1) << shift);
    EXPECT_EQ(s.centreLatitude + h, s.north);
    EXPECT_EQ(s.centreLatitude - h, s.south);
    // Subdivision 1 is left out because its stored half-width is 0, which has a meaning of its own
    // and is checked after the loop.
    if (r.n > 1) {
      const std::int32_t w = static_cast<std::int32_t>((0x10u + r.n - 1) << shift);
      EXPECT_EQ(s.centreLongitude + w, s.east);
      EXPECT_EQ(s.centreLongitude - w, s.west);
    }
    // The builder gets 6 as the next level for subdivisions 6 and 7 too, but on level 0 the reader
    // must report 0.
    EXPECT_EQ(r.level == 0 ? 0 : (r.n < 2 ? 2 : 6), s.nextLevel);
    EXPECT_EQ(r.n == 5 ? 1 : 0, s.lastInGroup);
  }
  // A half-width of 0 is 0x8000; shifted to 0x80000000 it leaves east one
  // short of a half turn.
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 1, false));
  // The sum is made with unsigned numbers and converted afterwards, because a signed addition may
  // not overflow.
  EXPECT_EQ(static_cast<std::int32_t>(static_cast<std::uint32_t>(U24(0x1000)) + 0x7FFFFFFFu),
            map->objects.subdivision.east);
  // Numbers outside the map are refused and leave nothing current.
  for (std::uint32_t n : {0u, 8u, 70000u}) {
    EXPECT_EQ(1, MDB_select_subdivision(map.get(), n, false)) << n;
    // A valid subdivision was selected just before, so the 0 shows that a refused number also
    // clears the earlier selection.
    EXPECT_EQ(0, map->objects.subdivision.number);
  }
}

TEST(SubdivisionTest, SectionsFromThePointerTable) {
  mdbtest::ObjMapFiles_t f;
  f.map = SevenSubdivisions();
  f.map.subdivisions[5].lines = Bytes_t(11, 0x11);
  f.map.subdivisions[6].points = Bytes_t(8, 0x22);
  f.map.subdivisions[6].lines = Bytes_t(5, 0x33);
  f.map.subdivisions[6].areas = Bytes_t(7, 0x44);
  mdbtest::ObjMap_t map(f);
  ASSERT_EQ(0, map.OpenResult());
  // Lines only: no pointer table; they fill the block.
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 6, false));
  EXPECT_EQ(11, map->objects.subdivision.dataSize);
  EXPECT_EQ(4, map->objects.subdivision.content);
  ASSERT_EQ(0, MDB_load_object_sections(map.get()));
  // Points into the work area, so after subdivision 7 is selected and loaded the same pointer
  // shows its sections.
  const MDB_section_cursor_type* c = map->objects.cursors;
  EXPECT_EQ(0u, c[MDB_SECTION_LINES].start);
  EXPECT_EQ(11u, c[MDB_SECTION_LINES].size);
  EXPECT_EQ(0u, c[MDB_SECTION_POINTS].size);
  EXPECT_EQ(0u, c[MDB_SECTION_AREAS].size);
  // Points, lines and areas: a 4-byte table, points from 4.
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 7, false));
  ASSERT_EQ(0, MDB_load_object_sections(map.get()));
  // With three sections the table holds two 2-byte starts, for the second and the third. The first
  // begins right after the table, at 4, and the others at 4 + 8 = 12 and 12 + 5 = 17.
  EXPECT_EQ(4u + 8 + 5 + 7, map->objects.subdivision.dataSize);
  EXPECT_EQ(4u, c[MDB_SECTION_POINTS].start);
  EXPECT_EQ(8u, c[MDB_SECTION_POINTS].size);
  EXPECT_EQ(0u, c[MDB_SECTION_INDEXED_POINTS].size);
  // An empty section has size 0 and starts where the next one does.
  EXPECT_EQ(12u, c[MDB_SECTION_INDEXED_POINTS].start);
  EXPECT_EQ(12u, c[MDB_SECTION_LINES].start);
  EXPECT_EQ(5u, c[MDB_SECTION_LINES].size);
  EXPECT_EQ(17u, c[MDB_SECTION_AREAS].start);
  EXPECT_EQ(7u, c[MDB_SECTION_AREAS].size);
}

TEST(SubdivisionTest, DataSizeAcrossA64KBoundary) {
  mdbtest::ObjMapFiles_t f;
  f.map = SevenSubdivisions();
  // Moves the data so that the block's start fits in 16 bits and its end does not. The size must
  // come from the full offsets, 0x10028 - 0xFFF8 = 0x30.
  f.map.objectDataGap = 0xFFF8;
  f.map.subdivisions[6].lines = Bytes_t(0x30, 0x55);  // from 0xFFF8 to 0x10028
  mdbtest::ObjMap_t map(f);
  ASSERT_EQ(0, map.OpenResult());
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 7, false));
  EXPECT_EQ(0xFFF8u, map->objects.subdivision.dataOffset);
  EXPECT_EQ(0x30u, map->objects.subdivision.dataSize);
}

TEST(SubdivisionTest, ExtendedTableRecords) {
  mdbtest::ObjMapFiles_t f;
  f.map = SevenSubdivisions();
  f.map.extFlags = 0x7 | (1u << 10) | (1u << 4);  // three sections and a 2-byte value
  f.map.extFirst = 6;
  f.map.subdivisions[5].extLines = Bytes_t(9, 1);
  f.map.subdivisions[5].extraValue = 0xBEEF;
  f.map.subdivisions[6].extAreas = Bytes_t(4, 2);
  f.map.subdivisions[6].extPoints = Bytes_t(6, 3);
  mdbtest::ObjMap_t map(f);
  ASSERT_EQ(0, map.OpenResult());
  // A reference to the current subdivision, so each selection below changes what it shows.
  const MDB_subdivision_type& s = map->objects.subdivision;
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 6, true));
  EXPECT_EQ(1, s.extrasLoaded);
  // The three entries stand for areas, lines and points in that order: subdivision 6 has only
  // extended lines, so entry 1 is filled and entry 0 is empty.
  EXPECT_EQ(9u, s.extendedSize[1]);
  EXPECT_EQ(0u, s.extendedSize[0]);
  EXPECT_EQ(0xBEEFu, s.extraValue);
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 7, true));
  EXPECT_EQ(0u, s.extendedOffset[0]);
  EXPECT_EQ(4u, s.extendedSize[0]);
  // Offsets run on over the subdivisions: the 9 bytes of lines in subdivision 6 come first, so the
  // lines of subdivision 7 would start at 9, although there are none.
  EXPECT_EQ(9u, s.extendedOffset[1]);
  EXPECT_EQ(0u, s.extendedSize[1]);
  EXPECT_EQ(6u, s.extendedSize[2]);
  // Below the table: nothing extended; beyond it: 1.
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 3, true));
  EXPECT_EQ(0u, s.extendedSize[0] + s.extendedSize[1] + s.extendedSize[2]);
  EXPECT_EQ(1, MDB_load_subdivision_extras(map.get(), 8));
}

// Subdivision 7 holds 3 indexed points and 5 points.
ObjMap_t PointMap() {
  ObjMap_t m = SevenSubdivisions();
  ObjSubdivision_t& s = m.subdivisions[6];
  // The first record has both upper label bits set but no subtype byte after it. In this section
  // the bits must be dropped, or the next record would be read one byte too late.
  s.indexedPoints =
      Cat({PointRecord(0x10, 0xC00011, 1, 2), PointRecord(0x11, 0x000012, -1, -2), PointRecord(0x12, 0x000013, 3, 4)});
  s.points = Cat({PointRecord(0x20, 0x000021, 10, 11), PointRecord(0x21, 0x400022, 12, 13),
                  PointRecord(0x22, 0x000023, 14, 15, 0x45), PointRecord(0x23, 0x400024, 16, 17, 0x07),
                  PointRecord(0x24, 0x000025, -18, -19)});
  // A line section follows the points directly, so a reader that ran past the last point would
  // find bytes there to misread.
  s.lines = LineRecord(0x01, 0, 0, 0, Stream({{1, 1}}));
  return m;
}

MDB_point_record_type Point(std::uint16_t index, std::uint16_t subdivision = 7) {
  MDB_point_record_type p;
  p.indexWord = index;
  p.subdivision = subdivision;
  return p;
}

// Indexes 1 to 3 are the indexed points and 4 to 8 the points of the other section. Point records
// have 8 or 9 bytes, so an index cannot be multiplied into an offset: point 8 starts at 8 + 8 + 9
// + 9 = 34 in its section.
TEST(ObjectTest, PointsAndIndexedPointsShareOneNumbering) {
  mdbtest::ObjMapFiles_t f;
  f.map = PointMap();
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    mdbtest::ObjMap_t map(f, block);
    ASSERT_EQ(0, map.OpenResult());
    const std::int32_t lon = 0x7000, lat = -0x3800;
    struct Row_t {
      std::uint16_t index, type;
      std::uint8_t subtype;
      std::uint32_t label, poi;
      std::int16_t dlon, dlat;
    };
    // In an order that runs forward, then back, then over both sections.
    const Row_t rows[] = {
        {4, 0x20, 0, 0x21, 0xFFFFFFFF, 10, 11}, {5, 0x21, 0, 0xFFFFFFFF, 0x22, 12, 13},
        {6, 0x22, 5, 0x23, 0xFFFFFFFF, 14, 15}, {8, 0x24, 0, 0x25, 0xFFFFFFFF, -18, -19},
        {7, 0x23, 7, 0xFFFFFFFF, 0x24, 16, 17}, {3, 0x12, 0, 0x13, 0xFFFFFFFF, 3, 4},
        {1, 0x10, 0, 0x11, 0xFFFFFFFF, 1, 2},   {4, 0x20, 0, 0x21, 0xFFFFFFFF, 10, 11},
        {2, 0x11, 0, 0x12, 0xFFFFFFFF, -1, -2},
    };
    for (const Row_t& r : rows) {
      SCOPED_TRACE(r.index);
      MDB_point_record_type p = Point(r.index);
      ASSERT_EQ(0, MDB_read_point(map.get(), &p, nullptr));
      EXPECT_EQ(r.type, p.type);
      EXPECT_EQ(r.subtype, p.subtype);
      EXPECT_EQ(r.label, p.label);
      // A label field with bit 22 set holds a POI reference instead of a label, so in each row
      // exactly one of the two is 0xFFFFFFFF.
      EXPECT_EQ(r.poi, p.poiReference);
      EXPECT_EQ(U24(lon + r.dlon), p.longitude);
      EXPECT_EQ(U24(lat + r.dlat), p.latitude);
    }
    // Past the last point the section ends; no other section's bytes are
    // read as points.
    MDB_point_record_type past = Point(9);
    EXPECT_EQ(3, MDB_read_point(map.get(), &past, nullptr));
    MDB_point_record_type none = Point(0);
    EXPECT_EQ(3, MDB_read_point(map.get(), &none, nullptr));
    // A subdivision without points.
    MDB_point_record_type elsewhere = Point(1, 6);
    EXPECT_EQ(3, MDB_read_point(map.get(), &elsewhere, nullptr));
  }
}

MDB_line_wrapper_type Line(std::uint16_t index, std::uint16_t subdivision = 7) {
  MDB_line_wrapper_type l;
  l.line.indexWord = index;
  l.line.subdivision = subdivision;
  return l;
}

ObjMap_t LineMap() {
  ObjMap_t m = SevenSubdivisions();
  ObjSubdivision_t& s = m.subdivisions[6];
  PackedStream_t road;
  road.fixedExtraBit = true;
  road.longitudeNibble = 3;
  road.latitudeNibble = 3;
  road.deltas = {{4, -4}, {-1, 2}, {0, 1}};
  // One extra bit for each point, the first one included: three steps make four points.
  road.extras = {1, 0, 1, 1};
  s.lines = Cat({LineRecord(0xC5, 0x000123, 5, -5, Stream({{2, 1}, {3, -1}})),
                 LineRecord(0x06, 0xC01234, 0, 0, mapfix::EncodePackedStream(road)),
                 LineRecord(0x07, 0x000077, -2, 3, Stream({{-5, 6}}))});
  s.areas = Cat({LineRecord(0x85, 0x400042, 1, 1, Stream({{1, 0}, {0, 1}, {-1, 0}})),
                 LineRecord(0x7F, 0x800043, 0, 0, Stream({{1, 1}}))});
  return m;
}

TEST(ObjectTest, ClassicLinesAndAreas) {
  mdbtest::ObjMapFiles_t f;
  f.map = LineMap();
  mdbtest::ObjMap_t map(f, 7);
  ASSERT_EQ(0, map.OpenResult());
  const std::int32_t lon = 0x7000, lat = -0x3800;
  // 0xC5: one-way, type 5, two length bytes.
  MDB_line_wrapper_type a = Line(1);
  ASSERT_EQ(0, MDB_read_line(map.get(), &a, MDB_WANT_ALL_POINTS, nullptr));
  EXPECT_EQ(5, a.line.type);
  EXPECT_EQ(1, a.oneWay);
  EXPECT_EQ(0x123u, a.line.label);
  EXPECT_EQ(0xFFFFFFFFu, a.roadOffset);
  ASSERT_EQ(3u, a.line.points.size());
  // The point type takes latitude first, while the steps are written longitude first. From (5, -5)
  // the step (2, 1) leads to longitude 7 and latitude -4, and (3, -1) then to 10 and -5.
  EXPECT_EQ((MDB_point_type{U24(lat - 5), U24(lon + 5)}), a.line.points[0]);
  EXPECT_EQ((MDB_point_type{U24(lat - 4), U24(lon + 7)}), a.line.points[1]);
  EXPECT_EQ((MDB_point_type{U24(lat - 5), U24(lon + 10)}), a.line.points[2]);
  EXPECT_EQ(U24(lat - 4), a.line.box.north);
  EXPECT_EQ(U24(lat - 5), a.line.box.south);
  EXPECT_EQ(U24(lon + 10), a.line.box.east);
  EXPECT_EQ(U24(lon + 5), a.line.box.west);
  // Both label bits: a road-record offset, one extra bit per point kept in
  // the latitude when asked for.
  MDB_line_wrapper_type b = Line(2);
  ASSERT_EQ(0, MDB_read_line(map.get(), &b, MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS, nullptr));
  EXPECT_EQ(6, b.line.type);
  EXPECT_EQ(0, b.oneWay);
  EXPECT_EQ(0xFFFFFFFFu, b.line.label);
  EXPECT_EQ(0x1234u, b.roadOffset);
  EXPECT_EQ(1, b.line.hasExtraBits);
  ASSERT_EQ(4u, b.line.points.size());
  // The extra bits 1, 0, 1, 1 go into the lowest bit of the latitudes, so the first and third
  // point have it set and the second does not.
  EXPECT_EQ(U24(lat) + 1, b.line.points[0].latitude);
  EXPECT_EQ(U24(lat - 4), b.line.points[1].latitude);
  EXPECT_EQ(U24(lat - 2) | 1, b.line.points[2].latitude);
  EXPECT_EQ(U24(lon + 3), b.line.points[3].longitude);
  // Wanted points: 1 gives the first point and a box of that point; 0 none
  // and leaves the vector alone.
  MDB_line_wrapper_type c = Line(3);
  ASSERT_EQ(0, MDB_read_line(map.get(), &c, 1, nullptr));
  ASSERT_EQ(1u, c.line.points.size());
  EXPECT_EQ((MDB_point_type{U24(lat + 3), U24(lon - 2)}), c.line.points[0]);
  EXPECT_EQ(c.line.box.north, c.line.box.south);
  EXPECT_EQ(c.line.box.east, c.line.box.west);
  // A recognisable value is put into the vector first: with no points wanted, the label is still
  // read but the vector must come back untouched.
  c.line.points = {MDB_point_type{9, 9}};
  ASSERT_EQ(0, MDB_read_line(map.get(), &c, 0, nullptr));
  EXPECT_EQ(0x77u, c.line.label);
  EXPECT_EQ((MDB_point_type{9, 9}), c.line.points[0]);
  // Areas: seven type bits, the label cut to 22 bits.
  MDB_object_record_type area;
  area.indexWord = 1;
  area.subdivision = 7;
  ASSERT_EQ(0, MDB_read_area(map.get(), &area, MDB_WANT_ALL_POINTS, nullptr));
  EXPECT_EQ(5, area.type);
  EXPECT_EQ(0x42u, area.label);
  EXPECT_EQ(4u, area.points.size());
  area.indexWord = 2;
  ASSERT_EQ(0, MDB_read_area(map.get(), &area, 0, nullptr));
  EXPECT_EQ(0x7F, area.type);
  EXPECT_EQ(0x43u, area.label);
  // Past the last line or area: 3, from either direction of the cursor.
  for (std::uint16_t i : {4, 9}) {
    MDB_line_wrapper_type past = Line(i);
    EXPECT_EQ(3, MDB_read_line(map.get(), &past, MDB_WANT_ALL_POINTS, nullptr)) << i;
  }
  area.indexWord = 3;
  EXPECT_EQ(3, MDB_read_area(map.get(), &area, MDB_WANT_ALL_POINTS, nullptr));
  // Two failed line reads came before this, and they must not leave the line cursor unable to go
  // back to the first record.
  MDB_line_wrapper_type again = Line(1);
  ASSERT_EQ(0, MDB_read_line(map.get(), &again, 0, nullptr));
  EXPECT_EQ(5, again.line.type);
}

// Precision bits p = 2 on the lowest level, with the given layout code.
ObjMap_t PrecisionMap(std::uint32_t layout) {
  ObjMap_t m = SevenSubdivisions();
  // The first term sets the precision to 2 bits. With extFirst at 6 the extended table covers
  // subdivisions 6 and 7, so the corrections can belong to the last one.
  m.extFlags = (2u << 11) | (1u << 15) | (1u << 16) | (1u << 14);
  m.extFirst = 6;
  m.precisionLayout = layout;
  ObjSubdivision_t& s = m.subdivisions[6];
  s.indexedPoints = PointRecord(0x10, 0, 0, 0);
  s.points = Cat({PointRecord(0x20, 0, 1, 1), PointRecord(0x21, 0, 2, 2)});
  // Point corrections: 3 bits of longitude, 3 of latitude, point after point.
  mapfix::LsbBitWriter_t pw;
  for (const auto& [lon, lat] : std::vector<std::pair<int, int>>{{1, 1}, {-1, 0}, {3, -2}}) {
    // Masking with 7 keeps the three-bit two's complement form, which reaches from -4 to 3: -1 is
    // stored as 7 and -2 as 6.
    pw.Put(static_cast<std::uint32_t>(lon) & 7, 3);
    pw.Put(static_cast<std::uint32_t>(lat) & 7, 3);
  }
  pw.AlignToByte();
  s.precision[5] = pw.Bytes();
  s.lines = Cat({LineRecord(0x01, 0, 0, 0, Stream({{1, 1}, {1, 1}})), LineRecord(0x02, 0, 4, 4, Stream({{1, 0}}))});
  Bytes_t blob1, blob2;
  if (layout == 0) {
    PackedStream_t c;
    c.deltas = {{1, -1}, {-2, 2}};  // two of the three points: the third is dropped
    blob1 = c.deltas.empty() ? Bytes_t{} : mapfix::EncodePackedStream(c);
    c.deltas = {{3, 3}, {0, 0}};
    blob2 = mapfix::EncodePackedStream(c);
  } else {
    blob1 = mapfix::EncodePrecisionPairs({{1, -1}, {-2, 2}}, 2);
    blob2 = mapfix::EncodePrecisionPairs({{3, 3}, {0, 0}}, 2);
  }
  s.precision[4] = Cat({mapfix::EncodeVarint(static_cast<std::uint32_t>(blob1.size())), blob1,
                        mapfix::EncodeVarint(static_cast<std::uint32_t>(blob2.size())), blob2});
  return m;
}

// The parameter is the layout code. Both encodings carry the same corrections, so one set of
// expected positions serves for both.
class PrecisionTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PrecisionTest, CorrectionsOfPointsAndLines) {
  mdbtest::ObjMapFiles_t f;
  f.map = PrecisionMap(GetParam());
  mdbtest::ObjMap_t map(f, 7);
  ASSERT_EQ(0, map.OpenResult());
  const std::int32_t lon = 0x7000, lat = -0x3800;
  // Point 3 (the second of the point section): its corrections start at
  // bit 12, 3 bits each, shifted by 6.
  MDB_point_record_type p = Point(3);
  ASSERT_EQ(0, MDB_read_point(map.get(), &p, nullptr));
  EXPECT_EQ(2, map->objects.subdivision.precisionBits);
  // With 2 extra bits, one step is a quarter of a 24-bit unit, 256 / 4 = 64 in the 32-bit
  // position. The correction (3, -2) therefore adds 192 to the longitude and takes 128 from the
  // latitude.
  EXPECT_EQ(U24(lon + 2) + 3 * 64, p.longitude);
  EXPECT_EQ(U24(lat + 2) - 2 * 64, p.latitude);
  p = Point(2);
  ASSERT_EQ(0, MDB_read_point(map.get(), &p, nullptr));
  EXPECT_EQ(U24(lon + 1) - 64, p.longitude);
  EXPECT_EQ(U24(lat + 1), p.latitude);
  // Line 2 first: the precision cursor steps past line 1's blob.
  MDB_line_wrapper_type second = Line(2);
  ASSERT_EQ(0, MDB_read_line(map.get(), &second, MDB_WANT_ALL_POINTS, nullptr));
  ASSERT_EQ(2u, second.line.points.size());
  EXPECT_EQ((MDB_point_type{U24(lat + 4) + 3 * 64, U24(lon + 4) + 3 * 64}), second.line.points[0]);
  EXPECT_EQ((MDB_point_type{U24(lat + 4), U24(lon + 5)}), second.line.points[1]);
  // Line 1: three points, two corrected, so the last one is dropped.
  MDB_line_wrapper_type first = Line(1);
  ASSERT_EQ(0, MDB_read_line(map.get(), &first, MDB_WANT_ALL_POINTS, nullptr));
  ASSERT_EQ(2u, first.line.points.size());
  EXPECT_EQ((MDB_point_type{U24(lat) - 64, U24(lon) + 64}), first.line.points[0]);
  // Each correction applies to its own point and does not add to the one before: this point gets
  // -2 and 2, not the sum with 1 and -1.
  EXPECT_EQ((MDB_point_type{U24(lat + 1) + 128, U24(lon + 1) - 128}), first.line.points[1]);
  // The box is made from the corrected points that remain; the dropped third point would have
  // reached further north.
  EXPECT_EQ(U24(lat + 1) + 128, first.line.box.north);
  EXPECT_EQ(U24(lat) - 64, first.line.box.south);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrecisionTest, ::testing::Values(0u, 1u));

// The work area's owner filters objects by kind, type and subtype; a refused
// one is not there for the caller, whatever kind it is.
TEST(ObjectTest, TheWorkAreasFilterIsAskedForEveryObject) {
  // Notes each question in the order it comes and refuses one type. The library calls a plain
  // function with an owner pointer, so the static member gets its object back through that
  // pointer.
  struct Filter_t {
    std::vector<std::string> asked;
    std::uint16_t refused = 0;
    static bool Accepts(void* owner, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype) {
      auto* self = static_cast<Filter_t*>(owner);
      self->asked.push_back(std::to_string(kind) + "/" + std::to_string(type) + "/" + std::to_string(subtype));
      return type != self->refused;
    }
  } filter;
  mdbtest::ObjMapFiles_t points, lines;
  points.map = PointMap();
  lines.map = LineMap();
  mdbtest::ObjMap_t pointMap(points, 7), lineMap(lines, 7);
  ASSERT_EQ(0, pointMap.OpenResult());
  ASSERT_EQ(0, lineMap.OpenResult());
  for (MDB_work_area_tag_type* map : {pointMap.get(), lineMap.get()}) map->filter = {&Filter_t::Accepts, &filter};

  filter.refused = 0x22;
  MDB_point_record_type kept = Point(4), refused = Point(6);
  EXPECT_EQ(0, MDB_read_point(pointMap.get(), &kept, nullptr));
  // A refused object gives 3, the same result as an index past the end of the section.
  EXPECT_EQ(3, MDB_read_point(pointMap.get(), &refused, nullptr));
  filter.refused = 6;
  MDB_line_wrapper_type line = Line(1), road = Line(2);
  EXPECT_EQ(0, MDB_read_line(lineMap.get(), &line, MDB_WANT_ALL_POINTS, nullptr));
  EXPECT_EQ(3, MDB_read_line(lineMap.get(), &road, MDB_WANT_ALL_POINTS, nullptr));
  filter.refused = 0x7F;
  MDB_object_record_type area;
  area.indexWord = 1;
  area.subdivision = 7;
  EXPECT_EQ(0, MDB_read_area(lineMap.get(), &area, 0, nullptr));
  area.indexWord = 2;
  EXPECT_EQ(3, MDB_read_area(lineMap.get(), &area, 0, nullptr));
  // There is one entry for each read. Point 5 lies between the two points read, but the filter is
  // not asked about it, so stepping over a record does not count as reading it.
  EXPECT_EQ(filter.asked, (std::vector<std::string>{"4/32/0", "4/34/5", "2/5/0", "2/6/0", "0/5/0", "0/127/0"}));
  // A reset keeps the owner's filter.
  MDB_reset_work_area(lineMap.get());
  EXPECT_EQ(lineMap.get()->filter.owner, &filter);
}

TEST(ObjectTest, RoadReferenceBlocks) {
  mdbtest::ObjMapFiles_t f;
  f.map = SevenSubdivisions();
  f.routingCount = 256;  // one-byte routing-table indexes
  // Block 1: widths X 4 bits, Y none, Z 8 bits: 2 one-byte and 3 two-byte
  // entries. Block 2: Y 4 bits: 3 ten-bit entries.
  LeWriter_t b1;
  // The counts are stored less one, in two fields of four bits: 2 one-byte entries become 1 and 3
  // two-byte entries become 2. Entries 1 to 5 lie in this block and 6 to 8 in the next one.
  b1.U8(0x21).U8(0xAB).U16((2 - 1) | ((3 - 1) << 4));
  b1.U8(0x10).U8(0x11).U8(0x20).U8(0x21).U8(0x30).U8(0x31).U8(0x40).U8(0x41);
  mapfix::LsbBitWriter_t ten;
  // The lower eight bits are the low value, and the expected high value is the upper two bits plus
  // one: 0x155 gives 0x55 and 1 + 1 = 2. In the two-byte entries of the first block the second
  // byte is taken as it stands.
  for (std::uint32_t v : {0x155u, 0x2AAu, 0x3FFu}) ten.Put(v, 10);
  ten.AlignToByte();
  LeWriter_t b2;
  b2.U8(0x04).U8(0xCD).U8(3 - 1).Raw(ten.Bytes());
  f.map.subdivisions[6].roadReferences = Cat({mapfix::EncodeVarint(static_cast<std::uint32_t>(b1.Size())), b1.Bytes(),
                                              mapfix::EncodeVarint(static_cast<std::uint32_t>(b2.Size())), b2.Bytes()});
  f.map.subdivisions[6].lines = LineRecord(0x01, 0, 0, 0, Stream({{1, 1}}));
  mdbtest::ObjMap_t map(f, 3);
  ASSERT_EQ(0, map.OpenResult());
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 7, false));
  EXPECT_EQ(16 | 4, map->objects.subdivision.content);
  ASSERT_EQ(0, MDB_load_object_sections(map.get()));
  struct Row_t {
    std::uint32_t i, routing, low, high;
  };
  const Row_t rows[] = {{1, 0xAB, 0x10, 0}, {2, 0xAB, 0x11, 0}, {3, 0xAB, 0x20, 0x21}, {5, 0xAB, 0x40, 0x41},
                        {6, 0xCD, 0x55, 2}, {8, 0xCD, 0xFF, 4}, {4, 0xAB, 0x30, 0x31}, {7, 0xCD, 0xAA, 3}};
  // The rows cross from the first block into the second, then go back to entry 4 and forward to 7,
  // so the search must also work when the wanted entry lies before the last one read.
  for (const Row_t& r : rows) {
    std::uint32_t routing = 0, low = 0, high = 0;
    ASSERT_EQ(0, MDB_find_road_reference(map.get(), r.i, &routing, &low, &high)) << r.i;
    EXPECT_EQ(r.routing, routing) << r.i;
    EXPECT_EQ(r.low, low) << r.i;
    EXPECT_EQ(r.high, high) << r.i;
  }
  // Entry by entry from the second, across the block end, to the section end.
  std::uint32_t routing = 0, low = 0, high = 0;
  ASSERT_EQ(0, MDB_find_road_reference(map.get(), 4, &routing, &low, &high));
  std::vector<std::uint32_t> lows;
  while (MDB_read_road_reference_entry(map.get(), &routing, &low, &high) == 0) lows.push_back(low);
  EXPECT_EQ((std::vector<std::uint32_t>{0x40, 0x55, 0xAA, 0xFF}), lows);
  // The two blocks hold 5 + 3 = 8 entries, so 9 is the first index past the end.
  EXPECT_EQ(3, MDB_find_road_reference(map.get(), 9, &routing, &low, &high));
  // The line reader finds the reference and hands it to the road reader at
  // the subdivision's level; this map has no routing graph, so only a road
  // hook can give the road.
  MDB_line_wrapper_type l = Line(MDB_INDEX_ROAD_REFERENCE | 3);
  // The read fails, yet the routing index and both values must already be in the record, since
  // they come from the reference and not from the road.
  EXPECT_EQ(1, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS, nullptr));
  EXPECT_EQ(0xABu, l.routingIndex);
  EXPECT_EQ(0x20u, l.low);
  EXPECT_EQ(0x21u, l.high);
  struct Seen_t {
    int level = -1;
    std::uint32_t routing = 0, wanted = 0;
  } seen;
  // The level is set to one that differs from subdivision 7's level 0. The hook must see the
  // subdivision's level during the call, and the 3 must be back afterwards.
  map->currentLevel = 3;
  map->roadHookUser = &seen;
  map->roadHook = [](void* user, MDB_work_area_tag_type* m, MDB_line_wrapper_type* road, std::uint32_t wanted,
                     int stage, int) {
    auto* s = static_cast<Seen_t*>(user);
    s->level = m->currentLevel;
    s->routing = road->routingIndex;
    s->wanted = wanted;
    road->line.points.push_back(MDB_point_type{1, 2});
    // At the stage before the road is read, 0 means that the hook has supplied the road. A call at
    // another stage would give 5 and add a second point, which the checks below would notice.
    return stage == MDB_ROAD_HOOK_BEFORE ? 0 : 5;
  };
  l = Line(MDB_INDEX_ROAD_REFERENCE | 6);
  ASSERT_EQ(0, MDB_read_line(map.get(), &l, 7, nullptr));
  EXPECT_EQ(map->objects.subdivision.level, seen.level);
  EXPECT_NE(3, seen.level);
  EXPECT_EQ(0xCDu, seen.routing);
  EXPECT_EQ(7u, seen.wanted);
  EXPECT_EQ(1u, l.line.points.size());
  EXPECT_EQ(3, map->currentLevel);  // restored
}

TEST(ObjectTest, BrokenRoadReferenceBlocks) {
  struct Case_t {
    const char* what;
    Bytes_t block;
    std::uint32_t routingCount;
    int result;
  };
  // The first byte of each block is its length, as in the intact blocks above. These errors must
  // give 1, unlike the 3 for an index past the end.
  const Case_t cases[] = {
      {"no routing table", {0x05, 0x01, 0x01, 0x00, 0x10}, 0, 1},
      {"widths of 33 bits", {0x07, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x00}, 10, 1},
      {"shorter than its header", {0x03, 0x21, 0x01}, 10, 1},
      {"entries past the block", {0x07, 0x01, 0x01, 0x0F}, 10, 1},
      {"a length of 0", {0x00, 0x21}, 10, 1},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    mdbtest::ObjMapFiles_t f;
    f.map = SevenSubdivisions();
    f.routingCount = c.routingCount;
    f.map.subdivisions[6].roadReferences = c.block;
    mdbtest::ObjMap_t map(f);
    ASSERT_EQ(0, map.OpenResult());
    ASSERT_EQ(0, MDB_select_subdivision(map.get(), 7, false));
    // Loading the sections still succeeds: the blocks are not examined until an entry is looked
    // up.
    ASSERT_EQ(0, MDB_load_object_sections(map.get()));
    std::uint32_t routing = 0, low = 0, high = 0;
    EXPECT_EQ(c.result, MDB_find_road_reference(map.get(), 1, &routing, &low, &high));
  }
}

}  // namespace

namespace {

TEST(SubdivisionTest, PointerTableOutsideItsBlock) {
  mdbtest::ObjMapFiles_t f;
  f.map = SevenSubdivisions();
  f.map.subdivisions[6].points = Bytes_t(8, 0x22);
  f.map.subdivisions[6].lines = Bytes_t(5, 0x33);
  mapfix::ObjLayout_t layout;
  mdb::MemoryDatabase_t db;
  mdbtest::AddObjMap(db, "P1", f, &layout);
  // Point the lines' start past the end of the block.
  Bytes_t rgn = mapfix::BuildObjRgn(f.map);
  // The two bytes at the start of the block give the start of the lines. 0x40 is 64, while the
  // points and lines together have 13 bytes.
  mdbtest::PutLe(rgn, layout.dataOffset + layout.blockOffsets[6], 0x40, 2);
  // Added under the name used before, so the map opens with the changed RGN and the TRE that was
  // built for the intact one.
  db.Add("P1.RGN", rgn);
  mdb::FileLocation_t location;
  location.database = &db;
  auto map = std::make_unique<MDB_work_area_tag_type>();
  ASSERT_EQ(0, MDB_open_map(map.get(), "P1", nullptr, location));
  ASSERT_EQ(0, MDB_select_subdivision(map.get(), 7, false));
  EXPECT_EQ(1, MDB_load_object_sections(map.get()));
  MDB_point_record_type p = Point(1);
  // The points themselves lie within the block, but a bad pointer table makes the whole
  // subdivision unreadable, and the point reader passes on the same 1.
  EXPECT_EQ(1, MDB_read_point(map.get(), &p, nullptr));
  MDB_close_map_files(map.get());
}

TEST(ObjectTest, TwoThreadsReadOneMap) {
  mdbtest::ObjMapFiles_t f;
  f.map = LineMap();
  // Each added line has three steps and so four points, and the steps vary with k, so a mix-up of
  // lines between the threads would show in the positions.
  for (int k = 0; k < 40; ++k)
    f.map.subdivisions[5].lines =
        Cat({f.map.subdivisions[5].lines, LineRecord(0x01, static_cast<std::uint32_t>(k), static_cast<std::int16_t>(k),
                                                     0, Stream({{k % 7, 1}, {1, -(k % 5)}, {2, 2}}))});
  mdbtest::ObjMap_t map(f, 7);
  ASSERT_EQ(0, map.OpenResult());
  // Every thread has its own work area over the same map.
  auto readAll = [](MDB_work_area_tag_type* wa) {
    std::vector<MDB_point_type> all;
    for (std::uint16_t n : {6, 7}) {
      for (std::uint16_t i = 1;; ++i) {
        MDB_line_wrapper_type l = Line(i, n);
        // Any failure ends the loop, not only the end of the section. The exact count of points
        // checked below is what shows that the reading did not stop early.
        if (MDB_read_line(wa, &l, MDB_WANT_ALL_POINTS, nullptr) != 0) break;
        all.insert(all.end(), l.line.points.begin(), l.line.points.end());
      }
    }
    return all;
  };
  const std::vector<MDB_point_type> expected = readAll(map.get());
  // Subdivision 6 gives 40 lines of four points, and subdivision 7 lines of three, four and two
  // points: 160 + 9 = 169.
  ASSERT_EQ(40u * 4 + 3 + 4 + 2, expected.size());
  auto a = map.OpenAgain(), b = map.OpenAgain();
  ASSERT_TRUE(a && b);
  // Each thread writes to its own entry, and the entries are compared only after both joins, so
  // the test itself needs no lock.
  std::vector<MDB_point_type> got[2];
  std::thread ta([&] {
    for (int r = 0; r < 20; ++r) got[0] = readAll(a.get());
  });
  std::thread tb([&] {
    for (int r = 0; r < 20; ++r) got[1] = readAll(b.get());
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(got[0] == expected);
  EXPECT_TRUE(got[1] == expected);
  MDB_close_map_files(a.get());
  MDB_close_map_files(b.get());
}

}  // namespace
