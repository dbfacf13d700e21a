// The predicted size of a trimmed index, from the source header and the kept
// maps' record counts; nothing is written.
#include "MDR_Trimmer.h"

#include <algorithm>
#include <cmath>

namespace mdr {

namespace {

// At least one bit, as in the section writers, so the estimate uses the same field widths as they
// do.
std::uint32_t Bits(std::uint64_t x) { return std::max<std::uint32_t>(BitLength(x), 1); }

std::uint32_t CeilDiv8(std::uint64_t bits) { return static_cast<std::uint32_t>((bits + 7) / 8); }

// A product truncated toward zero, held to the 32 bits of the estimate.
std::uint32_t ToU32(double v) {
  // Written as a negated test so that NaN gives 0 too, along with zero and negative values.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(std::trunc(v));
}

std::uint32_t Scaled(double rho, std::uint32_t size) { return ToU32(rho * size); }

// A byte width of the old layouts: never 0, and never wider than 4.
std::uint32_t IndexWidth(std::uint32_t count) { return std::max<std::uint32_t>(ByteWidth(count), 1); }

}  // namespace

// Counts the section-11 records of group 1, taking the values of the first two section-9 records
// as starts: 1 and 501 give 500. With a single section-9 record the group is the whole section,
// and a first group other than 1 gives 0.
std::uint32_t Trimmer_t::GroupCount() {
  if (m_source->Section(9).size == 0) return 0;
  MDB_mdr9_record_type first;
  if (m_source->ReadRecord9(1, &first) != 0) throw Exception_t(GLO_HERE);
  if (first.byte != 1) return 0;
  if (m_source->Section(9).count < 2) return m_source->Section(11).count;
  MDB_mdr9_record_type second;
  if (m_source->ReadRecord9(2, &second) != 0) throw Exception_t(GLO_HERE);
  return second.value - first.value;
}

// The steps build on each other: the header is read first, then SectionOnePass gathers the kept
// maps, and only then can m_rho be set as their share of the source's maps. Without source maps
// the share is 0.
std::uint32_t Trimmer_t::EstimateSize(const std::vector<unsigned>& kept) {
  ReadSourceHeader();
  if (!(m_sourceHeader[39] & 1)) throw Assert_t(GLO_HERE);
  SectionOnePass(kept, true);
  const std::uint32_t parsedMaps = m_source->Section(1).count;
  m_rho = parsedMaps ? static_cast<double>(m_maps.size()) / parsedMaps : 0.0;
  return EstimateFromTables();
}

// Adds up the new record size times the kept count for sections whose kept records were counted,
// and scales the source's size by the share of kept maps for others. Some parts go in at their
// full source size.
std::uint32_t Trimmer_t::EstimateFromTables() {
  const std::uint32_t K = KeptMaps();
  const std::uint32_t N = m_sourceMaps;
  const std::uint32_t Wn = m_newMapWidth;
  const std::uint32_t Wo = m_oldMapWidth;
  const std::uint32_t S = m_stringWidth;
  const std::uint32_t k5 = KeptCount(5), k6 = KeptCount(6), k7 = KeptCount(7), k11 = KeptCount(11);
  const std::uint32_t k20 = KeptCount(20), k21 = KeptCount(21), k22 = KeptCount(22), k35 = KeptCount(35);
  const double rho = m_rho;
  const std::uint32_t flags7 = SourceU32(123);
  const std::uint32_t count11 = m_source->Section(11).count;
  const std::uint32_t g = m_v2 ? GroupCount() : 0;

  std::uint32_t e = 660 + 4 * K + SourceU32(47) + SourceU32(61) + SourceU32(75) + SourceU32(474) + SourceU32(628);

  std::uint32_t x = 0;
  if (m_v2) {
    const std::uint32_t count = m_compact21 ? m_source->Section(29).count : m_source->Section(28).count;
    x = IndexWidth(count);
  }
  // With flag 0x100 a city's section-20 index takes one byte even when none is kept.
  const std::uint32_t w20 = (SourceU32(95) & 0x100) ? std::max<std::uint32_t>(ByteWidth(k20), 1) : ByteWidth(k20);
  e += (Wn + (SourceU32(95) & 3) + w20 + 4 + x) * k5;
  e += (Wn + (SourceU32(109) & 3) + 1) * k6;
  // The steps are unsigned and may wrap on the way, but the sum comes out right as long as the
  // final size isn't negative. With Wn 1, S 3, Wo 2 and a source size of 10, the first part is -4
  // modulo 2^32 and the total 6, plus 4 if the flag bits are clear.
  if (!m_v2) e += (Wn - S - Wo + SourceU16(121) + ((flags7 & 0x1C0) == 0 ? 4 : 0)) * k7;

  auto sparse = [&](std::uint32_t flags, std::uint32_t k) -> std::uint32_t {
    const std::uint32_t interval = flags & 0xFF;
    if (interval == 0 || m_v2 || k == 0) return 0;
    // One entry for each full interval and one more: 10000 kept records at an interval of 4 * 1024
    // give 10000 / 4096 + 1 = 3 entries.
    return (ByteWidth(k) + ((flags >> 8) & 0xFF)) * (k / (interval * 1024) + 1);
  };
  e += sparse(SourceU32(137), k7);

  const std::uint32_t flags11 = SourceU32(177);
  const std::uint32_t r11 = Wn + 6 + ((flags11 & 1) ? ((flags11 >> 2) & 3) + 2 : 0);
  std::uint32_t n11 = k11;
  // Only the share of the kept records that falls to group 1 counts: 1000 kept, 300 of 1200 in the
  // group, give 250. The product is made in 64 bits so that it can't wrap.
  if (m_v2 && k11 > 0) n11 = count11 ? static_cast<std::uint32_t>(std::uint64_t{k11} * g / count11) : 0;
  e += r11 * n11;
  e += sparse(SourceU32(191), k11);
  e += (ByteWidth(2 * std::uint64_t{n11}) + 1) * n11;
  if (m_v2 && k11 > 0) {
    if (g != 0) e += ByteWidth(count11 ? std::uint64_t{k11} * g / count11 : 0) + 1;
  } else {
    const std::uint32_t recordSize9 = SourceU16(149);
    if (recordSize9 != 0) e += (SourceU32(145) / recordSize9) * (ByteWidth(k11) + 1);
  }

  // Section 7's flags decide this size for sections 20, 21 and 22 as well. Flags of 0x60 give 3 +
  // 1 + 1 = 5, while clear bits 6 to 8 count as 4.
  const std::uint32_t packedSize = 3 + (((flags7 >> 6) & 7) ? ((flags7 >> 6) & 7) : 4) + ((flags7 & 0x20) ? 1 : 0);
  const std::uint32_t fl20 = SourceU32(296);
  if (fl20 & 0x800) {
    e += (Wn + packedSize) * k20;
  } else if (fl20 & 0x20000) {
    e += k20 * (SourceU32(304) != 0 ? ByteWidth(k21) : ByteWidth(k22));
  } else {
    e += (Wn - S - Wo + SourceU16(294) + ((fl20 & 0x38) == 0 ? 4 : 0)) * k20;
  }
  auto names = [&](std::uint32_t fl, std::uint32_t recordSize, std::uint32_t k) -> std::uint32_t {
    if (fl & 0x1000) return (Wn + packedSize) * k;
    return (Wn - S - Wo + recordSize + ((fl & 0x38) == 0 ? 4 : 0)) * k;
  };
  if (!m_compact21) e += names(SourceU32(310), SourceU16(308), k21);
  if (!m_compact22) e += names(SourceU32(324), SourceU16(322), k22);

  if (!m_compact21) e += Scaled(rho, SourceU32(388)) + Scaled(rho, SourceU32(332)) + SourceU32(402);
  if (!m_compact22) {
    e += Scaled(rho, SourceU32(648)) + Scaled(rho, SourceU32(360)) + Scaled(rho, SourceU32(346)) + SourceU32(416);
    if (!m_compact21) e += Scaled(rho, SourceU32(374));
  }

  // The margin applies only to what has been added so far. The terms below go in without it, so
  // moving one across this line changes the estimate.
  e = ToU32(e * (m_v2 ? 1.05 : 1.15));

  if (!m_v2) {
    const std::uint32_t lists = (m_source->Section(2).count & 0xFFFF) + (m_source->Section(3).count & 0xFFFF) +
                                (m_source->Section(4).count & 0xFFFF);
    e += lists * (ByteWidth(2 * std::uint64_t{k11}) + 1);
    e += ByteWidth(2 * std::uint64_t{k11}) * k11;
  }
  e += SourceU32(452) + SourceU32(466) + SourceU32(430) + SourceU32(444);

  if (Bits(K) > Bits(N)) throw Exception_t(GLO_HERE);
  const std::uint32_t a = Scaled(rho, m_source->Section(36).count);
  e += CeilDiv8(std::uint64_t{k35} * (Bits(a) + 1));
  // Signed, because a small record size in the header could take the result below 0, which the
  // next step turns into 0. A 40-bit record whose map width falls from 10 bits to 3 has 33 left.
  const std::int64_t width36 = std::int64_t{SourceU16(534)} - Bits(N) + Bits(K);
  e += CeilDiv8(static_cast<std::uint64_t>(std::max<std::int64_t>(width36, 0)) * a);
  if (!m_compact21) e += CeilDiv8(std::uint64_t{k35} * Bits(k35));
  if (!m_compact22) e += CeilDiv8(std::uint64_t{k35} * Bits(k35));

  MDB_mdr_table_layouts_type layouts;
  if (m_source->ReadTableLayouts(&layouts) == 0 && layouts.count > 0) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < layouts.count; ++i) sum += layouts.entries[i].byteSize;
    e += SourceU32(604);
    // The packed tables shrink with the share of kept maps, while their layout records, added just
    // above, keep their full size.
    if (N != 0) e += ToU32(static_cast<double>(K) / N * static_cast<double>(sum));
  }
  e += SourceU32(588);
  if (N != 0) {
    // Both the ratio and the product are single precision, so a large size loses its low bits; the
    // same sum in double could give a slightly different estimate.
    const float ratio = static_cast<float>(static_cast<double>(K) / N);
    e += ToU32(ratio * static_cast<float>(SourceU32(572)));
  }
  return e;
}

}  // namespace mdr
