// The trimmer's bit buffer and small encoders, checked against hand-worked bytes.
#include "MDR_Exception.h"
#include "MDR_Util.h"
#include "UTL_BitBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes_t = std::vector<unsigned char>;

TEST(BitBufferTest, PacksFieldsInEitherOrder) {
  struct Case_t {
    bool lsb;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> puts;  // value, bits
    Bytes_t bytes;
  };
  const Case_t cases[] = {
      {true, {{0x5, 3}, {0x1F, 5}}, {0xFD}},                  // 101 then 11111 above it
      {true, {{0x3, 2}, {0xABC, 12}}, {0xF3, 0x2A}},          // a field across a byte border
      {true, {{0xDEADBEEF, 32}}, {0xEF, 0xBE, 0xAD, 0xDE}},
      {true, {{0xFF, 1}, {0, 3}, {0x1, 1}}, {0x11}},           // only the low bits of a value count
      {false, {{0x5, 3}, {0x1F, 5}}, {0xBF}},                 // 101 from bit 7 down, then 11111
      {false, {{0x3, 2}, {0xABC, 12}}, {0xEA, 0xF0}},
      {false, {{0x1, 1}}, {0x80}},
  };
  for (const Case_t& c : cases) {
    Bytes_t bytes;
    UTL::bit_buffer<Bytes_t> b(&bytes, false, c.lsb);
    std::uint32_t total = 0;
    for (const auto& [value, n] : c.puts) {
      b.put_bits(value, n);
      total += n;
    }
    EXPECT_EQ(bytes, c.bytes) << "case with " << c.puts.size() << " fields, lsb " << c.lsb;
    EXPECT_EQ(b.total_bits(), total);
  }
}

TEST(BitBufferTest, CountsStartedBytesAndPads) {
  Bytes_t bytes;
  UTL::bit_buffer<Bytes_t> b(&bytes);
  b.pad_to_byte(true);  // 0 bits: nothing to pad
  EXPECT_EQ(b.total_bits(), 0u);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(b.put_bits(0x1, 4), 1u);
  EXPECT_EQ(b.put_bits(0xFF, 8), 1u);  // fills the first byte, starts a second
  EXPECT_EQ(b.total_bits(), 12u);
  b.pad_to_byte(false);  // after 12 bits: 4 one-bits
  EXPECT_EQ(b.total_bits(), 16u);
  EXPECT_EQ(bytes, (Bytes_t{0xF1, 0xFF}));
  b.pad_to_byte(false);  // already whole
  EXPECT_EQ(b.total_bits(), 16u);
}

TEST(BitBufferTest, EraseFrontKeepsThePartialByte) {
  Bytes_t bytes;
  UTL::bit_buffer<Bytes_t> b(&bytes);
  b.put_bits(0xAABB, 16);
  b.put_bits(0x5, 3);
  b.erase_front(2);  // exactly the complete bytes: the partial one stays as byte 0
  EXPECT_EQ(bytes, (Bytes_t{0x05}));
  EXPECT_EQ(b.total_bits(), 3u);
  EXPECT_EQ(b.byte_index(), 0u);
  b.put_bits(0x1F, 5);  // goes on filling byte 0
  EXPECT_EQ(bytes, (Bytes_t{0xFD}));
  b.erase_front(1);  // all complete bytes and no partial one: empty
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(b.total_bits(), 0u);
  b.put_bits(0x7, 3);
  b.erase_front(5);  // more than there is
  EXPECT_TRUE(bytes.empty());
  b.put_bits(0x2, 2);
  EXPECT_EQ(bytes, (Bytes_t{0x02}));
}

TEST(BitBufferTest, CountOnlyStoresNothing) {
  Bytes_t bytes;
  UTL::bit_buffer<Bytes_t> b(&bytes, true);
  EXPECT_EQ(b.put_bits(0xFFFF, 13), 2u);
  b.pad_to_byte(true);
  EXPECT_EQ(b.total_bits(), 16u);
  EXPECT_TRUE(bytes.empty());
  b.erase_front(1);
  EXPECT_EQ(b.total_bits(), 8u);
}

TEST(EncoderTest, WidthsAndSizeCodes) {
  const std::pair<std::uint64_t, std::uint32_t> bytes[] = {{0, 0},       {1, 1},        {255, 1},      {256, 2},
                                                           {0xFFFF, 2},  {0x10000, 3},  {0xFFFFFF, 3}, {0x1000000, 4},
                                                           {0xFFFFFFFF, 4}};
  for (const auto& [v, w] : bytes) EXPECT_EQ(mdr::ByteWidth(v), w) << v;
  const std::pair<std::uint64_t, std::uint32_t> bits[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {255, 8}, {256, 9}};
  for (const auto& [v, w] : bits) EXPECT_EQ(mdr::BitLength(v), w) << v;
  // Positions among n items: 0 ... n - 1.
  const std::pair<std::uint32_t, std::uint32_t> positions[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {256, 8},
                                                               {257, 9}};
  for (const auto& [n, w] : positions) EXPECT_EQ(mdr::BitsForCount(n), w) << n;

  struct Size_t {
    std::uint32_t v;
    std::vector<std::uint8_t> code;
  };
  const Size_t sizes[] = {{0, {0x01}},
                          {0x7F, {0xFF}},
                          {0x80, {0x02, 0x02}},
                          {0x3FFF, {0xFE, 0xFF}},
                          {0x4000, {0x04, 0x00, 0x02}},
                          {0x1FFFFF, {0xFC, 0xFF, 0xFF}},
                          {0x200000, {0x00, 0x00, 0x00, 0x01}}};
  for (const Size_t& s : sizes) {
    std::uint8_t out[4] = {};
    const std::uint32_t n = mdr::EncodeSize(s.v, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + n), s.code) << s.v;
  }
  const std::pair<std::uint32_t, std::uint32_t> classes[] = {{69999, 2},  {70000, 3},   {124999, 3},
                                                             {125000, 4}, {1999999, 4}, {2000000, 5}};
  for (const auto& [length, c] : classes) EXPECT_EQ(mdr::SizeClass(length), c) << length;
}

// Every field of the index passes through these: a width a damaged header
// makes wider than the value's bits is refused, not shifted past them.
TEST(EncoderTest, FieldsWiderThanTheirValueAreRefused) {
  std::vector<std::uint8_t> out;
  mdr::PutLe(out, 0x04030201, 4);
  mdr::PutLe(out, 0x0605, 2);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(mdr::ReadLe(out.data(), 4), 0x04030201u);
  EXPECT_EQ(mdr::ReadLe(out.data() + 4, 0), 0u);
  std::uint8_t bytes[8] = {};
  for (const std::uint32_t width : {5u, 7u}) {
    EXPECT_THROW(mdr::PutLe(out, 1, width), mdr::Exception_t) << width;
    EXPECT_THROW(mdr::ReadLe(out.data(), width), mdr::Exception_t) << width;
    EXPECT_THROW(mdr::StoreLe(bytes, 1, width), mdr::Exception_t) << width;
  }
  EXPECT_EQ(out.size(), 6u);
  // A point's town field of five bytes, its top bit a flag.
  out.clear();
  mdr::PutLe64(out, 0x8000000102ull, 5);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 1, 0, 0, 0x80}));
  EXPECT_EQ(mdr::ReadLe64(out.data(), 5), 0x8000000102ull);
  EXPECT_THROW(mdr::PutLe64(out, 1, 9), mdr::Exception_t);
}

TEST(EncoderTest, GroupFlagWords) {
  struct Case_t {
    std::uint32_t largest, key, kept;
    std::uint16_t word;
  };
  // 1 | (V-1)<<1 | (V+L-2)<<3 | (L-1)<<8 | P<<12 when P differs
  const Case_t cases[] = {{10, 2, 2, 0x0109},      // V 1, L 2: item 3
                          {300, 4, 4, 0x0323},     // V 2, L 4: item 6
                          {0x1000000, 4, 4, 0x0337},
                          {10, 4, 2, 0x2319},      // P 2 kept of 4
                          {0, 1, 1, 0x0001}};      // an empty count still takes one byte
  for (const Case_t& c : cases) EXPECT_EQ(mdr::MakeGroupFlags(c.largest, c.key, c.kept), c.word) << c.largest;
  EXPECT_THROW(mdr::MakeGroupFlags(1, 16, 16), mdr::Assert_t);
  EXPECT_THROW(mdr::MakeGroupFlags(1, 9, 8), mdr::Assert_t);
  EXPECT_THROW(mdr::MakeGroupFlags(1, 4, 0), mdr::Assert_t);
}

TEST(EncoderTest, FeatureReferences) {
  struct Case_t {
    std::uint8_t type, value;
    bool asIndex;
    std::uint8_t cls, code, argument;
  };
  const Case_t cases[] = {{1, 7, true, 3, 20, 7},    {2, 7, true, 3, 11, 7},   {3, 7, true, 3, 12, 7},
                          {8, 7, true, 3, 17, 7},    {10, 7, true, 3, 16, 7},  {64, 7, true, 5, 10, 7},
                          {66, 7, true, 5, 11, 7},   {9, 7, true, 255, 7, 7},  {1, 7, false, 2, 7, 7},
                          {9, 7, false, 2, 7, 7},    {2, 7, false, 2, 42, 7},  {8, 7, false, 2, 48, 7},
                          {10, 7, false, 2, 89, 7},  {13, 7, false, 2, 102, 7}, {14, 7, false, 2, 18, 7},
                          {15, 7, false, 2, 49, 7},  {16, 7, false, 2, 50, 7}, {65, 7, false, 4, 7, 7},
                          {17, 7, false, 255, 7, 0}};
  for (const Case_t& c : cases) {
    const auto r = mdr::FeatureRefOf(c.type, c.value, c.asIndex);
    EXPECT_EQ(r[0], c.cls) << int(c.type) << " " << c.asIndex;
    EXPECT_EQ(r[1], c.code) << int(c.type) << " " << c.asIndex;
    EXPECT_EQ(r[2], c.argument) << int(c.type) << " " << c.asIndex;
    EXPECT_EQ(r[3] | r[4] | r[5] | r[6], 0);
  }
}

TEST(EncoderTest, SortedSearchAndPercent) {
  const std::vector<std::uint32_t> list = {2, 5, 9, 40};
  std::uint32_t at = 0;
  EXPECT_TRUE(mdr::FindInSortedList(list, 9, &at));
  EXPECT_EQ(at, 3u);
  EXPECT_TRUE(mdr::FindInSortedList(list, 2, &at));
  EXPECT_EQ(at, 1u);
  EXPECT_FALSE(mdr::FindInSortedList(list, 6, &at));
  EXPECT_THROW(mdr::FindInSortedList({}, 1, &at), mdr::Assert_t);

  struct Case_t {
    std::uint64_t position;
    std::uint32_t total;
    int percent;
  };
  const Case_t cases[] = {{0, 1000, 0},
                          {505, 1000, 50},           // (50 x 100) / 100
                          {999, 1000, 99},
                          {5000, 1000, 100},         // past the estimate: clamped
                          {0xFFFFFFFF, 1000, 100},   // the final report
                          {600000000, 1000000000, 60},  // would overflow 32 bits
                          {3, 5, 60}};               // a total below 10 does not divide by 0
  for (const Case_t& c : cases) EXPECT_EQ(mdr::PercentOf(c.position, c.total), c.percent) << c.position;
  EXPECT_THROW(mdr::PercentOf(1, 0), mdr::Assert_t);
}

}  // namespace
