/*
 * Checks the stream readers on hand-built bytes: what they consume, what they return and what they
 * leave alone on bad data. Each test lays out its input with Bytes, wraps it in a stream together
 * with a header version, and looks at both the output object and the stream state afterwards.
 */
#include "BIN_stringstream.h"
#include "GEO_Stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds test input by chained calls. Numbers are written lowest byte first, whatever the byte
// order of the host: I32(100) appends 64 00 00 00 in hexadecimal.
class Bytes {
 public:
  Bytes& U8(std::uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  Bytes& I32(std::int32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Bytes& F64(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  const std::vector<std::uint8_t>& Get() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

doc::Header_t Version(std::uint16_t dataVersion) {
  doc::Header_t h;
  h.dataVersion = dataVersion;
  return h;
}

TEST(GeoStream, AbsentAltitudeConsumesByVersion) {
  // Two altitudes: a flag at offset 0 with its double at 1 to 8, then a flag at offset 9 with its
  // double at 10 to 17.
  const Bytes bytes = Bytes().U8(0).F64(99).U8(1).F64(12.5);
  for (std::uint16_t version : {101, 102}) {
    bin::stringstream s(bytes.Get());
    doc::HeaderStream_t ctx(Version(version), s);
    geo::Altitude_t a = 1.0;
    geo::ReadAltitude(ctx, a);
    EXPECT_FALSE(a.IsSet());
    // Version 101 skips flag and double, 1 + 8 = 9 bytes; version 102 reads the flag alone.
    EXPECT_EQ(s.tellg(), version < 102 ? 9 : 1);
  }
  bin::stringstream s(bytes.Get());
  s.seekg(9);
  doc::HeaderStream_t ctx(Version(102), s);
  geo::Altitude_t a;
  geo::ReadAltitude(ctx, a);
  EXPECT_DOUBLE_EQ(a.Get(), 12.5);
}

TEST(GeoStream, PositionsAndBoxes) {
  // A position without altitude, then a box: its flag, a north-east corner with altitude 5 and a
  // south-west corner without one.
  const Bytes bytes = Bytes().I32(100).I32(-200).U8(0).U8(0).I32(300).I32(400).U8(1).F64(5).I32(10).I32(20).U8(0);
  bin::stringstream s(bytes.Get());
  doc::HeaderStream_t ctx(Version(109), s);
  geo::Position_t p;
  geo::ReadPosition(ctx, p);
  EXPECT_EQ(p, geo::Position_t(100, -200));
  geo::Box_t box;
  geo::ReadBox(ctx, box);
  ASSERT_FALSE(box.IsEmpty());
  EXPECT_EQ(box.North(), 300);
  EXPECT_EQ(box.East(), 400);
  EXPECT_DOUBLE_EQ(box.MaxAltitude().Get(), 5);
  EXPECT_EQ(box.South(), 10);
  EXPECT_EQ(box.West(), 20);
  EXPECT_FALSE(s.fail());

  bin::stringstream e(Bytes().U8(1).Get());
  doc::HeaderStream_t ectx(Version(109), e);
  // The box still holds the corners read above, so this shows that the empty flag clears it.
  geo::ReadBox(ectx, box);
  EXPECT_TRUE(box.IsEmpty());
}

TEST(GeoStream, BadDataLeavesOutputAlone) {
  bin::stringstream s(Bytes().I32(0x40000001).I32(0).U8(0).Get());
  doc::HeaderStream_t ctx(Version(109), s);
  geo::Position_t p(1, 2);
  geo::ReadPosition(ctx, p);
  EXPECT_TRUE(s.bad());
  EXPECT_EQ(p, geo::Position_t(1, 2));

  std::vector<geo::Position_t> kept{geo::Position_t(3, 4)};
  // One position follows either count, so the second read fails and the one already decoded must
  // not reach the caller.
  for (std::uint32_t count : {2u, 0xFFFFFFFFu}) {  // more than the input holds
    bin::stringstream list(Bytes().I32(static_cast<std::int32_t>(count)).I32(1).I32(1).U8(0).Get());
    doc::HeaderStream_t lctx(Version(109), list);
    geo::ReadPositions(lctx, kept);
    EXPECT_TRUE(list.fail());
    ASSERT_EQ(kept.size(), 1u);
  }
  bin::stringstream two(Bytes().I32(2).I32(1).I32(1).U8(0).I32(2).I32(2).U8(0).Get());
  doc::HeaderStream_t tctx(Version(109), two);
  geo::ReadPositions(tctx, kept);
  // The list is replaced, not extended: one old and two new positions would make three.
  EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
