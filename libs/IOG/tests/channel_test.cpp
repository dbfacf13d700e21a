// The device data channel against the simulated unit on the in-memory
// link, with a real user-data database: record sequences both ways, the
// receive rules for names, tracks and routes, limits, cancel and the map list.
#include "Body.h"
#include "FakeClock.h"
#include "GDB_Exception.h"
#include "GDB_WaypointCategoryNames.h"
#include "IOA_Exception.h"
#include "IOG_Channel.h"
#include "IOG_Exception.h"
#include "MemLink.h"
#include "TempDir.h"
#include "WIN_ResString.h"
#include "../../GDB/tests/StreamBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using iog_test::Body;
using iog_test::Bytes;
using Entries = std::vector<std::pair<char, std::uint16_t>>;

// A fake clock moved to each deadline as soon as something waits for one:
// the channel's pauses cost no real time.
struct ClockPump_t {
  // Members are built in declaration order and destroyed in reverse, so the clock must stay above
  // the pump that holds on to it.
  tst::ScopedFakeClock_t clock;
  tst::ClockPump_t pump{clock};
};

// One simulated unit with its link. The link is built from terminate and core, so it must be
// declared after both, and it goes away before them. A channel made on the link has to be
// destroyed before the unit, which the tests get by declaring the unit first.
struct Unit_t {
  explicit Unit_t(tst::SimFixture_t fixture) : core(std::move(fixture)) {}
  tst::SimCore_t core;
  thr::Event_t terminate{true, false};
  tst::MemLink_t link{terminate, core};
};

// The protocol list keeps its order, because the data type entries that follow an 'A' entry belong
// to it. Records are keyed by the transfer command they answer, such as 7 for waypoints, 4 for
// routes and 6 for tracks.
tst::SimFixture_t Fixture(Entries protocols, std::map<std::uint16_t, std::vector<iol::Frame_t>> records = {}) {
  tst::SimFixture_t f;
  f.description = "Kestrelbrook Trail 3";
  f.protocols = std::move(protocols);
  f.records = std::move(records);
  return f;
}

// The cast drops the fraction instead of rounding. That does no harm here, because the tests
// compare the stored integers of two positions and not the degrees passed in.
geo::Position_t At(double latDeg, double lonDeg) {
  return geo::Position_t(static_cast<std::int32_t>(latDeg * geo::kUnitsPerDegree),
                         static_cast<std::int32_t>(lonDeg * geo::kUnitsPerDegree));
}

gdb::Waypoint_t Wpt(const geo::Position_t& at) {
  gdb::Waypoint_t w;
  w.SetPosition(at);
  return w;
}

// The data frames the host sent for each transfer, by its command: what
// stands between a records count and the transfer-complete packet.
std::map<std::uint16_t, std::vector<iol::Frame_t>> Transfers(const std::vector<iol::Frame_t>& sent) {
  // Keyed by command, so a later transfer of the same command replaces an earlier one. A transfer
  // that never reaches its closing packet leaves no entry, while one with no records leaves an
  // empty entry; the tests can tell nothing sent from an empty transfer by the size of the map.
  std::map<std::uint16_t, std::vector<iol::Frame_t>> out;
  std::vector<iol::Frame_t> current;
  bool inside = false;
  for (const iol::Frame_t& f : sent) {
    if (f.GetId() == 27) {
      current.clear();
      inside = true;
    } else if (f.GetId() == 12 && inside) {
      // The closing packet names the command it ends, low byte first: the bytes 07 00 give 7.
      const auto& b = f.GetBytes();
      out[static_cast<std::uint16_t>(b[0] | b[1] << 8)] = current;
      inside = false;
    } else if (inside) {
      current.push_back(f);
    }
  }
  return out;
}

std::vector<std::uint16_t> Ids(const std::vector<iol::Frame_t>& frames) {
  std::vector<std::uint16_t> ids;
  for (const iol::Frame_t& f : frames) ids.push_back(f.GetId());
  return ids;
}

// Reads the first two payload bytes, low byte first, so the frame must hold at least two. The
// bytes FE 01 give 0xFE | 1 << 8 = 254 + 256 = 510.
std::uint16_t U16(const iol::Frame_t& f) { return static_cast<std::uint16_t>(f.GetBytes()[0] | f.GetBytes()[1] << 8); }

// Compares routes by the order and names of their points; positions are left to the waypoint
// checks.
std::vector<std::wstring> RoutePoints(const gdb::Route_t& route) {
  std::vector<std::wstring> names;
  for (const gdb::RoutePoint_t& p : route.GetPoints()) names.push_back(p.GetWaypoint().GetName());
  return names;
}

// The names come in the order the database iterates its tracks, which need not be the order they
// arrived in.
std::vector<std::wstring> TrackNames(const gdb::Database_t& db) {
  std::vector<std::wstring> names;
  for (const auto& [key, track] : db.GetTracks()) names.push_back(key.GetName());
  return names;
}

std::size_t PointCount(const gdb::Track_t& track) {
  return static_cast<std::size_t>(std::distance(track.BeginPoints(), track.EndPoints()));
}

// Builds 13 bytes: two 4-byte coordinates, a zero 4-byte field and one flag byte that starts a new
// track when it is 1.
iol::Frame_t D300(std::int32_t lat, std::int32_t lon, bool newTrack) {
  return iol::Frame_t(34, Body().Pos(lat, lon).U32(0).U8(newTrack ? 1 : 0));
}
iol::Frame_t D310(const std::string& name) { return iol::Frame_t(99, Body().U8(1).U8(0).Str(name)); }
// The packet id is a parameter because the same record travels as 35 in a waypoint transfer and as
// 30 inside a route. The body is 6 + 8 + 4 + 40 = 58 bytes. Fixed cuts a name longer than six
// characters, so names in the tests should stay within that.
iol::Frame_t D100(std::uint16_t id, const std::string& name, std::int32_t lat = 0x10000000, std::int32_t lon = 0x08000000) {
  return iol::Frame_t(id, Body().Fixed(name, 6).Pos(lat, lon).U32(0).Fixed("", 40));
}

// The framework makes a new object for each test, so database and progress start fresh. The pump
// comes first so that fake time is in force before the other members exist and until they are
// gone.
class ChannelTest : public ::testing::Test {
 protected:
  ClockPump_t pump;
  gdb::Database_t db{L"WPT", 10};
  ioa::Progress_t progress{0, ioa::ePhaseStart};
};

// ---- both ways

struct Variant_t {
  const char* name;
  Entries protocols;
  bool trackNamesKept;  // A300 names the received tracks itself
};

class RoundTrip : public ChannelTest, public ::testing::WithParamInterface<Variant_t> {};

// Sends a database to one unit, loads the captured records into a second unit and receives them
// into an empty database. Both directions run under the same protocol list, so a mismatch between
// writing and reading of a record shows up as a difference in the result.
TEST_P(RoundTrip, WhatGoesOutComesBackEqual) {
  db.InsertWaypoint(gdb::WaypointId_t(L"ALPHA"), Wpt(At(47.5, 8.25)));
  gdb::Waypoint_t bravo = Wpt(At(47.75, 8.5));
  // The distance also puts BRAVO into a proximity transfer where the variant lists one, so the
  // same waypoint can come back twice and must still count once.
  bravo.SetProximityDistance(120.0);
  db.InsertWaypoint(gdb::WaypointId_t(L"BRAVO"), bravo);
  db.InsertWaypoint(gdb::WaypointId_t(L"CAIRN"), Wpt(At(48.0, 8.75)));
  gdb::Route_t route;
  // The order is deliberately not alphabetical: a route rebuilt in the order of the waypoint keys
  // would give ALPHA, BRAVO, CAIRN and fail the comparison.
  for (const wchar_t* name : {L"ALPHA", L"CAIRN", L"BRAVO"}) {
    route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(name), gdb::Path_t()), gdb::Path_t());
  }
  gdb::RouteId_t routeKey(L"LOOP", false);
  db.InsertRoute(routeKey, route);
  gdb::Track_t track;
  // Latitude rises by 0.01 and longitude falls by 0.02 per point, so swapped coordinates or
  // reordered points cannot pass as equal.
  for (int i = 0; i < 5; ++i) track.AddPoint(gdb::Trackpoint_t(At(46.0 + i * 0.01, 7.0 - i * 0.02)));
  db.InsertTrack(gdb::TrackId_t(L"Ridge"), track);

  const Variant_t& v = GetParam();
  Unit_t sender(Fixture(v.protocols));
  iog::Channel_t out(sender.link);
  out.SendWaypoints(db, progress);
  out.SendRoutes(db, progress);
  out.SendTracks(db, progress);

  // The unit hands back exactly what it was given.
  std::map<std::uint16_t, std::vector<iol::Frame_t>> records{{3, {}}, {4, {}}, {6, {}}, {7, {}}, {121, {}}};
  // Captured transfers replace the empty defaults. A command the sender did not use, such as 3
  // when no proximity protocol is listed, keeps its empty record list.
  for (auto& [command, frames] : Transfers(sender.core.Received())) records[command] = frames;
  Unit_t receiver(Fixture(v.protocols, records));
  iog::Channel_t in(receiver.link);
  // A second database makes sure that what is found afterwards came over the link and not from the
  // original.
  gdb::Database_t back{L"WPT", 10};
  in.ReceiveWaypoints(back, progress);
  in.ReceiveRoutes(back, progress);
  in.ReceiveTracks(back, progress);

  // Route transfers carry waypoint records too. Those must join the waypoints already received, so
  // the count stays at three.
  ASSERT_EQ(back.GetWaypoints().size(), 3u);
  for (const auto& [key, w] : db.GetWaypoints()) {
    auto it = back.FindWaypoint(key);
    // This has to be an ASSERT, since the lines below dereference the iterator.
    ASSERT_NE(it, back.GetWaypoints().end()) << v.name;
    EXPECT_EQ(it->second.GetPosition().GetLatitude(), w.GetPosition().GetLatitude()) << v.name;
    EXPECT_EQ(it->second.GetPosition().GetLongitude(), w.GetPosition().GetLongitude()) << v.name;
  }
  ASSERT_EQ(back.GetRoutes().size(), 1u) << v.name;
  EXPECT_EQ(RoutePoints(back.GetRoutes().begin()->second), RoutePoints(route)) << v.name;
  ASSERT_EQ(back.GetTracks().size(), 1u) << v.name;
  // Without a header record the name Ridge is not transmitted, and the receiver numbers the track
  // itself.
  EXPECT_EQ(TrackNames(back), std::vector<std::wstring>{v.trackNamesKept ? L"Ridge" : L"Track 001"}) << v.name;
  const gdb::Track_t& got = back.GetTracks().begin()->second;
  // The loop below is bounded by the received track alone. Without this check a longer received
  // track would run the other iterator past its end.
  ASSERT_EQ(PointCount(got), 5u);
  auto a = track.BeginPoints();
  for (auto b = got.BeginPoints(); b != got.EndPoints(); ++a, ++b) {
    EXPECT_EQ(b->GetPosition().GetLatitude(), a->GetPosition().GetLatitude()) << v.name;
    EXPECT_EQ(b->GetPosition().GetLongitude(), a->GetPosition().GetLongitude()) << v.name;
  }
}

// Within each list the data types after a protocol are read by position: A201 is followed by its
// header, waypoint and link types, in that order. Moving an entry changes what the variant tests.
INSTANTIATE_TEST_SUITE_P(
    Variants, RoundTrip,
    ::testing::Values(
        Variant_t{"fixed width", {{'A', 10}, {'A', 100}, {'D', 100}, {'A', 200}, {'D', 200}, {'D', 100}, {'A', 300}, {'D', 300}},
                  false},
        Variant_t{"named headers",
                  {{'A', 10}, {'A', 100}, {'D', 103}, {'A', 200}, {'D', 201}, {'D', 103}, {'A', 301}, {'D', 310}, {'D', 301}},
                  true},
        Variant_t{"full records and links",
                  {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 101}, {'D', 120}, {'A', 201}, {'D', 202}, {'D', 108},
                   {'D', 210}, {'A', 301}, {'D', 312}, {'D', 302}},
                  true},
        Variant_t{"newest records",
                  {{'A', 10}, {'A', 100}, {'D', 110}, {'A', 201}, {'D', 202}, {'D', 110}, {'D', 210}, {'A', 301},
                   {'D', 312}, {'D', 304}, {'A', 400}, {'D', 403}},
                  true}),
    [](const auto& info) {
      // Test names may not contain blanks, so "fixed width" becomes "fixed_width". Two variants
      // whose names differ just in blank against underscore would collide.
      std::string n = info.param.name;
      for (char& c : n) if (c == ' ') c = '_';
      return n;
    });

// ---- sending

TEST_F(ChannelTest, WaypointSequenceByHand) {
  gdb::Waypoint_t near = Wpt(geo::Position_t(0x10000000, 0x08000000));
  // The distance makes this waypoint part of the proximity transfer as well as of the plain one.
  near.SetProximityDistance(250.0);
  db.InsertWaypoint(gdb::WaypointId_t(L"near"), near);
  gdb::WaypointId_t map(L"MAPPT");
  map.SetType(gdb::WaypointType_t::Type_t{9});
  db.InsertWaypoint(map, Wpt(geo::Position_t(1, 1)));
  Unit_t unit(Fixture({{'A', 10}, {'A', 100}, {'D', 100}, {'A', 400}, {'D', 400}, {'A', 101}, {'D', 120}}));
  iog::Channel_t channel(unit.link);
  // Opening the channel may already put frames on the link. Counting from here keeps them out of
  // the expected sequence.
  const std::size_t opened = unit.link.Sent().size();
  channel.SendWaypoints(db, progress);

  std::vector<iol::Frame_t> sent;
  for (std::size_t i = opened; i < unit.link.Sent().size(); ++i) sent.push_back(unit.link.Sent()[i].frame);
  // Proximity first, then the waypoint again as a plain one, then 16 categories;
  // the map point (type 9) never goes.
  std::vector<std::uint16_t> expected{27, 19, 12, 27, 35, 12, 27};
  // The list comes to 7 + 16 + 1 = 24 frames. The categories are sent in full even though the test
  // names none of them.
  expected.insert(expected.end(), 16, 152);
  expected.push_back(12);
  // An ASSERT, because the checks below index into the frames by fixed position.
  ASSERT_EQ(Ids(sent), expected);
  // The announced count is 1 although the database holds two waypoints: what is filtered out must
  // not be counted either.
  EXPECT_EQ(U16(sent[0]), 1);
  // Each closing packet carries the command of its own transfer: 3 for proximity, 7 for waypoints
  // and 121 for categories.
  EXPECT_EQ(U16(sent[2]), 3);
  // The lower-case name goes out in capitals and is padded with blanks to six characters.
  EXPECT_EQ(sent[4].GetBytes(), Bytes(Body().Fixed("NEAR", 6).Pos(0x10000000, 0x08000000).U32(0).Fixed("", 40)));
  EXPECT_EQ(U16(sent[5]), 7);
  EXPECT_EQ(U16(sent[6]), 16);
  EXPECT_EQ(U16(sent.back()), 121);
  EXPECT_EQ(progress.GetPhase(), ioa::ePhaseCategories);
  // The position restarts with each kind. Had it run on over the whole call, it would be 1 + 1 +
  // 16 = 18 here.
  EXPECT_EQ(progress.GetPosition(), 16u);
}

TEST_F(ChannelTest, EmptyDatabaseSendsOnlyCategories) {
  Unit_t unit(Fixture({{'A', 10}, {'A', 100}, {'D', 100}, {'A', 101}, {'D', 120}, {'A', 200}, {'D', 200}, {'D', 100},
                       {'A', 300}, {'D', 300}}));
  iog::Channel_t channel(unit.link);
  channel.SendWaypoints(db, progress);
  channel.SendRoutes(db, progress);
  channel.SendTracks(db, progress);
  const auto t = Transfers(unit.core.Received());
  // Transfers would list an empty transfer as well, so a size of one shows that waypoints,
  // proximity, routes and tracks were skipped altogether, without even a count of zero.
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t.begin()->first, 121);
}

TEST_F(ChannelTest, ChoosesTheFirstListedProtocol) {
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), Wpt(At(1, 1)));
  gdb::Route_t route;
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"A"), gdb::Path_t()), gdb::Path_t());
  gdb::RouteId_t key(L"R", false);
  db.InsertRoute(key, route);
  gdb::Track_t track;
  // One point is enough to give the track transfer a header, 99, followed by a single point
  // record, 34.
  track.AddPoint(gdb::Trackpoint_t(At(1, 1)));
  db.InsertTrack(gdb::TrackId_t(L"T"), track);
  struct {
    Entries protocols;
    std::vector<std::uint16_t> routeIds, trackIds;
  } cases[] = {
      // A200 wins over A201: no link record.
      {{{'A', 10}, {'A', 201}, {'D', 200}, {'D', 100}, {'D', 210}, {'A', 200}, {'D', 200}, {'D', 100}, {'A', 301},
        {'D', 310}, {'D', 300}, {'A', 302}, {'D', 310}, {'D', 300}},
       {29, 30},
       {99, 34}},
      // A302 alone is never used for sending.
      {{{'A', 10}, {'A', 302}, {'D', 310}, {'D', 300}}, {}, {}},
  };
  for (const auto& c : cases) {
    Unit_t unit(Fixture(c.protocols));
    iog::Channel_t channel(unit.link);
    channel.SendRoutes(db, progress);
    channel.SendTracks(db, progress);
    // Not const, because looking up a command that was never sent has to insert an empty list.
    // That is how the second case compares equal to its empty expectations.
    auto t = Transfers(unit.core.Received());
    EXPECT_EQ(Ids(t[4]), c.routeIds);
    EXPECT_EQ(Ids(t[6]), c.trackIds);
  }
}

TEST_F(ChannelTest, ActiveRouteGoesFirstAsNumberZero) {
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), Wpt(At(1, 1)));
  for (const wchar_t* name : {L"EAST", L"NORTH", L"WEST"}) {
    gdb::Route_t route;
    route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"A"), gdb::Path_t()), gdb::Path_t());
    gdb::RouteId_t key(name, false);
    db.InsertRoute(key, route);
  }
  for (bool twice : {false, true}) {
    // Both passes share the database, so the entry of the previous pass has to go before the new
    // one is set.
    db.EraseRt0();
    // The flag asks for the active route to be sent a second time under its own number, besides
    // number 0.
    db.InsertRt0({gdb::RouteId_t(L"NORTH", false), twice});
    Unit_t unit(Fixture({{'A', 10}, {'A', 200}, {'D', 200}, {'D', 100}}));
    iog::Channel_t channel(unit.link);
    channel.SendRoutes(db, progress);
    std::vector<int> numbers;
    // The result needs a name of its own: looping directly over an element of the temporary map
    // would leave the loop with a destroyed vector.
    auto transfers = Transfers(unit.core.Received());
    for (const iol::Frame_t& f : transfers[4]) {
      if (f.GetId() == 29) numbers.push_back(f.GetBytes()[0]);
    }
    // D200 carries only the number: NORTH is 0, then EAST 1, (NORTH 2,) WEST.
    EXPECT_EQ(numbers, twice ? (std::vector<int>{0, 1, 2, 3}) : (std::vector<int>{0, 1, 2})) << twice;
  }
}

TEST_F(ChannelTest, RouteThatDoesNotFitIsLeftOutOfTheCount) {
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), Wpt(At(1, 1)));
  // Numbers 1 to 256; a D200 header carries at most 255.
  for (int i = 0; i < 256; ++i) {
    gdb::Route_t route;
    route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"A"), gdb::Path_t()), gdb::Path_t());
    // Starting at 1000 gives all names the same length, R1000 to R1255, so sorting them as text
    // agrees with their numbers.
    gdb::RouteId_t key(L"R" + std::to_wstring(1000 + i), false);
    db.InsertRoute(key, route);
  }
  Unit_t unit(Fixture({{'A', 10}, {'A', 200}, {'D', 200}, {'D', 100}}));
  iog::Channel_t channel(unit.link);
  channel.SendRoutes(db, progress);
  const auto sent = unit.link.SentWithId(27);
  ASSERT_EQ(sent.size(), 1u);
  // Each route takes two records, a header and one point. With 255 routes that is 510; counting
  // the one left out would announce 512.
  EXPECT_EQ(U16(sent[0]), 510);
  // The records that really followed must agree with the announced count, since the receiving side
  // relies on it.
  EXPECT_EQ(Transfers(unit.core.Received())[4].size(), 510u);
}

TEST_F(ChannelTest, A201LinksOnlyBetweenPointsSent) {
  gdb::SubclassBytes_t marked(8, 0);
  marked[0] = 0x21;
  // The mark is part of the waypoint key. The same lambda therefore builds the keys for the
  // database and for the route, so that the route points match the stored waypoints.
  auto key = [&](const wchar_t* name, bool mark) {
    gdb::WaypointId_t k(name);
    if (mark) k.SetSubclassBytes(marked);
    return k;
  };
  db.InsertWaypoint(key(L"START", false), Wpt(At(1, 1)));
  db.InsertWaypoint(key(L"TURN", true), Wpt(At(1, 2)));
  gdb::Waypoint_t noted = Wpt(At(1, 3));
  // The text is what sets BRIDGE apart from TURN and TAIL, which carry the same mark.
  noted.SetExtraText(L"bridge");
  db.InsertWaypoint(key(L"BRIDGE", true), noted);
  db.InsertWaypoint(key(L"END", false), Wpt(At(1, 4)));
  db.InsertWaypoint(key(L"TAIL", true), Wpt(At(1, 5)));
  gdb::Route_t route;
  // TURN lies between two points that are sent and TAIL stands last, so the cases cover a gap that
  // one link must bridge and an end after which no link may follow.
  for (const auto& k : {key(L"START", false), key(L"TURN", true), key(L"BRIDGE", true), key(L"END", false),
                        key(L"TAIL", true)}) {
    route.AppendPoint(gdb::RoutePoint_t(k, gdb::Path_t()), gdb::Path_t());
  }
  gdb::RouteId_t rk(L"WALK", false);
  db.InsertRoute(rk, route);

  struct {
    Entries protocols;
    std::vector<std::uint16_t> ids;
  } cases[] = {
      // Without A904 TURN and TAIL stay home; BRIDGE goes for its text.
      {{{'A', 10}, {'A', 201}, {'D', 202}, {'D', 108}, {'D', 210}}, {29, 30, 98, 30, 98, 30}},
      {{{'A', 10}, {'A', 201}, {'D', 202}, {'D', 108}, {'D', 210}, {'A', 904}},
       {29, 30, 98, 30, 98, 30, 98, 30, 98, 30}},
  };
  // Without A904 three points remain: 1 header + 3 points + 2 links = 6 records. With it all five
  // go: 1 + 5 + 4 = 10.
  for (const auto& c : cases) {
    Unit_t unit(Fixture(c.protocols));
    iog::Channel_t channel(unit.link);
    channel.SendRoutes(db, progress);
    const auto records = Transfers(unit.core.Received())[4];
    EXPECT_EQ(Ids(records), c.ids);
    // The count is announced before the records, so points left out must already be known when it
    // is worked out.
    EXPECT_EQ(U16(unit.link.SentWithId(27).at(0)), c.ids.size());
    EXPECT_EQ(progress.GetPosition(), c.ids.size());
  }
}

TEST_F(ChannelTest, CountAboveTheLimitSendsNothingOfItsKind) {
  gdb::Track_t big;
  // With no header record in this protocol each point is one record, which makes 32,768, one more
  // than the limit.
  for (int i = 0; i < 32768; ++i) big.AddPoint(gdb::Trackpoint_t(geo::Position_t(i, i)));
  db.InsertTrack(gdb::TrackId_t(L"Long"), big);
  Unit_t unit(Fixture({{'A', 10}, {'A', 300}, {'D', 300}}));
  iog::Channel_t channel(unit.link);
  const std::size_t opened = unit.link.Sent().size();
  try {
    channel.SendTracks(db, progress);
    FAIL();
  } catch (const iog::SendLimitExceeded_t& e) {
    EXPECT_EQ(e.GetText(),
              L"The maximum number of tracks and trackpoints that can be sent is 32,767.\nPlease remove some tracks "
              L"and trackpoints and try your transfer again.");
    EXPECT_TRUE(e.GetMessage().empty());
  }
  // The limit is checked before the count goes out. A transfer refused later would leave the unit
  // waiting for records.
  EXPECT_EQ(unit.link.Sent().size(), opened);
}

TEST_F(ChannelTest, CancelSendsTheAbortCommand) {
  for (int i = 0; i < 3; ++i) db.InsertWaypoint(gdb::WaypointId_t(L"W" + std::to_wstring(i)), Wpt(At(1, i)));
  Unit_t unit(Fixture({{'A', 10}, {'A', 100}, {'D', 100}}));
  iog::Channel_t channel(unit.link);
  int records = 0;
  unit.link.OnSend([&](const iol::Frame_t& f) {
    // The event is set while the second of three records is being sent, so the cancel falls in the
    // middle of the transfer with one record still to go.
    if (f.GetId() == 35 && ++records == 2) thr::Event_t(unit.terminate).Set();
  });
  EXPECT_THROW(channel.SendWaypoints(db, progress), glo::Terminate_t);
  const iol::Frame_t& last = unit.link.Sent().back().frame;
  // The abort is a command packet with value 0, and it must be the last thing sent.
  EXPECT_EQ(last.GetId(), 10);
  EXPECT_EQ(U16(last), 0);
  // No closing packet may follow a cancel, as it would mark a partial transfer as finished.
  EXPECT_TRUE(unit.link.SentWithId(12).empty());
}

TEST_F(ChannelTest, UnitWithoutA010GetsNothing) {
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), Wpt(At(1, 1)));
  Unit_t unit(Fixture({{'A', 100}, {'D', 100}}));
  iog::Channel_t channel(unit.link);
  const std::size_t opened = unit.link.Sent().size();
  // Opening the channel on such a unit succeeds; the missing command protocol is reported on first
  // use, in either direction and before a frame is sent.
  EXPECT_THROW(channel.SendWaypoints(db, progress), ioa::Exception_t);
  EXPECT_THROW(channel.ReceiveWaypoints(db, progress), ioa::Exception_t);
  EXPECT_EQ(unit.link.Sent().size(), opened);
}

TEST_F(ChannelTest, MissingDataTypeEntries) {
  // Here the list ends right after A100, so there is no entry at all to take the record type from.
  // The second unit does have an entry after A101, but one that does not fit.
  Unit_t last(Fixture({{'A', 10}, {'A', 100}}));
  iog::Channel_t a(last.link);
  EXPECT_THROW(a.ReceiveWaypoints(db, progress), ioa::Exception_t);
  Unit_t wrong(Fixture({{'A', 10}, {'A', 101}, {'D', 121}}));
  iog::Channel_t b(wrong.link);
  EXPECT_THROW(b.ReceiveWaypoints(db, progress), ioa::DataTypeNotFound_t);
}

// ---- receiving

TEST_F(ChannelTest, TrackLogSplitsAtFlagsAndSkipsTakenNames) {
  // Flags 1 0 0 1 0 give tracks of 3 and 2 points. In the second case 0 0 1 0 gives 2 and 2: the
  // first point opens a track even without its flag.
  struct {
    std::vector<bool> flags;
    std::vector<std::size_t> sizes;
  } cases[] = {{{true, false, false, true, false}, {3, 2}}, {{false, false, true, false}, {2, 2}}};
  for (const auto& c : cases) {
    gdb::Database_t fresh{L"WPT", 10};
    gdb::Track_t mine;
    mine.AddPoint(gdb::Trackpoint_t(At(9, 9)));
    fresh.InsertTrack(gdb::TrackId_t(L"Track 001"), mine);
    std::vector<iol::Frame_t> frames;
    for (std::size_t i = 0; i < c.flags.size(); ++i) frames.push_back(D300(0x1000 * static_cast<int>(i), 0, c.flags[i]));
    Unit_t unit(Fixture({{'A', 10}, {'A', 300}, {'D', 300}}, {{6, frames}}));
    iog::Channel_t channel(unit.link);
    channel.ReceiveTracks(fresh, progress);
    // The user's own "Track 001" stays; the log goes on from the next free number.
    ASSERT_EQ(TrackNames(fresh), (std::vector<std::wstring>{L"Track 001", L"Track 002", L"Track 003"}));
    EXPECT_EQ(PointCount(fresh.FindTrack(gdb::TrackId_t(L"Track 001"))->second), 1u);
    EXPECT_EQ(PointCount(fresh.FindTrack(gdb::TrackId_t(L"Track 002"))->second), c.sizes[0]);
    EXPECT_EQ(PointCount(fresh.FindTrack(gdb::TrackId_t(L"Track 003"))->second), c.sizes[1]);
    EXPECT_EQ(progress.GetPhase(), ioa::ePhaseTracks);
    // Progress counts the points of the whole log and does not restart at a split.
    EXPECT_EQ(progress.GetPosition(), c.flags.size());
  }
}

TEST_F(ChannelTest, TrackLogPointWithoutPositionEndsTheReceive) {
  Unit_t unit(Fixture({{'A', 10}, {'A', 300}, {'D', 300}},
                      {{6, {D300(0, 0, true), D300(0, 0, true), D300(0x40000001, 0, false)}}}));
  iog::Channel_t channel(unit.link);
  try {
    channel.ReceiveTracks(db, progress);
    FAIL();
  } catch (const iog::InvalidUserData_t& e) {
    // A track log carries no name, so the error has none to report.
    EXPECT_EQ(e.GetReason(), 3);
    EXPECT_EQ(e.GetName(), "");
  }
  // The second flagged point completes Track 001, which is stored. The third point fails while
  // Track 002 is still being collected, and that unfinished track is dropped.
  EXPECT_EQ(TrackNames(db), std::vector<std::wstring>{L"Track 001"});
}

TEST_F(ChannelTest, TracksWithHeadersRepeatedNames) {
  // The flag on the first point after a header must not produce an empty track. The points fall
  // into 1-2, 3-4, 5 and 6, so three headers yield four tracks.
  const std::vector<iol::Frame_t> frames{D310("Hill"), D300(1, 1, false), D300(2, 2, false), D310("Hill"),
                                         D300(3, 3, true), D300(4, 4, false), D300(5, 5, true), D310("Hill"),
                                         D300(6, 6, false)};
  struct {
    std::uint16_t protocol;
    std::vector<std::wstring> names;
  } cases[] = {
      // A301: the name, then numbered; the flag in the middle splits.
      {301, {L"Hill", L"Hill 001", L"Hill 002", L"Hill 003"}},
      // A302 repeats are made unique rather than failing the receive.
      {302, {L"Hill", L"Hill 001", L"Hill 002", L"Hill 003"}},
  };
  for (const auto& c : cases) {
    gdb::Database_t fresh{L"WPT", 10};
    Unit_t unit(Fixture({{'A', 10}, {'A', c.protocol}, {'D', 310}, {'D', 300}}, {{6, frames}}));
    iog::Channel_t channel(unit.link);
    channel.ReceiveTracks(fresh, progress);
    EXPECT_EQ(TrackNames(fresh), c.names) << c.protocol;
    std::vector<std::size_t> sizes;
    for (const auto& [key, track] : fresh.GetTracks()) sizes.push_back(PointCount(track));
    // The sizes follow the track names, which shows that each numbered name belongs to the right
    // group of points.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1, 1})) << c.protocol;
  }
}

// Names that do not convert strictly wait until the rest is stored. Every
// byte converts in code page 1252, and the code page is read once per
// process, so this runs in a fresh one under a double-byte code page, where
// a lead byte without its trail byte does not convert.
int ReceiveUnderADoubleByteCodePage() {
  // Must come before anything that reads the code page, because a later change has no effect in
  // this process.
  setenv("DAVIZA_ANSI_CODEPAGE", "932", 1);
  ClockPump_t pump;
  ioa::Progress_t progress{0, ioa::ePhaseStart};
  gdb::Database_t db{L"WPT", 10};
  const std::string odd = "KM\x82";
  Unit_t unit(Fixture(
      {{'A', 10}, {'A', 100}, {'D', 100}, {'A', 200}, {'D', 201}, {'D', 100}, {'A', 301}, {'D', 310}, {'D', 300}},
      {{7, {D100(35, odd, 0x100, 0x100), D100(35, "DUP", 0x200, 0x200), D100(35, "DUP", 0x300, 0x300)}},
       {4, {iol::Frame_t(29, Body().U8(1).Fixed("HOMEWARD", 20)), D100(30, "DUP", 0x200, 0x200),
            D100(30, odd, 0x100, 0x100)}},
       {6, {D310("Tal\x82"), D300(1, 1, false), D310("Berg"), D300(2, 2, false)}}}));
  iog::Channel_t channel(unit.link);
  channel.ReceiveWaypoints(db, progress);
  // Three records but two distinct names. Each failed check returns its own number, which becomes
  // the exit code of the child process and tells which step went wrong.
  if (db.GetWaypoints().size() != 2) return 1;
  // The first of two equal names stays.
  if (db.FindWaypoint(gdb::WaypointId_t(L"DUP"))->second.GetPosition().GetLatitude() != 0x200) return 2;
  // The odd waypoint is found by elimination, so the test does not depend on how the unconvertible
  // byte is spelled in the stored name.
  std::wstring oddName;
  for (const auto& [key, w] : db.GetWaypoints()) {
    if (key.GetName() != L"DUP") oddName = key.GetName();
  }
  if (oddName.empty() || oddName.substr(0, 2) != L"KM") return 3;
  channel.ReceiveRoutes(db, progress);
  // The route point names the very waypoint the odd name was stored under.
  if (db.GetRoutes().size() != 1 || db.GetRoutes().begin()->first.GetName() != L"HOMEWARD") return 4;
  if (RoutePoints(db.GetRoutes().begin()->second) != std::vector<std::wstring>{L"DUP", oddName}) return 5;
  // The points of the route refer to waypoints already present and must not add copies of them.
  if (db.GetWaypoints().size() != 2) return 6;
  channel.ReceiveTracks(db, progress);
  // One counter numbers the names of a transfer: the deferred track comes second.
  const std::wstring tal = iog::Widen("Tal\x82", 932, false);
  // Berg arrived second but is stored first and needs no number. Tal then gets 001 although no
  // other track has its name.
  if (TrackNames(db) != std::vector<std::wstring>{L"Berg", tal + L" 001"}) return 7;
  return 0;
}

TEST(ChannelDeathTest, NamesThatDoNotConvertAreStoredLast) {
  // In this style the child runs the test binary anew instead of continuing from a fork, so the
  // code page has not been read yet when the function sets it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ReceiveUnderADoubleByteCodePage()), testing::ExitedWithCode(0), "");
}

TEST_F(ChannelTest, ActiveRouteEqualToAnotherIsStoredOnce) {
  db.InsertWaypoint(gdb::WaypointId_t(L"X"), Wpt(At(2, 2)));
  gdb::Route_t mine;
  mine.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"X"), gdb::Path_t()), gdb::Path_t());
  gdb::RouteId_t mineKey(L"TOUR", false);
  db.InsertRoute(mineKey, mine);
  // Number 0 marks the active route. The next header repeats its name and points under number 1,
  // which is how a unit lists the active route among the others.
  const iol::Frame_t tour0(29, Body().U8(0).Fixed("TOUR", 20));
  const iol::Frame_t tour1(29, Body().U8(1).Fixed("TOUR", 20));
  const iol::Frame_t other(29, Body().U8(2).Fixed("LAKE", 20));
  Unit_t unit(Fixture({{'A', 10}, {'A', 200}, {'D', 201}, {'D', 100}},
                      {{4,
                        {tour0, D100(30, "P1", 0x100, 0x100), D100(30, "P2", 0x200, 0x200), tour1,
                         D100(30, "P1", 0x100, 0x100), D100(30, "P2", 0x200, 0x200), other,
                         D100(30, "P2", 0x200, 0x200)}}}));
  iog::Channel_t channel(unit.link);
  channel.ReceiveRoutes(db, progress);
  // The user's TOUR stays; the received one gets a free name.
  ASSERT_EQ(db.GetRoutes().size(), 3u);
  ASSERT_EQ(db.GetRt0().size(), 1u);
  // The flag records that the active route also came under a number of its own, the same meaning
  // it has when sending.
  EXPECT_TRUE(db.GetRt0().front().flag);
  const gdb::RouteId_t active = db.GetRt0().front().route;
  EXPECT_NE(active.GetName(), L"TOUR");
  // Looking the route up through the active entry shows that the entry was given the new name and
  // does not point at the user's TOUR.
  EXPECT_EQ(RoutePoints(db.FindRoute(active)->second), (std::vector<std::wstring>{L"P1", L"P2"}));
  EXPECT_NE(db.FindRoute(gdb::RouteId_t(L"LAKE", false)), db.GetRoutes().end());
  // All records count, including those of the duplicate route: 3 + 3 + 2 = 8.
  EXPECT_EQ(progress.GetPosition(), 8u);
}

TEST_F(ChannelTest, CategoriesCutAndLimited) {
  // The names are not read before the receive: storing must not depend on it.
  auto& names = gdb::WaypointCategoryNames_t::Instance();
  std::vector<iol::Frame_t> frames{iol::Frame_t(152, Body().Str("Twenty characters!!!")),
                                   iol::Frame_t(152, Body().Str(""))};
  // With the two above this makes 18 names, and the name at index i is "Cat" followed by i, which
  // lets the last check tie a name to its slot.
  for (int i = 2; i < 18; ++i) frames.push_back(iol::Frame_t(152, Body().Str("Cat" + std::to_string(i))));
  // The unit announces 18 records; 16 are read, then the transfer must end.
  tst::SimFixture_t f = Fixture({{'A', 10}, {'A', 101}, {'D', 120}});
  Unit_t unit(f);
  unit.core.SetAnswer(10, [&](const iol::Frame_t& cmd) {
    std::vector<iol::Frame_t> out{iol::Frame_t(27, Body().U16(18))};
    // The answer is meant for the category command alone; any other command gets no reply.
    if (U16(cmd) != 121) return std::vector<iol::Frame_t>{};
    out.insert(out.end(), frames.begin(), frames.begin() + 16);
    out.push_back(iol::Frame_t(12, Body().U16(121)));
    return out;
  });
  iog::Channel_t channel(unit.link);
  channel.ReceiveWaypoints(db, progress);
  std::vector<std::wstring> got;
  names.GetNames(got);
  // The 20 characters are cut to 16, which drops the final "s" and the three exclamation marks.
  EXPECT_EQ(got[0], L"Twenty character");
  // An empty name leaves the category as it was.
  EXPECT_EQ(got[1], win::ResString_t(7578, GLO_HERE).Get());
  EXPECT_EQ(got[15], L"Cat15");
  // Progress counts the 16 records read and not the 18 announced.
  EXPECT_EQ(progress.GetPosition(), 16u);
}

TEST_F(ChannelTest, MapListIsReadFromTheUnitsFile) {
  tst::TempDir_t dir;
  const std::wstring path = dir.WPath("maps.bin");
  fixture::Bytes stream;
  fixture::OldRecord(stream, 'L', fixture::Bytes().U32(77).U32(5).Str("Vessa").Str("Vessa Hills").Str("v2"));
  // The list of protocols is empty: reading the map file works without the protocols that waypoint
  // transfers insist on.
  tst::SimFixture_t f = Fixture({});
  f.files["KIRNAVEL.MPS"] = stream.Get();
  Unit_t unit(f);
  iog::Channel_t channel(unit.link);
  channel.ReceiveMaps(db, path, progress);
  const auto requests = unit.link.SentWithId(89);
  ASSERT_EQ(requests.size(), 1u);
  // Read, qualifiers 0 and 10, then the name.
  EXPECT_EQ(requests[0].GetBytes(), Bytes(Body().U16(0).U16(0).U16(10).Str("KIRNAVEL.MPS")));
  ASSERT_EQ(db.GetMaps().size(), 1u);
  // The second of the three strings becomes the map name, and the first number, 77, becomes the
  // product.
  EXPECT_EQ(db.GetMaps().begin()->GetName(), L"Vessa Hills");
  EXPECT_EQ(db.GetMaps().begin()->GetProduct(), 77u);
  EXPECT_EQ(progress.GetPhase(), ioa::ePhaseData);
  EXPECT_EQ(progress.GetPosition(), 2u);
}

TEST_F(ChannelTest, MapListAbsentOrUnreadable) {
  tst::TempDir_t dir;
  // Both blocks below use this entry. The first must leave it alone, otherwise the second could
  // not show that it gets removed.
  db.InsertMap(gdb::Map_t(1, L"Old", 3));
  {
    Unit_t unit(Fixture({}));  // no such file: error 2
    iog::Channel_t channel(unit.link);
    channel.ReceiveMaps(db, dir.WPath("a.bin"), progress);
    EXPECT_EQ(db.GetMaps().size(), 1u);
    // A missing file is no error for the caller, and the progress still has to reach its total.
    EXPECT_EQ(progress.GetPosition(), progress.GetTotal());
  }
  {
    tst::SimFixture_t f = Fixture({});
    f.files["KIRNAVEL.MPS"] = {'L', 0x40, 0x00, 1, 2};  // cut short
    Unit_t unit(f);
    iog::Channel_t channel(unit.link);
    channel.ReceiveMaps(db, dir.WPath("b.bin"), progress);
    // Unlike a missing file, one that arrives but cannot be read clears the old list, and no
    // exception reaches the caller.
    EXPECT_TRUE(db.GetMaps().empty());
  }
}

}  // namespace
