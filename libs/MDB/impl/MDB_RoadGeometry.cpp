// Roads of the routing graph and their prefix-coded shapes.
#include "MDB_RoadGeometry.h"

#include "MDB_Geometry.h"
#include "MDB_Huffman.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kEnd = -1;  // the block's data are used up
constexpr std::uint32_t kF17 = 1u << 17, kF18 = 1u << 18, kF19 = 1u << 19;

int Byte(MDB_road_bits_type* b, std::uint32_t* out) {
  if (b->next < b->floor || b->next < b->low) {
    b->exhausted = true;
    return 1;
  }
  std::uint8_t v = 0;
  if (const int rc = MDB_eplt_read(b->file, b->next, &v, 1)) return rc;
  --b->next;
  *out = v;
  return 0;
}

void Fill(MDB_road_bits_type* b, std::uint32_t n) {
  while (b->fill < n && b->fill <= 56) {
    std::uint32_t v = 0;
    if (Byte(b, &v) != 0) return;
    b->window |= std::uint64_t{v} << (56 - b->fill);
    b->fill += 8;
  }
}

int Take(MDB_road_bits_type* b, std::uint32_t n, std::uint32_t* out) {
  *out = 0;
  if (n == 0) return 0;
  if (n > 32) return 1;
  Fill(b, n);
  if (b->fill < n) return 1;
  *out = static_cast<std::uint32_t>(b->window >> (64 - n));
  b->window <<= n;
  b->fill -= n;
  return 0;
}

void Align(MDB_road_bits_type* b) {
  const std::uint32_t extra = b->fill % 8;
  b->window <<= extra;
  b->fill -= extra;
}

// The next byte not yet used, once aligned.
std::int64_t Logical(const MDB_road_bits_type* b) { return b->next + b->fill / 8; }

void MoveTo(MDB_road_bits_type* b, std::int64_t next) {
  b->next = next;
  b->window = 0;
  b->fill = 0;
  b->exhausted = false;
}

// Puts n bits (value's low n, the first at the top) in front of the window.
void Prepend(MDB_road_bits_type* b, std::uint32_t value, std::uint32_t n) {
  if (n == 0) return;
  b->window = (std::uint64_t{value} << (64 - n)) | (b->window >> n);
  b->fill += n;
}

int Symbol(MDB_road_bits_type* b, const MDB_huffman_table_type* table, std::uint32_t* symbol) {
  Fill(b, 32);
  if (b->fill == 0) return kEnd;
  std::uint32_t length = 0;
  if (MDB_huffman_lookup(table, static_cast<std::uint32_t>(b->window >> 32), symbol, &length) != 0) return 1;
  if (length == 0 || length > b->fill) return kEnd;
  b->window <<= length;
  b->fill -= length;
  return 0;
}

int Pair(MDB_road_bits_type* b, MDB_road_block_type* block) {
  Align(b);
  std::uint32_t v = 0, m0 = 0, m1 = 0;
  if (Take(b, 8, &v) != 0) return 1;
  if ((v & 1) == 0) {
    block->flags = (v >> 1) & 3;
    block->length = v >> 3;
    block->width = 2;
  } else if ((v & 2) == 0) {
    if (Take(b, 8, &m0) != 0) return 1;
    block->flags = v >> 2;
    block->length = m0;
    block->width = 6;
  } else {
    if (Take(b, 8, &m0) != 0 || Take(b, 8, &m1) != 0) return 1;
    const std::uint32_t more = m0 | (m1 << 8);
    block->flags = (v >> 2) | ((more & 0xF) << 6);
    block->length = (more >> 4) & 0xFFF;
    block->width = 10;
  }
  return 0;
}

// Reads a block's pair and confines the reader to its data.
int BeginBlock(MDB_road_bits_type* b, MDB_road_block_type* block) {
  b->floor = b->low;
  if (const int rc = Pair(b, block)) return rc;
  const std::int64_t top = Logical(b);
  const std::int64_t floor = top - block->length + 1;
  if (floor < b->low) return 1;  // a length reaching below the area
  MoveTo(b, top);
  b->floor = floor;
  return 0;
}

void EndBlock(MDB_road_bits_type* b) {
  MoveTo(b, b->floor - 1);
  b->floor = b->low;
}

// Longitude and latitude sign modes: 0 own sign bits, else one shared sign.
int SignModes(MDB_road_bits_type* b, std::int32_t signs[2]) {
  for (int k = 0; k < 2; ++k) {
    std::uint32_t shared = 0, negative = 0;
    if (Take(b, 1, &shared) != 0) return 1;
    if (shared && Take(b, 1, &negative) != 0) return 1;
    signs[k] = shared ? (negative ? -1 : 1) : 0;
  }
  return 0;
}

int Delta(MDB_road_bits_type* b, const MDB_huffman_table_type* table, std::int32_t sign, std::uint32_t shift,
          std::int32_t* out) {
  std::uint32_t magnitude = 0;
  if (const int rc = Symbol(b, table, &magnitude)) return rc;
  std::uint32_t d = magnitude << shift;
  if (sign < 0) {
    d = 0u - d;
  } else if (sign == 0 && magnitude != 0) {
    std::uint32_t negative = 0;
    if (Take(b, 1, &negative) != 0) return kEnd;
    if (negative) d = 0u - d;
  }
  *out = static_cast<std::int32_t>(d);
  return 0;
}

MDB_point_type Add(MDB_point_type p, std::int32_t dLon, std::int32_t dLat) {
  p.longitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.longitude) + static_cast<std::uint32_t>(dLon));
  p.latitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.latitude) + static_cast<std::uint32_t>(dLat));
  return p;
}

// Appends a point while points are wanted; the first one makes the box.
void Push(MDB_object_record_type* object, std::uint32_t wanted, MDB_point_type p, bool mark) {
  if (object->points.size() >= (wanted & MDB_WANT_ALL_POINTS)) return;
  // The box is of the places; a node mark is no part of them.
  if (object->points.empty()) object->box = MDB_box_type{p.latitude, p.longitude, p.latitude, p.longitude};
  else MDB_grow_box(&object->box, p);
  if (mark && (wanted & MDB_WANT_EXTRA_BITS)) p.latitude |= 1;
  object->points.push_back(p);
}

bool Full(const MDB_object_record_type* object, std::uint32_t wanted) {
  return object->points.size() >= (wanted & MDB_WANT_ALL_POINTS);
}

MDB_point_type NodePoint(const MDB_road_cursor_type* c) { return MDB_point_type{c->position.latitude, c->position.longitude}; }

std::uint32_t Shift(const MDB_work_area_tag_type* map) { return (32u - map->objects.subdivision.resolution) & 31; }

struct Table_t {
  MDB_huffman_table_type table;
  int rc = 1;
  explicit Table_t(MDB_work_area_tag_type* map) {
    rc = MDB_load_huffman_table(map, (map->netHeader.word55 >> 2) & 15, &table);
  }
  ~Table_t() {
    if (rc == 0) MDB_release_huffman_table(&table);
  }
};

// Blocks up to and including the one that ends this level's sequence.
int SkipSequence(MDB_road_bits_type* b) {
  for (;;) {
    MDB_road_block_type block;
    if (const int rc = MDB_skip_compressed_block(b, &block)) return rc;
    if (block.flags & 1) return 0;
    if (block.flags & 2) return 3;
  }
}

// One point of a points block: deltas, then the node bit and the end bit.
struct StoredPoint_t {
  std::int32_t dLon = 0, dLat = 0;
  bool node = false, end = false;
};

int ReadStoredPoint(MDB_road_bits_type* b, const MDB_huffman_table_type* table, const MDB_road_block_type& head,
                    std::uint32_t shift, StoredPoint_t* p) {
  if (const int rc = Delta(b, table, head.signs[0], shift, &p->dLon)) return rc;
  if (const int rc = Delta(b, table, head.signs[1], shift, &p->dLat)) return rc;
  std::uint32_t v = 0;
  if (head.nodeBits) {
    if (Take(b, 1, &v) != 0) return kEnd;
    p->node = v != 0;
  }
  if (head.endBits) {
    if (Take(b, 1, &v) != 0) return kEnd;
    p->end = v != 0;
  }
  return 0;
}

// A part whose block ended before its node count runs straight from node to
// node for the rest, so that the next part starts at its own node.
int FinishPart(MDB_road_cursor_type* c, std::int32_t count, std::int32_t links, std::uint32_t wanted,
               MDB_object_record_type* object) {
  for (; count >= 0 && links < count && !c->end && !Full(object, wanted); ++links) {
    const int rc = MDB_next_road_link(c);
    if (rc == 3) {
      if (c->position.length > 0) Push(object, wanted, NodePoint(c), true);
      return 0;
    }
    if (rc != 0) return rc;
    Push(object, wanted, NodePoint(c), true);
  }
  return 0;
}

}  // namespace

int MDB_skip_compressed_block(MDB_road_bits_type* bits, MDB_road_block_type* block) {
  if (!bits || !block) return 1;
  bits->floor = bits->low;
  if (const int rc = Pair(bits, block)) return rc;
  const std::int64_t next = Logical(bits) - block->length;
  if (next < bits->low - 1) return 1;
  MoveTo(bits, next);
  return 0;
}

int MDB_read_split_list(MDB_work_area_tag_type* map, MDB_road_bits_type* bits) {
  if (!map || !bits) return 1;
  MDB_route_state_type& r = map->routes;
  r.splitCount = 0;
  std::uint32_t h = 0, count = 0;
  if (Take(bits, 4, &h) != 0) return 1;
  count = ((h >> 2) & 3) + 2;
  if (count == 5 && Take(bits, 8, &count) != 0) return 1;
  r.splitWidth = (h & 3) * 2 + 4;
  const std::uint32_t items = count > 0 ? count - 1 : 0;
  for (std::uint32_t i = 0; i < items; ++i) {
    std::uint32_t v = 0;
    if (Take(bits, r.splitWidth, &v) != 0) return 1;
    r.splitItems[i] = static_cast<std::uint16_t>(v);
  }
  r.splitCount = items;
  return items == 0 ? 3 : 0;
}

int MDB_repeat_node_points(MDB_road_cursor_type* c, std::int32_t count, std::uint32_t wanted, bool lastPart,
                           MDB_object_record_type* object, bool continued, bool startShown) {
  if (!c || !object) return 1;
  const std::size_t first = object->points.size();
  bool skip = startShown;
  // A part of count nodes appends them and moves count links on, to the next
  // part's start. Bounded by the points wanted: a damaged graph may lead in
  // a circle.
  for (std::int32_t done = 0; (count < 0 || done < count) && !Full(object, wanted); ++done) {
    if (!skip) Push(object, wanted, NodePoint(c), continued || object->points.size() > first);
    skip = false;
    if (c->end) break;
    const int rc = MDB_next_road_link(c);
    if (rc == 3) {
      // The road's last node: its position was read, it has no way on.
      if (c->position.length > 0) Push(object, wanted, NodePoint(c), true);
      break;
    }
    if (rc != 0) return rc;
  }
  if (lastPart && (wanted & MDB_WANT_EXTRA_BITS) && object->points.size() > first &&
      (continued || object->points.size() > first + 1))
    object->points.back().latitude &= ~1;
  return 0;
}

int MDB_read_compressed_points(MDB_work_area_tag_type* map, MDB_road_bits_type* bits, MDB_road_cursor_type* c,
                               std::int32_t count, bool firstPart, std::uint32_t wanted,
                               MDB_object_record_type* object, bool continued, std::uint32_t* blockFlags) {
  if (!map || !bits || !c || !object) return 1;
  Table_t t(map);
  if (t.rc != 0) return 1;
  MDB_road_block_type head;
  if (const int rc = BeginBlock(bits, &head)) return rc;
  if (blockFlags) *blockFlags = head.flags;
  // The head is the block flags with the next byte above them, taken from
  // bit 1 upwards (bit 0 stays the last-block flag): node bits, backward
  // storage, end bits, the two sign modes; the bits left over are the first
  // bits of the point data, in the same order.
  std::uint32_t byte = 0;
  if (Take(bits, 8, &byte) != 0) return 1;
  const std::uint32_t total = head.width + 8;
  const std::uint32_t h = head.flags | (byte << head.width);
  std::uint32_t at = 1;
  auto bit = [&]() { return ((h >> at++) & 1) != 0; };
  head.nodeBits = bit();
  head.backward = bit();
  head.endBits = bit();
  for (int k = 0; k < 2; ++k) {
    if (bit()) head.signs[k] = bit() ? -1 : 1;
  }
  std::uint32_t rest = 0;
  for (std::uint32_t i = at; i < total; ++i) rest = (rest << 1) | ((h >> i) & 1);
  Prepend(bits, rest, total - at);
  if (head.backward && !firstPart) return 1;
  const std::uint32_t shift = Shift(map);
  std::int32_t links = 0;
  int rc = 0;

  if (head.backward) {
    std::vector<StoredPoint_t> stored;
    while (count < 0 || links < count) {
      std::int64_t linkCount = -1;
      if (!head.endBits) {
        std::uint32_t n = 0;
        rc = Symbol(bits, &t.table, &n);
        if (rc == kEnd || (rc == 0 && n == 0)) break;
        if (rc != 0) return 1;
        linkCount = n;
      }
      bool over = false;
      for (std::int64_t k = 0;;) {
        StoredPoint_t p;
        rc = ReadStoredPoint(bits, &t.table, head, shift, &p);
        if (rc == kEnd) { over = true; break; }
        if (rc != 0) return 1;
        // As forwards: a point that goes nowhere and is no node is the
        // padding of the block's last byte.
        if (p.dLon == 0 && p.dLat == 0 && !p.node) { over = true; break; }
        stored.push_back(p);
        ++k;
        if (p.end || (linkCount >= 0 && k >= linkCount)) break;
      }
      if (over) break;
      rc = MDB_next_road_link(c);
      ++links;
      if (rc == 3) break;
      if (rc != 0) return rc;
    }
    // Stored from the part's end node back towards its start.
    std::vector<MDB_point_type> rebuilt;
    std::vector<bool> marks;
    MDB_point_type q = NodePoint(c);
    rebuilt.push_back(q);
    marks.push_back(true);
    for (const StoredPoint_t& p : stored) {
      q = Add(q, -p.dLon, -p.dLat);
      rebuilt.push_back(q);
      marks.push_back(p.node);
    }
    for (std::size_t k = rebuilt.size(); k-- > 0;) Push(object, wanted, rebuilt[k], marks[k]);
    EndBlock(bits);
    return FinishPart(c, count, links, wanted, object);
  }

  // Deltas count from the part's start node, which a continued part shares
  // with the end of the one before.
  MDB_point_type prev = NodePoint(c);
  if (!continued) Push(object, wanted, prev, true);
  while ((count < 0 || links < count) && !Full(object, wanted)) {
    if ((c->resultFlags & 1) == 0) {
      // A link without a stored shape runs straight to the next node.
      rc = MDB_next_road_link(c);
      ++links;
      if (rc == 3) {
        if (c->position.length > 0) Push(object, wanted, NodePoint(c), true);
        break;
      }
      if (rc != 0) return rc;
      prev = NodePoint(c);
      Push(object, wanted, prev, true);
      continue;
    }
    std::int64_t linkCount = -1;
    if (!head.endBits) {
      std::uint32_t n = 0;
      rc = Symbol(bits, &t.table, &n);
      if (rc == kEnd || (rc == 0 && n == 0)) break;
      if (rc != 0) return 1;
      linkCount = n;
    }
    bool stop = false;
    for (std::int64_t k = 0; !Full(object, wanted);) {
      StoredPoint_t p;
      rc = ReadStoredPoint(bits, &t.table, head, shift, &p);
      if (rc == kEnd) { stop = true; break; }
      if (rc != 0) return 1;
      if (p.dLon == 0 && p.dLat == 0 && !p.node) { stop = true; break; }
      prev = Add(prev, p.dLon, p.dLat);
      Push(object, wanted, prev, p.node);
      ++k;
      if (p.end || (linkCount >= 0 && k >= linkCount)) break;
    }
    if (stop) break;
    // The stored shape ends on the link's far node: the cursor moves there.
    rc = MDB_next_road_link(c);
    ++links;
    if (rc == 3) break;
    if (rc != 0) return rc;
  }
  EndBlock(bits);
  return FinishPart(c, count, links, wanted, object);
}

int MDB_read_compressed_polyline(MDB_work_area_tag_type* map, MDB_road_bits_type* bits, std::uint32_t wanted,
                                 MDB_object_record_type* object) {
  if (!map || !bits || !object) return 1;
  Table_t t(map);
  if (t.rc != 0) return 1;
  MDB_road_block_type block;
  if (const int rc = BeginBlock(bits, &block)) return rc;
  // Bits 0-1 of the flags are the block's own; those above are the top of
  // the start longitude.
  const std::uint32_t lowBits = 18 - block.width;
  std::uint32_t low = 0, lat = 0;
  if (Take(bits, lowBits, &low) != 0 || Take(bits, 16, &lat) != 0) return 1;
  const std::uint32_t high = block.width > 2 ? block.flags >> 2 : 0;
  const auto lon16 = static_cast<std::int16_t>(static_cast<std::uint16_t>((high << lowBits) | low));
  const auto lat16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(lat));
  const std::uint32_t shift = Shift(map);
  const MDB_subdivision_type& s = map->objects.subdivision;
  MDB_point_type p{static_cast<std::int32_t>(static_cast<std::uint32_t>(s.centreLatitude) +
                                             (static_cast<std::uint32_t>(std::int32_t{lat16}) << shift)),
                   static_cast<std::int32_t>(static_cast<std::uint32_t>(s.centreLongitude) +
                                             (static_cast<std::uint32_t>(std::int32_t{lon16}) << shift))};
  std::int32_t signs[2] = {0, 0};
  if (SignModes(bits, signs) != 0) return 1;
  Push(object, wanted, p, false);
  while (!Full(object, wanted)) {
    std::int32_t dLon = 0, dLat = 0;
    int rc = Delta(bits, &t.table, signs[0], shift, &dLon);
    if (rc == 0) rc = Delta(bits, &t.table, signs[1], shift, &dLat);
    if (rc == kEnd) break;
    if (rc != 0) return 1;
    if (dLon == 0 && dLat == 0) break;
    p = Add(p, dLon, dLat);
    Push(object, wanted, p, false);
  }
  EndBlock(bits);
  return 0;
}

int MDB_decode_road_geometry(MDB_work_area_tag_type* map, MDB_road_cursor_type* c, std::uint32_t partIndex,
                             std::uint32_t wanted, MDB_object_record_type* object) {
  if (!map || !c || !object) return 1;
  const std::uint32_t f = c->roadFlags;
  const bool f17 = (f & kF17) != 0, f18 = (f & kF18) != 0, f19 = (f & kF19) != 0;
  if (f17 && !f18 && !f19) return partIndex == 0 ? MDB_repeat_node_points(c, -1, wanted, true, object) : 3;
  const MDB_net_header_type& net = map->netHeader;
  MDB_road_bits_type bits;
  bits.file = map->net[0];
  bits.low = net.area67Offset;
  bits.floor = bits.low;
  if (c->geometryPosition < net.area67Offset ||
      std::uint64_t{c->geometryPosition} >= std::uint64_t{net.area67Offset} + net.area67Size)
    return 1;
  MoveTo(&bits, c->geometryPosition);
  if (f17 && f18 && !f19) {
    if (partIndex != 0) return 3;
    const int rc = MDB_read_compressed_points(map, &bits, c, -1, true, wanted, object);
    return rc == 0 && object->points.empty() ? 3 : rc;
  }
  // A prefix-coded number of 1 to 4 bytes; nothing here uses it.
  std::uint32_t b = 0, skip = 0;
  if (Take(&bits, 8, &b) != 0) return 1;
  const std::uint32_t extra = (b & 1) ? 0 : (b & 2) ? 1 : (b & 4) ? 2 : 3;
  for (std::uint32_t i = 0; i < extra; ++i)
    if (Take(&bits, 8, &skip) != 0) return 1;
  const MDB_route_state_type& r = map->routes;
  std::uint32_t items = 0;
  if (!f17) {
    if (const int rc = MDB_read_split_list(map, &bits)) return rc;
    items = r.splitCount;
  }
  Align(&bits);
  const std::uint32_t parts = items + 1;
  const std::uint32_t top = items > 0 ? 1u << (r.splitWidth - 1) : 0;
  // Item j describes part j: its top bit a block of its own, the rest its
  // node count. The first part has its block by F18 (as the format says);
  // the last part, which has no item, follows F18 as well.
  auto hasBlock = [&](std::uint32_t j) { return j == 0 || j >= items ? f18 : (r.splitItems[j] & top) != 0; };
  auto nodes = [&](std::uint32_t j) -> std::int32_t { return j < items ? r.splitItems[j] & (top - 1) : -1; };
  MDB_road_block_type block;

  if (map->currentLevel == map->levels.lowest) {
    if (partIndex >= parts) return 3;
    for (std::uint32_t j = 0; j < partIndex; ++j) {
      if (hasBlock(j)) {
        if (const int rc = MDB_skip_compressed_block(&bits, &block)) return rc;
      }
      for (std::int32_t n = 0; n < nodes(j); ++n) {
        if (const int rc = MDB_next_road_link(c)) return rc;
      }
    }
    // From the part asked for, the road carries on part by part to its end,
    // so a road of several parts comes back whole. A block read ends on the
    // part's end node; a part of node positions stops short of it.
    bool endShown = false, sequenceOver = false;
    for (std::uint32_t j = partIndex; j < parts; ++j) {
      if (j > partIndex && (c->end || Full(object, wanted))) break;
      const bool continued = j > partIndex;
      int rc = 0;
      if (hasBlock(j)) {
        // A block that ends its sequence leaves none for a later part: the
        // road ends with what it has.
        if (sequenceOver) break;
        std::uint32_t flags = 0;
        rc = MDB_read_compressed_points(map, &bits, c, nodes(j), j == 0, wanted, object, continued && endShown, &flags);
        sequenceOver = (flags & 1) != 0;
        endShown = true;
      } else {
        rc = MDB_repeat_node_points(c, nodes(j), wanted, j + 1 == parts, object, continued, continued && endShown);
        endShown = false;
      }
      if (rc != 0) return rc;
    }
    return object->points.empty() ? 3 : 0;
  }
  if (!f19) return 3;
  // The own level's blocks are counted from the split list; each level
  // between ends its sequence with a last-block flag.
  for (std::uint32_t j = 0; j < parts; ++j) {
    if (hasBlock(j)) {
      if (const int rc = MDB_skip_compressed_block(&bits, &block)) return rc;
    }
  }
  for (std::uint32_t level = map->levels.lowest + 1u; level < map->currentLevel; ++level) {
    if (const int rc = SkipSequence(&bits)) return rc;
  }
  for (std::uint32_t j = 0; j < partIndex; ++j) {
    if (const int rc = MDB_skip_compressed_block(&bits, &block)) return rc;
  }
  const int rc = MDB_read_compressed_polyline(map, &bits, wanted, object);
  return rc == 0 && object->points.empty() ? 3 : rc;
}

int MDB_read_road_object(MDB_work_area_tag_type* map, MDB_line_wrapper_type* road, std::uint32_t wanted) {
  if (!map || !road) return 1;
  MDB_object_record_type& line = road->line;
  line.points.clear();
  line.box = MDB_box_type{};
  line.hasExtraBits = 0;
  line.kind = 2;
  if (map->roadHook) {
    const int taken = map->roadHook(map->roadHookUser, map, road, wanted, MDB_ROAD_HOOK_BEFORE, 0);
    if (taken != MDB_ROAD_HOOK_CONTINUE) return taken;
  }
  // The reference names the node (the block's routing-table index), the
  // link (the entry's first value) and the part (its second value).
  MDB_road_cursor_type c;
  int rc = MDB_start_road_link(map, road->routingIndex, road->low, &c);
  if (rc == 0) {
    line.type = static_cast<std::uint16_t>(c.linkClass);
    road->oneWay = static_cast<std::uint8_t>((c.linkFlags >> 3) & 1);
    road->linkTarget = c.linkTarget;
    if ((wanted & MDB_WANT_ALL_POINTS) >= 2) {
      rc = MDB_decode_road_geometry(map, &c, road->high, wanted, &line);
    } else {
      line.box = MDB_box_type{0x40000000, 0x7FFFFFFF, static_cast<std::int32_t>(0xC0000000u),
                              static_cast<std::int32_t>(0x80000000u)};
    }
  }
  if (map->roadHook) map->roadHook(map->roadHookUser, map, road, wanted, MDB_ROAD_HOOK_AFTER, rc);
  return rc;
}
