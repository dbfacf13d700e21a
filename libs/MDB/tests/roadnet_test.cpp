// Road labels with their class, the first road part and road index entries,
// from NET bytes written field by field.
#include "MDB_RoadNet.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <random>

using mapfix::Bytes_t;
using mapfix::LeWriter_t;

namespace {

// Serves as "no id" and as an invalid road offset in the calls, and is also the value expected
// back where there is no result.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Bits 23 and 22 of a 24-bit label entry; the low 22 bits are the label, so 0x400200 reads as
// 0x200 with an id after it.
constexpr std::uint32_t kLast = 0x800000, kHasId = 0x400000;

class RoadNetTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    LeWriter_t w;
    w.Zeros(32);
    const std::uint32_t area = static_cast<std::uint32_t>(w.Size());
    // Road 1: second class byte (bits 2-3 set), class byte 3; three labels,
    // the second with an id; 8-bit counts; first part index 5, subdivision 0x1234.
    w.U8(0x04).U8(0xF3);
    // The offset is taken after the two class bytes, so a road's class is read backwards from its
    // start: 3 from 0xF3 plus 8 for the second byte gives 11.
    road1 = static_cast<std::uint32_t>(w.Size()) - area;
    w.U24(0x100).U24(0x200 | kHasId).U24(0x77).U24(0x300 | kLast);
    // The byte with bit 7 set ends the counts, here 0x81; the part index and the subdivision
    // follow it.
    w.U8(0x80).U24(0x123456).U8(0x02).U8(0x81).U8(0x05).U16(0x1234);
    // Road 2: no class byte, two labels, 16-bit counts.
    road2 = static_cast<std::uint32_t>(w.Size()) - area;
    w.U24(0x400).U24(0x500 | kLast);
    w.U8(0x05).U24(0x10).U16(0x0002).U16(0x7FFF).U16(0x8001).U8(0x07).U16(0x0001);
    // Road 3: second class byte without bits 2-3; class 6.
    w.U8(0xF3).U8(0x06);
    road3 = static_cast<std::uint32_t>(w.Size()) - area;
    w.U24(0x600 | kLast).U8(0x80).U24(1).U8(0x80).U8(1).U16(2);
    const std::uint32_t size = static_cast<std::uint32_t>(w.Size()) - area;
    index = static_cast<std::uint32_t>(w.Size());
    // The low 22 bits hold the road offset and the top two the kind.
    w.U24(road1 | (1u << 22)).U24(road2 | (3u << 22)).U24(0x3FFFFF);
    bytes = w.Bytes();
    map.net[0] = mdbtest::Mem(bytes, GetParam());
    MDB_net_header_type& h = map.netHeader;
    h.roadOffset = area;
    h.roadSize = size;
    // Counted from the start of the file, unlike the road offsets, which are relative to
    // roadOffset.
    h.roadIndex.offset = index;
    h.roadIndex.recordSize = 3;
    h.roadIndex.count = 3;
  }
  void TearDown() override { MDB_reset_work_area(&map); }

  MDB_work_area_tag_type map;
  std::uint32_t road1 = 0, road2 = 0, road3 = 0, index = 0;
  Bytes_t bytes;
};

}  // namespace

TEST_P(RoadNetTest, LabelsByNumberIdOrAll) {
  struct Case_t {
    std::uint32_t road, id, n;
    int rc;
    std::vector<std::uint32_t> labels;
    std::uint32_t roadClass;
  };
  // Numbers 0 to 2 pick one label, while 4 and 5 fill the array and pad it with kNone. A missing
  // label still reports the road's class; a bad road offset leaves the labels at 9 and sets the
  // class to 0.
  const std::vector<Case_t> cases{
      {road1, kNone, 0, 0, {0x100}, 11},
      {road1, kNone, 1, 0, {0x200}, 11},
      {road1, kNone, 2, 0, {0x300}, 11},  // the id's bytes are skipped
      {road1, 0x77, 0, 0, {0x200}, 11},
      {road1, 0x78, 0, 3, {kNone}, 11},
      {road1, kNone, 5, 0, {0x100, 0x200, 0x300, kNone}, 11},
      {road2, kNone, 2, 3, {kNone}, 0},
      {road2, kNone, 4, 0, {0x400, 0x500, kNone, kNone}, 0},
      {road3, kNone, 0, 0, {0x600}, 6},
      {kNone, kNone, 0, 3, {9}, 0},
      {map.netHeader.roadSize, kNone, 0, 3, {9}, 0},
  };
  for (const Case_t& c : cases) {
    // The preset 9 and 99 tell untouched output from written output.
    std::uint32_t labels[4] = {9, 9, 9, 9};
    std::uint32_t roadClass = 99;
    EXPECT_EQ(MDB_read_road_label(&map, c.road, c.id, c.n, labels, &roadClass), c.rc) << c.road << " " << c.n;
    for (std::size_t k = 0; k < c.labels.size(); ++k) EXPECT_EQ(labels[k], c.labels[k]) << c.road << " " << c.n << " " << k;
    EXPECT_EQ(roadClass, c.roadClass) << c.road << " " << c.n;
  }
}

TEST_P(RoadNetTest, FirstRoadPart) {
  std::uint32_t ref = 0;
  EXPECT_EQ(MDB_read_road_data_ref(&map, road1, &ref), 0);
  // Subdivision 0x1234 is in the high half, part index 5 in the low half.
  EXPECT_EQ(ref, 0x12340005u);
  EXPECT_EQ(MDB_read_road_data_ref(&map, road2, &ref), 0);
  EXPECT_EQ(ref, 0x00010007u);  // three 16-bit counts, the last with bit 15
  EXPECT_EQ(MDB_read_road_data_ref(&map, kNone, &ref), 3);
  // ref still held road 2's result, so this shows that a failed read overwrites it.
  EXPECT_EQ(ref, kNone);
  EXPECT_EQ(MDB_read_road_data_ref(&map, map.netHeader.roadSize, &ref), 3);
}

TEST_P(RoadNetTest, RoadIndexEntries) {
  MDB_road_index_entry_type e;
  ASSERT_EQ(MDB_read_road_index(&map, map.net[0], 1, &e), 0);
  EXPECT_EQ(e.roadOffset, road2);
  EXPECT_EQ(e.kind, 3);
  // A 3-byte record has room for the offset and kind only, so the other two fields read as -1.
  EXPECT_EQ(e.second, -1);
  EXPECT_EQ(e.third, -1);
  ASSERT_EQ(MDB_read_road_index(&map, map.net[0], 2, &e), 0);
  EXPECT_EQ(e.roadOffset, 0x3FFFFFu);
  EXPECT_EQ(e.kind, 0);
  EXPECT_EQ(MDB_read_road_index(&map, map.net[0], 3, &e), 1);
  map.netHeader.roadIndex.recordSize = 0;
  EXPECT_EQ(MDB_read_road_index(&map, map.net[0], 0, &e), 1);
}

// Only return codes and the class range are checked, since damaged bytes may still form a readable
// record. The fixed seed lets a failing round be repeated.
TEST_P(RoadNetTest, DamagedRecordsFailCleanly) {
  std::mt19937 rng(136);
  for (int round = 0; round < 200; ++round) {
    Bytes_t b = bytes;
    for (int i = 0; i < 4; ++i) b[32 + rng() % (b.size() - 32)] = static_cast<std::uint8_t>(rng());
    // The header keeps its old roadSize, so offsets within it can now lie past the end of the
    // data.
    if (rng() % 4 == 0) b.resize(32 + rng() % (b.size() - 32));
    map.net[0] = mdbtest::Mem(b, GetParam());
    // Shifts of up to 39 go beyond the width of a 32-bit offset.
    if (rng() % 4 == 0) map.netHeader.roadShift = static_cast<std::uint8_t>(rng() % 40);
    for (std::uint32_t off = 0; off < map.netHeader.roadSize; ++off) {
      std::uint32_t labels[4];
      std::uint32_t c = 0;
      std::uint32_t ref = 0;
      MDB_road_index_entry_type e;
      EXPECT_LE(MDB_read_road_label(&map, off, rng() % 2 ? kNone : 0x77, rng() % 6, labels, &c), 3);
      EXPECT_LT(c, 16u);
      EXPECT_LE(MDB_read_road_data_ref(&map, off, &ref), 3);
      // Indices 3 and 4 lie past the table's three entries.
      EXPECT_LE(MDB_read_road_index(&map, map.net[0], off % 5, &e), 3);
    }
    // Without this a random shift would carry over into later rounds.
    map.netHeader.roadShift = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Views, RoadNetTest, ::testing::ValuesIn(mdbtest::ViewSizes()));
