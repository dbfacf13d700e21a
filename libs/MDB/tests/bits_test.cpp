// Bit streams: forward, MSB-first, backward, and the packed numbers, over
// views of 3, 7 and 4096 bytes.
#include "MDB_Bits.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

using mdbtest::Mem;
using mapfix::Bytes_t;

// The parameter is the view size, so each TEST_P below runs once per entry of ViewSizes().
class BitsTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  fil::FilePtr_t File(Bytes_t b) { return Mem(std::move(b), GetParam()); }
};

// Three bytes are padded with zeros to one 32-bit word: 8 + 16 + 8 bits can be read, the last 8 as
// zero, and the next single bit fails.
TEST_P(BitsTest, ThreeByteFileReadsZeroPastTheEndThenFails) {
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream(File({0x01, 0x02, 0x03}), 0, 0, &s), 0);
  std::uint32_t v = 0;
  ASSERT_EQ(MDB_read_bits(&s, 8, &v), 0);
  EXPECT_EQ(v, 0x01u);
  ASSERT_EQ(MDB_read_bits(&s, 16, &v), 0);
  EXPECT_EQ(v, 0x0302u);
  ASSERT_EQ(MDB_read_bits(&s, 8, &v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(MDB_read_bits(&s, 1, &v), 1);
  MDB_close_bit_stream(&s);
}

TEST_P(BitsTest, WholeWordsAndSkipsAndEmptyStart) {
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream(File({0x9A, 0x78, 0x56, 0x34, 0x12, 0xEF}), 1, 0, &s), 0);
  std::uint32_t v = 0;
  ASSERT_EQ(MDB_read_bits(&s, 32, &v), 0);
  EXPECT_EQ(v, 0x12345678u);  // little-endian word at the start position
  MDB_close_bit_stream(&s);

  // Starting at bit 3 leaves the upper five bits of 0xA8, which are 0xA8 >> 3 = 0x15.
  ASSERT_EQ(MDB_open_bit_stream(File({0xA8, 0xFF}), 0, 3, &s), 0);
  ASSERT_EQ(MDB_read_bits(&s, 5, &v), 0);
  EXPECT_EQ(v, 0xA8u >> 3);
  MDB_close_bit_stream(&s);

  // Position 1 is just past the end of a one-byte file, so the open itself reports the failure.
  EXPECT_EQ(MDB_open_bit_stream(File({0x01}), 1, 0, &s), 1);  // nothing to view
}

TEST_P(BitsTest, LongStreamAcrossViewsMatchesTheWriter) {
  mapfix::LsbBitWriter_t w;
  // Widths cycle through 1 to 32, giving 934 bits or 117 bytes, enough to cross many small views.
  // The product wraps modulo 2^32, which is well defined for unsigned values.
  for (std::uint32_t i = 0; i < 60; ++i) w.Put(i * 2654435761u, 1 + i % 32);
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream(File(w.Bytes()), 0, 0, &s), 0);
  for (std::uint32_t i = 0; i < 60; ++i) {
    const std::uint32_t n = 1 + i % 32;
    std::uint32_t v = 0;
    ASSERT_EQ(MDB_read_bits(&s, n, &v), 0) << i;
    // The writer keeps only the low n bits, hence the mask. Width 32 needs its own case because
    // shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(v, (i * 2654435761u) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1)) << i;
  }
  MDB_close_bit_stream(&s);
}

TEST_P(BitsTest, BytesAndPushBack) {
  Bytes_t data;
  // Each byte is its index plus one, so a wrong position shows in the value: after the first byte,
  // the next twelve are 2 to 13.
  for (int i = 0; i < 20; ++i) data.push_back(static_cast<std::uint8_t>(i + 1));
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream(File(data), 0, 0, &s), 0);
  std::uint32_t v = 0;
  ASSERT_EQ(MDB_read_bits(&s, 8, &v), 0);
  std::uint8_t buf[12] = {};
  ASSERT_EQ(MDB_read_bytes(&s, buf, 12), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(buf[i], i + 2);
  // n outside 1-32 changes nothing.
  const MDB_bit_stream_type before = s;
  EXPECT_EQ(MDB_push_back_bits(&s, 5, 0), 0);
  EXPECT_EQ(MDB_push_back_bits(&s, 5, 33), 0);
  EXPECT_EQ(s.unread, before.unread);
  EXPECT_EQ(s.position, before.position);
  // Pushed-back bits come out before anything else, and the byte after them is 14, so the
  // push-back lost nothing.
  ASSERT_EQ(MDB_push_back_bits(&s, 0x5, 3), 0);
  ASSERT_EQ(MDB_read_bits(&s, 3, &v), 0);
  EXPECT_EQ(v, 5u);
  ASSERT_EQ(MDB_read_bits(&s, 8, &v), 0);
  EXPECT_EQ(v, 14u);
  std::uint8_t rest[7] = {};
  // Bytes 15 to 20 are the last six; one more byte fails.
  EXPECT_EQ(MDB_read_bytes(&s, rest, 6), 0);
  EXPECT_EQ(rest[5], 20);
  EXPECT_EQ(MDB_read_bytes(&s, rest, 1), 1);
  MDB_close_bit_stream(&s);
}

TEST_P(BitsTest, PrefixNumbersAndPackedPairs) {
  struct Case_t {
    Bytes_t bytes;
    std::uint32_t value;
  };
  // The low zero bits of the first byte tell how many bytes follow. 0x03 has none, so the value is
  // 0x03 >> 1 = 1; 0x02, 0x01 has one, so it is 0x0102 >> 2 = 0x40. The last case fills all 29
  // value bits of the four-byte form.
  const Case_t prefix[] = {{{0x03}, 1}, {{0x02, 0x01}, 0x40}, {mapfix::EncodeVarint(0x1ABCDE), 0x1ABCDE},
                           {mapfix::EncodeVarint(0x1FFFFFFF), 0x1FFFFFFF}};
  for (const Case_t& c : prefix) {
    MDB_bit_stream_type s;
    ASSERT_EQ(MDB_open_bit_stream(File(c.bytes), 0, 0, &s), 0);
    std::uint32_t v = 0;
    ASSERT_EQ(MDB_read_prefix_number(&s, &v), 0);
    EXPECT_EQ(v, c.value);
  }
  struct Pair_t {
    Bytes_t bytes;
    std::uint32_t g, f, width;
  };
  // The low bits choose among three sizes. In 0x1A bit 0 is clear, then come two bits of f (1) and
  // five of g (3). Low bits 01 mean 6 + 8 bits, low bits 11 mean 10 + 12: the word 0xC35A0F gives
  // f = 0xC35A0F >> 2 & 0x3FF = 0x283 and g = 0xC35A0F >> 12 = 0xC35.
  const Pair_t pairs[] = {{{0x1A}, 3, 1, 2}, {{0xFD, 0x42}, 0x42, 0x3F, 6}, {{0x0F, 0x5A, 0xC3}, 0xC35, 0x283, 10}};
  for (const Pair_t& c : pairs) {
    MDB_bit_stream_type s;
    ASSERT_EQ(MDB_open_bit_stream(File(c.bytes), 0, 0, &s), 0);
    std::uint32_t g = 0, f = 0, w = 0;
    ASSERT_EQ(MDB_read_packed_pair(&s, &g, &f, &w), 0);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(f, c.f);
    EXPECT_EQ(w, c.width);
  }
}

TEST_P(BitsTest, SizedNumbers) {
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream(File({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}), 0, 0, &s), 0);
  std::uint32_t v = 0;
  // The second argument is a bound, not a width: 255 still takes one byte, 256 takes two and
  // 0x10000 takes three.
  ASSERT_EQ(MDB_read_sized_uint(&s, 255, &v), 0);
  EXPECT_EQ(v, 0x11u);
  ASSERT_EQ(MDB_read_sized_uint(&s, 256, &v), 0);
  EXPECT_EQ(v, 0x3322u);
  ASSERT_EQ(MDB_read_sized_uint(&s, 0x10000, &v), 0);
  EXPECT_EQ(v, 0x665544u);
  std::uint16_t u = 0;
  ASSERT_EQ(MDB_read_sized_uint_and_u16(0xFF, &u, &s, &v), 0);
  EXPECT_EQ(v, 0x77u);
  EXPECT_EQ(u, 0x9988u);
  // Nine of the ten bytes are used by now, and this bound needs four.
  EXPECT_EQ(MDB_read_sized_uint(&s, 0x1000000, &v), 1);
}

TEST_P(BitsTest, MsbFirstReading) {
  mapfix::MsbBitWriter_t w;
  // 7 and 32 share no factor, so the first 32 values use every width from 1 to 32 once, in mixed
  // order.
  for (std::uint32_t i = 0; i < 40; ++i) w.Put(i * 40503u, 1 + (i * 7) % 32);
  Bytes_t data = w.Bytes();
  data.insert(data.begin(), 0xEE);  // a byte read forward before the switch
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream(File(data), 0, 0, &s), 0);
  std::uint32_t v = 0;
  ASSERT_EQ(MDB_read_bits(&s, 8, &v), 0);
  EXPECT_EQ(v, 0xEEu);
  // The switch has to continue right after the 0xEE byte, whatever the forward reader had already
  // buffered.
  MDB_begin_msb_bits(&s);
  for (std::uint32_t i = 0; i < 40; ++i) {
    const std::uint32_t n = 1 + (i * 7) % 32;
    ASSERT_EQ(MDB_read_msb_bits(&s, &v, n), 0);
    EXPECT_EQ(v, (i * 40503u) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1)) << i;
  }
}

TEST_P(BitsTest, BackwardStream) {
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream_backward(File({0x80, 0x01}), 1, 0, &s), 0);
  std::uint32_t v = 0;
  // Reading runs down from byte 1: its eight bits 00000001 come first, then the top bit of 0x80,
  // which makes binary 11, or 3.
  ASSERT_EQ(MDB_read_bits_backward(&s, 9, &v), 0);
  EXPECT_EQ(v, 3u);

  mapfix::BackwardBitWriter_t w;
  for (std::uint32_t i = 0; i < 30; ++i) w.Put(i * 977u, 1 + (i * 5) % 32);
  Bytes_t data = w.Bytes();
  data.insert(data.begin(), {0xAA, 0xBB});
  data.push_back(0xCC);  // above the start: never read
  // size - 2 is the last byte the writer produced, as the 0xCC sits above it. The two bytes added
  // in front lie below the data and should not affect any value.
  ASSERT_EQ(MDB_open_bit_stream_backward(File(data), static_cast<std::uint32_t>(data.size() - 2), 0, &s), 0);
  for (std::uint32_t i = 0; i < 30; ++i) {
    const std::uint32_t n = 1 + (i * 5) % 32;
    ASSERT_EQ(MDB_read_bits_backward(&s, n, &v), 0) << i;
    EXPECT_EQ(v, (i * 977u) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1)) << i;
  }
}

TEST_P(BitsTest, BackwardBytesAndPackedNumbers) {
  // Read downwards: 0x03 (prefix 1), then a pair 0xFD 0x42, then bytes.
  const Bytes_t data{0x10, 0x20, 0x42, 0xFD, 0x03};
  MDB_bit_stream_type s;
  ASSERT_EQ(MDB_open_bit_stream_backward(File(data), 4, 0, &s), 0);
  std::uint32_t v = 0;
  ASSERT_EQ(MDB_read_prefix_number_backward(&s, &v), 0);
  EXPECT_EQ(v, 1u);
  std::uint32_t g = 0, f = 0, w = 0;
  ASSERT_EQ(MDB_read_packed_pair_backward(&s, &g, &f, &w), 0);
  EXPECT_EQ(g, 0x42u);
  EXPECT_EQ(f, 0x3Fu);
  std::uint8_t b[2] = {};
  // Bytes arrive in reading order, so b[0] comes from the higher address. That uses up byte 0, and
  // the next read fails.
  ASSERT_EQ(MDB_read_bytes_backward(&s, b, 2), 0);
  EXPECT_EQ(b[0], 0x20);
  EXPECT_EQ(b[1], 0x10);
  EXPECT_EQ(MDB_read_bytes_backward(&s, b, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(Views, BitsTest, ::testing::ValuesIn(mdbtest::ViewSizes()));

TEST(IndexWidth, Boundaries) {
  // Each pair of neighbours straddles a limit: 255 is the largest value for one byte and 256 the
  // first for two, and so on up to four.
  const std::pair<std::uint32_t, int> cases[] = {{0, 1},        {255, 1},        {256, 2},       {65535, 2},
                                                 {65536, 3},    {16777215, 3},   {16777216, 4}, {0xFFFFFFFF, 4}};
  for (const auto& c : cases) EXPECT_EQ(MDB_index_width(c.first), c.second) << c.first;
}

// The fixture writers themselves, anchored on literal bytes of the layouts.
TEST(MapFixWriters, LiteralBytes) {
  // The second argument forces a longer form than needed: 64 in two bytes is 64 << 2 | 2 = 0x0102,
  // while the shortest form is 64 << 1 | 1 = 0x81.
  EXPECT_EQ(mapfix::EncodeVarint(64, 2), (Bytes_t{0x02, 0x01}));
  EXPECT_EQ(mapfix::EncodeVarint(64), (Bytes_t{0x81}));
  EXPECT_EQ(mapfix::EncodeVarint(127), (Bytes_t{0xFF}));
  EXPECT_EQ(mapfix::EncodeVarint(8192, 3), (Bytes_t{0x04, 0x00, 0x01}));
  EXPECT_EQ(mapfix::EncodeVarint(0x1FFFFFFF), (Bytes_t{0xF8, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(mapfix::EncodeVarint(1), (Bytes_t{0x03}));
  mapfix::LsbBitWriter_t l;
  l.Put(0, 1);
  l.Put(1, 2);
  l.Put(3, 5);  // the pair byte 0x1A: F = 1, G = 3
  EXPECT_EQ(l.Bytes(), (Bytes_t{0x1A}));
  mapfix::BackwardBitWriter_t b;
  // Same bytes as the literal in BackwardStream: the first value fills the last byte and the top
  // bit of the one before, and seven zero bits complete it.
  b.Put(3, 9);
  b.Put(0, 7);
  EXPECT_EQ(b.Bytes(), (Bytes_t{0x80, 0x01}));
  mapfix::LeWriter_t w;
  w.U24(0x123456).U16(0xABCD);
  EXPECT_EQ(w.Bytes(), (Bytes_t{0x56, 0x34, 0x12, 0xCD, 0xAB}));
}
