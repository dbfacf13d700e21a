// The routing graph: node records, the node-offset table and its ranges,
// links, node positions, the link list walk in both formats and the road
// cursor, on a NOD node area written field by field; roads read through it
// with their shapes from a NET geometry area written bit by bit.
#include "MDB_RoadGeometry.h"
#include "MDB_Route.h"
#include "ObjTest.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// roadBits: link 0's flag bits 17-19.
Bytes_t NodeArea(const Positions_t& at, std::uint32_t* lengths = nullptr, std::uint32_t roadBits = 5) {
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
  links.Put(0x5A | 0x100 | (roadBits << 9), 12);  // link 0: relative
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
  void SetUp() override { Build(5); }
  void Build(std::uint32_t roadBits) {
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
    Bytes_t area = NodeArea(at, nullptr, roadBits);
    positions.end = static_cast<std::uint32_t>(area.size());
    LeWriter_t w;
    w.Zeros(kArea).Raw(area);
    table = static_cast<std::uint32_t>(w.Size());
    w.U16(at.x1).U16(at.x2);
    cacheTable = static_cast<std::uint32_t>(w.Size());
    for (int i = 0; i < 5; ++i) w.U16(at.x1);
    bytes = w.Bytes();
    Attach(bytes);
    map.routes = MDB_route_state_type{};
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


// --- Roads through the graph ------------------------------------------------

const MDB_point_type kN1{kLat1 + (5 << 8), kLon1 - (3 << 8)};
const MDB_point_type kN2{kLat2 + (-(2 << 8) | (0x5 << 4)), kLon2 + ((0x12345 << 8) | (0xA << 4))};

MDB_point_type Moved(MDB_point_type p, std::int32_t dLon, std::int32_t dLat, std::uint32_t mark = 0) {
  return MDB_point_type{static_cast<std::int32_t>((static_cast<std::uint32_t>(p.latitude) + (dLat * 256u)) | mark),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(p.longitude) + dLon * 256u)};
}
MDB_point_type Marked(MDB_point_type p) { return Moved(p, 0, 0, 1); }

// Bits in reading order.
struct Bits_t {
  std::vector<bool> v;
  Bits_t& Put(std::uint32_t value, std::uint32_t n) {
    for (std::uint32_t i = n; i-- > 0;) v.push_back(((value >> i) & 1) != 0);
    return *this;
  }
};

class Road_t : public Route_t {
 public:
  void SetUp() override {
    Route_t::SetUp();
    mapfix::HuffmanFields_t fields;
    fields.symbols = {{0, 2}, {1, 2}, {2, 2}, {3, 2}};
    codes = mapfix::BuildHuffmanTable(fields);
    map.rgn = mdbtest::Mem(codes.bytes, 64);
    map.rgnHeader.tableAreaOffset = 0;
    map.rgnHeader.tableAreaSize = static_cast<std::uint32_t>(codes.bytes.size());
    map.netHeader.word55 = 0;
    map.objects.subdivision.resolution = 24;
    map.objects.subdivision.centreLongitude = 0x100000;
    map.objects.subdivision.centreLatitude = 0x200000;
    map.levels.lowest = 0;
    map.currentLevel = 0;
  }
  void Code(Bits_t& b, std::uint32_t symbol) const { b.Put(codes.CodeOf(symbol).code, codes.CodeOf(symbol).length); }
  // Link 0's geometry: the bytes in reading order end at the first byte of
  // the area; the road's start is the last one read first.
  void Geometry(std::uint32_t roadBits, const Bytes_t& readOrder) {
    Build(roadBits);
    const std::uint32_t start = (0x107u << 1) + kNetArea - 1;
    Bytes_t net(start + 1 - readOrder.size(), 0x00);
    net.insert(net.end(), readOrder.rbegin(), readOrder.rend());
    map.net[0] = mdbtest::Mem(net, GetParam());
    map.netHeader.area67Offset = kNetArea;
    map.netHeader.area67Byte = 1;
    map.netHeader.area67Size = start + 1 - kNetArea;
  }
  int Read(std::uint32_t part, std::uint32_t wanted) {
    road = MDB_line_wrapper_type{};
    road.routingIndex = 0;
    road.low = 0;
    road.high = part;
    return MDB_read_road_object(&map, &road, wanted);
  }
  static constexpr std::uint32_t kNetArea = 0x40;
  mapfix::HuffmanTable_t codes;
  MDB_line_wrapper_type road;
};

// Whole bytes of a reading-order bit list, zero-padded.
Bytes_t Pack(const std::vector<bool>& bits) {
  Bytes_t out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  return out;
}

// A points block: pair with flags (2 bits) and the length, the head byte
// whose bits from used up carry the first data bits, then the data.
Bytes_t PointsBlock(std::uint32_t flags, std::uint32_t headLow, std::uint32_t used, const Bits_t& data) {
  std::uint32_t head = headLow;
  const std::uint32_t inHead = std::min<std::uint32_t>(8 - used, static_cast<std::uint32_t>(data.v.size()));
  for (std::uint32_t i = 0; i < inHead; ++i)
    if (data.v[i]) head |= 1u << (used + i);
  const std::vector<bool> rest(data.v.begin() + inHead, data.v.end());
  const Bytes_t body = Pack(rest);
  Bytes_t out{static_cast<std::uint8_t>(((body.size() + 1) << 3) | (flags << 1)), static_cast<std::uint8_t>(head)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST_P(Road_t, NodePositionsWhenNoShapeIsStored) {
  Geometry(1, {});  // F17 only
  ASSERT_EQ(Read(0, 3 | MDB_WANT_EXTRA_BITS), 0);
  EXPECT_EQ(road.line.type, 3u);
  EXPECT_EQ(road.oneWay, 1);  // bit 3 of the link flags
  EXPECT_EQ(road.linkTarget, 0x107u);
  // Node points after the first are marked; the road's last one is not.
  ASSERT_EQ(road.line.points.size(), 3u);
  EXPECT_EQ(road.line.points[0], kN1);
  EXPECT_EQ(road.line.points[1], Marked(kN2));
  EXPECT_EQ(road.line.points[2], kN1);
  EXPECT_EQ(road.line.box.north, kN1.latitude);
  EXPECT_EQ(road.line.box.west, kN2.longitude);
  EXPECT_EQ(Read(1, 3), 3);  // only a first part
  ASSERT_EQ(Read(0, 1), 0);
  EXPECT_TRUE(road.line.points.empty());
  EXPECT_EQ(road.line.box.north, 0x40000000);
  EXPECT_EQ(road.line.box.east, 0x7FFFFFFF);
  EXPECT_EQ(static_cast<std::uint32_t>(road.line.box.south), 0xC0000000u);
  EXPECT_EQ(static_cast<std::uint32_t>(road.line.box.west), 0x80000000u);
}

TEST_P(Road_t, HookSeesTheReadAndMayTakeItOver) {
  Geometry(1, {});
  struct Seen_t {
    int take = MDB_ROAD_HOOK_CONTINUE;
    std::vector<int> stages, results;
    std::size_t pointsAfter = 0;
  } seen;
  map.roadHookUser = &seen;
  map.roadHook = [](void* user, MDB_work_area_tag_type*, MDB_line_wrapper_type* r, std::uint32_t, int stage,
                    int result) {
    auto* s = static_cast<Seen_t*>(user);
    s->stages.push_back(stage);
    s->results.push_back(result);
    if (stage == MDB_ROAD_HOOK_AFTER) s->pointsAfter = r->line.points.size();
    return stage == MDB_ROAD_HOOK_BEFORE ? s->take : 0;
  };
  EXPECT_EQ(Read(1, 2), 3);
  EXPECT_EQ(seen.stages, (std::vector<int>{MDB_ROAD_HOOK_BEFORE, MDB_ROAD_HOOK_AFTER}));
  EXPECT_EQ(seen.results[1], 3);
  EXPECT_EQ(Read(0, 2), 0);
  EXPECT_EQ(seen.pointsAfter, 2u);
  seen = Seen_t{};
  seen.take = 2;
  EXPECT_EQ(Read(0, 2), 2);
  EXPECT_EQ(seen.stages, std::vector<int>{MDB_ROAD_HOOK_BEFORE});
  EXPECT_TRUE(road.line.points.empty());
}

TEST_P(Road_t, OneCompressedBlockForTheWholeRoad) {
  // Node bits and end bits; longitudes share a positive sign, latitudes
  // carry their own.
  Bits_t d;
  Code(d, 2), Code(d, 1), d.Put(1, 1).Put(0, 2);          // +2, -1, no node, no end
  Code(d, 1), Code(d, 3), d.Put(0, 1).Put(1, 1).Put(1, 1);  // +1, +3, node, end
  Code(d, 0), Code(d, 0), d.Put(0, 2);                    // the end of the block
  const Bytes_t block = PointsBlock(0b11, 0b00110, 5, d);
  Geometry(3, block);  // F17 and F18
  ASSERT_EQ(Read(0, MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS), 0);
  const MDB_point_type p1 = Moved(kN1, 2, -1), p2 = Moved(p1, 1, 3, 1);
  // Link 0's shape, then the straight link from node 2 back to node 1, whose
  // stored shape is the end.
  ASSERT_EQ(road.line.points.size(), 4u);
  EXPECT_EQ(road.line.points[0], Marked(kN1));
  EXPECT_EQ(road.line.points[1], p1);
  EXPECT_EQ(road.line.points[2], p2);
  EXPECT_EQ(road.line.points[3], Marked(kN1));
  EXPECT_EQ(road.line.box.east, p2.longitude);
  ASSERT_EQ(Read(0, 2), 0);  // as many as wanted, unmarked
  EXPECT_EQ(road.line.points[1], Moved(kN1, 2, -1));
  EXPECT_EQ(Read(1, 5), 3);
  // A block longer than the area fails.
  Bytes_t bad{0x0F, 0xF0, 0xFF};  // the same flags in a 10-bit pair, length 4095
  bad.insert(bad.end(), block.begin() + 1, block.end());
  Geometry(3, bad);
  EXPECT_EQ(Read(0, 5), 1);
}

TEST_P(Road_t, PartsWithBlocksOfTheirOwn) {
  // F18 alone: a split list of two parts, the first of one node with its
  // block by F18, the last with a block as well.
  Bits_t d;
  Code(d, 2), Code(d, 1), d.Put(1, 1).Put(0, 2);
  Code(d, 1), Code(d, 3), d.Put(0, 1).Put(1, 1).Put(1, 1);
  Bits_t e;
  Code(e, 3), Code(e, 0), e.Put(1, 1).Put(1, 1);
  Bytes_t g{0x01, 0x01};  // the prefix-coded number; split list 0000, item 0001
  for (const Bytes_t& b : {PointsBlock(0b10, 0b00110, 5, d), PointsBlock(0b11, 0b00110, 5, e)})
    g.insert(g.end(), b.begin(), b.end());
  Geometry(2, g);
  ASSERT_EQ(Read(0, 3 | MDB_WANT_EXTRA_BITS), 0);
  const MDB_point_type p1 = Moved(kN1, 2, -1), p2 = Moved(p1, 1, 3, 1);
  EXPECT_EQ(road.line.points, (MDB_point_vector_type{Marked(kN1), p1, p2}));  // one link: the part's one node
  // Part 1 starts one node on, past part 0's block; node 2's link is
  // straight, node 1's is stored in the second block.
  ASSERT_EQ(Read(1, 3 | MDB_WANT_EXTRA_BITS), 0);
  EXPECT_EQ(road.line.points, (MDB_point_vector_type{Marked(kN2), Marked(kN1), Moved(kN1, 3, 0, 1)}));
  EXPECT_EQ(Read(2, 3), 3);
}

// Three parts: part 0 of 3 links with its block by F18, whose data end
// after the first stored link; part 1 of 2 nodes without a block; the last
// part with a block of its own.
struct ThreeParts_t {
  Bytes_t bytes;
  MDB_point_type a;
};
ThreeParts_t ThreeParts(const Road_t& r, std::uint32_t firstFlags) {
  Bits_t d;  // counts, no node bits; longitudes positive, latitudes own signs
  r.Code(d, 1);
  r.Code(d, 2), r.Code(d, 1), d.Put(1, 1);  // +2, -1
  r.Code(d, 0);                            // node 1's link: no points, the block ends
  Bits_t e;  // node bits, end bits; longitudes positive, latitudes own signs
  r.Code(e, 3), r.Code(e, 0), e.Put(1, 1).Put(1, 1);
  ThreeParts_t t;
  t.bytes = {0x01, 0x43, 0x20};  // the number; 3 parts of 4-bit items: 0011, 0010
  for (const Bytes_t& b : {PointsBlock(firstFlags, 0b00100, 5, d), PointsBlock(0b11, 0b00110, 5, e)})
    t.bytes.insert(t.bytes.end(), b.begin(), b.end());
  t.a = Moved(kN1, 2, -1);
  return t;
}

TEST_P(Road_t, ARoadOfSeveralPartsComesBackWhole) {
  const ThreeParts_t t = ThreeParts(*this, 0b00);
  Geometry(2, t.bytes);
  const std::uint32_t all = MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS;
  // The first part: node 1, link 0's shape, the straight link to node 1 and
  // its third link, run straight once the block's data end. The second starts on
  // node 2, already shown, and stops short of its end node 2; the last part
  // starts there.
  const MDB_point_vector_type part0{Marked(kN1), t.a, Marked(kN1), Marked(kN2)};
  const MDB_point_vector_type part2{Marked(kN2), Marked(kN1), Moved(kN1, 3, 0, 1), Marked(kN1)};
  MDB_point_vector_type whole = part0;
  whole.push_back(Marked(kN1));
  whole.insert(whole.end(), part2.begin(), part2.end());
  ASSERT_EQ(Read(0, all), 0);
  EXPECT_EQ(road.line.points, whole);
  EXPECT_EQ(road.line.box.east, Moved(kN1, 3, 0).longitude);
  EXPECT_EQ(road.line.box.west, kN2.longitude);
  // From a later part the road goes on to its end as well.
  MDB_point_vector_type from1{kN2, Marked(kN1)};
  from1.insert(from1.end(), part2.begin(), part2.end());
  ASSERT_EQ(Read(1, all), 0);
  EXPECT_EQ(road.line.points, from1);
  ASSERT_EQ(Read(2, all), 0);
  EXPECT_EQ(road.line.points, part2);
  EXPECT_EQ(Read(3, all), 3);
  ASSERT_EQ(Read(0, 5), 0);  // as many as wanted, unmarked
  EXPECT_EQ(road.line.points, (MDB_point_vector_type{kN1, t.a, kN1, kN2, kN1}));
  // A first block that ends its sequence leaves none for the last part.
  Geometry(2, ThreeParts(*this, 0b01).bytes);
  ASSERT_EQ(Read(0, all), 0);
  whole.resize(part0.size() + 1);
  EXPECT_EQ(road.line.points, whole);
}

TEST_P(Road_t, CountedLinksAndBackwardStorage) {
  // Counts instead of end bits: one link of two points; own signs.
  Bits_t d;
  Code(d, 2);
  Code(d, 1), d.Put(0, 1), Code(d, 1), d.Put(1, 1);  // +1, -1
  Code(d, 0), Code(d, 2), d.Put(0, 1);                // 0, +2
  Code(d, 0);                                         // no further stored link
  Geometry(3, PointsBlock(0b01, 0b00000, 4, d));
  ASSERT_EQ(Read(0, 10), 0);
  ASSERT_EQ(road.line.points.size(), 4u);
  EXPECT_EQ(road.line.points[1], Moved(kN1, 1, -1));
  EXPECT_EQ(road.line.points[2], Moved(kN1, 1, 1));
  EXPECT_EQ(road.line.points[3], kN1);  // the straight link on from node 2
  // Backward storage: deltas from the part's end node back to its start;
  // node bits, end bits, both signs shared (longitudes negative).
  Bits_t e;
  Code(e, 1), Code(e, 2), e.Put(0, 1).Put(0, 1);
  Code(e, 3), Code(e, 1), e.Put(1, 1).Put(1, 1);
  // Stored backwards, end bits, longitudes negative, latitudes positive.
  Geometry(3, PointsBlock(0b11, 0b011111, 6, e));
  ASSERT_EQ(Read(0, MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS), 0);
  // The link ends at node 2: rebuilt from there.
  const MDB_point_type q1 = Moved(kN2, 1, -2), q2 = Moved(q1, 3, -1);
  ASSERT_EQ(road.line.points.size(), 3u);
  EXPECT_EQ(road.line.points[0], Marked(q2));
  EXPECT_EQ(road.line.points[1], q1);
  EXPECT_EQ(road.line.points[2], Marked(kN2));
}

TEST_P(Road_t, SplitListPartsAndAbsoluteStarts) {
  Bits_t d;
  d.Put(0x01, 8);              // a one-byte prefix-coded number
  d.Put(0b0000, 4).Put(2, 4);  // two parts: the first of 2 nodes, no block
  Bytes_t g = Pack(d.v);
  // Level 1: one block ending its sequence. Level 2: the block of part 0,
  // then part 1's absolute start.
  for (std::uint8_t b : {0x0A, 0xEE, 0x00}) g.push_back(b);
  const std::uint32_t flags = (0xFu << 2) | 1;  // the top of the longitude -3
  Bits_t a;
  a.Put(0xFFD, 12).Put(16, 16);
  a.Put(0, 1).Put(0b11, 2);  // own longitude signs, latitudes negative
  Code(a, 1), a.Put(0, 1), Code(a, 2);
  Code(a, 0), Code(a, 0);
  const Bytes_t data = Pack(a.v);
  g.push_back(static_cast<std::uint8_t>((flags << 2) | 1));
  g.push_back(static_cast<std::uint8_t>(data.size()));
  g.insert(g.end(), data.begin(), data.end());
  Geometry(4, g);  // F19
  map.currentLevel = 2;
  ASSERT_EQ(Read(1, MDB_WANT_ALL_POINTS), 0);
  const MDB_point_type start{0x200000 + (16 << 8), 0x100000 - (3 << 8)};
  ASSERT_EQ(road.line.points.size(), 2u);
  EXPECT_EQ(road.line.points[0], start);
  EXPECT_EQ(road.line.points[1], Moved(start, 1, -2));
  EXPECT_EQ(road.line.box.south, start.latitude - (2 << 8));
  // At the road's own level: part 0 is its first 2 nodes, part 1 the rest,
  // from the node 2 links on; the read of part 0 carries on into part 1,
  // whose last point is unmarked again.
  map.currentLevel = 0;
  ASSERT_EQ(Read(0, 5 | MDB_WANT_EXTRA_BITS), 0);
  EXPECT_EQ(road.line.points, (MDB_point_vector_type{kN1, Marked(kN2), Marked(kN1), Marked(kN2), kN1}));
  ASSERT_EQ(Read(1, 2), 0);
  EXPECT_EQ(road.line.points, (MDB_point_vector_type{kN1, kN2}));
  EXPECT_EQ(Read(2, 2), 3);
  // Without F19 there is nothing at another level.
  Geometry(0, g);
  map.currentLevel = 2;
  EXPECT_EQ(Read(0, 2), 3);
}

TEST_P(Road_t, SplitListHeads) {
  struct Case_t {
    const char* what;
    Bits_t bits;
    int rc;
    std::uint32_t count, width, first;
  };
  Case_t cases[] = {
      {"three parts, items of 6 bits", Bits_t{}.Put(0b0101, 4).Put(0x21, 6).Put(3, 6), 0, 2, 6, 0x21},
      {"an 8-bit count", Bits_t{}.Put(0b1100, 4).Put(3, 8).Put(0x9, 4).Put(1, 4), 0, 2, 4, 0x9},
      {"an 8-bit count of 1: no items", Bits_t{}.Put(0b1111, 4).Put(1, 8), 3, 0, 10, 0},
      {"items beyond the area", Bits_t{}.Put(0b1111, 4).Put(200, 8), 1, 0, 10, 0},
  };
  for (Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes_t b = Pack(c.bits.v);
    std::reverse(b.begin(), b.end());
    MDB_road_bits_type bits;
    bits.file = mdbtest::Mem(b, GetParam());
    bits.next = static_cast<std::int64_t>(b.size()) - 1;
    EXPECT_EQ(MDB_read_split_list(&map, &bits), c.rc);
    EXPECT_EQ(map.routes.splitCount, c.count);
    EXPECT_EQ(map.routes.splitWidth, c.width);
    if (c.count > 0) {
      EXPECT_EQ(map.routes.splitItems[0], c.first);
    }
  }
}

TEST_P(Road_t, DamagedGeometryNeverCrashes) {
  Bits_t d;
  Code(d, 2), Code(d, 1), d.Put(1, 1).Put(0, 2);
  Code(d, 1), Code(d, 3), d.Put(0, 1).Put(1, 1).Put(1, 1);
  Bytes_t base{0x03, 0x30, 0x0A, 0xEE};
  const Bytes_t block = PointsBlock(0b11, 0b00110, 5, d);
  base.insert(base.end(), block.begin(), block.end());
  const Bytes_t parts = ThreeParts(*this, 0b00).bytes;
  std::mt19937 rng(138);
  for (int round = 0; round < 600; ++round) {
    Bytes_t g = round % 2 ? parts : base;
    for (int i = 0; i < 3; ++i) g[rng() % g.size()] = static_cast<std::uint8_t>(rng());
    Geometry(rng() % 8, g);
    map.currentLevel = static_cast<std::uint8_t>(rng() % 3);
    Read(rng() % 4, (rng() % 2 ? std::uint32_t{MDB_WANT_ALL_POINTS} : 6u) | MDB_WANT_EXTRA_BITS);
    EXPECT_LE(road.line.points.size(), std::size_t{MDB_WANT_ALL_POINTS});
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Views, Road_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
INSTANTIATE_TEST_SUITE_P(Views, Route_t, ::testing::ValuesIn(mdbtest::ViewSizes()));
