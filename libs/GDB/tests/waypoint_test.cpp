// Waypoint records: equality, trimmed comments, key fitting across
// databases and rounding.
#include "GDB_Database.h"
#include "GDB_Utilities.h"
#include "GDB_Waypoint.h"
#include "CpuTime.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(GdbWaypoint, FreshRecord) {
  const gdb::Waypoint_t w;
  EXPECT_EQ(w.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  EXPECT_EQ(w.GetSymbol(), gdb::Symbol_t{18});
  EXPECT_EQ(w.GetColor(), gdb::Color_t::None);
  EXPECT_EQ(w.GetReservedWord(), -1);
  EXPECT_FALSE(w.GetProximityDistance().IsSet() || w.GetTime().IsSet() || w.GetManeuver().IsSet());
  const gdb::Waypoint_t full(geo::Position_t(1, 2), L"note  ", 10.0, gdb::DisplayMode_t::SymbolOnly,
                             gdb::Color_t::Red, gdb::Symbol_t{7}, L"c", L"s", L"f", 3, {}, L"a", L"x", 60.0, {}, {});
  EXPECT_EQ(full.GetComment(), L"note");
  EXPECT_EQ(full.GetReservedWord(), -1);
  EXPECT_EQ(full.GetCategories(), 0u);
}

TEST(GdbWaypoint, Equality) {
  gdb::Waypoint_t a;
  a.SetComment(L"Gate code 42 \t  ");
  EXPECT_EQ(a.GetComment(), L"Gate code 42 \t");  // only trailing spaces go
  a.SetContacts({gdb::ContactInfo_t(L"555", std::wstring(L"phone"))});
  a.SetDepth(3.5);

  gdb::Waypoint_t ignored = a;  // fields that take no part
  ignored.SetTime(glo::Time_t(std::int64_t{99}));
  ignored.SetEstimatedTimeEnRoute(120.0);
  ignored.SetExtraText(L"x");
  ignored.SetManeuver(gdb::Maneuver_t{4});
  ignored.SetReservedWord(5);
  EXPECT_TRUE(a == ignored);

  std::vector<gdb::Waypoint_t> differing(9, a);
  differing[0].SetComment(L"gate code 42 \t");
  differing[1].SetDepth({});
  differing[2].SetContacts({gdb::ContactInfo_t(L"555")});
  differing[3].SetContacts({gdb::ContactInfo_t(L"555", std::wstring(L"Phone"))});
  differing[4].SetTemperature(20.0);
  differing[5].SetPosition(geo::Position_t(0, 0, 12.0));
  differing[6].SetCategories(1);
  differing[7].SetLinkFiles({L"/x"});
  differing[8].SetPostalCode(L"12345");
  for (std::size_t i = 0; i < differing.size(); ++i) EXPECT_FALSE(a == differing[i]) << i;
}

// One database of a key-fitting case: its maximum name length and the names it holds.
struct Db {
  std::uint32_t maxLength;
  std::vector<std::wstring> names;
};

struct FitCase {
  const wchar_t* name;
  std::vector<Db> databases;
  const wchar_t* expected;
};

TEST(GdbWaypoint, MakeWaypointKeyValid) {
  auto taken = [](const wchar_t* base, int from, int to) {
    std::vector<std::wstring> names{base};
    for (int i = from; i <= to; ++i) names.push_back(std::wstring(base).substr(0, 5) + std::to_wstring(i));
    return names;
  };
  const FitCase cases[] = {
      {L"MY HOME", {{15, {}}}, L"MYHOME"},                     // blanks go even when the name is free
      {L"A\tB\u00A0C D", {{15, {}}}, L"ABCD"},                  // every space or blank character
      {L"ABCDEFGH", {{15, {}}, {6, {}}}, L"ABCDEF"},            // the shortest maximum length
      {L"ABCDEF", {{6, {L"abcdef"}}}, L"ABCDE1"},               // taken without case
      {L"ABCDEF", {{6, taken(L"ABCDEF", 1, 3)}}, L"ABCDE4"},
      {L"ABCDEF", {{6, taken(L"ABCDEF", 1, 9)}}, L"ABCD10"},    // a two-digit suffix leaves four letters
      {L"HOME", {{15, {}}, {15, {L"Home"}}}, L"HOME1"},         // taken in any database of the list
      {L"HOME", {{15, {L"home1"}}, {15, {L"HOME"}}}, L"HOME2"},
      {L"", {{15, {}}}, L"WPT001"},                             // the first database's generated name
      {L"", {{15, {}}, {15, {L"WPT001"}}}, L"WPT0011"},         // checked against every database
      {L"   ", {{15, {}}}, L""},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::vector<std::unique_ptr<gdb::Database_t>> owned;
    std::vector<gdb::Database_t*> list;
    for (const Db& d : c.databases) {
      owned.push_back(std::make_unique<gdb::Database_t>(L"W PT", d.maxLength));
      for (const std::wstring& n : d.names) owned.back()->InsertWaypoint(gdb::WaypointId_t(n), gdb::Waypoint_t());
      list.push_back(owned.back().get());
    }
    gdb::WaypointId_t key(c.name);
    gdb::MakeWaypointKeyValid(key, list);
    EXPECT_EQ(key.GetName(), c.expected);
  }
}

// Many keys clashing with one name each get the next number, without a
// search from 1 each time; a freed number is handed out again.
TEST(GdbWaypoint, MakeWaypointKeyValidManyClashes) {
  constexpr int kCount = 20000;
  auto fitted = [](int number) {  // "StopHere" cut to leave room for the number in 8
    const std::wstring suffix = std::to_wstring(number);
    return std::wstring(L"StopHere").substr(0, 8 - suffix.size()) + suffix;
  };
  gdb::Database_t db(L"W", 8);
  db.InsertWaypoint(gdb::WaypointId_t(L"stophere"), gdb::Waypoint_t());
  const tst::CpuTimer_t timer;
  for (int i = 1; i <= kCount; ++i) {
    gdb::WaypointId_t key(L"Stop Here");
    db.MakeWaypointKeyValid(key);
    ASSERT_EQ(key.GetName(), fitted(i));
    db.InsertWaypoint(key, gdb::Waypoint_t());
  }
  // 1.6 s of processor time on a loaded machine; a search from 1 for each
  // key would take hundreds of millions of steps.
  EXPECT_TRUE(timer.Spent().Within(6.0));

  db.EraseWaypoint(gdb::WaypointId_t(fitted(9999)));
  db.ChangeWaypointKey(gdb::WaypointId_t(fitted(12)), gdb::WaypointId_t(L"Elsewhere"));
  for (int expected : {12, 9999, kCount + 1}) {
    gdb::WaypointId_t key(L"Stop Here");
    db.MakeWaypointKeyValid(key);
    EXPECT_EQ(key.GetName(), fitted(expected));
    db.InsertWaypoint(key, gdb::Waypoint_t());
  }
}

TEST(GdbWaypoint, MakeWaypointKeyValidNeedsDatabases) {
  gdb::WaypointId_t key(L"A");
  EXPECT_THROW(gdb::MakeWaypointKeyValid(key, {}), glo::Assert_t);
  gdb::Database_t db(L"", 10);
  EXPECT_THROW(gdb::MakeWaypointKeyValid(key, {&db, nullptr}), glo::Assert_t);
}

TEST(GdbWaypoint, Round) {
  const std::pair<double, std::int32_t> cases[] = {{2.5, 3}, {-2.5, -3}, {-2.4, -2}, {2.49, 2}, {0.0, 0}, {-0.5, -1}};
  for (auto [x, expected] : cases) {
    std::int32_t r = 77;
    gdb::Round(x, r);
    EXPECT_EQ(r, expected) << x;
  }
}

}  // namespace
