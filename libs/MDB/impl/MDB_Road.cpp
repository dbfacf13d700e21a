// Road records of the NET subfile and the road-label comparator.
#include "MDB_Road.h"

#include "MDB_Label.h"
#include "MDB_ObjectLabel.h"
#include "MDB_Objects.h"
#include "MDB_RoadNet.h"
#include "MDB_Util.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Stands for both "no road offset" and "no label"; stored labels have 22 bits and cannot collide
// with it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The text buffers are one byte larger than this, which leaves room for a closing zero.
constexpr std::uint32_t kLabelBytes = 151;

// -1, 0 or 1 of a sort-table comparison over the longer of the two texts.
int Compare(const MDB_sort_context_type* sort, const char* key, const char* label) {
  // With the shorter length, "MAIN" and "MAIN ST" would be compared over their first four
  // characters only.
  const auto n = static_cast<std::uint32_t>(std::max(std::strlen(key), std::strlen(label)));
  const std::uint8_t r = MDB_compare_strings(sort, key, label, n, 0);
  return r == 0 ? 0 : (r == 1 ? 1 : -1);
}

// The label of a bare reference, as the road search reads it.
int Label(MDB_work_area_tag_type* map, std::uint32_t reference, char* text, std::uint32_t flags) {
  return MDB_get_label(map, &reference, MDB_KIND_REFERENCE, text, kLabelBytes, flags);
}

}  // namespace

// Callback of the binary search in FindIndexEntry. It returns 0 for a match, 1 when the wanted
// name sorts before the record's, 2 when it sorts after, and 3 on failure. As 3 cannot say what
// went wrong, the real code is left in the search's failure field.
int MDB_compare_road_label(void* search, std::int32_t record) {
  auto* s = static_cast<MDB_road_label_search_type*>(search);
  if (!s) return 3;
  s->record = record;
  auto fail = [s](int rc) {
    // The first failure is kept, so a later one cannot hide the cause.
    if (s->failure == 0) s->failure = rc;
    return 3;
  };
  if (!s->map || !s->first || !s->second || record < 0) return fail(1);
  MDB_road_index_entry_type entry;
  int rc = MDB_read_road_index(s->map, s->map->net[0], static_cast<std::uint32_t>(record), &entry);
  if (rc != 0) return fail(rc);
  std::uint32_t labels[4] = {kNone, kNone, kNone, kNone};
  if ((rc = MDB_read_road_label(s->map, entry.roadOffset, kNone, 0, labels, nullptr)) != 0) return fail(rc);
  char text[kLabelBytes + 1] = {};
  if ((rc = Label(s->map, labels[0], text, 0x800006)) != 0) return fail(rc);
  int c = Compare(&s->map->sort, s->first, text);
  // The second form of the label only breaks ties of the first. Both use the same flags as the
  // keys made in FindIndexEntry; keys made otherwise would not follow this order.
  if (c == 0) {
    if ((rc = Label(s->map, labels[0], text, 0x800000)) != 0) return fail(rc);
    c = Compare(&s->map->sort, s->second, text);
  }
  return c == 0 ? 0 : (c < 0 ? 1 : 2);
}

namespace {

std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// Bytes of the NET file at a position that moves on; every read is checked.
class NetBytes_t {
 public:
  NetBytes_t(const fil::FilePtr_t& file, std::uint64_t at) : m_file(file), m_at(at) {}
  // The position advances only after a successful read, so a failure leaves both it and the output
  // unchanged.
  int Read(std::uint32_t n, std::uint32_t* out) {
    std::uint8_t b[4] = {};
    if (n > 4 || m_at > 0xFFFFFFFFu) return 1;
    if (const int rc = MDB_eplt_read(m_file, static_cast<std::int64_t>(m_at), b, n)) return rc;
    m_at += n;
    *out = Le(b, n);
    return 0;
  }
  // Works on a copy of the position, which is taken over only if the read succeeds.
  int Varint(std::uint32_t* out) {
    std::int64_t at = static_cast<std::int64_t>(m_at);
    if (const int rc = MDB_read_varint(m_file, &at, out)) return rc;
    m_at = static_cast<std::uint64_t>(at);
    return 0;
  }
  void Skip(std::uint64_t n) { m_at += n; }
  std::uint64_t At() const { return m_at; }
  // LSB-first bit fields; a new group starts at the next byte.
  int Bits(std::uint32_t n, std::uint32_t* out) {
    *out = 0;
    // Low bits come out first: two 4-bit fields from the byte 0xA5 are 5 and then 10.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (m_bitsLeft == 0) {
        if (const int rc = Read(1, &m_bitByte)) return rc;
        m_bitsLeft = 8;
      }
      *out |= (m_bitByte & 1u) << i;
      m_bitByte >>= 1;
      --m_bitsLeft;
    }
    return 0;
  }
  // Drops what is left of the current byte. Read does not touch these bits, so without this call
  // the next Bits would continue with stale ones.
  void Align() { m_bitsLeft = 0; }

 private:
  fil::FilePtr_t m_file;
  std::uint64_t m_at;
  std::uint32_t m_bitByte = 0;
  std::uint32_t m_bitsLeft = 0;
};

// Floors v to a multiple of g (a power of two up to 2^32).
std::int32_t Grid(std::int64_t v, std::int64_t g) {
  // Division rounds toward zero, so a negative value with a remainder must go one step lower: -5
  // on a grid of 4 gives -1, then -2, and so -8.
  std::int64_t q = v / g;
  if (v % g != 0 && v < 0) --q;
  // Going through unsigned types lets a result beyond the signed 32-bit range wrap around, as
  // 0x80000000 does to the lowest value.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(q * g)));
}

void WholeWorld(MDB_road_record_type* r) {
  r->north = 0x40000000;
  r->south = static_cast<std::int32_t>(0xC0000000u);
  r->east = 0x7FFFFFFF;
  r->west = static_cast<std::int32_t>(0x80000000u);
}

// The line of a line reference (byte 0 its index, bytes 1-2 its subdivision).
int ReadLineAt(MDB_work_area_tag_type* map, std::uint64_t at, MDB_line_wrapper_type* line, std::uint32_t wanted) {
  std::uint32_t ref = 0;
  NetBytes_t b(map->net[0], at);
  if (const int rc = b.Read(3, &ref)) return rc;
  // Bytes 05 12 00 give index 5 in subdivision 0x12.
  line->line.indexWord = static_cast<std::uint16_t>(ref & 0xFF);
  line->line.subdivision = static_cast<std::uint16_t>(ref >> 8);
  line->line.points.clear();
  const int rc = MDB_read_line(map, line, wanted, nullptr);
  if (rc != 0) return rc;
  // Reporting an empty line as 2 lets the callers use front() and back() without a check.
  return line->line.points.empty() ? 2 : 0;
}

}  // namespace

// The caller sets netOffset; every other field is reset and filled from the record. Decoding runs
// forward through labels, flags, length and level counts, with a detour to the bytes in front of
// the record. Bounds are worked out only if a line is passed and wanted is not 0. Code 3 means
// there is no road at that offset.
int MDB_read_road(MDB_work_area_tag_type* map, MDB_road_record_type* road, std::uint8_t levelFlag,
                  MDB_line_wrapper_type* line, std::uint32_t wanted) {
  if (!map || !road) return 1;
  // Saved because the reset on the next line would wipe the caller's input.
  const std::uint32_t offset = road->netOffset;
  *road = MDB_road_record_type{};
  road->netOffset = offset;
  road->lastLevel = map->levels.lowest;
  road->levelFlag = levelFlag;
  if (offset == kNone) return 3;
  const MDB_net_header_type& h = map->netHeader;
  // This other record layout has its own reader, which uses neither line nor wanted.
  if (h.area67Size != 0) return MDB_read_road_bits(map, road, levelFlag);
  // Offsets are stored in units of a power of two: offset 0x10 with a shift of 1 is byte 0x20. The
  // 64-bit type keeps the high bits.
  const std::uint64_t rel = std::uint64_t{offset} << (h.roadShift & 31);
  if (rel >= h.roadSize) return 3;
  const std::uint64_t at = h.roadOffset + rel;
  // 46 bytes hold the longest record head: four labels of 6 bytes, 4 bytes of flags and length,
  // and nine counts of 2 bytes. Near the end of the section fewer are read, hence the checks
  // against n below.
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(46, h.roadSize - rel));
  std::uint8_t b[46] = {};
  if (at > 0xFFFFFFFFu) return 3;
  if (const int rc = MDB_eplt_read(map->net[0], static_cast<std::int64_t>(at), b, n)) return rc;

  std::uint32_t i = 0;
  int labels = 0;
  while (labels < 4) {
    if (i + 3 > n) return 1;
    // Bits 0-21 are the label, bit 22 announces a three-byte value behind it and bit 23 marks the
    // last label. 0xC00010 is label 0x10 with a value, and ends the list. Four labels end it even
    // without the mark.
    const std::uint32_t v = Le(b + i, 3);
    i += 3;
    road->labels[labels] = v & 0x3FFFFF;
    if (v & 0x400000) {
      if (i + 3 > n) return 1;
      road->labelValues[labels] = Le(b + i, 3);
      i += 3;
    }
    ++labels;
    if (v & 0x800000) break;
  }
  if (i + 4 > n) return 1;
  const std::uint8_t flags = b[i];
  road->length = Le(b + i + 1, 3) << 8;
  i += 4;
  road->flag1Bit = (flags >> 1) & 1;
  // Flag bits 3 and 4 count only if the header enables them; otherwise the fields keep their reset
  // values.
  if (h.word55 & 2) road->flag3Bit = (flags >> 3) & 1;
  if (h.indexShift != 0) road->addressData = (flags >> 4) & 1;
  road->sidesSwapped = (flags >> 5) & 1;
  road->nodeEntries = (flags >> 6) & 1;

  // The bytes in front of the record, read backwards from its start.
  std::uint64_t p = at;
  auto back = [&](std::uint32_t count, std::uint8_t* out) {
    if (p < count) return 1;
    p -= count;
    return MDB_eplt_read(map->net[0], static_cast<std::int64_t>(p), out, count);
  };
  // A set bit 2 means there is no class byte, and the second byte then lies directly in front of
  // the record.
  if (!(flags & 4)) {
    if (const int rc = back(1, &road->classByte)) return rc;
  }
  if (flags & 0x80) {
    std::uint8_t B = 0;
    if (const int rc = back(1, &B)) return rc;
    road->secondByteBit = (B >> 1) & 1;
    if (B & 1) {
      std::uint8_t d[2] = {};
      if (labels <= 2) {
        if (const int rc = back(1, d)) return rc;
        road->directions[0] = d[0] & 15;
        road->directions[1] = d[0] >> 4;
      } else {
        // Within one read the bytes stay in file order, so d[1], nearer the record, belongs to
        // labels 2 and 3, and d[0] to labels 0 and 1.
        if (const int rc = back(2, d)) return rc;
        road->directions[2] = d[1] & 15;
        road->directions[3] = d[1] >> 4;
        road->directions[0] = d[0] & 15;
        road->directions[1] = d[0] >> 4;
      }
    }
    if (const std::uint32_t width = 2 * ((B >> 2) & 3)) {
      // Rounds up to whole bytes: three labels of 6 bits are 18 bits and take 3 bytes. Four labels
      // also take 3, which is the size of the buffer.
      const std::uint32_t count = (static_cast<std::uint32_t>(labels) * width + 7) / 8;
      std::uint8_t l[3] = {};
      if (const int rc = back(count, l)) return rc;
      const std::uint32_t bits = Le(l, count);
      for (int k = 0; k < labels; ++k)
        road->languages[k] = static_cast<std::uint8_t>((bits >> (k * width)) & ((1u << width) - 1));
    }
  }

  // Level counts, one per level present, the first for the lowest.
  const bool wide = flags & 1;
  const std::uint32_t width = wide ? 2 : 1;
  const std::uint32_t last = wide ? 0x8000 : 0x80;
  const std::uint32_t position = h.levelIndex[map->currentLevel <= 8 ? map->currentLevel : 0];
  std::vector<std::uint32_t> counts;
  for (;;) {
    if (i + width > n || counts.size() >= 9) return 1;
    // The top bit marks the last count and the rest is its value: in the narrow form 0x83 is a
    // count of 3 that ends the list.
    const std::uint32_t v = Le(b + i, width);
    i += width;
    counts.push_back(v & (last - 1));
    if (v & last) break;
  }
  std::uint32_t before = 0, all = 0;
  // The references of all levels lie in one run, 3 bytes each. Counts 4, 2, 1 at position 1 give 4
  // before and 7 in all, so the level starts 12 bytes in and the optional part 21 bytes in.
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (k < position) before += counts[k];
    all += counts[k];
  }
  if (position < counts.size()) road->referencesAtLevel = static_cast<std::uint16_t>(counts[position]);
  // With levelFlag the index starts at the level's last reference, else at its first: 5 references
  // give 4 or 0.
  road->referenceIndex = levelFlag ? static_cast<std::uint16_t>(road->referencesAtLevel - 1) : 0;
  std::uint32_t level = map->levels.lowest;
  // Levels with resolution 0 have no count, so they are stepped over: from lowest level 0 with
  // level 1 unused, a second count belongs to level 2.
  for (std::size_t k = 1; k < counts.size(); ++k) {
    do ++level;
    while (level <= 8 && map->levels.resolution[level] == 0);
  }
  road->lastLevel = static_cast<std::uint8_t>(std::min<std::uint32_t>(level, 8));
  const std::uint64_t after = at + i;
  road->firstReference = static_cast<std::uint32_t>(after + 3 * std::uint64_t{before});
  road->optionalPart = static_cast<std::uint32_t>(after + 3 * std::uint64_t{all});

  if (!line || wanted == 0) {
    WholeWorld(road);
    return 0;
  }
  MDB_box_type box;
  if (counts[0] == 1) {
    if (const int rc = ReadLineAt(map, road->firstReference, line, wanted)) return rc;
    box = line->line.box;
  } else {
    // Without a reference there is no point to measure from, and the subtraction below would wrap.
    if (counts[0] == 0) return 1;
    // Asks for less than the caller wants, as only the starting point is needed from this line.
    if (const int rc = ReadLineAt(map, road->firstReference, line, 1)) return rc;
    // Must be a copy: the next ReadLineAt clears the points it came from. Afterwards line holds
    // the last piece of the road.
    const MDB_point_type first = line->line.points.front();
    if (const int rc = ReadLineAt(map, after + 3 * std::uint64_t{counts[0] - 1}, line, wanted)) return rc;
    MDB_segment_box(first, line->line.points.back(), static_cast<std::int32_t>(road->length), &box);
  }
  const std::uint32_t resolution = map->levels.resolution[map->currentLevel <= 8 ? map->currentLevel : 0];
  // One grid step at the level's resolution: 24 bits give 256. The cap at 32 keeps the shift from
  // going negative.
  const std::int64_t g = std::int64_t{1} << (32 - std::min<std::uint32_t>(resolution, 32));
  // Each side is moved out by one step and then floored, so the bounds never cut into the box. On
  // a grid of 256, a north of 1000 becomes 1024 and a south of 1000 becomes 512.
  road->north = Grid(std::int64_t{box.north} + g, g);
  road->east = Grid(std::int64_t{box.east} + g, g);
  road->south = Grid(std::int64_t{box.south} - g, g);
  road->west = Grid(std::int64_t{box.west} - g, g);
  return 0;
}

// Can be called directly as well as through MDB_read_road, so it repeats the reset. It reads no
// lines, so the bounds are those of the whole map and no reference positions are set. An offset
// past the area gives 1 here, not 3.
int MDB_read_road_bits(MDB_work_area_tag_type* map, MDB_road_record_type* road, std::uint8_t levelFlag) {
  if (!map || !road) return 1;
  const std::uint32_t offset = road->netOffset;
  *road = MDB_road_record_type{};
  road->netOffset = offset;
  road->lastLevel = map->levels.lowest;
  road->levelFlag = levelFlag;
  // Set for each road of this layout, which makes ReadAddress expect the node byte.
  road->nodeEntries = 1;
  road->referencesAtLevel = 0xFFFF;
  road->north = map->treHeader.north;
  road->east = map->treHeader.east;
  road->south = map->treHeader.south;
  road->west = map->treHeader.west;
  if (offset == kNone) return 3;
  const MDB_net_header_type& h = map->netHeader;
  const std::uint64_t rel = std::uint64_t{offset} << (h.area67Byte & 31);
  if (rel >= h.area67Size) return 1;
  NetBytes_t s(map->net[0], h.area67Offset + rel);
  std::uint32_t flags = 0;
  if (const int rc = s.Read(1, &flags)) return rc;
  int labels = 0;
  if (flags & 1) {
    // Finds the first label without bit 22; 4 means all of them have it. At index 1 the class byte
    // is raised by 2, with none by 5, and at index 0 it stays as it is.
    int firstPlain = 4;
    while (labels < 4) {
      std::uint32_t v = 0;
      if (const int rc = s.Read(3, &v)) return rc;
      road->labels[labels] = v & 0x3FFFFF;
      if (!(v & 0x400000) && firstPlain == 4) firstPlain = labels;
      ++labels;
      if (v & 0x800000) break;
    }
    if (firstPlain != 0) road->classByte = static_cast<std::uint8_t>(road->classByte + firstPlain + 1);
  } else {
    // A road without labels still counts as having one, so the per-label fields below are read for
    // one slot.
    road->labels[0] = 0;
    labels = 1;
  }
  if (flags & 2) {
    std::uint32_t length = 0;
    if (const int rc = s.Varint(&length)) return rc;
    // Only the place of the address data is noted here; MDB_read_road_address comes back to it
    // later.
    road->optionalPart = static_cast<std::uint32_t>(s.At());
    road->addressData = 1;
    s.Skip(length);
  }
  if (flags & 0x20) {
    std::uint32_t x = 0;
    if (const int rc = s.Read(1, &x)) return rc;
    std::uint32_t v = 0;
    if (x & 1) {
      for (int k = 0; k < labels; ++k) {
        if (const int rc = s.Bits(4, &v)) return rc;
        road->directions[k] = static_cast<std::uint8_t>(v);
      }
      // Each group of bit fields ends on a byte boundary: three 4-bit directions use two bytes,
      // and the last four bits are dropped.
      s.Align();
    }
    if (const std::uint32_t width = 2 * ((x >> 1) & 3)) {
      for (int k = 0; k < labels; ++k) {
        if (const int rc = s.Bits(width, &v)) return rc;
        road->languages[k] = static_cast<std::uint8_t>(v);
      }
      s.Align();
    }
    if (x & 8) {
      if (const int rc = s.Read(3, &road->trailingValue)) return rc;
      // Tells ReadAddress that three more bytes close the address data.
      road->classByte |= 8;
    }
    for (int k = 0; k < 2; ++k) {
      if (!(x & (0x10u << k))) continue;
      std::uint32_t length = 0;
      // Taken before the length is read, so it points at the length and not at the contents.
      road->skipped[k] = static_cast<std::uint32_t>(s.At());
      if (const int rc = s.Varint(&length)) return rc;
      s.Skip(length);
    }
    if (x & 0xC0) {
      // Two bits use up one whole byte, because Align drops the other six; extrasEnd is the
      // position after it.
      if (const int rc = s.Bits(2, &v)) return rc;
      s.Align();
      road->extrasValue = static_cast<std::uint8_t>(x >> 6);
      road->extrasEnd = static_cast<std::uint32_t>(s.At());
    }
  }
  road->flag2Bit = (flags >> 2) & 1;
  road->secondByteBit = (flags >> 3) & 1;
  road->sidesSwapped = (flags >> 4) & 1;
  return 0;
}

namespace {

// Record numbers of a table take 1, 2 or 3 bytes by its count.
std::uint32_t WidthFor(std::uint64_t count) { return count < 256 ? 1 : count < 65536 ? 2 : 3; }

// The road's entry in the road index, searched by the road's name.
int FindIndexEntry(MDB_work_area_tag_type* map, const MDB_road_record_type& road, MDB_road_index_entry_type* entry) {
  std::vector<char> texts;
  try {
    // One zeroed allocation serves both texts, second half for the second form.
    texts.assign(2 * (kLabelBytes + 1), 0);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  char* first = texts.data();
  char* second = first + kLabelBytes + 1;
  if (const int rc = Label(map, road.labels[0], first, 0x800006)) return rc;
  if (const int rc = Label(map, road.labels[0], second, 0x800000)) return rc;
  MDB_road_label_search_type search;
  search.map = map;
  search.first = first;
  search.second = second;
  std::int32_t at = 0;
  // Record numbers are signed in the search, hence the cap. An empty index gives -1 as the last
  // record.
  const auto count = static_cast<std::int32_t>(std::min<std::uint32_t>(map->netHeader.roadIndex.count, 0x7FFFFFFF));
  const std::int32_t run = MDB_binary_search(MDB_compare_road_label, &search, 0, count - 1, &at);
  // Checked before the run, because a failed comparison is reported only through this field.
  if (search.failure != 0) return search.failure;
  // Several roads can share a name, so the search yields a run of equal entries starting at at;
  // the road's own entry is the one with its offset.
  for (std::int32_t k = 0; k < run; ++k) {
    if (const int rc = MDB_read_road_index(map, map->net[0], static_cast<std::uint32_t>(at + k), entry)) return rc;
    if (entry->roadOffset == road.netOffset) return 0;
  }
  return 3;
}

}  // namespace

namespace {

// The bytes of a forward bit stream, taken whole, with the file position of
// the next one.
class StreamBytes_t {
 public:
  // Offers the same Read, Varint, Skip and At as NetBytes_t, so the ReadAddress template can work
  // on either source.
  int Open(const fil::FilePtr_t& file, std::uint32_t at) {
    m_at = at;
    return MDB_open_bit_stream(file, at, 0, &m_stream);
  }
  ~StreamBytes_t() { MDB_close_bit_stream(&m_stream); }
  int Read(std::uint32_t n, std::uint32_t* out) {
    if (n > 4) return 1;
    // Skipped bytes must be consumed first, or the field would be taken from inside the skipped
    // part.
    if (const int rc = Settle()) return rc;
    *out = 0;
    if (n == 0) return 0;
    if (MDB_read_bits(&m_stream, 8 * n, out) != 0) return 1;
    m_at += n;
    return 0;
  }
  int Varint(std::uint32_t* out) {
    if (const int rc = Settle()) return rc;
    std::uint32_t first = 0;
    if (MDB_read_bits(&m_stream, 8, &first) != 0) return 1;
    // The lowest set bit among the first three tells the length: 1 to 3 bytes, or 4 if none is
    // set. These carry 7, 14, 21 or 29 bits of value. Bytes 06 02 have one extra byte, so the
    // result is 1 + (2 << 6) = 129.
    const std::uint32_t extra = (first & 1) ? 0 : (first & 2) ? 1 : (first & 4) ? 2 : 3;
    const std::uint32_t shift = 7 - (extra == 0 ? 0 : extra == 1 ? 1 : 2);
    std::uint32_t more = 0;
    if (extra > 0 && MDB_read_bits(&m_stream, 8 * extra, &more) != 0) return 1;
    *out = (first >> (8 - shift)) | (more << shift);
    m_at += 1 + extra;
    return 0;
  }
  // Skipped bytes are passed over when the next field is read, so that a
  // part that ends the data needs no bytes behind it.
  void Skip(std::uint64_t n) { m_pending += n; }
  // Counts bytes still to be skipped, so a position noted right after Skip is already the true
  // one.
  std::uint64_t At() const { return m_at + m_pending; }

 private:
  int Settle() {
    std::uint8_t scratch[64];
    while (m_pending > 0) {
      // Goes in pieces of at most the scratch size: 150 bytes take reads of 64, 64 and 22.
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_pending, sizeof scratch));
      if (MDB_read_bytes(&m_stream, scratch, n) != 0) return 1;
      m_pending -= n;
      m_at += n;
    }
    return 0;
  }
  MDB_bit_stream_type m_stream;
  std::uint64_t m_at = 0;
  std::uint64_t m_pending = 0;
};

// The address data of a road whose record is given, from its optional part.
template <typename Bytes_t>
int ReadAddress(MDB_work_area_tag_type* map, const MDB_road_record_type* road, MDB_road_address_type* out,
                Bytes_t& s) {
  std::uint32_t v = 0;
  if (road->addressData) {
    const std::uint64_t start = s.At();
    if (const int rc = s.Read(2, &v)) return rc;
    // H packs the number count less one in bits 0-9, the zip code in 10-11, the city code in 12-13
    // and the form of the numbers in 14-15.
    const std::uint32_t H = v;
    out->head = static_cast<std::uint16_t>(H);
    auto part = [&](std::uint32_t shift, std::uint64_t count, std::uint32_t* record, std::uint32_t* n,
                    std::uint32_t* position, std::uint32_t* length) -> int {
      // Code 2 is one table record valid for all numbers, codes 0 and 1 are a data block with a
      // length of one or two bytes, and code 3 stores nothing. Blocks are not decoded here, only
      // located and passed over.
      const std::uint32_t code = (H >> shift) & 3;
      if (code == 2) {
        if (const int rc = s.Read(WidthFor(count), record)) return rc;
        *n = (H & 0x3FF) + 1;
      } else if (!(code & 2)) {
        if (const int rc = s.Read(code + 1, length)) return rc;
        *position = static_cast<std::uint32_t>(s.At());
        s.Skip(*length);
      }
      return 0;
    };
    if (const int rc = part(10, map->lblHeader.tables6to10[1].count, &out->zipRecord, &out->zipCount,
                            &out->zipPosition, &out->zipLength))
      return rc;
    if (const int rc = part(12, map->lblHeader.cities.count, &out->cityRecord, &out->cityCount, &out->cityPosition,
                            &out->cityLength))
      return rc;
    out->classHigh = road->classByte >> 4;
    if (!(H & 0x8000)) {
      if (const int rc = s.Read(((H >> 14) & 1) + 1, &out->numberLength)) return rc;
      out->numberPosition = static_cast<std::uint32_t>(s.At());
      s.Skip(out->numberLength);
    }
    out->numbers = (H & 0x3FF) + 1;
    // Runs from the head to the end of the number block, with length fields and skipped blocks
    // included.
    out->partSize = static_cast<std::uint32_t>(s.At() - start);
  }
  std::uint32_t N = 0;
  if (road->nodeEntries) {
    if (const int rc = s.Read(1, &N)) return rc;
    // A nonzero value stands for one byte more than itself: 1 skips 2 bytes and 3 skips 4.
    if (N & 3) s.Skip((N & 3) + 1);
    out->nodeCount = (N >> 5) & 3;
    for (std::uint32_t k = 0; k < out->nodeCount; ++k) {
      MDB_road_node_entry_type& e = out->nodes[k];
      std::uint32_t F = 0;
      if (const int rc = s.Read(1, &F)) return rc;
      e.flags = static_cast<std::uint8_t>(F & 3);
      const bool marked = ((F >> 2) & 7) == 7;
      const std::uint32_t r = marked ? 2 : (F & 4) ? 0 : 3;
      // A record number shares its first byte with three flag bits, so the count is scaled by 8
      // before the width is chosen: 32 cities fit in one byte, 33 make 264 and need two.
      const std::uint64_t reach = std::uint64_t{map->lblHeader.cities.count} << r;
      const std::uint32_t width = reach <= 256 ? 1 : reach <= 65536 ? 2 : 3;
      if (F & 4) {
        std::uint32_t length = (F >> 4) + 1;
        if (F & 8) {
          if (const int rc = s.Read(1, &v)) return rc;
          // The long form adds a byte above three bits of F: F 0x4C and a next byte of 3 give 2 +
          // 24 + 1 = 27.
          length = (F >> 5) + 8 * v + 1;
        }
        e.position = static_cast<std::uint32_t>(s.At());
        e.length = length;
        s.Skip(length);
      } else {
        std::uint32_t number = F >> 3;
        if (width >= 2) {
          if (const int rc = s.Read(1, &v)) return rc;
          number += 32 * v;
        }
        if (width >= 3) {
          if (const int rc = s.Read(1, &v)) return rc;
          number += 8192 * v;
        }
        // Stored numbers start at 0 and records at 1: F 0x28 and a next byte of 2 give 5 + 64, so
        // record 70.
        e.references[0] = number + 1;
        e.references[1] = (out->head & 0x3FF) + 1;
      }
    }
    if (N & 0x80) {
      std::uint32_t length = 0;
      if (const int rc = s.Varint(&length)) return rc;
      const std::uint64_t end = s.At() + length;
      std::uint32_t f = 0;
      if (const int rc = s.Read(1, &f)) return rc;
      if (f & 1) {
        if (const int rc = s.Read((f & 2) ? 2 : 1, &v)) return rc;
      }
      // Moves to the end given by the length whatever was read inside; the test keeps the
      // difference from wrapping when the length is shorter than the fields.
      s.Skip(end > s.At() ? end - s.At() : 0);
    }
  }
  if ((road->classByte >> 4) == 0 && road->addressData) {
    if (const int rc = s.Varint(&out->extraLength)) return rc;
    out->extraPosition = static_cast<std::uint32_t>(s.At());
    s.Skip(out->extraLength);
  }
  if (road->classByte & 8) {
    if (const int rc = s.Read(3, &out->trailingValue)) return rc;
  }
  return 0;
}

}  // namespace

// The road must have been filled by one of the readers above, since its labels, flags and
// optionalPart are used. Passing the index entry saves the search by name.
int MDB_read_road_address(MDB_work_area_tag_type* map, const MDB_road_record_type* road, MDB_road_address_type* out,
                          const MDB_road_index_entry_type* entry) {
  if (!map || !road || !out) return 1;
  *out = MDB_road_address_type{};
  const std::uint8_t a = road->sidesSwapped ? 2 : 1;
  const std::uint8_t b = road->sidesSwapped ? 1 : 2;
  out->sides[0][0] = out->sides[1][0] = a;
  out->sides[0][1] = out->sides[1][1] = b;
  std::uint8_t labels = 0;
  while (labels < 4 && road->labels[labels] != kNone && road->labels[labels] != 0) ++labels;
  out->labelCount[0] = out->labelCount[1] = labels;
  if (map->nodHeader.area103.size == 0) {
    NetBytes_t s(map->net[0], road->optionalPart);
    return ReadAddress(map, road, out, s);
  }
  // With routing data of this form the address data lie where the road's
  // entry in the road index places them: in the optional part of the record
  // at the entry's road offset, read as a forward bit stream.
  MDB_road_index_entry_type found;
  if (!entry) {
    const int rc = FindIndexEntry(map, *road, &found);
    // Code 3 would tell the caller that the road does not exist, so a missing index entry becomes
    // 1.
    if (rc == 3) return 1;
    if (rc != 0) return rc;
    entry = &found;
  }
  MDB_road_record_type placed;
  placed.netOffset = entry->roadOffset;
  // No line is passed, so the record is decoded without reading any geometry.
  if (const int rc = MDB_read_road(map, &placed, road->levelFlag, nullptr, 0)) return rc;
  // A record without an optional part has no address data to read.
  if (placed.optionalPart == 0) return 0;
  StreamBytes_t s;
  if (s.Open(map->net[0], placed.optionalPart) != 0) return 1;
  // Uses placed rather than road, so that the flags and class byte belong to the same record as
  // the bytes being read.
  return ReadAddress(map, &placed, out, s);
}
