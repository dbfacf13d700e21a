// The span and pair lists that extra data of kinds 7 and 8 point to, read
// one entry at a time.
#include "MDB_Objects.h"

namespace {

// An entry is two little-endian bytes: bits 0-11 the value, bits 12-14 a code, bit 15 the end
// mark. A nonzero code is followed by one extra byte, so entries are 2 or 3 bytes long and can't
// be indexed. Bytes 34 B2 give 0xB234: value 0x234, code 3, last entry, extra byte follows.
int ReadSpanEntry(MDB_work_area_tag_type* map, MDB_span_cursor_type* c, std::uint16_t* value) {
  std::uint8_t b[2] = {};
  if (int rc = MDB_eplt_read(map->rgn, c->position, b, 2)) return rc;
  c->position += 2;
  const std::uint32_t e = b[0] | (std::uint32_t{b[1]} << 8);
  *value = static_cast<std::uint16_t>(e & 0xFFF);
  c->code = static_cast<std::uint8_t>((e >> 12) & 7);
  c->last = (e & 0x8000) != 0;
  c->extra = 0;
  if (c->code != 0) {
    if (int rc = MDB_eplt_read(map->rgn, c->position, &c->extra, 1)) return rc;
    c->position += 1;
  }
  return 0;
}

// Codes are packed two to a byte, low nibble first: k = 5 takes the high nibble of the byte at +
// 2.
int NibbleCode(MDB_work_area_tag_type* map, std::uint32_t at, std::uint32_t k, std::uint8_t* code) {
  std::uint8_t b = 0;
  if (int rc = MDB_eplt_read(map->rgn, std::int64_t{at} + k / 2, &b, 1)) return rc;
  *code = static_cast<std::uint8_t>((k % 2 == 0) ? (b & 0xF) : (b >> 4));
  return 0;
}

// Works one entry behind the reader: the code and extra in the cursor belong to the entry that
// opens the span, and the entry read now closes it. Both must be copied out before ReadSpanEntry
// overwrites them.
int Produce(MDB_work_area_tag_type* map, MDB_span_cursor_type* c, MDB_span_type* span) {
  std::uint8_t code = c->code;
  if (c->nibblePosition != 0) {
    if (int rc = NibbleCode(map, c->nibblePosition, c->produced, &code)) return rc;
  }
  const std::uint8_t extra = c->extra;
  // The last entry has no successor, so its span runs from its value back round to the first value
  // and nothing is read.
  if (c->last) {
    *span = MDB_span_type{c->previousValue, c->firstValue, code, extra};
    c->finished = true;
    ++c->produced;
    return 0;
  }
  std::uint16_t value = 0;
  if (int rc = ReadSpanEntry(map, c, &value)) return rc;
  // A repeated value keeps the old start. Entries 100, 500, 500 give the span 100-500 twice, the
  // second time with the code and extra of the second entry.
  if (value != c->previousValue) c->start = c->previousValue;
  *span = MDB_span_type{c->start, value, code, extra};
  c->previousValue = value;
  ++c->produced;
  return 0;
}

// The low 6 bits are the number and the top 2 say how often it is returned again without reading:
// 0x85 yields 5 three times. A low part of 63 adds 7 bits from a second byte, for a range of 63 to
// 190.
int ReadNumber(MDB_work_area_tag_type* map, MDB_pair_cursor_type* c, int which, std::uint32_t* out) {
  if (c->repeat[which] > 0) {
    --c->repeat[which];
    *out = c->word[which];
    return 0;
  }
  std::uint8_t b = 0;
  if (int rc = MDB_eplt_read(map->rgn, c->position[which], &b, 1)) return rc;
  ++c->position[which];
  std::uint32_t v = b & 0x3F;
  if (v == 63) {
    std::uint8_t d = 0;
    if (int rc = MDB_eplt_read(map->rgn, c->position[which], &d, 1)) return rc;
    ++c->position[which];
    v = 63 + (d & 0x7F);
  }
  c->repeat[which] = b >> 6;
  c->word[which] = v;
  *out = v;
  return 0;
}

}  // namespace

int MDB_first_span(MDB_work_area_tag_type* map, const MDB_extra_data_type* extra, MDB_span_cursor_type* c,
                   MDB_span_type* span) {
  if (!map || !extra || !c || !span) return 1;
  if (extra->kind != 7) return 3;
  *c = MDB_span_cursor_type{};
  c->nibblePosition = extra->flagPosition;
  // Without a list, one span from 0 to 3600 is the whole result, and the cursor is finished at
  // once.
  if (extra->listPosition == 0) {
    std::uint8_t code = static_cast<std::uint8_t>(extra->high3);
    if (c->nibblePosition != 0) {
      std::uint8_t b = 0;
      if (int rc = MDB_eplt_read(map->rgn, c->nibblePosition, &b, 1)) return rc;
      code = b & 0xF;
    }
    *span = MDB_span_type{0, 3600, code, static_cast<std::uint8_t>(extra->low5)};
    c->finished = true;
    c->produced = 1;
    return 0;
  }
  c->position = extra->listPosition;
  std::uint16_t value = 0;
  if (int rc = ReadSpanEntry(map, c, &value)) return rc;
  // Produce compares against these, so they must hold the first entry before it reads the second.
  c->firstValue = c->previousValue = c->start = value;
  return Produce(map, c, span);
}

int MDB_next_span(MDB_work_area_tag_type* map, MDB_span_cursor_type* c, MDB_span_type* span) {
  if (!map || !c || !span) return 1;
  if (c->finished) return 3;
  return Produce(map, c, span);
}

int MDB_first_pair(MDB_work_area_tag_type* map, const MDB_extra_data_type* extra, MDB_pair_cursor_type* c,
                   std::uint32_t* first, std::uint32_t* second) {
  if (!map || !extra || !c || !first || !second) return 1;
  std::uint32_t position = 0, count = 0;
  if (extra->kind == 7) {
    position = extra->secondListPosition;
    count = extra->secondListCount;
  } else if (extra->kind == 8) {
    position = extra->listPosition;
    count = extra->listCount;
  } else {
    return 3;
  }
  if (position == 0) return 3;
  *c = MDB_pair_cursor_type{};
  c->position[0] = c->position[1] = position;
  c->left = count;
  // The first numbers of the pairs are stored together, ahead of the second numbers. Decoding
  // count of them through stream 1 is the way to find where its own numbers begin, as their byte
  // lengths vary.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t skipped = 0;
    if (int rc = ReadNumber(map, c, 1, &skipped)) return rc;
  }
  // A run may reach past the last skipped number; its leftover repeats must not be handed out as
  // second numbers.
  c->repeat[0] = c->repeat[1] = 0;
  c->word[0] = c->word[1] = 0;
  return MDB_next_pair(map, c, first, second);
}

int MDB_next_pair(MDB_work_area_tag_type* map, MDB_pair_cursor_type* c, std::uint32_t* first, std::uint32_t* second) {
  if (!map || !c || !first || !second) return 1;
  // Returns 3 at the end of the list, and so also from MDB_first_pair when the count is 0.
  if (c->left == 0) return 3;
  if (int rc = ReadNumber(map, c, 0, first)) return rc;
  if (int rc = ReadNumber(map, c, 1, second)) return rc;
  --c->left;
  return 0;
}
