// Cities, regions and countries: record layouts, language groups and the
// resolution of a city into its labels.
#include "MDB_Place.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <random>

using mapfix::LeWriter_t;

namespace {

// Builds an LBL image in memory with small country, region and city tables, then checks how
// records are read, how a language picks a record within a group, and how a city leads to its
// region and country labels. SetUp writes the tables back to back after 16 zero bytes, and Put
// turns each into the descriptor kept in the map's label header. Records are numbered from 1 and
// refer to each other by number, so inserting one shifts both references and expected results. The
// last test damages the same bytes and descriptors.
MDB_table_type Put(LeWriter_t& w, std::uint16_t recordSize, std::uint32_t flags,
                   const std::function<void(LeWriter_t&)>& records) {
  MDB_table_type t;
  t.offset = static_cast<std::uint32_t>(w.Size());
  records(w);
  t.size = static_cast<std::uint32_t>(w.Size()) - t.offset;
  t.recordSize = recordSize;
  // The division relies on the lambda writing whole records: five countries of 3 + 1 + 2 bytes
  // give 30 / 6 = 5.
  t.count = t.size / recordSize;
  t.flags = flags;
  return t;
}

// The group sits in the two bits above a 22-bit label: 0x201 with group 1 is stored as 0x400201
// and must read back as label 0x201, first of its group.
std::uint32_t Marker(std::uint32_t group) { return group << 22; }

class PlaceTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    LeWriter_t w;
    w.Zeros(16);
    MDB_lbl_header_type& h = map.lblHeader;
    h.words410[1] = 300;  // country numbers take two bytes
    // Countries: label with marker, language byte, number + 1.
    h.countries = Put(w, 6, 3, [](LeWriter_t& c) {
      c.U24(0x100).U8(0).U16(0);
      // The byte 0x40 reads back as kind bits 1 and language 0, and the stored 10 as country value
      // 9.
      c.U24(0x201 | Marker(1)).U8(0x40 | 0).U16(10);
      c.U24(0x202 | Marker(2)).U8(5).U16(0);
      c.U24(0x203 | Marker(3)).U8(7).U16(0);
      c.U24(0x500).U8(0).U16(0);
    });
    // Regions: country, label with marker, language byte.
    h.regions = Put(w, 6, 1, [](LeWriter_t& r) {
      r.U16(3).U24(0x1001 | Marker(1)).U8(0);
      r.U16(3).U24(0x1002 | Marker(3)).U8(7);
      r.U16(1).U24(0x1003).U8(0);
    });
    // Cities: label or point, reference, extension.
    h.cities = Put(w, 7, 1, [](LeWriter_t& c) {
      c.U24(0x2001).U16(1).U16(0);                                      // 1: region 1
      c.U24(0x2002).U16(0x4000 | 5).U16(0);                             // 2: country 5
      // The index is pieced together: 0x34 is its low byte, the 2 in the extension gives 0x0234,
      // and the extension's 0x2000 appears as 0x8000, making 0x8234.
      c.U8(0x34).U16(0x0102).U16(0x8000 | 3).U16((2u << 8) | 0x2000);  // 3: an extended point
      // Without the 0x2000 bit the index would be 0x1034, which does not fit in 12 bits, so
      // reading this city must give 1.
      c.U8(0x34).U16(0x0102).U16(0x8000 | 3).U16(0x10u << 8);          // 4: a 13-bit index
      c.U24(0x3001).U16(2).U16((1u << 14) | 0);                         // 5-7: a group
      // The extension holds the group in its top two bits, the kind bits from bit 6 and the
      // language at the bottom: here 2, 2 and 5.
      c.U24(0x3002).U16(2).U16((2u << 14) | 5 | (2u << 6));
      c.U24(0x3003).U16(2).U16((3u << 14) | 7);
      c.U24(0x2008).U16(9).U16(0);                                      // 8: region 9 is not there
    });
    map.lbl = mdbtest::Mem(w.Bytes(), GetParam());
  }
  void TearDown() override { MDB_reset_work_area(&map); }

  MDB_place_type Read(std::uint8_t kind, std::uint32_t n, int* rc) {
    MDB_place_type p;
    p.kind = kind;
    p.number = n;
    *rc = MDB_read_place(&map, &p);
    return p;
  }
  MDB_work_area_tag_type map;
};

}  // namespace

TEST_P(PlaceTest, RecordsOfEachKind) {
  int rc = -1;
  MDB_place_type p = Read(MDB_PLACE_COUNTRY, 2, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(p.label, 0x201u);
  EXPECT_EQ(p.group, MDB_GROUP_FIRST);
  EXPECT_EQ(p.kindBits, 1);
  EXPECT_EQ(p.countryValue, 9u);
  p = Read(MDB_PLACE_REGION, 2, &rc);
  EXPECT_EQ(p.reference, 3);
  EXPECT_EQ(p.label, 0x1002u);
  EXPECT_EQ(p.language, 7);
  EXPECT_EQ(p.group, MDB_GROUP_LAST);
  p = Read(MDB_PLACE_CITY, 6, &rc);
  EXPECT_EQ(p.label, 0x3002u);
  EXPECT_EQ(p.language, 5);
  EXPECT_EQ(p.kindBits, 2);
  EXPECT_EQ(p.group, MDB_GROUP_INSIDE);
  // A city given by a point has no label.
  p = Read(MDB_PLACE_CITY, 3, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(p.label, 0xFFFFFFFFu);
  EXPECT_EQ(p.point.index, 0x8234);
  EXPECT_EQ(p.point.subdivision, 0x0102);
  EXPECT_EQ(p.reference, 3);
  // Failures.
  const std::vector<std::tuple<std::uint8_t, std::uint32_t, int>> bad{
      {MDB_PLACE_CITY, 0, 3}, {MDB_PLACE_CITY, 9, 3}, {MDB_PLACE_COUNTRY, 6, 3}, {MDB_PLACE_CITY, 4, 1}, {4, 1, 1}};
  // Numbers outside a table give 3, such as city 9 of eight; the oversized point index and the
  // kind 4 give 1.
  for (const auto& [kind, n, want] : bad) {
    Read(kind, n, &rc);
    EXPECT_EQ(rc, want) << int(kind) << " " << n;
  }
}

TEST_P(PlaceTest, LanguageGroups) {
  int rc = -1;
  MDB_place_type p = Read(MDB_PLACE_CITY, 6, &rc);
  MDB_place_type q = p;
  EXPECT_EQ(MDB_find_place_language(&map, &q, 7), 0);
  EXPECT_EQ(q.number, 7u);
  q = p;
  // No record of the group 5-7 has language 9, so the search falls back to its first record.
  EXPECT_EQ(MDB_find_place_language(&map, &q, 9), 0);
  EXPECT_EQ(q.number, 5u);
  q = Read(MDB_PLACE_CITY, 7, &rc);
  // The search also finds records in front of the one it starts from.
  EXPECT_EQ(MDB_find_place_language(&map, &q, 5), 0);
  EXPECT_EQ(q.number, 6u);
  // A record alone stays whatever the language.
  q = Read(MDB_PLACE_CITY, 1, &rc);
  EXPECT_EQ(MDB_find_place_language(&map, &q, 5), 0);
  EXPECT_EQ(q.number, 1u);
  // Steps stop at the group's ends.
  q = Read(MDB_PLACE_CITY, 7, &rc);
  // City 8 follows in the table, so the group marker, not the table's end, has to stop this step.
  // The failed step must leave q on 7 for the next one to reach 6.
  EXPECT_EQ(MDB_step_place(&map, &q, true), 3);
  EXPECT_EQ(MDB_step_place(&map, &q, false), 0);
  EXPECT_EQ(q.number, 6u);
  q = Read(MDB_PLACE_CITY, 5, &rc);
  EXPECT_EQ(MDB_step_place(&map, &q, false), 3);
  EXPECT_EQ(q.number, 5u);
}

TEST_P(PlaceTest, ResolvingCities) {
  struct Case_t {
    std::uint32_t city;
    std::uint8_t language;
    int rc;
    std::uint32_t cityLabel, regionLabel, countryLabel;
    MDB_point_reference_type point;
  };
  // City 1 in language 5 shows that each level chooses for itself: regions 1-2 lack that language
  // and give the first label, 0x1001, while countries 2-4 have it and give 0x202.
  const std::vector<Case_t> cases{
      // Region 1 is a group (languages 0, 7) in country 3, itself a group.
      {1, 7, 0, 0x2001, 0x1002, 0x203, {0, 0}},
      {1, 5, 0, 0x2001, 0x1001, 0x202, {0, 0}},
      // Straight to country 5; no region.
      {2, 7, 0, 0x2002, 0, 0x500, {0, 0}},
      // A point stands for the city; region 3 is alone, in country 1.
      {3, 7, 0, 0, 0x1003, 0x100, {0x8234, 0x0102}},
      {8, 7, 0, 0x2008, 0, 0, {0, 0}},
      {0, 7, 3, 0, 0, 0, {0, 0}},
  };
  for (const Case_t& c : cases) {
    // The outputs start with values no case expects, so an expected 0 proves that the call wrote
    // it, even when it fails for city 0.
    MDB_point_reference_type point{7, 7};
    std::uint32_t city = 9, region = 9, country = 9;
    EXPECT_EQ(MDB_resolve_lbl_city(&map, c.city, &point, &city, &region, &country, c.language), c.rc) << c.city;
    EXPECT_EQ(city, c.cityLabel) << c.city;
    EXPECT_EQ(region, c.regionLabel) << c.city;
    EXPECT_EQ(country, c.countryLabel) << c.city;
    EXPECT_EQ(point.index, c.point.index) << c.city;
    EXPECT_EQ(point.subdivision, c.point.subdivision) << c.city;
  }
  // Outputs are optional.
  std::uint32_t country = 0;
  EXPECT_EQ(MDB_resolve_lbl_city(&map, 1, nullptr, nullptr, nullptr, &country, 0), 0);
  EXPECT_EQ(country, 0x201u);
}

// Damaged tables and records: every call ends with a result code, and a
// group walk never runs past its table.
TEST_P(PlaceTest, DamagedTablesFailCleanly) {
  std::mt19937 rng(121);
  const mapfix::Bytes_t good = [&] {
    // Cities are written last, so the end of their table is the end of the image.
    std::vector<std::uint8_t> b(map.lblHeader.cities.offset + map.lblHeader.cities.size);
    MDB_eplt_read(map.lbl, 0, b.data(), static_cast<std::uint32_t>(b.size()));
    return b;
  }();
  // Each round may alter one descriptor, so the intact header is kept here and put back before the
  // next damage.
  const MDB_lbl_header_type header = map.lblHeader;
  for (int round = 0; round < 300; ++round) {
    mapfix::Bytes_t b = good;
    for (int i = 0; i < 6; ++i) b[16 + rng() % (b.size() - 16)] = static_cast<std::uint8_t>(rng());
    // One round in five cuts the image short, leaving descriptors that can point beyond its end.
    if (rng() % 5 == 0) b.resize(16 + rng() % (b.size() - 16));
    map.lbl = mdbtest::Mem(b, GetParam());
    map.lblHeader = header;
    MDB_table_type* tables[] = {&map.lblHeader.cities, &map.lblHeader.regions, &map.lblHeader.countries};
    MDB_table_type& t = *tables[rng() % 3];
    // Sizes 0 to 8 include zero and records too short for their fields.
    if (rng() % 2) t.recordSize = static_cast<std::uint16_t>(rng() % 9);
    if (rng() % 2) t.count = rng() % 20;
    if (rng() % 2) t.flags = rng() % 4;
    for (std::uint32_t city = 0; city < 12; ++city) {
      MDB_point_reference_type point;
      std::uint32_t a = 0, r = 0, c = 0;
      // Damage may still leave a city readable, so any code up to 3 is accepted.
      EXPECT_LE(MDB_resolve_lbl_city(&map, city, &point, &a, &r, &c, static_cast<std::uint8_t>(rng() % 8)), 3);
    }
  }
}

// Each test is repeated for every value of ViewSizes(), which the fixture passes on to Mem.
INSTANTIATE_TEST_SUITE_P(Views, PlaceTest, ::testing::ValuesIn(mdbtest::ViewSizes()));
