// Forward, MSB-first and backward bit streams over a file's block views.
#include "MDB_Bits.h"

#include <cstring>

namespace {

// Shifting a 32-bit value by 32 is undefined, so a full-width mask is a case of its own.
std::uint32_t Mask(std::uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

// Turns a little-endian word into MSB-first order, 0x44332211 into 0x11223344, so that the first
// byte of the stream is on top.
std::uint32_t Swap(std::uint32_t w) {
  return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

// Takes the next 4 bytes (little-endian) of a forward stream. Bytes past the
// end of the data read as zero; 1 only when there is no data at all.
int FetchWord(MDB_bit_stream_type* s, std::uint32_t* word) {
  // The subtraction is unsigned and would wrap if end lay below position, hence the second test.
  // This path may leave a drained view behind; the next fetch then finds 0 bytes available and
  // refills.
  if (s->data && s->end - s->position >= 4 && s->end > s->position) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= std::uint32_t{s->data[i]} << (8 * i);
    s->data += 4;
    s->position += 4;
    *word = w;
    return 0;
  }
  if (!s->data) return 1;
  std::uint32_t w = 0;
  std::uint32_t got = 0;
  // A view may be shorter than a word: keep refilling until the word is
  // whole or the data ends.
  while (got < 4 && s->data) {
    const std::uint32_t avail = s->end > s->position ? s->end - s->position : 0;
    const std::uint32_t take = avail < 4 - got ? avail : 4 - got;
    // With 3 bytes left in the view, those fill bits 0 to 23 and the first byte of the next view
    // fills bits 24 to 31.
    for (std::uint32_t i = 0; i < take; ++i) w |= std::uint32_t{s->data[i]} << (8 * (got + i));
    got += take;
    s->position += take;
    // The refill starts at position, which must already count the bytes taken. Clearing data first
    // ends the loop when there is no refill function.
    if (take == avail) {
      s->data = nullptr;
      if (s->refill) s->refill(s);
    } else {
      s->data += take;
    }
  }
  *word = w;
  return 0;
}

// Backward twin: the word whose highest byte is the byte at position.
int FetchWordBackward(MDB_bit_stream_type* s, std::uint32_t* word) {
  if (!s->data) return 1;
  std::uint32_t w = 0;
  std::uint32_t got = 0;
  while (got < 4 && s->data) {
    // Going backward, end lies below position, and data points one past the next byte, which is
    // why it is decremented before each read.
    const std::uint32_t avail = s->position - s->end;
    const std::uint32_t take = avail < 4 - got ? avail : 4 - got;
    for (std::uint32_t i = 0; i < take; ++i) {
      --s->data;
      // The first byte fetched lands in bits 24 to 31 and lower addresses follow beneath it, so
      // the word is in MSB-first order without a swap.
      w |= std::uint32_t{*s->data} << (24 - 8 * (got + i));
    }
    got += take;
    s->position -= take;
    if (take == avail) {
      s->data = nullptr;
      if (s->refill) s->refill(s);
    }
  }
  *word = w;
  return 0;
}

// Reads n bits from the top of an MSB-first cache whose consumed count is in
// unread; fetch is the forward or backward word source.
template <bool kBackward>
int ReadTopBits(MDB_bit_stream_type* s, std::uint32_t n, std::uint32_t* out) {
  if (n < 1 || n > 32 || !out) return 1;
  // Here unread counts consumed bits: 0 is a full cache, 32 an empty one.
  const std::uint32_t avail = 32 - s->unread;
  // With cache 0xABCD1234, 8 bits consumed and n = 8, the shifts leave 0xABCD and the mask drops
  // the consumed 0xAB, giving 0xCD.
  if (avail >= n) {
    *out = static_cast<std::uint32_t>((std::uint64_t{s->cache} << s->unread) >> (32 - n)) & Mask(n);
    s->unread += n;
    return 0;
  }
  const std::uint32_t high = avail == 0 ? 0 : static_cast<std::uint32_t>((std::uint64_t{s->cache} << s->unread) >> (32 - avail)) & Mask(avail);
  std::uint32_t word = 0;
  const int rc = kBackward ? FetchWordBackward(s, &word) : FetchWord(s, &word);
  if (rc != 0) return rc;
  if (!kBackward) word = Swap(word);
  // At least 1, since avail < n, so the shift by 32 - rest stays below 32. Example: 4 bits left
  // holding 0xA, n = 12 and a new word starting with 0xBC give rest = 8 and the result 0xABC.
  const std::uint32_t rest = n - avail;
  *out = static_cast<std::uint32_t>((std::uint64_t{high} << rest) | (word >> (32 - rest)));
  s->cache = word;
  s->unread = rest;
  return 0;
}

}  // namespace

// Bytes needed to store values up to count: 255 gives 1, 256 gives 2, 65536 gives 3.
int MDB_index_width(std::uint32_t count) {
  if (count <= 0xFF) return 1;
  if (count <= 0xFFFF) return 2;
  if (count <= 0xFFFFFF) return 3;
  return 4;
}

// Contract of a refill: on success data and end describe the view at position; on failure data is
// null and end equals position, so that no bytes count as available.
std::uint32_t MDB_refill_forward(MDB_bit_stream_type* s) {
  s->data = nullptr;
  s->end = s->position;
  if (MDB_eplt_seek(s->file, s->position, 0) < 0) return s->end;
  const std::uint8_t* view = nullptr;
  const std::uint32_t n = MDB_eplt_view(s->file, &view, nullptr);
  if (n > 0) {
    s->data = view;
    s->end = s->position + n;
  }
  return s->end;
}

// All fields are set before the first refill, because it reads file and position. Fails when there
// is no data at position or the skip runs out of it.
int MDB_start_bit_stream(fil::FilePtr_t file, std::uint32_t position, std::uint32_t skip, MDB_refill_type refill,
                         std::uint32_t user, MDB_bit_stream_type* s) {
  if (!s || !refill) return 1;
  s->unread = 0;
  s->cache = 0;
  s->position = position;
  s->file = std::move(file);
  s->user = user;
  s->data = nullptr;
  s->end = position;
  s->refill = refill;
  refill(s);
  if (!s->data) return 1;
  // One read takes at most 32 bits, so a skip of 70 is done as 32, 32 and 6.
  while (skip > 0) {
    const std::uint32_t n = skip > 32 ? 32 : skip;
    std::uint32_t dummy = 0;
    if (MDB_read_bits(s, n, &dummy) != 0) return 1;
    skip -= n;
  }
  return 0;
}

int MDB_open_bit_stream(fil::FilePtr_t file, std::uint32_t position, std::uint32_t skip, MDB_bit_stream_type* s) {
  return MDB_start_bit_stream(std::move(file), position, skip, MDB_refill_forward, 0, s);
}

int MDB_read_bits(MDB_bit_stream_type* s, std::uint32_t n, std::uint32_t* out) {
  if (!s || !out || n < 1 || n > 32) return 1;
  // Unread bits sit at the top of the cache, the next one lowest among them. With cache 0xABCD1234
  // and 24 unread, 8 bits give 0x12, the byte after the consumed 0x34.
  if (s->unread >= n) {
    *out = (s->cache >> (32 - s->unread)) & Mask(n);
    s->unread -= n;
    return 0;
  }
  // An empty cache is handled apart, as the shift would be by 32.
  const std::uint32_t k = s->unread;
  const std::uint32_t low = k == 0 ? 0 : (s->cache >> (32 - k));
  std::uint32_t word = 0;
  if (FetchWord(s, &word) != 0) return 1;
  // The old bits become the low end of the result: 4 left holding 0x5, then a word whose low byte
  // is 0xAB, give 0xAB5 for n = 12.
  const std::uint32_t rest = n - k;
  *out = low | ((word & Mask(rest)) << k);
  s->cache = word;
  s->unread = 32 - rest;
  return 0;
}

// Hands out the whole bytes still cached, then copies straight from the views. The stream must be
// byte aligned: 1 to 7 leftover bits would stay in the cache while later bytes overtake them. On
// failure the buffer may be partly filled.
int MDB_read_bytes(MDB_bit_stream_type* s, void* buffer, std::uint32_t count) {
  if (!s || (!buffer && count)) return 1;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0 && s->unread >= 8) {
    *out++ = static_cast<std::uint8_t>(s->cache >> (32 - s->unread));
    s->unread -= 8;
    --count;
  }
  while (count > 0) {
    if (!s->data) return 1;
    const std::uint32_t avail = s->end > s->position ? s->end - s->position : 0;
    // A word fetch can use up a view exactly without refilling, so an empty view is not yet the
    // end of the data.
    if (avail == 0) {
      s->refill(s);
      if (!s->data) return 1;
      continue;
    }
    const std::uint32_t n = avail < count ? avail : count;
    std::memcpy(out, s->data, n);
    out += n;
    count -= n;
    s->position += n;
    if (n == avail) {
      // Refilled at once, but finding no more data is an error only if bytes are still wanted.
      s->refill(s);
      if (!s->data && count > 0) return 1;
    } else {
      s->data += n;
    }
  }
  return 0;
}

// Puts n bits in front of the stream. Whole bytes still cached are given back by moving position:
// at 100 with 16 unread bits it returns to 98 and takes a new view there. Leftover bits short of a
// byte are dropped. An n outside 1 to 32 changes nothing and returns 0.
int MDB_push_back_bits(MDB_bit_stream_type* s, std::uint32_t value, std::uint32_t n) {
  if (!s || n < 1 || n > 32) return 0;
  const std::uint32_t target = s->position - s->unread / 8;
  if (!(target == s->position && s->data && s->position < s->end)) {
    s->position = target;
    s->refill(s);
    if (!s->data) return 1;
  }
  // The bits go to the top of the cache, where MDB_read_bits looks for them, lowest bit first.
  s->cache = n == 32 ? value : (value << (32 - n));
  s->unread = n;
  return 0;
}

namespace {

// One byte of a forward stream, whether or not the stream is byte aligned.
int ReadByte(MDB_bit_stream_type* s, std::uint8_t* b) {
  // The two paths differ at the end of the data: the byte path fails, while the bit path can
  // return bits padded with zeros.
  if (s->unread % 8 == 0) return MDB_read_bytes(s, b, 1);
  std::uint32_t v = 0;
  const int rc = MDB_read_bits(s, 8, &v);
  *b = static_cast<std::uint8_t>(v);
  return rc;
}

// The first byte is the lowest: 0x34, 0x12 gives 0x1234. The output is left alone on failure.
int ReadLe(MDB_bit_stream_type* s, int bytes, std::uint32_t* out) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    std::uint8_t b = 0;
    if (ReadByte(s, &b) != 0) return 1;
    v |= std::uint32_t{b} << (8 * i);
  }
  *out = v;
  return 0;
}

// The byte at the highest address comes first and is the least significant. At most 4 bytes fit
// the buffer.
int ReadLeBackward(MDB_bit_stream_type* s, int bytes, std::uint32_t* out) {
  std::uint8_t buf[4] = {};
  if (MDB_read_bytes_backward(s, buf, static_cast<std::uint32_t>(bytes)) != 0) return 1;
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t{buf[i]} << (8 * i);
  *out = v;
  return 0;
}

// The two low bits of b choose the form, and w reports the width of f. 0x2C gives f = 2, g = 5, w
// = 2. 0x15 gives f = 5, g = more, w = 6. 0x07 with more = 0x1234 gives f = 1 + 4 * 64 = 257, g =
// 0x123, w = 10.
int DecodePair(std::uint32_t b, std::uint32_t more, std::uint32_t* g, std::uint32_t* f, std::uint32_t* w) {
  if ((b & 1) == 0) {
    *f = (b >> 1) & 3;
    *g = b >> 3;
    *w = 2;
  } else if ((b & 2) == 0) {
    *f = b >> 2;
    *g = more;
    *w = 6;
  } else {
    *f = (b >> 2) | ((more & 0xF) << 6);
    *g = (more >> 4) & 0xFFF;
    *w = 10;
  }
  return 0;
}

// Returns how many bytes follow the first; shift is the number of value bits the first one holds.
// The four forms carry 7, 14, 21 and 29 bits.
int PrefixExtra(std::uint32_t b, std::uint32_t* shift) {
  if (b & 1) { *shift = 7; return 0; }
  if (b & 2) { *shift = 6; return 1; }
  *shift = 5;
  return (b & 4) ? 2 : 3;
}

}  // namespace

int MDB_read_packed_pair(MDB_bit_stream_type* s, std::uint32_t* g, std::uint32_t* f, std::uint32_t* w) {
  if (!s || !g || !f || !w) return 1;
  std::uint32_t b = 0;
  if (ReadLe(s, 1, &b) != 0) return 1;
  std::uint32_t more = 0;
  if ((b & 1) && ReadLe(s, (b & 2) ? 2 : 1, &more) != 0) return 1;
  return DecodePair(b, more, g, f, w);
}

// Reads through the bit cache, so it works at any bit position. Example: 0x06 has bit 1 as its
// lowest set bit, so shift is 6 and one byte follows; if that is 3, the result is 1 + 3 * 64 =
// 193.
int MDB_read_prefix_number(MDB_bit_stream_type* s, std::uint32_t* out) {
  if (!s || !out) return 1;
  std::uint32_t b = 0;
  if (MDB_read_bits(s, 8, &b) != 0) return 1;
  std::uint32_t shift = 0;
  const int extra = PrefixExtra(b, &shift);
  std::uint32_t more = 0;
  if (extra > 0 && MDB_read_bits(s, 8 * static_cast<std::uint32_t>(extra), &more) != 0) return 1;
  *out = (b >> (8 - shift)) | (more << shift);
  return 0;
}

// The width follows from largest, not from the stored value: with largest = 300 even a 5 takes two
// bytes.
int MDB_read_sized_uint(MDB_bit_stream_type* s, std::uint32_t largest, std::uint32_t* out) {
  if (!s || !out) return 1;
  return ReadLe(s, MDB_index_width(largest), out);
}

int MDB_read_sized_uint_and_u16(std::uint32_t largest, std::uint16_t* outU16, MDB_bit_stream_type* s,
                                std::uint32_t* out) {
  if (!outU16) return 1;
  if (MDB_read_sized_uint(s, largest, out) != 0) return 1;
  std::uint32_t v = 0;
  if (ReadLe(s, 2, &v) != 0) return 1;
  *outU16 = static_cast<std::uint16_t>(v);
  return 0;
}

// Drops the stream's hold on the file. Bits already cached can still be read.
int MDB_close_bit_stream(MDB_bit_stream_type* s) {
  if (!s) return 1;
  s->file = {};
  s->data = nullptr;
  return 0;
}

// Switches the cache from the LSB-first to the MSB-first convention: unread bits become consumed
// bits, and the bytes are reversed. Call it once, at a byte boundary, before MDB_read_msb_bits; a
// second call would switch back.
void MDB_begin_msb_bits(MDB_bit_stream_type* s) {
  if (!s) return;
  s->unread = 32 - s->unread;
  s->cache = Swap(s->cache);
}

int MDB_read_msb_bits(MDB_bit_stream_type* s, std::uint32_t* out, std::uint32_t n) {
  if (!s) return 1;
  return ReadTopBits<false>(s, n, out);
}

std::uint32_t MDB_refill_backward(MDB_bit_stream_type* s) {
  s->data = nullptr;
  s->end = s->position;
  // Stepping down past byte 0 wraps position to 0xFFFFFFFF, which marks the start of the file.
  if (s->position == 0xFFFFFFFFu || MDB_eplt_seek(s->file, s->position, 0) < 0) return s->end;
  const std::uint8_t* view = nullptr;
  std::uint32_t back = 0;
  if (MDB_eplt_view(s->file, &view, &back) > 0 && back > 0) {
    // One past the byte at position, as readers decrement first. With position 2 and back 3, end
    // wraps to 0xFFFFFFFF, yet position - end still gives 3.
    s->data = view + 1;
    s->end = s->position - back;
  }
  return s->end;
}

int MDB_open_bit_stream_backward(fil::FilePtr_t file, std::uint32_t position, std::uint32_t skip,
                                 MDB_bit_stream_type* s) {
  if (!s) return 1;
  // 32 consumed bits mean an empty cache in the MSB-first convention.
  s->unread = 32;
  s->cache = 0;
  s->position = position;
  s->file = std::move(file);
  s->user = 0;
  s->refill = MDB_refill_backward;
  MDB_refill_backward(s);
  if (!s->data) return 1;
  while (skip > 0) {
    const std::uint32_t n = skip > 32 ? 32 : skip;
    std::uint32_t dummy = 0;
    if (MDB_read_bits_backward(s, n, &dummy) != 0) return 1;
    skip -= n;
  }
  return 0;
}

int MDB_read_bits_backward(MDB_bit_stream_type* s, std::uint32_t n, std::uint32_t* out) {
  if (!s) return 1;
  return ReadTopBits<true>(s, n, out);
}

int MDB_read_bytes_backward(MDB_bit_stream_type* s, void* buffer, std::uint32_t count) {
  if (!s || (!buffer && count)) return 1;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // At most 24 consumed bits means that a whole byte is left. As in the forward reader, the stream
  // must be byte aligned.
  while (count > 0 && s->unread <= 24) {
    *out++ = static_cast<std::uint8_t>(s->cache >> (24 - s->unread));
    s->unread += 8;
    --count;
  }
  while (count > 0) {
    if (!s->data) return 1;
    const std::uint32_t avail = s->position - s->end;
    if (avail == 0) {
      // A failed refill leaves data null, which the test at the top of the loop turns into an
      // error.
      s->refill(s);
      continue;
    }
    const std::uint32_t n = avail < count ? avail : count;
    for (std::uint32_t i = 0; i < n; ++i) *out++ = *--s->data;
    count -= n;
    s->position -= n;
    if (n == avail) s->refill(s);
  }
  return 0;
}

int MDB_read_packed_pair_backward(MDB_bit_stream_type* s, std::uint32_t* g, std::uint32_t* f, std::uint32_t* w) {
  if (!s || !g || !f || !w) return 1;
  std::uint32_t b = 0;
  if (ReadLeBackward(s, 1, &b) != 0) return 1;
  std::uint32_t more = 0;
  if ((b & 1) && ReadLeBackward(s, (b & 2) ? 2 : 1, &more) != 0) return 1;
  return DecodePair(b, more, g, f, w);
}

int MDB_read_prefix_number_backward(MDB_bit_stream_type* s, std::uint32_t* out) {
  if (!s || !out) return 1;
  std::uint32_t b = 0;
  // Unlike the forward version this takes whole bytes, so the stream must be at a byte boundary.
  if (ReadLeBackward(s, 1, &b) != 0) return 1;
  std::uint32_t shift = 0;
  const int extra = PrefixExtra(b, &shift);
  std::uint32_t more = 0;
  if (extra > 0 && ReadLeBackward(s, extra, &more) != 0) return 1;
  *out = (b >> (8 - shift)) | (more << shift);
  return 0;
}
