// Prefix-coded geometry of extended lines and areas.
#include "MDB_Geometry.h"

#include "MDB_Huffman.h"

#include <algorithm>

namespace {

// Raw bits between the prefix codes, through the same window.
int TakeBits(MDB_huffman_stream_type* st, std::uint32_t n, std::uint32_t* out) {
  *out = 0;
  // Bits sit at the top of the window, with fill telling how many are valid. A refill asks for as
  // many as the window can hold, up to the limit.
  if (n == 0) return 0;
  if (n > 32) return 1;
  if (st->fill < n) {
    std::uint32_t more = 32 - st->fill;
    if (st->limit - st->taken < more) more = st->limit > st->taken ? st->limit - st->taken : 0;
    if (more > 0) {
      std::uint32_t v = 0;
      if (const int rc = MDB_read_msb_bits(st->stream, &v, more)) return rc;
      // Places the new bits right below the valid ones: with fill = 5 and more = 8 the shift is
      // 19, so they land in bits 26 to 19.
      st->window |= static_cast<std::uint32_t>(std::uint64_t{v} << (32 - st->fill - more));
      st->fill += more;
      st->taken += more;
    }
    if (st->fill < n) return 1;
  }
  *out = n >= 32 ? st->window : st->window >> (32 - n);
  // A shift by 32 is undefined for a 32-bit value, so taking the whole window is handled apart.
  st->window = n >= 32 ? 0 : st->window << n;
  st->fill -= n;
  return 0;
}

bool BitsLeft(const MDB_huffman_stream_type* st) { return st->fill > 0 || st->taken < st->limit; }

// Number of significant bits: 0 gives 0, 5 gives 3.
std::uint32_t Width(std::uint32_t v) {
  std::uint32_t n = 0;
  while (n < 32 && (v >> n) != 0) ++n;
  return n;
}

}  // namespace

void MDB_grow_box(MDB_box_type* box, const MDB_point_type& q) {
  if (!box) return;
  if (q.latitude > box->north) box->north = q.latitude;
  if (q.latitude < box->south) box->south = q.latitude;
  // Longitudes are compared as unsigned distances that wrap at 32 bits, so a box whose east lies
  // numerically below its west still works. For west 10 and east 20, a point at 25 is 5 past the
  // east edge and moves east; one at 5 moves west. A tie moves east.
  const std::uint32_t span = static_cast<std::uint32_t>(box->east) - static_cast<std::uint32_t>(box->west);
  const std::uint32_t fromWest = static_cast<std::uint32_t>(q.longitude) - static_cast<std::uint32_t>(box->west);
  if (fromWest <= span) return;  // inside
  const std::uint32_t eastGap = static_cast<std::uint32_t>(q.longitude) - static_cast<std::uint32_t>(box->east);
  const std::uint32_t westGap = static_cast<std::uint32_t>(box->west) - static_cast<std::uint32_t>(q.longitude);
  if (eastGap <= westGap) box->east = q.longitude;
  else box->west = q.longitude;
}

// Continues from the last point already in the object, which must exist, and appends until n
// points are present or the stream ends. Points appended before a failure stay in the object.
int MDB_decode_extended_geometry(MDB_work_area_tag_type* map, fil::FilePtr_t file, std::uint32_t start,
                                 std::uint32_t r, std::uint32_t p, std::uint32_t length,
                                 MDB_object_record_type* object, std::uint32_t wanted, bool continuation) {
  if (!map || !object || object->points.empty()) return 1;
  const std::uint32_t n = wanted & MDB_WANT_ALL_POINTS;
  if (n < 2) return 0;
  const std::uint32_t flags = map->rgnHeader.flags;
  // The table number is stored one higher than its index; 0 means there is no table.
  const std::uint32_t entry = (flags >> 1) & 15;
  if (entry == 0) return 1;
  MDB_huffman_table_type table;
  if (MDB_load_huffman_table(map, entry - 1, &table) != 0) return 1;
  MDB_bit_stream_type stream;
  if (MDB_open_bit_stream(file, start, 0, &stream) != 0) {
    MDB_release_huffman_table(&table);
    return 1;
  }
  MDB_begin_msb_bits(&stream);
  MDB_huffman_stream_type st;
  st.stream = &stream;
  st.table = &table;
  // The product is formed in 64 bits and capped, since lengths from 0x20000000 bytes would
  // overflow 32 bits.
  st.limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{length} * 8, 0xFFFFFFFFu));
  // Deltas count in steps of the coordinate precision. With r + p = 24, a delta of 3 adds 3 << 8 =
  // 768, and the 8 low bits are room for extra bits.
  const std::uint32_t shift = (32 - r - p) & 31;
  const std::uint32_t room = r + p >= 32 ? 0 : 32 - r - p;
  const bool keepExtra = (wanted & MDB_WANT_EXTRA_BITS) != 0;

  // A lambda, so that its many early returns all reach the closing and releasing below.
  auto run = [&]() -> int {
    std::uint32_t v = 0;
    // 0 means that each non-zero delta brings its own sign bit. A continuation stores no signs and
    // keeps both at 0.
    std::int32_t signs[2] = {0, 0};
    if (!continuation) {
      if (MDB_read_sign(&st, &signs[0]) != 0 || MDB_read_sign(&st, &signs[1]) != 0 || st.overrun) return 1;
    }
    if (TakeBits(&st, 1, &v) != 0) return 1;
    const bool extra = v != 0;
    bool presence = false, coded = false;
    // Default from the map header, where 8 means prefix-coded values. The stream can override it
    // below, and there a width of 8 stays raw because coded is not derived from it again.
    std::uint32_t width = ((flags >> 5) & 7) + 1;
    coded = width == 8;
    if (extra) {
      std::uint32_t q = 0, w = 0;
      if (TakeBits(&st, 1, &q) != 0 || TakeBits(&st, 1, &w) != 0) return 1;
      presence = q != 0;
      if (w) {
        std::uint32_t t = 0;
        if (TakeBits(&st, 1, &t) != 0) return 1;
        coded = t != 0;
        if (!coded) {
          if (TakeBits(&st, 3, &v) != 0) return 1;
          width = v + 1;
        }
      }
    }
    // This reference must not be used once the loop runs, since push_back may move the points.
    MDB_point_type& first = object->points.back();
    if (p > 0) {
      std::uint32_t a = 0, b = 0;
      if (MDB_read_huffman_symbol(&st, &a) != 0 || MDB_read_huffman_symbol(&st, &b) != 0 || st.overrun) return 1;
      first.longitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(first.longitude) | (a << shift));
      first.latitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(first.latitude) | (b << shift));
    }
    // The extra bits of a point: none behind a clear presence bit.
    auto extraBits = [&](MDB_point_type& point) -> int {
      if (!extra) return 0;
      if (presence) {
        std::uint32_t has = 0;
        if (TakeBits(&st, 1, &has) != 0) return 1;
        if (!has) return 0;
      }
      std::uint32_t value = 0;
      if (coded) {
        if (MDB_read_huffman_symbol(&st, &value) != 0 || st.overrun) return 1;
      } else if (TakeBits(&st, width, &value) != 0) {
        return 1;
      }
      // The bits are consumed even when unwanted; otherwise the next delta would be read from the
      // wrong place.
      if (!keepExtra) return 0;
      if ((coded ? Width(value) : width) > room) return 1;
      point.latitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(point.latitude) | value);
      object->hasExtraBits = 1;
      return 0;
    };
    // Deltas add up without the extra bits kept in the latitudes.
    MDB_point_type running = first;
    if (extraBits(first) != 0) return 1;
    MDB_grow_box(&object->box, first);
    // A pair of zero deltas ends the line only once more points than this exist, so an early zero
    // step is still kept as a point.
    const std::size_t most = continuation ? 2 : 1;
    while (object->points.size() < n && BitsLeft(&st)) {
      std::int32_t delta[2] = {0, 0};
      for (int k = 0; k < 2; ++k) {
        std::uint32_t magnitude = 0;
        if (MDB_read_huffman_symbol(&st, &magnitude) != 0) return 1;
        if (st.overrun) return 0;  // the stream ends inside a code: no further point
        std::int64_t d = std::int64_t{magnitude};
        if (signs[k] != 0) {
          d *= signs[k];
        } else if (magnitude != 0) {
          std::uint32_t negative = 0;
          // A missing sign bit ends the line without an error, and the half-read point is dropped.
          if (TakeBits(&st, 1, &negative) != 0) return 0;
          if (negative) d = -d;
        }
        delta[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(d) << shift);
      }
      if (delta[0] == 0 && delta[1] == 0 && object->points.size() > most) return 0;
      // Unsigned addition lets a longitude wrap past the end of its range without signed overflow.
      running.longitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(running.longitude) +
                                                    static_cast<std::uint32_t>(delta[0]));
      running.latitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(running.latitude) +
                                                   static_cast<std::uint32_t>(delta[1]));
      const MDB_point_type next = running;
      object->points.push_back(next);
      MDB_grow_box(&object->box, next);
      if (extraBits(object->points.back()) != 0) return 1;
    }
    return 0;
  };
  const int rc = run();
  MDB_close_bit_stream(&stream);
  MDB_release_huffman_table(&table);
  return rc;
}
