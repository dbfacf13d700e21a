// Lists and the database: what goes into which list, what a read list does
// to the database, clashes with stored items, rebuilt route links and track
// segments, and the undo of a list that fails part way.
#include "ADM_Exception.h"
#include "ADM_FileReader.h"
#include "ADM_FileWriter.h"
#include "ADM_MemoryFile.h"
#include "ADM_Tables.h"
#include "FIL_FileError.h"
#include "IOA_Time.h"
#include "AdmListBytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using fixture::adm::Builder;
using fixture::adm::Bytes;
using fixture::adm::Finish;
using fixture::adm::RouteList;
using fixture::adm::TrackList;
using fixture::adm::Tp;
using fixture::adm::Start;
using Write_t = void (adm::FileWriter_t::*)(fil::FileIntf_t&, thr::Progress_t&);

glo::Time_t DeviceTime(std::int64_t seconds) { return glo::Time_t(ioa::Time_t::Epoch().GetSeconds() + seconds); }

gdb::Waypoint_t At(std::int32_t lat, std::int32_t lon) {
  gdb::Waypoint_t w;
  w.SetPosition(geo::Position_t(lat, lon));
  return w;
}

// The file is on the heap and held by a smart pointer, so the writer may take and drop references
// freely and no manual AddRef is needed. Pass a progress to look at its counts afterwards;
// otherwise a local one is used.
Bytes Write(const gdb::Database_t& db, Write_t write, thr::Progress_t* progress = nullptr) {
  glo::SmartPtr_t<adm::MemoryFile_t> file = new adm::MemoryFile_t();
  thr::Progress_t own(0);
  adm::FileWriter_t writer(db);
  (writer.*write)(*file, progress ? *progress : own);
  return file->GetBytes();
}

// Takes the reader from the caller, so that one reader can go through several lists and a test can
// carry on with it after a failure.
void Read(adm::FileReader_t& reader, const Bytes& bytes, thr::Progress_t* progress = nullptr) {
  glo::SmartPtr_t<adm::MemoryFile_t> file = new adm::MemoryFile_t(bytes);
  thr::Progress_t own(0);
  reader.Read(*file, progress ? *progress : own);
}

// The subclass values are fixed and all differ, and later tests compare against them by number:
// 11, 22, the bytes 1 to 8 and the word 0x155.
gdb::WaypointId_t DeviceKey(const std::wstring& name, int type) {
  return gdb::WaypointId_t(name, static_cast<gdb::WaypointType_t::Type_t>(type), L"", 11, 22,
                           {1, 2, 3, 4, 5, 6, 7, 8}, 0x155, 0xFFFFFFFF);
}

TEST(AdmLists, ClassAndDisplayTablesBothWays) {
  // Types 0 to 12 must survive the way to a class and back, so no two of them may share a class.
  // Type and class numbers differ: type 8 is class 1 and type 1 is class 6.
  for (int type = 0; type <= 12; ++type) {
    const auto t = static_cast<gdb::WaypointType_t::Type_t>(type);
    EXPECT_EQ(adm::WaypointClass_t::ToType(adm::WaypointClass_t::FromType(t)), t);
  }
  EXPECT_EQ(adm::WaypointClass_t::FromType(gdb::WaypointType_t::Type_t{8}), 1);
  EXPECT_EQ(adm::WaypointClass_t::FromType(gdb::WaypointType_t::Type_t{1}), 6);
  EXPECT_THROW(adm::WaypointClass_t::ToType(13), glo::OutOfRange_t);
  // The byte behaves like a set of bits: 3 and 7 show the name, 5 shows the comment, and 4,
  // without the lowest bit, falls back to the symbol alone. High bits do not matter, since 0xFD
  // ends in 101 just like 5.
  const std::pair<std::uint8_t, adm::DisplayOption_t::Dspl_t> bytes[] = {
      {0, adm::DisplayOption_t::SymbolOnly},       {1, adm::DisplayOption_t::SymbolOnly},
      {3, adm::DisplayOption_t::SymbolAndName},    {7, adm::DisplayOption_t::SymbolAndName},
      {5, adm::DisplayOption_t::SymbolAndComment}, {4, adm::DisplayOption_t::SymbolOnly},
      {0xFD, adm::DisplayOption_t::SymbolAndComment},
  };
  for (const auto& [byte, option] : bytes) EXPECT_EQ(adm::DisplayOption_t::FromByte(byte), option) << int{byte};
  // Mode 7 comes out as symbol and name, the same choice the reader makes for a waypoint list that
  // has no display field.
  EXPECT_EQ(adm::DisplayOption_t::FromMode(gdb::DisplayMode_t{7}), adm::DisplayOption_t::SymbolAndName);
  EXPECT_EQ(adm::DisplayOption_t::ToMode(adm::DisplayOption_t::SymbolAndComment),
            gdb::DisplayMode_t::SymbolAndDescription);
}

// Sends one database through the four lists and compares the result. Home and Mill travel as user
// waypoints and Pier only in the proximity list. The route list repeats Home and Mill as points,
// and these must join the stored waypoints, so the count stays at 3.
TEST(AdmLists, DatabaseThroughEveryListComesBackEqual) {
  gdb::Database_t source(L"WPT", 30);
  gdb::Waypoint_t home = At(0x12345678 >> 3, -0x1234567);
  home.SetComment(L"front door");
  home.SetSymbol(gdb::Symbol_t{500});
  home.SetDisplayMode(gdb::DisplayMode_t::SymbolAndDescription);
  home.SetDepth(2.5);
  home.SetTemperature(-4.0);
  home.SetTime(DeviceTime(123456));
  source.InsertWaypoint(gdb::WaypointId_t(L"Home"), home);
  gdb::Waypoint_t pier = At(1000, 2000);
  pier.SetProximityDistance(75.0);
  pier.SetAddress(L"Quay 4");
  pier.SetCrossRoad(L"Dock Rd");
  pier.SetSubclassHighBits(5);
  source.InsertWaypoint(DeviceKey(L"Pier", 10), pier);
  source.InsertWaypoint(gdb::WaypointId_t(L"Mill"), At(-3000, 4000));
  gdb::Route_t route;
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"Home"), gdb::Path_t()), gdb::Path_t());
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"Mill"), gdb::Path_t()), gdb::Path_t());
  gdb::RouteId_t routeKey(L"Errand", false);
  source.InsertRoute(routeKey, route);
  gdb::Track_t track;
  track.SetColor(gdb::Color_t::Blue);
  for (int i = 0; i < 250; ++i) {  // more than two storage segments
    // Position, height and time change with the index, so points that are lost, repeated or put
    // out of order are noticed.
    track.AddPoint(gdb::Trackpoint_t(geo::Position_t(i * 100, -i * 50, i * 0.5), DeviceTime(1000 + i), 1.0));
  }
  source.InsertTrack(gdb::TrackId_t(L"Walk"), track);

  gdb::Database_t target(L"WPT", 30);
  {
    // One reader takes all four lists, and the block ends its life before the checks, which
    // therefore see the database as the reader leaves it. Waypoints come before the route, so its
    // points find them already stored.
    adm::FileReader_t reader(target);
    Read(reader, Write(source, &adm::FileWriter_t::WriteProximityWaypoints));
    Read(reader, Write(source, &adm::FileWriter_t::WriteWaypoints));
    Read(reader, Write(source, &adm::FileWriter_t::WriteRoutes));
    Read(reader, Write(source, &adm::FileWriter_t::WriteTracks));
  }
  ASSERT_EQ(target.GetWaypoints().size(), 3u);
  for (const auto& [key, record] : source.GetWaypoints()) {
    const auto found = target.FindWaypoint(key);
    ASSERT_NE(found, target.GetWaypoints().end());
    // A find can succeed on a key that is not identical, such as one with other letter case, so
    // the whole key is compared as well.
    EXPECT_TRUE(found->first == key) << std::string(key.GetName().begin(), key.GetName().end());
    EXPECT_EQ(found->second, record);
    // The time is compared on its own, so the test does not depend on what the record's equality
    // operator covers. Whole seconds are enough, since that is all the file holds.
    EXPECT_EQ(found->second.GetTime().IsSet(), record.GetTime().IsSet());
    if (record.GetTime().IsSet()) {
      EXPECT_EQ(found->second.GetTime()->GetSeconds(), record.GetTime()->GetSeconds());
    }
  }
  ASSERT_EQ(target.GetRoutes().size(), 1u);
  const gdb::Route_t& back = target.GetRoutes().begin()->second;
  EXPECT_EQ(target.GetRoutes().begin()->first.GetName(), L"Errand");
  EXPECT_EQ(back, route);
  ASSERT_EQ(target.GetTracks().size(), 1u);
  const gdb::Track_t& walk = target.GetTracks().begin()->second;
  EXPECT_EQ(walk.GetColor(), gdb::Color_t::Blue);
  EXPECT_EQ(walk.GetDisplay(), 1);
  // The form with both end iterators also fails when the number of points differs.
  EXPECT_TRUE(std::equal(walk.BeginPoints(), walk.EndPoints(), track.BeginPoints(), track.EndPoints()));
}

TEST(AdmLists, UserWaypointWithProximityIsInBothListsAndTheRicherRecordWins) {
  gdb::Database_t source(L"WPT", 30);
  gdb::Waypoint_t gate = At(10, 10);
  gate.SetProximityDistance(30.0);
  source.InsertWaypoint(gdb::WaypointId_t(L"Gate"), gate);
  source.InsertWaypoint(DeviceKey(L"Light", 10), At(5, 5));  // a device class without a distance: in neither

  const Bytes waypoints = Write(source, &adm::FileWriter_t::WriteWaypoints);
  const Bytes proximity = Write(source, &adm::FileWriter_t::WriteProximityWaypoints);
  // The record count is at 15 + 2 + 4 + 4 + 4 + 4 = 33, behind the list header's type, length,
  // table offset, table size and data offset. Its low byte is enough for counts this small.
  EXPECT_EQ(waypoints[33], 1u);  // record count of each list
  EXPECT_EQ(proximity[33], 1u);

  gdb::Database_t target(L"WPT", 30);
  adm::FileReader_t reader(target);
  // The proximity list goes first on purpose. The plain list has no distance field, and a waypoint
  // already stored is left as it is, so the second read cannot take the distance away.
  Read(reader, proximity);
  Read(reader, waypoints);
  ASSERT_EQ(target.GetWaypoints().size(), 1u);
  EXPECT_EQ(target.GetWaypoints().begin()->second.GetProximityDistance().Get(), 30.0);
}

TEST(AdmLists, DeviceClassWaypointKeepsItsKeyThroughTheProximityList) {
  gdb::Database_t source(L"WPT", 30);
  gdb::Waypoint_t tower = At(77, 88);
  tower.SetProximityDistance(120.0);
  tower.SetAddress(L"Hill Top");
  tower.SetCrossRoad(L"Ridge Way");
  tower.SetSubclassHighBits(17);
  source.InsertWaypoint(DeviceKey(L"Tower", 10), tower);
  // The plain waypoint list leaves out device classes, so the proximity list is the only one of
  // the two that can carry this waypoint and its subclass.
  EXPECT_EQ(Write(source, &adm::FileWriter_t::WriteWaypoints)[33], 0u);

  gdb::Database_t target(L"WPT", 30);
  adm::FileReader_t reader(target);
  Read(reader, Write(source, &adm::FileWriter_t::WriteProximityWaypoints));
  ASSERT_EQ(target.GetWaypoints().size(), 1u);
  const auto& [key, record] = *target.GetWaypoints().begin();
  EXPECT_EQ(key.GetType(), gdb::WaypointType_t::Type_t{10});
  EXPECT_EQ(key.GetSubclassWord(), 0x155);
  EXPECT_EQ(key.GetSubclassA(), 11u);
  EXPECT_EQ(key.GetSubclassB(), 22u);
  EXPECT_EQ(key.GetSubclassBytes(), (gdb::SubclassBytes_t{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(record.GetAddress(), L"Hill Top");
  EXPECT_EQ(record.GetCrossRoad(), L"Ridge Way");
  EXPECT_EQ(record.GetSubclassHighBits(), 17);
}

TEST(AdmLists, OlderSubclassBlockAndSecondNameForDeviceClasses) {
  // Layout byte 1: the subclass comes from field 45; class 2 (type 9) takes
  // its name from field 40.
  Builder f = Start(1);
  // Six descriptors from 37 end at 61. There are no position, symbol or distance fields, and the
  // record must still be accepted.
  f.U16(2).U32(0).U32(37).U32(6).U32(61).U32(1);
  f.Desc(0, 1).Desc(20, 4).Desc(40, 5).Desc(43, 2).Desc(45, 16).Desc(63, 1);
  // ZZZZ in field 20 must be passed over in favour of Ferry. The 9 in field 43 is the subclass
  // word, which only happens to equal the type; the type follows from the class 2 in the last
  // byte.
  f.U8(1).Text("ZZZZ", 4).Text("Ferry", 5).U16(9).U32(31).U32(32);
  for (std::uint8_t b = 0xA0; b < 0xA8; ++b) f.U8(b);
  f.U8(2);
  gdb::Database_t db(L"WPT", 30);
  adm::FileReader_t reader(db);
  Read(reader, Finish(f));
  ASSERT_EQ(db.GetWaypoints().size(), 1u);
  const gdb::WaypointId_t& key = db.GetWaypoints().begin()->first;
  EXPECT_EQ(key.GetName(), L"Ferry");
  EXPECT_EQ(key.GetType(), gdb::WaypointType_t::Type_t{9});
  EXPECT_EQ(key.GetSubclassWord(), 9);
  EXPECT_EQ(key.GetSubclassA(), 31u);
  EXPECT_EQ(key.GetSubclassB(), 32u);
  EXPECT_EQ(key.GetSubclassBytes(), (gdb::SubclassBytes_t{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

TEST(AdmLists, WaypointsAlreadyStoredAreLeftAsTheyAre) {
  gdb::Database_t db(L"WPT", 30);
  gdb::Waypoint_t kept = At(1, 1);
  kept.SetComment(L"mine");
  db.InsertWaypoint(gdb::WaypointId_t(L"well"), kept);
  gdb::Database_t other(L"WPT", 30);
  // Letter case does not tell names apart, so WELL clashes with well. The stored name, position
  // and comment must all survive, and nothing is added under a new name.
  other.InsertWaypoint(gdb::WaypointId_t(L"WELL"), At(9, 9));
  // Closes the changes made by the setup, so they are kept apart from those that reading the list
  // makes.
  db.CompleteTransaction();
  adm::FileReader_t reader(db);
  Read(reader, Write(other, &adm::FileWriter_t::WriteWaypoints));
  ASSERT_EQ(db.GetWaypoints().size(), 1u);
  EXPECT_EQ(db.GetWaypoints().begin()->first.GetName(), L"well");
  EXPECT_EQ(db.GetWaypoints().begin()->second, kept);
}

TEST(AdmLists, RoutePointClashingWithAStoredWaypointGetsANewName) {
  gdb::Database_t db(L"WPT", 30);
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), At(500, 500));  // same name, elsewhere
  db.InsertWaypoint(gdb::WaypointId_t(L"B"), At(30, 40));   // identical: shared
  db.CompleteTransaction();
  adm::FileReader_t reader(db);
  // A is at 500, 500 in the database and at 10, 20 in the list, so the incoming point is renamed.
  // B agrees in name and position and is shared, which leaves three waypoints: the old A, B and
  // the renamed one.
  Read(reader, RouteList("TRIP", {{'A', 10, 20}, {'B', 30, 40}}));
  ASSERT_EQ(db.GetRoutes().size(), 1u);
  const gdb::Route_t& route = db.GetRoutes().begin()->second;
  ASSERT_EQ(route.GetPoints().size(), 2u);
  const gdb::WaypointId_t& renamed = route.GetPoints().front().GetWaypoint();
  EXPECT_NE(renamed.GetName(), L"A");
  EXPECT_EQ(db.FindWaypoint(renamed)->second.GetPosition(), geo::Position_t(10, 20));
  EXPECT_EQ(db.FindWaypoint(gdb::WaypointId_t(L"A"))->second.GetPosition(), geo::Position_t(500, 500));
  EXPECT_EQ(route.GetPoints().back().GetWaypoint().GetName(), L"B");
  EXPECT_EQ(db.GetWaypoints().size(), 3u);
}

TEST(AdmLists, UserRoutePointTakesTheNameFromAStoredDeviceClassWaypoint) {
  gdb::Database_t db(L"WPT", 30);
  // The reverse of the clash between two user waypoints: a stored device class gives up its name,
  // and the incoming user point keeps it.
  db.InsertWaypoint(DeviceKey(L"A", 8), At(500, 500));
  gdb::Route_t old;
  old.AppendPoint(gdb::RoutePoint_t(DeviceKey(L"A", 8), gdb::Path_t()), gdb::Path_t());
  gdb::RouteId_t oldKey(L"OLD", false);
  db.InsertRoute(oldKey, old);
  db.CompleteTransaction();
  adm::FileReader_t reader(db);
  Read(reader, RouteList("NEW", {{'A', 10, 20}}));
  const auto a = db.FindWaypoint(gdb::WaypointId_t(L"A"));
  ASSERT_NE(a, db.GetWaypoints().end());
  EXPECT_EQ(a->first.GetType(), gdb::WaypointType_t::User);
  // The old route was built with the key that has now changed, so its point must follow the
  // waypoint to the new name and still lead to 500, 500.
  const gdb::WaypointId_t& moved = db.FindRoute(oldKey)->second.GetPoints().front().GetWaypoint();
  EXPECT_NE(moved.GetName(), L"A");
  EXPECT_EQ(db.FindWaypoint(moved)->second.GetPosition(), geo::Position_t(500, 500));
}

TEST(AdmLists, RoutePointOffTheGlobeIsDroppedAndTheLinkJoinsItsNeighbours) {
  gdb::Database_t db(L"WPT", 30);
  adm::FileReader_t reader(db);
  // As a latitude this value is out of range. In a route the reader drops just that point, whereas
  // in a waypoint list a bad latitude fails the whole list.
  const std::int32_t far = 0x40000001;
  const geo::Position_t a(0, 0), c(0x100000, 0x200000);
  Read(reader, RouteList("R", {{'A', 0, 0}, {'B', far, 5}, {'C', 0x100000, 0x200000}}));
  ASSERT_EQ(db.GetRoutes().size(), 1u);
  const gdb::Route_t& route = db.GetRoutes().begin()->second;
  ASSERT_EQ(route.GetPoints().size(), 2u);
  EXPECT_EQ(db.FindWaypoint(gdb::WaypointId_t(L"B")), db.GetWaypoints().end());
  // With B gone, the link stored at A has to run straight to C. The expected points are computed
  // from the two remaining ends.
  EXPECT_EQ(route.GetPoints().front().GetLink().GetPoints(), geo::Segment_t(a, c).Subdivide());
}

TEST(AdmLists, RoutesWithoutPointsAddNothingAndNamesAreMadeUnique) {
  gdb::Database_t db(L"WPT", 30);
  adm::FileReader_t reader(db);
  Read(reader, RouteList("E", {}));
  // The only point is off the globe, so the route ends up empty and is dropped like the one before
  // it, and X is not left behind as a waypoint.
  Read(reader, RouteList("D", {{'X', 0x40000001, 0}}));
  EXPECT_TRUE(db.GetRoutes().empty());
  EXPECT_TRUE(db.GetWaypoints().empty());
  // R with a trailing blank and plain R must end as two separate routes, one of them findable as
  // R. Both have A at 1, 1, so they share a single waypoint.
  Read(reader, RouteList("R ", {{'A', 1, 1}}));
  Read(reader, RouteList("R", {{'A', 1, 1}}));
  ASSERT_EQ(db.GetRoutes().size(), 2u);
  EXPECT_NE(db.FindRoute(gdb::RouteId_t(L"R", false)), db.GetRoutes().end());
  EXPECT_EQ(db.GetWaypoints().size(), 1u);
}

TEST(AdmLists, TrackSegmentsBecomeTracksOfOneNameAndAnEmptyNameIsTrack) {
  gdb::Database_t db(L"WPT", 30);
  adm::FileReader_t reader(db);
  // The flag opens a new segment, so latitudes 1 and 2 make one track and 3, 4 and 5 another. The
  // first keeps the name Hike.
  Read(reader, TrackList("Hike", {{1, true}, {2, false}, {3, true}, {4, false}, {5, false}}));
  ASSERT_EQ(db.GetTracks().size(), 2u);
  const auto first = db.FindTrack(gdb::TrackId_t(L"Hike"));
  ASSERT_NE(first, db.GetTracks().end());
  EXPECT_EQ(std::distance(first->second.BeginPoints(), first->second.EndPoints()), 2);
  EXPECT_EQ(first->second.GetColor(), gdb::Color_t{5});  // device colour 4
  // The made-up name of the second track is not fixed here, so the loop finds it by leaving out
  // the first and then knows it by its three points starting at latitude 3.
  for (const auto& [key, track] : db.GetTracks()) {
    if (key == first->first) continue;
    EXPECT_NE(key.GetName(), L"Hike");
    EXPECT_EQ(std::distance(track.BeginPoints(), track.EndPoints()), 3);
    EXPECT_EQ(track.BeginPoints()->GetPosition().GetLatitude(), 3);
  }
  // The point is not flagged as a segment start, yet it must open a track, because it is the first
  // of its list.
  Read(reader, TrackList("", {{7, false}}));
  EXPECT_NE(db.FindTrack(gdb::TrackId_t(L"Track")), db.GetTracks().end());
  Read(reader, TrackList("Bad", {{0x40000001, true}}));  // every point dropped
  EXPECT_EQ(db.FindTrack(gdb::TrackId_t(L"Bad")), db.GetTracks().end());
}

TEST(AdmLists, FailingListUndoesOnlyItsOwnChanges) {
  gdb::Database_t source(L"WPT", 30);
  source.InsertWaypoint(gdb::WaypointId_t(L"Aa"), At(1, 1));
  source.InsertWaypoint(gdb::WaypointId_t(L"Bb"), At(2, 2));
  source.InsertWaypoint(gdb::WaypointId_t(L"Cc"), At(3, 3));
  Bytes broken = Write(source, &adm::FileWriter_t::WriteWaypoints);
  // The third record's latitude (records at 77, 26 bytes each, latitude at +1).
  const std::size_t at = 77 + 2 * 26 + 1;
  // Sets the top byte of the little-endian latitude, which turns 3 into 0x7F000003, far out of
  // range.
  broken[at + 3] = 0x7F;
  // The checksum is made to match again, so the file passes that test and the failure comes from
  // the third record, after two good ones.
  const std::uint32_t sum = fixture::adm::Sum(broken, broken.size() - 10);
  for (int i = 0; i < 4; ++i) broken[broken.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sum >> (8 * i));

  gdb::Database_t db(L"WPT", 30);
  adm::FileReader_t reader(db);
  Read(reader, TrackList("Kept", {{1, true}}));
  EXPECT_THROW(Read(reader, broken), glo::OutOfRange_t);
  // Aa and Bb came before the bad record and must be gone too, while the track from the earlier
  // list, read by the same reader, stays.
  EXPECT_TRUE(db.GetWaypoints().empty());
  EXPECT_EQ(db.GetTracks().size(), 1u);
  // The reader goes on with the next list after a failure.
  Read(reader, Write(source, &adm::FileWriter_t::WriteWaypoints));
  EXPECT_EQ(db.GetWaypoints().size(), 3u);
}

TEST(AdmLists, ProgressCountsItemsOfEachList) {
  gdb::Database_t source(L"WPT", 30);
  for (int i = 0; i < 4; ++i) source.InsertWaypoint(gdb::WaypointId_t(L"W" + std::to_wstring(i)), At(i, i));
  // Starts with a total of 0, so the 4 found later was set by the writer: one step for each
  // waypoint, with the position reaching the total at the end.
  thr::Progress_t writing(0);
  const Bytes bytes = Write(source, &adm::FileWriter_t::WriteWaypoints, &writing);
  EXPECT_EQ(writing.GetTotal(), 4u);
  EXPECT_EQ(writing.GetPosition(), 4u);
  gdb::Database_t target(L"WPT", 30);
  adm::FileReader_t reader(target);
  thr::Progress_t reading(0);
  Read(reader, bytes, &reading);
  EXPECT_EQ(reading.GetTotal(), 4u);
  EXPECT_EQ(reading.GetPosition(), 4u);
}

TEST(AdmLists, OversizedTrackOrTextFailsTheList) {
  gdb::Database_t db(L"WPT", 30);
  gdb::Track_t track;
  // One more than the 65535 that fit the two-byte point count of a track record. It must fail and
  // not wrap round to 0.
  for (int i = 0; i < 65536; ++i) track.AddPoint(gdb::Trackpoint_t(geo::Position_t(0, i)));
  db.InsertTrack(gdb::TrackId_t(L"Long"), track);
  EXPECT_THROW(Write(db, &adm::FileWriter_t::WriteTracks), glo::OutOfRange_t);
  gdb::Waypoint_t wordy = At(0, 0);
  // A descriptor gives the column width in two bytes, so 65536 characters are one too many. The
  // long track still in the database does not matter here, as this writer handles only waypoints.
  wordy.SetComment(std::wstring(65536, L'w'));
  db.InsertWaypoint(gdb::WaypointId_t(L"Wordy"), wordy);
  EXPECT_THROW(Write(db, &adm::FileWriter_t::WriteWaypoints), glo::OutOfRange_t);
}

// A list file whose n-th write fails, as a full or pulled card would.
class FailingFile_t : public adm::MemoryFile_t {
 public:
  // Writes are counted from 1, so 0 gives a file that never fails and can be used just for
  // counting.
  explicit FailingFile_t(int failAt) : m_failAt(failAt) {}
  void Write(const void* buffer, std::uint32_t count) override {
    // Throws before anything is passed on, so the failing write leaves no bytes behind. Later
    // writes would work again, because only the exact number matches.
    if (++m_writes == m_failAt) throw fil::MediaUnavailable_t(GLO_HERE, L"card");
    adm::MemoryFile_t::Write(buffer, count);
  }
  int Writes() const { return m_writes; }

 private:
  int m_failAt;
  int m_writes = 0;
};

TEST(AdmLists, AWriteFailingAtAnyStagePassesOnUnchanged) {
  gdb::Database_t db(L"WPT", 30);
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), At(1, 1));
  gdb::Track_t track;
  track.AddPoint(gdb::Trackpoint_t(geo::Position_t(0, 0)));
  db.InsertTrack(gdb::TrackId_t(L"T"), track);
  for (Write_t write : {&adm::FileWriter_t::WriteWaypoints, &adm::FileWriter_t::WriteTracks}) {
    // A first run without failures finds out how many writes the list takes, and the loop then
    // uses that as its upper limit. The same data gives the same number of writes, so each n is
    // reached.
    glo::SmartPtr_t<FailingFile_t> counting = new FailingFile_t(0);
    thr::Progress_t progress(0);
    adm::FileWriter_t writer(db);
    (writer.*write)(*counting, progress);
    ASSERT_GT(counting->Writes(), 10);
    // Header, list header, tables, records, header again, footer: each stage fails in turn.
    for (int n = 1; n <= counting->Writes(); ++n) {
      SCOPED_TRACE(n);
      glo::SmartPtr_t<FailingFile_t> file = new FailingFile_t(n);
      // The exception must arrive with its own type, not wrapped or swallowed. The same writer is
      // used again after each failure, so a broken-off list must not keep it from starting the
      // next.
      EXPECT_THROW((writer.*write)(*file, progress), fil::MediaUnavailable_t);
    }
  }
}

}  // namespace
