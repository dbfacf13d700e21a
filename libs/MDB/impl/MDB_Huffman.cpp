// Stored prefix-code tables: every count and index in a table is checked
// against the table's own bytes.
#include "MDB_Huffman.h"

#include "MDB_Map.h"

#include <cstdlib>

namespace {

// The lowest set bit gives a field width of 1 to 4 bytes: 0x06 gives 2, while 0x08 and 0x00 both
// give 4.
std::uint32_t PrefixLength(std::uint8_t b) {
  if (b & 1) return 1;
  if (b & 2) return 2;
  if (b & 4) return 3;
  return 4;
}

// Assembles n bytes with the lowest first, so 34 12 gives 0x1234. n must not exceed 4, or the
// shift would reach the width of the type.
std::uint32_t Le(const std::uint8_t* p, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

// Reads a table laid out as a length prefix, four header bytes, an index-width byte, code rows,
// optional direct rows and then the symbols. The pointers stored in t lead into bytes, so bytes
// must outlive t. On return 1 the fields may be half filled.
int MDB_prepare_huffman_table(const std::uint8_t* bytes, std::uint32_t size, MDB_huffman_table_type* t) {
  if (!bytes || !t || size == 0) return 1;
  *t = MDB_huffman_table_type{};
  std::uint32_t at = PrefixLength(bytes[0]);
  // at + 4 is the index-width byte read below. With a one-byte prefix that is byte 5, so the table
  // needs at least 6 bytes.
  if (std::uint64_t{at} + 4 >= size) return 1;
  const std::uint8_t f = bytes[at];
  t->lookupBits = f & 0xF;
  t->bitPacked = (f & 0x10) != 0;
  t->maxCode = bytes[at + 1];
  t->entries = bytes[at + 2];
  t->symbolBits = bytes[at + 3];
  at += 4;
  // The cap of 32 keeps codes and symbols within the four bytes Le can assemble, and the shifts in
  // the lookup below 32.
  if (t->maxCode < 1 || t->maxCode > 32 || t->symbolBits < 1 || t->symbolBits > 32) return 1;
  t->indexBytes = PrefixLength(bytes[at]);
  at += t->indexBytes;
  t->codeBytes = (t->maxCode + 7) / 8;
  t->symbolBytes = (t->symbolBits + 7) / 8;
  t->entrySize = t->codeBytes + 1 + t->indexBytes;
  t->directSize = 1 + t->symbolBytes;
  // The sums are done in 64 bits so that they cannot wrap before the comparison with size.
  const std::uint64_t codesEnd = std::uint64_t{at} + std::uint64_t{t->entries} * t->entrySize;
  const std::uint64_t directEnd =
      codesEnd + (t->lookupBits ? (std::uint64_t{1} << t->lookupBits) * t->directSize : 0);
  if (directEnd > size) return 1;
  t->codes = bytes + at;
  t->direct = t->lookupBits ? bytes + codesEnd : nullptr;
  t->symbols = bytes + directEnd;
  // The symbols take whatever is left. Their count is not stored, so MDB_huffman_lookup checks
  // each computed index against this size.
  t->symbolAreaSize = static_cast<std::uint32_t>(size - directEnd);
  return 0;
}

void MDB_release_huffman_table(MDB_huffman_table_type* t) {
  if (!t) return;
  std::free(t->owned);
  *t = MDB_huffman_table_type{};
}

// A buffer that is not cached belongs to the caller. On success it passes to t->owned for
// MDB_release_huffman_table to free, and on a failed prepare it is freed here. A cached one is not
// freed.
int MDB_load_huffman_table(MDB_work_area_tag_type* map, std::uint32_t entry, MDB_huffman_table_type* t) {
  if (!map || !t) return 1;
  int cached = 0;
  MDB_buffer_type buffer;
  const int rc = MDB_get_table_entry(map, entry, &cached, &buffer);
  if (rc != 0) return rc;
  if (!buffer.data) return 1;
  const int prc = MDB_prepare_huffman_table(buffer.data, buffer.size, t);
  if (prc != 0) {
    if (!cached) std::free(buffer.data);
    return prc;
  }
  // This has to follow the prepare call, which resets the whole struct.
  if (!cached) t->owned = buffer.data;
  return 0;
}

// bits holds the next code left-aligned in 32 bits. The direct row chosen by the top bits either
// gives the symbol at once or narrows the code rows to a range. A binary search there, which needs
// rows in ascending code order, then finds the row covering the code.
int MDB_huffman_lookup(const MDB_huffman_table_type* t, std::uint32_t bits, std::uint32_t* symbol,
                       std::uint32_t* length) {
  if (!t || !symbol || !length || !t->codes) return 1;
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  if (t->lookupBits > 0) {
    // With lookupBits 4, a window of 0xB0000000 picks row 11. The enclosing test also avoids a
    // shift by 32.
    const std::uint8_t* e = t->direct + (bits >> (32 - t->lookupBits)) * t->directSize;
    // A set low bit means the symbol is stored in the row itself, with the code length in the next
    // five bits: 0x07 is a code of 3 bits.
    if (e[0] & 1) {
      *symbol = Le(e + 1, t->symbolBytes);
      *length = (e[0] >> 1) & 31;
      return 0;
    }
    lo = (e[0] >> 1) & 31;
    hi = e[1];
  } else {
    if (t->entries == 0) return 1;
    hi = t->entries - 1;
  }
  if (lo > hi || hi >= t->entries) return 1;
  const std::uint32_t a = t->maxCode == 32 ? bits : bits >> (32 - t->maxCode);
  while (lo < hi) {
    // Rounding up makes lo = probe advance. With lo 3 and hi 4, rounding down would probe 3 again
    // without end.
    const std::uint32_t probe = (lo + hi + 1) / 2;
    const std::uint32_t v = Le(t->codes + probe * t->entrySize, t->codeBytes);
    if (v < a) lo = probe;
    else if (v > a) hi = probe - 1;
    else {
      lo = probe;
      break;
    }
  }
  // lo is now the last row not above the code, or the first row of the range if they are all above
  // it. The a < v test rejects the latter.
  const std::uint8_t* entry = t->codes + lo * t->entrySize;
  const std::uint32_t v = Le(entry, t->codeBytes);
  const std::uint32_t n = entry[t->codeBytes];
  const std::uint32_t base = Le(entry + t->codeBytes + 1, t->indexBytes);
  if (n < 1 || n > t->maxCode || a < v) return 1;
  // Codes of one length are consecutive, so the distance from the row's first code selects the
  // symbol. With maxCode 8, n 3, v 0x40 and a 0x65, the distance 0x25 shifted right by 5 gives
  // base + 1.
  const std::uint64_t index = std::uint64_t{base} + ((a - v) >> (t->maxCode - n));
  if (!t->bitPacked) {
    if ((index + 1) * t->symbolBytes > t->symbolAreaSize) return 1;
    *symbol = Le(t->symbols + index * t->symbolBytes, t->symbolBytes);
  } else {
    // Packed symbols are stored low bit first with no padding. With 5-bit symbols, index 3 starts
    // at bit 15, which is bit 7 of byte 1.
    const std::uint64_t first = index * t->symbolBits;
    if (first + t->symbolBits > std::uint64_t{t->symbolAreaSize} * 8) return 1;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < t->symbolBits; ++i) {
      const std::uint64_t b = first + i;
      value |= std::uint32_t{(t->symbols[b / 8] >> (b % 8)) & 1u} << i;
    }
    *symbol = value;
  }
  *length = n;
  return 0;
}

namespace {

// Tops the window up towards 32 bits without passing the stream's limit. Running short is no error
// here, so callers must compare fill with what they need.
int FillWindow(MDB_huffman_stream_type* st, std::uint32_t want) {
  if (st->fill >= want) return 0;
  std::uint32_t n = 32 - st->fill;
  if (st->limit - st->taken < n) n = st->limit > st->taken ? st->limit - st->taken : 0;
  if (n == 0) return 0;
  std::uint32_t v = 0;
  const int rc = MDB_read_msb_bits(st->stream, &v, n);
  if (rc != 0) return rc;
  // The new bits go directly below the valid ones: with fill 20 and n 4 they shift left by 8.
  st->window |= static_cast<std::uint32_t>(std::uint64_t{v} << (32 - st->fill - n));
  st->fill += n;
  st->taken += n;
  return 0;
}

// n must not exceed fill, or fill would wrap. A shift by 32 is undefined, hence the separate case.
void Drop(MDB_huffman_stream_type* st, std::uint32_t n) {
  st->window = n >= 32 ? 0 : st->window << n;
  st->fill -= n;
}

}  // namespace

// Near the end the lookup sees zeros below the valid bits. A match longer than fill has used that
// padding, so overrun is set, nothing is dropped and the result is still 0. Callers therefore have
// to test overrun before using the symbol.
int MDB_read_huffman_symbol(MDB_huffman_stream_type* st, std::uint32_t* symbol) {
  if (!st || !st->stream || !st->table || !symbol) return 1;
  const int rc = FillWindow(st, st->table->maxCode);
  if (rc != 0) return rc;
  std::uint32_t length = 0;
  if (MDB_huffman_lookup(st->table, st->window, symbol, &length) != 0) return 1;
  if (length > st->fill) {
    st->overrun = true;
    return 0;
  }
  Drop(st, length);
  return 0;
}

// The code is 0 for no sign, 10 for 1 and 11 for -1. On overrun *sign is left as it was.
int MDB_read_sign(MDB_huffman_stream_type* st, std::int32_t* sign) {
  if (!st || !st->stream || !sign) return 1;
  const int rc = FillWindow(st, 2);
  if (rc != 0) return rc;
  if (st->fill < 1) {
    st->overrun = true;
    return 0;
  }
  if ((st->window >> 31) == 0) {
    *sign = 0;
    Drop(st, 1);
    return 0;
  }
  if (st->fill < 2) {
    st->overrun = true;
    return 0;
  }
  *sign = ((st->window >> 30) & 1) ? -1 : 1;
  Drop(st, 2);
  return 0;
}

std::uint32_t MDB_take_msb_bits(MDB_msb_source_type* s, std::uint32_t n) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < n && s->bit < s->limit; ++i, ++s->bit) {
    v = (v << 1) | ((s->bytes[s->bit / 8] >> (7 - s->bit % 8)) & 1u);
  }
  return v;
}

// Packs symbols low bit first into bytes, so a symbol may span bytes. With stopAtZero, a finished
// zero byte ends the output and the symbol's remaining bits are lost.
int MDB_put_bits(MDB_bit_writer_type* w, std::uint32_t value, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (w->written >= w->room) return 1;
    w->acc |= ((value >> i) & 1u) << w->accBits;
    if (++w->accBits == 8) {
      const std::uint8_t b = static_cast<std::uint8_t>(w->acc);
      w->out[w->written++] = b;
      w->acc = 0;
      w->accBits = 0;
      if (b == 0 && w->stopAtZero) {
        w->sawZero = true;
        return 0;
      }
    }
  }
  return 0;
}

// A negative outputSize gives the room as its magnitude and stops after a zero byte, which the
// returned count includes. With both carry pointers, unused bits are handed back for the next call
// to put in front of its source.
std::uint32_t MDB_decode_huffman_run(std::uint8_t* output, std::int32_t outputSize, const std::uint8_t* tableBytes,
                                     std::uint32_t tableSize, const std::uint8_t* source, std::uint32_t sourceLength,
                                     std::uint32_t* carriedBits, std::uint32_t* carriedCount,
                                     std::uint32_t* bitsUsed) {
  MDB_huffman_table_type t;
  if (bitsUsed) *bitsUsed = 0;
  if (!output || MDB_prepare_huffman_table(tableBytes, tableSize, &t) != 0) return 0;
  MDB_bit_writer_type w;
  w.out = output;
  w.stopAtZero = outputSize < 0;
  // Negating in 64 bits keeps the smallest 32-bit value valid.
  w.room = static_cast<std::uint32_t>(outputSize < 0 ? -std::int64_t{outputSize} : outputSize);
  MDB_msb_source_type src;
  src.bytes = source;
  src.limit = source ? sourceLength * 8 : 0;
  const bool carry = carriedBits && carriedCount;
  // The window holds up to 32 bits left-aligned; carried bits go in front.
  std::uint32_t window = 0;
  std::uint32_t fill = 0;
  std::uint32_t carriedIn = 0;
  if (carry && *carriedCount > 0) {
    fill = *carriedCount > 32 ? 32 : *carriedCount;
    window = static_cast<std::uint32_t>(std::uint64_t{*carriedBits} << (32 - fill));
    carriedIn = fill;
  }
  while (w.written < w.room && !w.sawZero) {
    if (fill < t.maxCode) {
      std::uint32_t n = 32 - fill;
      if (src.limit - src.bit < n) n = src.limit - src.bit;
      if (n > 0) {
        const std::uint32_t v = MDB_take_msb_bits(&src, n);
        window |= static_cast<std::uint32_t>(std::uint64_t{v} << (32 - fill - n));
        fill += n;
      }
    }
    // With carry, a window shorter than the longest code waits for the next source. Without it,
    // the tail is decoded against zero padding and accepted if the code fits in fill.
    if (fill < t.maxCode && carry) break;
    if (fill == 0) break;
    std::uint32_t symbol = 0;
    std::uint32_t length = 0;
    // A zero length would leave the window unmoved and repeat one symbol until the output was
    // full.
    if (MDB_huffman_lookup(&t, window, &symbol, &length) != 0 || length > fill || length == 0) break;
    window = length >= 32 ? 0 : window << length;
    fill -= length;
    if (MDB_put_bits(&w, symbol, t.symbolBits) != 0) break;
  }
  if (carry) {
    *carriedCount = fill;
    *carriedBits = fill == 0 ? 0 : window >> (32 - fill);
  }
  // A partly written last byte still counts when there is room for it.
  if (w.accBits > 0 && w.written < w.room && !w.sawZero) output[w.written++] = static_cast<std::uint8_t>(w.acc);
  // Bits still in the window were fetched but not used: 32 read with 20 left makes 12.
  if (bitsUsed) *bitsUsed = carriedIn + src.bit - fill;
  return w.written;
}
