// Key orders, descriptions and the texts of the key errors.
#include "GDB_Database.h"
#include "GDB_Key.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Builds a key from the fields these tests vary. The defaults match those of a default key, and
// the order of the parameters differs from the constructor's, so that the most used ones come
// first.
gdb::WaypointId_t Key(const std::wstring& name, const std::wstring& country = L"",
                      gdb::SubclassBytes_t bytes = gdb::SubclassBytes_t(8, 0xFF), std::int32_t type = 0,
                      std::uint32_t extraId = 0xFFFFFFFF) {
  return gdb::WaypointId_t(name, static_cast<gdb::WaypointType_t::Type_t>(type), country, 0, 0xFFFFFFFF, bytes, 0,
                           extraId);
}

TEST(GdbKeys, WaypointFullOrder) {
  // Expected results of a < b and b < a. If both are false, the two are one key; both true would
  // contradict an ordering.
  struct Case {
    gdb::WaypointId_t a, b;
    bool aLess, bLess;
  };
  const Case cases[] = {
      {Key(L"a"), Key(L"A"), false, false},                          // one key without case
      {Key(L"x", L"de"), Key(L"x", L"DE"), false, true},             // country code with case: DE first
      {Key(L"abc"), Key(L"ABD"), true, false},                       // name decides first
      {Key(L"b", L"ZZ"), Key(L"B", L"AA"), false, true},             // then the country code
      {Key(L"w", L"", {1, 2}), Key(L"w", L"", {1, 2, 0}), true, false},  // a prefix sorts first
      {Key(L"w", L"", {0x80}), Key(L"w", L"", {0x7F, 0xFF}), false, true},  // bytes unsigned
      {Key(L"w", L"", {}, -1), Key(L"w", L"", {}, 1), true, false},  // type signed
      {Key(L"w", L"", {}, 0, 1), Key(L"w", L"", {}, 0, 2), true, false},
  };
  for (const Case& c : cases) {
    // Names the failing row by its first key. Copying wide characters into narrow ones works here
    // because the names are plain ASCII.
    SCOPED_TRACE(testing::Message() << std::string(c.a.GetName().begin(), c.a.GetName().end()));
    EXPECT_EQ(c.a < c.b, c.aLess);
    EXPECT_EQ(c.b < c.a, c.bLess);
    // Equality has to agree with the order: two keys are equal exactly when neither sorts before
    // the other.
    EXPECT_EQ(c.a == c.b, !c.aLess && !c.bLess);
  }
}

TEST(GdbKeys, EqualKeysAreOneEntry) {
  std::set<gdb::WaypointId_t> full{Key(L"home"), Key(L"HOME"), Key(L"Home", L"DE")};
  // home and HOME fall together, while the country code DE makes the third key an entry of its
  // own.
  EXPECT_EQ(full.size(), 2u);
  // This order looks at the name alone, so the country code no longer separates the two.
  std::set<gdb::WaypointId_t, gdb::WaypointNameLess_t> byName{Key(L"home"), Key(L"HOME", L"DE")};
  EXPECT_EQ(byName.size(), 1u);
  // The flag for a generated name is not part of a route's identity, neither in the order nor in
  // the comparison below.
  std::set<gdb::RouteId_t> routes{gdb::RouteId_t(L"Trip", false), gdb::RouteId_t(L"TRIP", true)};
  EXPECT_EQ(routes.size(), 1u);
  EXPECT_TRUE(gdb::RouteId_t(L"Trip", true) == gdb::RouteId_t(L"tRIP", false));
  EXPECT_TRUE(gdb::TrackId_t(L"Log") == gdb::TrackId_t(L"LOG"));
  EXPECT_FALSE(gdb::TrackId_t(L"Log") == gdb::TrackId_t(L"Log2"));
}

TEST(GdbKeys, MapEntriesByProductThenNumber) {
  // sameAsA shares product 1 and number 7 with a and differs in everything else. The number of c
  // would be -1 if read as signed and would then sort before a.
  const gdb::Map_t a(7, L"A", 1), sameAsA(7, L"Other", 1, L"x", L"y", {1, 2}), b(1, L"B", 2), c(0xFFFFFFFF, L"C", 1);
  EXPECT_TRUE(a == sameAsA);
  EXPECT_TRUE(a < b);   // product decides first
  EXPECT_TRUE(a < c);   // numbers compare unsigned
  // The product of b is 2 and that of c is 1, so the smaller number of b does not help it.
  EXPECT_FALSE(b < c);
  std::set<gdb::Map_t> set{a, sameAsA, b};
  EXPECT_EQ(set.size(), 2u);
}

TEST(GdbKeys, MarkedSubclass) {
  EXPECT_TRUE(Key(L"x", L"", {0x21, 0, 0, 0, 0, 0, 0, 0}).HasMarkedSubclass());
  EXPECT_TRUE(Key(L"x", L"", {0x1F, 0, 0, 0, 0, 0, 0, 0}).HasMarkedSubclass());
  // Only the first byte decides: 0x20 is not a mark, and the 0x21 behind it is ignored.
  EXPECT_FALSE(Key(L"x", L"", {0x20, 0x21, 0, 0, 0, 0, 0, 0}).HasMarkedSubclass());
  // The default bytes are 0xFF throughout, which is not a mark either.
  EXPECT_FALSE(gdb::WaypointId_t().HasMarkedSubclass());
}

TEST(GdbKeys, DefaultsAndDescriptions) {
  const gdb::WaypointId_t w;
  EXPECT_EQ(w.GetSubclassA(), 0u);
  EXPECT_EQ(w.GetSubclassB(), 0xFFFFFFFFu);
  EXPECT_EQ(w.GetSubclassBytes(), gdb::SubclassBytes_t(8, 0xFF));
  EXPECT_EQ(w.GetExtraId(), 0xFFFFFFFFu);
  // A route key without a name counts as generated, which is why inserting a route with one
  // produces a name.
  EXPECT_TRUE(gdb::RouteId_t().IsGeneratedName());

  EXPECT_EQ(gdb::WaypointId_t(L"Home").Describe(), L"Waypoint: Home");
  EXPECT_EQ(gdb::RouteId_t(L"Trip", false).Describe(), L"Route: Trip");
  EXPECT_EQ(gdb::TrackId_t(L"Log").Describe(), L"Track: Log");
  EXPECT_EQ(gdb::Map_t(1, L"City", 2).Describe(), L"Map: City");

  // The error texts consist of the key's description and a fixed ending, so they name the kind of
  // object as well.
  EXPECT_EQ(gdb::KeyExists_t(GLO_HERE, gdb::RouteId_t(L"Trip", false)).GetMessage(), L"Route: Trip already exists.");
  EXPECT_EQ(gdb::KeyNotFound_t(GLO_HERE, gdb::TrackId_t(L"Log")).GetMessage(), L"Track: Log does not exist.");
  EXPECT_EQ(gdb::InvalidRoute_t(GLO_HERE, gdb::RouteId_t(L"R", true)).GetMessage(), L"Route: R is invalid");
}

TEST(GdbKeys, DatabaseRefusesANameThatDiffersOnlyInCase) {
  gdb::Database_t db(L"WPT", 15);
  db.InsertWaypoint(gdb::WaypointId_t(L"Home"), gdb::Waypoint_t());
  try {
    // The full key order would keep these two apart by country code, but the database compares
    // waypoints by name only.
    db.InsertWaypoint(Key(L"HOME", L"DE"), gdb::Waypoint_t());
    FAIL() << "inserted twice";
  } catch (const gdb::KeyExists_t& e) {
    // The text shows the key that was refused, HOME, and not the stored Home.
    EXPECT_EQ(e.GetMessage(), L"Waypoint: HOME already exists.");
  }
  EXPECT_EQ(db.GetWaypoints().size(), 1u);
  // The refused insertion leaves the stored entry alone, including its spelling.
  EXPECT_EQ(db.GetWaypoints().begin()->first.GetName(), L"Home");
}

}  // namespace
