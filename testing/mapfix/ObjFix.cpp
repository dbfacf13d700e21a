// Map-object fixtures: every offset is worked out here from the layouts, so
// a reader that misplaces a section reads other bytes than the test expects.
#include "ObjFix.h"

#include <cstdlib>
#include <stdexcept>

namespace mapfix {

namespace {

// Writes the low bits of the two's complement form: -1 in 3 bits is 7. Width 32 has its own mask
// because shifting a 32-bit one by 32 is undefined.
void PutSigned(LsbBitWriter_t& w, std::int32_t v, std::uint32_t width) {
  w.Put(static_cast<std::uint32_t>(v) & ((width >= 32) ? ~0u : ((1u << width) - 1)), width);
}

// With an axis sign the stream header already holds the direction, so only the magnitude is
// written and a delta that doesn't fit throws. With sign 0 any size can be written through
// escapes.
void PutDelta(LsbBitWriter_t& w, std::int32_t v, std::uint32_t width, int sign) {
  if (sign != 0) {
    const std::uint32_t magnitude = static_cast<std::uint32_t>(std::abs(v));
    if ((sign > 0 && v < 0) || (sign < 0 && v > 0)) throw std::invalid_argument("delta against the axis sign");
    if (magnitude >= (1u << width)) throw std::invalid_argument("delta too wide");
    w.Put(magnitude, width);
    return;
  }
  // Own sign: one more bit; values beyond the range go out as escapes, each
  // worth 2^(w-1) - 1 of magnitude.
  const std::uint32_t total = width + 1;
  // With width 2, total is 3, most is 3 and the escape is -4. A delta of 8 goes out as -4, -4, 2,
  // and only the last value carries the sign. The escape can't be mistaken for a delta: -4 itself
  // goes out as -4, -1.
  const std::int32_t most = static_cast<std::int32_t>((1u << (total - 1)) - 1);
  const std::int32_t escape = -static_cast<std::int32_t>(1u << (total - 1));
  std::int32_t magnitude = std::abs(v);
  while (magnitude > most) {
    PutSigned(w, escape, total);
    magnitude -= most;
  }
  PutSigned(w, v < 0 ? -magnitude : magnitude, total);
}

// Point 0 is the start point, before any delta. Points beyond the end of extras get 0 and those
// beyond the end of present count as present; an absent one costs just its single 0 bit.
void PutExtra(LsbBitWriter_t& w, const PackedStream_t& s, std::uint32_t n, std::size_t point) {
  const std::uint32_t extra = point < s.extras.size() ? s.extras[point] : 0;
  if (s.presenceBit) {
    const bool present = point < s.present.size() ? s.present[point] : true;
    w.Put(present ? 1 : 0, 1);
    if (!present) return;
  }
  w.Put(extra, n);
}

}  // namespace

// Grows by 1 up to nibble 9 (11 bits), then by 2: nibble 10 gives 13 bits.
std::uint32_t PackedStream_t::Width(std::uint8_t nibble) {
  static const std::uint32_t kWidths[16] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 21, 23};
  return kWidths[nibble & 15];
}

// Header first (both width nibbles, both axis signs, the extra-bit setup), then the deltas,
// longitude before latitude. The widths in the header don't count the sign bit that PutDelta adds
// when an axis has no common sign.
Bytes_t EncodePackedStream(const PackedStream_t& s) {
  LsbBitWriter_t w;
  w.Put(static_cast<std::uint32_t>(s.longitudeNibble | (s.latitudeNibble << 4)), 8);
  for (int sign : {s.longitudeSign, s.latitudeSign}) {
    if (sign == 0) {
      w.Put(0, 1);
    } else {
      w.Put(1, 1);
      w.Put(sign < 0 ? 1 : 0, 1);
    }
  }
  std::uint32_t n = 0;
  if (s.selfDescribed) {
    w.Put(s.extraBits ? 1 : 0, 1);
    if (s.extraBits) {
      w.Put(s.presenceBit ? 1 : 0, 1);
      // Stored less one, so that 1-8 extra bits fit in 3 bits.
      w.Put(s.extraBits - 1, 3);
      n = s.extraBits;
    }
  } else if (s.fixedExtraBit) {
    // Nothing in the stream announces this bit; the reader must know of it from elsewhere.
    n = 1;
  }
  // The start point has extras too, so a stream with n deltas holds n + 1 of them, and delta i is
  // followed by those of point i + 1.
  if (n) PutExtra(w, s, n, 0);
  for (std::size_t i = 0; i < s.deltas.size(); ++i) {
    PutDelta(w, s.deltas[i].first, PackedStream_t::Width(s.longitudeNibble), s.longitudeSign);
    PutDelta(w, s.deltas[i].second, PackedStream_t::Width(s.latitudeNibble), s.latitudeSign);
    if (n) PutExtra(w, s, n, i + 1);
  }
  w.AlignToByte();
  return w.Bytes();
}

// Each correction takes bits + 1 bits, sign included. The end mark is the most negative value, in
// the place of a longitude: for bits = 2 it is -4, so a longitude correction of -4 would look the
// same.
Bytes_t EncodePrecisionPairs(const std::vector<std::pair<std::int32_t, std::int32_t>>& corrections, std::uint32_t bits,
                             bool endMark) {
  LsbBitWriter_t w;
  for (const auto& [lon, lat] : corrections) {
    PutSigned(w, lon, bits + 1);
    PutSigned(w, lat, bits + 1);
  }
  if (endMark) PutSigned(w, -static_cast<std::int32_t>(1u << bits), bits + 1);
  w.AlignToByte();
  return w.Bytes();
}

namespace {

// Levels from the highest down, with the number of their first subdivision.
struct LevelRun_t {
  std::uint8_t level;
  std::uint32_t first, count;
};

// Numbers subdivisions from 1, highest level first, whatever the order of m.levels. Level 1 with
// one subdivision and level 0 with four give first = 1 and first = 2. Levels without subdivisions
// are left out.
std::vector<LevelRun_t> Runs(const ObjMap_t& m) {
  std::vector<LevelRun_t> runs;
  std::uint32_t next = 1;
  for (int level = 8; level >= 0; --level) {
    for (const Level_t& l : m.levels) {
      if (l.level == level && l.subdivisions > 0) {
        runs.push_back({l.level, next, l.subdivisions});
        next += l.subdivisions;
      }
    }
  }
  return runs;
}

// An explicit size wins. Otherwise the sum must match what BuildObjTre writes per record: flags
// 0x407 give three 4-byte offsets and one extra byte, 13 in all. Bits 0-2 count a second time when
// one of bits 11-13 is set, for the precision offsets.
std::uint32_t ExtRecordSize(const ObjMap_t& m) {
  if (m.extRecordSize) return m.extRecordSize;
  std::uint32_t size = 0;
  for (int k = 0; k < 3; ++k)
    if (m.extFlags & (1u << k)) size += 4;
  if (m.extFlags & (1u << 10)) size += ((m.extFlags >> 4) & 3) + 1;
  if (m.extFlags & (7u << 11))
    for (int bit : {0, 1, 2, 14, 15, 16})
      if (m.extFlags & (1u << bit)) size += 4;
  return size;
}

// Starts with 16-bit offsets for all present sections but the first, which lies right behind them.
// Sections of 10, 6 and 4 bytes give a 4-byte table holding 14 and 20.
Bytes_t Block(const ObjSubdivision_t& s) {
  const Bytes_t* sections[5] = {&s.points, &s.indexedPoints, &s.lines, &s.areas, &s.roadReferences};
  std::vector<const Bytes_t*> present;
  for (const Bytes_t* b : sections)
    if (!b->empty()) present.push_back(b);
  LeWriter_t w;
  if (present.empty()) return {};
  std::uint32_t at = 2 * static_cast<std::uint32_t>(present.size() - 1);
  for (std::size_t i = 0; i + 1 < present.size(); ++i) {
    at += static_cast<std::uint32_t>(present[i]->size());
    w.U16(at);
  }
  for (const Bytes_t* b : present) w.Raw(*b);
  return w.Bytes();
}

// Road references have no bit here; BuildObjTre marks them in the top bit of the half height.
std::uint32_t ContentFlags(const ObjSubdivision_t& s) {
  return (s.points.empty() ? 0 : 1u) | (s.indexedPoints.empty() ? 0 : 2u) | (s.lines.empty() ? 0 : 4u) |
         (s.areas.empty() ? 0 : 8u);
}

// Both offset lists have one entry more than there are subdivisions; the last one holds the ends.
struct Placed_t {
  Bytes_t tail;
  ObjLayout_t layout;
  // Per kind, per subdivision: offsets within the extended sections and the
  // precision area.
  std::vector<std::array<std::uint32_t, 3>> ext;
  std::vector<std::array<std::uint32_t, 6>> precision;
};

// Lays out everything behind the table area. BuildObjRgn and BuildObjTre both call it, so the
// offsets in one subfile match the bytes in the other. Block offsets count from tailAt, gap
// included, while the layout's section positions are absolute.
Placed_t Place(const ObjMap_t& m, std::uint32_t tailAt) {
  Placed_t p;
  LeWriter_t w;
  w.Zeros(m.objectDataGap);
  p.layout.dataOffset = tailAt;
  for (const ObjSubdivision_t& s : m.subdivisions) {
    p.layout.blockOffsets.push_back(static_cast<std::uint32_t>(w.Size()));
    w.Raw(Block(s));
  }
  p.layout.blockOffsets.push_back(static_cast<std::uint32_t>(w.Size()));
  const std::size_t n = m.subdivisions.size();
  p.ext.assign(n + 1, {});
  p.precision.assign(n + 1, {});
  // Areas, lines, points, in that order; the offsets start again at 0 for each kind.
  for (int k = 0; k < 3; ++k) {
    p.layout.extSections[k] = tailAt + static_cast<std::uint32_t>(w.Size());
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const ObjSubdivision_t& s = m.subdivisions[i];
      const Bytes_t& part = k == 0 ? s.extAreas : k == 1 ? s.extLines : s.extPoints;
      p.ext[i][k] = offset;
      w.Raw(part);
      offset += static_cast<std::uint32_t>(part.size());
    }
    p.ext[n][k] = offset;
  }
  p.layout.precisionArea = tailAt + static_cast<std::uint32_t>(w.Size());
  // A byte of padding first, so that an offset counted from the wrong base
  // reads other bytes.
  w.U8(0xEE);
  // Here the offsets run on through all six kinds, so the end of one kind is the start of the
  // next. The first is 1, behind the padding byte.
  for (int k = 0; k < 6; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      p.precision[i][k] = static_cast<std::uint32_t>(w.Size()) - (p.layout.precisionArea - tailAt);
      w.Raw(m.subdivisions[i].precision[k]);
    }
    p.precision[n][k] = static_cast<std::uint32_t>(w.Size()) - (p.layout.precisionArea - tailAt);
  }
  w.Zeros(8);  // room for readers that take whole words at the end
  p.tail = w.Bytes();
  return p;
}

// Bit 0 is forced on because the precision area is found through the second header. Word 0 stays
// zero until BuildObjRgn knows the position, but must be there from the start so that the header
// keeps its length.
RgnFields_t RgnFieldsOf(const ObjMap_t& m) {
  RgnFields_t r;
  r.tableEntries = m.tableEntries;
  r.flags = m.rgnFlags | 1u;
  r.secondWords = {0, 0, m.precisionLayout};
  return r;
}

}  // namespace

// Builds twice: once without data to learn where the tail begins, then with the positions that
// follow from it.
Bytes_t BuildObjRgn(const ObjMap_t& m, ObjLayout_t* layout) {
  RgnFields_t r = RgnFieldsOf(m);
  RgnLayout_t first;
  BuildRgn(r, 0, &first);
  const Placed_t p = Place(m, first.tailOffset);
  r.dataOffset = first.tailOffset;
  r.dataSize = static_cast<std::uint32_t>(p.tail.size());
  r.secondWords[0] = p.layout.precisionArea;
  r.tail = p.tail;
  RgnLayout_t second;
  Bytes_t bytes = BuildRgn(r, 0, &second);
  // All positions in the tail were worked out from the first pass, so they hold only if the second
  // puts it at the same place.
  if (second.tailOffset != first.tailOffset) throw std::logic_error("RGN layout moved");
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  for (int k = 0; k < 3; ++k) {
    // Three 28-byte descriptors at 29, 57 and 85: position, total size, then four words from byte
    // 12 on. Bytes 8-11 are left as BuildRgn wrote them.
    const std::size_t at = 29 + 28 * static_cast<std::size_t>(k);
    put32(at, p.layout.extSections[k]);
    put32(at + 4, p.ext[m.subdivisions.size()][k]);
    for (int w = 0; w < 4; ++w) put32(at + 12 + 4 * static_cast<std::size_t>(w), m.descriptors[k][w]);
  }
  if (layout) *layout = p.layout;
  return bytes;
}

// Repeats the placement of BuildObjRgn instead of taking its result, so both must be given the
// same map.
Bytes_t BuildObjTre(const ObjMap_t& m) {
  TreFields_t t;
  t.levels = m.levels;
  LeWriter_t w;
  w.Raw(BuildTre(t, 0));
  const std::vector<LevelRun_t> runs = Runs(m);
  std::uint32_t total = 0;
  for (const LevelRun_t& r : runs) total += r.count;
  // Records are matched to levels by number alone, so m.subdivisions must be in the order of Runs.
  if (total != m.subdivisions.size()) throw std::invalid_argument("subdivision count differs from the levels");
  RgnLayout_t first;
  BuildRgn(RgnFieldsOf(m), 0, &first);
  const Placed_t p = Place(m, first.tailOffset);
  const std::uint8_t lowest = runs.empty() ? 0 : runs.back().level;
  w.PutU32(41, static_cast<std::uint32_t>(w.Size()));
  for (std::uint32_t i = 0; i < total; ++i) {
    const ObjSubdivision_t& s = m.subdivisions[i];
    std::uint8_t level = 0;
    for (const LevelRun_t& r : runs)
      if (i + 1 >= r.first && i + 1 < r.first + r.count) level = r.level;
    const std::uint32_t height = s.halfHeight | (s.roadReferences.empty() ? 0 : 0x8000);
    // The block offset keeps the low 28 bits, the content flags take the top 4.
    w.U32((p.layout.blockOffsets[i] & 0x0FFFFFFF) | (ContentFlags(s) << 28));
    w.U24(static_cast<std::uint32_t>(s.centreLongitude)).U24(static_cast<std::uint32_t>(s.centreLatitude));
    w.U16(s.halfWidth | (s.lastInGroup ? 0x8000 : 0)).U16(height);
    // Records are 16 bytes, but 14 on the lowest level, which has no next level to point to.
    if (level != lowest) w.U16(s.nextLevel);
  }
  w.U32(p.layout.blockOffsets[total]);  // closes the last record's data
  if (m.extFirst != 0) {
    const std::uint32_t size = ExtRecordSize(m);
    const std::uint32_t at = static_cast<std::uint32_t>(w.Size());
    std::uint32_t records = 0;
    // Runs one past the last subdivision: with 5 subdivisions and extFirst 2, records 2-6 are
    // written. The closing one takes the end offsets, which bound the data of the one before, and
    // an extra value of 0.
    for (std::uint32_t n = m.extFirst; n <= total + 1; ++n, ++records) {
      const std::size_t i = n - 1;
      const std::size_t start = w.Size();
      for (int k = 0; k < 3; ++k)
        if (m.extFlags & (1u << k)) w.U32(p.ext[i][k]);
      if (m.extFlags & (1u << 10)) {
        const std::uint32_t value = i < m.subdivisions.size() ? m.subdivisions[i].extraValue : 0;
        const std::uint32_t bytes = ((m.extFlags >> 4) & 3) + 1;
        for (std::uint32_t b = 0; b < bytes; ++b) w.U8((value >> (8 * b)) & 0xFF);
      }
      if (m.extFlags & (7u << 11)) {
        static const int kBits[6] = {0, 1, 2, 14, 15, 16};
        for (int k = 0; k < 6; ++k)
          if (m.extFlags & (1u << kBits[k])) w.U32(p.precision[i][k]);
      }
      w.PadTo(start + size);
    }
    w.PutU32(124, at);
    w.PutU32(128, records * size);
    w.PutU16(132, size);
    w.PutU32(134, m.extFlags);
  }
  return w.Bytes();
}

}  // namespace mapfix
