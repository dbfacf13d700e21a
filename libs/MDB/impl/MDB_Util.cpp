// Binary search, record reader, trigonometry and plane geometry in integers.
#include "MDB_Util.h"

#include <cstdlib>

// Helpers without shared state: a search over sorted items through a callback, a buffered record
// reader, and integer trigonometry and geometry. The search returns the length of the run of equal
// items and stores its start, or returns 0 and stores the insertion place. The reader must be
// opened first and works in the caller's buffer, which has to outlive it. Angles use the full
// 32-bit range as one turn, and fractions have 31 bits, with 0x7FFFFFFF just below one.
// MDB_segment_box builds on the cosine, fixed-point and root functions.
std::int32_t MDB_binary_search(MDB_compare_type compare, void* user, std::int32_t first, std::int32_t last,
                               std::int32_t* outIndex) {
  std::int32_t dummy = 0;
  if (!outIndex) outIndex = &dummy;
  if (last < first || !compare) {
    *outIndex = first;
    return 0;
  }
  std::int64_t lo = 0;
  std::int64_t hi = std::int64_t{last} - first;
  std::int64_t mid = 0;
  int answer = -1;
  bool found = false;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    answer = compare(user, static_cast<std::int32_t>(first + mid));
    if (answer == 0) {
      found = true;
      break;
    }
    // The callback gives 1 when the item lies after the target and 2 when before; any other
    // nonzero code stops the search.
    if (answer == 1) hi = mid - 1;
    else if (answer == 2) lo = mid + 1;
    else break;
  }
  if (!found) {
    *outIndex = static_cast<std::int32_t>(first + mid + (answer == 2 ? 1 : 0));
    return 0;
  }
  // End of the run.
  std::int64_t c = mid;
  std::int64_t h = hi;
  while (c != h) {
    // Rounded up, or with h = c + 1 the probe would stay on c and the loop would not end.
    const std::int64_t d = (c + h + 1) / 2;
    const int r = compare(user, static_cast<std::int32_t>(first + d));
    if (r == 0) c = d;
    else if (r == 1) h = d - 1;
    else break;
  }
  const std::int64_t end = h;
  // Start of the run.
  std::int64_t top = mid;
  std::int64_t start = mid;
  // top is known to match, so lo is narrowed towards it. For 1 3 3 3 5 and target 3 the first hit
  // is offset 2, the end becomes 3, the start 1, and the count 3.
  while (true) {
    const std::int64_t m = (lo + top) / 2;
    const int r = compare(user, static_cast<std::int32_t>(first + m));
    if (r == 0) {
      if (lo == top) {
        start = m;
        break;
      }
      top = m;
      start = m;
    } else if (r == 2) {
      lo = m + 1;
      if (lo > top) break;
    } else {
      break;
    }
  }
  *outIndex = static_cast<std::int32_t>(first + start);
  return static_cast<std::int32_t>(end - start + 1);
}

int MDB_open_record_reader(MDB_record_reader_type* r, fil::FilePtr_t file, std::uint32_t position,
                           std::uint8_t* buffer, std::uint32_t bufferSize) {
  if (!r || !MDB_eplt_is_open(file) || !buffer || bufferSize == 0) return 1;
  r->file = std::move(file);
  r->position = position;
  r->buffer = buffer;
  const std::int64_t size = MDB_eplt_seek(r->file, 0, 2);
  r->fileSize = size < 0 ? 0 : static_cast<std::uint32_t>(size);
  // The index is kept in 8 bits, so at most 255 bytes of the buffer are used. An index equal to
  // the capacity means nothing is buffered.
  r->capacity = static_cast<std::uint8_t>(bufferSize > 255 ? 255 : bufferSize);
  r->index = r->capacity;
  r->lastFill = 0;
  return 0;
}

int MDB_read_record_bytes(MDB_record_reader_type* r, void* out, std::uint32_t count) {
  if (!r || !r->buffer || (!out && count)) return 1;
  auto* dst = static_cast<std::uint8_t*>(out);
  while (count > 0) {
    if (r->index >= r->capacity) {
      std::uint32_t k = r->capacity;
      const std::uint32_t left = r->fileSize > r->position ? r->fileSize - r->position : 0;
      if (left < k) k = left;
      if (k < 1) k = 1;
      // Short fills go to the end of the buffer, so that index == capacity still marks it as used
      // up. With capacity 64 and 10 bytes left, they land at 54 and index starts there.
      const int rc = MDB_eplt_read(r->file, r->position, r->buffer + (r->capacity - k), k);
      if (rc != 0) return rc;
      r->position += k;
      r->index = static_cast<std::uint8_t>(r->capacity - k);
      r->lastFill = static_cast<std::uint8_t>(k);
    }
    while (count > 0 && r->index < r->capacity) {
      *dst++ = r->buffer[r->index++];
      --count;
    }
  }
  return 0;
}

int MDB_seek_record_reader(MDB_record_reader_type* r, std::uint32_t target) {
  if (!r) return 0;
  const std::uint32_t k = r->lastFill;
  // A target among the bytes of the last fill only moves the index: capacity 64, position 164,
  // lastFill 64 and target 150 give 64 - 14 = 50. Otherwise the next read refills from target.
  if (k > 0 && r->position >= k && target >= r->position - k && target < r->position) {
    r->index = static_cast<std::uint8_t>(r->capacity - (r->position - target));
  } else {
    r->index = r->capacity;
    r->position = target;
    r->lastFill = 0;
  }
  return 0;
}

namespace {

// Signed 64-bit product shifted arithmetically; the low 32 bits kept.
std::int32_t MulShift(std::int32_t a, std::int32_t b, int shift) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>((std::int64_t{a} * b) >> shift));
}

// Nested series, worked from the innermost term outwards: each round multiplies (1 - t) by x2 and
// a constant, which keeps the intermediate values below one.
std::int32_t SinSeries(std::int32_t x, std::int32_t x2) {
  std::int32_t t = MulShift(x2, 0x69069069, 38);
  static const std::int32_t kK[5][2] = {
      {0x4A7904A7, 37}, {0x71C71C71, 37}, {0x61861861, 36}, {0x66666666, 35}, {0x55555555, 33}};
  for (const auto& ks : kK) {
    t = MulShift(0x7FFFFFFF - t, x2, 31);
    t = MulShift(t, ks[0], ks[1]);
  }
  return MulShift(0x7FFFFFFF - t, x, 31);
}

std::int32_t CosSeries(std::int32_t x2) {
  std::int32_t t = MulShift(x2, 0x7C1F07C2, 38);
  static const std::int32_t kK[4][2] = {{0x5B05B05B, 37}, {0x49249249, 36}, {0x44444444, 35}, {0x55555555, 34}};
  for (const auto& ks : kK) {
    t = MulShift(0x7FFFFFFF - t, x2, 31);
    t = MulShift(t, ks[0], ks[1]);
  }
  t = MulShift(0x7FFFFFFF - t, x2, 32);
  return 0x7FFFFFFF - t;
}

}  // namespace

std::int32_t MDB_sin(std::uint32_t a) {
  // Adding an eighth of a turn centres each quarter on a multiple of 90 degrees, leaving r within
  // 45 degrees either side for the short series. a = 0x40000000 gives q = 1 and r = 0, so the
  // result is 0x7FFFFFFF.
  const std::uint32_t s = a + 0x20000000u;
  const std::uint32_t q = s >> 30;
  const std::int32_t r = static_cast<std::int32_t>(s & 0x3FFFFFFFu) - 0x20000000;
  const std::int32_t x = MulShift(r, 0x6487ED51, 29);
  const std::int32_t x2 = MulShift(x, x, 31);
  switch (q) {
    case 0: return SinSeries(x, x2);
    case 1: return CosSeries(x2);
    case 2: return -SinSeries(x, x2);
    default: return -CosSeries(x2);
  }
}

std::int32_t MDB_cos(std::uint32_t a) { return MDB_sin(a + 0x40000000u); }

std::int64_t MDB_fix_mul(std::int32_t a, std::int32_t b) { return (std::int64_t{a} * b) >> 31; }

namespace {
std::int64_t Magnitude(std::int32_t v) {
  if (v == INT32_MIN) return 0x7FFFFFFF;
  return v < 0 ? -std::int64_t{v} : v;
}
std::int32_t Low(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
}  // namespace

std::int32_t MDB_fix_div(std::int32_t a, std::int32_t b) {
  const std::int64_t ma = Magnitude(a);
  const std::int64_t mb = Magnitude(b);
  // Quotients of magnitude one or more are clamped to the limits. b = 0 ends here too, so the
  // division below has a nonzero divisor. 1 over 2 gives 0x40000000.
  if (ma >= mb) return ((a < 0) == (b < 0)) ? 0x7FFFFFFF : INT32_MIN;
  return static_cast<std::int32_t>((std::int64_t{a} * 0x80000000ll) / b);
}

std::uint64_t MDB_isqrt64(std::uint64_t n) {
  std::uint64_t root = 0;
  std::uint64_t rem = n;
  std::uint64_t bit = std::uint64_t{1} << 62;
  while (bit > rem) bit >>= 2;
  while (bit != 0) {
    if (rem >= root + bit) {
      rem -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  // Rounds to nearest: 7 leaves root 2 and remainder 3, so the result is 3, while 6 leaves
  // remainder 2 and stays at 2.
  if (rem > root) ++root;
  return root;
}

std::uint64_t MDB_scaled_distance(std::int32_t a, std::int32_t b, std::int32_t k) {
  std::int64_t x = Magnitude(a);
  if (k != INT32_MIN) x = (x * k) >> 31;
  const std::uint64_t xx = static_cast<std::uint64_t>(x * x);
  const std::uint64_t bb = static_cast<std::uint64_t>(std::int64_t{b} * b);
  return MDB_isqrt64(xx + bb);
}

std::uint64_t MDB_leg_length(std::int32_t a, std::int32_t b) {
  const std::int64_t d = std::int64_t{a} * a - std::int64_t{b} * b;
  return MDB_isqrt64(d < 0 ? 0 : static_cast<std::uint64_t>(d));
}

void MDB_segment_box(const MDB_point_type& p, const MDB_point_type& q, std::int32_t a, MDB_box_type* box) {
  if (!box) return;
  // Unsigned subtraction wraps, so the shorter way round decides which point is east, even across
  // the 180 degree line.
  const bool qEast = static_cast<std::uint32_t>(q.longitude) - static_cast<std::uint32_t>(p.longitude) < 0x80000000u;
  const MDB_point_type& e = qEast ? q : p;
  const MDB_point_type& w = qEast ? p : q;
  auto plain = [&] {
    box->east = e.longitude;
    box->west = w.longitude;
    box->north = p.latitude > q.latitude ? p.latitude : q.latitude;
    box->south = p.latitude > q.latitude ? q.latitude : p.latitude;
  };
  // a is the largest sum of distances to p and q allowed inside the area, an ellipse with both
  // points as foci. When a is not positive, or the points are at least a apart, the box just spans
  // the points.
  if (a <= 0) return plain();
  const std::int32_t span = Low(std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(e.longitude) - static_cast<std::uint32_t>(w.longitude))});
  const std::int32_t m = Low(std::int64_t{w.longitude} + span / 2);
  const std::int32_t t = p.latitude / 2 + q.latitude / 2;
  std::int32_t k = MDB_cos(static_cast<std::uint32_t>(t));
  if (k == 0) k = 1;
  // East-west distance shrinks with the cosine of the latitude; ex divides that out again at the
  // end.
  const std::int32_t dx = Low(MDB_fix_mul(Low(std::int64_t{q.longitude} - p.longitude), k));
  const std::int32_t dy = Low(std::int64_t{q.latitude} - p.latitude);
  const std::uint64_t l64 = MDB_isqrt64(static_cast<std::uint64_t>(std::int64_t{dx} * dx) +
                                        static_cast<std::uint64_t>(std::int64_t{dy} * dy));
  if (l64 >= static_cast<std::uint64_t>(a)) return plain();
  const std::int32_t L = static_cast<std::int32_t>(l64);
  std::int32_t hx = 0;
  std::int32_t hy = 0;
  if (L < 256) {
    hx = hy = a / 2;
  } else {
    // Half the short axis: a = 1000 and L = 600 give a leg of 800 and r = 400.
    const std::int32_t r = static_cast<std::int32_t>(MDB_leg_length(a, L) >> 1);
    const std::int32_t ux = MDB_fix_div(dx, L);
    const std::int32_t uy = MDB_fix_div(dy, L);
    const std::int64_t ax = MDB_fix_mul(a / 2, ux);
    const std::int64_t bx = MDB_fix_mul(r, Low(-std::int64_t{uy}));
    const std::int64_t ay = MDB_fix_mul(a / 2, uy);
    const std::int64_t by = MDB_fix_mul(r, ux);
    // The extent in each direction combines the projections of both half axes, a / 2 along (ux,
    // uy) and r along (-uy, ux).
    hx = static_cast<std::int32_t>(MDB_isqrt64(static_cast<std::uint64_t>(ax * ax) + static_cast<std::uint64_t>(bx * bx)));
    hy = static_cast<std::int32_t>(MDB_isqrt64(static_cast<std::uint64_t>(ay * ay) + static_cast<std::uint64_t>(by * by)));
  }
  const std::int32_t ex = MDB_fix_div(hx, k);
  box->north = Low(std::int64_t{t} + hy);
  box->south = Low(std::int64_t{t} - hy);
  box->east = Low(std::int64_t{m} + ex);
  box->west = Low(std::int64_t{m} - ex);
}
