// Binary search, record reader, trigonometry and integer geometry.
#include "MDB_Util.h"
#include "MdbTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "GLO_Exception.h"
#include <vector>

namespace {

// Checks the low-level helpers that need no map file: binary search over a callback, the buffered
// record reader, fixed-point arithmetic, segment boxes and allocation. The search tests pass
// Keys_t through the user pointer, and Compare logs each probed index there, so a test can also
// see that nothing was called. The reader tests run over in-memory data with several view sizes.
// The numeric tests mix exact values with small tolerances.
struct Keys_t {
  std::vector<int> keys;  // record i at keys[i - 1]
  int key = 0;
  std::vector<std::int32_t> probes;
};

// Returns 0 for a match, 1 when the record lies above the key and 2 when it lies below. Indexes
// start at 1, hence the subtraction.
int Compare(void* user, std::int32_t index) {
  auto* k = static_cast<Keys_t*>(user);
  k->probes.push_back(index);
  const int record = k->keys[static_cast<std::size_t>(index - 1)];
  if (record == k->key) return 0;
  return record > k->key ? 1 : 2;
}

}  // namespace

TEST(BinarySearch, RunsAndInsertionPoints) {
  struct Case_t {
    int key;
    std::int32_t count, index;
  };
  // The count is the length of the run of equal records and the index its first one: 20 occurs
  // three times from record 2. For an absent key the index is where it would be inserted, up to 6,
  // one past the last record.
  const Case_t cases[] = {{20, 3, 2}, {25, 0, 5}, {5, 0, 1}, {35, 0, 6}, {10, 1, 1}, {30, 1, 5}};
  for (const Case_t& c : cases) {
    Keys_t k{{10, 20, 20, 20, 30}, c.key, {}};
    std::int32_t index = -1;
    EXPECT_EQ(MDB_binary_search(Compare, &k, 1, 5, &index), c.count) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  // The run touches both limits, so the search must stop widening at 1 and 7; Compare would
  // otherwise read outside keys.
  Keys_t all{{7, 7, 7, 7, 7, 7, 7}, 7, {}};
  std::int32_t index = 0;
  EXPECT_EQ(MDB_binary_search(Compare, &all, 1, 7, &index), 7);
  EXPECT_EQ(index, 1);
}

TEST(BinarySearch, EmptyRangeCallsNothing) {
  Keys_t k{{10}, 10, {}};
  std::int32_t index = 0;
  EXPECT_EQ(MDB_binary_search(Compare, &k, 4, 3, &index), 0);
  EXPECT_EQ(index, 4);
  EXPECT_TRUE(k.probes.empty());
}

TEST(BinarySearch, OtherAnswerStops) {
  std::int32_t index = 0;
  // 7 is none of the three answers Compare gives, and the search then reports no match.
  auto stop = [](void*, std::int32_t) { return 7; };
  EXPECT_EQ(MDB_binary_search(stop, nullptr, 1, 100, &index), 0);
}

class RecordReaderTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RecordReaderTest, ServesTheEndThenFails) {
  std::vector<std::uint8_t> data(20);
  for (int i = 0; i < 20; ++i) data[i] = static_cast<std::uint8_t>(100 + i);
  MDB_record_reader_type r;
  std::uint8_t buffer[8];
  // Only 3 bytes remain from position 17, fewer than the buffer's 8, so a short last fill must
  // still be served before the next read fails.
  ASSERT_EQ(MDB_open_record_reader(&r, mdbtest::Mem(data, GetParam()), 17, buffer, sizeof buffer), 0);
  std::uint8_t out[3] = {};
  ASSERT_EQ(MDB_read_record_bytes(&r, out, 3), 0);
  EXPECT_EQ(out[0], 117);
  EXPECT_EQ(out[2], 119);
  EXPECT_NE(MDB_read_record_bytes(&r, out, 1), 0);
  EXPECT_EQ(MDB_open_record_reader(&r, fil::FilePtr_t(), 0, buffer, 8), 1);
}

TEST_P(RecordReaderTest, SeekBackWithinTheFillNeedsNoRead) {
  std::vector<std::uint8_t> data(40);
  for (int i = 0; i < 40; ++i) data[i] = static_cast<std::uint8_t>(i);
  MDB_record_reader_type r;
  std::uint8_t buffer[8];
  // The first fill covers bytes 4 to 11, so the later seek to 10 stays inside it.
  ASSERT_EQ(MDB_open_record_reader(&r, mdbtest::Mem(data, GetParam()), 4, buffer, sizeof buffer), 0);
  std::uint8_t out[10] = {};
  ASSERT_EQ(MDB_read_record_bytes(&r, out, 8), 0);
  EXPECT_EQ(out[7], 11);
  const std::uint32_t position = r.position;
  EXPECT_EQ(MDB_seek_record_reader(&r, 10), 0);
  EXPECT_EQ(r.position, position);  // no new fill
  ASSERT_EQ(MDB_read_record_bytes(&r, out, 2), 0);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 11);
  MDB_seek_record_reader(&r, 30);
  // Ten bytes exceed the 8-byte buffer, so one request has to be served across fills, here right
  // up to the last byte.
  ASSERT_EQ(MDB_read_record_bytes(&r, out, 10), 0);
  EXPECT_EQ(out[9], 39);
}

INSTANTIATE_TEST_SUITE_P(Views, RecordReaderTest, ::testing::ValuesIn(mdbtest::ViewSizes()));

TEST(Trigonometry, LiteralValues) {
  EXPECT_EQ(MDB_sin(0), 0);
  // A full turn is 2^32, so this is 90 degrees. Results are scaled by 2^31, and as 1.0 does not
  // fit a signed 32-bit value it becomes 0x7FFFFFFF.
  EXPECT_EQ(MDB_sin(0x40000000u), 0x7FFFFFFF);
  EXPECT_EQ(MDB_sin(0x80000000u), 0);
  EXPECT_EQ(MDB_sin(0xC0000000u), -0x7FFFFFFF);
  EXPECT_EQ(MDB_sin(0x20000000u), 1518500250);
  EXPECT_EQ(MDB_sin(0x15555555u), 1073741822);
  EXPECT_EQ(MDB_cos(0), 0x7FFFFFFF);
}

TEST(Trigonometry, WithinThreeUnitsEverywhere) {
  for (std::uint32_t a = 0; a < 0xFFFF0000u; a += 0x00FF1234u) {
    const double angle = a * (2 * M_PI / 4294967296.0);
    EXPECT_NEAR(MDB_sin(a), std::sin(angle) * 2147483648.0, 3.5) << a;
    EXPECT_NEAR(MDB_cos(a), std::cos(angle) * 2147483648.0, 3.5) << a;
  }
}

TEST(FixedPoint, LiteralValues) {
  EXPECT_EQ(MDB_isqrt64(0), 0u);
  EXPECT_EQ(MDB_isqrt64(2), 1u);
  // The root is rounded to the nearest integer: 1.73 gives 2, while 1.41 above gives 1. The
  // largest input therefore yields 2^32, which needs more than 32 bits.
  EXPECT_EQ(MDB_isqrt64(3), 2u);
  EXPECT_EQ(MDB_isqrt64(0xFFFFFFFFFFFFFFFFull), 0x100000000ull);
  EXPECT_EQ(MDB_isqrt64(1000000), 1000u);
  EXPECT_EQ(MDB_fix_div(5, 5), 0x7FFFFFFF);
  // Minus one is exactly representable at this scale, unlike plus one, which saturates.
  EXPECT_EQ(MDB_fix_div(-5, 5), INT32_MIN);
  EXPECT_EQ(MDB_fix_div(1, 2), 0x40000000);
  EXPECT_EQ(MDB_fix_div(-1, 4), -0x20000000);
  EXPECT_EQ(MDB_fix_mul(0x40000000, 0x40000000), 0x20000000);
  EXPECT_EQ(MDB_scaled_distance(3, 4, INT32_MIN), 5u);
  EXPECT_EQ(MDB_scaled_distance(-6, 8, 0x40000000), 9u);  // 3 and 8
  EXPECT_EQ(MDB_leg_length(5, 3), 4u);
}

TEST(SegmentBox, PlainBoxes) {
  const MDB_point_type p{100, 200};
  const MDB_point_type q{-50, 1000};
  // The straight distance is about 814, from 150 and 800, so each of these lengths is too short to
  // widen the box.
  for (std::int32_t a : {0, -5, 10, 800}) {
    MDB_box_type b;
    MDB_segment_box(p, q, a, &b);
    EXPECT_EQ(b.north, 100);
    EXPECT_EQ(b.south, -50);
    EXPECT_EQ(b.east, 1000);
    EXPECT_EQ(b.west, 200);
  }
  // Across 180 degrees: west lies east of east in signed terms.
  MDB_box_type b;
  MDB_segment_box({0, 0x7FFFFF00}, {0, -0x7FFFFF00}, 0, &b);
  EXPECT_EQ(b.west, 0x7FFFFF00);
  EXPECT_EQ(b.east, -0x7FFFFF00);
  EXPECT_GT(b.west, b.east);
}

TEST(SegmentBox, CoincidentEndsGiveASquareWidenedByLatitude) {
  MDB_box_type b;
  // A road of 1000 that returns to its start can get at most 500 away from it.
  MDB_segment_box({0, 5000}, {0, 5000}, 1000, &b);
  EXPECT_EQ(b.north, 500);
  EXPECT_EQ(b.south, -500);
  EXPECT_NEAR(b.east - 5000, 500, 1);
  EXPECT_NEAR(5000 - b.west, 500, 1);
  const std::int32_t lat60 = 0x15555555 * 2;  // 60 degrees
  MDB_segment_box({lat60, 0}, {lat60, 0}, 1000, &b);
  EXPECT_NEAR(b.east, 1000, 2);  // 500 / cos 60
  EXPECT_EQ(b.north - lat60, 500);
}

// Points on a road of fixed length have distances to its two ends that add up to no more than that
// length, which bounds them by an ellipse with the ends as foci.
TEST(SegmentBox, LongerRoadGivesTheEllipseBox) {
  MDB_box_type b;
  // Straight length 10000 along the equator, road 20000 long.
  MDB_segment_box({0, 0}, {0, 10000}, 20000, &b);
  EXPECT_NEAR(b.east - 5000, 10000, 3);  // half the major axis
  EXPECT_NEAR(b.north, 8660, 3);         // half of sqrt(20000^2 - 10000^2)
  EXPECT_EQ(b.north, -b.south);
}

TEST(Allocate, MissingOutPointerIsAnAssertion) {
  void* p = nullptr;
  ASSERT_EQ(MDB_allocate(16, &p), 0);
  // The memory is released with std::free, while a null out pointer throws instead of returning an
  // error code.
  EXPECT_NE(p, nullptr);
  std::free(p);
  EXPECT_THROW(MDB_allocate(16, nullptr), glo::Assert_t);
}
