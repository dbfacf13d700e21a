// Merging read waypoints: every combination of stored and read type with
// equal and different records, and routes following a moved waypoint.
#include <gtest/gtest.h>

#include "GPD_Merge.h"
#include "GpdTest.h"

namespace {

using Type_t = gdb::WaypointType_t::Type_t;

// Longitude and comment are fixed, so latitude is the one thing that tells two of these records
// apart: At(100) equals another At(100) and differs from At(200).
gdb::Waypoint_t At(std::int32_t latitude) {
  gdb::Waypoint_t waypoint;
  waypoint.SetPosition(geo::Position_t(latitude, 1000));
  waypoint.SetComment(L"shed by the lake");
  return waypoint;
}

// The type comes in as a plain int so that the case table can list types as numbers; the cast does
// not check the range.
gdb::WaypointId_t Key(const std::wstring& name, int type) {
  gdb::WaypointId_t key(name);
  key.SetType(static_cast<Type_t>(type));
  return key;
}

// OtherTime has the position and comment of the stored record but a time of its own, and its row
// expects the same outcome as Equal.
enum class Record_t { Equal, OtherTime, Different };

// Each row stores "Shed" at latitude 100, merges one read waypoint and checks both the database
// and the caller's key. In {0, 8, Different, "Shed", ...} the stored type 0 keeps the name, so the
// read record at 200 is filed as "Shed1" and the key comes back as "Shed1" with type 8.
TEST(Merge, RulesByTypeAndRecord) {
  const struct {
    int storedType;
    int readType;
    Record_t record;
    const wchar_t* readName;
    std::size_t count;          // waypoints afterwards
    const wchar_t* callerName;  // the caller's key afterwards
    int callerType;
    int typeUnderShed;  // type of the waypoint filed as "Shed"
    // Compared by value, so it is also true when a duplicate was dropped and the stored waypoint
    // stayed, as in the row with types 3 and 0.
    bool shedHoldsReadRecord;
  } cases[] = {
      // Duplicates: nothing changes.
      {0, 0, Record_t::Equal, L"Shed", 1, L"Shed", 0, 0, true},
      {0, 0, Record_t::OtherTime, L"Shed", 1, L"Shed", 0, 0, true},
      {8, 8, Record_t::Equal, L"Shed", 1, L"Shed", 8, 8, true},
      {3, 0, Record_t::Equal, L"Shed", 1, L"Shed", 0, 3, true},
      // Another record under a taken name: the read one gets a free name.
      {0, 0, Record_t::Different, L"SHED", 2, L"SHED1", 0, 0, false},
      {0, 8, Record_t::Different, L"Shed", 2, L"Shed1", 8, 0, false},
      {3, 0, Record_t::Different, L"Shed", 2, L"Shed1", 0, 3, false},
      {12, 9, Record_t::Different, L"Shed", 2, L"Shed1", 9, 12, false},
      // A user waypoint takes the name from a route point's waypoint.
      {10, 0, Record_t::Different, L"Shed", 2, L"Shed", 0, 0, true},
      {10, 0, Record_t::Equal, L"Shed", 1, L"Shed", 0, 0, true},
      {8, 0, Record_t::Equal, L"shed", 1, L"shed", 0, 0, true},
      // A route point stands on the equal user waypoint.
      {0, 8, Record_t::Equal, L"SHED", 1, L"Shed", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.storedType << " " << c.readType << " " << static_cast<int>(c.record));
    // A new database for each row keeps one merge from taking names that the next row expects to
    // be free.
    gdb::Database_t database = gpdtest::NewDatabase();
    database.InsertWaypoint(Key(L"Shed", c.storedType), At(100));
    gdb::Waypoint_t read = At(c.record == Record_t::Different ? 200 : 100);
    if (c.record == Record_t::OtherTime) read.SetTime(glo::Time_t(2009, 1, 2, 3, 4, 5));
    // The key is not const because the merge may rewrite it. A read "SHED" comes back as "SHED1",
    // which keeps the letter case of the read name.
    gdb::WaypointId_t key = Key(c.readName, c.readType);

    gpx::MergeWaypoint(database, key, read);

    EXPECT_EQ(database.GetWaypoints().size(), c.count);
    EXPECT_EQ(key.GetName(), c.callerName);
    EXPECT_EQ(key.GetType(), c.callerType);
    // The lookup key carries a name and no chosen type, yet it has to find waypoints of type 3, 8
    // or 12, so names identify waypoints whatever their type. Case does not count either: in the
    // "shed" row both spellings must find the single waypoint.
    const auto shed = database.FindWaypoint(gdb::WaypointId_t(L"Shed"));
    // A fatal check, because the iterator is dereferenced right below.
    ASSERT_NE(shed, database.GetWaypoints().end());
    EXPECT_EQ(shed->first.GetType(), c.typeUnderShed);
    EXPECT_EQ(shed->second == read, c.shedHoldsReadRecord);
    // The caller's key names a stored waypoint.
    EXPECT_NE(database.FindWaypoint(key), database.GetWaypoints().end());
  }
}

TEST(Merge, NewNameIsInsertedAsRead) {
  gdb::Database_t database = gpdtest::NewDatabase();
  gdb::WaypointId_t key = Key(L"Barn", 0);
  gpx::MergeWaypoint(database, key, At(5));
  // Also fatal: the next lines read begin(), which is the inserted waypoint just when exactly one
  // is stored.
  ASSERT_EQ(database.GetWaypoints().size(), 1u);
  EXPECT_EQ(database.GetWaypoints().begin()->first.GetName(), L"Barn");
  EXPECT_TRUE(database.GetWaypoints().begin()->second == At(5));
}

// A stored device waypoint that a route uses.
struct RouteFixture_t {
  // The waypoints go in before the route because the path from "Gate" to "Shed" is built from the
  // database. The route points carry keys of their own, with type 10 for "Shed", so a merge that
  // renames or retypes that waypoint has to update the route too.
  RouteFixture_t() : database(gpdtest::NewDatabase()) {
    database.InsertWaypoint(Key(L"Shed", 10), At(100));
    database.InsertWaypoint(Key(L"Gate", 0), At(300));
    gdb::Route_t route;
    route.AppendPoint(gdb::RoutePoint_t(Key(L"Gate", 0), gdb::Path_t()), gdb::Path_t());
    route.AppendPoint(gdb::RoutePoint_t(Key(L"Shed", 10), gdb::Path_t()),
                      gdb::Path_t(Key(L"Gate", 0), Key(L"Shed", 10), database));
    gdb::RouteId_t routeKey(L"Walk", false);
    database.InsertRoute(routeKey, route);
  }
  // Looks the point up again on each call, so a test that calls it after the merge sees the key as
  // the route holds it then.
  const gdb::WaypointId_t& SecondPoint() const {
    return std::next(database.GetRoutes().begin()->second.GetPoints().begin())->GetWaypoint();
  }
  gdb::Database_t database;
};

// The read type 0 waypoint at 200 takes the name "Shed", and the stored one of type 10 at 100
// moves to "Shed1". The route was laid through the old place, so its second point must follow the
// move and not pick up the new "Shed".
TEST(Merge, RouteFollowsTheWaypointThatMovesAway) {
  RouteFixture_t f;
  gdb::WaypointId_t key = Key(L"Shed", 0);
  gpx::MergeWaypoint(f.database, key, At(200));
  EXPECT_EQ(f.SecondPoint().GetName(), L"Shed1");
  // The move changes the name and leaves the type alone.
  EXPECT_EQ(f.SecondPoint().GetType(), 10);
  const auto moved = f.database.FindWaypoint(gdb::WaypointId_t(L"Shed1"));
  ASSERT_NE(moved, f.database.GetWaypoints().end());
  EXPECT_TRUE(moved->second == At(100));
}

// Here the records are equal, so no second "Shed" appears: the stored waypoint turns from type 10
// to 0 under its old name. The count stays at 2, "Gate" and "Shed", and the route's key must take
// over the new type.
TEST(Merge, RouteFollowsTheWaypointThatBecomesAUserWaypoint) {
  RouteFixture_t f;
  gdb::WaypointId_t key = Key(L"Shed", 0);
  gpx::MergeWaypoint(f.database, key, At(100));
  EXPECT_EQ(f.database.GetWaypoints().size(), 2u);
  EXPECT_EQ(f.SecondPoint().GetName(), L"Shed");
  EXPECT_EQ(f.SecondPoint().GetType(), 0);
  EXPECT_EQ(f.database.FindWaypoint(key)->first.GetType(), 0);
}

}  // namespace
