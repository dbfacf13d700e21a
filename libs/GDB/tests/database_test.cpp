// Database operations as scripts: what each changes, the flags, the order
// of the notifications and the journal actions it leaves.
#include "Recorder.h"

#include <gtest/gtest.h>

namespace {

using fixture::Describe;
using fixture::Recorder_t;
using fixture::Rte;
using fixture::RouteThrough;
using fixture::Wpt;
using Log = std::vector<std::string>;

// Fixture that gives each test a fresh database and a recorder that is a listener for the whole
// test. Calls on db show up as text lines in rec.log; rec.Take() hands them over and empties the
// log, so each expectation covers just what happened since the last Take.
class GdbDatabase : public testing::Test {
 protected:
  GdbDatabase() { db.GetBroadcaster().AddListener(rec); }
  // Runs before the members are destroyed, so the recorder is taken off while both it and the
  // broadcaster still exist.
  ~GdbDatabase() override { db.GetBroadcaster().RemoveListener(rec); }

  // Files default waypoints, closes the transaction and discards the log, so the test proper
  // begins with no change flags and nothing recorded.
  void Waypoints(const std::vector<gdb::WaypointId_t>& keys) {
    for (const gdb::WaypointId_t& k : keys) db.InsertWaypoint(k, gdb::Waypoint_t());
    db.CompleteTransaction();
    rec.Take();
  }

  gdb::Database_t db{L"WPT", 10};
  Recorder_t rec;
};

TEST_F(GdbDatabase, FlagsAndNotificationsWithoutJournal) {
  db.InsertWaypoint(Wpt(L"A"), gdb::Waypoint_t());
  db.InsertTrack(gdb::TrackId_t(L"T"), gdb::Track_t());
  // The flags add up over the transaction: 1 for waypoints and 4 for tracks give 5.
  EXPECT_EQ(db.GetChanges().Get(), 5u);
  db.CompleteTransaction();
  // Both changes send their own Start although they share one transaction; the single Complete at
  // the end carries the combined flags.
  EXPECT_EQ(rec.Take(), (Log{"Start", "WaypointInserted A", "Start", "TrackInserted T", "Complete 5"}));
  EXPECT_TRUE(db.GetChanges().IsEmpty());
  db.CompleteTransaction();
  // The first completion cleared the flags, so a second one still notifies but reports 0.
  EXPECT_EQ(rec.Take(), (Log{"Complete 0"}));

  // Nothing to do: nothing at all is sent.
  EXPECT_EQ(db.EraseWaypoint(Wpt(L"missing")), 0u);
  EXPECT_EQ(db.EraseRoute(Rte(L"missing")), 0u);
  EXPECT_EQ(db.EraseTrack(gdb::TrackId_t(L"missing")), 0u);
  EXPECT_EQ(db.EraseMap(gdb::Map_t(1, L"M", 1)), 0u);
  db.EraseRt0();
  db.ClearRt0();
  db.EraseAllRoutes();
  db.EraseAllMaps();
  // Writing back the current volume counts as no change, like the erasures above that find
  // nothing.
  db.SetVolume(db.GetVolume());
  db.ResetVolume();
  EXPECT_TRUE(rec.log.empty());
  EXPECT_TRUE(db.GetChanges().IsEmpty());
}

TEST_F(GdbDatabase, WaypointsWithoutCase) {
  Waypoints({Wpt(L"Home"), Wpt(L"B")});
  gdb::RouteId_t route = Rte(L"R");
  // The route spells the waypoint HOME while it is filed as Home; points are matched to waypoints
  // without case.
  db.InsertRoute(route, RouteThrough({Wpt(L"HOME"), Wpt(L"B")}));
  rec.Take();
  EXPECT_THROW(db.InsertWaypoint(Wpt(L"HOME"), gdb::Waypoint_t()), gdb::KeyExists_t);
  EXPECT_THROW(db.ChangeWaypointKey(Wpt(L"B"), Wpt(L"home")), gdb::KeyExists_t);
  EXPECT_THROW(db.ChangeWaypointKey(Wpt(L"C"), Wpt(L"D")), gdb::KeyNotFound_t);
  EXPECT_THROW(db.UpdateWaypoint(Wpt(L"C"), gdb::Waypoint_t()), gdb::KeyNotFound_t);
  // The refused calls above throw before they notify, so listeners never hear of a change that did
  // not happen.
  EXPECT_TRUE(rec.log.empty());

  // Identical names do nothing, whatever the other key fields say.
  db.ChangeWaypointKey(Wpt(L"Home"), Wpt(L"Home", 5));
  EXPECT_TRUE(rec.log.empty());
  // The type 5 in the new key was dropped along with the rest of the call; the stored key keeps
  // type 0.
  EXPECT_EQ(db.GetWaypoints().begin()->first.GetType(), 0);

  // A change of case re-files the same entry; the route points follow.
  db.ChangeWaypointKey(Wpt(L"home"), Wpt(L"HOME", 3));
  // The old name appears as the caller spelled it, home, not as it was stored, Home. Routes are
  // reported before the waypoint itself.
  EXPECT_EQ(rec.Take(), (Log{"Start", "RouteChanged R", "WaypointKeyChanged home > HOME"}));
  ASSERT_EQ(db.GetWaypoints().size(), 2u);
  EXPECT_EQ(db.FindWaypoint(Wpt(L"home"))->first.GetName(), L"HOME");
  const gdb::RoutePoint_t& first = db.GetRoutes().begin()->second.GetPoints().front();
  EXPECT_EQ(first.GetWaypoint().GetName(), L"HOME");
  // The route point takes over the whole new key, so the type 3 arrives together with the name.
  EXPECT_EQ(first.GetWaypoint().GetType(), 3);
}

TEST_F(GdbDatabase, ErasingWaypointsThatRoutesUse) {
  // Via and Shared have type 8, which lets them be erased with the last route that uses them; User
  // and Loose keep type 0 and outlive their routes.
  Waypoints({Wpt(L"User"), Wpt(L"Via", 8), Wpt(L"Shared", 8), Wpt(L"Loose")});
  gdb::RouteId_t one = Rte(L"One"), two = Rte(L"Two");
  db.InsertRoute(one, RouteThrough({Wpt(L"User"), Wpt(L"Via", 8), Wpt(L"Shared", 8)}));
  db.InsertRoute(two, RouteThrough({Wpt(L"Loose"), Wpt(L"shared", 8)}));
  db.CompleteTransaction();
  rec.Take();

  // A waypoint that a route still uses is not erased: the result is 0 and nothing is sent. The
  // lookup ignores case here too.
  EXPECT_EQ(db.EraseWaypoint(Wpt(L"VIA")), 0u);
  EXPECT_TRUE(rec.log.empty());
  // The result counts the route alone, although Via is erased in the same call.
  EXPECT_EQ(db.EraseRoute(Rte(L"ONE")), 1u);
  // Via goes with its route; Shared is still used by Two; User has type 0.
  EXPECT_EQ(rec.Take(), (Log{"Start", "RouteErased One", "Start", "WaypointErased Via"}));
  EXPECT_EQ(db.GetWaypoints().size(), 3u);

  // This call goes by use and not by type: User lost its only route above, while Shared and Loose
  // are still in Two.
  db.EraseUnusedWaypoints();
  EXPECT_EQ(rec.Take(), (Log{"Start", "WaypointErased User"}));
  db.EraseAllRoutes();
  // Without routes Shared goes because of its type 8. Loose has type 0 and is the one waypoint
  // left.
  EXPECT_EQ(rec.Take(), (Log{"Start", "AllRoutesErased", "Start", "WaypointErased Shared"}));
  EXPECT_EQ(db.GetWaypoints().size(), 1u);
  // No transaction was completed since the setup, so the waypoint flag 1 and the route flag 2 have
  // gathered to 3.
  EXPECT_EQ(db.GetChanges().Get(), 3u);
}

TEST_F(GdbDatabase, GeneratedNames) {
  struct Case {
    const wchar_t* prefix;
    std::uint32_t maxLength;
    std::vector<std::wstring> expected;
  };
  // Blanks leave the prefix, and three places are kept for the digits. LONGPREFIX with a limit of
  // 5 is cut to LO, giving LO001; with a limit of 3 no room is left for a prefix at all.
  for (const Case& c : {Case{L"W PT", 6, {L"WPT001", L"WPT002"}}, Case{L"W PT", 3, {L"001", L"002"}},
                        Case{L"", 10, {L"001"}}, Case{L"LONGPREFIX", 5, {L"LO001"}}}) {
    gdb::Database_t d(c.prefix, c.maxLength);
    for (const std::wstring& name : c.expected) {
      // The name already in the key has no influence on the result; it is replaced by prefix and
      // number.
      gdb::WaypointId_t k(L"discarded");
      d.MakeUniqueWaypointName(k);
      EXPECT_EQ(k.GetName(), name);
      d.InsertWaypoint(k, gdb::Waypoint_t());
    }
  }
  // Counters run on, skip taken names and print every digit from 1000 on.
  gdb::Database_t d(L"WPT", 10);
  d.InsertWaypoint(Wpt(L"wpt003"), gdb::Waypoint_t());
  gdb::WaypointId_t k;
  // Six calls yield 001, 002, 004, 005, 006 and 007, since wpt003 is taken without regard to case.
  // None of these names is filed, so it is the counter that moves on.
  for (int i = 0; i < 6; ++i) d.MakeUniqueWaypointName(k);
  EXPECT_EQ(k.GetName(), L"WPT007");
  // From 7, another 993 names lead to 1000, where the number outgrows its three padded digits.
  for (int i = 0; i < 993; ++i) d.MakeUniqueWaypointName(k);
  EXPECT_EQ(k.GetName(), L"WPT1000");

  // For routes the given name is the base. A number is added even though Trip is free, and the key
  // then no longer counts as generated.
  gdb::RouteId_t trip(L"Trip", true);
  d.MakeUniqueRouteName(trip);
  EXPECT_EQ(trip.GetName(), L"Trip 1");
  EXPECT_FALSE(trip.IsGeneratedName());
  gdb::RouteId_t empty(L"", true);
  d.MakeUniqueRouteName(empty);
  // One counter serves all route names, so a different base continues with 2 and not with 1.
  EXPECT_EQ(empty.GetName(), L" 2");

  gdb::TrackId_t track(L"Track");
  d.MakeUniqueTrackName(track);
  EXPECT_EQ(track.GetName(), L"Track 001");
  // The base is set again because the call before wrote its result, Track 001, into the key.
  track.SetName(L"Track");
  d.MakeUniqueTrackName(track);
  EXPECT_EQ(track.GetName(), L"Track 002");
  gdb::Database_t logs(L"", 10);
  logs.InsertTrack(gdb::TrackId_t(L"log 002"), gdb::Track_t());
  EXPECT_EQ(logs.UniqueTrackId(L"Log ").GetName(), L"Log 001");
  // The second call skips 002, which the stored log 002 occupies despite its lower case.
  EXPECT_EQ(logs.UniqueTrackId(L"Log ").GetName(), L"Log 003");

  // A maximum length of 2 could not hold the three digits, so the constructor asserts.
  EXPECT_THROW(gdb::Database_t(L"X", 2), glo::Assert_t);
}

TEST_F(GdbDatabase, RouteInsertion) {
  gdb::WaypointId_t marked = Wpt(L"M");
  // A first byte of 0x1F makes this a key with a marked subclass, which the insertions below treat
  // differently by position.
  marked.SetSubclassBytes({0x1F, 0, 0, 0, 0, 0, 0, 0});
  Waypoints({Wpt(L"A"), Wpt(L"B"), marked});

  gdb::RouteId_t generated;
  db.InsertRoute(generated, RouteThrough({Wpt(L"a"), Wpt(L"B")}));
  // The name comes from the first and last point as the route spells them, hence a and not the
  // stored A, and is written back into the caller's key.
  EXPECT_EQ(generated.GetName(), L"a to B");
  gdb::RouteId_t again;
  db.InsertRoute(again, RouteThrough({Wpt(L"A"), Wpt(L"b")}));
  // A to b equals the stored a to B without case, so the generated name gets a number instead of
  // being refused.
  EXPECT_EQ(again.GetName(), L"A to b 1");
  // Numbering during an insertion keeps the key generated, unlike a direct call of
  // MakeUniqueRouteName.
  EXPECT_TRUE(again.IsGeneratedName());

  gdb::RouteId_t none;
  try {
    // A route without points has no end points to be named from; it is refused and the error text
    // says Empty.
    db.InsertRoute(none, gdb::Route_t());
    FAIL();
  } catch (const gdb::InvalidRoute_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Route: Empty is invalid");
  }
  gdb::RouteId_t taken = Rte(L"A TO B");
  // A name given by hand is not made unique: A TO B meets the stored a to B and is refused.
  EXPECT_THROW(db.InsertRoute(taken, RouteThrough({Wpt(L"A")})), gdb::KeyExists_t);
  gdb::RouteId_t markedFirst = Rte(L"Marked");
  // A marked waypoint may not be the first point. The same waypoint is accepted as a later point
  // further down.
  EXPECT_THROW(db.InsertRoute(markedFirst, RouteThrough({marked, Wpt(L"A")})), gdb::InvalidRoute_t);
  gdb::RouteId_t missing = Rte(L"Missing");
  try {
    db.InsertRoute(missing, RouteThrough({Wpt(L"A"), Wpt(L"X"), Wpt(L"Y")}));
    FAIL();
  } catch (const gdb::KeyNotFound_t& e) {
    // X and Y are both unknown; the error names the first one along the route.
    EXPECT_EQ(e.GetMessage(), L"Waypoint: X does not exist.");
  }
  gdb::RouteId_t markedLater = Rte(L"Later");
  db.InsertRoute(markedLater, RouteThrough({Wpt(L"A"), marked}));
  // The three are a to B, A to b 1 and Later, so none of the refused insertions left a route
  // behind.
  EXPECT_EQ(db.GetRoutes().size(), 3u);
}

TEST_F(GdbDatabase, RenamingAWaypointRenamesGeneratedRoutes) {
  Waypoints({Wpt(L"A"), Wpt(L"B"), Wpt(L"C")});
  gdb::RouteId_t generated, byHand = Rte(L"Tour");
  // Only the end points enter the generated name, A to B; C is in the middle to be renamed later.
  db.InsertRoute(generated, RouteThrough({Wpt(L"A"), Wpt(L"C"), Wpt(L"B")}));
  db.InsertRoute(byHand, RouteThrough({Wpt(L"B"), Wpt(L"A")}));
  db.CompleteTransaction();
  rec.Take();

  // Constructing the journal attaches it to the database, so changes from here on are recorded.
  journal::UndoJournal_t journal(db);
  db.ChangeWaypointKey(Wpt(L"A"), Wpt(L"D"));
  // Tour is reported as changed, while the generated route is reported through its new key only.
  // The waypoint's own notification comes last.
  EXPECT_EQ(rec.Take(), (Log{"Start", "RouteChanged Tour", "Start", "Start", "RouteKeyChanged A to B > D to B",
                             "WaypointKeyChanged A > D"}));
  // The journal opens the transaction once, however many Start notifications went out. The changed
  // points of Tour leave no action, as they follow from the waypoint's key change.
  EXPECT_EQ(Describe(journal), (Log{"S", "WptChangeKey A > D", "RteChangeKey A to B > D to B"}));
  EXPECT_TRUE(db.FindRoute(Rte(L"D to B")) != db.GetRoutes().end());

  // A middle point that changes leaves a generated name alone.
  db.ChangeWaypointKey(Wpt(L"C"), Wpt(L"E"));
  // Since its name stays D to B, the generated route now gets the plain change notification.
  EXPECT_EQ(rec.Take(), (Log{"Start", "RouteChanged D to B", "WaypointKeyChanged C > E"}));

  db.CompleteTransaction();
  rec.Take();
  journal.Append(new gdb::TransactionComplete_t);  // already closed: a second end marker changes nothing
  // The database records into whichever journal is attached, so this one is detached while it is
  // being played back.
  db.SetJournal(nullptr);
  // Both waypoint renames lie in one transaction, so a single Undo takes back A > D and C > E
  // together with the route's name.
  db.Undo(journal);
  EXPECT_TRUE(db.FindRoute(Rte(L"A to B")) != db.GetRoutes().end());
  EXPECT_TRUE(db.FindWaypoint(Wpt(L"A")) != db.GetWaypoints().end());
  EXPECT_EQ(db.GetRoutes().find(Rte(L"A to B"))->second.GetPoints().front().GetWaypoint().GetName(), L"A");
  // Undoing ends with a completion of its own; 3 stands for changed waypoints and routes.
  EXPECT_EQ(rec.log.back(), "Complete 3");
  db.SetJournal(&journal);
}

TEST_F(GdbDatabase, ChangeRouteKey) {
  Waypoints({Wpt(L"A"), Wpt(L"B")});
  gdb::RouteId_t trip = Rte(L"Trip"), other = Rte(L"Other");
  db.InsertRoute(trip, RouteThrough({Wpt(L"A"), Wpt(L"B")}));
  db.InsertRoute(other, RouteThrough({Wpt(L"B")}));
  db.CompleteTransaction();
  rec.Take();

  // A taken name is refused before anything changes: the route stays.
  gdb::RouteId_t taken = Rte(L"OTHER");
  EXPECT_THROW(db.ChangeRouteKey(trip, taken), gdb::KeyExists_t);
  EXPECT_TRUE(db.FindRoute(Rte(L"Trip")) != db.GetRoutes().end());
  EXPECT_EQ(db.GetRoutes().size(), 2u);
  EXPECT_TRUE(rec.log.empty());
  EXPECT_TRUE(db.GetChanges().IsEmpty());
  gdb::RouteId_t missingNew = Rte(L"X");
  EXPECT_THROW(db.ChangeRouteKey(Rte(L"Missing"), missingNew), gdb::KeyNotFound_t);
  // The old and the new key must be separate objects, as the new one can be written to during the
  // call.
  EXPECT_THROW(db.ChangeRouteKey(trip, trip), glo::Assert_t);

  // The same name with case: nothing happens.
  gdb::RouteId_t same = Rte(L"Trip");
  db.ChangeRouteKey(Rte(L"Trip"), same);
  EXPECT_TRUE(rec.log.empty());

  gdb::RouteId_t upper = Rte(L"TRIP");
  db.ChangeRouteKey(Rte(L"Trip"), upper);
  // A route does not clash with itself, so a name that differs only in case is accepted as a real
  // change.
  EXPECT_EQ(rec.Take(), (Log{"Start", "Start", "RouteKeyChanged Trip > TRIP"}));
  EXPECT_EQ(db.FindRoute(Rte(L"trip"))->first.GetName(), L"TRIP");

  // A generated key is named from the route's end points, written back.
  gdb::RouteId_t named;
  db.ChangeRouteKey(Rte(L"TRIP"), named);
  EXPECT_EQ(named.GetName(), L"A to B");
  EXPECT_EQ(rec.Take(), (Log{"Start", "Start", "RouteKeyChanged TRIP > A to B"}));
  // Naming it again finds the route's own name free.
  gdb::RouteId_t renamed;
  db.ChangeRouteKey(gdb::RouteId_t(L"A to B", true), renamed);
  // The route's own entry does not count as taken, otherwise the result would be A to B 1.
  EXPECT_EQ(renamed.GetName(), L"A to B");
  // The transaction is started, but the name made for the route equals the old one, so no key
  // change is reported. An equal name given by hand stops earlier, without any Start.
  EXPECT_EQ(rec.Take(), (Log{"Start", "Start"}));
}

TEST_F(GdbDatabase, Rt0Entry) {
  Waypoints({Wpt(L"A")});
  gdb::RouteId_t r = Rte(L"R"), s = Rte(L"S");
  db.InsertRoute(r, RouteThrough({Wpt(L"A")}));
  db.InsertRoute(s, RouteThrough({Wpt(L"A")}));
  db.CompleteTransaction();
  rec.Take();

  EXPECT_THROW(db.InsertRt0({Rte(L"Gone"), false}), gdb::KeyNotFound_t);
  journal::UndoJournal_t journal(db);
  // The entry keeps the caller's spelling r, though the route is filed as R; the texts below show
  // it.
  db.InsertRt0({Rte(L"r"), true});
  try {
    db.InsertRt0({Rte(L"S"), false});
    FAIL();
  } catch (const gdb::KeyExists_t& e) {
    // There is room for one entry only, and the error names the one already there, not the S that
    // was refused.
    EXPECT_EQ(e.GetMessage(), L"Route: r already exists.");
  }
  EXPECT_EQ(rec.Take(), (Log{"Start", "Rt0Inserted r"}));

  // Erasing the route drops the entry without a journal action.
  db.EraseRoute(Rte(L"R"));
  // The entry r is matched to R without case, and is cleared before the route is reported as
  // erased.
  EXPECT_EQ(rec.Take(), (Log{"Start", "Start", "Rt0Cleared", "RouteErased R"}));
  EXPECT_TRUE(db.GetRt0().empty());
  EXPECT_EQ(Describe(journal), (Log{"S", "Rt0Insert", "RteErase R"}));
  // 2 is the route flag and 8 the flag of the Rt0 entry.
  EXPECT_EQ(db.GetChanges().Get(), 2u | 8u);

  // Undo brings the route back but not the entry: its clearing left no trace.
  journal.RollBack();
  EXPECT_TRUE(db.FindRoute(Rte(L"R")) != db.GetRoutes().end());
  EXPECT_TRUE(db.GetRt0().empty());
  // The whole open transaction is taken back, including the insertion of the entry, so no action
  // remains.
  EXPECT_TRUE(journal.IsEmpty());

  db.InsertRt0({Rte(L"S"), false});
  gdb::RouteId_t moved = Rte(L"S2");
  rec.Take();
  db.ChangeRouteKey(Rte(L"S"), moved);
  // The entry does not follow a renamed route; it is cleared before the key changes.
  EXPECT_EQ(rec.Take(), (Log{"Start", "Start", "Rt0Cleared", "Start", "RouteKeyChanged S > S2"}));
}

TEST_F(GdbDatabase, MapsAndVolume) {
  db.InsertMap(gdb::Map_t(1, L"A", 7));
  // The volume name is derived from the maps, so the first map changes it too, and that is
  // reported ahead of the map.
  EXPECT_EQ(rec.Take(), (Log{"Start", "Start", "VolumeChanged A", "MapInserted A"}));
  // 48 is 16 and 32 together, the flags of maps and volume.
  EXPECT_EQ(db.GetChanges().Get(), 48u);
  db.InsertMap(gdb::Map_t(2, L"B", 7));
  EXPECT_EQ(db.GetVolume().name, L"A, B");
  // Product 7 and number 2 identify the map, so another name does not make it a new one.
  EXPECT_THROW(db.InsertMap(gdb::Map_t(2, L"Other", 7)), gdb::KeyExists_t);
  rec.Take();

  // The same volume again changes nothing; a fixed name stops following the maps.
  db.SetVolume(db.GetVolume());
  EXPECT_TRUE(rec.log.empty());
  // The false makes the name fixed, so the next map is inserted without a volume notification.
  db.SetVolume({L"Mine", false});
  db.InsertMap(gdb::Map_t(3, L"C", 7));
  EXPECT_EQ(db.GetVolume().name, L"Mine");
  EXPECT_EQ(rec.Take(), (Log{"Start", "VolumeChanged Mine", "Start", "MapInserted C"}));

  // The true makes the name derived again, and it catches up at once with C, which arrived while
  // the name was fixed.
  db.SetVolume({L"", true});
  EXPECT_EQ(db.GetVolume().name, L"A, B, C");
  db.InsertMap(gdb::Map_t(4, std::wstring(45, L'x'), 7));
  db.InsertMap(gdb::Map_t(5, L"never", 7));
  // The name is limited to 50 characters. The 9 of the first three maps and their separators leave
  // 41 of the 45 x, and the fifth map finds no room.
  EXPECT_EQ(db.GetVolume().name, L"A, B, C, " + std::wstring(41, L'x'));
  EXPECT_EQ(db.GetVolume().name.size(), 50u);
  // Erasing also goes by product and number. The name is then built anew, which lets the fifth map
  // appear.
  EXPECT_EQ(db.EraseMap(gdb::Map_t(4, L"", 7)), 1u);
  EXPECT_EQ(db.GetVolume().name, L"A, B, C, never");
  rec.Take();
  db.EraseAllMaps();
  EXPECT_EQ(rec.Take(), (Log{"Start", "Start", "VolumeChanged ", "AllMapsErased"}));

  db.SetVolume({L"Named", false});
  // A volume name alone does not count as content.
  EXPECT_TRUE(db.IsEmpty());
  db.ResetVolume();
  EXPECT_EQ(rec.Take(), (Log{"Start", "VolumeChanged Named", "Start", "VolumeReset"}));
}

TEST_F(GdbDatabase, TransactionsInTheJournal) {
  journal::UndoJournal_t journal(db);
  db.CompleteTransaction();  // an empty journal gets no end marker
  EXPECT_TRUE(journal.IsEmpty());
  db.InsertWaypoint(Wpt(L"A"), gdb::Waypoint_t());
  db.InsertWaypoint(Wpt(L"B"), gdb::Waypoint_t());
  EXPECT_EQ(Describe(journal), (Log{"S", "WptInsert A", "WptInsert B"}));
  db.CompleteTransaction();
  // The transaction is closed already, so this call adds no second end marker.
  db.CompleteTransaction();
  db.UpdateWaypoint(Wpt(L"a"), gdb::Waypoint_t());
  // The update above has opened a transaction, so this start adds no marker. The next start
  // follows an end and opens an empty transaction, the last S and E.
  db.StartTransaction();
  db.CompleteTransaction();
  db.StartTransaction();
  db.CompleteTransaction();
  EXPECT_EQ(Describe(journal), (Log{"S", "WptInsert A", "WptInsert B", "E", "S", "WptUpdate a", "E", "S", "E"}));
  rec.Take();

  // Undo of the last transactions, one at a time; listeners hear the flags once.
  db.SetJournal(nullptr);
  db.Undo(journal);
  // The newest transaction holds no actions, so undoing it sends just the completion without
  // flags.
  EXPECT_EQ(rec.Take(), (Log{"Complete 0"}));
  db.Undo(journal);
  EXPECT_EQ(rec.Take(), (Log{"Start", "WaypointUpdated a", "Complete 1"}));
  db.Undo(journal);
  // Actions are undone in reverse, B before A, and one completion covers both.
  EXPECT_EQ(rec.Take(), (Log{"Start", "WaypointErased B", "Start", "WaypointErased A", "Complete 1"}));
  EXPECT_TRUE(db.GetWaypoints().empty());
  EXPECT_TRUE(journal.IsEmpty());
  db.SetJournal(&journal);
}

TEST_F(GdbDatabase, RollBackAndScopes) {
  // The track gets a point so that its return after the rollback can be checked by content and not
  // only by key.
  gdb::Track_t track;
  track.AddPoint(gdb::Trackpoint_t(geo::Position_t(1, 1)));
  {
    journal::UndoJournal_t outer(db);
    {
      // The inner journal takes over from the outer one for its scope and hands its actions on
      // when it ends.
      journal::UndoJournal_t inner(db);
      db.InsertWaypoint(Wpt(L"A"), gdb::Waypoint_t());
      db.CompleteTransaction();
      db.InsertTrack(gdb::TrackId_t(L"T"), track);
      db.InsertMap(gdb::Map_t(1, L"M", 1));
      db.CompleteTransaction();
    }
    // The end markers survive the hand-over, so both transactions can still be undone one by one.
    // The volume's action follows the map's, though its notification came first.
    EXPECT_EQ(Describe(outer), (Log{"S", "WptInsert A", "E", "TrkInsert T", "MapInsert", "VolUpdate", "E"}));

    gdb::WaypointId_t b = Wpt(L"B");
    db.InsertWaypoint(b, gdb::Waypoint_t());
    db.EraseTrack(gdb::TrackId_t(L"t"));
    db.EraseMap(gdb::Map_t(1, L"", 1));
    rec.Take();
    // Takes back just the open transaction: B, the erased track and the erased map. The flags come
    // to 53, which is 1, 4 and 48.
    outer.RollBack();
    // The volume's old name is derived again from the maps, so only the map's
    // return brings the name back.
    EXPECT_EQ(rec.Take(), (Log{"Start", "Start", "VolumeChanged M", "MapInserted M", "Start", "TrackInserted T", "Start",
                               "WaypointErased B", "Complete 53"}));
    EXPECT_EQ(db.GetJournal(), &outer);
    // The rollback removed the actions of the open transaction and recorded none of its own.
    EXPECT_EQ(Describe(outer), (Log{"S", "WptInsert A", "E", "TrkInsert T", "MapInsert", "VolUpdate", "E"}));
    EXPECT_EQ(db.GetTracks().begin()->second.GetSummary().GetPointCount(), 1u);

    db.SetJournal(nullptr);
    db.Undo(outer);  // the map, its volume and the track
    db.Undo(outer);  // the waypoint
    EXPECT_TRUE(db.IsEmpty());
    EXPECT_EQ(db.GetVolume().name, L"");
    db.SetJournal(&outer);
  }
  // The end of a journal's scope brings back what was attached before it, here none.
  EXPECT_EQ(db.GetJournal(), nullptr);
}

TEST_F(GdbDatabase, ListenersDuringNotifications) {
  // A listener that throws: the change stays made and journaled, and the
  // broadcaster works on afterwards.
  struct Thrower_t : gdb::DatabaseListener_t {
    // Just one notification is overridden; the others keep the behaviour of the listener base.
    void WaypointInserted(const gdb::WaypointId_t&, const gdb::Waypoint_t&) override { throw std::runtime_error("x"); }
  } thrower;
  journal::UndoJournal_t journal(db);
  db.GetBroadcaster().AddListener(thrower);
  EXPECT_THROW(db.InsertWaypoint(Wpt(L"A"), gdb::Waypoint_t()), std::runtime_error);
  db.GetBroadcaster().RemoveListener(thrower);
  EXPECT_EQ(db.GetWaypoints().size(), 1u);
  EXPECT_EQ(Describe(journal), (Log{"S", "WptInsert A"}));
  rec.Take();
  db.InsertWaypoint(Wpt(L"B"), gdb::Waypoint_t());
  EXPECT_EQ(rec.Take(), (Log{"Start", "WaypointInserted B"}));

  // A listener that changes the database breaks the rule.
  struct Meddler_t : gdb::DatabaseListener_t {
    gdb::Database_t* db = nullptr;
    // Erasing B is a change made while the database is still notifying, which it answers with an
    // assertion.
    void TrackInserted(const gdb::TrackId_t&, const gdb::Track_t&) override { db->EraseWaypoint(Wpt(L"B")); }
  } meddler;
  meddler.db = &db;
  db.GetBroadcaster().AddListener(meddler);
  // The assertion raised inside the listener passes through the broadcaster to whoever called
  // InsertTrack.
  EXPECT_THROW(db.InsertTrack(gdb::TrackId_t(L"T"), gdb::Track_t()), glo::Assert_t);
  db.GetBroadcaster().RemoveListener(meddler);

  // Registering from inside a notification takes effect when it ends.
  struct Adder_t : gdb::DatabaseListener_t {
    gdb::Broadcaster_t* b = nullptr;
    Recorder_t* late = nullptr;
    // Adds the recorder in the middle of the Start notification, while the broadcaster is going
    // through its listeners.
    void TransactionStarted() override { b->AddListener(*late); }
  } adder;
  Recorder_t late;
  adder.b = &db.GetBroadcaster();
  adder.late = &late;
  db.GetBroadcaster().AddListener(adder);
  db.InsertWaypoint(Wpt(L"C"), gdb::Waypoint_t());
  // The late recorder misses the Start it was added in, but hears the next notification of the
  // same insertion.
  EXPECT_EQ(late.Take(), (Log{"WaypointInserted C"}));
  db.GetBroadcaster().RemoveListener(adder);
  // The listeners of this test are locals that the database outlives, so each one is removed
  // before the test ends.
  db.GetBroadcaster().RemoveListener(late);

  // Switching the broadcaster off silences the notifications, not the change: D is stored unheard
  // and can be erased afterwards.
  db.GetBroadcaster().SetEnabled(false);
  db.InsertWaypoint(Wpt(L"D"), gdb::Waypoint_t());
  db.GetBroadcaster().SetEnabled(true);
  rec.Take();
  db.EraseWaypoint(Wpt(L"D"));
  EXPECT_EQ(rec.Take(), (Log{"Start", "WaypointErased D"}));
}

TEST_F(GdbDatabase, EraseAllAndCopies) {
  gdb::Waypoint_t symbolOnly;
  symbolOnly.SetDisplayMode(gdb::DisplayMode_t::SymbolOnly);
  symbolOnly.SetPosition(geo::Position_t(1000, 2000));
  // With no waypoints the answer is true, as none contradicts it.
  EXPECT_TRUE(db.AllWaypointsSymbolOnly());
  EXPECT_TRUE(db.Bounds().IsEmpty());
  db.InsertWaypoint(Wpt(L"A"), symbolOnly);
  db.InsertWaypoint(Wpt(L"B"), symbolOnly);
  EXPECT_TRUE(db.AllWaypointsSymbolOnly());
  EXPECT_EQ(db.Bounds().North(), 1000);
  gdb::RouteId_t r = Rte(L"R");
  db.InsertRoute(r, RouteThrough({Wpt(L"A"), Wpt(L"B")}));
  db.InsertTrack(gdb::TrackId_t(L"T"), gdb::Track_t());
  // The active track is found without case, so t selects T; an unknown name is refused.
  db.SetActiveTrack(gdb::TrackId_t(L"t"));
  EXPECT_THROW(db.SetActiveTrack(gdb::TrackId_t(L"none")), gdb::KeyNotFound_t);
  db.InsertMap(gdb::Map_t(1, L"M", 1));
  db.InsertRt0({Rte(L"R"), false});
  gdb::WaypointId_t generated;
  db.MakeUniqueWaypointName(generated);
  db.InsertWaypoint(generated, gdb::Waypoint_t());
  // The generated waypoint has the default display mode, and one such waypoint is enough to turn
  // the answer.
  EXPECT_FALSE(db.AllWaypointsSymbolOnly());

  // A copy takes over the contents, but not the state of the session: change flags, active track,
  // journal and name counter begin anew.
  const gdb::Database_t copy(db);
  EXPECT_EQ(copy.GetWaypoints().size(), 3u);
  EXPECT_EQ(copy.GetRoutes().size(), 1u);
  EXPECT_EQ(copy.GetRt0().size(), 1u);
  EXPECT_EQ(copy.GetVolume().name, L"M");
  EXPECT_TRUE(copy.GetChanges().IsEmpty());
  EXPECT_FALSE(copy.GetActiveTrack().IsSet());
  EXPECT_EQ(copy.GetJournal(), nullptr);
  gdb::WaypointId_t fromCopy;
  const_cast<gdb::Database_t&>(copy).MakeUniqueWaypointName(fromCopy);
  EXPECT_EQ(fromCopy.GetName(), L"WPT002");  // the copy's counter starts at 1 and skips WPT001

  journal::UndoJournal_t journal(db);
  db.InsertWaypoint(Wpt(L"Z"), gdb::Waypoint_t());
  rec.Take();
  db.EraseAll();
  // Routes go first, so no waypoint is in use when the waypoints are erased. The Rt0 entry
  // disappears without a notification.
  EXPECT_EQ(rec.Take(), (Log{"Start", "AllRoutesErased", "Start", "AllWaypointsErased", "Start", "AllTracksErased",
                             "Start", "Start", "VolumeChanged ", "AllMapsErased"}));
  // Even the insertion of Z, recorded just before, is gone: EraseAll empties the journal and
  // cannot be undone.
  EXPECT_TRUE(journal.IsEmpty());
  EXPECT_TRUE(db.IsEmpty());
  EXPECT_TRUE(db.GetRt0().empty());
  EXPECT_FALSE(db.GetActiveTrack().IsSet());
  gdb::WaypointId_t again;
  db.MakeUniqueWaypointName(again);
  // The name counter is reset as well, otherwise the next name would be WPT002.
  EXPECT_EQ(again.GetName(), L"WPT001");
}

TEST_F(GdbDatabase, ActiveTrackFollowsItsTrack) {
  db.InsertTrack(gdb::TrackId_t(L"Log"), gdb::Track_t());
  db.InsertTrack(gdb::TrackId_t(L"Other"), gdb::Track_t());
  EXPECT_THROW(db.InsertTrack(gdb::TrackId_t(L"LOG"), gdb::Track_t()), gdb::KeyExists_t);
  db.SetActiveTrack(gdb::TrackId_t(L"Log"));
  // Erasing another track leaves the active one set; only the erasure of Log itself, in whatever
  // case, clears it.
  db.EraseTrack(gdb::TrackId_t(L"Other"));
  EXPECT_TRUE(db.GetActiveTrack().IsSet());
  db.EraseTrack(gdb::TrackId_t(L"LOG"));
  EXPECT_FALSE(db.GetActiveTrack().IsSet());
}

}  // namespace
