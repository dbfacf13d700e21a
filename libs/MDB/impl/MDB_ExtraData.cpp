// Extra data of extended objects: the block length from its head byte, the
// kind table, and the layout of each kind.
#include "MDB_Objects.h"

namespace {

// One rule that maps an object class, a type and a set of subtypes to a layout number for Decode.
// Several rows may share class and type as long as their masks differ.
struct KindRow_t {
  std::uint8_t objectClass;
  std::uint16_t type;
  // Bit s stands for subtype s, so 0x0000007C covers subtypes 2 to 6. The two rows for 18/0x103
  // hold complementary masks: subtypes 1, 12 and 13 give kind 2, the remaining bits kind 3.
  std::uint32_t mask;
  std::uint8_t kind;
};

constexpr std::uint32_t kAll = 0xFFFFFFFF;

// Searched in order; the first match wins.
constexpr KindRow_t kKinds[] = {
    {2, 0x81, 0x00000020, 3},   {2, 0x83, 0x0000007C, 2},    {12, 0x41, 0x000000E0, 3},   {12, 0x43, 0x0000007E, 2},
    {18, 0x103, 0x00003002, 2}, {18, 0x103, 0xFFFFCFFD, 3},  {12, 0x44, kAll, 4},         {12, 0x45, kAll, 4},
    {12, 0x46, kAll, 4},        {18, 0x105, kAll, 5},        {12, 0x41, 0x00000100, 6},   {18, 0x101, kAll, 7},
    {18, 0x102, kAll, 8},       {18, 0x104, kAll, 9},        {18, 0x109, 0x00000008, 10}, {2, 0x81, 0x00000010, 11},
    {12, 0x41, 0x00000200, 11}, {2, 0x87, 0x00000012, 12},   {18, 0x108, kAll, 12},       {18, 0x109, 0x00000004, 12},
    {2, 0x86, 0x00000402, 5},   {18, 0x10B, kAll, 14},       {18, 0x10C, kAll, 14},       {18, 0x10D, kAll, 14},
    {18, 0x10E, kAll, 14},      {18, 0x10F, kAll, 14},       {18, 0x110, kAll, 14},       {18, 0x111, kAll, 14},
    {18, 0x114, kAll, 14},      {18, 0x107, 0x00002000, 15}, {2, 0x86, 0x00080000, 16},   {2, 0x8E, 0x00020000, 12},
    {2, 0x8D, 0x00000008, 17},  {2, 0x92, 0x00000001, 18},
};
// Adding or removing a row needs this number changed with it.
static_assert(sizeof kKinds / sizeof kKinds[0] == 34);

// Reads inside one block only; a read past its end marks the layout broken.
struct Reader_t {
  MDB_work_area_tag_type* map;
  std::int64_t pos;
  std::int64_t end;
  int failure = 0;  // a read failure of the file layer
  bool outside = false;

  // Only tests; it neither moves the position nor marks the layout broken, so Decode can use it to
  // pick a different kind of failure.
  bool Fits(std::uint32_t n) const { return pos + n <= end; }
  // Reads n bytes, low byte first: 34 12 gives 0x1234. n must not exceed 4, the size of the
  // buffer. After the first failure each further call returns 0 without reading, so Decode can run
  // on and the caller checks once at the end.
  std::uint32_t Take(std::uint32_t n) {
    if (outside || failure || n == 0) return 0;
    if (!Fits(n)) {
      outside = true;
      return 0;
    }
    std::uint8_t b[4] = {};
    if (int rc = MDB_eplt_read(map->rgn, pos, b, n)) {
      failure = rc;
      return 0;
    }
    pos += n;
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i) v |= std::uint32_t{b[i]} << (8 * i);
    return v;
  }
  bool Bad() const { return outside || failure; }
};

// Compares the count itself, unlike MDB_extra_data_length, which compares the largest index: a
// count of 256 gives 2 bytes here and 1 there, and a count of 0 gives 1 here and 0 there. The two
// are not interchangeable.
std::uint32_t IndexBytes(std::uint32_t count) {
  return count < 256 ? 1 : count < 65536 ? 2 : count < (1u << 24) ? 3 : 4;
}

// Drops the fields decoded so far, so no half-filled layout reaches the caller; only the start
// survives.
void Broken(MDB_extra_data_type* out) {
  const std::uint32_t start = out->start;
  *out = MDB_extra_data_type{};
  out->start = start;
  out->kind = 1;
}

// Walks a span list to its last entry.
void WalkSpans(Reader_t& r) {
  for (;;) {
    // An entry is two bytes, plus one more if bits 12 to 14 are not all zero; bit 15 marks the
    // last. 0x9005 therefore takes three bytes and ends the list. Without an end mark the walk
    // stops at the block end, where Take sets outside.
    const std::uint32_t e = r.Take(2);
    if (r.Bad()) return;
    if ((e >> 12) & 7) r.Take(1);
    if (e & 0x8000) return;
  }
}

// Walks 2n numbers of a pair list; repeated numbers take no bytes.
void WalkPairs(Reader_t& r, std::uint32_t pairs) {
  std::uint32_t repeat = 0;
  for (std::uint32_t i = 0; i < 2 * pairs && !r.Bad(); ++i) {
    if (repeat > 0) {
      --repeat;
      continue;
    }
    // The low six bits hold the number, with 63 announcing a further byte; the top two bits say
    // how many following numbers repeat it. With two pairs, a single byte 0xC5 covers all four
    // numbers: one read and three repeats.
    const std::uint32_t b = r.Take(1);
    if ((b & 0x3F) == 63) r.Take(1);
    repeat = b >> 6;
  }
}

// Sign-extends the low bits of v by flipping the sign bit and subtracting it. With 18 bits,
// 0x3FFFF becomes 0x1FFFF - 0x20000 = -1. Decode calls it with 18 or 26 bits.
std::int32_t SignedOf(std::uint32_t v, std::uint32_t bits) {
  const std::uint32_t m = 1u << (bits - 1);
  return static_cast<std::int32_t>(((v & ((bits >= 32) ? ~0u : ((1u << bits) - 1))) ^ m) - m);
}

// Returns 1 for the layouts that fail outright, else 0 (a layout that does
// not fit sets kind 1).
int Decode(std::uint8_t kind, std::uint32_t h, std::uint32_t L, bool longForm, Reader_t& r, MDB_extra_data_type* out) {
  // Position of the first byte after the head and any length bytes; kind 14 may hand it out in
  // place of a value.
  const std::uint32_t p = static_cast<std::uint32_t>(r.pos);
  switch (kind) {
    case 2:
    case 3:
      if (L == 0) {
        out->mark = (h & 0x40) ? 2 : 0;
        out->value = static_cast<std::int32_t>(h & 0x3F);
        return 0;
      }
      out->mark = (h >> 3) & 3;
      if (L == 1) {
        out->value = static_cast<std::int32_t>(r.Take(1) + ((h & 7) << 8));
      } else if (L <= 3 && (h & 4)) {
        // Two numbers share the bytes equally, and each gets one head bit on top. With L = 3, v =
        // 0xABC123 and head bits 0 and 1 clear, first is 0x123 and second 0xABC. The kind changes
        // to 13 so that callers read first and second instead of value.
        const std::uint32_t v = r.Take(L), half = 4 * L;
        out->kind = 13;
        out->first = (v & ((1u << half) - 1)) | ((h & 1) << half);
        out->second = (v >> half) | (((h >> 1) & 1) << half);
      } else if (L <= 3) {
        out->value = SignedOf(r.Take(L) | ((h & 3) << (8 * L)), 8 * L + 2);
      } else {
        // Only the long form gets here, as the short heads give at most three bytes. Head bit 0
        // picks two or three bytes for each number.
        const std::uint32_t n = (h & 1) + 2;
        out->kind = 13;
        out->group = (h >> 1) & 3;
        out->first = r.Take(n);
        out->second = r.Take(n);
      }
      break;
    case 4:
      if (L == 0) {
        out->a = h & 0xF;
        out->b = (h >> 4) & 7;
      } else if (L == 1) {
        out->a = h & 0xF;
        const std::uint32_t y = r.Take(1);
        out->b = y & 7;
        out->e = (y >> 3) & 3;
      } else {
        Broken(out);
      }
      break;
    case 5:
      if (L == 0)
        out->a = h & 0xF;
      else
        Broken(out);
      break;
    case 6: {
      if (L == 0) {
        Broken(out);
        break;
      }
      const std::uint32_t y = r.Take(1);
      out->value = static_cast<std::int32_t>(((h >> 2) & 3) * 256 + y);
      out->mark = h & 3;
      if (!longForm) {
        if (y & 0x0E) {
          // Returning 1 makes the whole read fail and leaves the caller's position alone, whereas
          // Broken lets the read succeed with kind 1 and the block skipped.
          if (L != 3) return 1;
          out->number = r.Take(2);
          out->hasNumber = 1;
        } else if (y & 0x70) {
          const std::uint32_t d = r.Take(1);
          out->count = d >> 1;
          out->hasCount = 1;
          if (d & 1) {
            if (L != 3) return 1;
            out->count += 256 * r.Take(1);
          }
        }
      } else {
        // Bits 0, 1 and 2 announce count, number and nibbles, stored in that order. A missing
        // number or nibble byte fails the read, while a missing count byte only marks the layout
        // broken.
        const std::uint32_t f = r.Take(1);
        if (f & 1) {
          const std::uint32_t d = r.Take(1);
          out->count = d >> 1;
          if (d & 1) out->count += 256 * r.Take(1);
          out->hasCount = 1;
        }
        if (f & 2) {
          if (!r.Fits(2)) return 1;
          out->number = r.Take(2);
          out->hasNumber = 1;
        }
        if (f & 4) {
          if (!r.Fits(1)) return 1;
          const std::uint32_t x = r.Take(1);
          out->nibbleLow = static_cast<std::uint8_t>(x & 0xF);
          out->nibbleHigh = static_cast<std::uint8_t>((x >> 4) & 7);
        }
      }
      break;
    }
    case 7: {
      out->mark = h & 1;
      // Stands for an absent number, since a stored one is cut to 12 bits and cannot reach 0xFFFF.
      out->number12 = 0xFFFF;
      const std::uint32_t F = r.Take(2);
      out->flags = F;
      out->a = F & 0x3F;
      // This byte also gives the sizes of the next two fields: bits 6 and 7 for value, bits 2 and
      // 3 for count. 0x5A means e = 2, a two-byte count, b = 1 and a one-byte value, with the
      // value stored first.
      const std::uint32_t d = r.Take(1);
      out->b = (d >> 4) & 3;
      out->e = d & 3;
      if (d >= 64) out->value = static_cast<std::int32_t>(r.Take(d >> 6));
      if ((d >> 2) & 3) out->count = r.Take((d >> 2) & 3);
      // True if bit 6 or bit 7 is set. With bit 7, bit 6 becomes the ninth bit above a single
      // byte; with bit 6 alone the number takes two full bytes.
      if ((F & 0xFF) >= 64) {
        out->number = (F & 0x80) ? r.Take(1) | (((F >> 6) & 1) << 8) : r.Take(2);
        out->hasNumber = 1;
      }
      // Head bits 1 to 3 each announce one three-byte reference. A missing one takes no bytes, and
      // the later ones keep their own slots.
      for (int k = 0; k < 3; ++k)
        if (h & (2u << k)) out->references[k] = static_cast<std::int32_t>(r.Take(3));
      if (F & 0x200) out->number12 = r.Take(2) & 0xFFF;
      if (F & 0x400) out->nibble = r.Take(1) & 0xF;
      if (!(F & 0x800)) {
        const std::uint32_t e = r.Take(1);
        out->high3 = e >> 5;
        out->low5 = e & 0x1F;
        if (out->low5 == 31) out->low5 += r.Take(1);
      } else {
        out->listPosition = static_cast<std::uint32_t>(r.pos);
        // The list is not decoded here, but it must be walked because the fields after it start
        // where it ends.
        WalkSpans(r);
      }
      if (F & 0x100) {
        const std::uint32_t e = r.Take(1);
        out->byte7 = e & 0x7F;
        out->secondListCount = e & 0x7F;
        if (e & 0x80) {
          out->secondListPosition = static_cast<std::uint32_t>(r.pos);
          WalkPairs(r, out->secondListCount);
        }
      }
      if (F & 0x8000) {
        const std::uint32_t x = r.Take(1);
        if (x & 1) {
          out->flagPosition = static_cast<std::uint32_t>(r.pos);
          if (out->listPosition == 0) out->high3 = r.Take(1) & 0xF;
        }
      }
      break;
    }
    case 8: {
      if (L == 0) {
        out->a = (h >> 1) & 0x3F;
        break;
      }
      if (!longForm) {
        Broken(out);
        break;
      }
      out->mark = h & 1;
      const std::uint32_t W = r.Take(2);
      out->flags = W;
      out->a = W & 0x3F;
      out->b = (W >> 10) & 0xF;
      // The four-bit field takes precedence; the older three bits below it count only when it is
      // zero.
      if (out->b == 0) out->b = (W >> 6) & 7;
      for (int k = 0; k < 3; ++k)
        if (h & (2u << k)) out->references[k] = static_cast<std::int32_t>(r.Take(3));
      if (out->b != 0) {
        const std::uint32_t d = r.Take(1);
        out->e = d & 0x3F;
        if (d >= 64) {
          out->number = (d & 0x80) ? r.Take(1) | (((d >> 6) & 1) << 8) : r.Take(2);
          out->hasNumber = 1;
        }
      }
      if (W & 0x200) {
        const std::uint32_t e = r.Take(1);
        out->byte7 = e & 0x7F;
        out->listCount = e & 0x7F;
        // Only the position is kept. Nothing is read after this list, so it needs no walk.
        if (e & 0x80) out->listPosition = static_cast<std::uint32_t>(r.pos);
      }
      break;
    }
    case 9:
      if (L == 0) {
        out->a = h & 7;
        out->b = (h >> 3) & 7;
      } else if (L <= 3) {
        out->a = h & 7;
        out->b = 5;
        out->e = (h >> 3) & 3;
        std::uint32_t rest = L;
        // 7 moves the real number into the first byte and leaves one byte less for the value. With
        // L = 1 nothing is left, and Take(0) gives 0.
        if (out->a == 7) {
          out->a = r.Take(1) & 7;
          --rest;
        }
        out->value = static_cast<std::int32_t>(r.Take(rest));
      } else {
        Broken(out);
      }
      break;
    // Here the head bits are the low part: head 0x85 and byte 2 give 5 + (2 << 5) = 69. Kinds 11
    // and 12 put them on top, so the same bytes give 2 + (5 << 8) = 1282.
    case 10:
      if (L == 0)
        out->value = static_cast<std::int32_t>(h & 0x7F);
      else if (L <= 2)
        out->value = static_cast<std::int32_t>((h & 0x1F) + (r.Take(L) << 5));
      else
        Broken(out);
      break;
    case 11:
      if (L == 0)
        out->value = static_cast<std::int32_t>(h & 0x7F);
      else if (L == 1)
        out->value = static_cast<std::int32_t>(r.Take(1) + ((h & 0x1F) << 8));
      else
        Broken(out);
      break;
    case 12:
      if (L == 0)
        out->value = static_cast<std::int32_t>(h & 0x7F);
      else if (L <= 3)
        out->value = static_cast<std::int32_t>(r.Take(L) + ((h & 0x1F) << (8 * L)));
      else
        Broken(out);
      break;
    case 14:
      // Bit 31 tells the two meanings apart: set, the rest is a file position; clear, it is a
      // 22-bit number.
      if (h & 1)
        out->value = static_cast<std::int32_t>(p | 0x80000000u);
      else
        out->value = static_cast<std::int32_t>(r.Take(3) & 0x3FFFFF);
      break;
    case 15:
    case 16: {
      if (L == 0) return 1;
      out->a = h & 1;
      out->b = (h >> 1) & 1;
      // The index width comes from the table's entry count, not from L, so the map header must be
      // loaded before such a block is read.
      const std::uint32_t w = MDB_extra_data_length(r.map->lblHeader.tables346[3].count);
      out->index = r.Take(w);
      if (kind == 15) {
        out->byte = r.Take(1);
        if (out->b) out->shiftedByte = r.Take(1) << 24;
        out->position = static_cast<std::uint32_t>(r.pos);
      } else {
        // The index lies over a (byte 0) and b (byte 1); both readings kept.
        const std::uint32_t laid = out->a | (out->b << 8);
        // With a = 1, b = 1 and a one-byte index 0x2A, laid is 0x0101 and the result 0x012A: the
        // index replaces byte 0 and b stays in byte 1. The full mask for w = 4 avoids a shift by
        // 32.
        const std::uint32_t mask = w >= 4 ? ~0u : ((1u << (8 * w)) - 1);
        out->overlay = (laid & ~mask) | (out->index & mask);
        for (auto& n : out->numbers) n = r.Take(4);
      }
      break;
    }
    case 17:
      if (L == 0) {
        if (longForm)
          out->value = 0;
        else
          Broken(out);
      } else if (L <= 3 || (L == 4 && longForm)) {
        out->value = static_cast<std::int32_t>(r.Take(L));
      } else {
        Broken(out);
      }
      break;
    case 18:
      if (longForm)
        out->index = r.Take(IndexBytes(r.map->lblHeader.regions.count)),
        out->value = static_cast<std::int32_t>(out->index);
      else if (L == 0)
        out->value = static_cast<std::int32_t>(h & 0x7F);
      else
        out->value = static_cast<std::int32_t>(r.Take(L));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

std::uint8_t MDB_extra_data_kind(std::uint32_t objectClass, std::uint32_t type, std::uint32_t subtype) {
  for (const KindRow_t& row : kKinds) {
    // Only the low five bits of the subtype count, which keeps the shift in range.
    if (row.objectClass == objectClass && row.type == type && (row.mask & (1u << (subtype & 31)))) return row.kind;
  }
  return 1;
}

// Bytes needed for an index from 0 to n - 1: 256 entries need one byte, 257 need two, and an empty
// table needs none.
std::uint32_t MDB_extra_data_length(std::uint32_t n) {
  if (n == 0) return 0;
  const std::uint32_t largest = n - 1;
  return largest < 256 ? 1 : largest < 65536 ? 2 : largest < (1u << 24) ? 3 : 4;
}

// Reads the block at *position and moves the position past it. With a null out it only skips the
// block. On a non-zero return the position is unchanged, but out may already be partly filled.
int MDB_read_extra_data(MDB_work_area_tag_type* map, std::uint32_t objectClass, std::uint32_t type,
                        std::uint32_t subtype, std::int64_t* position, MDB_extra_data_type* out) {
  if (!map || !position) return 1;
  const std::int64_t start = *position;
  std::uint8_t h = 0;
  if (int rc = MDB_eplt_read(map->rgn, start, &h, 1)) return rc;
  std::int64_t p = start + 1;
  std::uint32_t L = 0;
  // A long head can also carry a small or zero length, so Decode needs this flag besides L.
  const bool longForm = h >= 0xE0;
  if (h >= 0xE0) {
    if (int rc = MDB_read_varint(map->rgn, &p, &L)) return rc;
  } else if (h >= 0xC0) {
    L = 3;
  } else if (h >= 0xA0) {
    L = 2;
  } else if (h >= 0x80) {
    L = 1;
  }
  if (out) {
    *out = MDB_extra_data_type{};
    out->start = static_cast<std::uint32_t>(start);
    out->kind = MDB_extra_data_kind(objectClass, type, subtype);
    Reader_t r{map, p, p + L};
    const int rc = Decode(out->kind, h, L, longForm, r, out);
    // A file error goes first, because the zeros returned after it can also lead Decode to return
    // 1.
    if (r.failure) return r.failure;
    if (rc != 0) return rc;
    if (r.outside) Broken(out);
  }
  *position = p + L;
  return 0;
}
