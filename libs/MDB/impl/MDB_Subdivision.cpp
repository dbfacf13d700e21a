// Subdivisions: their TRE records, their records of the extended table, and
// the section cursors over their RGN object data.
#include <algorithm>
#include <cstring>

#include "MDB_Objects.h"

namespace {

// Locates a subdivision's record by its number, decodes its position, extent and content, and sets
// up cursors over the sections of its object data. Selecting comes first and fills the subdivision
// state held in the map; loading the sections relies on that state and refuses to run without a
// selection. Data sizes are found by subtracting an offset from the one in the following record.
// Extras from the extended table are loaded on selection or, when needed, with the sections.
std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// Moves a 24-bit value to the top of 32 bits, so its sign bit becomes the sign of the result:
// bytes 00 00 C0 (hex) give 0xC0000000, a negative number.
std::int32_t Coord24(const std::uint8_t* b) {
  std::uint32_t v = Le(b, 3);
  if (v & 0x800000u) v |= 0xFF000000u;
  return static_cast<std::int32_t>(v << 8);
}

void ClearExtras(MDB_subdivision_type& s) {
  std::memset(s.extendedOffset, 0, sizeof s.extendedOffset);
  std::memset(s.extendedSize, 0, sizeof s.extendedSize);
  std::memset(s.precisionOffset, 0, sizeof s.precisionOffset);
  std::memset(s.precisionSize, 0, sizeof s.precisionSize);
  s.extraValue = 0;
}

// Precision bits of the lowest level, from the extended table's flags.
std::uint8_t PrecisionBits(const MDB_work_area_tag_type* map) {
  return static_cast<std::uint8_t>((map->treHeader.word134 >> 11) & 7);
}

// One extended-table record: the three section offsets, the flag-10 value and
// the six precision offsets, each present with its flag.
struct ExtRecord_t {
  std::uint32_t ext[3] = {};
  std::uint32_t value = 0;
  std::uint32_t precision[6] = {};
};

// The fields carry no tags, so they must be taken in file order; one that would pass recordSize
// gives 1. With flags 0x413 the record holds two 4-byte offsets and a value of 1 + 1 = 2 bytes, 10
// bytes together.
int ReadExtRecord(MDB_record_reader_type* r, std::uint32_t flags, std::uint32_t recordSize, ExtRecord_t* out) {
  std::uint32_t used = 0;
  auto take = [&](std::uint32_t n, std::uint32_t* v) {
    std::uint8_t b[4] = {};
    if (used + n > recordSize) return 1;
    const int rc = MDB_read_record_bytes(r, b, n);
    if (rc != 0) return rc;
    used += n;
    *v = Le(b, n);
    return 0;
  };
  for (int k = 0; k < 3; ++k)
    if (flags & (1u << k))
      if (int rc = take(4, &out->ext[k])) return rc;
  if (flags & (1u << 10))
    if (int rc = take(((flags >> 4) & 3) + 1, &out->value)) return rc;
  if (flags & (7u << 11)) {
    static const int kBits[6] = {0, 1, 2, 14, 15, 16};
    for (int k = 0; k < 6; ++k)
      if (flags & (1u << kBits[k]))
        if (int rc = take(4, &out->precision[k])) return rc;
  }
  return 0;
}

}  // namespace

std::uint32_t MDB_precision_area_offset(const MDB_work_area_tag_type* map) {
  return (map->rgnHeader.flags & 1) ? map->rgnHeader.secondWords[0] : 0;
}

std::uint32_t MDB_precision_layout(const MDB_work_area_tag_type* map) {
  return (map->rgnHeader.flags & 1) ? (map->rgnHeader.secondWords[2] & 3) : 0;
}

int MDB_select_subdivision(MDB_work_area_tag_type* map, std::uint32_t n, bool wantExtras) {
  if (!map) return 1;
  MDB_subdivision_type& s = map->objects.subdivision;
  // Cleared first and set last, so a failed call leaves no subdivision selected.
  s.number = 0;
  s.extrasLoaded = 0;
  const MDB_levels_type& lv = map->levels;
  // Numbers outside the map would index past the level tables.
  if (n == 0 || n > lv.total || n > 0xFFFF) return 1;
  int level = -1;
  // This relies on lower levels holding the higher numbers: the first level that starts at or
  // below n contains it. With starts 50, 10 and 1 for levels 0 to 2, number 12 belongs to level 1.
  // A start of 0 means the level is not used.
  for (int l = 0; l <= 8; ++l) {
    if (lv.firstSubdivision[l] != 0 && lv.firstSubdivision[l] <= n) {
      level = l;
      break;
    }
  }
  if (level < 0) return 1;
  const std::uint8_t r = lv.resolution[level];
  const bool lowest = level == lv.lowest;
  s.precisionBits = 0;
  if (lowest && PrecisionBits(map) != 0) {
    s.precisionBits = PrecisionBits(map);
    wantExtras = true;
  }
  const std::uint32_t table = map->treHeader.subdivisionOffset;
  std::uint64_t at = 0;
  // Records take 16 bytes, but 14 on the lowest level, which has no next-level field. If that
  // level starts at 11, number 13 lies 16 * 10 + 14 * 2 = 188 bytes into the table.
  if (lowest) {
    const std::uint32_t f = lv.firstSubdivision[level];
    at = std::uint64_t{table} + 16ull * (f - 1) + 14ull * (n - f);
  } else {
    at = std::uint64_t{table} + 16ull * (n - 1);
  }
  std::uint8_t b[20] = {};
  // Four bytes beyond the record are read as well, to get the data offset of the next one.
  const std::uint32_t length = lowest ? 18 : 20;
  if (int rc = MDB_eplt_read(map->tre, static_cast<std::int64_t>(at), b, length)) return rc;
  const std::uint32_t first = Le(b, 4);
  const std::uint32_t next = Le(b + length - 4, 4);
  s.level = static_cast<std::uint8_t>(level);
  s.resolution = r;
  s.dataOffset = first & 0x0FFFFFFF;
  // The 16-bit difference survives a carry into the upper half: low halves 0xFFF0 and 0x0010 give
  // 0x20, or 32 bytes.
  s.dataSize = static_cast<std::uint16_t>((next & 0xFFFF) - (first & 0xFFFF));
  const std::uint32_t width = Le(b + 10, 2), height = Le(b + 12, 2);
  s.content = static_cast<std::uint8_t>((first >> 28) | ((height & 0x8000) ? 16 : 0));
  s.centreLongitude = Coord24(b + 4);
  s.centreLatitude = Coord24(b + 7);
  std::uint32_t w = width & 0x7FFF, h = height & 0x7FFF;
  // The 15-bit field cannot hold 0x8000, so a stored 0 stands for it.
  if (w == 0) w = 0x8000;
  if (h == 0) h = 0x8000;
  const std::uint32_t shift = 32u - r;
  w = shift >= 32 ? 0 : w << shift;
  h = shift >= 32 ? 0 : h << shift;
  const auto add = [](std::int32_t a, std::uint32_t d) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + d);
  };
  const auto sub = [](std::int32_t a, std::uint32_t d) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - d);
  };
  s.east = add(s.centreLongitude, w);
  s.west = sub(s.centreLongitude, w);
  s.north = add(s.centreLatitude, h);
  s.south = sub(s.centreLatitude, h);
  // A half width of 0x80000000 spans the full range, so east and west would wrap to the same
  // value; moving east back by one keeps them apart.
  if (w == 0x80000000u) s.east = sub(s.east, 1);
  s.nextLevel = lowest ? 0 : static_cast<std::uint16_t>(Le(b + 14, 2));
  s.lastInGroup = (width & 0x8000) ? 1 : 0;
  if (wantExtras) {
    if (int rc = MDB_load_subdivision_extras(map, n)) return rc;
  } else {
    ClearExtras(s);
  }
  s.number = static_cast<std::uint16_t>(n);
  return 0;
}

// Sizes need the following record, so n must lie below first + t4Last. A subdivision before the
// first one covered, or a map without the table, gets empty extras and still succeeds.
int MDB_load_subdivision_extras(MDB_work_area_tag_type* map, std::uint32_t n) {
  if (!map) return 1;
  MDB_subdivision_type& s = map->objects.subdivision;
  s.extrasLoaded = 1;
  ClearExtras(s);
  const MDB_tre_header_type& h = map->treHeader;
  if (h.t4.count == 0 || h.t4.recordSize == 0) return 0;
  const std::uint32_t first = h.t4Rest;
  if (n < first) return 0;
  if (n >= first + h.t4Last) return 1;
  std::uint8_t buffer[24];
  MDB_record_reader_type reader;
  const std::uint64_t at = std::uint64_t{h.t4.offset} + std::uint64_t{n - first} * h.t4.recordSize;
  if (at > 0xFFFFFFFFull) return 1;
  if (int rc = MDB_open_record_reader(&reader, map->tre, static_cast<std::uint32_t>(at), buffer, sizeof buffer))
    return rc;
  ExtRecord_t here, there;
  if (int rc = ReadExtRecord(&reader, h.word134, h.t4.recordSize, &here)) return rc;
  // The flagged fields can take less than recordSize, so the reader is moved to the start of the
  // next record.
  if (int rc = MDB_seek_record_reader(&reader, static_cast<std::uint32_t>(at + h.t4.recordSize))) return rc;
  if (int rc = ReadExtRecord(&reader, h.word134, h.t4.recordSize, &there)) return rc;
  for (int k = 0; k < 3; ++k) {
    s.extendedOffset[k] = here.ext[k];
    s.extendedSize[k] = there.ext[k] - here.ext[k];
  }
  s.extraValue = here.value;
  for (int k = 0; k < 6; ++k) {
    s.precisionOffset[k] = here.precision[k];
    s.precisionSize[k] = there.precision[k] - here.precision[k];
  }
  return 0;
}

int MDB_load_object_sections(MDB_work_area_tag_type* map) {
  if (!map) return 1;
  MDB_object_state_type& o = map->objects;
  MDB_subdivision_type& s = o.subdivision;
  if (s.number == 0) return 1;
  // A repeat call for the same subdivision leaves the cursors where they stand and does not rewind
  // them.
  if (s.sectionsFor == s.number && s.sectionsFor != 0) return 0;
  std::uint32_t starts[5] = {}, ends[5] = {};
  std::uint32_t present[5] = {};
  std::uint32_t k = 0;
  for (int i = 0; i < 5; ++i)
    if (s.content & (1u << i)) present[k++] = static_cast<std::uint32_t>(i);
  if (k > 0) {
    std::uint8_t table[8] = {};
    const std::uint32_t n = std::min<std::uint32_t>(8, s.dataSize);
    if (n > 0) {
      if (int rc = MDB_eplt_read(map->rgn, std::int64_t{map->rgnHeader.dataOffset} + s.dataOffset, table, n)) return rc;
    }
    if (2 * (k - 1) > n) return 1;
    std::uint32_t running = 0;
    std::uint32_t kindStart[5] = {};
    // The first kind's start is not stored, as its data follow the table of 2 * (k - 1) bytes. For
    // kinds 0 and 2 in a 100-byte block with 40 stored, kind 0 runs from 2 to 40, kind 2 from 40
    // to 100, and kind 1 is empty at 40.
    kindStart[0] = 2 * (k - 1);
    for (std::uint32_t j = 1; j < k; ++j) kindStart[j] = Le(table + 2 * (j - 1), 2);
    // Starts must rise and stay inside the block; anything else would give
    // sections that overlap or run past their data.
    for (std::uint32_t j = 0; j < k; ++j) {
      const std::uint32_t end = j + 1 < k ? kindStart[j + 1] : s.dataSize;
      if (kindStart[j] > end || end > s.dataSize) return 1;
    }
    std::uint32_t j = 0;
    for (int i = 0; i < 5; ++i) {
      if (j < k && present[j] == static_cast<std::uint32_t>(i)) {
        starts[i] = kindStart[j];
        ends[i] = j + 1 < k ? kindStart[j + 1] : s.dataSize;
        running = ends[i];
        ++j;
      } else {
        starts[i] = ends[i] = running;
      }
    }
  }
  for (int i = 0; i < 5; ++i) {
    MDB_section_cursor_type& c = o.cursors[i];
    c.start = c.position = starts[i];
    c.size = ends[i] - starts[i];
    c.nextIndex = 1;
  }
  o.roadBlock = MDB_road_reference_block_type{};
  if (!s.extrasLoaded && ((map->treHeader.word134 & 7) != 0 || s.precisionBits != 0)) {
    if (int rc = MDB_load_subdivision_extras(map, s.number)) return rc;
  }
  for (int i = 0; i < 3; ++i) {
    MDB_section_cursor_type& c = o.cursors[MDB_SECTION_EXT_AREAS + i];
    // These positions count from the start of the subdivision's own extended data, whereas the
    // precision cursors below begin at their stored offset.
    c.start = c.position = 0;
    c.size = s.extendedSize[i];
    c.nextIndex = 1;
  }
  for (int i = 0; i < 6; ++i) {
    MDB_section_cursor_type& c = o.cursors[MDB_PRECISION_EXT_AREAS + i];
    c.start = c.position = s.precisionOffset[i];
    c.size = s.precisionSize[i];
    c.nextIndex = 1;
  }
  // Set last, so a call that fails earlier does not mark these sections as loaded.
  s.sectionsFor = s.number;
  return 0;
}
