// MDR section records: which fields the section flags switch on, their
// widths, and the name chain through sections 20-22 and 7.
#include "MdrTest.h"

#include <gtest/gtest.h>

using mapfix::Bytes_t;
using mapfix::MdrFields_t;
using mapfix::MdrRecord;
using mapfix::MdrSection_t;

namespace {

// The record size is taken from the first record, so the records must be equally long. A larger
// count pads the data with zero bytes: the single 16-byte record of section 28 further down
// becomes 300 x 16 = 4800 bytes.
MdrSection_t Section(std::uint32_t flags, const std::vector<Bytes_t>& records, std::uint32_t count = 0) {
  MdrSection_t s;
  s.flags = flags;
  s.recordSize = records.empty() ? 1 : static_cast<std::uint32_t>(records[0].size());
  for (const Bytes_t& r : records) s.data.insert(s.data.end(), r.begin(), r.end());
  if (count > records.size()) s.data.resize(std::size_t{s.recordSize} * count, 0);
  return s;
}

// Gives a section a size but no bytes. It serves where the count matters to the field widths of
// other sections and no record of this one is read.
MdrSection_t Count(std::uint32_t count) {
  MdrSection_t s;
  s.recordSize = 1;
  s.size = count;
  return s;
}

// Three maps: map indexes take one byte.
MdrFields_t Family() {
  MdrFields_t f;
  // Each pair given to MdrRecord is a value and its width in bytes.
  f.sections[1] = Section(0, {MdrRecord({{0x11223344, 4}}), MdrRecord({{2, 4}}), MdrRecord({{3, 4}})});
  return f;
}

TEST(MdrRecordsTest, RecordNumbersAreChecked) {
  MdrFields_t f = Family();
  f.sections[13] = Section(0, {MdrRecord({{1, 1}, {7, 2}, {9, 2}, {0x30, 3}}), MdrRecord({{2, 1}, {8, 2}, {0, 2}, {0x40, 3}})});
  f.sections[43] = Section(1, {MdrRecord({{4, 1}})});
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    mdbtest::OpenMdr_t m(block);
    ASSERT_EQ(m.Open(f), 0);
    // Left uninitialised, so the -1 expected after the refused read of record 0 has to be written
    // by the reader. Records count from 1, and with two of them both 0 and 3 are out of range.
    MDB_mdr13_record_type r;
    EXPECT_EQ(MDB_read_mdr13_record(m.get(), &r, 0), 1);
    EXPECT_EQ(r.stringOffset, -1);
    EXPECT_EQ(MDB_read_mdr13_record(m.get(), &r, 3), 1);
    ASSERT_EQ(MDB_read_mdr13_record(m.get(), &r, 2), 0);
    EXPECT_EQ(r.mapIndex, 2u);
    EXPECT_EQ(r.region, 8);
    EXPECT_EQ(r.stringOffset, 0x40);
    MDB_mdr1_record_type r1;
    ASSERT_EQ(MDB_read_mdr1_record(m.get(), &r1, 1), 0);
    EXPECT_EQ(r1.value, 0x11223344u);
    std::uint32_t pair[2] = {};
    // Past its end section 43 answers 3, where section 13 answers 1. In the valid read the single
    // stored number lands in pair[1], not pair[0].
    EXPECT_EQ(MDB_read_mdr43_record(m.get(), 2, pair), 3);
    EXPECT_EQ(MDB_read_mdr43_record(m.get(), 1, pair), 0);
    EXPECT_EQ(pair[1], 4u);
  }
}

TEST(MdrRecordsTest, NameRecordsOfSection7) {
  struct Case_t {
    std::uint32_t flags;
    Bytes_t record;
    bool wideStrings;
    std::uint32_t label;
    std::int32_t stringOffset;
    std::uint8_t prefix;
    bool tailFlag;
    std::uint32_t tailValue, tailSub;
  };
  // Bit 0 of the flags adds a string offset, which otherwise reads as -1, bit 5 a prefix byte, and
  // bits 6 and 7 the size of the tail. Tail 0x05 has bit 0 set for tailFlag and leaves 0x05 >> 1 =
  // 2. Tail 0x1AA has bit 0 clear, and 0x1AA >> 1 = 0xD5 splits into its low three bits, 5, and
  // 0xD5 >> 3 = 0x1A.
  const Case_t cases[] = {
      {0x0041, MdrRecord({{2, 1}, {0x123456, 3}, {0x10, 3}, {0x05, 1}}), false, 0x123456, 0x10, 0, true, 2, 0},
      {0x0000, MdrRecord({{2, 1}, {0x000777, 3}}), false, 0x777, -1, 0, false, 0, 0},
      {0x0020, MdrRecord({{2, 1}, {0x000777, 3}, {4, 1}}), false, 0x777, -1, 4, false, 0, 0},
      {0x0680, MdrRecord({{2, 1}, {0x000001, 3}, {0x1AA, 2}}), false, 1, -1, 0, false, 0x1A, 5},
      {0x0001, MdrRecord({{2, 1}, {0x000001, 3}, {0x01020304, 4}}), true, 1, 0x01020304, 0, false, 0, 0},
  };
  for (const Case_t& c : cases) {
    MdrFields_t f = Family();
    f.sections[7] = Section(c.flags, {c.record});
    // Offsets into a section 15 of 0x1000000 bytes take four bytes in the record instead of three.
    if (c.wideStrings) f.sections[15] = Count(0x1000000);
    mdbtest::OpenMdr_t m(3);
    ASSERT_EQ(m.Open(f), 0);
    MDB_name_record_type r;
    ASSERT_EQ(MDB_read_mdr7_record(m.get(), &r, 1), 0) << c.flags;
    EXPECT_EQ(r.mapIndex, 2u);
    EXPECT_EQ(r.label, c.label) << c.flags;
    EXPECT_EQ(r.stringOffset, c.stringOffset) << c.flags;
    EXPECT_EQ(r.prefix, c.prefix);
    EXPECT_EQ(r.tailFlag, c.tailFlag) << c.flags;
    EXPECT_EQ(r.tailValue, c.tailValue) << c.flags;
    EXPECT_EQ(r.tailSub, c.tailSub) << c.flags;
  }
}

TEST(MdrRecordsTest, PackedAndFullLinkRecords) {
  struct Case_t {
    int section;
    std::uint32_t flags;
    Bytes_t record;
    int rc;
    std::uint8_t flagByte;
    std::uint32_t index;
  };
  // Packed records keep flag bits below the index: 0x0F with two flag bits gives index 0x0F >> 2 =
  // 3, and with one gives 0x0F >> 1 = 7. With no flag bits the bytes 0x0F, 0x01 are the index
  // 0x10F, low byte first. Bits 17 and 18 together make section 20 a bit array, which the record
  // reader refuses.
  const Case_t cases[] = {
      {20, (1u << 11) | (1u << 15) | (1u << 16), {0x0F}, 0, 0x05, 3},
      {20, (1u << 11) | (1u << 16), {0x0F}, 0, 0x02, 7},
      {20, 1u << 17, {0x0F, 0x01}, 0, 0, 0x10F},
      {20, (1u << 17) | (1u << 18), {0x0F}, 1, 0, 0},
      {21, (1u << 12) | (1u << 16), {0x0F}, 0, 0x01, 7},
      {22, (1u << 12) | (1u << 16) | (1u << 17), {0x0E}, 0, 0x04, 3},
  };
  for (const Case_t& c : cases) {
    MdrFields_t f = Family();
    f.sections[c.section] = Section(c.flags, {c.record});
    mdbtest::OpenMdr_t m;
    ASSERT_EQ(m.Open(f), 0);
    MDB_name_record_type r;
    const int rc = c.section == 20   ? MDB_read_mdr20_record(m.get(), &r, 1)
                   : c.section == 21 ? MDB_read_mdr21_record(m.get(), &r, 1)
                                     : MDB_read_mdr22_record(m.get(), &r, 1);
    ASSERT_EQ(rc, c.rc) << c.section << " " << c.flags;
    // Checked after a refused read as well: flags and index must then be 0 although r starts
    // uninitialised.
    EXPECT_EQ(r.flags, c.flagByte) << c.section << " " << c.flags;
    EXPECT_EQ(r.index, c.index) << c.section << " " << c.flags;
  }
  // The full form: map index, label, string offset, a byte and a tail.
  MdrFields_t f = Family();
  f.sections[21] = Section(0x01 | 0x04 | 0x10 | (2u << 6), {MdrRecord({{3, 1}, {0x222222, 3}, {0x99, 3}, {6, 1}, {0x1B, 2}})});
  mdbtest::OpenMdr_t m;
  ASSERT_EQ(m.Open(f), 0);
  MDB_name_record_type r;
  ASSERT_EQ(MDB_read_mdr21_record(m.get(), &r, 1), 0);
  EXPECT_EQ(r.mapIndex, 3u);
  EXPECT_EQ(r.label, 0x222222u);
  EXPECT_EQ(r.stringOffset, 0x99);
  EXPECT_EQ(r.prefix, 6);
  EXPECT_TRUE(r.tailFlag);
  EXPECT_EQ(r.tailSub, 1u);  // 0x1B >> 1 = 0b1101: low two bits 01
  EXPECT_EQ(r.tailValue, 3u);
}

TEST(MdrRecordsTest, PlaceRecordsOfSection11) {
  struct Case_t {
    std::uint32_t flags;
    Bytes_t record;
    int rc;
    std::uint32_t object, label, place;
    std::int32_t stringOffset;
    bool a, b;
    std::uint8_t kind;
  };
  // Object 0x123407 becomes 0x12340007: the upper 16 bits go to the top and the low byte stays.
  // Label 0x812345 has its top bit moved to bit 31, giving 0x80012345. In the four-byte object,
  // bit 31 moves to bit 15 and 0x1234 to the upper half, giving 0x12348ABC. Kind byte 0x85 has bit
  // 7 set for flag A, bit 6 clear for flag B, and kind 5; without that byte both flags are true.
  const Case_t cases[] = {
      {0, MdrRecord({{1, 1}, {0x123407, 3}, {0x812345, 3}}), 0, 0x12340007, 0x80012345, 0, -1, true, true, 0},
      {(1u << 8) | (1u << 9), MdrRecord({{1, 1}, {0x80000000u | (0x1234u << 12) | 0xABC, 4}, {0x00ABCDEF, 4}}), 0,
       0x12348ABC, 0xABCDEF, 0, -1, true, true, 0},
      {1 | (1u << 2) | 2 | (1u << 10), MdrRecord({{1, 1}, {0, 3}, {5, 3}, {0x8005, 3}, {0x77, 3}, {0x85, 1}}), 0, 0, 5,
       0x8005, 0x77, true, false, 5},
      // A label pointing into section 34: its record 5 replaces the label and kind.
      {(1u << 11) | 2, MdrRecord({{1, 1}, {0, 3}, {0x400005, 3}, {0x12, 3}}), 0, 0, 0x345678, 0, 0x12, false, true, 9},
      {(1u << 11) | 2, MdrRecord({{1, 1}, {0, 3}, {0x400009, 3}, {0x12, 3}}), 1, 0, 0x400009, 0, -1, true, true, 0},
  };
  for (const Case_t& c : cases) {
    MdrFields_t f = Family();
    f.sections[11] = Section(c.flags, {c.record});
    // Only the fifth record has content, so a link followed one record off would give label 0.
    // Link 0x400005 is bit 22 plus record number 5. Record 9 does not exist, and that read ends
    // with the label unresolved and the string offset still -1 although the record stores 0x12:
    // the link is followed before the offset is delivered.
    std::vector<Bytes_t> r34(5, MdrRecord({{0, 3}, {0, 1}}));
    r34[4] = MdrRecord({{0x345678, 3}, {0x49, 1}});
    f.sections[34] = Section(0, r34);
    for (std::uint32_t block : mdbtest::ViewSizes()) {
      mdbtest::OpenMdr_t m(block);
      ASSERT_EQ(m.Open(f), 0);
      MDB_mdr11_record_type r;
      ASSERT_EQ(MDB_read_mdr11_record(m.get(), &r, 1), c.rc) << c.flags;
      EXPECT_EQ(r.object, c.object) << c.flags;
      EXPECT_EQ(r.label, c.label) << c.flags;
      EXPECT_EQ(r.place, c.place) << c.flags;
      EXPECT_EQ(r.stringOffset, c.stringOffset) << c.flags;
      EXPECT_EQ(r.kind.flagA, c.a) << c.flags;
      EXPECT_EQ(r.kind.flagB, c.b) << c.flags;
      EXPECT_EQ(r.kind.kind, c.kind) << c.flags;
    }
  }
}

TEST(MdrRecordsTest, CityRecordsOfSection5) {
  MdrFields_t f = Family();
  // The counts decide index widths in the records below: 300 needs two bytes for a section-20
  // index, while 5 fits a section-28 index in one.
  f.sections[20] = Count(300);
  f.sections[28] = Count(5);
  f.sections[42] = Count(1);
  const std::uint32_t flags = 1 | 4 | 8 | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 12) | (1u << 13);
  f.sections[5] = Section(flags, {MdrRecord({{2, 1}, {0x8005, 2}, {0x10, 3}, {0x4005, 2}, {0x66, 3}, {0x0123, 2}, {4, 1}, {0x40, 1}}),
                                  MdrRecord({{2, 1}, {0x0007, 2}, {0x10, 3}, {0x0006, 2}, {0x67, 3}, {0x0124, 2}, {4, 1}, {0xC0, 1}})});
  mdbtest::OpenMdr_t m;
  ASSERT_EQ(m.Open(f), 0);
  MDB_mdr5_record_type r;
  ASSERT_EQ(MDB_read_mdr5_record(m.get(), &r, 1), 0);
  // The top bit of the stored 0x8005 goes to country and the rest is the place.
  EXPECT_EQ(r.place, 5u);
  EXPECT_TRUE(r.country);
  EXPECT_EQ(r.label, 0x10u);
  EXPECT_EQ(r.value16, 0x4005);
  EXPECT_EQ(r.stringOffset, 0x66);
  EXPECT_EQ(r.mdr28Index, 4u);
  EXPECT_FALSE(r.kind.flagA);
  EXPECT_EQ(r.ownNumber, 0x123u);  // flag A clear: the section-20 index names the record
  EXPECT_EQ(r.mdr20Index, 0u);
  EXPECT_EQ(r.value42, 1u);  // one record in section 42: nothing read
  ASSERT_EQ(MDB_read_mdr5_record(m.get(), &r, 2), 0);
  EXPECT_EQ(r.place, 7u);
  EXPECT_FALSE(r.country);
  // Kind byte 0xC0 sets flag A, so the record goes by its own number, 2, and the stored index is
  // delivered in mdr20Index instead.
  EXPECT_EQ(r.ownNumber, 2u);
  EXPECT_EQ(r.mdr20Index, 0x124u);

  // Flags bit 11: a number as wide as section 20's size.
  MdrFields_t g = Family();
  // A size of 0x100 no longer fits in one byte, so the number takes two. The kind byte of 0 leaves
  // flag A clear, which makes that number ownNumber as well.
  g.sections[20] = Count(0x100);
  g.sections[5] = Section((1u << 11) | (1u << 12), {MdrRecord({{1, 1}, {3, 1}, {0x10, 3}, {0x0203, 2}, {0x00, 1}})});
  mdbtest::OpenMdr_t n;
  ASSERT_EQ(n.Open(g), 0);
  ASSERT_EQ(MDB_read_mdr5_record(n.get(), &r, 1), 0);
  EXPECT_EQ(r.mdr20Number, 0x203u);
  EXPECT_EQ(r.ownNumber, 0x203u);
  EXPECT_EQ(r.stringOffset, -1);
}

TEST(MdrRecordsTest, RegionGroupsOfSections28And29) {
  MdrFields_t f = Family();
  // These sections exist for their counts and record sizes: an index into 10 records takes one
  // byte, into 300 two and into 70000 three. The value2x field is two bytes wide in section 28 and
  // three in section 29, matching the records of sections 27 and 26.
  f.sections[23] = Count(10);
  f.sections[21] = Count(2);
  f.sections[27] = Section(0, {MdrRecord({{0, 2}})});
  f.sections[35] = Count(3);
  f.sections[42] = Count(300);
  const std::uint32_t flags28 = 1 | 2 | 4 | (2u << 3) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8);
  // Section 28 holds 300 records, so its own count sets the index width.
  f.sections[28] = Section(flags28, {MdrRecord({{9, 1}, {0x55, 3}, {0x0102, 2}, {0xBEEF, 2}, {0x0304, 2}, {0x0506, 2}, {0x45, 1}, {2, 1}, {0x0129, 2}})}, 300);
  f.sections[24] = Count(3);
  f.sections[22] = Count(70000);
  f.sections[25] = Section(0, {MdrRecord({{0, 1}})});
  f.sections[26] = Section(0, {MdrRecord({{0, 3}})});
  const std::uint32_t flags29 = 1 | 2 | 4 | 8 | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9);
  f.sections[29] = Section(flags29, {MdrRecord({{2, 1}, {0x56, 3}, {0x010203, 3}, {0x7, 1}, {0x0A0B0C, 3}, {0x4, 1}, {0x1234, 2}, {0x81, 1}, {1, 1}, {0x050607, 3}})});
  mdbtest::OpenMdr_t m(7);
  ASSERT_EQ(m.Open(f), 0);
  MDB_mdr28_record_type r;
  ASSERT_EQ(MDB_read_mdr28_record(m.get(), &r, 1), 0);
  EXPECT_EQ(r.firstIndex, 9u);
  EXPECT_EQ(r.stringOffset, 0x55);
  EXPECT_EQ(r.index, 0u);  // byte 0x45 has bit 7 clear: the index moves on
  EXPECT_EQ(r.second, 0x0102u);
  EXPECT_EQ(r.value2x, 0xBEEFu);
  EXPECT_EQ(r.number, 0x0304u);
  EXPECT_EQ(r.value16, 0x0506);
  EXPECT_FALSE(r.flagD);
  EXPECT_TRUE(r.flagE);
  EXPECT_EQ(r.kind, 5);
  EXPECT_EQ(r.mdr35Index, 2u);
  EXPECT_EQ(r.value42, 0x129u);

  ASSERT_EQ(MDB_read_mdr29_record(m.get(), &r, 1), 0);
  EXPECT_EQ(r.firstIndex, 2u);
  EXPECT_EQ(r.stringOffset, 0x56);
  // Byte 0x81 has bit 7 set, so the stored index stays in index, unlike in the section-28 record
  // above, where it was moved to second.
  EXPECT_EQ(r.index, 0x010203u);
  EXPECT_EQ(r.value25, 7u);
  EXPECT_EQ(r.value2x, 0x0A0B0Cu);
  EXPECT_EQ(r.number, 4u);
  EXPECT_EQ(r.value16, 0x1234);
  EXPECT_TRUE(r.flagD);
  EXPECT_FALSE(r.flagE);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.mdr35Index, 1u);
  EXPECT_EQ(r.mdr22Index, 0x050607u);
}

TEST(MdrRecordsTest, Section43PairsAndSection20BitArray) {
  MdrFields_t f = Family();
  // With 300 records here, the numbers in a section-43 pair are two bytes wide. The first one
  // stored is delivered in pair[1] and the second in pair[0].
  f.sections[29] = Count(300);
  f.sections[43] = Section(3, {MdrRecord({{0x0102, 2}, {0x0304, 2}})});
  f.sections[43].recordSize = 4;
  mapfix::LsbBitWriter_t bits;
  const std::uint32_t items[] = {3, 17, 31, 0, 9, 22};
  bits.Put(0xFFFF, 16);  // two bytes before the array
  // After the 16 filler bits, item i starts at bit 16 + 5i. Item 3 covers bits 31 to 35 and so
  // crosses a byte border. The reads below pass the start byte 2, the width 5 and the item number
  // from 0.
  for (std::uint32_t v : items) bits.Put(v, 5);
  MdrSection_t s20;
  s20.flags = (1u << 17) | (1u << 18);
  s20.recordSize = 1;
  s20.data = bits.Bytes();
  f.sections[20] = s20;
  for (std::uint32_t block : mdbtest::ViewSizes()) {
    mdbtest::OpenMdr_t m(block);
    ASSERT_EQ(m.Open(f), 0);
    std::uint32_t pair[2] = {};
    ASSERT_EQ(MDB_read_mdr43_record(m.get(), 1, pair), 0);
    EXPECT_EQ(pair[1], 0x0102u);
    EXPECT_EQ(pair[0], 0x0304u);
    for (std::uint32_t i = 0; i < 6; ++i) {
      std::uint32_t v = 99;
      ASSERT_EQ(MDB_read_mdr20_bits(m.get(), &v, 2, 5, i), 0);
      EXPECT_EQ(v, items[i]) << i;
    }
    std::uint32_t v = 99;
    // A width of 33 does not fit the 32-bit result. The read must fail and also replace the 99
    // with 0.
    EXPECT_EQ(MDB_read_mdr20_bits(m.get(), &v, 2, 33, 0), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(MDB_read_mdr20_bits(m.get(), &v, 2, 5, 1000), 1);  // beyond the file
    MDB_name_record_type r;
    // The section is flagged as a bit array, so even record 1 cannot be read as an ordinary
    // record.
    EXPECT_EQ(MDB_read_mdr20_record(m.get(), &r, 1), 1);
  }
}

// Section 7 names 1-4, section 21 and 22 links to them, section 20 links to
// section 21 or 22.
MdrFields_t Chain(std::uint32_t flags20, bool with21, bool with22) {
  MdrFields_t f = Family();
  std::vector<Bytes_t> names;
  // Name i has string offset 0x10 x i, so the offset alone tells which name a chain ended at.
  for (std::uint32_t i = 1; i <= 4; ++i) names.push_back(MdrRecord({{1, 1}, {0x100 * i, 3}, {0x10 * i, 3}}));
  f.sections[7] = Section(1, names);
  // Each section maps its numbers differently, so a skipped or wrong step ends at another name.
  // Section 21 sends 1, 2, 3 to names 4, 3, 2, section 22 sends 1, 2 to names 1, 2, and section 20
  // sends 1, 2, 3 to 2, 3, 1.
  if (with21) f.sections[21] = Section(1u << 12, {{4 << 0}, {3}, {2}});
  if (with22) f.sections[22] = Section(1u << 12, {{1}, {2}});
  f.sections[20] = Section(flags20, {{2}, {3}, {1}});
  return f;
}

TEST(MdrRecordsTest, NameChain) {
  struct Case_t {
    std::uint32_t flags20;
    bool with21, with22;
    int kind;
    std::uint32_t n;
    bool bitArray;
    int rc;
    std::int32_t stringOffset;  // identifies the section-7 record reached
    std::uint32_t index;
  };
  // The kind picks the section to start in: 0 for 7, 1 for 20, 2 for 21 and 3 for 22, while 5 is
  // refused. From section 20, flags bit 17 leads through section 21, or through 22 when there is
  // no 21, and fails with neither. Bit 11 leads straight to section 7.
  const Case_t cases[] = {
      {0, true, true, 0, 3, false, 0, 0x30, 0},
      {0, true, true, 2, 1, false, 0, 0x40, 0},         // section 21 record 1 -> name 4
      {0, true, true, 3, 2, false, 0, 0x20, 0},         // section 22 record 2 -> name 2
      {1u << 17, true, true, 1, 1, false, 0, 0x30, 0},  // 20:1 -> 21:2 -> name 3
      {1u << 17, false, true, 1, 3, false, 0, 0x10, 0}, // 20:3 -> 22:1 -> name 1
      {1u << 17, false, false, 1, 1, false, 1, -1, 0},
      {1u << 11, true, true, 1, 2, false, 0, 0x30, 0},  // 20:2 -> name 3
      {0, true, true, 1, 2, false, 0, -1, 0},           // full form: the section-20 record itself
      {0, true, true, 5, 1, false, 1, -1, 0},
      {0, true, true, 0, 5, false, 1, -1, 0},
  };
  for (const Case_t& c : cases) {
    MdrFields_t f = Chain(c.flags20, c.with21, c.with22);
    // With flags 0 a section-20 record holds a map index and a label, for which the one-byte links
    // from Chain are too short. These records carry no string offset, hence the -1 with result 0.
    if (c.flags20 == 0) f.sections[20] = Section(0, {MdrRecord({{1, 1}, {5, 3}}), MdrRecord({{2, 1}, {6, 3}})});
    mdbtest::OpenMdr_t m;
    ASSERT_EQ(m.Open(f), 0);
    MDB_name_record_type r;
    EXPECT_EQ(MDB_read_name_chain(m.get(), &r, c.n, c.kind, nullptr), c.rc) << c.kind << " " << c.n;
    EXPECT_EQ(r.stringOffset, c.stringOffset) << c.kind << " " << c.n;
  }
  // Through the bit array: item n - 1 plus the start number is the record
  // of section 21.
  MdrFields_t f = Chain(0, true, false);
  mapfix::LsbBitWriter_t bits;
  for (std::uint32_t v : {1u, 0u, 2u}) bits.Put(v, 3);
  f.sections[20].flags = (1u << 17) | (1u << 18);
  f.sections[20].data = bits.Bytes();
  f.sections[20].recordSize = 1;
  mdbtest::OpenMdr_t m;
  ASSERT_EQ(m.Open(f), 0);
  // The array starts at byte 0, has three bits per item and adds the start number 1 to each.
  const MDB_bit_array_type array{0, 3, 1};
  MDB_name_record_type r;
  ASSERT_EQ(MDB_read_name_chain(m.get(), &r, 1, 1, &array), 0);
  EXPECT_EQ(r.stringOffset, 0x30);  // item 1 + 1 = 21:2 -> name 3
  ASSERT_EQ(MDB_read_name_chain(m.get(), &r, 3, 1, &array), 0);
  EXPECT_EQ(r.stringOffset, 0x20);  // item 2 + 1 = 21:3 -> name 2
  ASSERT_EQ(MDB_read_name_chain(m.get(), &r, 2, 1, &array), 0);
  EXPECT_EQ(r.stringOffset, 0x40);  // item 0 + 1 = 21:1 -> name 4
  // Number 0 would ask for item -1, so the read has to be refused.
  EXPECT_EQ(MDB_read_name_chain(m.get(), &r, 0, 1, &array), 1);
}

}  // namespace
