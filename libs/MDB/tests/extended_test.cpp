// Extended objects: the extra-data kinds and their layouts, the span and pair
// lists behind kinds 7 and 8, extended lines and areas, and the walk over
// extended points with its point groups.
#include <gtest/gtest.h>

#include <functional>

#include "MDB_Geometry.h"
#include "ObjTest.h"

using mapfix::Bytes_t;
using mapfix::LeWriter_t;
using mapfix::ObjMap_t;
using mapfix::ObjSubdivision_t;
using mapfix::PackedStream_t;
using mdbtest::U24;

namespace {

// Joins byte strings in the given order, so a block can be written as head byte, length and data
// side by side. Parts are copied and may be empty: SelfStream passes and rest arguments of {} add
// nothing.
Bytes_t Cat(std::initializer_list<Bytes_t> parts) {
  Bytes_t out;
  for (const Bytes_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Narrows the size to 32 bits before encoding, so lengths taken from size() can be passed
// directly. The encoded length takes more than one byte for larger values, which is why position
// sums further down use Varint(...).size() or rely on a length being small.
Bytes_t Varint(std::size_t n) { return mapfix::EncodeVarint(static_cast<std::uint32_t>(n)); }

// The kind hangs on class, type and subtype together. Type 0x86 of class 2 gives kind 16, 5 or 1
// depending on the subtype, and type 0x101 with subtype 0 is kind 7 for class 18 but kind 1 for
// class 12. Kind 1 is the answer where no special layout applies. Subtypes above 31 occur too: 32
// + 3 with type 0x101 is still kind 7.
TEST(ExtraDataTest, KindTable) {
  struct Row_t {
    std::uint32_t objectClass, type, subtype;
    std::uint8_t kind;
  };
  const Row_t rows[] = {
      {18, 0x103, 1, 2},  {18, 0x103, 12, 2},  {18, 0x103, 13, 2}, {18, 0x103, 0, 3},      {18, 0x103, 31, 3},
      {2, 0x86, 19, 16},  {2, 0x86, 1, 5},     {2, 0x86, 10, 5},   {2, 0x86, 2, 1},        {2, 0x81, 5, 3},
      {2, 0x81, 4, 11},   {12, 0x41, 8, 6},    {12, 0x41, 9, 11},  {12, 0x41, 6, 3},       {12, 0x41, 0, 1},
      {18, 0x109, 3, 10}, {18, 0x109, 2, 12},  {18, 0x109, 4, 1},  {18, 0x10B, 0, 14},     {18, 0x114, 31, 14},
      {18, 0x112, 0, 1},  {18, 0x107, 13, 15}, {2, 0x8D, 3, 17},   {2, 0x92, 0, 18},       {2, 0x92, 1, 1},
      {12, 0x46, 30, 4},  {18, 0x105, 7, 5},   {18, 0x101, 0, 7},  {18, 0x102, 5, 8},      {18, 0x104, 2, 9},
      {2, 0x8E, 17, 12},  {2, 0x87, 4, 12},    {12, 0x43, 6, 2},   {18, 0x101, 32 + 3, 7}, {12, 0x101, 0, 1},
  };
  for (const Row_t& r : rows)
    EXPECT_EQ(r.kind, MDB_extra_data_kind(r.objectClass, r.type, r.subtype))
        << r.objectClass << " " << std::hex << r.type << " " << std::dec << r.subtype;
}

// One block and what reading it must give. The block holds everything from the head byte to its
// last data byte, since its size decides the expected end position. When result is not 0, kind and
// check are not looked at.
struct ExtraCase_t {
  const char* what;
  std::uint32_t objectClass, type, subtype;
  Bytes_t block;
  std::uint8_t kind;
  std::function<void(const MDB_extra_data_type&)> check;
  int result = 0;
};

// The block at position 3 of a file whose other bytes are 0xEE.
void RunExtra(const ExtraCase_t& c, std::uint32_t lblCount = 0, std::uint32_t regions = 0) {
  SCOPED_TRACE(c.what);
  // The filler on both sides makes a read that starts early or runs late pick up 0xEE, which the
  // expected values would not match. The six bytes behind also keep an overlong read inside the
  // file, so it has to be refused by the block's own length and not by the end of the file.
  Bytes_t file = Cat({Bytes_t(3, 0xEE), c.block, Bytes_t(6, 0xEE)});
  auto map = std::make_unique<MDB_work_area_tag_type>();
  map->rgn = mdbtest::Mem(file, 5);
  // These two counts decide how many bytes an index in the block takes. Left at 0 they suit the
  // layouts without such an index.
  map->lblHeader.tables346[3].count = lblCount;
  map->lblHeader.regions.count = regions;
  std::int64_t position = 3;
  MDB_extra_data_type out;
  ASSERT_EQ(c.result, MDB_read_extra_data(map.get(), c.objectClass, c.type, c.subtype, &position, &out));
  // After a failed read neither the position nor the output is checked, so the tests promise
  // nothing about them.
  if (c.result != 0) return;
  EXPECT_EQ(3 + static_cast<std::int64_t>(c.block.size()), position);
  EXPECT_EQ(c.kind, out.kind);
  EXPECT_EQ(3u, out.start);
  if (c.check) c.check(out);
  // Without an output the position moves the same way.
  std::int64_t skip = 3;
  ASSERT_EQ(0, MDB_read_extra_data(map.get(), c.objectClass, c.type, c.subtype, &skip, nullptr));
  EXPECT_EQ(position, skip);
}

TEST(ExtraDataTest, LengthsFromTheHeadByte) {
  // The top three bits of the head byte give the length. 0 to 3 mean no data (0x7F >> 5 is 3), 4
  // is one byte, 5 is two, 6 is three, and 7 means that a varint length follows. The low five bits
  // play no part in it, so 0x9F still has one byte. Type 0x1FF has no layout of its own, which
  // leaves kind 1 and only the length to check.
  const ExtraCase_t cases[] = {
      {"0x7F: no data", 18, 0x1FF, 0, {0x7F}, 1, nullptr},
      {"0x9F: one byte", 18, 0x1FF, 0, {0x9F, 1}, 1, nullptr},
      {"0xA0: two", 18, 0x1FF, 0, {0xA0, 1, 2}, 1, nullptr},
      {"0xDF: three", 18, 0x1FF, 0, {0xDF, 1, 2, 3}, 1, nullptr},
      {"0xE0: long form", 18, 0x1FF, 0, Cat({{0xE0}, Varint(5), Bytes_t(5, 9)}), 1, nullptr},
      {"0xE0: long form, two-byte length", 18, 0x1FF, 0, Cat({{0xE0}, mapfix::EncodeVarint(200), Bytes_t(200, 9)}), 1,
       nullptr},
  };
  for (const ExtraCase_t& c : cases) RunExtra(c);
}

// The kind read can differ from the kind in the table. Types of kind 2 or 3 turn into 13 when the
// block holds two numbers, and a length the layout has no use for gives kind 1 with result 0, as
// with two data bytes for kind 4. A layout that starts but lacks a part it announced fails with 1
// instead.
TEST(ExtraDataTest, KindLayouts) {
  using E = MDB_extra_data_type;
  // Low bits of the head byte often complete a number from the data, as its high part in kind 11
  // (0x85 0x01 is 0x501) and kind 12 (0xA5 0x34 0x12 is 0x51234), but as its low part in kind 10,
  // where 0xA3 gives the 3 in 3 + (0x0201 << 5). Kind 3 is signed: 0x31234 has bit 17 set, so
  // 0x40000 is taken off. Kind 14 holds either a reference, with the top bits of 0xD2 dropped to
  // leave 0x12, or the position of its first data byte, 3 + 1, marked by bit 31.
  const ExtraCase_t cases[] = {
      {"kind 2, in the head byte",
       18,
       0x103,
       1,
       {0x45},
       2,
       [](const E& e) {
         // 0x45 has no data bytes, so both numbers come out of it: 0x45 >> 5 is 2 and the low bits
         // are 5.
         EXPECT_EQ(2u, e.mark);
         EXPECT_EQ(5, e.value);
       }},
      {"kind 2, one byte",
       18,
       0x103,
       1,
       {0x8B, 0x10},
       2,
       [](const E& e) {
         // 0x8B is 100 01 011 in bits: length code 4, then 1 for the mark, then 3 as the high part
         // of the value, so 3 << 8 | 0x10 is 0x310.
         EXPECT_EQ(1u, e.mark);
         EXPECT_EQ(0x310, e.value);
       }},
      {"kind 2, two numbers of 8 bits and a top bit each",
       18,
       0x103,
       1,
       {0xA5, 0x34, 0x12},
       13,
       [](const E& e) {
         // The data bytes give 0x34 and 0x12. The 0x100 in the first number comes from a set bit
         // of the head byte, while the second number's top bit is clear.
         EXPECT_EQ(0x134u, e.first);
         EXPECT_EQ(0x12u, e.second);
       }},
      {"kind 3, a signed 18-bit value",
       18,
       0x103,
       0,
       {0xA3, 0x34, 0x12},
       3,
       [](const E& e) { EXPECT_EQ(0x31234 - 0x40000, e.value); }},
      {"kind 3, long form: two 3-byte numbers", 18, 0x103, 0, Cat({{0xE3}, Varint(6), {1, 2, 3, 4, 5, 6}}), 13,
       [](const E& e) {
         // The long form has no room problem, so both numbers are whole three-byte values, low
         // byte first: 1, 2, 3 is 0x030201.
         EXPECT_EQ(1u, e.group);
         EXPECT_EQ(0x030201u, e.first);
         EXPECT_EQ(0x060504u, e.second);
       }},
      {"kind 4, one byte",
       12,
       0x44,
       0,
       {0x87, 0x1B},
       4,
       [](const E& e) {
         // The 7 is the head byte's low part, 0x87 & 0x1F. The data byte 0x1B is 3 + (3 << 3),
         // which gives the two threes.
         EXPECT_EQ(7u, e.a);
         EXPECT_EQ(3u, e.b);
         EXPECT_EQ(3u, e.e);
       }},
      {"kind 4, two bytes do not fit", 12, 0x44, 0, {0xA7, 0x1B, 0x00}, 1, [](const E& e) { EXPECT_EQ(0u, e.a); }},
      {"kind 5", 18, 0x105, 0, {0x3C}, 5, [](const E& e) { EXPECT_EQ(0xCu, e.a); }},
      {"kind 6, a 16-bit number",
       12,
       0x41,
       8,
       {0xC6, 0x02, 0x34, 0x12},
       6,
       [](const E& e) {
         // Length code 6 means three data bytes: 0x02 for the value and 0x34 0x12 for the number,
         // low byte first. Bit 8 of the value has to come from the head byte. With 0xA6 there are
         // just two data bytes, the number is cut short and the read fails, as a case below shows.
         EXPECT_EQ(0x102, e.value);
         EXPECT_EQ(2u, e.mark);
         EXPECT_EQ(0x1234u, e.number);
       }},
      {"kind 6, long form with every part", 12, 0x41, 8,
       Cat({{0xE0}, Varint(7), {0x80, 0x07, 0x05, 0x03, 0x34, 0x12, 0x5C}}), 6,
       [](const E& e) {
         // The second data byte, 0x07, announces the optional parts. Its bit 2 stands for the
         // nibble byte at the end, here 0x5C with low nibble 0xC and high nibble 5. The next case
         // sets that bit alone, ends the block right there and must fail.
         EXPECT_EQ(0x80, e.value);
         EXPECT_EQ(2u + 256 * 3, e.count);
         EXPECT_EQ(0x1234u, e.number);
         EXPECT_EQ(0xC, e.nibbleLow);
         EXPECT_EQ(5, e.nibbleHigh);
       }},
      {"kind 6, long form missing its nibble byte", 12, 0x41, 8, Cat({{0xE0}, Varint(2), {0x80, 0x04}}), 6, nullptr, 1},
      {"kind 6, a 16-bit number that does not fit", 12, 0x41, 8, {0xA6, 0x02, 0x34}, 6, nullptr, 1},
      {"kind 8, a one-byte number with bit 8 from d", 18, 0x102, 0,
       Cat({{0xE1}, Varint(5), {0x05, 0x0A, 0xC3, 0x10, 0x02}}), 8,
       [](const E& e) {
         EXPECT_EQ(1u, e.mark);
         EXPECT_EQ(5u, e.a);
         EXPECT_EQ(2u, e.b);
         EXPECT_EQ(3u, e.e);
         // The number's own byte is 0x10 and the 0x100 is added from elsewhere in the block.
         EXPECT_EQ(0x110u, e.number);
         EXPECT_EQ(2u, e.listCount);
         // A count of 2 with list position 0 means that there is no list to walk; MDB_first_pair
         // answers 3 for it, as the PairLists test shows.
         EXPECT_EQ(0u, e.listPosition);
       }},
      {"kind 8, short forms do not fit", 18, 0x102, 0, {0x81, 0x00}, 1, nullptr},
      {"kind 9, the first byte replaces a",
       18,
       0x104,
       0,
       {0xAF, 0x0D, 0x99},
       9,
       [](const E& e) {
         // 0x0D is 5 + (1 << 3), which gives 5 and 1. The low bits of the head byte are all ones
         // up to bit 3, so a value taken from there would not be 5.
         EXPECT_EQ(5u, e.a);
         EXPECT_EQ(5u, e.b);
         EXPECT_EQ(1u, e.e);
         EXPECT_EQ(0x99, e.value);
       }},
      {"kind 10", 18, 0x109, 3, {0xA3, 0x01, 0x02}, 10, [](const E& e) { EXPECT_EQ(3 + (0x0201 << 5), e.value); }},
      {"kind 11", 2, 0x81, 4, {0x85, 0x01}, 11, [](const E& e) { EXPECT_EQ(0x501, e.value); }},
      {"kind 12", 18, 0x108, 0, {0xA5, 0x34, 0x12}, 12, [](const E& e) { EXPECT_EQ(0x51234, e.value); }},
      {"kind 14, the block itself",
       18,
       0x10B,
       0,
       {0x81, 0x77},
       14,
       [](const E& e) { EXPECT_EQ(static_cast<std::int32_t>(4u | 0x80000000u), e.value); }},
      {"kind 14, a reference",
       18,
       0x10C,
       0,
       {0xC0, 0x56, 0x34, 0xD2},
       14,
       [](const E& e) { EXPECT_EQ(0x123456, e.value); }},
      {"kind 17, long form of length 0", 2, 0x8D, 3, Cat({{0xE0}, Varint(0)}), 17,
       [](const E& e) { EXPECT_EQ(0, e.value); }},
      {"kind 17, short form of length 0", 2, 0x8D, 3, {0x10}, 1, nullptr},
      {"kind 17, four bytes", 2, 0x8D, 3, Cat({{0xE0}, Varint(4), {1, 2, 3, 4}}), 17,
       [](const E& e) { EXPECT_EQ(0x04030201, e.value); }},
      {"kind 18", 2, 0x92, 0, {0x15}, 18, [](const E& e) { EXPECT_EQ(0x15, e.value); }},
  };
  for (const ExtraCase_t& c : cases) RunExtra(c);
}

// An index is stored in as few bytes as its table's record count needs: one for 200 records, two
// for 300, three for 70000 regions. The same bytes mean something else under another count, so the
// counts must be set in the map before a block is read.
TEST(ExtraDataTest, IndexesSizedByTheLabelTables) {
  using E = MDB_extra_data_type;
  // 300 records in the LBL table: 2-byte indexes.
  RunExtra({"kind 15", 18, 0x107, 13, Cat({{0xE3}, Varint(4), {0x34, 0x12, 0x77, 0x88}}), 15,
            [](const E& e) {
              EXPECT_EQ(1u, e.a);
              EXPECT_EQ(1u, e.b);
              EXPECT_EQ(0x1234u, e.index);
              EXPECT_EQ(0x77u, e.byte);
              // The last byte lands in the top byte of a 32-bit number: 0x88 << 24.
              EXPECT_EQ(0x88000000u, e.shiftedByte);
              // The position kept in the output is the first byte behind the data: start 3, head
              // byte, one length byte, four data bytes, so 9.
              EXPECT_EQ(3u + 1 + 1 + 4, e.position);
            }},
           300);
  RunExtra({"kind 15 without data", 18, 0x107, 13, {0x03}, 15, nullptr, 1}, 300);
  // Kind 16 keeps both readings: the index beside a and b, and laid over them.
  const Bytes_t numbers = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  RunExtra({"kind 16, one-byte index", 2, 0x86, 19, Cat({{0xE2}, Varint(17), {0x5A}, numbers}), 16,
            [](const E& e) {
              EXPECT_EQ(0u, e.a);
              EXPECT_EQ(1u, e.b);
              EXPECT_EQ(0x5Au, e.index);
              // The overlay puts the head byte's 1 at bit 8 and the index below it: 0x100 | 0x5A
              // is 0x15A.
              EXPECT_EQ(0x15Au, e.overlay);
              EXPECT_EQ(4u, e.numbers[3]);
            }},
           200);
  RunExtra({"kind 16, two-byte index", 2, 0x86, 19, Cat({{0xE2}, Varint(18), {0x5A, 0x01}, numbers}), 16,
            [](const E& e) {
              EXPECT_EQ(1u, e.b);
              EXPECT_EQ(0x15Au, e.index);
              // A two-byte index already covers bit 8. Laying it over the same 1 changes nothing
              // here, so both readings agree.
              EXPECT_EQ(0x15Au, e.overlay);
              EXPECT_EQ(1u, e.numbers[0]);
            }},
           300);
  RunExtra({"kind 18, long form: a 3-byte region index", 2, 0x92, 0, Cat({{0xE0}, Varint(3), {1, 2, 3}}), 18,
            [](const E& e) { EXPECT_EQ(0x030201u, e.index); }},
           0, 70000);
}

// Span and pair lists straight from their bytes.
struct ListFile_t {
  // The two filler bytes put the list at position 2. It could not sit at 0, because a list
  // position of 0 means that there is no list.
  std::unique_ptr<MDB_work_area_tag_type> map = std::make_unique<MDB_work_area_tag_type>();
  explicit ListFile_t(const Bytes_t& bytes) { map->rgn = mdbtest::Mem(Cat({{0xEE, 0xEE}, bytes}), 3); }
};

// Collects the spans of a list through the cursor, which MDB_first_span sets up and MDB_next_span
// moves on. A result of 3 marks the regular end. The limit of 20 stops a list that never ends, and
// the check on rc then reports it, since rc is still 0.
std::vector<MDB_span_type> Spans(ListFile_t& f, const MDB_extra_data_type& e) {
  std::vector<MDB_span_type> out;
  MDB_span_cursor_type c;
  MDB_span_type s;
  int rc = MDB_first_span(f.map.get(), &e, &c, &s);
  while (rc == 0 && out.size() < 20) {
    out.push_back(s);
    rc = MDB_next_span(f.map.get(), &c, &s);
  }
  EXPECT_EQ(3, rc);
  return out;
}

bool Same(const std::vector<MDB_span_type>& got, const std::vector<MDB_span_type>& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i].start != want[i].start || got[i].end != want[i].end || got[i].code != want[i].code ||
        got[i].extra != want[i].extra)
      return false;
  return true;
}

TEST(ListTest, SpanLists) {
  MDB_extra_data_type e;
  e.kind = 7;
  e.listPosition = 2;
  {
    // The two bytes form 0x8000: value 0 with bit 15 set, which marks the last entry. A single
    // entry starts and ends at its own value.
    ListFile_t f({0x00, 0x80});
    EXPECT_TRUE(Same(Spans(f, e), {{0, 0, 0, 0}}));
  }
  {
    // 0x1384 is value 900 (0x384) with code 1 in the bits from 12 up, and the byte 5 behind it is
    // its extra. 0x8708 is 1800 with the end mark and code 0, so no extra byte follows. Each span
    // ends where the next entry starts, and the last one closes the circle back to 900.
    ListFile_t f({0x84, 0x13, 0x05, 0x08, 0x87});
    EXPECT_TRUE(Same(Spans(f, e), {{900, 1800, 1, 5}, {1800, 900, 0, 0}}));
  }
  {
    // Three entries, one repeating its value, and a nibble table that
    // replaces the codes.
    ListFile_t f({0x64, 0x00, 0x64, 0x20, 0x09, 0xC8, 0x80, 0x21, 0x03});
    MDB_extra_data_type n = e;
    // The list takes seven bytes from position 2, so the nibble table begins at 9.
    n.flagPosition = 9;
    EXPECT_TRUE(Same(Spans(f, n), {{100, 100, 1, 0}, {100, 200, 2, 9}, {200, 100, 3, 0}}));
  }
  {
    // Without a list: one span over the whole range with the default code.
    ListFile_t f({0x5A});
    MDB_extra_data_type d;
    d.kind = 7;
    d.high3 = 4;
    d.low5 = 17;
    EXPECT_TRUE(Same(Spans(f, d), {{0, 3600, 4, 17}}));
    // The table now starts at the byte 0x5A, whose low nibble 0xA replaces the default code 4. The
    // 17 stays, as the table holds codes only.
    d.flagPosition = 2;
    EXPECT_TRUE(Same(Spans(f, d), {{0, 3600, 0xA, 17}}));
  }
  ListFile_t f({0});
  MDB_extra_data_type other;
  // Spans belong to kind 7. Another kind gives 3 at once, not the default span that a kind 7 block
  // without a list gets.
  other.kind = 8;
  MDB_span_cursor_type c;
  MDB_span_type s;
  EXPECT_EQ(3, MDB_first_span(f.map.get(), &other, &c, &s));
}

// A pair list stores all first numbers and then all second numbers. The cursor therefore has to
// follow two places in the bytes at once, and the start of the second half is known only after the
// first half has been counted through.
TEST(ListTest, PairLists) {
  MDB_extra_data_type e;
  e.kind = 8;
  e.listPosition = 2;
  e.listCount = 1;
  ListFile_t f({0x45, 0x3F, 0x10});
  MDB_pair_cursor_type c;
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(0, MDB_first_pair(f.map.get(), &e, &c, &a, &b));
  // The 5 is the low six bits of 0x45.
  EXPECT_EQ(5u, a);
  // 79 is 0x3F + 0x10: the number is spread over both bytes.
  EXPECT_EQ(79u, b);
  EXPECT_EQ(3, MDB_next_pair(f.map.get(), &c, &a, &b));
  // Three pairs; a repeat count carries the first numbers over into the
  // second half, which starts after three numbers.
  ListFile_t g({0x81, 0x07, 0x08, 0x09});
  e.listCount = 3;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  int rc = MDB_first_pair(g.map.get(), &e, &c, &a, &b);
  while (rc == 0) {
    pairs.push_back({a, b});
    rc = MDB_next_pair(g.map.get(), &c, &a, &b);
  }
  EXPECT_EQ(3, rc);
  EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 7}, {1, 8}, {1, 9}}), pairs);
  // The position decides, not the count: listCount is still 3 here.
  e.listPosition = 0;
  EXPECT_EQ(3, MDB_first_pair(g.map.get(), &e, &c, &a, &b));
}

// Here the positions of the lists are not set by hand but come from reading a whole block, so the
// test covers the step from MDB_read_extra_data to the two cursors. A part measured wrongly would
// shift every list behind it.
TEST(ListTest, KindSevenBlockLeadsToItsLists) {
  // F: a = 3, bit 8 (a pair count and list), bit 11 (a span list), bit 15.
  LeWriter_t w;
  w.U16(0x3 | 0x100 | 0x800 | 0x8000).U8(0x00);
  w.U16(0x0384 | 0x1000).U8(0x05).U16(0x0708 | 0x8000);  // spans 900..1800 (code 1, extra 5), back
  w.U8(0x80 | 1).U8(0x02).U8(0x03);                      // one pair (2, 3)
  w.U8(0x01).U8(0x21);                                   // a nibble table
  const Bytes_t block = Cat({{0xE0}, Varint(w.Size()), w.Bytes()});
  ListFile_t f(block);
  std::int64_t position = 2;
  MDB_extra_data_type e;
  ASSERT_EQ(0, MDB_read_extra_data(f.map.get(), 18, 0x101, 0, &position, &e));
  EXPECT_EQ(7, e.kind);
  EXPECT_EQ(3u, e.a);
  EXPECT_EQ(2 + static_cast<std::int64_t>(block.size()), position);
  // The second entry stores code 0. The 2 comes from the high nibble of 0x21, so the nibble table
  // was found behind the span list and the pair.
  EXPECT_TRUE(Same(Spans(f, e), {{900, 1800, 1, 5}, {1800, 900, 2, 0}}));
  MDB_pair_cursor_type c;
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(0, MDB_first_pair(f.map.get(), &e, &c, &a, &b));
  EXPECT_EQ(2u, a);
  EXPECT_EQ(3u, b);
}

// --- Extended lines and areas -------------------------------------------------

Bytes_t SelfStream(std::vector<std::pair<std::int32_t, std::int32_t>> deltas, std::uint32_t extraBits = 0,
                   std::vector<std::uint32_t> extras = {}) {
  // Each delta is longitude first, then latitude, counted from the point before it. When extraBits
  // is not 0, extras holds one value per point including the start point, so one more than there
  // are deltas.
  PackedStream_t s;
  s.longitudeNibble = 4;
  s.latitudeNibble = 4;
  s.selfDescribed = true;
  s.extraBits = extraBits;
  s.extras = std::move(extras);
  s.deltas = std::move(deltas);
  return mapfix::EncodePackedStream(s);
}

// Builds a line or area record: type, flags, the start point as two 16-bit offsets from the
// subdivision's centre, the length of the stream, the stream, then rest. The low five flag bits
// are the subtype. 0x20 announces a three-byte label, 0x80 extra data and 0x40 optional fields,
// and rest must hold them in that order, followed by the trailing bytes of the object class.
Bytes_t ExtRecord(std::uint8_t type, std::uint8_t flags, std::int16_t dlon, std::int16_t dlat, const Bytes_t& stream,
                  const Bytes_t& rest) {
  LeWriter_t w;
  w.U8(type).U8(flags).U16(static_cast<std::uint16_t>(dlon)).U16(static_cast<std::uint16_t>(dlat));
  return Cat({w.Bytes(), Varint(stream.size()), stream, rest});
}

// The map shared by the tests of extended objects. The levels hold one and two subdivisions, three
// in all. The tests put their objects in the last one, which has index 2 here, is subdivision 3 to
// the reader and has its centre at 0x6000, 0x3000.
ObjMap_t ExtendedMap() {
  ObjMap_t m;
  m.levels = {{1, true, 20, 1}, {0, true, 24, 2}};
  m.subdivisions.resize(3);
  for (int i = 0; i < 3; ++i) {
    m.subdivisions[static_cast<std::size_t>(i)].centreLongitude = 0x2000 * (i + 1);
    m.subdivisions[static_cast<std::size_t>(i)].centreLatitude = 0x1000 * (i + 1);
  }
  m.extFlags = 0x7;
  // Subdivisions below 2 have no entry for extended objects; LinesAndAreas asks for one in
  // subdivision 1 and gets 3.
  m.extFirst = 2;
  // Extended lines: fields 0 (1 byte), 1 (length-prefixed) and 2 (2 bytes);
  // three trailing bytes.
  m.descriptors[1] = {0b0110, 0x7, 0 | (3 << 2) | (1 << 4), 0};
  // Extended points: field 0 (1 byte) and field 5 (2 bytes, may retype);
  // one trailing byte; each object has its own presence mask.
  m.descriptors[2] = {0b01, (1u << 0) | (1u << 5) | (1u << 29), 0 | (1 << 2), 0};
  return m;
}

TEST(ExtendedObjectTest, LinesAndAreas) {
  mdbtest::ObjMapFiles_t f;
  f.map = ExtendedMap();
  ObjSubdivision_t& s = f.map.subdivisions[2];
  // One byte, then a length byte with two bytes, then two bytes, so the fields start at offsets 0,
  // 1 and 4.
  const Bytes_t optional = Cat({{0x11}, Varint(2), {0x22, 0x22}, {0x33, 0x33}});
  const Bytes_t line1 = ExtRecord(0x04, 0x20 | 0x40 | 0x80 | 3, 2, -2, SelfStream({{1, 1}, {2, -3}}),
                                  Cat({{0x21, 0x03, 0x00}, {0x87, 0x1B}, optional, {9, 9, 9}}));
  const Bytes_t line2 = ExtRecord(0x02, 0x20, -1, 1, SelfStream({{4, 4}}), Cat({{0x01, 0x00, 0x40}, {9, 9, 9}}));
  s.extLines = Cat({line1, line2});
  s.extAreas = ExtRecord(0x02, 0x05, 0, 0, SelfStream({{1, 0}, {0, 1}}, 2, {1, 2, 3}), {});
  f.map.subdivisions[1].extLines = Bytes_t(5, 0xEE);  // another subdivision's part comes first
  mdbtest::ObjMap_t map(f, 7);
  ASSERT_EQ(0, map.OpenResult());
  const std::int32_t lon = 0x6000, lat = 0x3000;
  // The five bytes of the subdivision before push these records back by 5 within the section.
  const std::uint32_t at = map.Layout().extSections[1] + 5;
  MDB_line_wrapper_type l;
  l.line.indexWord = MDB_INDEX_EXTENDED | 1;
  l.line.subdivision = 3;
  MDB_extra_data_type extra;
  ASSERT_EQ(0, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS, &extra));
  // Lines add 0x40 to the type byte, so 0x04 becomes 0x44. The extra-data kind is looked up with
  // the full type, which gives kind 4 here.
  EXPECT_EQ(0x44, l.line.type);
  EXPECT_EQ(3, l.line.subtype);
  EXPECT_EQ(2, l.line.kind);
  EXPECT_EQ(0x321u, l.line.label);
  EXPECT_EQ(4, extra.kind);
  EXPECT_EQ(3u, extra.b);
  // Slots of a line: field 0 in slot 1, field 1 in slot 4, field 2 in slot 3.
  const std::uint32_t fields = at + 6 + 1 + static_cast<std::uint32_t>(SelfStream({{1, 1}, {2, -3}}).size()) + 3 + 2;
  EXPECT_EQ(static_cast<std::int32_t>(fields), l.line.slots[0]);
  EXPECT_EQ(-1, l.line.slots[1]);
  EXPECT_EQ(static_cast<std::int32_t>(fields + 4), l.line.slots[2]);
  // The slot points at the field's length byte, not at the data behind it.
  EXPECT_EQ(static_cast<std::int32_t>(fields + 1), l.line.slots[3]);
  ASSERT_EQ(3u, l.line.points.size());
  EXPECT_EQ((MDB_point_type{U24(lat - 2), U24(lon + 2)}), l.line.points[0]);
  // Start and deltas add up: longitude 2 + 1 + 2 is 5, latitude -2 + 1 - 3 is -4.
  EXPECT_EQ((MDB_point_type{U24(lat - 4), U24(lon + 5)}), l.line.points[2]);
  // The second line lies behind every part of the first: type byte 0x02 is
  // type 66, and a label with bit 22 counts as none.
  l.line.indexWord = MDB_INDEX_EXTENDED | 2;
  ASSERT_EQ(0, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS, nullptr));
  EXPECT_EQ(66, l.line.type);
  EXPECT_EQ(0u, l.line.label);
  EXPECT_EQ((MDB_point_type{U24(lat + 5), U24(lon + 3)}), l.line.points[1]);
  l.line.indexWord = MDB_INDEX_EXTENDED | 3;
  EXPECT_EQ(3, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS, nullptr));
  // Areas: type byte 0x02 is type 130; their extra bits stay in the points.
  MDB_object_record_type a;
  a.indexWord = MDB_INDEX_EXTENDED | 1;
  a.subdivision = 3;
  ASSERT_EQ(0, MDB_read_area(map.get(), &a, MDB_WANT_ALL_POINTS, nullptr));
  EXPECT_EQ(130, a.type);
  EXPECT_EQ(5, a.subtype);
  EXPECT_EQ(0, a.kind);
  EXPECT_EQ(1, a.hasExtraBits);
  ASSERT_EQ(3u, a.points.size());
  EXPECT_EQ(U24(lat) + 1, a.points[0].latitude);
  // The extra value sits in the low bits of the latitude, below the map's resolution. The third
  // point has latitude lat + 1 and extra value 3.
  EXPECT_EQ(U24(lat + 1) | 3, a.points[2].latitude);
  // A subdivision below the table has no extended objects.
  a.subdivision = 1;
  EXPECT_EQ(3, MDB_read_area(map.get(), &a, MDB_WANT_ALL_POINTS, nullptr));
  // Prefix-coded geometry needs its code table, which this map lacks; the
  // header is still read.
  map->rgnHeader.flags |= 2;
  l.line.indexWord = MDB_INDEX_EXTENDED | 1;
  EXPECT_EQ(1, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS, nullptr));
  // With no points wanted the geometry is stepped over by its length, so the missing table does
  // not matter.
  EXPECT_EQ(0, MDB_read_line(map.get(), &l, 0, nullptr));
  EXPECT_EQ(0x44, l.line.type);
}

TEST(ExtendedObjectTest, PrefixCodedGeometry) {
  mapfix::HuffmanFields_t fields;
  // The second number is the code length. The lengths 1, 2, 3, 4, 5, 5 fill the code space
  // exactly, so no bit pattern is left without a symbol.
  fields.symbols = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 5}};
  const mapfix::HuffmanTable_t table = mapfix::BuildHuffmanTable(fields);
  auto code = [&table](mapfix::MsbBitWriter_t& w, std::uint32_t symbol) {
    w.Put(table.CodeOf(symbol).code, table.CodeOf(symbol).length);
  };
  // Line 1: longitudes share a positive sign, latitudes have their own;
  // 3-bit extra values behind presence bits.
  mapfix::MsbBitWriter_t a;
  // Both axes begin with a sign rule. The bits 10 mean one shared positive sign, and a single 0
  // means that each value brings its own sign bit behind its code.
  a.Put(0b10, 2);
  a.Put(0, 1);
  a.Put(0b1110, 4);  // E, Q, W, no T
  a.Put(2, 3);       // width 3
  a.Put(1, 1);
  a.Put(5, 3);  // the start point's extra value
  // First step: longitude +2, latitude -3 because of the sign bit after it. From the start at +2,
  // -2 this leads to +4, -5.
  code(a, 2);
  code(a, 3);
  a.Put(1, 1);  // negative
  a.Put(0, 1);  // no extra value
  // Second step: longitude 0, latitude +1, then a presence bit and the extra value 2 in three
  // bits.
  code(a, 0);
  code(a, 1);
  a.Put(0, 1);
  a.Put(1, 1);
  a.Put(2, 3);
  code(a, 0);
  code(a, 0);  // both zero: the end
  // Line 2: own longitude signs, negative latitudes; extra values coded by
  // the default width of 8.
  mapfix::MsbBitWriter_t b;
  b.Put(0, 1);
  b.Put(0b11, 2);
  b.Put(0b100, 3);  // E, no Q, no W
  // The start point's extra value 4 comes as a symbol, without a presence bit. In the step that
  // follows the longitude 1 has a sign bit, the latitude 2 has none, since its negative sign is
  // shared, and then comes the extra value 3.
  code(b, 4);
  code(b, 1);
  b.Put(1, 1);
  code(b, 2);
  code(b, 3);
  code(b, 0);
  code(b, 0);
  mdbtest::ObjMapFiles_t f;
  f.map = ExtendedMap();
  f.map.tableEntries = {table.Body()};
  f.map.subdivisions[2].extLines = Cat({ExtRecord(0x04, 0, 2, -2, a.Bytes(), {9, 9, 9}),
                                        ExtRecord(0x05, 0, 0, 0, b.Bytes(), {9, 9, 9}),
                                        ExtRecord(0x06, 0, 0, 0, {}, {9, 9, 9})});
  mdbtest::ObjMap_t map(f, 5);
  ASSERT_EQ(0, map.OpenResult());
  const std::int32_t lon = 0x6000, lat = 0x3000;
  MDB_line_wrapper_type l;
  l.line.indexWord = MDB_INDEX_EXTENDED | 1;
  l.line.subdivision = 3;
  map->rgnHeader.flags = 1u << 1;
  ASSERT_EQ(0, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS, nullptr));
  ASSERT_EQ(3u, l.line.points.size());
  EXPECT_EQ((MDB_point_type{U24(lat - 2) | 5, U24(lon + 2)}), l.line.points[0]);
  EXPECT_EQ((MDB_point_type{U24(lat - 5), U24(lon + 4)}), l.line.points[1]);
  EXPECT_EQ((MDB_point_type{U24(lat - 4) | 2, U24(lon + 4)}), l.line.points[2]);
  // The box is built from the bare coordinates: its south edge is lat - 5, with no extra bits
  // mixed in.
  EXPECT_EQ(U24(lon + 4), l.line.box.east);
  EXPECT_EQ(U24(lon + 2), l.line.box.west);
  EXPECT_EQ(U24(lat - 5), l.line.box.south);
  // A plain number limits how many points are read, the start point included. Reading stops there
  // and does not need the end mark.
  ASSERT_EQ(0, MDB_read_line(map.get(), &l, 2, nullptr));
  ASSERT_EQ(2u, l.line.points.size());
  EXPECT_EQ((MDB_point_type{U24(lat - 5), U24(lon + 4)}), l.line.points[1]);  // the extra bits left out
  ASSERT_EQ(0, MDB_read_line(map.get(), &l, 1, nullptr));
  EXPECT_EQ(1u, l.line.points.size());

  map->rgnHeader.flags = (1u << 1) | (7u << 5);
  l.line.indexWord = MDB_INDEX_EXTENDED | 2;
  ASSERT_EQ(0, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS, nullptr));
  ASSERT_EQ(2u, l.line.points.size());
  EXPECT_EQ((MDB_point_type{U24(lat) | 4, U24(lon)}), l.line.points[0]);
  EXPECT_EQ((MDB_point_type{U24(lat - 2) | 3, U24(lon - 1)}), l.line.points[1]);
  // A stream that ends in its header.
  l.line.indexWord = MDB_INDEX_EXTENDED | 3;
  EXPECT_EQ(1, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS, nullptr));
  // Extra values wider than the bits below the resolution fail.
  map->rgnHeader.flags = 1u << 1;
  MDB_object_record_type o;
  // The decoder adds to a list that already holds the start point, so the caller puts that in
  // first. Two decoded steps make three points.
  o.points = {MDB_point_type{0, 0}};
  // Here the record is the first in the section, so the stream starts after the six header bytes
  // and one length byte.
  const auto at = static_cast<std::uint32_t>(map.Layout().extSections[1]) + 7;
  const auto length = static_cast<std::uint32_t>(a.Bytes().size());
  EXPECT_EQ(0, MDB_decode_extended_geometry(map.get(), map->rgn, at, 24, 0, length, &o,
                                            MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS, false));
  EXPECT_EQ(3u, o.points.size());
  // At resolution 30 just two bits are left below it in 32, too few for the 3-bit values. At 24
  // there were eight.
  o.points = {MDB_point_type{0, 0}};
  EXPECT_EQ(1, MDB_decode_extended_geometry(map.get(), map->rgn, at, 30, 0, length, &o,
                                            MDB_WANT_ALL_POINTS | MDB_WANT_EXTRA_BITS, false));
}

// --- Extended points and point groups -----------------------------------------

struct GroupCodes_t {
  mapfix::HuffmanTable_t table;
  GroupCodes_t() {
    mapfix::HuffmanFields_t fields;
    fields.symbols = {{0, 1}, {1, 2}, {2, 3}, {3, 3}};
    // The lookup covers two bits, less than the three-bit codes of symbols 2 and 3, so these
    // cannot be settled by the lookup alone.
    fields.lookupBits = 2;
    table = mapfix::BuildHuffmanTable(fields);
  }
  void Put(mapfix::MsbBitWriter_t& w, std::uint32_t symbol) const {
    const mapfix::HuffmanCode_t c = table.CodeOf(symbol);
    w.Put(c.code, c.length);
  }
};

// Like ExtRecord but without a stream, so rest follows the position directly. The trailing byte
// must match the one that ExtendedMap describes for points; the walk would otherwise lose the
// start of the next record.
Bytes_t PointRec(std::uint8_t type, std::uint8_t flags, std::int16_t dlon, std::int16_t dlat, const Bytes_t& rest) {
  LeWriter_t w;
  w.U8(type).U8(flags).U16(static_cast<std::uint16_t>(dlon)).U16(static_cast<std::uint16_t>(dlat));
  return Cat({w.Bytes(), rest, {0x7E}});  // one trailing byte
}

struct PointMap_t {
  mdbtest::ObjMapFiles_t files;
  std::uint32_t groupBlock2 = 0;  // section-relative position of the second member's block
};

// Builds seven records that count as nine points, because the fifth record is a group of three. A
// point's number therefore differs from its record's number from the sixth point on.
PointMap_t ExtendedPointMap() {
  PointMap_t p;
  mdbtest::ObjMapFiles_t& f = p.files;
  f.map = ExtendedMap();
  GroupCodes_t codes;
  // The first entry is no usable table. The group codes are in the second, so the groups decode
  // only if that one is picked.
  f.map.tableEntries = {Bytes_t{1, 2, 3}, codes.table.Body()};
  f.netWord55 = 1 << 2;
  // Group of three: code 7, flag byte 1 (6-bit values).
  LeWriter_t g;
  g.U8(0x07).U8(0x01);
  g.U8(0x24).U8(0x2A).U24(0x000123);  // value 0x2A, label 0x123
  const std::uint32_t block2 = static_cast<std::uint32_t>(g.Size());
  g.U8(0x02);                                  // label: this block
  g.U8(0x59).U8(0x04).U8(0x03).U24(0x000456);  // value 0x35, label 0x456
  // The low five bits are the subtype and the top three are added to 267: 0x21 is type 268,
  // subtype 1, and 0xE3 is type 274, subtype 3.
  g.U8(0x21).U8(0x42).U8(0xE3);                // member types
  mapfix::MsbBitWriter_t bits;
  bits.Put(0b10, 2);  // longitude: one sign, positive
  bits.Put(0b0, 1);   // latitude: a sign per value
  // The steps run from member to member: +2, -1 leads from 10, 10 to 12, 9, and 0, +3 from there
  // to 12, 12. The first member has no step, as it takes the record's own position.
  codes.Put(bits, 2);
  codes.Put(bits, 1);
  bits.Put(1, 1);  // negative
  codes.Put(bits, 0);
  codes.Put(bits, 3);
  bits.Put(0, 1);
  const Bytes_t group = Cat({{0xE4}, Varint(g.Size() + bits.Bytes().size()), g.Bytes(), bits.Bytes()});
  // A group of one member counted by its count byte.
  const Bytes_t single = Cat({{0xE0}, Varint(7), {0x00, 0x00, 0x18}, {0x77, 0x07, 0x00}, {0x00}});
  // In the records with optional fields the varint is the presence mask. Its bits count the
  // described fields, so 0x3 means fields 0 and 5, and 0x2 means field 5 alone.
  const Bytes_t records[] = {
      PointRec(0x05, 0x20, 1, 1, {0x10, 0x00, 0x00}),
      PointRec(0x06, 0x20 | 0x02, 2, 2, {0x11, 0x00, 0x40}),
      PointRec(0x07, 0x40, 3, 3, Cat({Varint(0x3), {0x55}, {0x0D, 0x0E}})),
      PointRec(0x08, 0x40, 4, 4, Cat({Varint(0x2), {0x0E, 0x0E}})),
      PointRec(0x0A, 0x80 | 2, 10, 10, group),
      PointRec(0x0A, 0x80 | 31, 20, 20, single),
      PointRec(0x0B, 0x80, 30, 30, {0xC0, 0x99, 0x00, 0x00}),
  };
  Bytes_t all;
  std::uint32_t groupAt = 0;
  for (const Bytes_t& r : records) {
    // The loop goes by reference, so comparing addresses tells which record this is.
    if (&r == &records[4]) groupAt = static_cast<std::uint32_t>(all.size());
    all.insert(all.end(), r.begin(), r.end());
  }
  // Six header bytes, the head byte 0xE4 and the length lie between the record's start and the
  // group's data. The record has no label that would add to this.
  p.groupBlock2 = groupAt + 6 + 1 + static_cast<std::uint32_t>(Varint(g.Size() + bits.Bytes().size()).size()) + block2;
  f.map.subdivisions[2].extPoints = all;
  return p;
}

struct Expected_t {
  std::uint16_t index, type;
  std::uint8_t subtype;
  std::uint32_t label;
  std::int16_t dlon, dlat;
  // 0xFFFF stands for no member value, which applies to points outside a group and to members
  // without one.
  std::uint16_t value = 0xFFFF;
};

TEST(ExtendedPointTest, WalkInAnyOrder) {
  PointMap_t p = ExtendedPointMap();
  mdbtest::ObjMap_t map(p.files, 3);
  ASSERT_EQ(0, map.OpenResult());
  const std::int32_t lon = 0x6000, lat = 0x3000;
  const std::uint32_t sectionAt = map.Layout().extSections[2];
  const Expected_t rows[] = {
      {1, 0x105, 0, 0x10, 1, 1},
      {2, 0x106, 2, 0, 2, 2},            // a label of 0x40xxxx is none
      {3, 0x10D, 14, 0xFFFFFFFF, 3, 3},  // field 5 of 0x0E0D retypes the point
      {4, 0x108, 0, 0xFFFFFFFF, 4, 4},   // 0x0E0E does not
      {5, 268, 1, 0x123, 10, 10, 0x2A},  // the group's first member at the record's place
      {6, 269, 2, (sectionAt + p.groupBlock2) | 0x80000000u, 12, 9},
      {7, 274, 3, 0x456, 12, 12, 0x35},
      {8, 267, 0, 0x777, 20, 20},   // count byte 0: one member
      {9, 0x10B, 0, 0x99, 30, 30},  // kind 14: the label from the extra data
  };
  auto check = [&](const Expected_t& r) {
    SCOPED_TRACE(r.index);
    // A fresh record for each request, so nothing left over from the point before can make an
    // answer look right.
    MDB_point_record_type pt;
    pt.indexWord = static_cast<std::uint16_t>(MDB_INDEX_EXTENDED | r.index);
    pt.subdivision = 3;
    ASSERT_EQ(0, MDB_read_point(map.get(), &pt, nullptr));
    EXPECT_EQ(r.type, pt.type);
    EXPECT_EQ(r.subtype, pt.subtype);
    // 0xFFFFFFFF in the table means that the record has no label at all. It reads as 0, like a
    // label that counts as none.
    EXPECT_EQ(r.label == 0xFFFFFFFF ? 0u : r.label, pt.label);
    EXPECT_EQ(U24(lon + r.dlon), pt.longitude);
    EXPECT_EQ(U24(lat + r.dlat), pt.latitude);
    EXPECT_EQ(r.value, pt.memberValue);
  };
  for (const Expected_t& r : rows) check(r);
  // Backwards and into the middle of the group: each request is answered
  // the same as in order.
  for (int i : {5, 1, 6, 3, 8, 7, 2, 9, 4}) check(rows[i - 1]);
  MDB_point_record_type past;
  past.indexWord = MDB_INDEX_EXTENDED | 10;
  past.subdivision = 3;
  EXPECT_EQ(3, MDB_read_point(map.get(), &past, nullptr));
  EXPECT_EQ(0u, past.groupFlags);
  // The optional fields of point 3: field 0 in slot 3.
  MDB_point_record_type third;
  third.indexWord = MDB_INDEX_EXTENDED | 3;
  third.subdivision = 3;
  ASSERT_EQ(0, MDB_read_point(map.get(), &third, nullptr));
  // Lines keep field 0 in slot 1, points in slot 3, so the slot numbers cannot be shared between
  // them.
  EXPECT_EQ(-1, third.slots[0]);
  EXPECT_NE(-1, third.slots[2]);
}

TEST(ExtendedPointTest, PrecisionBitsPerRecord) {
  PointMap_t p = ExtendedPointMap();
  p.files.map.extFlags |= (1u << 11) | (1u << 2) | (1u << 16);  // one precision bit; extended-point offsets
  // Records 0-6, 4 bits each: longitude, latitude of 2 bits.
  mapfix::LsbBitWriter_t w;
  // One entry per record, not per point, hence seven and not nine. Longitudes alternate between +1
  // and -1, which shows up any entry taken from a neighbouring record; the group's record has
  // latitude -2 as well.
  for (int j = 0; j < 7; ++j) {
    w.Put(static_cast<std::uint32_t>(j % 2 ? -1 : 1) & 3, 2);
    w.Put(static_cast<std::uint32_t>(j == 4 ? -2 : 0) & 3, 2);
  }
  w.AlignToByte();
  p.files.map.subdivisions[2].precision[2] = w.Bytes();
  mdbtest::ObjMap_t map(p.files);
  ASSERT_EQ(0, map.OpenResult());
  const std::int32_t lon = 0x6000, lat = 0x3000;
  struct Row_t {
    std::uint16_t index;
    std::int32_t lon, lat;
  };
  // Corrections are shifted by 7; the group's first member gets record 4's,
  // the others none of their own. With a precision bit the members' deltas
  // are shifted by 7 too.
  for (const Row_t& r : {Row_t{2, U24(lon + 2) - 128, U24(lat + 2)}, Row_t{5, U24(lon + 10) + 128, U24(lat + 10) - 256},
                         Row_t{6, U24(lon + 10) + 128 + (2 << 7), U24(lat + 10) - 256 - (1 << 7)},
                         Row_t{9, U24(lon + 30) + 128, U24(lat + 30)}}) {
    MDB_point_record_type pt;
    pt.indexWord = static_cast<std::uint16_t>(MDB_INDEX_EXTENDED | r.index);
    pt.subdivision = 3;
    ASSERT_EQ(0, MDB_read_point(map.get(), &pt, nullptr)) << r.index;
    EXPECT_EQ(r.lon, pt.longitude) << r.index;
    EXPECT_EQ(r.lat, pt.latitude) << r.index;
  }
}

TEST(ExtendedPointTest, BrokenGroups) {
  for (const Bytes_t& group : {Bytes_t{0xC0, 0x03, 0x00}, Bytes_t{0xE0, 0x03, 0x00}}) {
    PointMap_t p = ExtendedPointMap();
    // A head without its top bits, and a group whose blocks run past its end.
    p.files.map.subdivisions[2].extPoints = PointRec(0x0A, 0x80 | 1, 0, 0, group);
    mdbtest::ObjMap_t map(p.files);
    ASSERT_EQ(0, map.OpenResult());
    MDB_point_record_type pt;
    pt.indexWord = MDB_INDEX_EXTENDED | 1;
    pt.subdivision = 3;
    // A broken group gives 1 and not 3, which would mean that the subdivision has no such point.
    EXPECT_EQ(1, MDB_read_point(map.get(), &pt, nullptr));
  }
}

}  // namespace
