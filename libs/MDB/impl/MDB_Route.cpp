// The routing graph: nodes, their caches, links, node positions, the link
// list walk and the road cursor.
#include "MDB_Route.h"

#include "MDB_Util.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// Sign-extends the low bits of v by flipping the sign bit and subtracting it: 0xFF with 8 bits
// becomes 0x7F - 0x80 = -1. Widths of 0 and of 32 or more return v as it is.
std::int32_t SignExtend(std::uint32_t v, std::uint32_t bits) {
  if (bits == 0 || bits >= 32) return static_cast<std::int32_t>(v);
  const std::uint32_t m = 1u << (bits - 1);
  return static_cast<std::int32_t>(((v & ((1u << bits) - 1)) ^ m) - m);
}

std::uint32_t Width(std::uint32_t v) {
  std::uint32_t n = 0;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

const MDB_table_type& NodeArea(const MDB_work_area_tag_type* map) { return map->nodHeader.area103; }
// Node offsets and the values of area113 count in units of 1 << S1 bytes from the start of the
// node area.
std::uint32_t S1(const MDB_work_area_tag_type* map) { return map->nodHeader.byte33 & 31; }
// Link positions use the same origin but units of 1 << S2 bytes, so the two must not be mixed.
std::uint32_t S2(const MDB_work_area_tag_type* map) { return map->nodHeader.byte34 & 31; }

// The file position of a node record; false outside the node area.
bool NodeAt(const MDB_work_area_tag_type* map, std::uint32_t offset, std::uint64_t* at) {
  const std::uint64_t rel = std::uint64_t{offset} << S1(map);
  if (offset == kNone || rel >= NodeArea(map).size) return false;
  *at = NodeArea(map).offset + rel;
  return true;
}

std::uint64_t AreaEnd(const MDB_work_area_tag_type* map) {
  return std::uint64_t{NodeArea(map).offset} + NodeArea(map).size;
}

// Node records and their tables stay inside the node area.
int ReadNod(MDB_work_area_tag_type* map, int handle, std::uint64_t at, std::uint8_t* out, std::uint32_t n) {
  if (at < NodeArea(map).offset || at + n > AreaEnd(map) || at > 0xFFFFFFFFu) return 1;
  return MDB_eplt_read(map->nod[handle], static_cast<std::int64_t>(at), out, n);
}

// Where the parts of a node record begin.
struct NodeLayout_t {
  std::uint64_t links, refs, classes, values, trailer;
};
// Each part starts where the one before it ends, so the counts and flags in n must already be
// filled in. Links are packed by bits and rounded up to a whole byte: 3 links of 45 bits take 135
// bits, or 17 bytes.
NodeLayout_t Layout(const MDB_work_area_tag_type* map, const MDB_route_node_type& n, std::uint64_t at) {
  NodeLayout_t l;
  l.links = at + 19 + ((n.flags & 0x800) ? 1 : 0);
  l.refs = l.links + (std::uint64_t{n.linkCount} * n.linkBits + 7) / 8;
  l.classes = l.refs + 3 * std::uint64_t{n.refCount};
  l.values = l.classes + std::uint64_t{n.classCount} * NodeArea(map).recordSize;
  l.trailer = l.values + 2 * std::uint64_t{n.valueCount};
  return l;
}

// Most recently used first: a hit at i moves to the front.
template <typename T>
void ToFront(T* entries, std::size_t i) {
  std::rotate(entries, entries + i, entries + i + 1);
}
template <typename T>
void PushFront(T* entries, std::size_t n, const T& e) {
  std::rotate(entries, entries + n - 1, entries + n);
  entries[0] = e;
}

int TableEntry(MDB_work_area_tag_type* map, std::uint32_t n, std::uint32_t* value) {
  const MDB_table_type& t = map->nodHeader.area113;
  const std::uint32_t width = (map->nodHeader.word123 & 3) + 1;
  if (t.recordSize == 0 || n >= t.size / t.recordSize || width > t.recordSize) return 1;
  std::uint8_t b[4] = {};
  const std::uint64_t at = t.offset + std::uint64_t{n} * t.recordSize;
  if (at > 0xFFFFFFFFu) return 1;
  if (const int rc = MDB_eplt_read(map->nod[0], static_cast<std::int64_t>(at), b, width)) return rc;
  *value = Le(b, width);
  return 0;
}

struct RangeSearch_t {
  MDB_work_area_tag_type* map;
  std::uint32_t position;
  MDB_node_range_type found;
  int failure = 0;
};

int CompareRange(void* user, std::int32_t index) {
  auto* s = static_cast<RangeSearch_t*>(user);
  MDB_node_range_type r;
  if ((s->failure = MDB_read_node_range(s->map, &r, static_cast<std::uint32_t>(index))) != 0) return 3;
  // Both ends belong to the range. The answers are 1 for a position below it, 2 above it and 0
  // inside.
  if (s->position < r.low) return 1;
  if (s->position > r.high) return 2;
  s->found = r;
  return 0;
}

}  // namespace

// Takes n bits, lowest first, and loads a new byte when the last is used up. From 0xB5, 3 bits
// give 5 and the next 5 give 22. A failure leaves a partial value in out, and a count of 0 reads
// nothing.
int MDB_route_take_bits(MDB_route_bits_type* bits, std::uint32_t n, std::uint32_t* out) {
  *out = 0;
  if (n > 32) return 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (bits->left == 0) {
      if (bits->at >= bits->end || bits->at > 0xFFFFFFFFu) return 1;
      std::uint8_t b = 0;
      if (const int rc = MDB_eplt_read(bits->file, static_cast<std::int64_t>(bits->at), &b, 1)) return rc;
      ++bits->at;
      bits->byte = b;
      bits->left = 8;
    }
    *out |= (bits->byte & 1u) << i;
    bits->byte >>= 1;
    --bits->left;
  }
  return 0;
}

// The second byte exists only when the top three bits of the first are clear: 0x21 stands alone,
// while 0x05 then 0x01 gives 0x105.
int MDB_read_link_access(MDB_route_bits_type* bits, std::uint32_t* access) {
  std::uint32_t first = 0;
  if (const int rc = MDB_route_take_bits(bits, 8, &first)) return rc;
  *access = first;
  if (first & 0xE0) return 0;
  std::uint32_t second = 0;
  if (const int rc = MDB_route_take_bits(bits, 8, &second)) return rc;
  *access |= second << 8;
  return 0;
}

// Keeps the bit position in step by dropping data that is not used here. Mode 3 has a count byte:
// 0x02 means 2 + 1 = 3 further bytes, 4 in all.
int MDB_skip_link_extras(MDB_route_bits_type* bits, std::uint32_t mode) {
  std::uint32_t v = 0;
  switch (mode & 3) {
    case 1: return MDB_route_take_bits(bits, 8, &v);
    case 2: return MDB_route_take_bits(bits, 16, &v);
    case 3: {
      if (const int rc = MDB_route_take_bits(bits, 8, &v)) return rc;
      const std::uint32_t n = (v & 15) + 1;
      for (std::uint32_t i = 0; i < n; ++i)
        if (const int rc = MDB_route_take_bits(bits, 8, &v)) return rc;
      return 0;
    }
    default: return 0;
  }
}

// Takes offset and number from node and fills in the rest. The record is built in a local copy, so
// a failed read leaves node as it was.
int MDB_read_route_node(MDB_work_area_tag_type* map, MDB_route_node_type* node) {
  if (!map || !node) return 1;
  std::uint64_t at = 0;
  if (!NodeAt(map, node->offset, &at)) return 1;
  const std::uint32_t offset = node->offset, number = node->number;
  std::uint8_t b[20] = {};
  if (const int rc = ReadNod(map, 0, at, b, 19)) return rc;
  MDB_route_node_type n;
  n.offset = offset;
  n.number = number;
  n.flags = static_cast<std::uint16_t>(Le(b, 2));
  n.baseLongitude = static_cast<std::int32_t>(Le(b + 2, 4));
  n.baseLatitude = static_cast<std::int32_t>(Le(b + 6, 4));
  n.targetBase = Le(b + 10, 4);
  n.linkBits = static_cast<std::uint16_t>(Le(b + 14, 2));
  n.linkCount = b[16];
  n.refCount = b[17];
  n.classCount = b[18];
  if (n.flags & 0x800) {
    if (const int rc = ReadNod(map, 0, at + 19, b + 19, 1)) return rc;
    n.valueCount = b[19];
  }
  const NodeLayout_t l = Layout(map, n, at);
  std::uint64_t p = l.trailer;
  // The low two flag bits give the width of the length field. With width 2 and bytes 0A 00 the
  // trailer holds 10 bytes, and p moves on by 12.
  if (const std::uint32_t size = n.flags & 3) {
    std::uint8_t t[3] = {};
    if (const int rc = ReadNod(map, 0, p, t, size)) return rc;
    const std::uint32_t length = Le(t, size);
    n.trailerLow = static_cast<std::uint16_t>(length & 0xFFFF);
    n.trailerHigh = static_cast<std::uint8_t>(length >> 16);
    p += size + length;
  }
  if (n.flags & 0x1000) {
    std::uint8_t m = 0;
    if (const int rc = ReadNod(map, 0, p, &m, 1)) return rc;
    n.linkFlagMask = m & 7;
  }
  *node = n;
  return 0;
}

// Looks in the four cached nodes by number first. On a miss the table gives the offset and the
// record is read; failures are not cached, so a later call tries again.
int MDB_get_route_node(MDB_work_area_tag_type* map, std::uint32_t n, MDB_route_node_type* node) {
  if (!map || !node) return 1;
  MDB_route_state_type& c = map->routes;
  for (std::size_t i = 0; i < 4; ++i) {
    if (c.nodeUsed[i] && c.nodes[i].number == n) {
      ToFront(c.nodes, i);
      ToFront(c.nodeUsed, i);
      *node = c.nodes[0];
      return 0;
    }
  }
  std::uint32_t offset = 0;
  if (const int rc = TableEntry(map, n, &offset)) return rc;
  MDB_route_node_type read;
  read.offset = offset;
  read.number = n;
  if (const int rc = MDB_read_route_node(map, &read)) return rc;
  PushFront(c.nodes, 4, read);
  PushFront(c.nodeUsed, 4, true);
  *node = read;
  return 0;
}

// Shares the cache of MDB_get_route_node but searches it by offset, so the number table is not
// needed. On a hit the whole of node is replaced.
int MDB_get_route_node_at(MDB_work_area_tag_type* map, MDB_route_node_type* node) {
  if (!map || !node) return 1;
  MDB_route_state_type& c = map->routes;
  for (std::size_t i = 0; i < 4; ++i) {
    if (c.nodeUsed[i] && c.nodes[i].offset == node->offset) {
      ToFront(c.nodes, i);
      ToFront(c.nodeUsed, i);
      *node = c.nodes[0];
      return 0;
    }
  }
  if (const int rc = MDB_read_route_node(map, node)) return rc;
  PushFront(c.nodes, 4, *node);
  PushFront(c.nodeUsed, 4, true);
  return 0;
}

// Entry n closes a range that starts at the entry before it, or at 0 for the first. With entries
// 0x10 and 0x18 and a shift of 6, range 1 runs from 0x400 to 0x600. value keeps the unshifted
// offset, which MDB_next_road_link uses to load the node.
int MDB_read_node_range(MDB_work_area_tag_type* map, MDB_node_range_type* range, std::uint32_t n) {
  if (!map || !range) return 1;
  if (NodeArea(map).size == 0) return 1;
  std::uint32_t value = 0, before = 0;
  if (const int rc = TableEntry(map, n, &value)) return rc;
  if (n > 0) {
    if (const int rc = TableEntry(map, n - 1, &before)) return rc;
  }
  range->low = n > 0 ? static_cast<std::uint32_t>(std::uint64_t{before} << S1(map)) : 0;
  range->high = static_cast<std::uint32_t>(std::uint64_t{value} << S1(map));
  range->index = n;
  range->value = value;
  range->used = true;
  return 0;
}

int MDB_find_node_range(MDB_work_area_tag_type* map, std::uint32_t position, MDB_node_range_type* range) {
  if (!map || !range) return 1;
  MDB_node_range_type* cache = map->routes.ranges;
  for (std::size_t i = 0; i < 4; ++i) {
    if (cache[i].used && cache[i].low <= position && position <= cache[i].high) {
      ToFront(cache, i);
      *range = cache[0];
      return 0;
    }
  }
  const MDB_table_type& t = map->nodHeader.area113;
  if (t.recordSize == 0 || t.size / t.recordSize == 0) return 1;
  RangeSearch_t s{map, position, {}};
  const auto last = static_cast<std::int32_t>(std::min<std::uint32_t>(t.size / t.recordSize, 0x7FFFFFFF) - 1);
  const std::int32_t run = MDB_binary_search(CompareRange, &s, 0, last, nullptr);
  // Tested before run, so that a read error is not reported as a missing range.
  if (s.failure != 0) return s.failure;
  if (run == 0) return 1;
  PushFront(cache, 4, s.found);
  *range = s.found;
  return 0;
}

// Maps a link number to its class through a table sorted by first link. An entry applies from its
// start up to the next start, and the last one up to linkCount. The result is cached with these
// bounds and the node offset.
int MDB_find_node_class(MDB_work_area_tag_type* map, const MDB_route_node_type* node, std::uint32_t v,
                        MDB_node_class_type* out) {
  if (!map || !node || !out) return 1;
  MDB_node_class_type* cache = map->routes.classes;
  for (std::size_t i = 0; i < 4; ++i) {
    if (cache[i].used && cache[i].node == node->offset && cache[i].low <= v && v < cache[i].high) {
      ToFront(cache, i);
      *out = cache[0];
      return 0;
    }
  }
  const std::uint32_t n = node->classCount;
  if (n == 0 || NodeArea(map).recordSize < 4) return 1;  // nothing to search
  std::uint64_t at = 0;
  if (!NodeAt(map, node->offset, &at)) return 1;
  const std::uint64_t table = Layout(map, *node, at).classes;
  // The word holds the start from bit 8 up and the class in its low 6 bits: 0x507 is class 7 from
  // link 5 on.
  auto entry = [&](std::uint32_t j, std::uint32_t* start, std::uint32_t* linkClass) {
    std::uint8_t b[4] = {};
    if (const int rc = ReadNod(map, 0, table + std::uint64_t{j} * NodeArea(map).recordSize, b, 4)) return rc;
    const std::uint32_t w = Le(b, 4);
    *start = w >> 8;
    *linkClass = w & 0x3F;
    return 0;
  };
  std::uint32_t lo = 0;
  if (n >= 3) {
    std::uint32_t hi = n - 1;
    // Entry hi is either known to start above v or is the last one, which the loop does not look
    // at. That is why lo + 1 is checked again below. Starts 0, 4, 9 with v = 10: lo ends at 1,
    // then 10 >= 9 picks the last entry.
    while (lo + 1 < hi) {
      const std::uint32_t mid = (lo + hi) / 2;
      std::uint32_t start = 0, c = 0;
      if (const int rc = entry(mid, &start, &c)) return rc;
      if (start > v) hi = mid;
      else lo = mid;
    }
  }
  MDB_node_class_type r;
  r.node = node->offset;
  r.used = true;
  if (const int rc = entry(lo, &r.low, &r.linkClass)) return rc;
  r.high = node->linkCount;
  if (lo + 1 < n) {
    std::uint32_t next = 0, c = 0;
    if (const int rc = entry(lo + 1, &next, &c)) return rc;
    if (v >= next) {
      r.low = next;
      r.linkClass = c;
    } else {
      r.high = next;
    }
  }
  PushFront(cache, 4, r);
  *out = r;
  return 0;
}

int MDB_read_node_ref(MDB_work_area_tag_type* map, const MDB_route_node_type* node, std::uint32_t i,
                      std::uint32_t* reference) {
  if (!map || !node || !reference) return 1;
  if (i >= node->refCount) return 1;
  std::uint64_t at = 0;
  if (!NodeAt(map, node->offset, &at)) return 1;
  std::uint8_t b[3] = {};
  if (const int rc = ReadNod(map, 0, Layout(map, *node, at).refs + 3 * std::uint64_t{i}, b, 3)) return rc;
  *reference = Le(b, 3);
  return 0;
}

// link->index is the input and survives the reset. Links are not byte aligned: index 3 at 45 bits
// begins at bit 135, which is byte 16 with 7 bits to skip. Fields must be taken in stored order,
// as there are no separators.
int MDB_read_link(MDB_work_area_tag_type* map, const MDB_route_node_type* node, MDB_route_link_type* link,
                  bool wantDetails, bool wantPosition) {
  if (!map || !node || !link) return 1;
  const std::uint32_t index = link->index;
  *link = MDB_route_link_type{};
  link->index = index;
  if (index >= node->linkCount) return 1;
  const std::uint32_t targetBits = ((node->flags >> 2) & 31) + 8;
  const std::uint32_t d = (node->flags >> 7) & 15;
  if (d >= targetBits) return 1;
  std::uint64_t at = 0;
  if (!NodeAt(map, node->offset, &at)) return 1;
  const NodeLayout_t l = Layout(map, *node, at);
  const std::uint64_t bit = std::uint64_t{index} * node->linkBits;
  MDB_route_bits_type bits;
  bits.file = map->nod[0];
  bits.at = l.links + bit / 8;
  bits.end = l.refs;
  std::uint32_t v = 0;
  if (const int rc = MDB_route_take_bits(&bits, static_cast<std::uint32_t>(bit % 8), &v)) return rc;
  std::uint32_t head = 0;
  if (const int rc = MDB_route_take_bits(&bits, 12, &head)) return rc;
  // Bits 8 to 11 of the head move to 16 to 19 and leave room for the class and the single-bit
  // flags: 0xF05 becomes 0xF0005.
  link->flags = (head & 0xFF) | ((head >> 8) << 16);
  link->relative = (head & 0x100) != 0;
  if (link->relative) {
    // A relative link splits its field: the first part is added to targetBase, the last d bits are
    // a distance in bytes back from the node record to the link position.
    if (const int rc = MDB_route_take_bits(&bits, targetBits - d, &v)) return rc;
    link->target = v + node->targetBase;
    std::uint32_t e = 0;
    if (const int rc = MDB_route_take_bits(&bits, d, &e)) return rc;
    const std::uint64_t here = std::uint64_t{node->offset} << S1(map);
    if (e > here) return 1;
    if (wantPosition) link->position = static_cast<std::uint32_t>((here - e) >> S2(map));
  } else {
    if (const int rc = MDB_route_take_bits(&bits, targetBits, &link->target)) return rc;
  }
  if (!wantDetails) return 0;
  if (node->flags & 0x800) {
    // The index has as many bits as valueCount needs, 3 for a count of 5. It counts from 1; 0
    // means that no value is read.
    const std::uint32_t w = Width(node->valueCount);
    if (w > 8) return 1;
    if (const int rc = MDB_route_take_bits(&bits, w, &link->valueIndex)) return rc;
    if (link->valueIndex > 0 && link->valueIndex <= node->valueCount) {
      std::uint8_t b[2] = {};
      if (const int rc = ReadNod(map, 0, l.values + 2 * std::uint64_t{link->valueIndex - 1}, b, 2)) return rc;
      link->value = Le(b, 2);
    }
  }
  if (map->nodHeader.flags & 0x4000) {
    if (const int rc = MDB_route_take_bits(&bits, 6, &v)) return rc;
  }
  // Mode 0 stores nothing and means class 7, mode 1 stores classes 0 to 7, mode 2 stores 8 to 15
  // less 8, and mode 3 stores the full 4 bits.
  switch ((node->flags >> 13) & 3) {
    case 0: link->linkClass = 7; break;
    case 1:
      if (const int rc = MDB_route_take_bits(&bits, 3, &link->linkClass)) return rc;
      break;
    case 2:
      if (const int rc = MDB_route_take_bits(&bits, 3, &link->linkClass)) return rc;
      link->linkClass += 8;
      break;
    default:
      if (const int rc = MDB_route_take_bits(&bits, 4, &link->linkClass)) return rc;
      break;
  }
  link->flags |= (link->linkClass & 15) << 8;
  for (std::uint32_t k = 0; k < 3; ++k) {
    // A bit missing from the mask is not stored, so nothing may be taken for it. Mask 5 reads two
    // bits, into flags 12 and 14.
    if (!(node->linkFlagMask & (1u << k))) continue;
    if (const int rc = MDB_route_take_bits(&bits, 1, &v)) return rc;
    link->flags |= v << (12 + k);
  }
  return 0;
}

// Expects linkPosition in position and fills in the rest. Coordinates are signed offsets from the
// node's base point, in one of seven pairs of widths.
int MDB_read_node_coords(MDB_work_area_tag_type* map, const MDB_route_node_type* node,
                         MDB_node_position_type* position, std::uint32_t resolution) {
  if (!map || !node || !position) return 1;
  static const std::uint8_t kWidths[7][2] = {{12, 12}, {8, 16}, {16, 8}, {16, 16}, {12, 20}, {20, 12}, {20, 20}};
  const std::uint64_t rel = std::uint64_t{position->linkPosition} << S2(map);
  if (rel >= NodeArea(map).size) return 1;
  MDB_route_bits_type bits;
  bits.file = map->nod[0];
  bits.at = NodeArea(map).offset + rel;
  bits.end = AreaEnd(map);
  std::uint32_t code = 0;
  if (const int rc = MDB_route_take_bits(&bits, 8, &code)) return rc;
  if ((code & 7) == 7) return 1;
  const std::uint32_t w1 = kWidths[code & 7][0], w2 = kWidths[code & 7][1];
  const std::uint32_t p = ((map->nodHeader.flags >> 10) & 7) + 24;
  std::uint32_t lon = 0, lat = 0;
  if (const int rc = MDB_route_take_bits(&bits, w1, &lon)) return rc;
  if (const int rc = MDB_route_take_bits(&bits, w2, &lat)) return rc;
  // p is 24 to 31, so the shift is 1 to 8. With p = 24 a 12-bit 0xFFF is -1 and becomes -256.
  std::uint32_t dLon = static_cast<std::uint32_t>(SignExtend(lon, w1)) << (32 - p);
  std::uint32_t dLat = static_cast<std::uint32_t>(SignExtend(lat, w2)) << (32 - p);
  const bool extra = (code & 8) != 0;
  if (extra && p < 28) {
    std::uint32_t a = 0, b = 0;
    if (const int rc = MDB_route_take_bits(&bits, 28 - p, &a)) return rc;
    if (const int rc = MDB_route_take_bits(&bits, 28 - p, &b)) return rc;
    // The extra bits fill the gap below the delta down to bit 4: with p = 24 the delta starts at
    // bit 8 and the 4 extra bits take 4 to 7.
    dLon |= a << 4;
    dLat |= b << 4;
  }
  position->code = static_cast<std::uint8_t>(code);
  position->flags = ((code >> 3) & 15) * 8;
  // Bytes from the code to the first list entry, where MDB_walk_links starts. Widths 12 and 12
  // give 3 + 1 = 4, or 5 with the extra bits.
  position->length = (w1 + w2) / 8 + 1 + (extra ? 1 : 0);
  position->longitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(node->baseLongitude) + dLon);
  position->latitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(node->baseLatitude) + dLat);
  position->roundedLongitude = position->longitude;
  position->roundedLatitude = position->latitude;
  if (resolution > 0 && resolution <= p) {
    const std::int64_t g = std::int64_t{1} << (32 - resolution);
    auto round = [g](std::int32_t v) {
      std::int64_t x = std::int64_t{v} + g / 2;
      std::int64_t q = x / g;
      // Division truncates towards zero, so negative values need one step down to round to the
      // nearest. With g = 256, -200 gives x = -72 and q = 0, then -1, hence -256.
      if (x % g != 0 && x < 0) --q;
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(q * g)));
    };
    position->roundedLongitude = round(position->longitude);
    position->roundedLatitude = round(position->latitude);
  }
  return 0;
}

namespace {

// The ones at the low end tell how many 4-bit groups follow: 0x0B has two. The count stops at 4.
std::uint32_t TrailingOnes(std::uint32_t v) {
  std::uint32_t n = 0;
  while (n < 4 && (v & 1)) {
    ++n;
    v >>= 1;
  }
  return n;
}

// The target field of a list entry: a node reference, or a signed delta
// from the list's base.
int ReadTarget(MDB_road_cursor_type* c, MDB_route_bits_type* bits, std::uint32_t base, bool references,
               std::uint32_t* target, bool* delta) {
  // With references, bit 0 set means that the other 8 bits index the node's reference table.
  // Otherwise the 9 bits hold a size k and the low part of a signed delta of k + 7 bits, whose
  // high part follows. Without references, 0x1F8 gives k = 0 and low 63; a high bit of 1 makes
  // 127, or -1 in 7 bits.
  std::uint32_t t = 0;
  if (const int rc = MDB_route_take_bits(bits, 9, &t)) return rc;
  if (references && (t & 1)) {
    *delta = false;
    return MDB_read_node_ref(c->map, &c->node, t >> 1, target);
  }
  const std::uint32_t k = references ? (t >> 1) & 7 : t & 7;
  const std::uint32_t lowBits = references ? 5 : 6;
  const std::uint32_t low = references ? t >> 4 : t >> 3;
  const std::uint32_t highBits = references ? k + 2 : k + 1;
  std::uint32_t high = 0;
  if (const int rc = MDB_route_take_bits(bits, highBits, &high)) return rc;
  const std::int32_t value = SignExtend(low | (high << lowBits), k + 7);
  *target = static_cast<std::uint32_t>(static_cast<std::int64_t>(base) + value);
  *delta = true;
  return 0;
}

}  // namespace

// Decodes the list behind the node position until a candidate for the wanted link turns up.
// MDB_read_node_coords must have filled position first, as its length and code give the start and
// the format. A return of 0 with matches at 0 means that the list ended without a match.
int MDB_walk_links(MDB_road_cursor_type* cursor) {
  if (!cursor || !cursor->map) return 1;
  MDB_road_cursor_type& c = *cursor;
  MDB_work_area_tag_type* map = c.map;
  c.matches = 0;
  const std::uint64_t rel = std::uint64_t{c.position.linkPosition} << S2(map);
  MDB_route_bits_type bits;
  bits.file = map->nod[1];
  bits.at = NodeArea(map).offset + rel + c.position.length;
  bits.end = AreaEnd(map);
  const bool formatB = (c.position.code & 0x20) != 0;
  const bool references = (c.position.code & 0x40) != 0;
  const std::uint32_t extras = (map->nodHeader.flags >> 3) & 3;
  const std::uint32_t base = c.position.linkPosition;
  std::uint32_t idBits = 8;
  bool first = true, fourBitHeads = false;
  std::int64_t link = -1;
  bool candidateSeen = false;  // the current link already has its candidate
  bool firstKind1 = true;      // format B: the current link's first kind-1 entry is still to come
  int previousKind = -1;
  // Bounds the walk over a list that has no end mark; running out returns 1.
  for (int guard = 0; guard < 4096; ++guard) {
    std::uint32_t h = 0, v = 0;
    bool shape = false, hasTarget = false, delta = false;
    std::uint32_t target = 0;
    bool candidate = false;
    if (!formatB) {
      if (fourBitHeads) {
        if (const int rc = MDB_route_take_bits(&bits, 4, &h)) return rc;
        // The short head is moved to the upper half, so the tests below fit both sizes; its lower
        // bits read as 0.
        h <<= 4;
      } else if (const int rc = MDB_route_take_bits(&bits, 8, &h)) {
        return rc;
      }
      if (first) {
        idBits = (h & 0x20) ? 4 : 8;
        // In the first head 0x20 gives the id width, so the bit is rebuilt from 0x40 to make the
        // entry bring its link number. 0x40 turns into 0x60 with 8-bit ids.
        h = (h & ~0x20u) | ((h & 0x40) ? 0x20 : 0);
      }
      if (h & 8) fourBitHeads = true;
      if (((h >> 4) & 7) < 3) return 0;
      if ((h & 0x60) == 0x60) {
        if (const int rc = MDB_route_take_bits(&bits, 8, &v)) return rc;
        link = v;
        candidateSeen = false;
      }
      if ((h & 0x70) == 0x70) {
        if (const int rc = MDB_route_take_bits(&bits, idBits, &c.id)) return rc;
      }
      if ((h & 0x50) == 0x50) {
        shape = true;
        if (const int rc = MDB_route_take_bits(&bits, 8, &v)) return rc;
        for (std::uint32_t k = TrailingOnes(v); k > 0; --k)
          if (const int rc = MDB_route_take_bits(&bits, 4, &v)) return rc;
      }
      if (h & 0x40) {
        if (const int rc = ReadTarget(&c, &bits, base, references, &target, &delta)) return rc;
        hasTarget = true;
        candidate = true;
      }
      if (extras)
        if (const int rc = MDB_skip_link_extras(&bits, extras)) return rc;
    } else {
      if (const int rc = MDB_route_take_bits(&bits, 8, &h)) return rc;
      if (first) {
        idBits = (h & 0x20) ? 4 : 8;
        h |= 0x20;
      }
      const int kind = (h & 0x10) ? 2 : (h & 0x40) ? 1 : 0;
      if ((h & 0x20) && !(h & 0x10)) {
        if (const int rc = MDB_route_take_bits(&bits, 8, &v)) return rc;
        link = v;
        candidateSeen = false;
        firstKind1 = true;
      }
      if ((h & 0x10) || kind != previousKind || (h & 0x20)) {
        if (const int rc = MDB_route_take_bits(&bits, idBits, &c.id)) return rc;
      }
      if (kind != 2) {
        // The first kind-1 entry of a link has an extra low bit, the shape flag, which later ones
        // lack.
        const bool nine = kind == 1 && firstKind1;
        if (const int rc = MDB_route_take_bits(&bits, nine ? 9 : 8, &v)) return rc;
        if (nine) {
          shape = (v & 1) != 0;
          v >>= 1;
          firstKind1 = false;
        }
        for (std::uint32_t k = TrailingOnes(v); k > 0; --k)
          if (const int rc = MDB_route_take_bits(&bits, 4, &v)) return rc;
        if (const int rc = ReadTarget(&c, &bits, base, references, &target, &delta)) return rc;
        hasTarget = true;
        candidate = kind == 1;
      }
      if (h & 8) {
        if (const int rc = MDB_read_link_access(&bits, &v)) return rc;
      }
      if (extras)
        if (const int rc = MDB_skip_link_extras(&bits, extras)) return rc;
      previousKind = kind;
    }
    first = false;
    // Only the first candidate of a link is compared; later ones for the same link are passed
    // over.
    if (candidate && hasTarget && !candidateSeen && link >= 0) {
      candidateSeen = true;
      bool match = false;
      if (c.wantedLink >= 0) {
        match = link == c.wantedLink;
      } else {
        MDB_route_link_type record;
        record.index = static_cast<std::uint32_t>(link);
        match = MDB_read_link(map, &c.node, &record, false, false) == 0 && record.target == c.wantedTarget;
      }
      if (match) {
        c.matches = 1;
        c.target = target;
        c.linkNumber = static_cast<std::uint32_t>(link);
        // Bit 0 is the shape flag; bit 1 says the target came from a delta and not from the
        // reference table.
        c.resultFlags = (shape ? 1u : 0u) | (delta ? 2u : 0u);
        return 0;
      }
    }
    if (h & 0x80) return 0;
  }
  return 1;
}

// Loads the node, the class and the link, then the position that the link names, and walks its
// list by link number. Returns 0 with end set when the list has no match.
int MDB_start_road_link(MDB_work_area_tag_type* map, std::uint32_t nodeNumber, std::uint32_t linkNumber,
                        MDB_road_cursor_type* cursor) {
  if (!map || !cursor) return 1;
  *cursor = MDB_road_cursor_type{};
  cursor->map = map;
  if (const int rc = MDB_get_route_node(map, nodeNumber, &cursor->node)) return rc;
  MDB_node_class_type linkClass;
  if (const int rc = MDB_find_node_class(map, &cursor->node, linkNumber, &linkClass)) return rc;
  cursor->linkClass = linkClass.linkClass;
  MDB_route_link_type link;
  link.index = linkNumber;
  if (const int rc = MDB_read_link(map, &cursor->node, &link, true, true)) return rc;
  if (link.position == kNone) return 1;
  cursor->roadFlags = link.flags & 0xE0000;
  cursor->linkFlags = link.flags;
  cursor->linkTarget = link.target;
  const MDB_net_header_type& net = map->netHeader;
  cursor->geometryPosition =
      static_cast<std::uint32_t>((std::uint64_t{link.target} << (net.area67Byte & 31)) + net.area67Offset - 1);
  cursor->position.linkPosition = link.position;
  if (const int rc = MDB_read_node_coords(map, &cursor->node, &cursor->position, 0)) return rc;
  cursor->wantedLink = static_cast<std::int32_t>(linkNumber);
  cursor->wantedTarget = link.target;
  if (const int rc = MDB_walk_links(cursor)) return rc;
  // Link numbers hold within one node, so later walks match by target, which stays the same along
  // the road.
  cursor->wantedLink = -1;
  cursor->end = cursor->matches == 0;
  return 0;
}

// Moves to the target found by the last walk: its position picks the range, the range the node,
// and the node the base for the coordinates. Returns 3 at the end of the road.
int MDB_next_road_link(MDB_road_cursor_type* cursor) {
  if (!cursor || !cursor->map) return 1;
  MDB_road_cursor_type& c = *cursor;
  if (c.end) return 3;
  MDB_work_area_tag_type* map = c.map;
  const std::uint64_t at = std::uint64_t{c.target} << S2(map);
  int rc = at > 0xFFFFFFFFu ? 1 : 0;
  MDB_node_range_type range;
  if (rc == 0) rc = MDB_find_node_range(map, static_cast<std::uint32_t>(at), &range);
  if (rc == 0) {
    c.node = MDB_route_node_type{};
    c.node.offset = range.value;
    rc = MDB_get_route_node_at(map, &c.node);
  }
  if (rc == 0) {
    c.position = MDB_node_position_type{};
    c.position.linkPosition = c.target;
    rc = MDB_read_node_coords(map, &c.node, &c.position, 0);
  }
  if (rc == 0) rc = MDB_walk_links(&c);
  // A failure ends the cursor just as a missing match does, so the calls after it return 3.
  if (rc != 0 || c.matches == 0) {
    c.end = true;
    c.position.linkPosition = kNone;
    return rc != 0 ? rc : 3;
  }
  return 0;
}
