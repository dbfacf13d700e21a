// Merging a document into a database that holds data already: clashing
// waypoints are renamed and the document's routes follow them.
#include "BIN_stringstream.h"
#include "DOC_Header.h"
#include "Recorder.h"
#include "StreamBytes.h"

#include <gtest/gtest.h>

namespace {

using fixture::Bytes;
using fixture::Named;
using fixture::Wpt;

class GdbMerge : public testing::Test {
 protected:
  GdbMerge() {
    gdb::WaypointId_t home = Wpt(L"Home", 8);
    db.InsertWaypoint(home, gdb::Waypoint_t());
    db.InsertWaypoint(Wpt(L"Office"), gdb::Waypoint_t());
    gdb::RouteId_t taken(L"Taken", false);
    db.InsertRoute(taken, fixture::RouteThrough({home}));
    db.CompleteTransaction();
    db.GetBroadcaster().AddListener(rec);
  }
  ~GdbMerge() override { db.GetBroadcaster().RemoveListener(rec); }

  gdb::Database_t::Renames_t Merge(const Bytes& document) {
    bin::stringstream in(document.Get());
    doc::Header_t header;
    doc::ReadHeader(in, header);
    doc::HeaderStream_t context(header, in);
    return db.ReadDocument(context);
  }

  static fixture::WaypointKey Key(const std::string& name, std::uint32_t type) {
    fixture::WaypointKey k = Named(name);
    k.type = type;
    return k;
  }

  static Bytes& Waypoint(Bytes& d, const fixture::WaypointKey& k, std::int32_t lat = 0) {
    fixture::Waypoint w;
    w.lat = lat;
    return fixture::Record(d, 'W', fixture::WaypointRecordBody(d, k, w));
  }
  static Bytes& Route(Bytes& d, const std::string& name, const std::vector<fixture::WaypointKey>& points) {
    return fixture::Record(d, 'R', fixture::RouteRecordBody(d, name, true, points));
  }

  gdb::Database_t db{L"WPT", 6};
  fixture::Recorder_t rec;
};

TEST_F(GdbMerge, ClashingWaypointsAreRenamedAndRoutesFollow) {
  db.InsertWaypoint(Wpt(L"My Home", 8), gdb::Waypoint_t());
  db.CompleteTransaction();
  rec.Take();
  journal::UndoJournal_t journal(db);
  Bytes d = fixture::Document(102, 109);
  Waypoint(d, Key("New", 0), 100);
  Waypoint(d, Key("HOME", 0), 200);     // same name as the stored Home, other type
  Waypoint(d, Key("MY HOME", 3), 300);  // clashes, but is free once its blanks are gone
  Waypoint(d, Key("Office", 5), 400);   // cut to make room for the suffix
  Route(d, "Doc route", {Key("New", 0), Key("HOME", 0), Key("Home", 8), Key("Office", 5)});

  const gdb::Database_t::Renames_t renames = Merge(d);
  std::map<std::wstring, std::wstring> names;
  for (const auto& [from, to] : renames) names[from.GetName()] = to.GetName();
  EXPECT_EQ(names, (std::map<std::wstring, std::wstring>{
                       {L"HOME", L"HOME1"}, {L"MY HOME", L"MYHOME"}, {L"Office", L"Offic1"}}));
  EXPECT_EQ(renames.find(fixture::Wpt(L"Office", 5))->second.GetType(), 5);  // only the name changes
  EXPECT_EQ(renames.count(fixture::Wpt(L"New")), 0u);  // filed under its own key
  ASSERT_EQ(db.GetWaypoints().size(), 7u);
  EXPECT_EQ(db.FindWaypoint(Wpt(L"HOME1"))->second.GetPosition().GetLatitude(), 200);
  EXPECT_EQ(db.FindWaypoint(Wpt(L"MYHOME"))->second.GetPosition().GetLatitude(), 300);
  EXPECT_EQ(db.FindWaypoint(Wpt(L"Home"))->first.GetType(), 8);

  const gdb::Route_t& route = db.FindRoute(gdb::RouteId_t(L"Doc route", true))->second;
  std::vector<std::wstring> points;
  for (const gdb::RoutePoint_t& p : route.GetPoints()) points.push_back(p.GetWaypoint().GetName());
  // The document's HOME became HOME1; the stored Home stays Home.
  EXPECT_EQ(points, (std::vector<std::wstring>{L"New", L"HOME1", L"Home", L"Offic1"}));

  // Records are filed directly: flags, but no notification and no journal.
  EXPECT_TRUE(rec.log.empty());
  EXPECT_TRUE(journal.IsEmpty());
  EXPECT_EQ(db.GetChanges().Get(), 3u);
}

TEST_F(GdbMerge, BlanksGoAndNamesFitTheLength) {
  Bytes d = fixture::Document(102, 109);
  Waypoint(d, Key("HOME", 0));
  Waypoint(d, Key("OFFICE", 1));
  Waypoint(d, Key("Office", 2));  // a second clash on one name
  const auto renames = Merge(d);    // committed at the end: no route follows
  std::vector<std::wstring> names;
  for (const auto& [from, to] : renames) names.push_back(to.GetName());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"HOME1", L"OFFIC1", L"Offic2"}));
}

TEST_F(GdbMerge, Failures) {
  auto failing = [&](auto build) {
    gdb::Database_t fresh(db);
    Bytes d = fixture::Document(102, 109);
    build(d);
    bin::stringstream in(d.Get());
    doc::Header_t header;
    doc::ReadHeader(in, header);
    doc::HeaderStream_t context(header, in);
    EXPECT_THROW(fresh.ReadDocument(context), gdb::BadStream_t);
  };
  failing([](Bytes& d) { Waypoint(d, Key("home", 8)); });  // the same waypoint
  failing([](Bytes& d) {
    Waypoint(d, Key("home", 1));
    Waypoint(d, Key("HOME", 1));  // staged twice
  });
  failing([](Bytes& d) {
    Waypoint(d, Key("A", 0));
    Route(d, "R", {Key("A", 0), Key("Nowhere", 0)});
  });
  failing([](Bytes& d) {
    Waypoint(d, Key("A", 0));
    fixture::Record(d, 'R', fixture::RouteRecordBody(d, "TAKEN", false, {Key("A", 0)}));
  });
  failing([](Bytes& d) { Route(d, "Empty", {}); });
  // Clashes after the renames were made at a route are refused, at the next
  // route or at the end.
  for (bool routeAfter : {false, true}) {
    failing([&](Bytes& d) {
      Waypoint(d, Key("Home", 1));
      Route(d, "R1", {Key("Home", 1)});
      Waypoint(d, Key("Home", 2));
      if (routeAfter) Route(d, "R2", {Key("Office", 0)});
    });
  }
}

}  // namespace
