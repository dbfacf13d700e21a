// A whole trim of a three-map family cut down to two maps, re-read through
// the map-image reader; the size estimate; the failure and abort rules; the
// file and record operations the section writers share.
#include "FakeClock.h"
#include "MDB_Typ.h"
#include "FamilyFix.h"
#include "FileSizeLimit.h"
#include "TrimTest.h"
#include "GLO_StringConv.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

using mapfix::MdrFields_t;
using mapfix::MdrRecord;
using mapfix::MdrSection_t;
using mdrtest::Bytes_t;
using mdrtest::Le;
using mdrtest::MapDef_t;

MdrSection_t Section(std::uint32_t recordSize, std::uint32_t flags, Bytes_t data = {}) {
  MdrSection_t s;
  s.recordSize = recordSize;
  s.flags = flags;
  s.data = std::move(data);
  return s;
}

Bytes_t Cat(std::initializer_list<Bytes_t> parts) {
  Bytes_t out;
  for (const Bytes_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Maps 0x1001, 0x1002, 0x1003 (old indexes 1-3). Names in section 15:
// "ALDER" at 0, "BIRCH" at 6, "CEDAR" at 12.
Bytes_t Family(std::uint32_t* layoutAt = nullptr) {
  MdrFields_t f;
  f.sections[5] = Section(8, 0x8);
  // map index, 2-byte value, 3-byte string offset (flags 0x4)
  f.sections[6] = Section(6, 0x5,
                          Cat({MdrRecord({{1, 1}, {0xA1A1, 2}, {0, 3}}), MdrRecord({{1, 1}, {0xA2A2, 2}, {6, 3}}),
                               MdrRecord({{2, 1}, {0xB1B1, 2}, {0, 3}}), MdrRecord({{3, 1}, {0xC1C1, 2}, {12, 3}})}));
  // map index, label, string offset: sorted by name
  f.sections[7] = Section(7, 0x1,
                          Cat({MdrRecord({{1, 1}, {0x100, 3}, {0, 3}}), MdrRecord({{2, 1}, {0x200, 3}, {0, 3}}),
                               MdrRecord({{3, 1}, {0x300, 3}, {0, 3}}), MdrRecord({{1, 1}, {0x101, 3}, {6, 3}}),
                               MdrRecord({{3, 1}, {0x301, 3}, {12, 3}}), MdrRecord({{2, 1}, {0x201, 3}, {12, 3}})}));
  f.sections[8] = Section(2, 0x101, Cat({MdrRecord({{'A', 1}, {1, 1}}), MdrRecord({{'C', 1}, {5, 1}})}));
  f.sections[15].data = {'A', 'L', 'D', 'E', 'R', 0, 'B', 'I', 'R', 'C', 'H', 0, 'C', 'E', 'D', 'A', 'R', 0};
  f.sections[30] = Section(2, 0x30, {0x11, 0x12, 0x13, 0x14});
  f.sections[31] = Section(1, 0x31, {0x21, 0x22, 0x23});
  std::vector<MapDef_t> maps(3);
  maps[0].number = 0x1001;
  maps[0].lists[4] = {1, 2};
  maps[0].lists[2] = {1, 4};
  maps[1].number = 0x1002;
  maps[1].lists[4] = {3};
  maps[1].lists[2] = {2, 6};
  maps[2].number = 0x1003;
  maps[2].lists[4] = {4};
  maps[2].lists[2] = {5, 3};  // lists need not be sorted
  return mdrtest::BuildFamily(f, maps, [&](MdrFields_t& fields, std::uint32_t tailAt) {
    // Section 30's and 31's second parts, then one bit-packed table of
    // 8-bit items: a 2-bit map index and 6 further bits.
    Bytes_t tail = {0x31, 0x32, 0x33, 0x41};
    fields.sections[30].words[0] = tailAt;
    fields.sections[30].words[1] = 3;
    fields.sections[31].words[0] = tailAt + 3;
    fields.sections[31].words[1] = 1;
    mapfix::LsbBitWriter_t items;
    for (const auto& [map, rest] : {std::pair{1u, 0x11u}, {2u, 0x22u}, {3u, 0x33u}, {1u, 0x01u}}) {
      items.Put(map, 2);
      items.Put(rest, 6);
    }
    const std::uint32_t dataAt = tailAt + static_cast<std::uint32_t>(tail.size());
    const Bytes_t packed = items.Bytes();
    tail.insert(tail.end(), packed.begin(), packed.end());
    if (layoutAt) *layoutAt = dataAt;
    MdrSection_t& layouts = fields.sections[41];
    layouts.recordSize = 20;
    layouts.data = MdrRecord({{dataAt, 4}, {4, 4}, {8, 4}, {2, 4}, {0, 4}});
    return tail;
  });
}

// Six points of maps 0x2001-0x2003 in two groups, names in section 15,
// category records in section 4 and a feature table; maps 1 and 3 are kept.
Bytes_t PointFamily() {
  MdrFields_t f;
  f.sections[5] = Section(8, 0x8);
  // map, object and label, city field (2 bytes), name offset
  f.sections[11] = Section(12, 0x1 | 0x2);
  const std::uint32_t points[6][3] = {{1, 0x8003, 0}, {2, 0x8001, 6}, {1, 0x8000, 13},
                                      {3, 0x0005, 13}, {3, 0x8002, 13}, {2, 0x8002, 18}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    const Bytes_t r = MdrRecord({{points[i][0], 1}, {0x10 + i, 3}, {0x20 + i, 3}, {points[i][1], 2}, {points[i][2], 3}});
    f.sections[11].data.insert(f.sections[11].data.end(), r.begin(), r.end());
  }
  f.sections[9] = Section(2, 0, {2, 1, 1, 4, 16, 6});
  f.sections[10].data = {1, 0x81, 1, 0x03, 2, 0x82, 1, 0x84, 1, 0x05, 3, 0x86};
  f.sections[12] = Section(5, 4 << 8, {'A', 'L', 'P', 'H', 1, 'A', 'L', 'P', 'S', 2, 'B', 'E', 'T', 'A', 6});
  f.sections[18] = Section(3, 0x4);
  f.sections[19] = Section(1, 0);
  // (group 2, 42, sub-type 1) and (1, 0, 0) are among the kept points; (42, 0, 2) is not.
  f.sections[4] = Section(3, 0, {42, 0, 1, 42, 0, 2, 1, 0, 0});
  f.sections[15].data = {'A', 'L', 'P', 'H', 'A', 0, 'A', 'L', 'P', 'I', 'N', 'E', 0,
                         'A', 'L', 'P', 'S', 0, 'B', 'E', 'T', 'A', 0};
  // Feature records of 8 bits: 2-bit map index, 6-bit tail.
  mapfix::LsbBitWriter_t features;
  for (const auto& [map, rest] : {std::pair{2u, 0x3Fu}, {1u, 0x11u}, {2u, 0x3Fu}, {3u, 0x33u}}) {
    features.Put(map, 2);
    features.Put(rest, 6);
  }
  f.sections[39].data = features.Bytes();
  f.sections[39].items = 8;
  f.sections[39].flags = 2u << 24;
  f.sections[40] = Section(2, 0x55, MdrRecord({{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}));
  std::vector<MapDef_t> maps(3);
  const std::vector<std::uint32_t> lists[3][2] = {{{1, 3}, {1, 2}}, {{2, 6}, {3, 6}}, {{4, 5}, {4, 5}}};
  for (std::uint32_t m = 0; m < 3; ++m) {
    maps[m].number = 0x2001 + m;
    maps[m].lists[0] = lists[m][0];
    maps[m].lists[1] = lists[m][1];
  }
  return mdrtest::BuildFamily(f, maps);
}

struct Counter_t {
  std::vector<int> seen;
  int stopAt = -1;  // the report that answers false
};

bool Count(std::uint8_t percent, void* context) {
  auto* c = static_cast<Counter_t*>(context);
  c->seen.push_back(percent);
  return static_cast<int>(c->seen.size()) - 1 != c->stopAt;
}

class TrimmerTest : public ::testing::Test {
 protected:
  void SetUp() override { glo::SetClock(&m_clock); }
  void TearDown() override { glo::SetClock(nullptr); }
  // 2011-03-04 05:06:07 UTC
  tst::FakeClock_t m_clock{1299215167};
  tst::TempDir_t m_dir;
};

TEST_F(TrimmerTest, TrimsToTheKeptMapsAndRereads) {
  const Bytes_t source = Family();
  mdrtest::Opened_t in(source);
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("out.mdr").string();
  Counter_t progress;
  const std::uint32_t estimate = trimmer.EstimateSize({0x1003, 0x1001});
  trimmer.Trim(path, {0x1003, 0x1001}, Count, &progress);
  const Bytes_t out = mdrtest::ReadFile(path);
  ASSERT_GE(out.size(), 660u);
  EXPECT_GE(estimate, out.size());
  EXPECT_EQ(progress.seen.front(), 0);
  EXPECT_EQ(progress.seen.back(), 100);

  // The header: 660 bytes, the date of the clock, the signature copied.
  EXPECT_EQ(Le(out, 0, 2), 660u);
  EXPECT_EQ(std::memcmp(out.data() + 2, source.data() + 2, 12), 0);
  EXPECT_EQ(Le(out, 14, 2), 2011u);
  EXPECT_EQ((Bytes_t{out[16], out[17], out[18], out[19], out[20]}), (Bytes_t{3, 4, 5, 6, 7}));

  mdrtest::Opened_t back(out);
  ASSERT_EQ(back.rc, 0);
  // Section 1 follows the header: the kept numbers in source order.
  EXPECT_EQ(back->sections[1].offset, 660u);
  EXPECT_EQ(back->sections[1].size, 8u);
  EXPECT_EQ(back->sections[1].recordSize, 4u);
  EXPECT_EQ(back->sections[1].flags & 1, 0u);
  MDB_mdr1_record_type m1;
  ASSERT_EQ(MDB_read_mdr1_record(back.get(), &m1, 1), 0);
  EXPECT_EQ(m1.value, 0x1001u);
  ASSERT_EQ(MDB_read_mdr1_record(back.get(), &m1, 2), 0);
  EXPECT_EQ(m1.value, 0x1003u);

  // Section 6: maps renumbered, the string offsets gone.
  EXPECT_EQ(back->sections[6].offset, 668u);
  EXPECT_EQ(back->sections[6].recordSize, 3u);
  EXPECT_EQ(back->sections[6].flags & 4, 0u);
  ASSERT_EQ(back->sections[6].count, 3u);
  const std::vector<std::uint32_t> section6(out.begin() + 668, out.begin() + 677);
  EXPECT_EQ(section6, (std::vector<std::uint32_t>{1, 0xA1, 0xA1, 1, 0xA2, 0xA2, 2, 0xC1, 0xC1}));

  // Section 7: records 1, 3, 4, 5 of the source, packed, with group starts.
  const MDB_mdr_section_type& s7 = back->sections[7];
  EXPECT_EQ(s7.offset, 677u);
  ASSERT_EQ(s7.count, 4u);
  EXPECT_EQ(s7.recordSize, 5u);
  EXPECT_EQ(s7.flags, 0x2u | 1u << 6 | 1u << 9 | 1u << 2);
  struct Name_t {
    std::uint32_t map, label;
    bool first;
  };
  const Name_t names[] = {{1, 0x800100, true}, {2, 0x300, false}, {1, 0x800101, true}, {2, 0x800301, true}};
  for (std::uint32_t n = 1; n <= 4; ++n) {
    MDB_name_record_type r;
    ASSERT_EQ(MDB_read_mdr7_record(back.get(), &r, n), 0);
    EXPECT_EQ(r.mapIndex, names[n - 1].map) << n;
    EXPECT_EQ(r.label, names[n - 1].label) << n;
    EXPECT_EQ(r.tailFlag, names[n - 1].first) << n;
    EXPECT_EQ(r.tailValue | r.tailSub, 0u) << n;
  }
  // Section 8: too few names for an entry.
  EXPECT_EQ(back->sections[8].offset, 697u);
  EXPECT_EQ(back->sections[8].size, 0u);
  // Sections not carried by this trim are empty at the position reached.
  for (int k : {5, 9, 11, 12, 20, 21, 22, 23, 24, 28, 29, 2, 3, 4, 32, 33}) {
    EXPECT_EQ(back->sections[k].size, 0u) << k;
  }
  EXPECT_EQ(back->sections[13].size + back->sections[14].size + back->sections[15].size, 0u);

  // Sections 30 and 31 verbatim, each with its second part behind it.
  const MDB_mdr_section_type& s30 = back->sections[30];
  EXPECT_EQ(s30.offset, 697u);
  EXPECT_EQ(s30.size, 4u);
  EXPECT_EQ(s30.words[0], 701u);
  EXPECT_EQ(s30.words[1], 3u);
  EXPECT_EQ(Bytes_t(out.begin() + 697, out.begin() + 704), (Bytes_t{0x11, 0x12, 0x13, 0x14, 0x31, 0x32, 0x33}));
  EXPECT_EQ(back->sections[31].offset, 704u);
  EXPECT_EQ(Bytes_t(out.begin() + 704, out.begin() + 708), (Bytes_t{0x21, 0x22, 0x23, 0x41}));

  // Section 17: section 7's prefix table, keys "ALDE", "BIRC", "CEDA".
  EXPECT_EQ(Le(out, 246, 4), 708u);
  EXPECT_EQ(Le(out, 250, 4), 18u);
  EXPECT_EQ(out[708], 2 * 17 + 1);
  EXPECT_EQ(Le(out, 709, 2), 0x0319u);
  EXPECT_EQ(Bytes_t(out.begin() + 711, out.begin() + 716), (Bytes_t{'A', 'L', 'D', 'E', 1}));
  EXPECT_EQ(Bytes_t(out.begin() + 721, out.begin() + 726), (Bytes_t{'C', 'E', 'D', 'A', 4}));

  // The bit-packed table: the items of maps 1 and 3, renumbered.
  MDB_mdr_table_layouts_type layouts;
  ASSERT_EQ(MDB_read_mdr_table_layouts(back.get(), &layouts), 0);
  ASSERT_EQ(layouts.count, 1u);
  EXPECT_EQ(layouts.entries[0].value, 726u);
  EXPECT_EQ(layouts.entries[0].byteSize, 3u);
  EXPECT_EQ(layouts.entries[0].widths[4], 2u);
  EXPECT_EQ(Bytes_t(out.begin() + 726, out.begin() + 729),
            (Bytes_t{1 | 0x11 << 2, 2 | 0x33 << 2, 1 | 0x01 << 2}));
  EXPECT_EQ(back->sections[41].offset, 729u);
  EXPECT_EQ(out.size(), 749u);
}

TEST_F(TrimmerTest, PointsCategoriesAndFeaturesRereadAfterATrim) {
  mdrtest::Opened_t in(PointFamily());
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("points.mdr").string();
  trimmer.Trim(path, {0x2001, 0x2003}, nullptr, nullptr);
  const Bytes_t out = mdrtest::ReadFile(path);
  mdrtest::Opened_t back(out);
  ASSERT_EQ(back.rc, 0);

  ASSERT_EQ(back->sections[11].count, 4u);
  EXPECT_EQ(back->sections[11].recordSize, 9u);
  const std::uint32_t expected[4][3] = {{1, 0x10, 0x8003}, {1, 0x12, 0x8000}, {2, 0x13, 0x0005}, {2, 0x14, 0x8002}};
  for (std::uint32_t n = 1; n <= 4; ++n) {
    MDB_mdr11_record_type r;
    ASSERT_EQ(MDB_read_mdr11_record(back.get(), &r, n), 0) << n;
    EXPECT_EQ(r.mapIndex, expected[n - 1][0]) << n;
    EXPECT_EQ(r.object, expected[n - 1][1]) << n;
    EXPECT_EQ(r.place, expected[n - 1][2]) << n;
    EXPECT_EQ(r.stringOffset, -1) << n;
  }
  // Section 12: "ALPH" at point 1, "ALPS" at point 2.
  const MDB_mdr_section_type& s12 = back->sections[12];
  ASSERT_EQ(s12.count, 2u);
  EXPECT_EQ(Bytes_t(out.begin() + s12.offset, out.begin() + s12.offset + 10),
            (Bytes_t{'A', 'L', 'P', 'H', 1, 'A', 'L', 'P', 'S', 2}));

  ASSERT_EQ(back->sections[9].count, 2u);
  const std::pair<std::uint32_t, std::uint32_t> groups[] = {{2, 1}, {1, 3}};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    MDB_mdr9_record_type r;
    ASSERT_EQ(MDB_read_mdr9_record(back.get(), &r, n), 0);
    EXPECT_EQ(r.byte, groups[n - 1].first) << n;
    EXPECT_EQ(r.value, groups[n - 1].second) << n;
  }
  EXPECT_EQ(back->sections[10].offset, back->sections[9].offset + 4);
  const std::uint32_t entries[] = {0x81, 0x82, 0x83, 0x04};
  for (std::uint32_t n = 1; n <= 4; ++n) {
    MDB_mdr9_record_type r;
    ASSERT_EQ(MDB_read_mdr10_record(back.get(), &r, n), 0);
    EXPECT_EQ(r.byte, 1u) << n;
    EXPECT_EQ(r.value, entries[n - 1]) << n;
  }
  const MDB_mdr_section_type& s19 = back->sections[19];
  ASSERT_EQ(s19.size, 4u);
  EXPECT_EQ(Bytes_t(out.begin() + s19.offset, out.begin() + s19.offset + 4), (Bytes_t{0x83, 0x04, 0x81, 0x82}));
  const MDB_mdr_section_type& s18 = back->sections[18];
  EXPECT_EQ(s18.offset, s19.offset + 4);
  ASSERT_EQ(s18.count, 3u);
  EXPECT_EQ(Bytes_t(out.begin() + s18.offset, out.begin() + s18.offset + 9),
            (Bytes_t{0x20, 0x40, 1, 0x41, 0x45, 3, 0xFF, 0xFF, 5}));

  // Section 4 keeps the categories of kept points only.
  const MDB_mdr_section_type& s4 = back->sections[4];
  ASSERT_EQ(s4.count, 2u);
  EXPECT_EQ(Bytes_t(out.begin() + s4.offset, out.begin() + s4.offset + 6), (Bytes_t{42, 0, 1, 1, 0, 0}));

  // Feature records of maps 1 and 3 (2 maps: still 2 index bits); the index
  // table's dropped records point at the next kept one, or past the last.
  const MDB_mdr_section_type& s39 = back->sections[39];
  ASSERT_EQ(s39.size, 2u);
  EXPECT_EQ(Bytes_t(out.begin() + s39.offset, out.begin() + s39.offset + 2), (Bytes_t{1 | 0x11 << 2, 2 | 0x33 << 2}));
  EXPECT_EQ(Le(out, 576, 4), 8u);
  const MDB_mdr_section_type& s40 = back->sections[40];
  EXPECT_EQ(s40.offset, s39.offset + 2);
  EXPECT_EQ(s40.flags, 0x55u);
  EXPECT_EQ(Bytes_t(out.begin() + s40.offset, out.begin() + s40.offset + 10),
            (Bytes_t{0, 0, 1, 0, 2, 0, 2, 0, 3, 0}));
}

TEST_F(TrimmerTest, NothingKeptStillWritesTheHeader) {
  mdrtest::Opened_t in(Family());
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("none.mdr").string();
  trimmer.Trim(path, {}, nullptr, nullptr);
  EXPECT_EQ(trimmer.NewMapWidth(), 0u);
  const Bytes_t out = mdrtest::ReadFile(path);
  mdrtest::Opened_t back(out);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(Le(out, 0, 2), 660u);
  EXPECT_EQ(back->sections[1].offset, 660u);
  for (int k : {1, 6, 7, 8}) EXPECT_EQ(back->sections[k].size, 0u) << k;
  // Only the verbatim sections 30 and 31 and section 17's empty list remain.
  EXPECT_EQ(back->sections[30].offset, 660u);
  EXPECT_EQ(out.size(), 660u + 7 + 4);
}

TEST_F(TrimmerTest, NoKeptPointLeavesThePointSectionsEmpty) {
  const Bytes_t source = PointFamily();
  mdrtest::Opened_t in(source);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("nopoints.mdr").string();
  trimmer.Trim(path, {}, nullptr, nullptr);
  const Bytes_t out = mdrtest::ReadFile(path);
  mdrtest::Opened_t back(out);
  ASSERT_EQ(back.rc, 0);
  for (int k : {11, 12, 9, 10, 19, 18, 4, 39}) EXPECT_EQ(back->sections[k].size, 0u) << k;
  // The feature index keeps its size; every record now lies before the
  // first kept one, and only the one past the last names count + 1.
  const MDB_mdr_section_type& s40 = back->sections[40];
  ASSERT_EQ(s40.size, 10u);
  EXPECT_EQ(Bytes_t(out.begin() + s40.offset, out.begin() + s40.offset + 10), (Bytes_t{0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
  // Record sizes and flags of sections 9 (at 141), 18 and 19 stay as in the source.
  for (std::uint32_t at : {149u, 151u, 266u, 268u, 280u, 282u}) EXPECT_EQ(Le(out, at, 2), Le(source, at, 2)) << at;
}

TEST_F(TrimmerTest, EstimateOfNothingKeptCountsOnlyTheFixedParts) {
  MdrFields_t f;
  f.sections[2] = Section(2, 0, Bytes_t(10, 1));  // 10 bytes, count 5
  f.sections[30] = Section(1, 0, Bytes_t(7, 2));
  f.sections[31] = Section(1, 0, Bytes_t(5, 3));
  std::vector<MapDef_t> maps(2);
  maps[0].number = 7;
  maps[1].number = 8;
  mdrtest::Opened_t in(mdrtest::BuildFamily(f, maps));
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  // 660 + 10 scaled by 1.15 (770.5), then 5 list items of 1 byte and the
  // 7 + 5 bytes of sections 30 and 31.
  EXPECT_EQ(trimmer.EstimateSize({}), 770u + 5 + 12);
  EXPECT_EQ(trimmer.NewMapWidth(), 0u);
  // Two kept maps add their 4-byte numbers before scaling (779.7).
  EXPECT_EQ(trimmer.EstimateSize({7, 8}), 779u + 5 + 12);
}

TEST_F(TrimmerTest, RefusesWhatItCannotTrim) {
  const std::string path = m_dir.Path("out.mdr").string();
  {
    // No per-map sub-headers.
    MdrFields_t f;
    f.sections[1] = Section(8, 0, MdrRecord({{7, 4}, {0, 4}}));
    mdrtest::Opened_t in(mapfix::BuildMdr(f));
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_THROW(trimmer.Trim(path, {7}, nullptr, nullptr), mdr::Assert_t);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  std::vector<MapDef_t> maps(1);
  maps[0].number = 7;
  {
    // A kept number that section 1 does not hold.
    mdrtest::Opened_t in(mdrtest::BuildFamily(MdrFields_t{}, maps));
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_THROW(trimmer.Trim(path, {7, 9}, nullptr, nullptr), mdr::Assert_t);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    // A sub-header longer than the 70 bytes it is read into.
    Bytes_t bytes = mdrtest::BuildFamily(MdrFields_t{}, maps);
    bytes[Le(bytes, Le(bytes, 29, 4) + 4, 4)] = 71;
    mdrtest::Opened_t in(bytes);
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_THROW(trimmer.EstimateSize({7}), mdr::Exception_t);
  }
  {
    // A section-30 record wider than the 4 bytes it passes through.
    MdrFields_t f;
    f.sections[5] = Section(8, 0x8);
    f.sections[30] = Section(5, 0, Bytes_t(10, 1));
    mdrtest::Opened_t in(mdrtest::BuildFamily(f, maps));
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_THROW(trimmer.Trim(path, {7}, nullptr, nullptr), mdr::Exception_t);
  }
  {
    // Section 30 whose size is no multiple of its record size.
    MdrFields_t f;
    f.sections[5] = Section(8, 0x8);
    f.sections[30] = Section(2, 0, Bytes_t(5, 1));
    mdrtest::Opened_t in(mdrtest::BuildFamily(f, maps));
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_THROW(trimmer.Trim(path, {7}, nullptr, nullptr), mdr::Assert_t);
  }
}

// An output file that cannot be made is refused in words that name it and
// say why, not as a failed check of the trimmer.
TEST_F(TrimmerTest, AnOutputThatCannotBeMadeIsNamedWithItsReason) {
  std::vector<MapDef_t> maps(1);
  maps[0].number = 7;
  std::filesystem::create_directories(m_dir.Path("taken"));
  struct Case_t {
    std::string path;
    int error;
  };
  const Case_t cases[] = {{m_dir.Path("gone/out.mdr").string(), ENOENT}, {m_dir.Path("taken").string(), EISDIR}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.path);
    mdrtest::Opened_t in(mdrtest::BuildFamily(MdrFields_t{}, maps));
    mdr::Trimmer_t trimmer(*in.get());
    try {
      trimmer.Trim(c.path, {7}, nullptr, nullptr);
      ADD_FAILURE() << "trimmed";
    } catch (const mdr::Assert_t& e) {
      ADD_FAILURE() << "a failed check: " << glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001));
    } catch (const mdr::Exception_t& e) {
      const std::wstring reason = syserr::MessageLine(syserr::FromErrno(c.error));
      ASSERT_FALSE(reason.empty());
      EXPECT_EQ(e.GetMessage().find(L"The map index could not be trimmed: its output file " +
                                    glo::NarrowToWide(c.path, glo::CodePage_t(65001)) +
                                    L" could not be made: " + reason),
                0u)
          << glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001));
    }
  }
}

// An output that fills up (a full disk, here a limit of the file's size)
// is told as an output that could not be made, with the system's reason,
// and leaves no partial index: full from the first write, midway through
// the trim, and only at the last flush, when every write before it went
// through. (Each was told as a damaged index and left the part written;
// the last, a flush and close never checked, passed for a trimmed index.)
TEST_F(TrimmerTest, AFullOutputIsNamedWithItsReasonAndLeavesNothing) {
  const tst::ScopedFakeClock_t clock;
  mapfix::TownFamily_t towns;
  towns.tiles = 4;
  towns.townsPerTile = 4000;
  const std::vector<unsigned> kept = {0x100, 0x101, 0x102, 0x103};
  mdrtest::Opened_t in(mapfix::BuildTownIndex(towns));
  ASSERT_EQ(in.rc, 0);
  const std::string path = m_dir.Path("full.mdr").string();
  mdr::Trimmer_t(*in.get()).Trim(path, kept, nullptr, nullptr);
  const Bytes_t whole = mdrtest::ReadFile(path);
  // Twice what the output gathers before it writes, so that the half goes
  // out in the middle of the trim.
  ASSERT_GT(whole.size(), 2u * 64 * 1024);
  const std::wstring reason = syserr::MessageLine(syserr::FromErrno(EFBIG));
  ASSERT_FALSE(reason.empty());
  for (const rlim_t limit : {rlim_t{1}, static_cast<rlim_t>(whole.size() / 2), static_cast<rlim_t>(whole.size() - 1)}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(path);
    mdr::Trimmer_t trimmer(*in.get());
    try {
      const tst::FileSizeLimit_t full(limit);
      trimmer.Trim(path, kept, nullptr, nullptr);
      ADD_FAILURE() << "trimmed";
    } catch (const mdr::Exception_t& e) {
      EXPECT_EQ(e.GetMessage().find(L"The map index could not be trimmed: its output file " +
                                    glo::NarrowToWide(path, glo::CodePage_t(65001)) + L" could not be made: " + reason),
                0u)
          << glo::WideToNarrow(e.GetMessage(), glo::CodePage_t(65001));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // With room again, the same bytes.
  mdr::Trimmer_t(*in.get()).Trim(path, kept, nullptr, nullptr);
  EXPECT_EQ(mdrtest::ReadFile(path), whole);
}

TEST_F(TrimmerTest, DamagedPackedTablesAreRefused) {
  const std::string path = m_dir.Path("out.mdr").string();
  std::vector<MapDef_t> maps(1);
  maps[0].number = 7;
  struct Case_t {
    const char* what;
    std::uint32_t records;
    std::uint32_t byteSize;
  };
  // Seven layouts are more than the reader holds; a table claiming more
  // bytes than the file has ends inside its items.
  const Case_t cases[] = {{"seven layouts", 7, 1}, {"table past the end", 1, 1000}};
  for (const Case_t& c : cases) {
    MdrFields_t f;
    f.sections[5] = Section(8, 0x8);
    Bytes_t bytes = mdrtest::BuildFamily(f, maps, [&](MdrFields_t& fields, std::uint32_t tailAt) {
      fields.sections[41].recordSize = 20;
      fields.sections[41].data.clear();
      for (std::uint32_t i = 0; i < c.records; ++i) {
        const Bytes_t r = MdrRecord({{tailAt, 4}, {c.byteSize, 4}, {8, 4}, {8, 4}, {0, 4}});
        fields.sections[41].data.insert(fields.sections[41].data.end(), r.begin(), r.end());
      }
      return Bytes_t{1, 2, 3, 4};
    });
    mdrtest::Opened_t in(bytes);
    ASSERT_EQ(in.rc, 0) << c.what;
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_THROW(trimmer.Trim(path, {7}, nullptr, nullptr), mdr::Exception_t) << c.what;
  }
}

// Random byte changes of a whole family: the trim either completes or stops
// with one of its own exceptions, whose text (shown to the user) says in
// words that the index could not be trimmed, wherever it stopped; the
// sanitizers watch every access.
TEST_F(TrimmerTest, MutatedSourcesFailCleanly) {
  std::uint32_t state = 12345;
  auto next = [&]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  const std::string path = m_dir.Path("mutated.mdr").string();
  const std::pair<Bytes_t, std::vector<unsigned>> sources[] = {{Family(), {0x1001, 0x1003}},
                                                               {PointFamily(), {0x2001, 0x2003}}};
  for (const auto& [source, kept] : sources) {
    int completed = 0, failed = 0;
    for (int round = 0; round < 300; ++round) {
      Bytes_t bytes = source;
      const std::uint32_t changes = 1 + next() % 4;
      for (std::uint32_t i = 0; i < changes; ++i) bytes[next() % bytes.size()] = static_cast<std::uint8_t>(next());
      mdrtest::Opened_t in(bytes);
      if (in.rc != 0) continue;
      try {
        mdr::Trimmer_t trimmer(*in.get());
        trimmer.Trim(path, kept, nullptr, nullptr);
        ++completed;
      } catch (const mdr::Exception_t& e) {
        ++failed;
        EXPECT_EQ(e.GetMessage().rfind(L"The map index could not be trimmed: ", 0), 0u)
            << e.GetSourceFile() << ":" << e.GetLine() << " \"" << e.what() << "\"";
      }
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(failed, 0);
  }
}

TEST_F(TrimmerTest, HeaderLengthsOutsideTheBufferAreRefused) {
  for (std::uint16_t length : {1, 661}) {
    MdrFields_t f;
    f.headerLength = length;
    Bytes_t bytes = mapfix::BuildMdr(f);
    mdrtest::Opened_t in(bytes);
    if (in.rc != 0) continue;  // the reader may refuse it first
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_THROW(trimmer.EstimateSize({}), mdr::Exception_t) << length;
  }
}

TEST_F(TrimmerTest, StopsWhenTheCallbackSaysSo) {
  const Bytes_t source = Family();
  mdrtest::Opened_t in(source);
  for (int stopAt : {0, 3}) {
    const std::string path = m_dir.Path("stop" + std::to_string(stopAt)).string();
    mdr::Trimmer_t trimmer(*in.get());
    Counter_t progress;
    progress.stopAt = stopAt;
    EXPECT_THROW(trimmer.Trim(path, {0x1001}, Count, &progress), mdr::Abort_t) << stopAt;
    EXPECT_EQ(progress.seen.size(), static_cast<std::size_t>(stopAt) + 1);
    // What was written stays for the caller to discard; at the first report
    // nothing has been written yet.
    ASSERT_TRUE(std::filesystem::exists(path));
    if (stopAt == 0) {
      EXPECT_EQ(std::filesystem::file_size(path), 0u);
    }
  }
}

TEST_F(TrimmerTest, HeaderPreparationClearsWhatIsNotCarried) {
  MdrFields_t f;
  for (int k : {5, 6, 7, 11, 13, 14, 20, 21, 22, 25, 26, 27, 28, 29, 32, 36})
    f.sections[k] = Section(1, 0xFFFFFFFF, Bytes_t(2, 0));
  f.sections[15].data = {0};
  f.sections[30] = Section(1, 0x30, {1});
  std::vector<MapDef_t> maps(1);
  maps[0].number = 7;
  struct Case_t {
    std::uint32_t flags21, flags22;
    std::uint32_t out21, out22, out28, out29;
  };
  const Case_t cases[] = {{0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0},
                          {0x0000F7FF, 0x0000F7FF, 0xF7FE, 0xF7FE, 0xFFFFFFFE, 0xFFFFFFFE},
                          {0xFFFFFFFF, 0x0000F7FF, 0, 0xF7FE, 0, 0xFFFFFFF6}};
  for (const Case_t& c : cases) {
    f.sections[21].flags = c.flags21;
    f.sections[22].flags = c.flags22;
    mdrtest::Opened_t in(mdrtest::BuildFamily(f, maps));
    ASSERT_EQ(in.rc, 0);
    mdr::Trimmer_t trimmer(*in.get());
    trimmer.ReadSourceHeader();
    trimmer.PrepareNewHeader();
    const Bytes_t h(trimmer.NewHeader(), trimmer.NewHeader() + 660);
    EXPECT_EQ(Le(h, 95, 4), 0xFFFFFFF3u);
    EXPECT_EQ(Le(h, 109, 4), 0xFFFFFFFBu);
    EXPECT_EQ(Le(h, 123, 4), 0xFFFFBFFEu);
    EXPECT_EQ(Le(h, 177, 4), 0xFFFFFFFDu);
    EXPECT_EQ(Le(h, 296, 4), 0xFFFFFFFEu);
    EXPECT_EQ(Le(h, 310, 4), c.out21);
    EXPECT_EQ(Le(h, 324, 4), c.out22);
    EXPECT_EQ(Le(h, 408, 4), c.out28);
    EXPECT_EQ(Le(h, 422, 4), c.out29);
    for (std::uint32_t at = 195; at < 246; ++at) EXPECT_EQ(h[at], 0) << at;
    for (std::uint32_t at = 356; at < 398; ++at) EXPECT_EQ(h[at], 0) << at;
    EXPECT_EQ(Le(h, 426, 4) | Le(h, 430, 4), 0u);
    EXPECT_EQ(Le(h, 434, 2), 1u);  // record size kept
    EXPECT_EQ(Le(h, 470, 4) | Le(h, 474, 4) | Le(h, 526, 4) | Le(h, 530, 4), 0u);
    EXPECT_EQ(Le(h, 0, 2), 660u);
  }
}

TEST_F(TrimmerTest, IndexListsOfOneOrAllMapsComeSorted) {
  MdrFields_t f;
  f.sections[22] = Section(1, 0, Bytes_t(300, 0));  // 300 records: 2-byte items
  std::vector<MapDef_t> maps(3);
  maps[0].number = 1;
  maps[0].lists[7] = {290, 3};
  maps[1].number = 2;
  maps[1].lists[7] = {5};
  maps[2].number = 3;
  maps[2].lists[7] = {1, 260};
  mdrtest::Opened_t in(mdrtest::BuildFamily(f, maps));
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  trimmer.EstimateSize({1, 3});
  std::vector<std::uint32_t> list = {99};
  trimmer.CollectIndexList(list, 7, 0);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 3, 260, 290}));
  trimmer.CollectIndexList(list, 7, 2);
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 260}));
  EXPECT_EQ(trimmer.KeptCount(22), 4u);
  EXPECT_THROW(trimmer.CollectIndexList(list, 9, 0), mdr::Assert_t);
  EXPECT_THROW(trimmer.CollectIndexList(list, 7, 3), mdr::Assert_t);
}

TEST_F(TrimmerTest, KeyedCopiesAndPrefixGroups) {
  MdrFields_t f;
  // Section 4 (kind 2): key of first and last byte.
  f.sections[4] = Section(3, 0, {1, 9, 2, 1, 9, 3, 2, 9, 2});
  std::vector<MapDef_t> maps(1);
  maps[0].number = 7;
  mdrtest::Opened_t in(mdrtest::BuildFamily(f, maps));
  mdr::Trimmer_t trimmer(*in.get());
  trimmer.EstimateSize({7});
  const std::string path = m_dir.Path("out").string();
  trimmer.OpenOutput(path);
  EXPECT_EQ(trimmer.CopyKeyedRecords(0, 2), 0u);  // nothing wanted
  trimmer.WantedKeys().insert(2u << 16 | 1u << 8 | 3u);
  trimmer.WantedKeys().insert(2u << 16 | 2u << 8 | 2u);
  EXPECT_EQ(trimmer.CopyKeyedRecords(0, 2), 6u);
  EXPECT_THROW(trimmer.CopyKeyedRecords(0, 1), mdr::Assert_t);

  mdr::PrefixTable_t group;
  group.flags = mdr::MakeGroupFlags(300, 4, 2);
  group.items.resize(2);
  std::memcpy(group.items[0].key, "ABCD", 4);
  group.items[0].value = 0x102;
  std::memcpy(group.items[1].key, "EFGH", 4);
  group.items[1].value = 7;
  trimmer.PrefixTables().push_back(group);
  EXPECT_EQ(trimmer.WriteSection17(6), 1u + 2 + 12);
  trimmer.CloseOutput();
  const Bytes_t out = mdrtest::ReadFile(path);
  EXPECT_EQ(out, (Bytes_t{1, 9, 3, 2, 9, 2, 2 * 14 + 1, 0x23, 0x23, 'A', 'B', 0, 0, 2, 1, 'E', 'F', 0, 0, 7, 0}));
}

}  // namespace

namespace {

// Three maps (numbers 0x2001-0x2003), each with regions and one country
// whose names the index resolves through sections 13 and 14. Names in
// section 15: "NORTHLAND" at 1, "SOUTHMARK" at 11, "KELDORIA" at 21.
Bytes_t PlaceFamily() {
  MdrFields_t f;
  f.sections[5] = Section(8, 0x8);
  const char names[] = "\0NORTHLAND\0SOUTHMARK\0KELDORIA";
  f.sections[15].data.assign(names, names + sizeof names);
  f.sections[13] = Section(8, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {1, 3}}), MdrRecord({{2, 1}, {1, 2}, {1, 2}, {1, 3}}),
                                MdrRecord({{2, 1}, {2, 2}, {1, 2}, {11, 3}}), MdrRecord({{3, 1}, {1, 2}, {1, 2}, {11, 3}})}));
  f.sections[14] = Section(6, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {21, 3}}), MdrRecord({{2, 1}, {1, 2}, {21, 3}}),
                                MdrRecord({{3, 1}, {1, 2}, {21, 3}})}));
  f.sections[23] = Section(8, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x31, 3}}), MdrRecord({{2, 1}, {1, 2}, {1, 2}, {0x32, 3}}),
                                MdrRecord({{2, 1}, {2, 2}, {1, 2}, {0x33, 3}}), MdrRecord({{3, 1}, {1, 2}, {1, 2}, {0x34, 3}})}));
  f.sections[28] = Section(4, 0x1, Cat({MdrRecord({{1, 1}, {1, 3}}), MdrRecord({{3, 1}, {11, 3}})}));
  f.sections[24] = Section(6, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {0x41, 3}}), MdrRecord({{2, 1}, {1, 2}, {0x42, 3}}),
                                MdrRecord({{3, 1}, {1, 2}, {0x43, 3}})}));
  f.sections[29] = Section(4, 0x1, MdrRecord({{1, 1}, {21, 3}}));
  std::vector<MapDef_t> maps(3);
  for (std::uint32_t i = 0; i < 3; ++i) maps[i].number = 0x2001 + i;
  return mdrtest::BuildFamily(f, maps);
}

}  // namespace

// Cities of maps 0x4001 and 0x4002 in the older layout, each with a
// section-20 index (flag 0x100), though no map keeps a section-20 record.
Bytes_t CityFamily() {
  MdrFields_t f;
  const char names[] = "\0NORTHLAND\0SOUTHMARK\0KELDORIA";
  f.sections[15].data.assign(names, names + sizeof names);
  f.sections[13] = Section(8, 0, Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {1, 3}}), MdrRecord({{2, 1}, {1, 2}, {1, 2}, {11, 3}})}));
  f.sections[14] = Section(6, 0, Cat({MdrRecord({{1, 1}, {1, 2}, {21, 3}}), MdrRecord({{2, 1}, {1, 2}, {21, 3}})}));
  // Map, own number, label, region, name, index into 20.
  f.sections[5] = Section(11, 0x4 | 0x8 | 0x100,
                          Cat({MdrRecord({{1, 1}, {1, 1}, {0x61, 3}, {1, 2}, {1, 3}, {1, 1}}),
                               MdrRecord({{1, 1}, {2, 1}, {0x62, 3}, {1, 2}, {11, 3}, {2, 1}}),
                               MdrRecord({{2, 1}, {3, 1}, {0x63, 3}, {1, 2}, {21, 3}, {2, 1}})}));
  f.sections[20] = Section(4, 0, Cat({MdrRecord({{1, 1}, {0x71, 3}}), MdrRecord({{2, 1}, {0x72, 3}})}));
  std::vector<MapDef_t> maps(2);
  for (std::uint32_t i = 0; i < 2; ++i) maps[i].number = 0x4001 + i;
  maps[0].lists[3] = {1, 2};
  maps[1].lists[3] = {3};
  return mdrtest::BuildFamily(f, maps);
}

// Two tiles of two towns each; each tile numbers its towns in its own order,
// not in the order of their names. Strings: "ASHFORD" at 1, "BRINKTON" at 9,
// "MOSSDALE" at 18, "ORSANT" at 27, "VELDRA" at 34. Tile 1 (0x5001) lies in
// VELDRA (its country 1); tile 2 (0x5002) in ORSANT (1) and VELDRA (2).
Bytes_t TwoTileTowns() {
  MdrFields_t f;
  const char names[] = "\0ASHFORD\0BRINKTON\0MOSSDALE\0ORSANT\0VELDRA";
  f.sections[15].data.assign(names, names + sizeof names);
  // Country names by (map, country).
  f.sections[14] = Section(6, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {34, 3}}), MdrRecord({{2, 1}, {1, 2}, {27, 3}}),
                                MdrRecord({{2, 1}, {2, 2}, {34, 3}})}));
  // Towns by name: map, town number in its tile, label, country (bit 14), name.
  f.sections[5] = Section(10, 0x4 | 0x8,
                          Cat({MdrRecord({{2, 1}, {2, 1}, {0x72, 3}, {0x4001, 2}, {1, 3}}),    // ASHFORD, tile 2
                               MdrRecord({{1, 1}, {2, 1}, {0x62, 3}, {0x4001, 2}, {9, 3}}),    // BRINKTON, tile 1
                               MdrRecord({{2, 1}, {1, 1}, {0x71, 3}, {0x4002, 2}, {9, 3}}),    // BRINKTON, tile 2
                               MdrRecord({{1, 1}, {1, 1}, {0x61, 3}, {0x4001, 2}, {18, 3}})}));  // MOSSDALE, tile 1
  // Countries by name, and one name record for each.
  f.sections[24] = Section(6, 0,
                           Cat({MdrRecord({{2, 1}, {1, 2}, {0x81, 3}}), MdrRecord({{1, 1}, {1, 2}, {0x91, 3}}),
                                MdrRecord({{2, 1}, {2, 2}, {0x92, 3}})}));
  f.sections[29] = Section(4, 0x1, Cat({MdrRecord({{1, 1}, {27, 3}}), MdrRecord({{2, 1}, {34, 3}})}));
  std::vector<MapDef_t> maps(2);
  maps[0].number = 0x5001;
  maps[0].lists[3] = {2, 4};
  maps[1].number = 0x5002;
  maps[1].lists[3] = {1, 3};
  return mdrtest::BuildFamily(f, maps);
}

// A town of section 5 as a trim writes it; bit 23 of the label marks the
// first record of its name.
struct Town_t {
  std::uint32_t map, number, label;
};

// Section 5 of a trimmed index holds exactly these towns, in order.
void ExpectTowns(MDB_mdr_file_type* back, const std::vector<Town_t>& towns) {
  ASSERT_EQ(back->sections[5].count, towns.size());
  for (std::uint32_t n = 1; n <= towns.size(); ++n) {
    MDB_mdr5_record_type r;
    ASSERT_EQ(MDB_read_mdr5_record(back, &r, n), 0);
    const Town_t& t = towns[n - 1];
    EXPECT_EQ((std::array<std::uint32_t, 3>{r.mapIndex, r.place, r.label}),
              (std::array<std::uint32_t, 3>{t.map, t.number, t.label}))
        << n;
  }
}

Bytes_t SectionBytes(const Bytes_t& out, const MDB_mdr_section_type& s) {
  return Bytes_t(out.begin() + s.offset, out.begin() + s.offset + s.size);
}

// A town is named by its index record, not by its number in its tile: the
// first-of-name flags, the city prefixes (section 17) and the cities by
// country (section 25) follow the names.
TEST_F(TrimmerTest, TownsOfSeveralTilesKeepTheirNames) {
  struct Case_t {
    std::vector<unsigned> kept;
    std::vector<Town_t> towns;
    Bytes_t section17;
    Bytes_t section25;
    std::vector<std::uint32_t> citiesOfCountryNames;  // section 29's starts in 25
  };
  const Case_t cases[] = {
      // ASHFORD (2/2), BRINKTON (1/2), BRINKTON (2/1) in the same country, MOSSDALE (1/1).
      {{0x5001, 0x5002},
       {{2, 2, 0x800072}, {1, 2, 0x800062}, {2, 1, 0x71}, {1, 1, 0x800061}},
       {0x17, 0x09, 0x01, 'A', 'S', 1, 'B', 'R', 2, 'M', 'O', 4},
       {1, 2, 4},  // ORSANT: ASHFORD; VELDRA: BRINKTON, MOSSDALE
       {1, 2}},
      {{0x5001}, {{1, 2, 0x800062}, {1, 1, 0x800061}}, {0x11, 0x09, 0x01, 'B', 'R', 1, 'M', 'O', 2}, {1, 2}, {1}},
      {{0x5002}, {{1, 2, 0x800072}, {1, 1, 0x800071}}, {0x11, 0x09, 0x01, 'A', 'S', 1, 'B', 'R', 2}, {1, 2}, {1, 2}},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.kept.size() == 2 ? "both" : c.kept[0] == 0x5001 ? "tile 1" : "tile 2");
    mdrtest::Opened_t in(TwoTileTowns());
    ASSERT_EQ(in.rc, 0);
    mdr::Trimmer_t trimmer(*in.get());
    ASSERT_FALSE(trimmer.V2Layout());
    const std::string path = m_dir.Path("towns.mdr").string();
    trimmer.Trim(path, c.kept, nullptr, nullptr);
    const Bytes_t out = mdrtest::ReadFile(path);
    mdrtest::Opened_t back(out);
    ASSERT_EQ(back.rc, 0);

    ExpectTowns(back.get(), c.towns);
    if (HasFatalFailure()) return;
    EXPECT_EQ(back->sections[5].flags >> 5 & 7u, 1u);  // the city group is group 1
    EXPECT_EQ(SectionBytes(out, back->sections[17]), c.section17);
    const MDB_mdr_section_type& s25 = back->sections[25];
    EXPECT_EQ(s25.recordSize, 1u);
    EXPECT_EQ(SectionBytes(out, s25), c.section25);
    ASSERT_EQ(back->sections[29].count, c.citiesOfCountryNames.size());
    for (std::uint32_t n = 1; n <= c.citiesOfCountryNames.size(); ++n) {
      MDB_mdr29_record_type k;
      ASSERT_EQ(MDB_read_mdr29_record(back.get(), &k, n), 0);
      EXPECT_EQ(k.value25, c.citiesOfCountryNames[n - 1]) << n;
    }
  }
}

// 200 towns whose numbers take one byte: records from 128 on reach the top
// bit of that byte, which the reader takes as a flag; each still names its own town.
TEST_F(TrimmerTest, CityRecordsPastTheirNumberFieldKeepTheirNames) {
  mapfix::TownFamily_t towns;
  towns.tiles = 2;
  towns.townsPerTile = 100;
  towns.numberBytes = 1;
  mdrtest::Opened_t in(mapfix::BuildTownIndex(towns));
  ASSERT_EQ(in.rc, 0);
  ASSERT_EQ(in->sections[5].count, 200u);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("wide.mdr").string();
  trimmer.Trim(path, {0x100, 0x101}, nullptr, nullptr);
  // The city group: an item wherever the first two letters change.
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  for (std::uint32_t g = 0; g < 200; ++g) {
    const std::string key = mapfix::TownName(g, 200).substr(0, 2);
    if (expected.empty() || expected.back().first != key) expected.emplace_back(key, g + 1);
  }
  EXPECT_EQ(mdrtest::CityPrefixes(mdrtest::ReadFile(path)), expected);
}

TEST_F(TrimmerTest, CitiesKeepASection20IndexByteWhenNoStreetRecordIsKept) {
  mdrtest::Opened_t in(CityFamily());
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  ASSERT_FALSE(trimmer.V2Layout());
  const std::string path = m_dir.Path("cities.mdr").string();
  trimmer.Trim(path, {0x4001}, nullptr, nullptr);
  mdrtest::Opened_t back(mdrtest::ReadFile(path));
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back->sections[20].count, 0u);
  ASSERT_EQ(back->sections[5].flags & 0x100u, 0x100u);
  // Map, number, label and the index the reader takes as one byte.
  EXPECT_EQ(back->sections[5].recordSize, 6u);
  ASSERT_EQ(back->sections[5].count, 2u);
  for (std::uint32_t n = 1; n <= 2; ++n) {
    MDB_mdr5_record_type c;
    ASSERT_EQ(MDB_read_mdr5_record(back.get(), &c, n), 0);
    EXPECT_EQ((std::array<std::uint32_t, 3>{c.mapIndex, c.place, c.mdr20Index}), (std::array<std::uint32_t, 3>{1, n, 0}))
        << n;
    EXPECT_EQ(c.label & 0x3FFFFF, 0x60u + n) << n;
  }
}

TEST_F(TrimmerTest, RegionsAndCountriesOfTheKeptMapRereadAfterATrim) {
  mdrtest::Opened_t in(PlaceFamily());
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("places.mdr").string();
  trimmer.Trim(path, {0x2002}, nullptr, nullptr);
  const Bytes_t out = mdrtest::ReadFile(path);
  mdrtest::Opened_t back(out);
  ASSERT_EQ(back.rc, 0);

  // Map 2's two regions, the second under a new region name.
  ASSERT_EQ(back->sections[23].count, 2u);
  const std::uint32_t regions[2][3] = {{1, 1, 0x800032}, {1, 2, 0x800033}};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    MDB_mdr23_record_type r;
    ASSERT_EQ(MDB_read_mdr23_record(back.get(), &r, n), 0);
    EXPECT_EQ(r.mapIndex, regions[n - 1][0]) << n;
    EXPECT_EQ(r.region, regions[n - 1][1]) << n;
    EXPECT_EQ(r.country, 1u) << n;
    EXPECT_EQ(static_cast<std::uint32_t>(r.label), regions[n - 1][2]) << n;
  }
  // Both region names survive, each on its one region; no cities, so no
  // index into section 27.
  ASSERT_EQ(back->sections[28].count, 2u);
  for (std::uint32_t n = 1; n <= 2; ++n) {
    MDB_mdr28_record_type r;
    ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, n), 0);
    EXPECT_EQ(r.firstIndex, n);
    EXPECT_EQ(r.value2x, 0u);
  }
  ASSERT_EQ(back->sections[24].count, 1u);
  MDB_mdr24_record_type c;
  ASSERT_EQ(MDB_read_mdr24_record(back.get(), &c, 1), 0);
  EXPECT_EQ(c.mapIndex, 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(c.label), 0x800042u);
  // The country name points at its region names in section 26: both.
  ASSERT_EQ(back->sections[29].count, 1u);
  MDB_mdr29_record_type k;
  ASSERT_EQ(MDB_read_mdr29_record(back.get(), &k, 1), 0);
  EXPECT_EQ(k.firstIndex, 1u);
  EXPECT_EQ(k.value25, 0u);
  EXPECT_EQ(k.value2x, 1u);
  EXPECT_EQ(back->sections[25].size, 0u);
  EXPECT_EQ(back->sections[27].size, 0u);
  ASSERT_EQ(back->sections[26].size, 2u);
  EXPECT_EQ(Le(out, back->sections[26].offset, 2), 0x0201u);
}

namespace {

// What a newer-layout family may carry besides its names, cities and points.
struct NewerExtras_t {
  bool points = true;      // section-11 records at all
  int blockRecords = -1;   // records of the block at header 624 (none below 0)
  bool entries37 = false;  // section 37 with 300 entries into a one-record section 35
};

// The block-624 value of name record n (0x100 + n) or of city n (0x110 + n)
// as the reader gives it: a block of one record implies 1, of none 0.
std::uint32_t BlockValue(int records, std::uint32_t value) {
  return records > 1 ? value : static_cast<std::uint32_t>(records);
}

// Bytes of that value in a record.
std::uint32_t BlockWidth(int records) { return records > 255 ? 2 : records > 1 ? 1 : 0; }

// A family in the newer layout: three maps, one region (or country) each;
// the name level that carries the street runs is the one under test.
Bytes_t NewerFamily(bool countries, const NewerExtras_t& extras = {}) {
  MdrFields_t f;
  f.sections[1].flags = 0x2;
  f.sections[5] = Section(8, 0x8);
  const char names[] = "\0NORTHLAND\0SOUTHMARK\0KELDORIA";
  f.sections[15].data.assign(names, names + sizeof names);
  f.sections[13] = Section(8, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {1, 3}}),
                                MdrRecord({{2, 1}, {1, 2}, {1, 2}, {1, 3}}),
                                MdrRecord({{3, 1}, {1, 2}, {2, 2}, {11, 3}})}));
  f.sections[14] = Section(6, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {21, 3}}), MdrRecord({{2, 1}, {1, 2}, {21, 3}}),
                                MdrRecord({{3, 1}, {2, 2}, {11, 3}})}));
  if (countries) {
    f.sections[21].flags = 0x800;
    f.sections[24] = Section(6, 0,
                             Cat({MdrRecord({{1, 1}, {1, 2}, {0x41, 3}}), MdrRecord({{2, 1}, {1, 2}, {0x42, 3}}),
                                  MdrRecord({{3, 1}, {2, 2}, {0x43, 3}})}));
    // Into 24, street start, place byte (own run).
    f.sections[29] = Section(3, 0x2 | 0x80, Cat({MdrRecord({{1, 1}, {0, 1}, {0x80, 1}}),
                                                 MdrRecord({{3, 1}, {0, 1}, {0x80, 1}})}));
    f.sections[43] = Section(2, 0x3, {1, 2, 2, 1});
  } else {
    f.sections[22].flags = 0x800;
    // Cities: map, own number, label, region, name, flags byte. City 1 has a
    // (still empty) street list of its own; city 3 refers to none.
    f.sections[5] = Section(11, 0x4 | 0x8 | 0x1000,
                            Cat({MdrRecord({{1, 1}, {1, 1}, {0x51, 3}, {1, 2}, {1, 3}, {0x80, 1}}),
                                 MdrRecord({{2, 1}, {2, 1}, {0x52, 3}, {1, 2}, {1, 3}, {0x80, 1}}),
                                 MdrRecord({{3, 1}, {3, 1}, {0x53, 3}, {1, 2}, {11, 3}, {0x00, 1}})}));
    if (extras.blockRecords >= 0) {
      // Each city and name ends in its index into the block at 624.
      const std::uint32_t w = BlockWidth(extras.blockRecords);
      f.sections[42] = Section(2, 0, Bytes_t(2 * static_cast<std::size_t>(extras.blockRecords), 0xB0));
      f.sections[5].flags |= 0x2000;
      f.sections[5].recordSize += w;
      Bytes_t cities;
      for (std::uint32_t n = 1; n <= 3; ++n) {
        const Bytes_t city(f.sections[5].data.begin() + 11 * (n - 1), f.sections[5].data.begin() + 11 * n);
        cities = Cat({cities, city, MdrRecord({{0x110 + n, w}})});
      }
      f.sections[5].data = cities;
    }
    f.sections[23] = Section(8, 0,
                             Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x31, 3}}),
                                  MdrRecord({{2, 1}, {1, 2}, {1, 2}, {0x32, 3}}),
                                  MdrRecord({{3, 1}, {1, 2}, {2, 2}, {0x33, 3}})}));
    // Into 23, street start or referred name, place byte: name 2 refers to name 1.
    f.sections[28] = Section(3, 0x2 | 0x40, Cat({MdrRecord({{1, 1}, {0, 1}, {0x80, 1}}),
                                                 MdrRecord({{3, 1}, {1, 1}, {0x00, 1}})}));
    if (extras.entries37 || extras.blockRecords >= 0) {
      // Then name 1's start in section 37 (the width of section 35's count)
      // and the index into the block at 624.
      const std::uint32_t w = BlockWidth(extras.blockRecords);
      const std::uint32_t e = extras.entries37 ? 1 : 0;
      f.sections[28].flags |= (e ? 0x80 : 0) | (extras.blockRecords >= 0 ? 0x100 : 0);
      f.sections[28].recordSize += e + w;
      f.sections[28].data = Cat({MdrRecord({{1, 1}, {0, 1}, {0x80, 1}, {1, e}, {0x101, w}}),
                                 MdrRecord({{3, 1}, {1, 1}, {0x00, 1}, {0, e}, {0x102, w}})});
    }
    if (extras.entries37) {
      // Section 36: map 1 (2 bits), a 1-bit value, name 1 (2 bits).
      mapfix::LsbBitWriter_t s36;
      s36.Put(1, 2), s36.Put(1, 1), s36.Put(1, 2);
      f.sections[36] = Section(5, 0, s36.Bytes());
      f.sections[36].size = 5;
      // Section 35: section-36 record 0 (1 bit) and an 8-bit value.
      mapfix::LsbBitWriter_t s35;
      s35.Put(0, 1), s35.Put(0x77, 8);
      f.sections[35] = Section(9, 0, s35.Bytes());
      f.sections[35].size = 9;
      // Section 37: 300 one-bit entries, each naming section-35 record 1.
      mapfix::LsbBitWriter_t s37;
      for (int i = 0; i < 300; ++i) s37.Put(1, 1);
      f.sections[37] = Section(1, 0, s37.Bytes());
      f.sections[37].size = 300;
    }
  }
  // Points: map, body, second field, name; group 1 holds section-10 entries 1-3.
  f.sections[11] = Section(10, 0x2,
                           Cat({MdrRecord({{1, 1}, {0x0A0B01, 3}, {0x10, 3}, {1, 3}}),
                                MdrRecord({{2, 1}, {0x0A0B02, 3}, {0x20, 3}, {1, 3}}),
                                MdrRecord({{3, 1}, {0x0A0B03, 3}, {0x30, 3}, {11, 3}}),
                                MdrRecord({{1, 1}, {0x0A0B04, 3}, {0x40, 3}, {21, 3}})}));
  f.sections[9] = Section(2, 0, {1, 1, 2, 4});
  f.sections[10].data = {5, 0x81, 5, 0x02, 6, 0x83, 7, 0x84};
  std::vector<MapDef_t> maps(3);
  const std::vector<std::uint32_t> points[3] = {{1, 4}, {2}, {3}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    maps[i].number = 0x3001 + i;
    if (extras.points) maps[i].lists[0] = maps[i].lists[1] = points[i];
    if (!countries) maps[i].lists[3] = {i + 1};
  }
  if (extras.entries37) maps[0].lists[8] = {1};
  if (!extras.points) f.sections[11].data.clear();
  return mdrtest::BuildFamily(f, maps);
}

}  // namespace

TEST_F(TrimmerTest, NewerLayoutRegionBranchRereads) {
  mdrtest::Opened_t in(NewerFamily(false));
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  ASSERT_TRUE(trimmer.V2Layout());
  const std::string path = m_dir.Path("newer.mdr").string();
  trimmer.Trim(path, {0x3001, 0x3003}, nullptr, nullptr);
  const Bytes_t out = mdrtest::ReadFile(path);
  mdrtest::Opened_t back(out);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(back->sections[1].count, 2u);
  // Regions of maps 1 and 3, each starting a name run of its own.
  ASSERT_EQ(back->sections[23].count, 2u);
  const std::uint32_t regions[2][2] = {{1, 0x800031}, {2, 0x800033}};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    MDB_mdr23_record_type r;
    ASSERT_EQ(MDB_read_mdr23_record(back.get(), &r, n), 0);
    EXPECT_EQ(r.mapIndex, regions[n - 1][0]) << n;
    EXPECT_EQ(static_cast<std::uint32_t>(r.label), regions[n - 1][1]) << n;
  }
  // Name 1 keeps its own (empty) run; name 2 still refers to name 1.
  ASSERT_EQ(back->sections[28].count, 2u);
  EXPECT_EQ(back->sections[28].flags, 0x26u | 1u << 3 | 0x40u);  // 0x4: section 27 present
  MDB_mdr28_record_type r;
  ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, 1), 0);
  EXPECT_EQ((std::array<std::uint32_t, 3>{r.firstIndex, r.flagD, r.index}), (std::array<std::uint32_t, 3>{1, 1, 0}));
  ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, 2), 0);
  EXPECT_EQ((std::array<std::uint32_t, 3>{r.firstIndex, r.flagD, r.second}), (std::array<std::uint32_t, 3>{2, 0, 1}));
  // The points of group 1 on maps 1 and 3, in the order of their entries.
  ASSERT_EQ(back->sections[11].count, 2u);
  const std::uint32_t points[2][2] = {{1, 0x0A0B01}, {2, 0x0A0B03}};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    MDB_mdr11_record_type p;
    ASSERT_EQ(MDB_read_mdr11_record(back.get(), &p, n), 0);
    EXPECT_EQ(p.mapIndex, points[n - 1][0]) << n;
    EXPECT_EQ(Le(out, back->sections[11].offset + 7 * (n - 1) + 1, 3), points[n - 1][1]) << n;
  }
  EXPECT_EQ(Bytes_t(out.begin() + back->sections[9].offset, out.begin() + back->sections[9].offset + 2),
            (Bytes_t{1, 1}));
  EXPECT_EQ(Bytes_t(out.begin() + back->sections[10].offset, out.begin() + back->sections[10].offset + 4),
            (Bytes_t{5, 0x81, 6, 0x82}));
  // Cities 1 and 3: each starts a name run; city 1 is in name record 1 with
  // its empty list at offset 0, city 3 refers to no kept city.
  ASSERT_EQ(back->sections[5].count, 2u);
  EXPECT_EQ(back->sections[5].flags & ~(7u << 5), 0x10u | 0xC00u | 0x1000u);
  const std::uint32_t cities[2][5] = {{1, 1, 0x800051, 1, 1}, {2, 3, 0x800053, 1, 0}};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    MDB_mdr5_record_type c;
    ASSERT_EQ(MDB_read_mdr5_record(back.get(), &c, n), 0);
    EXPECT_EQ((std::array<std::uint32_t, 5>{c.mapIndex, c.place, c.label, c.mdr28Index, c.kind.flagA}),
              (std::array<std::uint32_t, 5>{cities[n - 1][0], cities[n - 1][1], cities[n - 1][2], cities[n - 1][3],
                                            cities[n - 1][4]}))
        << n;
    EXPECT_EQ(n == 1 ? c.mdr20Number : c.ownNumber, 0u) << n;
  }
  // Section 27 lists the cities of each region name; 28 points into it.
  ASSERT_EQ(back->sections[27].size, 2u);
  EXPECT_EQ(Le(out, back->sections[27].offset, 2), 0x0201u);
  for (std::uint32_t n = 1; n <= 2; ++n) {
    ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, n), 0);
    EXPECT_EQ(r.value2x, n);
  }
  for (const int section : {24, 29, 22, 25, 26, 20, 34, 38, 37})
    EXPECT_EQ(back->sections[section].size, 0u) << section;
}

TEST_F(TrimmerTest, NewerLayoutWithoutPoiRecordsWritesEmptyPoiSections) {
  // No section-11 record: a section-10 entry has no number bytes at all.
  NewerExtras_t extras;
  extras.points = false;
  mdrtest::Opened_t in(NewerFamily(false, extras));
  ASSERT_EQ(in.rc, 0);
  ASSERT_EQ(in->sections[11].count, 0u);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("nopoints.mdr").string();
  trimmer.Trim(path, {0x3001, 0x3003}, nullptr, nullptr);
  mdrtest::Opened_t back(mdrtest::ReadFile(path));
  ASSERT_EQ(back.rc, 0);
  for (const int section : {11, 9, 10, 34}) EXPECT_EQ(back->sections[section].size, 0u) << section;
  EXPECT_EQ(back->sections[28].count, 2u);
}

// The newer layout's fields whose width hangs on another section's count:
// the start in section 37 (section 35's count) and the index into the block
// at 624 (none for a block of one record or none). The reader must find
// each field where the trimmer put it, and no byte left over.
TEST_F(TrimmerTest, NewerLayoutFieldsTakeTheWidthsTheReaderReads) {
  for (const int blockRecords : {-1, 0, 1, 300}) {
    SCOPED_TRACE(blockRecords);
    NewerExtras_t extras;
    extras.entries37 = true;
    extras.blockRecords = blockRecords;
    mdrtest::Opened_t in(NewerFamily(false, extras));
    ASSERT_EQ(in.rc, 0);
    ASSERT_EQ(in->sections[37].count, 300u);
    ASSERT_EQ(in->sections[35].count, 1u);
    mdr::Trimmer_t trimmer(*in.get());
    const std::string path = m_dir.Path("widths.mdr").string();
    trimmer.Trim(path, {0x3001, 0x3003}, nullptr, nullptr);
    const Bytes_t out = mdrtest::ReadFile(path);
    mdrtest::Opened_t back(out);
    ASSERT_EQ(back.rc, 0);
    // All 300 entries stay; section 35 keeps its one record.
    EXPECT_EQ(back->sections[37].count, 300u);
    ASSERT_EQ(back->sections[35].count, 1u);

    const std::uint32_t w = BlockWidth(blockRecords);
    ASSERT_EQ(back->sections[28].count, 2u);
    EXPECT_EQ(back->sections[28].flags & 0x180u, 0x80u | (blockRecords >= 0 ? 0x100u : 0u));
    // Into 23, street, into 27, block offset, layout word, flags byte, start in 37, block.
    EXPECT_EQ(back->sections[28].recordSize, 8u + w);
    for (std::uint32_t n = 1; n <= 2; ++n) {
      MDB_mdr28_record_type r;
      ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, n), 0);
      EXPECT_EQ(r.mdr35Index, n == 1 ? 1u : 0u) << n;
      EXPECT_EQ(r.value42, blockRecords < 0 ? 0u : BlockValue(blockRecords, 0x100 + n)) << n;
    }
    ASSERT_EQ(back->sections[5].count, 2u);
    EXPECT_EQ(back->sections[5].recordSize, 8u + w);
    const std::uint32_t kept[2] = {1, 3};
    for (std::uint32_t n = 1; n <= 2; ++n) {
      MDB_mdr5_record_type c;
      ASSERT_EQ(MDB_read_mdr5_record(back.get(), &c, n), 0);
      EXPECT_EQ(c.value42, blockRecords < 0 ? 0u : BlockValue(blockRecords, 0x110 + kept[n - 1])) << n;
    }
  }
}

TEST_F(TrimmerTest, NewerLayoutAliasOfADroppedNameFailsTheTrim) {
  mdrtest::Opened_t in(NewerFamily(false));
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("alias.mdr").string();
  try {
    trimmer.Trim(path, {0x3003}, nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const mdr::Assert_t& e) {
    EXPECT_NE(std::string(e.what()).find("not kept"), std::string::npos) << e.what();
  }
}

TEST_F(TrimmerTest, NewerLayoutCountryBranchRereads) {
  for (const bool keepThird : {true, false}) {
    mdrtest::Opened_t in(NewerFamily(true));
    ASSERT_EQ(in.rc, 0);
    mdr::Trimmer_t trimmer(*in.get());
    const std::string path = m_dir.Path("countries.mdr").string();
    trimmer.Trim(path, {0x3001, keepThird ? 0x3003u : 0x3002u}, nullptr, nullptr);
    const Bytes_t out = mdrtest::ReadFile(path);
    mdrtest::Opened_t back(out);
    ASSERT_EQ(back.rc, 0);
    ASSERT_EQ(back->sections[24].count, 2u);
    MDB_mdr24_record_type c;
    ASSERT_EQ(MDB_read_mdr24_record(back.get(), &c, 2), 0);
    EXPECT_EQ(c.mapIndex, 2u);
    // Maps 1 and 2 share country 1: one name run, one name.
    EXPECT_EQ(static_cast<std::uint32_t>(c.label), keepThird ? 0x800043u : 0x42u);
    ASSERT_EQ(back->sections[29].count, keepThird ? 2u : 1u);
    EXPECT_EQ(back->sections[29].flags, 0xC6u | 1u << 4);
    MDB_mdr29_record_type k;
    ASSERT_EQ(MDB_read_mdr29_record(back.get(), &k, back->sections[29].count), 0);
    EXPECT_EQ(k.firstIndex, keepThird ? 2u : 1u);
    EXPECT_TRUE(k.flagD);
    // The pairs survive only while both names do.
    ASSERT_EQ(back->sections[43].count, keepThird ? 2u : 0u);
    if (keepThird) {
      std::uint32_t pair[2] = {};
      ASSERT_EQ(MDB_read_mdr43_record(back.get(), 2, pair), 0);
      EXPECT_EQ(pair[0] + pair[1], 3u);
      EXPECT_NE(pair[0], pair[1]);
    }
    for (const int section : {23, 28, 21, 27, 26, 5, 20})
      EXPECT_EQ(back->sections[section].size, 0u) << section;
    EXPECT_EQ(back->sections[11].count, 2u);  // entries 1 and 2, or 1 and 3, of group 1
  }
}

// The same towns in the newer layout, at the region level: tile 1's region 1
// and tile 2's region 1 are both NORTHLAND, tile 2's region 2 is SOUTHMARK,
// all in KELDORIA. Strings: "NORTHLAND" at 1, "SOUTHMARK" at 11, "KELDORIA"
// at 21, "ASHFORD" at 30, "BRINKTON" at 38, "MOSSDALE" at 47.
Bytes_t NewerTwoTileTowns() {
  MdrFields_t f;
  f.sections[1].flags = 0x2;
  f.sections[22].flags = 0x800;
  const char names[] = "\0NORTHLAND\0SOUTHMARK\0KELDORIA\0ASHFORD\0BRINKTON\0MOSSDALE";
  f.sections[15].data.assign(names, names + sizeof names);
  // Regions by (map, region): country, name.
  f.sections[13] = Section(8, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {1, 3}}), MdrRecord({{2, 1}, {1, 2}, {1, 2}, {1, 3}}),
                                MdrRecord({{2, 1}, {2, 2}, {1, 2}, {11, 3}})}));
  f.sections[14] = Section(6, 0, Cat({MdrRecord({{1, 1}, {1, 2}, {21, 3}}), MdrRecord({{2, 1}, {1, 2}, {21, 3}})}));
  // Towns by name: map, number in its tile, label, region, name, flags byte (no street list).
  f.sections[5] = Section(11, 0x4 | 0x8 | 0x1000,
                          Cat({MdrRecord({{2, 1}, {2, 1}, {0x52, 3}, {2, 2}, {30, 3}, {0, 1}}),    // ASHFORD, tile 2
                               MdrRecord({{1, 1}, {2, 1}, {0x42, 3}, {1, 2}, {38, 3}, {0, 1}}),    // BRINKTON, tile 1
                               MdrRecord({{2, 1}, {1, 1}, {0x51, 3}, {1, 2}, {38, 3}, {0, 1}}),    // BRINKTON, tile 2
                               MdrRecord({{1, 1}, {1, 1}, {0x41, 3}, {1, 2}, {47, 3}, {0, 1}})}));  // MOSSDALE, tile 1
  // Regions by name, and a name record of each name with an (empty) run of its own.
  f.sections[23] = Section(8, 0,
                           Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x31, 3}}), MdrRecord({{2, 1}, {1, 2}, {1, 2}, {0x32, 3}}),
                                MdrRecord({{2, 1}, {2, 2}, {1, 2}, {0x33, 3}})}));
  f.sections[28] = Section(3, 0x2 | 0x40, Cat({MdrRecord({{1, 1}, {0, 1}, {0x80, 1}}),
                                               MdrRecord({{3, 1}, {0, 1}, {0x80, 1}})}));
  std::vector<MapDef_t> maps(2);
  maps[0].number = 0x5001;
  maps[0].lists[3] = {2, 4};
  maps[1].number = 0x5002;
  maps[1].lists[3] = {1, 3};
  return mdrtest::BuildFamily(f, maps);
}

TEST_F(TrimmerTest, NewerLayoutTownsOfSeveralTilesKeepTheirNames) {
  struct Case_t {
    std::vector<unsigned> kept;
    std::vector<Town_t> towns;
    Bytes_t section17;
    Bytes_t section27;
    std::vector<std::uint32_t> citiesOfRegionNames;  // section 28's starts in 27
  };
  const Case_t cases[] = {
      // ASHFORD in SOUTHMARK; BRINKTON twice in NORTHLAND: one name run; MOSSDALE.
      {{0x5001, 0x5002},
       {{2, 2, 0x800052}, {1, 2, 0x800042}, {2, 1, 0x51}, {1, 1, 0x800041}},
       {0x17, 0x09, 0x01, 'A', 'S', 1, 'B', 'R', 2, 'M', 'O', 4},
       {2, 4, 1},  // NORTHLAND: BRINKTON, MOSSDALE; SOUTHMARK: ASHFORD
       {1, 3}},
      {{0x5001}, {{1, 2, 0x800042}, {1, 1, 0x800041}}, {0x11, 0x09, 0x01, 'B', 'R', 1, 'M', 'O', 2}, {1, 2}, {1}},
      {{0x5002}, {{1, 2, 0x800052}, {1, 1, 0x800051}}, {0x11, 0x09, 0x01, 'A', 'S', 1, 'B', 'R', 2}, {2, 1}, {1, 2}},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.kept.size() == 2 ? "both" : c.kept[0] == 0x5001 ? "tile 1" : "tile 2");
    mdrtest::Opened_t in(NewerTwoTileTowns());
    ASSERT_EQ(in.rc, 0);
    mdr::Trimmer_t trimmer(*in.get());
    ASSERT_TRUE(trimmer.V2Layout());
    const std::string path = m_dir.Path("newer-towns.mdr").string();
    trimmer.Trim(path, c.kept, nullptr, nullptr);
    const Bytes_t out = mdrtest::ReadFile(path);
    mdrtest::Opened_t back(out);
    ASSERT_EQ(back.rc, 0);

    ExpectTowns(back.get(), c.towns);
    if (HasFatalFailure()) return;
    EXPECT_EQ(SectionBytes(out, back->sections[17]), c.section17);
    EXPECT_EQ(SectionBytes(out, back->sections[27]), c.section27);
    ASSERT_EQ(back->sections[28].count, c.citiesOfRegionNames.size());
    for (std::uint32_t n = 1; n <= c.citiesOfRegionNames.size(); ++n) {
      MDB_mdr28_record_type r;
      ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, n), 0);
      EXPECT_EQ(r.value2x, c.citiesOfRegionNames[n - 1]) << n;
    }
    EXPECT_EQ(back->sections[25].size, 0u);  // the region level lists its cities in 27
  }
}

TEST_F(TrimmerTest, NewerLayoutNeedsExactlyOneStreetLevel) {
  for (const std::uint32_t both : {0u, 1u}) {
    Bytes_t bytes = NewerFamily(false);
    // Section 21's flags: 0x800 marks the newer form as it does for 22.
    const std::uint32_t at = 258 + 14 * 3 + 10;
    bytes[at + 1] = static_cast<std::uint8_t>(both ? 0x08 : 0x00);
    bytes[at + 14 + 1] = static_cast<std::uint8_t>(both ? 0x08 : 0x00);
    mdrtest::Opened_t in(bytes);
    ASSERT_EQ(in.rc, 0);
    mdr::Trimmer_t trimmer(*in.get());
    EXPECT_EQ(trimmer.CompactSection21(), both == 1);
    EXPECT_EQ(trimmer.CompactSection22(), both == 1);
    try {
      trimmer.Trim(m_dir.Path("levels.mdr").string(), {0x3001}, nullptr, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const mdr::Exception_t& e) {
      EXPECT_NE(std::string(e.GetSourceFile()).find("MDR_TrimNewer"), std::string::npos) << e.GetSourceFile();
    }
  }
}
