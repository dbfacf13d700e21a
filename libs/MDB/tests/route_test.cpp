// The routing graph: node records, the node-offset table and its ranges,
// links, node positions, the link list walk in both formats and the road
// cursor, on a NOD node area written field by field.
#include "MDB_Route.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <random>

using mapfix::Bytes_t;
using mapfix::LeWriter_t;
using mapfix::LsbBitWriter_t;

namespace {

constexpr std::uint32_t kArea = 16;
constexpr std::int32_t kLon1 = 0x01000000, kLat1 = 0x00800000, kLon2 = -0x02000000, kLat2 = 0x00400000;

// A target delta of k + 7 bits after the 9-bit field (no node references).
void PutDelta(LsbBitWriter_t& w, std::int32_t delta, std::uint32_t k) {
  const auto d = static_cast<std::uint32_t>(delta);
  w.Put(k | ((d & 63) << 3), 9);
  w.Put((d >> 6) & ((1u << (k + 1)) - 1), k + 1);
}

struct Positions_t {
  std::uint32_t p1 = 8, x1 = 0, y = 0, x2 = 0, end = 0;
};

// Node 1: the list of its position piece (format A) names link 0, which
// leads to node 2, and link 1; node 2's list (format B, node references)
// leads back to node 1.
// lengths, when given, receives the lengths of the four pieces.
Bytes_t NodeArea(const Positions_t& at, std::uint32_t* lengths = nullptr) {
  LeWriter_t a;
  a.Zeros(at.p1);
  // Position piece of node 1: widths 12/20, then its list.
  LsbBitWriter_t p1;
  p1.Put(0x04, 8);
  p1.Put(static_cast<std::uint32_t>(-3) & 0xFFF, 12);
  p1.Put(5, 20);
  p1.Put(0x70, 8);  // link 0, a 4-bit id, a stored shape, a target
  p1.Put(0, 8);
  p1.Put(9, 4);
  p1.Put(0x3, 8);
  p1.Put(0xAB, 8);  // two 4-bit groups
  PutDelta(p1, static_cast<std::int32_t>(at.y) - static_cast<std::int32_t>(at.p1), 3);
  p1.Put(0xE0, 8);  // link 1, last
  p1.Put(1, 8);
  PutDelta(p1, -3, 3);
  a.Raw(p1.Bytes());
  if (lengths) lengths[0] = static_cast<std::uint32_t>(a.Size()) - at.p1;
  a.PadTo(at.x1);
  // Node 1.
  const std::uint32_t f = 1 | (4u << 2) | (6u << 7) | (1u << 11) | (1u << 12) | (2u << 13);
  a.U16(f).U32(static_cast<std::uint32_t>(kLon1)).U32(static_cast<std::uint32_t>(kLat1)).U32(0x100).U16(32);
  a.U8(2).U8(1).U8(4).U8(2);
  LsbBitWriter_t links;
  links.Put(0x5A | 0x100 | (5u << 9), 12);  // link 0: relative
  links.Put(7, 6);
  links.Put(at.x1 - at.p1, 6);
  links.Put(2, 2);  // value index 2
  links.Put(5, 3);  // class 5 + 8
  links.Put(1, 1);  // mask bit 0
  links.Put(1, 1);  // mask bit 2
  links.AlignToByte();
  links.Put(0x01, 12);  // link 1: absolute
  links.Put(0xABC, 12);
  links.Put(0, 2);
  links.Put(1, 3);
  links.Put(0, 2);
  links.AlignToByte();
  Bytes_t lb = links.Bytes();
  lb.resize(8);
  a.Raw(lb);
  a.U24(at.y);                                             // node reference 0
  a.U32(3).U32((1u << 8) | 4).U32((5u << 8) | 6).U32((9u << 8) | 2);  // classes
  a.U16(0x1111).U16(0x2222);                               // values
  a.U8(2).U16(0xFFFF);                                     // trailer
  a.U8(0xFD);                                              // link-flag mask 0b101
  if (lengths) lengths[1] = static_cast<std::uint32_t>(a.Size()) - at.x1;
  a.PadTo(at.y);
  // Position piece of node 2: widths 20/20 with extra bits, list format B
  // with node references.
  LsbBitWriter_t p2;
  p2.Put(0x6E, 8);
  p2.Put(0x12345, 20);
  p2.Put(static_cast<std::uint32_t>(-2) & 0xFFFFF, 20);
  p2.Put(0xA, 4);
  p2.Put(0x5, 4);
  p2.Put(0xC0, 8);   // kind 1, last; link number and id follow (first entry)
  p2.Put(0, 8);      // link 0
  p2.Put(0x33, 8);   // id
  p2.Put(0, 9);      // no stored shape, no groups
  p2.Put(1 | (0 << 1), 9);  // node reference 0
  a.Raw(p2.Bytes());
  if (lengths) lengths[2] = static_cast<std::uint32_t>(a.Size()) - at.y;
  a.PadTo(at.x2);
  // Node 2.
  a.U16(4u << 2).U32(static_cast<std::uint32_t>(kLon2)).U32(static_cast<std::uint32_t>(kLat2)).U32(0).U16(24);
  a.U8(1).U8(1).U8(1);
  LsbBitWriter_t l2;
  l2.Put(0x00, 12);
  l2.Put(0x107, 12);
  a.Raw(l2.Bytes());
  a.U24(at.p1);
  a.U32(2);
  return a.Bytes();
}

class Route_t : public ::testing::TestWithParam<std::uint32_t> {
 public:
  void SetUp() override {
    // Sizes do not depend on the positions: build once to learn them.
    Positions_t at;
    at.x1 = 40;
    at.y = 120;
    at.x2 = 200;
    std::uint32_t lengths[3] = {};
    NodeArea(at, lengths);
    at.x1 = at.p1 + lengths[0];
    at.y = at.x1 + lengths[1];
    at.x2 = at.y + lengths[2];
    positions = at;
    Bytes_t area = NodeArea(at);
    positions.end = static_cast<std::uint32_t>(area.size());
    LeWriter_t w;
    w.Zeros(kArea).Raw(area);
    table = static_cast<std::uint32_t>(w.Size());
    w.U16(at.x1).U16(at.x2);
    cacheTable = static_cast<std::uint32_t>(w.Size());
    for (int i = 0; i < 5; ++i) w.U16(at.x1);
    bytes = w.Bytes();
    Attach(bytes);
    MDB_nod_header_type& h = map.nodHeader;
    h.area103 = {kArea, positions.end, 4, 0, 0};
    h.area113 = {table, 4, 2, 2, 0};
    h.word123 = 1;
    map.netHeader.area67Offset = 0x1000;
    map.netHeader.area67Byte = 1;
  }
  void Attach(const Bytes_t& b) {
    map.nod[0] = mdbtest::Mem(b, GetParam());
    map.nod[1] = mdbtest::Mem(b, GetParam());
  }
  void TearDown() override { MDB_reset_work_area(&map); }
  MDB_route_node_type Node(std::uint32_t offset) {
    MDB_route_node_type n;
    n.offset = offset;
    EXPECT_EQ(MDB_read_route_node(&map, &n), 0);
    return n;
  }
  MDB_work_area_tag_type map;
  Positions_t positions;
  std::uint32_t table = 0, cacheTable = 0;
  Bytes_t bytes;
};

TEST_P(Route_t, NodesAndLinks) {
  const MDB_route_node_type n = Node(positions.x1);
  EXPECT_EQ(n.baseLongitude, kLon1);
  EXPECT_EQ(n.targetBase, 0x100u);
  EXPECT_EQ(n.linkCount, 2);
  EXPECT_EQ(n.valueCount, 2);
  EXPECT_EQ(n.trailerLow, 2);  // the mask byte lies behind the 2 trailer bytes
  EXPECT_EQ(n.linkFlagMask, 5);
  MDB_route_node_type outside;
  outside.offset = positions.end;
  EXPECT_EQ(MDB_read_route_node(&map, &outside), 1);

  MDB_route_link_type l;
  l.index = 0;
  ASSERT_EQ(MDB_read_link(&map, &n, &l, true, true), 0);
  EXPECT_TRUE(l.relative);
  EXPECT_EQ(l.target, 0x107u);
  EXPECT_EQ(l.position, positions.p1);
  EXPECT_EQ(l.value, 0x2222u);
  EXPECT_EQ(l.linkClass, 13u);  // class mode 2: 3 bits plus 8
  EXPECT_EQ(l.flags, 0x5Au | 0xB0000u | (13u << 8) | (1u << 12) | (1u << 14));
  l = {};
  l.index = 1;
  ASSERT_EQ(MDB_read_link(&map, &n, &l, true, true), 0);
  EXPECT_FALSE(l.relative);
  EXPECT_EQ(l.target, 0xABCu);
  EXPECT_EQ(l.linkClass, 9u);
  EXPECT_EQ(l.value, 0xFFFFFFFFu);
  l.index = 2;
  EXPECT_EQ(MDB_read_link(&map, &n, &l, true, true), 1);
  MDB_route_node_type wide = n;
  wide.flags = static_cast<std::uint16_t>((wide.flags & ~(15u << 7)) | (12u << 7));  // split not below 12 target bits
  l.index = 0;
  EXPECT_EQ(MDB_read_link(&map, &wide, &l, true, true), 1);

  std::uint32_t ref = 0;
  EXPECT_EQ(MDB_read_node_ref(&map, &n, 0, &ref), 0);
  EXPECT_EQ(ref, positions.y);
  EXPECT_EQ(MDB_read_node_ref(&map, &n, 1, &ref), 1);

  struct Case_t {
    std::uint32_t v, linkClass, low, high;
  };
  const Case_t cases[] = {{0, 3, 0, 1}, {1, 4, 1, 5}, {4, 4, 1, 5}, {6, 6, 5, 9}, {12, 2, 9, 2}};
  for (const Case_t& c : cases) {
    MDB_node_class_type k;
    ASSERT_EQ(MDB_find_node_class(&map, &n, c.v, &k), 0) << c.v;
    EXPECT_EQ(k.linkClass, c.linkClass) << c.v;
    EXPECT_EQ(k.low, c.low) << c.v;
    EXPECT_EQ(k.high, c.high) << c.v;
  }
}

TEST_P(Route_t, PositionsAndRanges) {
  const MDB_route_node_type n1 = Node(positions.x1);
  MDB_node_position_type p;
  p.linkPosition = positions.p1;
  ASSERT_EQ(MDB_read_node_coords(&map, &n1, &p, 0), 0);
  EXPECT_EQ(p.longitude, kLon1 - (3 << 8));
  EXPECT_EQ(p.latitude, kLat1 + (5 << 8));
  EXPECT_EQ(p.length, 5u);
  const MDB_route_node_type n2 = Node(positions.x2);
  p = {};
  p.linkPosition = positions.y;
  ASSERT_EQ(MDB_read_node_coords(&map, &n2, &p, 16), 0);
  EXPECT_EQ(p.longitude, kLon2 + ((0x12345 << 8) | (0xA << 4)));
  EXPECT_EQ(p.latitude, kLat2 + (-(2 << 8) | (0x5 << 4)));
  EXPECT_EQ(p.length, 7u);
  EXPECT_EQ(p.flags, 0xDu * 8);
  EXPECT_EQ(p.roundedLongitude, kLon2 + 0x1230000);  // 0x12345A0 rounds down at 2^16
  EXPECT_EQ(p.roundedLatitude, kLat2);
  // Widths code 7 does not exist.
  Bytes_t b = bytes;
  b[kArea + positions.y] = 0x07;
  Attach(b);
  EXPECT_EQ(MDB_read_node_coords(&map, &n2, &p, 0), 1);
  Attach(bytes);

  struct Case_t {
    std::uint32_t position;
    int rc;
    std::uint32_t index, low, high;
  };
  const Case_t cases[] = {{0, 0, 0, 0, positions.x1},
                          {positions.x1, 0, 0, 0, positions.x1},
                          {positions.x1 + 1, 0, 1, positions.x1, positions.x2},
                          {positions.x2 + 1, 1, 0, 0, 0}};
  for (const Case_t& c : cases) {
    MDB_node_range_type r;
    EXPECT_EQ(MDB_find_node_range(&map, c.position, &r), c.rc) << c.position;
    if (c.rc != 0) continue;
    EXPECT_EQ(r.index, c.index) << c.position;
    EXPECT_EQ(r.low, c.low) << c.position;
    EXPECT_EQ(r.high, c.high) << c.position;
  }
  MDB_node_range_type r;
  EXPECT_EQ(MDB_read_node_range(&map, &r, 2), 1);
}

TEST_P(Route_t, NodeCacheKeepsFourNodes) {
  map.nodHeader.area113 = {cacheTable, 10, 2, 5, 0};
  MDB_route_node_type n;
  ASSERT_EQ(MDB_get_route_node(&map, 0, &n), 0);
  // Change the node on file: a cached node does not see it.
  Bytes_t b = bytes;
  b[kArea + positions.x1 + 16] = 7;  // link count
  Attach(b);
  ASSERT_EQ(MDB_get_route_node(&map, 0, &n), 0);
  EXPECT_EQ(n.linkCount, 2);
  for (std::uint32_t k = 1; k <= 3; ++k) ASSERT_EQ(MDB_get_route_node(&map, k, &n), 0);
  ASSERT_EQ(MDB_get_route_node(&map, 0, &n), 0);
  EXPECT_EQ(n.linkCount, 2);  // still one of the four
  ASSERT_EQ(MDB_get_route_node(&map, 4, &n), 0);
  EXPECT_EQ(n.linkCount, 7);
  ASSERT_EQ(MDB_get_route_node(&map, 1, &n), 0);  // the least recently used was dropped
  EXPECT_EQ(n.linkCount, 7);
  EXPECT_EQ(MDB_get_route_node(&map, 5, &n), 1);
}

TEST_P(Route_t, RoadCursor) {
  MDB_road_cursor_type c;
  ASSERT_EQ(MDB_start_road_link(&map, 0, 0, &c), 0);
  EXPECT_EQ(c.linkClass, 3u);
  EXPECT_EQ(c.roadFlags, 0xA0000u);
  EXPECT_EQ(c.geometryPosition, (0x107u << 1) + 0x1000 - 1);
  EXPECT_EQ(c.matches, 1u);
  EXPECT_EQ(c.target, positions.y);
  EXPECT_EQ(c.resultFlags, 3u);  // a stored shape, a target given as a delta
  EXPECT_EQ(c.id, 9u);
  EXPECT_FALSE(c.end);
  // On to node 2: its list names link 0, whose record carries the road's
  // target; its target is node 1's list, through a node reference.
  ASSERT_EQ(MDB_next_road_link(&c), 0);
  EXPECT_EQ(c.node.offset, positions.x2);
  EXPECT_EQ(c.target, positions.p1);
  EXPECT_EQ(c.resultFlags, 0u);
  EXPECT_EQ(c.id, 0x33u);
  ASSERT_EQ(MDB_next_road_link(&c), 0);
  EXPECT_EQ(c.node.offset, positions.x1);
  EXPECT_EQ(c.target, positions.y);
  // Link 1 of node 1 is named by the list too.
  MDB_road_cursor_type d;
  ASSERT_EQ(MDB_start_road_link(&map, 0, 1, &d), 1);  // an absolute link has no list position
  // A road whose node holds no continuation ends.
  Bytes_t b = bytes;
  b[kArea + positions.x2 + 14] = 0x00;
  b[kArea + positions.x2 + 15] = 0x00;  // link bits 0: every link reads as target 0
  Attach(b);
  map.routes = MDB_route_state_type{};
  ASSERT_EQ(MDB_start_road_link(&map, 0, 0, &c), 0);
  EXPECT_EQ(MDB_next_road_link(&c), 3);
  EXPECT_TRUE(c.end);
  EXPECT_EQ(MDB_next_road_link(&c), 3);
}

TEST_P(Route_t, DamagedGraphsNeverCrash) {
  std::mt19937 rng(137);
  for (int round = 0; round < 300; ++round) {
    Bytes_t b = bytes;
    for (int i = 0; i < 3; ++i) b[kArea + rng() % positions.end] = static_cast<std::uint8_t>(rng());
    Attach(b);
    map.routes = MDB_route_state_type{};
    map.nodHeader.flags = rng() % 4 == 0 ? static_cast<std::uint32_t>(rng()) : 0;
    MDB_road_cursor_type c;
    if (MDB_start_road_link(&map, rng() % 3, rng() % 3, &c) == 0) {
      for (int k = 0; k < 6; ++k)
        if (MDB_next_road_link(&c) != 0) break;
    }
    MDB_route_node_type n;
    n.offset = rng() % positions.end;
    if (MDB_read_route_node(&map, &n) == 0) {
      MDB_node_class_type k;
      MDB_find_node_class(&map, &n, rng() % 16, &k);
      MDB_route_link_type l;
      l.index = rng() % 3;
      MDB_read_link(&map, &n, &l, true, true);
    }
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Views, Route_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
