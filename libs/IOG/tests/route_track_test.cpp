// Route headers, route links, track points and track headers: exact bodies
// and what they store; the handheld track records.
#include "Body.h"
#include "IOA_Time.h"
#include "IOG_Exception.h"
#include "IOG_HandheldTrack.h"
#include "IOG_Route.h"
#include "GLO_WinError.h"
#include "IOG_Track.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using iog_test::Body;
using iog_test::Bytes;

template <typename T>
void Decode(T& type, const Bytes& body) {
  // The frame takes its ID from the type itself, so a refusal in these tests comes from the body
  // and not from a mismatched packet ID.
  type.Decode(iol::Frame_t(type.GetId(), body));
}

TEST(RouteHeaders, Bodies) {
  iog::D200RteHdr_t d200;
  d200.FillFrom(gdb::RouteId_t(L"any", false), 7);
  EXPECT_EQ(d200.Encode().GetBytes(), Bytes{7});
  EXPECT_EQ(d200.GetId(), 29);
  // The route number travels as one byte. 256 must be refused when filling, because cut to a byte
  // it would become 0, which reads back as route zero.
  EXPECT_THROW(d200.FillFrom(gdb::RouteId_t(L"any", false), 256), glo::OutOfRange_t);

  iog::D201RteHdr_t d201;
  d201.FillFrom(gdb::RouteId_t(L"hike", false), 3);
  // The name goes out in upper case in a field of 20 bytes, which with the number byte gives 21.
  const Bytes body = Body().U8(3).Fixed("HIKE", 20);
  ASSERT_EQ(body.size(), 21u);
  EXPECT_EQ(d201.Encode().GetBytes(), body);

  iog::D202RteHdr_t d202;
  // D202 sends no number, so 999 passes where D200 refuses 256. The 70 letters are cut to 63
  // before the NUL.
  d202.FillFrom(gdb::RouteId_t(std::wstring(70, L'r'), false), 999);
  EXPECT_EQ(d202.Encode().GetBytes(), Bytes(Body().Str(std::string(63, 'R'))));
}

TEST(RouteHeaders, StoreNameAndRouteZero) {
  // The old name, the generated key and the false flag are all opposite to what is expected, so
  // the checks show that StoreTo overwrites each of them.
  std::string name = "old";
  gdb::RouteId_t key(L"old", true);
  bool zero = false;
  iog::D200RteHdr_t d200;
  Decode(d200, Bytes{0});
  d200.StoreTo(name, key, zero);
  EXPECT_TRUE(zero);
  EXPECT_EQ(name, "");
  EXPECT_EQ(key.GetName(), L"");
  EXPECT_FALSE(key.IsGeneratedName());
  Decode(d200, Bytes{1});
  // The flag is still true from the previous store, so this shows that it is cleared for a
  // non-zero route and not merely set for route zero.
  d200.StoreTo(name, key, zero);
  EXPECT_FALSE(zero);

  iog::D201RteHdr_t d201;
  Decode(d201, Body().U8(0).Fixed("TOUR", 20));
  d201.StoreTo(name, key, zero);
  EXPECT_EQ(name, "TOUR");
  EXPECT_TRUE(zero);

  iog::D202RteHdr_t d202;
  // Without a number in the body there is no route zero to report, and the flag left true by D201
  // must go back to false.
  Decode(d202, Body().Str("RIVER RUN"));
  d202.StoreTo(name, key, zero);
  EXPECT_EQ(name, "RIVER RUN");
  EXPECT_FALSE(zero);
  // The string has no terminating NUL, so the decoder would have to read past the body to find its
  // end.
  EXPECT_THROW(Decode(d202, Bytes{'A', 'B'}), iol::BadFrame_t);
}

TEST(RouteLinks, D210BodyAndStore) {
  gdb::Path_t path;
  // The fields get different values, so two that changed places would show in the bytes. Note the
  // order in the body: the second subclass, 5, goes before the first subclass, 6.
  path.SetType(static_cast<gdb::Path_t::Type_t>(1));
  path.SetDirection(static_cast<gdb::Path_t::Direction_t>(2));
  path.SetSubclassWord(0x21);
  path.SetSecondSubclass(5);
  path.SetFirstSubclass(6);
  path.SetSubclassBytes(gdb::SubclassBytes_t{1, 2, 3, 4, 5, 6, 7, 8});
  path.SetName(L"Ring\u00f6");
  iog::D210RteLink_t d210;
  EXPECT_EQ(d210.GetId(), 98);
  d210.FillFrom(path);
  const Bytes body = Body().U16(1).U8(2).U8(0x21).I32(5).I32(6).Raw({1, 2, 3, 4, 5, 6, 7, 8}).Str("Ring\xF6");
  EXPECT_EQ(d210.Encode().GetBytes(), body);
  gdb::Path_t stored;
  Decode(d210, body);
  d210.StoreTo(stored);
  EXPECT_EQ(stored.GetType(), 1u);
  EXPECT_EQ(stored.GetDirection(), 2u);
  EXPECT_EQ(stored.GetSubclassWord(), 0x21);
  EXPECT_EQ(stored.GetSecondSubclass(), 5u);
  EXPECT_EQ(stored.GetFirstSubclass(), 6u);
  EXPECT_EQ(stored.GetSubclassBytes(), path.GetSubclassBytes());
  EXPECT_EQ(stored.GetName(), L"Ring\u00f6");

  // A byte value that does not fit goes as the default link.
  path.SetSubclassWord(300);
  d210.FillFrom(path);
  // 300 exceeds the 255 that the one-byte field can hold. The link is replaced as a whole and not
  // only in that field: class 3, direction 0 and an empty name go out although the path still has
  // its own type, direction and name.
  EXPECT_EQ(d210.Encode().GetBytes(), Bytes(Body().U16(3).U8(0).U8(0).I32(0).I32(-1).Repeat(0xFF, 8).Str("")));
}

TEST(RouteLinks, D210ReadingChecks) {
  const auto body = [](std::uint16_t cls, std::uint8_t direction) {
    return Bytes(Body().U16(cls).U8(direction).U8(0).I32(0).I32(-1).Repeat(0xFF, 8).Str("L"));
  };
  iog::D210RteLink_t d210;
  gdb::Path_t path;
  // Class 255 has no row: it stores as the default straight link.
  Decode(d210, body(255, 1));
  d210.StoreTo(path);
  EXPECT_EQ(path.GetType(), gdb::Path_t::Direct);
  // Only the class falls back to a default; the direction from the body is kept.
  EXPECT_EQ(path.GetDirection(), 1u);
  // Class 4 is refused although 255 is accepted, and direction 3 is refused where 2 was accepted
  // in the test above. Each call spoils one field and leaves the other valid.
  EXPECT_THROW(Decode(d210, body(4, 0)), iol::BadFrame_t);
  EXPECT_THROW(Decode(d210, body(0, 3)), iol::BadFrame_t);
}

constexpr std::int32_t kLat = 0x0C000000;
// Four different bytes, so a wrong byte order would show in the expected bodies.
constexpr std::int32_t kLon = 0x12345678;

gdb::Trackpoint_t Point(const glo::Optional_t<double>& altitude, const glo::Optional_t<glo::Time_t>& time,
                        const glo::Optional_t<double>& depth = {}, const glo::Optional_t<double>& temperature = {}) {
  return gdb::Trackpoint_t(geo::Position_t(kLat, kLon, altitude), time, depth, temperature);
}

struct StoredPoint {
  gdb::Trackpoint_t point;
  // Starts as true so that a false result proves StoreTo wrote it. The D303 and D304 checks rely
  // on this, as their bodies have no flag to copy.
  bool newTrack = true;
};

template <typename T>
StoredPoint Stored(T& type, const Bytes& body) {
  // Exceptions from decoding and from storing both pass through to the test, so the range checks
  // below hold whichever of the two steps refuses the point.
  Decode(type, body);
  StoredPoint s;
  type.StoreTo(s.point, s.newTrack);
  return s;
}

TEST(TrackPoints, D301BodyAndUnknownValues) {
  // Device seconds count from 1989-12-31 00:00: 2009-01-01 is 6941 days later, and 6941 * 86400 =
  // 599702400.
  const glo::Time_t when(2009, 1, 1, 0, 0, 0);  // 599702400 device seconds
  iog::D301TrkPt_t d301;
  EXPECT_EQ(d301.GetId(), 34);
  d301.FillFrom(Point(100.5, when), true);
  // Position 8 bytes, then time, altitude and depth at 4 each, then the flag: 21 bytes. The point
  // has no depth, so the marker for an unknown value takes its place and reads back as unset, not
  // as a number.
  const Bytes body = Body().Pos(kLat, kLon).U32(599702400).F32(100.5f).Unknown().U8(1);
  ASSERT_EQ(body.size(), 21u);
  EXPECT_EQ(d301.Encode().GetBytes(), body);
  StoredPoint s = Stored(d301, body);
  EXPECT_EQ(*s.point.GetPosition().GetAltitude(), 100.5);
  EXPECT_FALSE(s.point.GetDepth().IsSet());
  EXPECT_EQ(*s.point.GetTime(), when);
  EXPECT_TRUE(s.newTrack);
  // The reverse case: altitude unknown and depth known. A time of 1 is a real time, one second
  // after the epoch, while 0 would mean none.
  s = Stored(d301, Body().Pos(kLat, kLon).U32(1).Unknown().F32(3).U8(0));
  EXPECT_FALSE(s.point.GetPosition().GetAltitude().IsSet());
  EXPECT_EQ(*s.point.GetDepth(), 3.0);
  EXPECT_EQ(s.point.GetTime()->GetSeconds(), ioa::Time_t::Epoch().GetSeconds() + 1);
  EXPECT_FALSE(s.newTrack);
}

TEST(TrackPoints, TimesWithoutValue) {
  iog::D300TrkPt_t d300;
  // Three raw values stand for a missing time: zero, the largest signed and the largest unsigned
  // 32-bit number.
  for (std::uint32_t none : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    EXPECT_FALSE(Stored(d300, Body().Pos(kLat, kLon).U32(none).U8(0)).point.GetTime().IsSet()) << none;
  }
  // No time, or one before the device epoch, goes as 0.
  for (const auto& time : {glo::Optional_t<glo::Time_t>(), glo::Optional_t<glo::Time_t>(glo::Time_t(1980, 1, 1, 0, 0, 0))}) {
    // A time in 1980 would be a negative count in an unsigned field. It goes out as 0, which a
    // reader takes as no time.
    d300.FillFrom(Point({}, time), false);
    EXPECT_EQ(d300.Encode().GetBytes(), Bytes(Body().Pos(kLat, kLon).U32(0).U8(0)));
  }
}

TEST(TrackPoints, PositionOutOfRange) {
  // One unit past the largest latitude accepted, 0x40000000. This is the shorter body of D303,
  // with a single float; D301 gets its own body with two.
  const Bytes beyond = Body().Pos(0x40000001, 0).U32(0).F32(1).U8(0);
  iog::D300TrkPt_t d300;
  iog::D301TrkPt_t d301;
  iog::D303TrkPt_t d303;
  // EXPECT_THROW checks only the type of the exception, and the reason code matters here too, so
  // it is caught by hand. FAIL() covers the case where nothing is thrown.
  try {
    Stored(d301, Bytes(Body().Pos(0x40000001, 0).U32(0).F32(1).F32(1).U8(0)));
    FAIL();
  } catch (const iog::InvalidUserData_t& e) {
    EXPECT_EQ(e.GetReason(), 2);
  }
  EXPECT_THROW(Stored(d300, Bytes(Body().Pos(-0x40000001, 0).U32(0).U8(1))), iog::InvalidUserData_t);
  // D303 reports the same bad latitude with a different exception type, so a caller that handles
  // only InvalidUserData_t may not catch it.
  EXPECT_THROW(Stored(d303, beyond), iog::TrackPositionUnknown_t);
  // The limit itself is still a valid latitude; only values beyond it are refused.
  EXPECT_NO_THROW(Stored(d303, Bytes(Body().Pos(0x40000000, 0).U32(0).F32(1).U8(0))));
}

TEST(TrackPoints, OtherPointTypes) {
  iog::D302TrkPt_t d302;
  d302.FillFrom(Point(1, {}, 2, 3), true);
  // The floats follow the order altitude, depth, temperature. The values 1, 2 and 3 make a swap
  // visible.
  EXPECT_EQ(d302.Encode().GetBytes(), Bytes(Body().Pos(kLat, kLon).U32(0).F32(1).F32(2).F32(3).U8(1)));
  StoredPoint s = Stored(d302, Body().Pos(kLat, kLon).U32(0).F32(1).Unknown().F32(3).U8(0));
  EXPECT_EQ(*s.point.GetPosition().GetAltitude(), 1.0);
  EXPECT_FALSE(s.point.GetDepth().IsSet());
  EXPECT_EQ(*s.point.GetTemperature(), 3.0);

  // D303 and D304 carry no new-track flag and keep their own fields.
  iog::D303TrkPt_t d303;
  d303.FillFrom(Point({}, {}, 2), true);
  // The depth of 2 and the new-track flag given to FillFrom leave no trace in the body: the one
  // float is the unset altitude, and the last byte stays 0.
  EXPECT_EQ(d303.Encode().GetBytes(), Bytes(Body().Pos(kLat, kLon).U32(0).Unknown().U8(0)));
  s = Stored(d303, Body().Pos(kLat, kLon).U32(0).F32(7).U8(140));
  // The non-zero last byte, 140, must not be taken for a new-track flag, as it would be at the end
  // of a D301 body.
  EXPECT_FALSE(s.newTrack);
  EXPECT_EQ(*s.point.GetPosition().GetAltitude(), 7.0);

  iog::D304TrkPt_t d304;
  d304.FillFrom(Point(5, {}, 2, 3), true);
  // Depth 2 and temperature 3 are not sent. After the altitude come an unknown float and the fixed
  // bytes 0, 255 and 0, which makes 8 + 4 + 4 + 4 + 3 = 23 bytes.
  const Bytes body = Body().Pos(kLat, kLon).U32(0).F32(5).Unknown().U8(0).U8(255).U8(0);
  ASSERT_EQ(body.size(), 23u);
  EXPECT_EQ(d304.Encode().GetBytes(), body);
  s = Stored(d304, body);
  EXPECT_FALSE(s.newTrack);
  EXPECT_FALSE(s.point.GetDepth().IsSet());
  EXPECT_FALSE(s.point.GetTemperature().IsSet());
}

struct StoredTrack {
  std::string name;
  gdb::TrackId_t key;
  gdb::Track_t track;
};

template <typename T>
StoredTrack StoredHeader(T& type, const Bytes& body) {
  Decode(type, body);
  StoredTrack s;
  // A name already in the key shows whether StoreTo clears it. The received name comes back as raw
  // bytes in a separate string, and StoreReceivedTrack later makes the key's name from such bytes.
  s.key.SetName(L"old");
  type.StoreTo(s.name, s.key, s.track);
  return s;
}

TEST(TrackHeaders, D310Hike) {
  gdb::Track_t track;
  track.SetColor(gdb::Color_t::Magenta);
  track.SetDisplay(1);
  iog::D310TrkHdr_t d310;
  EXPECT_EQ(d310.GetId(), 99);
  d310.FillFrom(gdb::TrackId_t(L"Hike"), track);
  // The display byte, the colour number 0x0D for magenta, then the name with its NUL. Unlike the
  // route names, the track name keeps its case.
  const Bytes body{0x01, 0x0D, 0x48, 0x69, 0x6B, 0x65, 0x00};
  EXPECT_EQ(d310.Encode().GetBytes(), body);
  StoredTrack s = StoredHeader(d310, body);
  EXPECT_EQ(s.name, "Hike");
  EXPECT_EQ(s.key.GetName(), L"");
  EXPECT_EQ(s.track.GetColor(), gdb::Color_t::Magenta);
  EXPECT_EQ(s.track.GetDisplay(), 1);

  // Colour 0xFF is the default colour and an empty name becomes "Track", so a received track does
  // not end up nameless.
  s = StoredHeader(d310, Bytes{0x00, 0xFF, 0x00});
  EXPECT_EQ(s.name, "Track");
  EXPECT_EQ(s.track.GetColor(), gdb::Color_t::None);
  EXPECT_EQ(s.track.GetDisplay(), 0);
  // Colour 0x10 is unknown to D310, although D312 reads the same number as transparent. 0xFE shows
  // that 0xFF is a single exception and not the end of an accepted range.
  EXPECT_THROW(Decode(d310, Bytes{0x01, 0x10, 0x00}), iol::BadFrame_t);
  EXPECT_THROW(Decode(d310, Bytes{0x01, 0xFE, 0x00}), iol::BadFrame_t);
  // Transparent has no row: sent as the default colour.
  track.SetColor(gdb::Color_t::Transparent);
  d310.FillFrom(gdb::TrackId_t(L"A"), track);
  EXPECT_EQ(d310.Encode().GetBytes(), (Bytes{0x01, 0xFF, 'A', 0}));
}

TEST(TrackHeaders, D311AndD312) {
  iog::D311TrkHdr_t d311;
  // A header that was never filled encodes as number 0, two bytes. When read, the number turns
  // into decimal text for the name, so the bytes 12, 0 give "12".
  EXPECT_EQ(d311.Encode().GetBytes(), (Bytes{0, 0}));
  EXPECT_EQ(StoredHeader(d311, Bytes{12, 0}).name, "12");
  EXPECT_THROW(Decode(d311, Bytes{12}), iol::BadFrame_t);

  gdb::Track_t track;
  track.SetColor(gdb::Color_t::Transparent);
  iog::D312TrkHdr_t d312;
  d312.FillFrom(gdb::TrackId_t(L"Run"), track);
  // D312 has a number for transparent, 16, where D310 has to fall back to 0xFF. The display byte
  // is 1 although the test never set it, so that is the default of a new track.
  EXPECT_EQ(d312.Encode().GetBytes(), (Bytes{0x01, 16, 'R', 'u', 'n', 0}));
  EXPECT_EQ(StoredHeader(d312, Bytes{0x01, 16, 'R', 0}).track.GetColor(), gdb::Color_t::Transparent);
  // Colour 17 reads as the default colour; an empty name is "Track".
  const StoredTrack s = StoredHeader(d312, Bytes{0x00, 17, 0});
  EXPECT_EQ(s.track.GetColor(), gdb::Color_t::None);
  EXPECT_EQ(s.name, "Track");
}

TEST(HandheldRecords, TrackRecordLayout) {
  gdb::Track_t track;
  track.SetColor(gdb::Color_t::Magenta);
  for (int i = 0; i < 3; ++i) track.AddPoint(Point({}, {}));
  ppd::TrackRecord_t record;
  record.Assign(gdb::TrackId_t(L"Hike"), track);
  // The record has 60 bytes: display at 0, colour at 1, the point count at 4 and the name from 8
  // on. The display and colour bytes have the same values as in the D310 body.
  Bytes expected(60, 0);
  expected[0] = 1;
  expected[1] = 0x0D;
  expected[4] = 3;
  expected[8] = 'H';
  expected[9] = 'i';
  expected[10] = 'k';
  expected[11] = 'e';
  EXPECT_EQ(Bytes(record.GetBytes().begin(), record.GetBytes().end()), expected);

  // A long name is cut to 51 bytes and keeps its NUL inside the record.
  record.Assign(gdb::TrackId_t(std::wstring(80, L'\u00e9')), track);
  const auto& bytes = record.GetBytes();
  // The name has room for 51 bytes, 8 to 58, which leaves byte 59 for the NUL. The same record is
  // assigned twice, so the longer name must fully replace "Hike".
  EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 59), Bytes(51, 0xE9));
  EXPECT_EQ(bytes[59], 0);
}

TEST(HandheldRecords, TrackPointRecordKeepsTheLastThreeBytes) {
  std::array<std::uint8_t, 24> initial;
  // The first 21 bytes have the D301 layout and the record is 24 long. The filler shows that
  // Assign leaves the remaining three as they were and does not zero them.
  initial.fill(0xAB);
  ppd::TrackPointRecord_t record(initial);
  record.Assign(Point(100.5, glo::Time_t(2009, 1, 1, 0, 0, 0)), true);
  Bytes expected = Body().Pos(kLat, kLon).U32(599702400).F32(100.5f).Unknown().U8(1).Raw({0xAB, 0xAB, 0xAB});
  EXPECT_EQ(Bytes(record.GetBytes().begin(), record.GetBytes().end()), expected);
}

}  // namespace

namespace {

TEST(ReceivedTracks, NamedFromTheHeaderOrListedAsFailed) {
  std::vector<iog::FailedTrack_t> failed;
  std::vector<std::wstring> inserted;
  // The callback notes the key's name at the moment of insertion, which proves that the key is
  // named before the track is inserted. Its result, 7, must come back unchanged from
  // StoreReceivedTrack.
  const iog::InsertTrack_t insert = [&](gdb::TrackId_t& key, gdb::Track_t&) {
    inserted.push_back(key.GetName());
    return 7;
  };
  gdb::TrackId_t key;
  gdb::Track_t track;
  EXPECT_EQ(iog::StoreReceivedTrack("Caf\xE9  ", key, track, failed, insert), 7);
  EXPECT_EQ(inserted, std::vector<std::wstring>{L"Caf\u00e9"});
  // Every byte converts in code page 1252, so the conversion error comes
  // from the insertion here; the track is listed, not lost.
  track.SetColor(gdb::Color_t::Red);
  const iog::InsertTrack_t failing = [](gdb::TrackId_t&, gdb::Track_t&) -> int { throw win::Error_t(GLO_HERE); };
  // The error does not reach the caller; it becomes a result of 0 and one entry in the failed
  // list. That the list then holds exactly one entry also shows that the successful call before
  // added none.
  EXPECT_EQ(iog::StoreReceivedTrack("Y ", key, track, failed, failing), 0);
  ASSERT_EQ(failed.size(), 1u);
  // The entry keeps the name as received, blank included, while its key holds the trimmed form.
  // The track goes along with its colour, so nothing received is lost.
  EXPECT_EQ(failed[0].name, "Y ");
  EXPECT_EQ(failed[0].key.GetName(), L"Y");
  EXPECT_EQ(failed[0].track.GetColor(), gdb::Color_t::Red);
}

}  // namespace

namespace {

// In a double-byte code page a cut may not split a character. The code page
// is read once per process, so the check runs in a fresh one.
TEST(HandheldRecordsDeathTest, LongNameCutAtACharacterBoundary) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit a
  // code page that earlier tests had already caused to be read, and the setenv below would come
  // too late.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports only through its exit status, so the byte checks are gathered in one flag
  // that becomes exit code 0 or 1.
  EXPECT_EXIT(
      {
        setenv("DAVIZA_ANSI_CODEPAGE", "932", 1);
        // "ab" then 30 characters of two bytes each: 62 bytes in code page 932.
        ppd::TrackRecord_t record;
        record.Assign(gdb::TrackId_t(L"ab" + std::wstring(30, L'\u3042')), gdb::Track_t());
        const auto& bytes = record.GetBytes();
        // 2 + 24 * 2 = 50 bytes; the 25th character would end past the 51 bytes of room.
        const bool ok = bytes[8] == 'a' && bytes[9] == 'b' && bytes[10] == 0x82 && bytes[11] == 0xA0 &&
                        bytes[56] == 0x82 && bytes[57] == 0xA0 && bytes[58] == 0 && bytes[59] == 0;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
