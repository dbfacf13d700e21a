// Packed coordinate streams of lines and areas, and the two kinds of
// extra-precision correction applied to decoded points.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <mutex>

#include "MDB_Objects.h"

namespace {

// Bits per delta, indexed by a nibble of the stream's first byte. An axis whose deltas carry their
// own sign uses one bit more: nibble 5 is 7 bits, or 8 with the sign.
constexpr std::uint8_t kWidths[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 23};

// Decodes of the whole process take turns: a view points into the file's
// block buffer, which another decode on the same file would move.
std::mutex& DecodeLock() {
  // The mutex is not recursive: MDB_decode_packed_coords and MDB_add_precision_deltas hold it, so
  // the functions they call must not lock it again.
  static std::mutex lock;
  return lock;
}

// Takes a new view at the stream's file position; false when none.
bool NextView(MDB_coord_stream_type* s) {
  // filePosition is the next byte not yet in the cache, so a new view continues exactly where the
  // old one ended.
  if (MDB_eplt_seek(s->file, s->filePosition, 0) < 0) return false;
  s->viewLeft = MDB_eplt_view(s->file, &s->view, nullptr);
  return s->viewLeft > 0;
}

void Fill(MDB_coord_stream_type* s) {
  // Stops above 32 bits, enough for the widest single read, while a 64-bit cache still has room
  // for the 32-bit step before that.
  while (s->bitsInCache <= 32 && s->bytesLeft > 0) {
    if (MDB_stream_next_word(s) == 0) break;
  }
}

// Flipping the sign bit and subtracting it extends the sign: v = 0xF0, w = 8 gives 0x70 - 0x80 =
// -16.
std::int32_t SignExtend(std::uint32_t v, std::uint32_t w) {
  if (w == 0) return 0;
  if (w >= 32) return static_cast<std::int32_t>(v);
  const std::uint32_t m = 1u << (w - 1);
  return static_cast<std::int32_t>((v ^ m) - m);
}

// Scales a delta to full coordinate units: at resolution 24 the shift is 8, so 3 becomes 768. The
// mask keeps the shift below 32 even for resolution 0.
std::int32_t Shifted(std::int32_t d, std::uint32_t r) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d) << ((32 - r) & 31));
}

// Wrapping difference, so a line across 180 degrees stays continuous: from 0x7FFFFF00 to
// 0x80000100 is 512, not a jump around the globe.
std::int32_t Rel(std::int32_t v, std::int32_t base) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(base));
}

// 0x80000000 (180 degrees) counts as the largest longitude.
bool LonGreater(std::int32_t a, std::int32_t b) {
  if (a == INT32_MIN) return b != INT32_MIN;
  return b != INT32_MIN && a > b;
}

// The first point replaces whatever the box held, so bounds from before a correction do not
// linger.
void Widen(MDB_box_type* box, const MDB_point_type& p, bool first) {
  if (first) {
    box->north = box->south = p.latitude;
    box->east = box->west = p.longitude;
    return;
  }
  if (p.latitude > box->north) box->north = p.latitude;
  if (p.latitude < box->south) box->south = p.latitude;
  if (LonGreater(p.longitude, box->east)) box->east = p.longitude;
  if (LonGreater(box->west, p.longitude)) box->west = p.longitude;
}

}  // namespace

std::uint32_t MDB_stream_next_word(MDB_coord_stream_type* s) {
  // Assembled byte by byte from the stream's own bytes: nothing before its
  // first byte or after its last is ever touched.
  std::uint32_t taken = 0;
  // Fast path for a whole word. It needs room for 32 bits above those cached, and 4 bytes that
  // belong to both the view and the stream.
  if (s->viewLeft >= 4 && s->bytesLeft >= 4 && s->bitsInCache <= 32) {
    std::uint32_t w = 0;
    std::memcpy(&w, s->view, 4);
    // The stream is little-endian, so a big-endian machine must swap the copied word.
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    s->cache |= std::uint64_t{w} << s->bitsInCache;
    s->bitsInCache = static_cast<std::uint8_t>(s->bitsInCache + 32);
    s->view += 4;
    s->viewLeft -= 4;
    s->bytesLeft -= 4;
    s->filePosition += 4;
    return 4;
  }
  while (taken < 4 && s->bytesLeft > 0 && s->bitsInCache <= 56) {
    if (s->viewLeft == 0 && !NextView(s)) {
      // Without a view the stream counts as finished, which also stops Fill from trying again.
      s->bytesLeft = 0;
      break;
    }
    s->cache |= std::uint64_t{*s->view} << s->bitsInCache;
    s->bitsInCache = static_cast<std::uint8_t>(s->bitsInCache + 8);
    ++s->view;
    --s->viewLeft;
    --s->bytesLeft;
    ++s->filePosition;
    ++taken;
  }
  return taken;
}

// Takes the lowest n bits of the cache, n at most 32. On failure the leftover bits stay cached and
// the output is untouched.
int MDB_stream_take_bits(MDB_coord_stream_type* s, std::uint32_t n, std::uint32_t* out) {
  if (n == 0) {
    *out = 0;
    return 0;
  }
  if (s->bitsInCache < n) Fill(s);
  // Fewer bits than asked for means the end of the stream; a partial value is not padded.
  if (s->bitsInCache < n) return 1;
  *out = static_cast<std::uint32_t>(s->cache & ((std::uint64_t{1} << n) - 1));
  s->cache >>= n;
  s->bitsInCache = static_cast<std::uint8_t>(s->bitsInCache - n);
  return 0;
}

int MDB_read_coord_delta(std::int32_t form, MDB_coord_stream_type* s, std::int32_t* delta) {
  // Layout of form: the low 5 bits are the width, 0x40 means one sign for the whole axis, 0x80
  // that this sign is negative.
  const std::uint32_t w = static_cast<std::uint32_t>(form) & 0x1F;
  std::uint32_t v = 0;
  if (form & 0x40) {
    // With a common sign the bits are a plain magnitude: form 0xC7 and bits 5 give -5, or -1280 at
    // resolution 24.
    if (MDB_stream_take_bits(s, w, &v) != 0) return 1;
    const std::int32_t d = static_cast<std::int32_t>(v);
    *delta = Shifted((form & 0x80) ? -d : d, s->resolution);
    return 0;
  }
  // Own sign: the most negative value is an escape that widens the next one.
  const std::int32_t escape = w >= 32 ? INT32_MIN : -static_cast<std::int32_t>(1u << (w - 1));
  // 64 bits: a long run of escapes must not overflow; the result wraps like
  // every other coordinate sum.
  std::int64_t sum = 0;
  for (;;) {
    if (MDB_stream_take_bits(s, w, &v) != 0) return 1;
    const std::int32_t x = SignExtend(v, w);
    if (x == escape) {
      // Each escape adds one less than its magnitude, and the next value supplies the direction.
      // With 4 bits, -8 then 3 gives 3 + 7 = 10, and -8 then -3 gives -10.
      sum += std::int64_t{x} + 1;
      continue;
    }
    const std::int64_t d = x < 0 ? x + sum : x - sum;
    *delta =
        Shifted(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(d))), s->resolution);
    return 0;
  }
}

// Appends up to n points and widens the box on the way. With n = 0 nothing is appended and the
// stream is read to its end just for the box. During the loop east and west are relative to
// startLongitude, north and south absolute.
std::uint32_t MDB_decode_points(MDB_coord_stream_type* s, MDB_point_vector_type* points, std::uint32_t n,
                                std::uint32_t extraBits, bool presenceBit) {
  std::uint32_t appended = 0;
  const bool keep = (s->modeFlags & MDB_COORD_KEEP_EXTRA) != 0;
  std::int32_t north = s->box.north, south = s->box.south, east = s->box.east, west = s->box.west;
  for (;;) {
    if (n != 0) {
      // The current point is stored before the next delta is read, so the start comes first, 16
      // deltas give 17 points, and padding after the last delta does no harm.
      points->push_back(MDB_point_type{s->currentLatitude, s->currentLongitude});
      if (++appended >= n) break;
    }
    std::int32_t dlon = 0, dlat = 0;
    // Both deltas are read before either is applied, so a pair cut off by the end of the stream
    // leaves the position unchanged.
    if (MDB_read_coord_delta(s->longitudeForm, s, &dlon) != 0) break;
    if (MDB_read_coord_delta(s->latitudeForm, s, &dlat) != 0) break;
    s->currentLongitude =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(s->currentLongitude) + static_cast<std::uint32_t>(dlon));
    s->currentLatitude =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(s->currentLatitude) + static_cast<std::uint32_t>(dlat));
    std::uint32_t extra = 0;
    if (extraBits > 0) {
      std::uint32_t present = 1;
      if (presenceBit && MDB_stream_take_bits(s, 1, &present) != 0) break;
      if (present && MDB_stream_take_bits(s, extraBits, &extra) != 0) break;
      // The low byte of the latitude is where extra bits are kept. It is cleared so that those of
      // the previous point do not carry over.
      s->currentLatitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->currentLatitude) & ~0xFFu);
    }
    if (s->currentLatitude > north) north = s->currentLatitude;
    if (s->currentLatitude < south) south = s->currentLatitude;
    // Compared as a distance from the start, so crossing 180 degrees widens the box by the step
    // actually taken.
    const std::int32_t rel = Rel(s->currentLongitude, s->startLongitude);
    if (rel > east) east = rel;
    if (rel < west) west = rel;
    // Merged after the box update, since the extra bits are not part of the latitude that the
    // bounds describe.
    if (keep && extraBits > 0)
      s->currentLatitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->currentLatitude) | extra);
  }
  s->box.north = north;
  s->box.south = south;
  // Turns the relative bounds back into absolute longitudes, wrapping where the line crosses 180
  // degrees.
  s->box.east =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(east) + static_cast<std::uint32_t>(s->startLongitude));
  s->box.west =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(west) + static_cast<std::uint32_t>(s->startLongitude));
  return appended;
}

// Corrects existing points in place. Each delta applies to its own point and is not accumulated.
// When the stream ends early the remaining points keep their values, and the box covers just the
// corrected ones.
std::uint32_t MDB_add_point_deltas(MDB_coord_stream_type* s, MDB_point_vector_type* points, std::uint32_t n) {
  std::uint32_t corrected = 0;
  const std::size_t limit = std::min<std::size_t>(n, points->size());
  for (std::size_t i = 0; i < limit; ++i) {
    std::int32_t dlon = 0, dlat = 0;
    if (MDB_read_coord_delta(s->longitudeForm, s, &dlon) != 0) break;
    if (MDB_read_coord_delta(s->latitudeForm, s, &dlat) != 0) break;
    MDB_point_type& p = (*points)[i];
    p.longitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.longitude) + static_cast<std::uint32_t>(dlon));
    p.latitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.latitude) + static_cast<std::uint32_t>(dlat));
    Widen(&s->box, p, corrected == 0);
    ++corrected;
  }
  return corrected;
}

// Sets the stream to its start, reads the header that fixes both axis forms and the extra-bit
// layout, then decodes points or, in addMode, corrects those given. Returns the number of points
// handled, 0 if the header cannot be read.
std::uint32_t MDB_decode_packed_coords(MDB_coord_stream_type* s, MDB_point_vector_type* points, std::uint32_t n,
                                       bool addMode) {
  if (!s || !points) return 0;
  std::lock_guard<std::mutex> guard(DecodeLock());
  if (!s->file && s->map) s->file = s->map->rgn;
  if (!s->file) return 0;
  s->currentLatitude = s->startLatitude;
  s->currentLongitude = s->startLongitude;
  // Latitudes start absolute and longitudes as 0, relative to the start, as MDB_decode_points
  // expects.
  if (!addMode) s->box = MDB_box_type{s->startLatitude, 0, s->startLatitude, 0};
  s->cache = 0;
  s->bitsInCache = 0;
  s->viewLeft = 0;
  s->view = nullptr;
  if (s->bytesLeft == 0 || !NextView(s)) return 0;

  std::uint32_t head = 0;
  if (MDB_stream_take_bits(s, 8, &head) != 0) return 0;
  // One flag bit tells whether all deltas of the axis share a sign; if so, a second bit gives it.
  // For width 7 the form becomes 0x47 or 0xC7, otherwise 8.
  auto axis = [&](std::uint32_t width, std::int32_t* form) {
    std::uint32_t same = 0, negative = 0;
    if (MDB_stream_take_bits(s, 1, &same) != 0) return false;
    if (same) {
      if (MDB_stream_take_bits(s, 1, &negative) != 0) return false;
      *form = static_cast<std::int32_t>(width | 0x40 | (negative ? 0x80 : 0));
    } else {
      *form = static_cast<std::int32_t>(width + 1);
    }
    return true;
  };
  // Longitude must come first, as its flag bits precede those of latitude in the stream.
  if (!axis(kWidths[head & 15], &s->longitudeForm) || !axis(kWidths[head >> 4], &s->latitudeForm)) return 0;

  std::uint32_t extraBits = 0;
  bool presence = false;
  s->hasExtraBits = 0;
  if (s->modeFlags & MDB_COORD_SELF_DESCRIBED) {
    std::uint32_t on = 0;
    if (MDB_stream_take_bits(s, 1, &on) != 0) return 0;
    if (on) {
      std::uint32_t p = 0, k = 0;
      if (MDB_stream_take_bits(s, 1, &p) != 0 || MDB_stream_take_bits(s, 3, &k) != 0) return 0;
      presence = p != 0;
      // Three bits store the count less one, so 1 to 8 extra bits, which fit the low byte of a
      // latitude.
      extraBits = k + 1;
      s->hasExtraBits = 1;
    }
  } else if (s->modeFlags & MDB_COORD_EXTRA_BIT) {
    extraBits = 1;
    s->hasExtraBits = 1;
  }
  // Packs the layout into one byte: 2 extra bits with a presence bit, kept in the points, give
  // 0x20 + 4 + 8 = 0x2C.
  s->extraLayout = static_cast<std::uint8_t>((extraBits << 4) | (presence ? 4 : 0) |
                                             ((s->modeFlags & MDB_COORD_KEEP_EXTRA) ? 8 : 0));
  // The start point has no delta, so its extra bits stand ahead of the first one and must be
  // consumed here in any mode.
  if (extraBits > 0) {
    std::uint32_t present = 1, extra = 0;
    if (presence && MDB_stream_take_bits(s, 1, &present) != 0) return 0;
    if (present && MDB_stream_take_bits(s, extraBits, &extra) != 0) return 0;
    if (s->modeFlags & MDB_COORD_KEEP_EXTRA) {
      s->currentLatitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->currentLatitude) + extra);
    }
  }
  if (addMode) return MDB_add_point_deltas(s, points, n);
  return MDB_decode_points(s, points, n, extraBits, presence);
}

// The value has precisionBits plus a sign bit and is scaled to 1/256 steps of the 8-bit shift:
// with 4 bits, -3 becomes -48. The most negative value, here -16, ends the stream.
int MDB_read_precision_delta(MDB_precision_stream_type* p, std::int32_t* value) {
  const std::uint32_t w = p->precisionBits + 1u;
  std::uint32_t v = 0;
  if (MDB_stream_take_bits(&p->bits, w, &v) != 0) return 1;
  const std::int32_t x = SignExtend(v, w);
  if (x == -static_cast<std::int32_t>(1u << (w - 1))) return 1;  // the end mark
  *value = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << (8 - p->precisionBits));
  return 0;
}

std::uint32_t MDB_add_precision_deltas(MDB_precision_stream_type* p, MDB_point_vector_type* points) {
  // More than 8 bits would make the scaling shift negative.
  if (!p || !points || p->precisionBits > 8) return 0;
  std::lock_guard<std::mutex> guard(DecodeLock());
  MDB_coord_stream_type& s = p->bits;
  if (!s.file && s.map) s.file = s.map->rgn;
  s.cache = 0;
  s.bitsInCache = 0;
  s.viewLeft = 0;
  std::uint32_t corrected = 0;
  if (s.file && s.bytesLeft > 0 && NextView(&s)) {
    for (MDB_point_type& pt : *points) {
      std::int32_t dlon = 0, dlat = 0;
      // As a pair is read before it is applied, an end mark in either half leaves the point
      // uncorrected.
      if (MDB_read_precision_delta(p, &dlon) != 0 || MDB_read_precision_delta(p, &dlat) != 0) break;
      pt.longitude =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(pt.longitude) + static_cast<std::uint32_t>(dlon));
      pt.latitude =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(pt.latitude) + static_cast<std::uint32_t>(dlat));
      Widen(&p->box, pt, corrected == 0);
      ++corrected;
    }
  }
  // Points without a correction are dropped, unlike in MDB_add_point_deltas, so a stream without
  // data empties the list.
  points->resize(corrected);
  return corrected;
}
