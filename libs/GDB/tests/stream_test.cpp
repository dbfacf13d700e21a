// Byte fixtures of the user-data stream: bare record streams and documents
// of each format and data version, what they load and where they fail.
#include "BIN_stringstream.h"
#include "DOC_Header.h"
#include "GDB_Stream.h"
#include "Recorder.h"
#include "StreamBytes.h"

#include <gtest/gtest.h>

namespace {

using fixture::Bytes;
using fixture::Named;
using fixture::Wpt;

// Reads a bare stream into the database.
void ReadBare(gdb::Database_t& db, const Bytes& stream) {
  bin::stringstream in(stream.Get());
  // A bare stream has no header to tell its versions, so the records are taken in the oldest
  // layout, which is what Bytes made without versions holds.
  db.Read(in);
}

// Reads the document's header, then its records.
gdb::Database_t::Renames_t ReadDoc(gdb::Database_t& db, const Bytes& document) {
  bin::stringstream in(document.Get());
  doc::Header_t header;
  // Leaves the stream at the first record, so it must come before ReadDocument, which goes on from
  // there.
  doc::ReadHeader(in, header);
  // Keeps a damaged header apart from the record failures that the tests expect as exceptions.
  EXPECT_FALSE(in.fail());
  // Pairs the header with the stream, because the layout of a record depends on the versions the
  // header gave.
  doc::HeaderStream_t context(header, in);
  return db.ReadDocument(context);
}

// Fills the fields whatever the version. Those a data version does not hold are left out when the
// record is built, and the test then expects their defaults. Only the comment depends on the
// version here, because the encoding of texts does.
fixture::Waypoint FullWaypoint(std::uint16_t dv) {
  fixture::Waypoint w;
  w.lat = 1000;
  w.lon = -2000;
  w.altitude = 12.5;
  w.comment = dv >= 109 ? "caf\xC3\xA9" : "caf\xE9";  // the same text in UTF-8 and in code page 1252
  w.proximity = 50.0;
  // Display 2, colour 17 and symbol 563 are the highest values accepted, and 3, 18 and 564 fail
  // their record.
  w.display = 2;
  w.color = 17;
  w.symbol = 563;
  w.city = "City";
  w.state = "ST";
  w.facility = "Fac";
  w.highBits = 0x1F;
  w.address = "1 Road";
  w.crossRoad = "Cross";
  w.ete = 90;
  w.extraText = "extra";
  w.linkFiles = {"/a.gpx", "/b.gpx"};
  // The lowest and the highest of 16 bits, so a field read too short would lose one of them.
  w.categories = 0x8001;
  w.temperature = 21.5;
  w.time = 123456;
  // The second contact has no category, which must load as absent and not as an empty text.
  w.contacts = {{"555-1", std::string("phone")}, {"x@y.z", std::nullopt}};
  w.country = "DE";
  w.postalCode = "12345";
  return w;
}

struct Versions {
  // Format version first, then data version. They vary apart from each other: 101 with 109 puts
  // the newest data into the older format.
  std::uint16_t fv, dv;
};

// Every kind of record in one document, with every field the data version holds.
TEST(GdbStream, DocumentsOfEachVersion) {
  // The contents change at data versions 102, 103, 106 and 109. 108 is there to show that what 109
  // brings does not appear one version early.
  for (const Versions v : {Versions{100, 100}, Versions{101, 101}, Versions{102, 102}, Versions{102, 103},
                           Versions{102, 106}, Versions{102, 108}, Versions{102, 109}, Versions{101, 109}}) {
    SCOPED_TRACE(testing::Message() << "format " << v.fv << " data " << v.dv);
    Bytes docBytes = fixture::Document(v.fv, v.dv);
    // The blanks at the end are dropped on reading, as is the one after Trip below. The key fields
    // get different numbers so that two swapped fields show.
    fixture::WaypointKey key = Named("Home  ");
    key.type = 8;
    key.country = "de";
    key.a = 7;
    key.b = 9;
    key.bytes = {0x21, 2, 3, 4, 5, 6, 7, 8};
    key.word = 0x7F;
    key.extra = 11;
    fixture::Record(docBytes, 'W', fixture::WaypointRecordBody(docBytes, key, FullWaypoint(v.dv)));
    fixture::Record(docBytes, 'W', fixture::WaypointRecordBody(docBytes, Named("Plain")));
    fixture::Record(docBytes, 'R', fixture::RouteRecordBody(docBytes, "Trip ", true, {Named("Plain"), key}));

    // The body takes its versions from the document, so that optional values are laid out the way
    // the document is read.
    Bytes track = fixture::Body(docBytes);
    // Name, display, colour and number of points. The number must agree with the points written
    // below, or the reader loses its place.
    track.Str("Log").U8(1).U32(3).U32(2);
    // Each point is a position, a time and a depth, and from data version 106 on a temperature.
    // The first has a time and a temperature but no depth, the second an altitude and a depth
    // only, so a value read into the wrong field is noticed.
    track.Position(0, 0).OptTime(100).OptDouble({});
    if (v.dv >= 106) track.OptDouble(4.5);
    track.Position(10000, 0, 3.0).OptTime({}).OptDouble(2.0);
    if (v.dv >= 106) track.OptDouble({});
    track.NameList({"/t.gpx"});
    fixture::Record(docBytes, 'T', track);
    // Product, number, three texts with the name in the middle, and then the values. The 0 closes
    // the list and is not itself a value.
    fixture::Record(docBytes, 'L', fixture::Body(docBytes).U32(5).U32(6).Str("first").Str("Map").Str("second").U32(9).U32(0));
    // The flag of 1 lets the volume follow the maps, so the text stored with it gives way to the
    // name of the map.
    fixture::Record(docBytes, 'V', fixture::Body(docBytes).Str("ignored").U8(1));
    // Names the route Trip in capitals: the route is looked up without case, and a name without a
    // route would fail the document.
    fixture::Record(docBytes, '0', fixture::Body(docBytes).Str("TRIP").U8(0).U8(1));
    fixture::Record(docBytes, 'P', Bytes().U32(1));  // not ours: skipped

    gdb::Database_t db(L"WPT", 15);
    const gdb::Database_t::Renames_t renames = ReadDoc(db, docBytes);
    // Nothing in the empty database clashes with what is read, so no record had to be renamed.
    EXPECT_TRUE(renames.empty());
    EXPECT_EQ(db.GetChanges().Get(), 1u | 2u | 4u | 8u | 16u);

    ASSERT_EQ(db.GetWaypoints().size(), 2u);
    // References into the database's own entry. They are used again further down, so nothing may
    // remove the waypoint in between.
    const auto& [k, w] = *db.FindWaypoint(Wpt(L"home"));
    EXPECT_EQ(k.GetName(), L"Home");
    EXPECT_EQ(k.GetType(), 8);
    EXPECT_EQ(k.GetCountryCode(), L"de");
    EXPECT_EQ(k.GetSubclassA(), 7u);
    EXPECT_EQ(k.GetSubclassBytes(), (gdb::SubclassBytes_t{0x21, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(k.GetSubclassWord(), 0x7F);
    // Data version 102 keeps the marked key's second value as the extra identifier.
    EXPECT_EQ(k.GetSubclassB(), v.dv == 102 ? 0xFFFFFFFFu : 9u);
    // Written were 9 as second value and 11 as extra identifier. Versions 100 and 101 give 9 and
    // none, 102 gives none and 9, and from 103 on both come through as 9 and 11. All ones stands
    // for none.
    EXPECT_EQ(k.GetExtraId(), v.dv == 102 ? 9u : v.dv >= 103 ? 11u : 0xFFFFFFFFu);

    EXPECT_EQ(w.GetPosition(), geo::Position_t(1000, -2000, 12.5));
    // The bytes differ by version, C3 A9 or E9, but the text loaded must be the same.
    EXPECT_EQ(w.GetComment(), L"caf\u00E9");
    EXPECT_EQ(w.GetProximityDistance().Get(), 50.0);
    EXPECT_EQ(w.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndDescription);
    EXPECT_EQ(w.GetColor(), gdb::Color_t::Transparent);
    EXPECT_EQ(w.GetSymbol(), gdb::Symbol_t{563});
    // Three fields joined in one comparison: as their texts all differ, a swap or a gap changes
    // the result.
    EXPECT_EQ(w.GetCity() + w.GetState() + w.GetFacility(), L"CitySTFac");
    EXPECT_EQ(w.GetSubclassHighBits(), 0x1F);
    EXPECT_FALSE(w.GetDepth().IsSet());
    EXPECT_EQ(w.GetAddress() + w.GetCrossRoad(), L"1 RoadCross");
    // A field the data version lacks loads as its default, here 0 seconds.
    EXPECT_EQ(w.GetEstimatedTimeEnRoute().GetSeconds(), v.dv >= 102 ? 90.0 : 0.0);
    EXPECT_EQ(w.GetExtraText(), v.dv >= 102 ? L"extra" : L"");
    // Below 106 there are no link files, from 106 to 108 only the first of the two is held, and
    // from 109 on the whole list.
    const gdb::LinkFiles_t files = v.dv >= 109   ? gdb::LinkFiles_t{L"/a.gpx", L"/b.gpx"}
                                   : v.dv >= 106 ? gdb::LinkFiles_t{L"/a.gpx"}
                                                 : gdb::LinkFiles_t{};
    EXPECT_EQ(w.GetLinkFiles(), files);
    EXPECT_EQ(w.GetCategories(), v.dv >= 106 ? 0x8001 : 0);
    EXPECT_EQ(w.GetTemperature().IsSet(), v.dv >= 106);
    EXPECT_EQ(w.GetTime().IsSet(), v.dv >= 106);
    if (v.dv >= 106) {
      EXPECT_EQ(w.GetTime()->GetSeconds(), 123456);
    }
    if (v.dv >= 109) {
      ASSERT_EQ(w.GetContacts().size(), 2u);
      EXPECT_TRUE(w.GetContacts()[0] == gdb::ContactInfo_t(L"555-1", std::wstring(L"phone")));
      EXPECT_FALSE(w.GetContacts()[1].GetCategory().IsSet());
      EXPECT_EQ(w.GetCountry() + w.GetPostalCode(), L"DE12345");
    } else {
      EXPECT_TRUE(w.GetContacts().empty());
    }
    const gdb::Waypoint_t& plain = db.FindWaypoint(Wpt(L"Plain"))->second;
    EXPECT_FALSE(plain.GetProximityDistance().IsSet());
    EXPECT_FALSE(plain.GetPosition().GetAltitude().IsSet());

    // The route keeps the name as read: a document's routes are not renamed.
    ASSERT_EQ(db.GetRoutes().size(), 1u);
    const auto& [rk, route] = *db.GetRoutes().begin();
    EXPECT_EQ(rk.GetName(), L"Trip");
    EXPECT_TRUE(rk.IsGeneratedName());
    ASSERT_EQ(route.GetPoints().size(), 2u);
    EXPECT_EQ(route.GetPoints().back().GetWaypoint(), k);  // every key field
    // Direct is the type of the plain link that the fixture gives its points.
    EXPECT_EQ(route.GetPoints().front().GetLink().GetType(), gdb::Path_t::Direct);
    EXPECT_EQ(route.GetColor(), gdb::Color_t::Magenta);
    EXPECT_FALSE(route.GetPreferences().IsSet());

    ASSERT_EQ(db.GetTracks().size(), 1u);
    const gdb::Track_t& t = db.GetTracks().begin()->second;
    EXPECT_EQ(t.GetColor(), gdb::Color_t{3});
    EXPECT_EQ(t.GetSummary().GetPointCount(), 2u);
    EXPECT_EQ(t.GetSummary().GetLastPoint()->GetDepth().Get(), 2.0);
    EXPECT_EQ(t.GetSummary().GetFirstPoint()->GetTemperature().IsSet(), v.dv >= 106);
    EXPECT_EQ(t.GetLinkFiles().size(), v.dv >= 106 ? 1u : 0u);

    ASSERT_EQ(db.GetMaps().size(), 1u);
    const gdb::Map_t& m = *db.GetMaps().begin();
    EXPECT_EQ(m.GetProduct(), 5u);
    EXPECT_EQ(m.GetNumber(), 6u);
    EXPECT_EQ(m.GetFirstText() + m.GetName() + m.GetSecondText(), L"firstMapsecond");
    // The closing 0 must not turn up among the values.
    EXPECT_EQ(m.GetValues(), std::vector<std::uint32_t>{9});
    EXPECT_EQ(db.GetVolume().name, L"Map");  // derived at the end
    ASSERT_EQ(db.GetRt0().size(), 1u);
    EXPECT_TRUE(db.GetRt0().front().flag);
  }
}

// Absent optional values: one byte from format version 102 on, with their
// value bytes before. Positions follow the data version instead.
TEST(GdbStream, AbsentValuesByFormatVersion) {
  for (const Versions v : {Versions{101, 109}, Versions{102, 109}, Versions{102, 101}}) {
    SCOPED_TRACE(testing::Message() << v.fv << " " << v.dv);
    Bytes d = fixture::Document(v.fv, v.dv);
    const Bytes body = fixture::WaypointRecordBody(d, Named("A"));
    // Adds up the key of a waypoint named A: name with its end byte 2, type 4, empty country 1,
    // two numbers 8, subclass bytes 8, the word 1 or 2, and the extra identifier 4 where there is
    // one. For data version 109 that is 29, and with the position of 8, its absent altitude of 1
    // and the empty comment of 1 the proximity flag lies at 39.
    const std::size_t keySize = Bytes(v.fv, v.dv).Size() + 2 + 4 + 1 + 8 + 8 + (v.dv <= 100 ? 1 : 2) +
                                (v.dv >= 103 ? 4 : 0);
    // Position, comment, then the proximity distance.
    const std::size_t proximityAt = keySize + 8 + (v.dv < 102 ? 9 : 1) + 1;
    // A 0 marks an absent value. This also guards the sum above: if the layout changes, the
    // offsets have to be worked out again.
    ASSERT_EQ(body.Get()[proximityAt], 0);
    if (v.fv >= 102) {
      EXPECT_EQ(body.Get()[proximityAt + 1], 1);  // the display mode follows at once
    } else {
      // Here the flag is followed by the 8 bytes of a double although the value is absent, so the
      // display mode comes 9 bytes on.
      EXPECT_EQ(body.Get()[proximityAt + 9], 1);
    }
    fixture::Record(d, 'W', body);
    gdb::Database_t db(L"", 15);
    // The reader has to skip as many bytes as the fixture wrote, or the fields after the proximity
    // distance would be read from the wrong place.
    ReadDoc(db, d);
    EXPECT_EQ(db.GetWaypoints().size(), 1u);
  }
}

TEST(GdbStream, RoutePreferencesAndTimes) {
  // Both format versions carry the same data, but their absent values differ in length, as with
  // the second time of the point.
  for (std::uint16_t fv : {101, 102}) {
    Bytes d = fixture::Document(fv, 109);
    fixture::Record(d, 'W', fixture::WaypointRecordBody(d, Named("A")));
    Bytes r = fixture::Body(d);
    // The box goes north, east, south, west. It is meant not to fit the link's own box of 3, 4, 1,
    // 2, so that a recomputed box can be told from the stored one.
    r.Str("R").U8(0).Box(200, 300, 100, 50).U32(1);
    fixture::Write(r, Named("A"));
    // The link: name, type, two subclass numbers, the subclass word, the direction, then the
    // number of points with the points, and the box.
    r.Str("link").U32(0).U32(1).U32(2).U16(0x1FF).U32(2).U32(2).Position(1, 2).Position(3, 4).Box(3, 4, 1, 2);
    r.Raw({1, 2, 3, 4, 5, 6, 7, 8}).OptTime(1000).OptTime({});
    r.NameList({"/r.gpx"}).U32(10).U8(1);
    // Seven option bytes 0, 1, 0, 1, 0, 1, 0, so the even options are on and the odd ones off.
    for (int i = 0; i < 7; ++i) r.U8(i % 2);
    r.U32(77).U8(5).U32(88);
    for (int i = 0; i < 5; ++i) r.F64(10.0 * i);
    r.U32(1).Str("Centre").Box(20, 20, 10, 10);
    // Toll has a kind, two corners, a list of one shape point and a list of one reference with
    // four words. Ferry has both lists empty, and its name is found only if the lists of Toll were
    // read to their exact end.
    r.U32(2).Str("Toll").U32(3).Position(1, 1).Position(2, 2).U32(1).Position(5, 5).U32(1).U32(1).U32(2).U32(3).U32(4);
    r.Str("Ferry").U32(4).Position(1, 1).Position(2, 2).U32(0).U32(0);
    r.Str("Scenic route");
    fixture::Record(d, 'R', r);

    gdb::Database_t db(L"", 15);
    ReadDoc(db, d);
    const gdb::Route_t& route = db.GetRoutes().begin()->second;
    // Reading does not work the bounds out from the links, which would give 3.
    EXPECT_EQ(route.GetBounds().North(), 200);  // as stored
    EXPECT_EQ(route.GetBounds().West(), 50);
    EXPECT_EQ(route.GetColor(), gdb::Color_t::Red);
    EXPECT_EQ(route.GetDescription(), L"Scenic route");
    EXPECT_EQ(route.GetLinkFiles(), gdb::LinkFiles_t{L"/r.gpx"});
    const gdb::RoutePoint_t& p = route.GetPoints().front();
    EXPECT_EQ(p.GetFirstTime()->GetSeconds(), 1000);
    EXPECT_FALSE(p.GetSecondTime().IsSet());
    // Refers into the route held by the database, like the point above it.
    const gdb::Path_t& link = p.GetLink();
    EXPECT_EQ(link.GetName(), L"link");
    EXPECT_EQ(link.GetType(), gdb::Path_t::Through);
    EXPECT_EQ(link.GetFirstSubclass(), 1u);
    EXPECT_EQ(link.GetSecondSubclass(), 2u);
    EXPECT_EQ(link.GetSubclassWord(), 0x1FF);
    EXPECT_EQ(link.GetDirection(), 2u);
    EXPECT_EQ(link.GetPoints().size(), 2u);
    EXPECT_EQ(link.GetSubclassBytes(), (gdb::SubclassBytes_t{1, 2, 3, 4, 5, 6, 7, 8}));
    const gdb::RoutePreferences_t& prefs = route.GetPreferences().Get();
    EXPECT_TRUE(!prefs.GetOption1() && prefs.GetOption2() && prefs.GetOption6() && !prefs.GetOption7());
    EXPECT_EQ(prefs.GetFirstWord(), 77u);
    EXPECT_EQ(prefs.GetPreferenceByte(), 5u);
    EXPECT_EQ(prefs.GetSecondWord(), 88u);
    EXPECT_EQ(prefs.GetClassValue(4), 40.0);
    ASSERT_EQ(prefs.AreaAvoidances().Count(), 1u);
    EXPECT_EQ(prefs.AreaAvoidances().Get(0).area.North(), 20);
    ASSERT_EQ(prefs.Avoidances().Count(), 2u);
    EXPECT_EQ(prefs.Avoidances().Get(0).references.size(), 1u);
    EXPECT_EQ(prefs.Avoidances().Get(0).references[0].words[3], 4u);
    EXPECT_EQ(prefs.Avoidances().Get(0).shape.size(), 1u);
    EXPECT_EQ(prefs.Avoidances().GetName(1), L"Ferry");
  }
  // Below data version 109 no preferences are read at all.
  gdb::RoutePreferences_t prefs;
  // The stream is left empty: the data version is refused as a wrong call, not reported as a bad
  // stream.
  bin::stringstream none;
  doc::Header_t old;
  old.dataVersion = 108;
  doc::HeaderStream_t context(old, none);
  EXPECT_THROW(gdb::Read(context, prefs), glo::Assert_t);
}

TEST(GdbStream, BareStream) {
  Bytes s;  // format and data version 0: the oldest layout
  fixture::WaypointKey via = Named("Via");
  via.type = 8;
  // Fits in one byte, as data versions up to 100 store this word in a single byte.
  via.word = 0x40;
  fixture::Waypoint w;
  w.altitude = 3.0;
  w.depth = 7.0;
  fixture::OldRecord(s, 'W', fixture::WaypointRecordBody(s, Named("A"), w));
  fixture::OldRecord(s, 'W', fixture::WaypointRecordBody(s, via));
  // The name is empty and marked as generated, so loading makes it from the first and last
  // waypoint. The waypoints stand before the route in the stream.
  fixture::OldRecord(s, 'R', fixture::RouteRecordBody(s, "", true, {Named("A"), via}));
  Bytes track = fixture::Body(s);
  // The oldest layout has neither a temperature for the point nor a list of link files after the
  // points.
  track.Str("T").U8(0).U32(0).U32(1).Position(5, 5).OptTime({}).OptDouble({});
  fixture::OldRecord(s, 'T', track);
  fixture::OldRecord(s, 'L', fixture::Body(s).U32(1).U32(2).Str("").Str("Alps").Str(""));
  fixture::OldRecord(s, 'V', fixture::Body(s).Str("Set").U8(0));
  // Refers to the route by the name that loading has made for it, not by the empty one in its
  // record.
  fixture::OldRecord(s, '0', fixture::Body(s).Str("A to Via").U8(1).U8(0));
  fixture::OldRecord(s, 'F', Bytes().U8(9));

  gdb::Database_t db(L"", 15);
  fixture::Recorder_t rec;
  // Recorder and journal are both attached before reading, as they learn only of what happens from
  // then on.
  db.GetBroadcaster().AddListener(rec);
  journal::UndoJournal_t journal(db);
  ReadBare(db, s);
  // Taken off before the failing reads below, so the log holds just this one load.
  db.GetBroadcaster().RemoveListener(rec);
  EXPECT_TRUE(journal.IsEmpty());  // a loaded stream cannot be undone
  EXPECT_EQ(rec.log.size(), 16u);  // every record through the journaled operations

  const gdb::Waypoint_t& a = db.FindWaypoint(Wpt(L"A"))->second;
  EXPECT_EQ(a.GetPosition().GetAltitude().Get(), 3.0);
  EXPECT_EQ(a.GetDepth().Get(), 7.0);
  EXPECT_FALSE(a.GetProximityDistance().IsSet());
  EXPECT_EQ(db.FindWaypoint(Wpt(L"Via"))->first.GetSubclassWord(), 0x40);
  EXPECT_EQ(db.GetRoutes().begin()->first.GetName(), L"A to Via");  // named from its end points
  EXPECT_EQ(db.GetTracks().begin()->second.GetDisplay(), 0u);
  EXPECT_TRUE(db.GetMaps().begin()->GetValues().empty());  // the body ends after the texts
  EXPECT_EQ(db.GetVolume().name, L"Set");
  EXPECT_FALSE(db.GetVolume().followsMaps);
  EXPECT_EQ(db.GetRt0().size(), 1u);

  // A second Rt0 record, or a waypoint already there, clashes: bad input.
  Bytes again;
  fixture::OldRecord(again, '0', fixture::Body(again).Str("A to Via").U8(1).U8(0));
  // The clash comes out as a bad stream, so whoever loads a stream has one exception to handle for
  // contents that do not fit.
  EXPECT_THROW(ReadBare(db, again), gdb::BadStream_t);
  Bytes twice;
  fixture::OldRecord(twice, 'W', fixture::WaypointRecordBody(twice, Named("A")));
  EXPECT_THROW(ReadBare(db, twice), gdb::BadStream_t);
}

TEST(GdbStream, BareStreamFailures) {
  gdb::Database_t db(L"", 15);
  // A stream without a single record is a failure and not an empty database.
  EXPECT_THROW(ReadBare(db, Bytes()), gdb::BadStream_t);
  Bytes foreign;
  fixture::OldRecord(foreign, 'P', Bytes().U32(1));
  fixture::OldRecord(foreign, 'U', Bytes());
  // Records of other kinds are skipped, and when nothing else is there the stream counts as having
  // no records.
  EXPECT_THROW(ReadBare(db, foreign), gdb::BadStream_t);

  Bytes truncated;
  fixture::OldRecord(truncated, 'W', fixture::WaypointRecordBody(truncated, Named("First")));
  Bytes second;
  fixture::OldRecord(second, 'W', fixture::WaypointRecordBody(second, Named("Second")));
  // Drops the last 3 bytes of the second record, so its start can be read but not its end.
  truncated.Raw(std::vector<std::uint8_t>(second.Get().begin(), second.Get().end() - 3));
  EXPECT_THROW(ReadBare(db, truncated), gdb::BadStream_t);
  // Reading is not undone on failure: what was stored before the bad record stays in the database.
  EXPECT_EQ(db.GetWaypoints().size(), 1u);  // the complete record went in

  // Values out of range fail their record.
  auto waypoint = [](auto change) {
    Bytes out;
    fixture::Waypoint w;
    fixture::WaypointKey k = Named("Bad");
    // Starts from a waypoint that would load and lets the caller spoil one field, so the failure
    // can only come from that field.
    change(k, w);
    return fixture::OldRecord(out, 'W', fixture::WaypointRecordBody(out, k, w));
  };
  // Each value lies outside what is accepted: display modes end at 2 and colours at 17, and
  // symbols have a gap from 249 to 499 and end at 563. Latitude ends at 0x40000000, a quarter of
  // the 2^32 units of the full circle and so 90 degrees.
  const Bytes bad[] = {
      waypoint([](fixture::WaypointKey&, fixture::Waypoint& w) { w.display = 3; }),
      waypoint([](fixture::WaypointKey&, fixture::Waypoint& w) { w.color = 18; }),
      waypoint([](fixture::WaypointKey&, fixture::Waypoint& w) { w.symbol = 249; }),
      waypoint([](fixture::WaypointKey&, fixture::Waypoint& w) { w.symbol = 499; }),
      waypoint([](fixture::WaypointKey&, fixture::Waypoint& w) { w.symbol = 564; }),
      waypoint([](fixture::WaypointKey& k, fixture::Waypoint&) { k.type = 14; }),
      waypoint([](fixture::WaypointKey&, fixture::Waypoint& w) { w.lat = 0x40000001; }),
  };
  for (const Bytes& b : bad) {
    // A new database for each case, so that the name Bad cannot fail as a duplicate and the check
    // for no waypoints means something.
    gdb::Database_t fresh(L"", 15);
    EXPECT_THROW(ReadBare(fresh, b), gdb::BadStream_t);
    EXPECT_TRUE(fresh.GetWaypoints().empty());
  }
  for (auto [type, direction] : {std::pair<std::uint32_t, std::uint32_t>{4, 0}, {3, 3}}) {
    Bytes s;
    // The waypoint goes in first and is valid, so what fails is the link of the route's only
    // point.
    fixture::OldRecord(s, 'W', fixture::WaypointRecordBody(s, Named("A")));
    Bytes r = fixture::Body(s);
    r.Str("R").U8(0).EmptyBox().U32(1);
    fixture::Write(r, Named("A"));
    fixture::DefaultLink(r, type, direction);
    r.NameList({});
    fixture::OldRecord(s, 'R', r);
    gdb::Database_t fresh(L"", 15);
    EXPECT_THROW(ReadBare(fresh, s), gdb::BadStream_t);
    EXPECT_TRUE(fresh.GetRoutes().empty());
  }
  Bytes track;
  // Colour 18 again, this time in a track, which checks the range for itself.
  fixture::OldRecord(track, 'T', fixture::Body(track).Str("T").U8(1).U32(18).U32(0));
  EXPECT_THROW(ReadBare(db, track), gdb::BadStream_t);
  Bytes unclosed;
  // Once a value has been read the closing 0 is required. A body that ends right after the texts,
  // with no values at all, is accepted.
  fixture::OldRecord(unclosed, 'L', fixture::Body(unclosed).U32(1).U32(2).Str("").Str("M").Str("").U32(5));
  EXPECT_THROW(ReadBare(db, unclosed), gdb::BadStream_t);
}

TEST(GdbStream, DocumentFailures) {
  // Every document starts with a valid waypoint and a valid route, and add puts one fault behind
  // them.
  auto doc = [](auto add) {
    Bytes d = fixture::Document(102, 109);
    fixture::Record(d, 'W', fixture::WaypointRecordBody(d, Named("A")));
    fixture::Record(d, 'R', fixture::RouteRecordBody(d, "R", false, {Named("A")}));
    add(d);
    return d;
  };
  auto rt0 = [](Bytes& d, const char* name) { fixture::Record(d, '0', fixture::Body(d).Str(name).U8(0).U8(0)); };
  const Bytes failing[] = {
      doc([&](Bytes& d) {
        // The first record refers to the route and is accepted, so it is the second one that
        // fails.
        rt0(d, "R");
        rt0(d, "R");
      }),
      doc([&](Bytes& d) { rt0(d, "Missing"); }),
      doc([](Bytes& d) {
        // Two maps with the same product and number.
        for (int i = 0; i < 2; ++i) fixture::Record(d, 'L', fixture::Body(d).U32(1).U32(1).Str("").Str("M").Str("").U32(0));
      }),
      doc([](Bytes& d) {
        // The names differ only in case, which makes them the same track.
        for (int i = 0; i < 2; ++i) fixture::Record(d, 'T', fixture::Body(d).Str(i ? "t" : "T").U8(1).U32(0).U32(0).U32(0));
      }),
      doc([](Bytes& d) { fixture::Record(d, 'W', fixture::WaypointRecordBody(d, Named("A"))); }),  // the same key twice
      doc([](Bytes& d) { d.U32(100).U8('W').U8(1); }),  // ends inside a record
      fixture::Document(102, 109),                       // no record at all
  };
  for (const Bytes& d : failing) {
    // A new database each time, as the records before the fault may already have been stored.
    gdb::Database_t db(L"", 15);
    // The distance from the start of the array is the index of the case, which tells a failure
    // message which document it was.
    EXPECT_THROW(ReadDoc(db, d), gdb::BadStream_t) << (&d - failing);
  }
}

TEST(GdbStream, Writers) {
  doc::Header_t dv0;
  // The data version stays at its default, below 109, so texts are written in code page 1252 with
  // one byte for each accented letter.
  dv0.formatVersion = 102;
  bin::stringstream out;
  // The constructor takes the number before the product, but the record has the product first: 2
  // and 1 here, 1 and 2 in the bytes.
  gdb::Write(out, dv0, gdb::Map_t(2, L"Alpes \u00E9t\u00E9", 1, L"f", L"s", {7, 8}));
  gdb::Write(out, dv0, gdb::Volume_t{L"Set", false});
  // The field is always 8 bytes long. Two are given, and the other six are filled with 0xFF.
  gdb::WriteSubclassBytes(out, {1, 2});
  Bytes expected;
  expected.U32(1).U32(2).Str("f").Str("Alpes \xE9t\xE9").Str("s").U32(7).U32(8).U32(0).Str("Set").U8(0);
  expected.Raw({1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(out.GetBuffer(), expected.Get());

  doc::Header_t dv109;
  dv109.dataVersion = 109;
  bin::stringstream utf8;
  gdb::WriteString(utf8, dv109, L"\u00E9");
  // From data version 109 on the same letter takes two bytes, followed by the 0 that ends the
  // text.
  EXPECT_EQ(utf8.GetBuffer(), (std::vector<std::uint8_t>{0xC3, 0xA9, 0}));

  // What the writers wrote reads back.
  bin::stringstream in(out.GetBuffer());
  doc::HeaderStream_t context(dv0, in);
  gdb::Map_t map;
  gdb::Volume_t volume;
  // Read in the order written. The map stops at its closing 0, which leaves the stream at the
  // volume. The subclass bytes behind it are not read back.
  gdb::Read(context, map);
  gdb::Read(context, volume);
  EXPECT_EQ(map.GetName(), L"Alpes \u00E9t\u00E9");
  EXPECT_EQ(map.GetValues(), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(volume.name, L"Set");
  EXPECT_FALSE(volume.followsMaps);
}

}  // namespace
