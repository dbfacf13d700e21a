// Packed coordinate streams: header widths and sign modes, escapes, extra
// bits, boxes, the two precision layouts, streams at any byte of a view, and
// decodes on two threads.
#include <gtest/gtest.h>

#include <thread>

#include "ObjTest.h"

using mapfix::Bytes_t;
using mapfix::PackedStream_t;

namespace {

struct Decoded_t {
  std::uint32_t count = 0;
  MDB_point_vector_type points;
  MDB_box_type box;
  std::uint8_t hasExtraBits = 0;
};

// The stream placed at `at` in a file padded with 0xA5 on both sides, so a
// reader that strays outside the stream reads garbage.
Decoded_t DecodeAt(const Bytes_t& stream, std::uint32_t block, std::uint8_t mode, std::uint32_t at, std::int32_t lat,
                   std::int32_t lon, std::uint8_t resolution = 24, std::uint32_t n = MDB_WANT_ALL_POINTS) {
  Bytes_t file(at, 0xA5);
  file.insert(file.end(), stream.begin(), stream.end());
  file.insert(file.end(), 9, 0xA5);
  MDB_coord_stream_type st;
  st.file = mdbtest::Mem(file, block);
  st.filePosition = at;
  st.bytesLeft = static_cast<std::uint32_t>(stream.size());
  st.modeFlags = mode;
  st.startLatitude = lat;
  st.startLongitude = lon;
  st.resolution = resolution;
  Decoded_t d;
  d.count = MDB_decode_packed_coords(&st, &d.points, n, false);
  d.box = st.box;
  d.hasExtraBits = st.hasExtraBits;
  return d;
}

MDB_point_type P(std::int32_t lat, std::int32_t lon) { return MDB_point_type{lat, lon}; }

class CoordViewTest : public ::testing::TestWithParam<std::uint32_t> {};

// A hand-made stream: header 0x21 (longitude 3 bits, latitude 4 bits), both
// axes with their own sign (so 4 and 5 bits), deltas (+3, -2), (-4, +7).
TEST_P(CoordViewTest, HandWrittenStreamAndEncoderAgree) {
  PackedStream_t s;
  s.longitudeNibble = 1;
  s.latitudeNibble = 2;
  s.deltas = {{3, -2}, {-4, 7}};
  const Bytes_t encoded = mapfix::EncodePackedStream(s);
  // Bits after the header byte, first bit first: 0,0, 1100 (3), 01111 (-2),
  // 0011 (-4), 11100 (7), then fill to the byte.
  const Bytes_t hand = {0x21, 0x8C, 0xE7, 0x03};
  ASSERT_EQ(hand, encoded);
  for (std::uint32_t at : {0u, 1u, 2u, 3u, 5u}) {
    const Decoded_t d = DecodeAt(hand, GetParam(), 0, at, 1000 << 8, 2000 << 8);
    ASSERT_EQ(3u, d.count) << at;
    EXPECT_EQ(P(1000 << 8, 2000 << 8), d.points[0]);
    EXPECT_EQ(P(998 << 8, 2003 << 8), d.points[1]);
    EXPECT_EQ(P(1005 << 8, 1999 << 8), d.points[2]);
    EXPECT_EQ(1005 << 8, d.box.north);
    EXPECT_EQ(998 << 8, d.box.south);
    EXPECT_EQ(2003 << 8, d.box.east);
    EXPECT_EQ(1999 << 8, d.box.west);
  }
}

INSTANTIATE_TEST_SUITE_P(Views, CoordViewTest, ::testing::ValuesIn(mdbtest::ViewSizes()));

TEST(CoordTest, WidthsOfTheHeaderNibbles) {
  // Nibble 9 gives 11 bits, 10 gives 13, 15 gives 23: the largest one-sign
  // value of each decodes whole, and the next bit is not taken.
  for (const auto& [nibble, bits] : std::vector<std::pair<std::uint8_t, std::uint32_t>>{{9, 11}, {10, 13}, {15, 23}}) {
    PackedStream_t s;
    s.longitudeNibble = nibble;
    s.latitudeNibble = nibble;
    s.longitudeSign = 1;
    s.latitudeSign = -1;
    const std::int32_t most = static_cast<std::int32_t>((1u << bits) - 1);
    s.deltas = {{most, -most}, {1, -1}};
    const Decoded_t d = DecodeAt(mapfix::EncodePackedStream(s), 4096, 0, 0, 0, 0, 32);
    ASSERT_EQ(3u, d.count) << int(nibble);
    EXPECT_EQ(P(-most, most), d.points[1]);
    EXPECT_EQ(P(-most - 1, most + 1), d.points[2]);
  }
}

TEST(CoordTest, EscapesWidenOwnSignValues) {
  // Width 5 with its own sign: -16 escapes; -16 then 3 is 18, -16 then -2 is
  // -17. Written by hand: header nibble 2 (4 bits + sign).
  mapfix::LsbBitWriter_t w;
  w.Put(0x22, 8);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(16, 5);  // -16
  w.Put(3, 5);
  w.Put(16, 5);    // -16
  w.Put(0x1E, 5);  // -2
  w.AlignToByte();
  const Decoded_t d = DecodeAt(w.Bytes(), 4096, 0, 0, 0, 0, 32);
  ASSERT_EQ(2u, d.count);
  EXPECT_EQ(P(-17, 18), d.points[1]);
  // The encoder's escapes decode to the same values, far beyond one width.
  PackedStream_t s;
  s.longitudeNibble = 2;
  s.latitudeNibble = 2;
  s.deltas = {{18, -17}, {-100, 61}, {15, -15}};
  const Decoded_t e = DecodeAt(mapfix::EncodePackedStream(s), 7, 0, 3, 0, 0, 32);
  ASSERT_EQ(4u, e.count);
  EXPECT_EQ(P(-17, 18), e.points[1]);
  EXPECT_EQ(P(44, -82), e.points[2]);
  EXPECT_EQ(P(29, -67), e.points[3]);
}

TEST(CoordTest, ShortStreams) {
  // Header byte and sign bits only (the 6 bits left are fewer than a
  // 24-bit delta): the start point alone.
  const Decoded_t only = DecodeAt({0xFF, 0x00}, 4096, 0, 0, 7 << 8, 9 << 8);
  ASSERT_EQ(1u, only.count);
  EXPECT_EQ(P(7 << 8, 9 << 8), only.points[0]);
  EXPECT_EQ((MDB_box_type{7 << 8, 9 << 8, 7 << 8, 9 << 8}).north, only.box.north);
  EXPECT_EQ(9 << 8, only.box.east);
  EXPECT_EQ(9 << 8, only.box.west);
  // No bytes at all, or a header cut short: nothing.
  EXPECT_EQ(0u, DecodeAt({}, 4096, 0, 0, 0, 0).count);
  EXPECT_EQ(0u, DecodeAt({0x00}, 4096, MDB_COORD_SELF_DESCRIBED, 0, 0, 0).count);
  // A limit of points is kept.
  PackedStream_t s;
  s.deltas = {{1, 1}, {1, 1}, {1, 1}};
  EXPECT_EQ(2u, DecodeAt(mapfix::EncodePackedStream(s), 4096, 0, 0, 0, 0, 24, 2).count);
}

TEST(CoordTest, ExtraBitsPerPoint) {
  // Self-described: 3 extra bits with presence bits; a 0 presence bit takes
  // one bit only and gives 0.
  PackedStream_t s;
  s.longitudeNibble = 3;
  s.latitudeNibble = 3;
  s.selfDescribed = true;
  s.extraBits = 3;
  s.presenceBit = true;
  s.deltas = {{5, 6}, {-7, 1}, {2, 2}};
  s.extras = {5, 6, 0, 3};
  s.present = {true, true, false, true};
  const Bytes_t bytes = mapfix::EncodePackedStream(s);
  const Decoded_t kept = DecodeAt(bytes, 3, MDB_COORD_SELF_DESCRIBED | MDB_COORD_KEEP_EXTRA, 1, 10 << 8, 20 << 8);
  ASSERT_EQ(4u, kept.count);
  EXPECT_EQ(1, kept.hasExtraBits);
  EXPECT_EQ(P((10 << 8) + 5, 20 << 8), kept.points[0]);
  EXPECT_EQ(P((16 << 8) | 6, 25 << 8), kept.points[1]);
  EXPECT_EQ(P(17 << 8, 18 << 8), kept.points[2]);
  EXPECT_EQ(P((19 << 8) | 3, 20 << 8), kept.points[3]);
  const Decoded_t dropped = DecodeAt(bytes, 3, MDB_COORD_SELF_DESCRIBED, 1, 10 << 8, 20 << 8);
  ASSERT_EQ(4u, dropped.count);
  EXPECT_EQ(P(10 << 8, 20 << 8), dropped.points[0]);
  EXPECT_EQ(P(19 << 8, 20 << 8), dropped.points[3]);
  // One unannounced extra bit per point (roads with both label bits).
  PackedStream_t r;
  r.fixedExtraBit = true;
  r.deltas = {{1, 1}, {1, -1}, {0, 1}};  // 32 bits: no spare bits that could read as a point
  r.extras = {1, 0, 1, 0};
  const Decoded_t road =
      DecodeAt(mapfix::EncodePackedStream(r), 4096, MDB_COORD_EXTRA_BIT | MDB_COORD_KEEP_EXTRA, 0, 0, 0);
  ASSERT_EQ(4u, road.count);
  EXPECT_EQ(1, road.points[0].latitude);
  EXPECT_EQ(P(1 << 8, 1 << 8), road.points[1]);
  EXPECT_EQ(P(1, 2 << 8), road.points[2]);
  EXPECT_EQ(P(1 << 8, 2 << 8), road.points[3]);
}

TEST(CoordTest, BoxAcross180Degrees) {
  // From 179.99 degrees east across to the west: the longitude extremes are
  // kept relative to the start, so east stays near +180 and west wraps.
  const std::int32_t start = 0x7FFFFF00;
  PackedStream_t s;
  s.longitudeNibble = 5;
  s.latitudeNibble = 0;
  s.deltas = {{1, 0}, {2, 1}, {-4, 0}};
  const Decoded_t d = DecodeAt(mapfix::EncodePackedStream(s), 4096, 0, 0, 0, start, 24);
  ASSERT_EQ(4u, d.count);
  EXPECT_EQ(static_cast<std::int32_t>(0x80000200u), d.points[2].longitude);
  EXPECT_EQ(static_cast<std::int32_t>(0x80000200u), d.box.east);  // 3 steps east of the start
  EXPECT_EQ(static_cast<std::int32_t>(0x7FFFFE00), d.box.west);
}

TEST(CoordTest, AddModeCorrectsEachPointOnce) {
  PackedStream_t s;
  s.deltas = {{1, -1}, {2, 0}};  // the first pair corrects the first point
  MDB_point_vector_type points{P(100 << 8, 200 << 8), P(110 << 8, 210 << 8), P(120 << 8, 220 << 8)};
  Bytes_t file = mapfix::EncodePackedStream(s);
  MDB_coord_stream_type st;
  st.file = mdbtest::Mem(file, 4096);
  st.bytesLeft = static_cast<std::uint32_t>(file.size());
  st.resolution = 26;  // 24 bits plus two bits of precision: steps of 64
  EXPECT_EQ(2u, MDB_decode_packed_coords(&st, &points, 3, true));
  EXPECT_EQ(P((100 << 8) - 64, (200 << 8) + 64), points[0]);
  EXPECT_EQ(P(110 << 8, (210 << 8) + 128), points[1]);
  EXPECT_EQ(P(120 << 8, 220 << 8), points[2]);
  EXPECT_EQ(110 << 8, st.box.north);
  EXPECT_EQ((100 << 8) - 64, st.box.south);
}

TEST(CoordTest, SecondPrecisionLayout) {
  const Bytes_t bytes = mapfix::EncodePrecisionPairs({{1, -2}, {-3, 3}}, 2);
  MDB_point_vector_type points{P(0, 0), P(1000, 1000), P(5000, 5000)};
  MDB_precision_stream_type ps;
  ps.bits.file = mdbtest::Mem(bytes, 3);
  ps.bits.bytesLeft = static_cast<std::uint32_t>(bytes.size());
  ps.precisionBits = 2;
  // Values of 3 bits shifted by 6; the end mark stops before the third point,
  // which is cut off.
  EXPECT_EQ(2u, MDB_add_precision_deltas(&ps, &points));
  ASSERT_EQ(2u, points.size());
  EXPECT_EQ(P(-128, 64), points[0]);
  EXPECT_EQ(P(1000 + 192, 1000 - 192), points[1]);
  EXPECT_EQ(1192, ps.box.north);
  EXPECT_EQ(-128, ps.box.south);
}

TEST(CoordTest, LongitudeOf180CountsAsLargest) {
  // In the correcting passes 0x80000000 is the largest longitude, not the
  // smallest.
  const Bytes_t bytes = mapfix::EncodePrecisionPairs({{0, 0}, {0, 0}}, 1);
  MDB_point_vector_type points{P(0, INT32_MIN), P(0, 0x7FFF0000)};
  MDB_precision_stream_type ps;
  ps.bits.file = mdbtest::Mem(bytes, 4096);
  ps.bits.bytesLeft = static_cast<std::uint32_t>(bytes.size());
  ps.precisionBits = 1;
  EXPECT_EQ(2u, MDB_add_precision_deltas(&ps, &points));
  EXPECT_EQ(INT32_MIN, ps.box.east);
  EXPECT_EQ(0x7FFF0000, ps.box.west);
}

TEST(CoordTest, TwoThreadsDecodeTheSameFileAlike) {
  PackedStream_t s;
  s.longitudeNibble = 6;
  s.latitudeNibble = 6;
  for (int i = 0; i < 400; ++i) s.deltas.push_back({(i * 37) % 200 - 100, (i * 53) % 180 - 90});
  const Bytes_t bytes = mapfix::EncodePackedStream(s);
  fil::FilePtr_t file = mdbtest::Mem(bytes, 7);
  auto decode = [&] {
    MDB_coord_stream_type st;
    st.file = file;
    st.bytesLeft = static_cast<std::uint32_t>(bytes.size());
    MDB_point_vector_type points;
    MDB_decode_packed_coords(&st, &points, MDB_WANT_ALL_POINTS, false);
    return points;
  };
  const MDB_point_vector_type expected = decode();
  ASSERT_EQ(401u, expected.size());
  bool same[2] = {true, true};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (int round = 0; round < 50; ++round) {
        const MDB_point_vector_type got = decode();
        if (got.size() != expected.size() || !std::equal(got.begin(), got.end(), expected.begin())) same[t] = false;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(same[0]);
  EXPECT_TRUE(same[1]);
}

}  // namespace
