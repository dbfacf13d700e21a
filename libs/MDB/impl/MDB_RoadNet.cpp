// Road labels, the first road part and the road index of the NET subfile.
#include "MDB_RoadNet.h"

#include "MDB_Util.h"

namespace {

// Doubles as the missing value in results and, for labelId, as the request to select labels by
// position.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

std::uint32_t Le(const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
  return v;
}

// The road's position in the NET file; false beyond the road data.
bool RoadPosition(const MDB_work_area_tag_type* map, std::uint32_t roadOffset, std::uint64_t* at,
                  std::uint32_t* left) {
  const MDB_net_header_type& h = map->netHeader;
  // Shifted in 64 bits so that a large offset is caught by the size test instead of wrapping
  // round.
  const std::uint64_t rel = std::uint64_t{roadOffset} << (h.roadShift & 31);
  if (roadOffset == kNone || rel >= h.roadSize) return false;
  *left = static_cast<std::uint32_t>(h.roadSize - rel);
  *at = h.roadOffset + rel;
  return *at <= 0xFFFFFFFFu;
}

}  // namespace

// Selects by labelId if one is given, else by n; an n of 4 or more fills all four slots, so labels
// must have room for them. Returns 3 for a missing label or road and 1 for bad arguments, and
// passes on the code of a failed read.
int MDB_read_road_label(MDB_work_area_tag_type* map, std::uint32_t roadOffset, std::uint32_t labelId,
                        std::uint32_t n, std::uint32_t labels[4], std::uint32_t* roadClass) {
  if (roadClass) *roadClass = 0;
  if (!map || !labels) return 1;
  std::uint32_t left = 0;
  std::uint64_t at = 0;
  if (!RoadPosition(map, roadOffset, &at, &left)) return 3;
  // The class needs the flags byte behind the whole label list.
  std::uint32_t want = (labelId == kNone && n < 4 && !roadClass) ? (n + 1) * 6 : 25;
  // 25 bytes are four labels of 3 + 3 bytes and the flags byte; a road near the end of the data
  // gets less.
  if (want > left) want = left;
  std::uint8_t b[25] = {};
  if (const int rc = MDB_eplt_read(map->net[0], static_cast<std::int64_t>(at), b, want)) return rc;

  std::uint32_t found[4];
  std::uint32_t ids[4];
  std::uint32_t count = 0;
  std::uint32_t i = 0;
  while (count < 4 && i + 3 <= want) {
    const std::uint32_t v = Le(b + i, 3);
    i += 3;
    ids[count] = kNone;
    // Bit 22 announces a 3-byte id, bit 23 marks the last label and the low 22 bits are the value.
    // 0xC00005 is label 5 with an id behind it and no label after.
    if ((v & 0x400000) && i + 3 <= want) {
      ids[count] = Le(b + i, 3) & 0x3FFFFF;
      i += 3;
    }
    found[count++] = v & 0x3FFFFF;
    if (v & 0x800000) break;
  }

  int result = 0;
  if (labelId != kNone) {
    labels[0] = kNone;
    result = 3;
    for (std::uint32_t k = 0; k < count; ++k) {
      // Stored ids have 22 bits, so a label without one, left at kNone, cannot match.
      if (ids[k] == (labelId & 0x3FFFFF)) {
        labels[0] = found[k];
        result = 0;
        break;
      }
    }
  } else if (n < 4) {
    labels[0] = n < count ? found[n] : kNone;
    result = n < count ? 0 : 3;
  } else {
    for (std::uint32_t k = 0; k < 4; ++k) labels[k] = k < count ? found[k] : kNone;
  }

  if (roadClass) {
    if (i >= want) return result;  // the record ends before its flags
    const std::uint8_t flags = b[i];
    if (!(flags & 4)) {
      // The class byte lies just before the record, the second one before it.
      const std::uint32_t need = (flags & 0x80) ? 2 : 1;
      if (at < need) return 1;
      std::uint8_t before[2] = {};
      if (const int rc = MDB_eplt_read(map->net[0], static_cast<std::int64_t>(at - need), before, need)) return rc;
      std::uint32_t c = before[need - 1] & 7;
      // With flags 0x80 and the bytes 0x04, 0x03 before the record, the low bits give 3 and the
      // earlier byte adds 8, so the class is 11.
      if ((flags & 0x80) && (before[0] & 0x0C)) c |= 8;
      *roadClass = c;
    }
  }
  return result;
}

// The reference follows parts of variable size, so the record is read through in order. On failure
// the output stays kNone.
int MDB_read_road_data_ref(MDB_work_area_tag_type* map, std::uint32_t roadOffset, std::uint32_t* reference) {
  if (!reference) return 1;
  *reference = kNone;
  if (!map) return 1;
  std::uint32_t left = 0;
  std::uint64_t at = 0;
  if (!RoadPosition(map, roadOffset, &at, &left)) return 3;
  std::uint8_t buffer[16];
  MDB_record_reader_type r;
  if (const int rc = MDB_open_record_reader(&r, map->net[0], static_cast<std::uint32_t>(at), buffer, sizeof buffer))
    return rc;
  std::uint8_t b[3] = {};
  for (int k = 0; k < 4; ++k) {
    if (const int rc = MDB_read_record_bytes(&r, b, 3)) return rc;
    const std::uint32_t v = Le(b, 3);
    if (v & 0x400000) {
      if (const int rc = MDB_read_record_bytes(&r, b, 3)) return rc;
    }
    if (v & 0x800000) break;
  }
  std::uint8_t flags = 0;
  if (const int rc = MDB_read_record_bytes(&r, &flags, 1)) return rc;
  if (const int rc = MDB_read_record_bytes(&r, b, 3)) return rc;  // the length
  const std::uint32_t width = (flags & 1) ? 2 : 1;
  const std::uint32_t last = (flags & 1) ? 0x8000 : 0x80;
  // The last entry has its top bit set; without one the loop runs until a read fails.
  for (;;) {
    if (const int rc = MDB_read_record_bytes(&r, b, width)) return rc;
    if (Le(b, width) & last) break;
  }
  // The first byte stays low and the other two move to bits 16 to 31: 05 34 12 becomes 0x12340005.
  if (const int rc = MDB_read_record_bytes(&r, b, 3)) return rc;
  *reference = b[0] | (Le(b + 1, 2) << 16);
  return 0;
}

int MDB_read_road_index(MDB_work_area_tag_type* map, fil::FilePtr_t file, std::uint32_t n,
                        MDB_road_index_entry_type* entry) {
  if (!entry) return 1;
  *entry = MDB_road_index_entry_type{};
  if (!map) return 1;
  const MDB_table_type& t = map->netHeader.roadIndex;
  if (n >= t.count || t.recordSize == 0) return 1;
  MDB_bit_stream_type s;
  const std::uint64_t at = t.offset + std::uint64_t{n} * t.recordSize;
  if (at > 0xFFFFFFFFu) return 1;
  // Failures are carried in rc rather than returned at once, so that the stream is closed in each
  // case.
  int rc = MDB_open_bit_stream(file, static_cast<std::uint32_t>(at), 0, &s);
  std::uint32_t offset = 0;
  std::uint32_t kind = 0;
  if (rc == 0) rc = MDB_read_bits(&s, 22, &offset);
  if (rc == 0) rc = MDB_read_bits(&s, 2, &kind);
  MDB_close_bit_stream(&s);
  if (rc != 0) return rc;
  entry->roadOffset = offset;
  entry->kind = static_cast<std::uint8_t>(kind);
  return 0;
}
