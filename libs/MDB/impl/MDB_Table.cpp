// Variable-length numbers, the RGN table area with its four-entry cache, and
// language label lists.
#include "MDB_Map.h"

#include <cstdlib>

// Reads variable-length data from a map's RGN file: length codes, table entries stored back to
// back behind such codes, and label lists with a language per label. MDB_read_varint moves the
// caller's position past the code it reads, which lets the walks hop from item to item. Table
// entries pass through locate, load and get, the last keeping entries 0 to 3 in the map. A label
// list needs MDB_open_label_list first, then MDB_read_label_list advances its cursor. Code 3 means
// nothing was there.
int MDB_read_varint(fil::FilePtr_t file, std::int64_t* position, std::uint32_t* value) {
  if (!position || !value) return 1;
  std::uint8_t first = 0;
  int rc = MDB_eplt_read(file, *position, &first, 1);
  if (rc != 0) return rc;
  // The lowest set bit among the first three gives the size: bit 0 means one byte, bit 1 two, bit
  // 2 three, none of them four. What remains of the first byte supplies the low bits of the value.
  // Bytes 0x0A 0x01 give extra 1 and shift 6, so 2 | (1 << 6) = 66.
  const int extra = (first & 1) ? 0 : (first & 2) ? 1 : (first & 4) ? 2 : 3;
  const std::uint32_t shift = (first & 1) ? 7 : (first & 2) ? 6 : 5;
  std::uint32_t more = 0;
  for (int i = 0; i < extra; ++i) {
    std::uint8_t b = 0;
    rc = MDB_eplt_read(file, *position + 1 + i, &b, 1);
    if (rc != 0) return rc;
    more |= std::uint32_t{b} << (8 * i);
  }
  *value = (std::uint32_t{first} >> (8 - shift)) | (more << shift);
  *position += 1 + extra;
  return 0;
}

int MDB_locate_table_entry(MDB_work_area_tag_type* map, std::uint32_t k, std::uint32_t* offset,
                           std::uint32_t* length) {
  if (!map || !offset || !length) return 1;
  const std::uint64_t areaStart = map->rgnHeader.tableAreaOffset;
  const std::uint64_t areaEnd = areaStart + map->rgnHeader.tableAreaSize;
  if (map->rgnHeader.tableAreaSize == 0) return 3;
  const std::int64_t fileSize = MDB_eplt_seek(map->rgn, 0, 2);
  if (fileSize < 0) return 1;
  std::int64_t at = static_cast<std::int64_t>(areaStart);
  // Entries have no index, so the walk starts over from entry 0 and hops by length; each step
  // moves at least one byte.
  for (std::uint32_t i = 0;; ++i) {
    const std::int64_t start = at;
    std::uint32_t l = 0;
    const int rc = MDB_read_varint(map->rgn, &at, &l);
    if (rc != 0) return rc;
    at += l;
    // An entry must end inside the area and inside the file.
    if (static_cast<std::uint64_t>(at) > areaEnd || at > fileSize) return 3;
    // The range includes the length code: one code byte announcing 5 bytes gives length 6.
    if (i == k) {
      *offset = static_cast<std::uint32_t>(start);
      *length = static_cast<std::uint32_t>(at - start);
      return 0;
    }
    if (static_cast<std::uint64_t>(at) >= areaEnd) return 3;
  }
}

int MDB_load_table_entry(MDB_work_area_tag_type* map, std::uint32_t k, MDB_buffer_type* buffer) {
  if (!buffer) return 1;
  *buffer = MDB_buffer_type{};
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  int rc = MDB_locate_table_entry(map, k, &offset, &length);
  if (rc != 0) return rc;
  void* memory = nullptr;
  if (MDB_allocate(length, &memory) != 0) return 1;
  auto* data = static_cast<std::uint8_t*>(memory);
  rc = MDB_eplt_read(map->rgn, offset, data, length);
  if (rc != 0) {
    std::free(data);
    return rc;
  }
  buffer->data = data;
  buffer->size = length;
  return 0;
}

// cached tells the caller who owns the bytes: 0 means a fresh copy to free, 1 means the map's own
// slot is lent out and must not be freed.
int MDB_get_table_entry(MDB_work_area_tag_type* map, std::uint32_t k, int* cached, MDB_buffer_type* buffer) {
  if (!map || !cached || !buffer) return 1;
  *buffer = MDB_buffer_type{};
  if (k >= 4) {
    *cached = 0;
    return MDB_load_table_entry(map, k, buffer);
  }
  *cached = 1;
  MDB_buffer_type& slot = map->tableCache[k];
  if (map->tableLoading[k] && slot.data) {  // a load that never finished
    std::free(slot.data);
    slot = MDB_buffer_type{};
  }
  if (!slot.data) {
    // Raised before the load and lowered only after success. A failed load leaves the slot empty
    // with the flag up, so the next call tries again.
    map->tableLoading[k] = 1;
    const int rc = MDB_load_table_entry(map, k, &slot);
    if (rc != 0) {
      slot = MDB_buffer_type{};
      return rc;
    }
    map->tableLoading[k] = 0;
  }
  *buffer = slot;
  return 0;
}

namespace {
int (*g_languageSource)() = nullptr;
}

int MPL_MdbGetLanguage() { return g_languageSource ? g_languageSource() : 0; }
void MDB_set_language_source(int (*source)()) { g_languageSource = source; }
int (*MDB_get_language_source())() { return g_languageSource; }

int MDB_open_label_list(MDB_work_area_tag_type* map, std::int64_t position, std::uint32_t primary,
                        MDB_label_cursor_type* cursor) {
  if (!map || !cursor) return 1;
  *cursor = MDB_label_cursor_type{};
  cursor->primary = primary;
  if (position == -1) return 0;
  std::int64_t at = position;
  std::uint32_t length = 0;
  int rc = MDB_read_varint(map->rgn, &at, &length);
  if (rc != 0) return rc;
  if (length == 0) return 0;
  std::uint8_t flags = 0;
  rc = MDB_eplt_read(map->rgn, at, &flags, 1);
  if (rc != 0) return rc;
  cursor->primaryLanguage = flags & 0x3F;
  // The length counts the flag byte, so the end is measured from there.
  cursor->end = at + length;
  if (flags & 0x40) cursor->next = at + 1;
  return 0;
}

// Hands out the primary label once as kind 0, then the packed records; 3 comes back when nothing
// was added.
int MDB_read_label_list(MDB_work_area_tag_type* map, MDB_label_cursor_type* cursor, MDB_label_record_type* records,
                        std::uint32_t n, std::uint32_t* count) {
  if (!map || !cursor || !records || !count) return 1;
  for (std::uint32_t i = 0; i < n; ++i) records[i] = MDB_label_record_type{};
  *count = 0;
  while (*count < n) {
    MDB_label_record_type& r = records[*count];
    if (cursor->primary != -1) {
      r.language = cursor->primaryLanguage;
      r.kind = 0;
      r.label = static_cast<std::uint32_t>(cursor->primary);
      cursor->primary = -1;
      ++*count;
      continue;
    }
    if (cursor->next == -1 || cursor->next + 4 > cursor->end) {
      cursor->next = -1;
      break;
    }
    std::uint8_t b[4] = {};
    const int rc = MDB_eplt_read(map->rgn, cursor->next, b, 4);
    if (rc != 0) return rc;
    // Little-endian word: label in bits 0 to 21, kind in 22 and 23, language in 24 to 29,
    // last-record mark in 31. 0x81400010 gives label 0x10, kind 1, language 1, and ends the list.
    const std::uint32_t w = b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
    r.label = w & 0x3FFFFF;
    r.kind = (w >> 22) & 3;
    r.language = (w >> 24) & 0x3F;
    cursor->next = (w & 0x80000000u) ? -1 : cursor->next + 4;
    ++*count;
  }
  return *count == 0 ? 3 : 0;
}

// The primary label and index 0 are stored first, so they stay as the answer when no record fits
// or a read fails.
int MDB_find_label_for_language(MDB_work_area_tag_type* map, std::int64_t position, std::uint32_t primary,
                                std::uint32_t* label, std::uint32_t* index) {
  if (!map || !label || !index) return 1;
  *label = primary;
  *index = 0;
  const int m = MPL_MdbGetLanguage();
  MDB_label_cursor_type cursor;
  int rc = MDB_open_label_list(map, position, primary, &cursor);
  if (rc != 0) return rc;
  for (std::uint32_t i = 0;; ++i) {
    MDB_label_record_type r;
    std::uint32_t got = 0;
    rc = MDB_read_label_list(map, &cursor, &r, 1, &got);
    if (rc == 3) return 0;
    if (rc != 0) return rc;
    if (r.language == m && r.kind <= 1) {
      *label = r.label;
      *index = i;
      return 0;
    }
  }
}
