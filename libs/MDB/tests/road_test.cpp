// Road records and the search of the road index by road name, from NET and
// LBL bytes written field by field.
#include "MDB_Road.h"
#include "MDB_RoadNet.h"
#include "MDB_Util.h"
#include "MdbTest.h"
#include "ObjTest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using mapfix::Bytes_t;
using mapfix::LeWriter_t;
using mdbtest::U24;

namespace {

constexpr std::uint32_t kLast = 0x800000;

// 8-bit labels (encoding 9) in an LBL label area starting at 16.
class Labels_t {
 public:
  Labels_t() { m_bytes.assign(17, 0); }
  std::uint32_t Add(const std::string& text) {
    const auto at = static_cast<std::uint32_t>(m_bytes.size() - 16);
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_bytes.push_back(0);
    return at;
  }
  void Attach(MDB_work_area_tag_type& map, std::uint32_t block) const {
    map.lblHeader.labelOffset = 16;
    map.lblHeader.labelSize = static_cast<std::uint32_t>(m_bytes.size() - 16);
    map.lblHeader.labelEncoding = 9;
    map.lbl = mdbtest::Mem(m_bytes, block);
  }
  Bytes_t m_bytes;
};

// Four roads of one label each, and a road index sorted by the short form
// of their names, then by the whole name.
class RoadSearch_t : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    Labels_t labels;
    const char* names[] = {"Amber Way", "North\x1E" "Cove", "South\x1E" "Cove", "Dune Path"};
    LeWriter_t w;
    w.Zeros(8);
    std::uint32_t offsets[4];
    for (int i = 0; i < 4; ++i) {
      offsets[i] = static_cast<std::uint32_t>(w.Size()) - 8;
      w.U24(labels.Add(names[i]) | kLast).U8(0x04).U24(0x100).U8(0x81).U8(1).U16(1);
    }
    const auto roadSize = static_cast<std::uint32_t>(w.Size()) - 8;
    const auto index = static_cast<std::uint32_t>(w.Size());
    for (std::uint32_t o : offsets) w.U24(o);
    w.U24(0x3FFFF0);  // a fifth entry naming no road
    map.net[0] = mdbtest::Mem(w.Bytes(), GetParam());
    map.netHeader.roadOffset = 8;
    map.netHeader.roadSize = roadSize;
    map.netHeader.roadIndex = {index, 15, 3, 5, 0};
    labels.Attach(map, GetParam());
  }
  void TearDown() override { MDB_reset_work_area(&map); }
  MDB_work_area_tag_type map;
};

TEST_P(RoadSearch_t, RoadIndexByName) {
  struct Case_t {
    const char *first, *second;
    std::int32_t run, at;
  };
  const Case_t cases[] = {
      {"Amber Way", "Amber Way", 1, 0}, {"Cove", "North Cove", 1, 1}, {"Cove", "South Cove", 1, 2},
      {"Dune Path", "Dune Path", 1, 3}, {"Cove", "West Cove", 0, 3},  {"Birch", "Birch", 0, 1},
      {"Amber", "Amber", 0, 0},
  };
  for (const Case_t& c : cases) {
    MDB_road_label_search_type s;
    s.map = &map;
    s.first = c.first;
    s.second = c.second;
    std::int32_t at = -1;
    EXPECT_EQ(MDB_binary_search(MDB_compare_road_label, &s, 0, 3, &at), c.run) << c.second;
    EXPECT_EQ(at, c.at) << c.second;
    EXPECT_EQ(s.failure, 0);
  }
  // An entry that names no road fails the comparison and keeps the failure.
  MDB_road_label_search_type s;
  s.map = &map;
  s.first = s.second = "Zed";
  EXPECT_EQ(MDB_compare_road_label(&s, 4), 3);
  EXPECT_EQ(s.failure, 3);
  EXPECT_EQ(s.record, 4);
  EXPECT_EQ(MDB_compare_road_label(&s, 9), 3);  // beyond the index
  EXPECT_EQ(s.failure, 3);
}

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kHasValue = 0x400000;

std::uint8_t Varint(std::uint32_t v) { return static_cast<std::uint8_t>((v << 1) | 1); }

// Classic road records on a map whose levels 0 and 2 carry subdivisions.
class ClassicRoad_t : public ::testing::TestWithParam<std::uint32_t> {
 public:
  void SetUp() override {
    LeWriter_t w;
    w.Zeros(8);
    // Road 1: four labels without a last mark, the second with a value;
    // no class byte; counts 2 and 1.
    road1 = static_cast<std::uint32_t>(w.Size()) - 8;
    w.U24(0x101).U24(0x102 | kHasValue).U24(0x123456).U24(0x103).U24(0x104);
    w.U8(0x04).U24(0x10).U8(0x02).U8(0x81);
    after1 = static_cast<std::uint32_t>(w.Size());
    w.U24(0x000701).U24(0x000702).U24(0x000703);
    // Road 2: three labels; in front, language codes of 4 bits, two bytes of
    // direction codes, the second byte and the class byte; 16-bit counts.
    w.U8(0x65).U8(0x07).U8(0x21).U8(0x0C).U8(0x0B).U8(0x25);
    road2 = static_cast<std::uint32_t>(w.Size()) - 8;
    w.U24(0x201).U24(0x202).U24(0x203 | kLast).U8(0xFB).U24(0x20).U16(0x8003);
    after2 = static_cast<std::uint32_t>(w.Size());
    w.U24(0).U24(0).U24(0);
    // Road 3: one label, class byte only.
    w.U8(0x04);
    road3 = static_cast<std::uint32_t>(w.Size()) - 8;
    w.U24(0x301 | kLast).U8(0x00).U24(0x30).U8(0x81).U24(0);
    map.net[0] = mdbtest::Mem(w.Bytes(), GetParam());
    map.netHeader.roadOffset = 8;
    map.netHeader.roadSize = static_cast<std::uint32_t>(w.Size()) - 8;
    map.levels.lowest = 0;
    map.levels.resolution[0] = 24;
    map.levels.resolution[2] = 20;
    map.netHeader.levelIndex[0] = 0;
    map.netHeader.levelIndex[2] = 1;
    map.currentLevel = 0;
  }
  void TearDown() override { MDB_reset_work_area(&map); }
  MDB_work_area_tag_type map;
  std::uint32_t road1 = 0, road2 = 0, road3 = 0, after1 = 0, after2 = 0;
};

TEST_P(ClassicRoad_t, Fields) {
  MDB_road_record_type r;
  r.netOffset = road1;
  ASSERT_EQ(MDB_read_road(&map, &r, 0, nullptr, 0), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(r.labels, r.labels + 4), (std::vector<std::uint32_t>{0x101, 0x102, 0x103, 0x104}));
  EXPECT_EQ(std::vector<std::uint32_t>(r.labelValues, r.labelValues + 4),
            (std::vector<std::uint32_t>{kNone, 0x123456, kNone, kNone}));
  EXPECT_EQ(r.classByte, 240);  // flags bit 2: no class byte
  EXPECT_EQ(r.length, 0x1000u);
  EXPECT_EQ(r.referencesAtLevel, 2);
  EXPECT_EQ(r.referenceIndex, 0);
  EXPECT_EQ(r.firstReference, after1);
  EXPECT_EQ(r.optionalPart, after1 + 9);
  EXPECT_EQ(r.lastLevel, 2);  // level 1 has no resolution
  EXPECT_EQ(r.north, 0x40000000);
  EXPECT_EQ(r.west, static_cast<std::int32_t>(0x80000000u));
  // The working level on level 2: its references follow the two of level 0.
  map.currentLevel = 2;
  ASSERT_EQ(MDB_read_road(&map, &r, 1, nullptr, 0), 0);
  EXPECT_EQ(r.referencesAtLevel, 1);
  EXPECT_EQ(r.referenceIndex, 0);
  EXPECT_EQ(r.levelFlag, 1);
  EXPECT_EQ(r.firstReference, after1 + 6);

  map.currentLevel = 0;
  r = {};
  r.netOffset = road2;
  ASSERT_EQ(MDB_read_road(&map, &r, 1, nullptr, 0), 0);
  EXPECT_EQ(r.classByte, 0x25);
  EXPECT_EQ(r.secondByteBit, 1);
  EXPECT_EQ(r.flag1Bit, 1);
  EXPECT_EQ(r.flag3Bit, 0);     // only when the NET header asks for it
  EXPECT_EQ(r.addressData, 0);  // only with a node-information size
  EXPECT_EQ(r.sidesSwapped, 1);
  EXPECT_EQ(r.nodeEntries, 1);
  EXPECT_EQ(std::vector<int>(r.directions, r.directions + 4), (std::vector<int>{1, 2, 12, 0}));
  EXPECT_EQ(std::vector<int>(r.languages, r.languages + 4), (std::vector<int>{5, 6, 7, 0}));
  EXPECT_EQ(r.referencesAtLevel, 3);
  EXPECT_EQ(r.referenceIndex, 2);
  EXPECT_EQ(r.optionalPart, after2 + 9);
  map.netHeader.word55 = 2;
  map.netHeader.indexShift = 5;
  ASSERT_EQ(MDB_read_road(&map, &r, 0, nullptr, 0), 0);
  EXPECT_EQ(r.flag3Bit, 1);
  EXPECT_EQ(r.addressData, 1);

  r.netOffset = road3;
  ASSERT_EQ(MDB_read_road(&map, &r, 0, nullptr, 0), 0);
  EXPECT_EQ(r.classByte, 0x04);
  EXPECT_EQ(r.labels[1], kNone);
  r.netOffset = kNone;
  EXPECT_EQ(MDB_read_road(&map, &r, 0, nullptr, 0), 3);
  r.netOffset = map.netHeader.roadSize;
  EXPECT_EQ(MDB_read_road(&map, &r, 0, nullptr, 0), 3);
}

TEST_P(ClassicRoad_t, AddressData) {
  // The optional part written on its own, after the roads.
  LeWriter_t w;
  w.Zeros(32);
  w.U16(0x0804).U16(0x0123);        // head: 5 numbers, a ZIP record
  w.U8(2).U8(0xAA).U8(0xBB);        // city data: a 1-byte length
  w.U8(3).U8(1).U8(2).U8(3);        // number data
  w.U8(0x80 | (2 << 5) | 1).U8(0).U8(0);  // two node entries after two skipped bytes
  w.U8(0x04 | (1 << 4) | 1).U8(0xCC).U8(0xDD);  // bytes of (F >> 4) + 1
  w.U8((5 << 3) | 2).U8(2);                     // a number of two bytes
  w.U8(Varint(3)).U8(0x03).U16(0xFFFF);         // a part skipped to its end
  w.U8(Varint(2)).U8(0xEE).U8(0xEE);            // data behind a class without high nibble
  w.U24(0xBEEF);                                // the trailing value
  map.net[0] = mdbtest::Mem(w.Bytes(), GetParam());
  map.lblHeader.tables6to10[1].count = 300;
  map.lblHeader.cities.count = 40;
  MDB_road_record_type r;
  r.labels[0] = 0x10;
  r.labels[1] = 0;
  r.optionalPart = 32;
  r.addressData = 1;
  r.nodeEntries = 1;
  r.sidesSwapped = 1;
  r.classByte = 0x08;
  MDB_road_address_type a;
  ASSERT_EQ(MDB_read_road_address(&map, &r, &a, nullptr), 0);
  EXPECT_EQ(a.sides[0][0], 2);
  EXPECT_EQ(a.sides[1][1], 1);
  EXPECT_EQ(a.labelCount[0], 1);  // the label 0 ends the count
  EXPECT_EQ(a.zipRecord, 0x123u);
  EXPECT_EQ(a.zipCount, 5u);
  EXPECT_EQ(a.cityLength, 2u);
  EXPECT_EQ(a.cityPosition, 37u);
  EXPECT_EQ(a.numberLength, 3u);
  EXPECT_EQ(a.numberPosition, 40u);
  EXPECT_EQ(a.numbers, 5u);
  EXPECT_EQ(a.partSize, 11u);
  ASSERT_EQ(a.nodeCount, 2u);
  EXPECT_EQ(a.nodes[0].flags, 1);
  EXPECT_EQ(a.nodes[0].position, 47u);
  EXPECT_EQ(a.nodes[0].length, 2u);
  EXPECT_EQ(a.nodes[1].flags, 2);
  EXPECT_EQ(a.nodes[1].references[0], 5u + 32 * 2 + 1);
  EXPECT_EQ(a.nodes[1].references[1], 5u);
  EXPECT_EQ(a.nodes[2].flags, 255);
  EXPECT_EQ(a.extraLength, 2u);
  EXPECT_EQ(a.extraPosition, 56u);
  EXPECT_EQ(a.trailingValue, 0xBEEFu);
  // Without address data the node byte comes first.
  r.addressData = 0;
  r.optionalPart = 43;
  r.classByte = 0xF0;
  ASSERT_EQ(MDB_read_road_address(&map, &r, &a, nullptr), 0);
  EXPECT_EQ(a.nodeCount, 2u);
  EXPECT_EQ(a.partSize, 0u);
  EXPECT_EQ(a.trailingValue, kNone);
  // Routing data that name roads through the road index: a road the index
  // does not hold is reported as 1.
  map.nodHeader.area103.size = 4;
  EXPECT_EQ(MDB_read_road_address(&map, &r, &a, nullptr), 1);
}

// Routing data whose NOD value at 107 is not 0: the road's entry in the road
// index places its address data, which are read as a forward bit stream.
class PlacedAddress_t : public ::testing::TestWithParam<std::uint32_t> {
 public:
  void SetUp() override {
    Labels_t labels;
    lane = labels.Add("Quarry Lane");
    LeWriter_t w;
    w.Zeros(8);
    // The road: one label; no class byte, address data, node entries; one
    // line reference; then its optional part.
    road = static_cast<std::uint32_t>(w.Size()) - 8;
    w.U24(lane | kLast).U8(0x04 | 0x10 | 0x40).U24(0x10).U8(0x81).U24(0x000101);
    optional = static_cast<std::uint32_t>(w.Size());
    w.U16(0x8804);         // 5 numbers; a ZIP record; city data; no number data
    w.U8(0x07);            // ZIP record 7, one byte for 10 ZIP records
    w.U8(2).U8(0xC1).U8(0xC2);  // two bytes of city data
    w.U8((1 << 5) | 1).U8(0xEE).U8(0xEE);  // one node entry after two skipped bytes
    w.U8((3 << 3) | 1).U8(1);               // number 3 + 32 x 1, two bytes for 40 cities << 3
    // What the road's record once said: other bytes, elsewhere.
    decoy = static_cast<std::uint32_t>(w.Size());
    w.U16(0x03FF).U8(9).U8(0).U8(0).U8(0);
    const auto index = static_cast<std::uint32_t>(w.Size());
    w.U24(road);
    // A bit-stream road area: a record without labels whose optional part
    // (sides swapped) holds ZIP data only.
    bitArea = static_cast<std::uint32_t>(w.Size());
    w.U8(0x02 | 0x10).U8(Varint(5));
    bitOptional = static_cast<std::uint32_t>(w.Size());
    w.U16(0xB002).U8(1).U8(0x5A).U8(0x00);  // 3 numbers; one ZIP byte; no node entries
    map.net[0] = mdbtest::Mem(w.Bytes(), GetParam());
    map.netHeader.roadOffset = 8;
    map.netHeader.roadSize = index - 8;
    map.netHeader.roadIndex = {index, 3, 3, 1, 0};
    map.netHeader.indexShift = 5;  // records carry address data
    map.nodHeader.area103.size = 4;
    map.lblHeader.tables6to10[1].count = 10;
    map.lblHeader.cities.count = 40;
    map.levels.lowest = 0;
    map.levels.resolution[0] = 24;
    map.netHeader.levelIndex[0] = 0;
    labels.Attach(map, GetParam());
  }
  void TearDown() override { MDB_reset_work_area(&map); }
  MDB_work_area_tag_type map;
  std::uint32_t lane = 0, road = 0, optional = 0, decoy = 0, bitArea = 0, bitOptional = 0;
};

TEST_P(PlacedAddress_t, TheIndexEntryPlacesTheData) {
  // The caller's record points elsewhere; the entry found by the road's name
  // leads to the record that holds the data.
  MDB_road_record_type r;
  r.netOffset = road;
  r.labels[0] = lane;
  r.optionalPart = decoy;
  r.addressData = 1;
  r.nodeEntries = 1;
  MDB_road_address_type a;
  ASSERT_EQ(MDB_read_road_address(&map, &r, &a, nullptr), 0);
  EXPECT_EQ(a.head, 0x8804);
  EXPECT_EQ(a.zipRecord, 7u);
  EXPECT_EQ(a.zipCount, 5u);
  EXPECT_EQ(a.cityLength, 2u);
  EXPECT_EQ(a.cityPosition, optional + 4);
  EXPECT_EQ(a.numberLength, 0u);
  EXPECT_EQ(a.numbers, 5u);
  EXPECT_EQ(a.partSize, 6u);
  ASSERT_EQ(a.nodeCount, 1u);
  EXPECT_EQ(a.nodes[0].flags, 1);
  EXPECT_EQ(a.nodes[0].references[0], 36u);
  EXPECT_EQ(a.nodes[0].references[1], 5u);
  EXPECT_EQ(a.trailingValue, kNone);
  EXPECT_EQ(a.labelCount[0], 1);

  // An entry handed in places the data in the bit-stream road area.
  map.netHeader.area67Offset = bitArea;
  map.netHeader.area67Size = 8;
  MDB_road_index_entry_type entry;
  entry.roadOffset = 0;
  ASSERT_EQ(MDB_read_road_address(&map, &r, &a, &entry), 0);
  EXPECT_EQ(a.head, 0xB002);
  EXPECT_EQ(a.zipLength, 1u);
  EXPECT_EQ(a.zipPosition, bitOptional + 3);
  EXPECT_EQ(a.cityLength, 0u);
  EXPECT_EQ(a.numbers, 3u);
  EXPECT_EQ(a.partSize, 4u);
  EXPECT_EQ(a.nodeCount, 0u);
  // An entry outside the road area gives the reader's failure.
  entry.roadOffset = 8;
  EXPECT_EQ(MDB_read_road_address(&map, &r, &a, &entry), 1);
}

TEST_P(ClassicRoad_t, BitStreamRecords) {
  LeWriter_t w;
  w.Zeros(6);
  w.U8(0x3F).U24(0x501 | kHasValue).U24(0x502 | kLast);
  w.U8(Varint(2)).U8(0x11).U8(0x22);  // the part of flags bit 1
  const auto extras = static_cast<std::uint32_t>(w.Size());
  w.U8(0x01 | 0x02 | 0x08 | 0x10 | 0x40).U8(0x43).U8(0x09).U24(0xABCD);
  w.U8(Varint(1)).U8(0x33).U8(0x02);
  const auto end = static_cast<std::uint32_t>(w.Size());
  w.U8(0x00);  // a record without labels
  map.net[0] = mdbtest::Mem(w.Bytes(), GetParam());
  map.netHeader.area67Offset = 4;
  map.netHeader.area67Size = end + 1 - 4;
  map.netHeader.area67Byte = 0;
  map.treHeader.north = 100;
  map.treHeader.west = -100;
  MDB_road_record_type r;
  r.netOffset = 2;
  ASSERT_EQ(MDB_read_road(&map, &r, 0, nullptr, 0), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(r.labels, r.labels + 4), (std::vector<std::uint32_t>{0x501, 0x502, kNone, kNone}));
  EXPECT_EQ(r.classByte, 240 + 2 + 8);  // the first label without bit 22 is the second; a trailing value
  EXPECT_EQ(r.addressData, 1);
  EXPECT_EQ(r.optionalPart, 14u);
  EXPECT_EQ(std::vector<int>(r.directions, r.directions + 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(std::vector<int>(r.languages, r.languages + 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(r.trailingValue, 0xABCDu);
  EXPECT_EQ(r.skipped[0], extras + 6);
  EXPECT_EQ(r.skipped[1], 0u);
  EXPECT_EQ(r.extrasValue, 1);
  EXPECT_EQ(r.extrasEnd, end);
  EXPECT_EQ(r.flag2Bit, 1);
  EXPECT_EQ(r.secondByteBit, 1);
  EXPECT_EQ(r.sidesSwapped, 1);
  EXPECT_EQ(r.nodeEntries, 1);
  EXPECT_EQ(r.referencesAtLevel, 0xFFFF);
  EXPECT_EQ(r.north, 100);
  EXPECT_EQ(r.west, -100);
  r.netOffset = end - 4;
  ASSERT_EQ(MDB_read_road_bits(&map, &r, 0), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(r.labels, r.labels + 2), (std::vector<std::uint32_t>{0, kNone}));
  r.netOffset = end + 1 - 4;
  EXPECT_EQ(MDB_read_road_bits(&map, &r, 0), 1);
}

TEST_P(ClassicRoad_t, DamagedRecordsNeverCrash) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(map.net[0]->GetSize()));
  map.net[0]->Seek(0);
  map.net[0]->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::mt19937 rng(120);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> b = bytes;
    for (int i = 0; i < 4; ++i) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    map.net[0] = mdbtest::Mem(b, 1 + rng() % 7);
    map.netHeader.area67Size = rng() % 2 ? 0 : static_cast<std::uint32_t>(b.size());
    map.nodHeader.area103.size = rng() % 4 == 0 ? 1 : 0;
    map.netHeader.indexShift = static_cast<std::uint8_t>(rng() % 2);
    for (std::uint32_t off = 0; off < b.size(); ++off) {
      MDB_road_record_type r;
      r.netOffset = off;
      EXPECT_LE(MDB_read_road(&map, &r, 1, nullptr, 0), 3);
      r.optionalPart = off;
      r.addressData = 1;
      r.nodeEntries = 1;
      MDB_road_address_type a;
      EXPECT_LE(MDB_read_road_address(&map, &r, &a, nullptr), 3);
    }
  }
}

// Road boxes from the road's lines on a map with objects.
TEST(RoadBoxTest, FromTheLinesOfTheLowestLevel) {
  mdbtest::ObjMapFiles_t f;
  f.map.levels = {{2, true, 16, 1}, {1, true, 20, 1}, {0, true, 24, 1}};
  f.map.subdivisions.resize(3);
  for (int i = 0; i < 3; ++i) {
    f.map.subdivisions[static_cast<std::size_t>(i)].centreLongitude = 0x7000;
    f.map.subdivisions[static_cast<std::size_t>(i)].centreLatitude = -0x3800;
    f.map.subdivisions[static_cast<std::size_t>(i)].nextLevel = static_cast<std::uint16_t>(i + 2 < 4 ? i + 2 : 0);
  }
  auto stream = [](std::vector<std::pair<std::int32_t, std::int32_t>> deltas) {
    mapfix::PackedStream_t s;
    s.longitudeNibble = 4;
    s.latitudeNibble = 4;
    s.deltas = std::move(deltas);
    return mapfix::EncodePackedStream(s);
  };
  auto line = [](std::int16_t dlon, std::int16_t dlat, const Bytes_t& s) {
    LeWriter_t w;
    w.U8(0x05).U24(0x11).U16(static_cast<std::uint16_t>(dlon)).U16(static_cast<std::uint16_t>(dlat));
    w.U8(static_cast<std::uint32_t>(s.size() - 1));
    Bytes_t b = w.Bytes();
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  Bytes_t lines = line(5, -5, stream({{2, 1}, {3, -1}}));
  const Bytes_t second = line(-2, 3, stream({{-5, 6}}));
  lines.insert(lines.end(), second.begin(), second.end());
  f.map.subdivisions[2].lines = lines;
  mdbtest::ObjMap_t map(f, 7);
  ASSERT_EQ(map.OpenResult(), 0);
  ASSERT_EQ(map->levels.lowest, 0);
  LeWriter_t w;
  w.Zeros(2);
  const std::uint32_t one = 0;  // one line on the lowest level
  w.U24(0x10 | kLast).U8(0x04).U24(0).U8(0x81).U8(1).U16(3);
  const auto two = static_cast<std::uint32_t>(w.Size()) - 2;  // two lines, then one on level 1
  w.U24(0x10 | kLast).U8(0x04).U24(0).U8(0x02).U8(0x81).U8(1).U16(3).U8(2).U16(3).U8(1).U16(2);
  map->net[0] = mdbtest::Mem(w.Bytes(), 5);
  map->netHeader.roadOffset = 2;
  map->netHeader.roadSize = static_cast<std::uint32_t>(w.Size()) - 2;
  map->netHeader.area67Size = 0;
  const std::int32_t lon = 0x7000, lat = -0x3800;
  struct Case_t {
    std::uint32_t road;
    std::int32_t north, east, south, west;
    std::size_t points;
  };
  const Case_t cases[] = {
      {one, U24(lat - 3), U24(lon + 11), U24(lat - 6), U24(lon + 4), 3},
      {two, U24(lat + 10), U24(lon + 6), U24(lat - 6), U24(lon - 8), 2},
  };
  for (const Case_t& c : cases) {
    MDB_road_record_type r;
    r.netOffset = c.road;
    MDB_line_wrapper_type wrapper;
    ASSERT_EQ(MDB_read_road(map.get(), &r, 0, &wrapper, MDB_WANT_ALL_POINTS), 0) << c.road;
    EXPECT_EQ(r.north, c.north) << c.road;
    EXPECT_EQ(r.east, c.east) << c.road;
    EXPECT_EQ(r.south, c.south) << c.road;
    EXPECT_EQ(r.west, c.west) << c.road;
    EXPECT_EQ(wrapper.line.points.size(), c.points) << c.road;
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Views, RoadSearch_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
INSTANTIATE_TEST_SUITE_P(Views, ClassicRoad_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
INSTANTIATE_TEST_SUITE_P(Views, PlacedAddress_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
