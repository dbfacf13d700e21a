// GPX 1.1 documents: the hand-made fixture read into a database field by
// field; a database written (checked by xmllint and by its structure) and
// read back equal apart from the documented losses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "FakeClock.h"
#include "GLO_StringConv.h"
#include "GpdTest.h"
#include "HeapPeak.h"
#include "WIN_Path.h"

namespace {

using gdb::WaypointId_t;

const gdb::Database_t::Waypoints_t::value_type& Waypoint(const gdb::Database_t& database, const std::wstring& name) {
  const auto found = database.FindWaypoint(WaypointId_t(name));
  if (found == database.GetWaypoints().end()) throw std::runtime_error("no waypoint " + glo::WideToNarrow(name, 65001));
  return *found;
}

void ExpectAt(const geo::Position_t& position, double latitude, double longitude) {
  EXPECT_NEAR(position.GetLatitudeDegrees(), latitude, 1e-7);
  EXPECT_NEAR(position.GetLongitudeDegrees(), longitude, 1e-7);
}

std::vector<std::wstring> PointNames(const gdb::Route_t& route) {
  std::vector<std::wstring> names;
  for (const gdb::RoutePoint_t& point : route.GetPoints()) names.push_back(point.GetWaypoint().GetName());
  return names;
}

gdb::Database_t ImportFixture() {
  gdb::Database_t database = gpdtest::NewDatabase();
  gpx::OpenGpxFile(win::FromFileSystemPath(gpdtest::FixturePath("userdata11.gpx")))->ToDatabase(database);
  return database;
}

TEST(Gpx11Read, WaypointWithEveryValue) {
  const gdb::Database_t database = ImportFixture();
  const auto& [key, pond] = Waypoint(database, L"Mill Pond");
  EXPECT_EQ(key.GetName(), L"Mill Pond");  // trailing blanks dropped
  EXPECT_EQ(key.GetType(), 0);
  ExpectAt(pond.GetPosition(), 47.5, 8.25);
  EXPECT_EQ(pond.GetPosition().GetLatitude(), 566697074);  // 47.5 * 2^32 / 360, rounded
  EXPECT_DOUBLE_EQ(*pond.GetPosition().GetAltitude(), 412.5);
  EXPECT_EQ(pond.GetComment(), L"Line one\r\nline two");
  EXPECT_EQ(static_cast<int>(pond.GetSymbol()), 141);
  EXPECT_EQ(pond.GetTime()->GetSeconds(), glo::Time_t(2009, 3, 7, 8, 5, 9).GetSeconds());
  EXPECT_EQ(pond.GetLinkFiles(), (gdb::LinkFiles_t{L"/home/user/Pictures/mill pond.jpg", L"notes/pond.txt"}));
  // The v3 extension wins over the v2 one before it.
  EXPECT_DOUBLE_EQ(*pond.GetProximityDistance(), 150.0);
  EXPECT_DOUBLE_EQ(*pond.GetTemperature(), 21.5);
  EXPECT_DOUBLE_EQ(*pond.GetDepth(), 3.0);
  EXPECT_EQ(pond.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndDescription);
  // "category 2" matches without case, "Nowhere" matches nothing.
  EXPECT_EQ(pond.GetCategories(), 0x8002);
  EXPECT_EQ(pond.GetAddress(), L"Quay Road 4\nSecond Floor");
  EXPECT_EQ(pond.GetCity(), L"Orbelune");
  EXPECT_EQ(pond.GetState(), L"North");
  EXPECT_EQ(pond.GetCountry(), L"Vastmere");
  EXPECT_EQ(pond.GetPostalCode(), L"4411");
  EXPECT_EQ(pond.GetContacts(),
            (gdb::Contacts_t{gdb::ContactInfo_t(L"+99 1 234", glo::Optional_t<gdb::String_t>(L"phone")),
                             gdb::ContactInfo_t(L"+99 1 235")}));
}

TEST(Gpx11Read, WaypointWithDefaultsAndAVersion2Extension) {
  const gdb::Database_t database = ImportFixture();
  const auto& [key, unnamed] = Waypoint(database, L"WPT001");
  EXPECT_EQ(key.GetType(), 0);
  ExpectAt(unnamed.GetPosition(), -33.25, -70.125);
  EXPECT_FALSE(unnamed.GetPosition().GetAltitude().IsSet());
  EXPECT_EQ(unnamed.GetComment(), L"first\r\nsecond");   // from "desc"
  EXPECT_EQ(static_cast<int>(unnamed.GetSymbol()), 18);  // unknown name
  EXPECT_FALSE(unnamed.GetTime().IsSet());
  EXPECT_TRUE(unnamed.GetLinkFiles().empty());
  ASSERT_TRUE(unnamed.GetProximityDistance().IsSet());
  EXPECT_DOUBLE_EQ(*unnamed.GetProximityDistance(), 0.0);
  EXPECT_DOUBLE_EQ(*unnamed.GetDepth(), 12.5);
  EXPECT_FALSE(unnamed.GetTemperature().IsSet());
  EXPECT_EQ(unnamed.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  EXPECT_EQ(unnamed.GetAddress(), L"");
  EXPECT_TRUE(unnamed.GetContacts().empty());
}

TEST(Gpx11Read, RouteWithViaAndShapePoints) {
  const gdb::Database_t database = ImportFixture();
  ASSERT_EQ(database.GetRoutes().size(), 2u);  // the route without points adds nothing
  const auto coast = database.FindRoute(gdb::RouteId_t(L"Coast Run ", false));
  ASSERT_NE(coast, database.GetRoutes().end());
  EXPECT_EQ(coast->first.GetName(), L"Coast Run ");  // a route keeps its trailing blank
  EXPECT_FALSE(coast->first.IsGeneratedName());
  const gdb::Route_t& route = coast->second;
  EXPECT_EQ(route.GetDescription(), L"Along\r\nthe coast");
  EXPECT_EQ(route.GetLinkFiles(), gdb::LinkFiles_t{L"routes/coast.txt"});
  EXPECT_EQ(route.GetColor(), gdb::Color_t::DarkCyan);
  EXPECT_EQ(PointNames(route), (std::vector<std::wstring>{L"Harbour", L"WPT002", L"WPT003", L"Lighthouse"}));

  // "Harbour" repeats the waypoint of that name with equal data: the route
  // stands on the stored user waypoint and adds no second one.
  auto point = route.GetPoints().begin();
  EXPECT_EQ(point->GetWaypoint().GetType(), 0);
  EXPECT_EQ(Waypoint(database, L"Harbour").first.GetType(), 0);
  EXPECT_EQ(Waypoint(database, L"Harbour").second.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  // Into the first via point: no shape points.
  EXPECT_EQ(point->GetLink().GetType(), gdb::Path_t::Through);
  EXPECT_EQ(point->GetLink().GetPoints().size(), 2u);
  // Between the via points: the two shape points.
  ++point;
  EXPECT_EQ(point->GetLink().GetType(), gdb::Path_t::Through);
  ASSERT_EQ(point->GetLink().GetPoints().size(), 4u);
  ExpectAt(point->GetLink().GetPoints()[1], 47.81, 8.56);
  ExpectAt(point->GetLink().GetPoints()[2], 47.82, 8.57);
  // After the last via point: the shape point leads into the next route point.
  ++point;
  EXPECT_EQ(point->GetLink().GetType(), gdb::Path_t::Through);
  ASSERT_EQ(point->GetLink().GetPoints().size(), 3u);
  ExpectAt(point->GetLink().GetPoints()[1], 47.86, 8.61);

  const auto& [viaKey, via] = Waypoint(database, L"WPT002");
  EXPECT_EQ(viaKey.GetType(), 8);
  EXPECT_EQ(viaKey.GetSubclassWord(), 0x021);
  EXPECT_EQ(viaKey.GetSubclassA(), 7u);
  EXPECT_EQ(viaKey.GetExtraId(), 17u);
  EXPECT_EQ(viaKey.GetSubclassBytes(), (gdb::SubclassBytes_t{0x21, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}));
  EXPECT_EQ(via.GetSubclassHighBits(), 19);
  EXPECT_EQ(via.GetDisplayMode(), gdb::DisplayMode_t::SymbolOnly);
  ExpectAt(via.GetPosition(), 47.8, 8.55);
  EXPECT_TRUE(Waypoint(database, L"WPT003").first.HasMarkedSubclass());

  const auto& [lightKey, light] = Waypoint(database, L"Lighthouse");
  EXPECT_EQ(lightKey.GetType(), 8);
  EXPECT_EQ(light.GetDisplayMode(), gdb::DisplayMode_t::SymbolOnly);
  EXPECT_EQ(static_cast<int>(light.GetSymbol()), 12);
}

TEST(Gpx11Read, RouteMarkedAsAutomaticallyNamed) {
  const gdb::Database_t database = ImportFixture();
  std::size_t found = 0;
  for (const auto& [key, route] : database.GetRoutes()) {
    if (PointNames(route) != std::vector<std::wstring>{L"Start", L"Finish"}) continue;
    ++found;
    EXPECT_TRUE(key.IsGeneratedName());
    EXPECT_NE(key.GetName(), L"Not a name: marked automatic");
    EXPECT_EQ(route.GetColor(), gdb::Color_t::Magenta);  // a v2 extension has no colour
  }
  EXPECT_EQ(found, 1u);
}

TEST(Gpx11Read, TracksJoinTheirSegments) {
  const gdb::Database_t database = ImportFixture();
  ASSERT_EQ(database.GetTracks().size(), 2u);
  const auto walk = database.FindTrack(gdb::TrackId_t(L"Morning Walk"));
  ASSERT_NE(walk, database.GetTracks().end());
  EXPECT_EQ(walk->first.GetName(), L"Morning Walk");
  const gdb::Track_t& track = walk->second;
  EXPECT_EQ(track.GetColor(), gdb::Color_t::Cyan);
  EXPECT_EQ(track.GetLinkFiles(), gdb::LinkFiles_t{L"tracks/walk.txt"});
  std::vector<gdb::Trackpoint_t> points(track.BeginPoints(), track.EndPoints());
  ASSERT_EQ(points.size(), 5u);
  for (std::size_t i = 0; i < points.size(); ++i) ExpectAt(points[i].GetPosition(), 46.0 + 0.001 * i, 7.0 + 0.001 * i);
  EXPECT_DOUBLE_EQ(*points[0].GetPosition().GetAltitude(), 500.0);
  EXPECT_EQ(points[0].GetTime()->GetSeconds(), glo::Time_t(2009, 3, 7, 7, 0, 0).GetSeconds());
  EXPECT_DOUBLE_EQ(*points[1].GetTemperature(), 4.5);
  EXPECT_FALSE(points[1].GetDepth().IsSet());
  EXPECT_DOUBLE_EQ(*points[2].GetDepth(), 1.25);  // from a v2 extension
  EXPECT_FALSE(points[3].GetTime().IsSet());

  const auto unnamed = database.FindTrack(gdb::TrackId_t(L"Track 001"));
  ASSERT_NE(unnamed, database.GetTracks().end());
  EXPECT_EQ(unnamed->second.GetColor(), gdb::Color_t::None);
}

TEST(Gpx11Read, SecondImportAddsNoWaypointTwice) {
  gdb::Database_t database = ImportFixture();
  const std::size_t waypoints = database.GetWaypoints().size();
  gpx::OpenGpxFile(win::FromFileSystemPath(gpdtest::FixturePath("userdata11.gpx")))->ToDatabase(database);
  // The user waypoints and "Harbour" are found again. The unnamed waypoint
  // and the via points get new generated names; the other route points were
  // stored as symbol only, differ from what is read, and come again under
  // new names too.
  EXPECT_EQ(database.GetWaypoints().size(), waypoints + 1 + 2 + 3);
  EXPECT_NE(database.FindWaypoint(WaypointId_t(L"Lighthouse1")), database.GetWaypoints().end());
  EXPECT_EQ(database.GetRoutes().size(), 4u);
  EXPECT_NE(database.FindRoute(gdb::RouteId_t(L"Coast Run  1", false)), database.GetRoutes().end());
  EXPECT_EQ(database.GetTracks().size(), 4u);
}

// Everything a record holds but the position, which one writing and reading
// may move by one unit (seven decimals of a degree).
void ExpectSameWaypoint(const gdb::Waypoint_t& a, const gdb::Waypoint_t& b, const std::wstring& name) {
  SCOPED_TRACE(glo::WideToNarrow(name, 65001));
  EXPECT_LE(std::abs(a.GetPosition().GetLatitude() - b.GetPosition().GetLatitude()), 1);
  EXPECT_LE(std::abs(a.GetPosition().GetLongitude() - b.GetPosition().GetLongitude()), 1);
  gdb::Waypoint_t moved = b;
  moved.SetPosition(a.GetPosition());
  EXPECT_TRUE(a == moved);
  EXPECT_EQ(a.GetTime().IsSet(), b.GetTime().IsSet());
  if (a.GetTime().IsSet() && b.GetTime().IsSet()) {
    EXPECT_EQ(a.GetTime()->GetSeconds(), b.GetTime()->GetSeconds());
  }
}

TEST(Gpx11Write, DatabaseWritesAValidDocumentOfTheRightShape) {
  const gdb::Database_t database = ImportFixture();
  const std::string written = gpdtest::WriteGpx11(database);
  EXPECT_EQ(gpdtest::Xmllint(written), "");
  if (std::getenv("GPD_DUMP") != nullptr) std::fputs(written.c_str(), stderr);
  using gpdtest::Count;
  // Waypoints of type 0 only; route points' waypoints appear as "rtept".
  EXPECT_EQ(Count(written, "<wpt "), 3u) << written;
  EXPECT_EQ(Count(written, "<rte>"), 2u);
  // The via points are written inside "Harbour", not as points of their
  // own, with the three shape points of the fixture.
  EXPECT_EQ(Count(written, "<rtept "), 4u);
  EXPECT_EQ(Count(written, "<gpxx:rpt "), 5u);
  EXPECT_EQ(Count(written, "<gpxx:Subclass>"), 4u + 2u);
  EXPECT_EQ(Count(written, "<trk>"), 2u);
  EXPECT_EQ(Count(written, "<trkseg>"), 2u);
  EXPECT_EQ(Count(written, "<trkpt "), 6u);
  EXPECT_EQ(Count(written, "<gpxx:TrackPointExtension "), 2u);
  EXPECT_EQ(Count(written, "<metadata>"), 1u);
  EXPECT_EQ(Count(written, "<bounds "), 1u);
  EXPECT_EQ(Count(written, "<link "), 1u + 2u + 1u + 1u);  // the maker's, the pond's, the route's, the track's
  EXPECT_NE(written.find(R"(<wpt lat="47.5000000" lon="8.2500000">)"), std::string::npos);
  EXPECT_NE(written.find("<cmt>Line one&#xD;\nline two</cmt>"), std::string::npos);
  EXPECT_NE(written.find("<desc>Line one&#xD;\nline two</desc>"), std::string::npos);
  EXPECT_NE(written.find("<sym>Flag, Blue</sym>"), std::string::npos);
  EXPECT_NE(written.find("<time>2009-03-07T08:05:09Z</time>"), std::string::npos);
  EXPECT_NE(written.find("<name>Coast Run </name>"), std::string::npos);
  // The unnamed track's colour 0 has no name and is written as white.
  EXPECT_NE(written.find("<gpxx:DisplayColor>White</gpxx:DisplayColor>"), std::string::npos);
  EXPECT_NE(written.find("<gpxx:IsAutoNamed>true</gpxx:IsAutoNamed>"), std::string::npos);
  EXPECT_NE(written.find("<gpxx:Subclass>2198070000001100000021aabbccddeeff00</gpxx:Subclass>"), std::string::npos);
}

TEST(Gpx11Write, DatabaseRoundTripsApartFromTheDocumentedLosses) {
  const gdb::Database_t original = ImportFixture();
  gdb::Database_t copy = gpdtest::NewDatabase();
  gpdtest::Import(gpdtest::WriteGpx11(original), copy);

  ASSERT_EQ(copy.GetWaypoints().size(), original.GetWaypoints().size());
  for (const auto& [key, waypoint] : original.GetWaypoints()) {
    const auto& [copyKey, copyWaypoint] = Waypoint(copy, key.GetName());
    EXPECT_TRUE(copyKey == key) << glo::WideToNarrow(key.GetName(), 65001);
    EXPECT_EQ(copyKey.GetName(), key.GetName());
    ExpectSameWaypoint(waypoint, copyWaypoint, key.GetName());
  }
  ASSERT_EQ(copy.GetRoutes().size(), original.GetRoutes().size());
  for (auto a = original.GetRoutes().begin(), b = copy.GetRoutes().begin(); a != original.GetRoutes().end(); ++a, ++b) {
    EXPECT_EQ(b->first.GetName(), a->first.GetName());
    EXPECT_EQ(b->first.IsGeneratedName(), a->first.IsGeneratedName());
    EXPECT_TRUE(b->second == a->second);  // points, links files, colour
    EXPECT_EQ(b->second.GetDescription(), a->second.GetDescription());
    ASSERT_EQ(b->second.GetPoints().size(), a->second.GetPoints().size());
    for (auto p = a->second.GetPoints().begin(), q = b->second.GetPoints().begin(); p != a->second.GetPoints().end();
         ++p, ++q) {
      EXPECT_EQ(q->GetLink().GetType(), p->GetLink().GetType());
      EXPECT_EQ(q->GetLink().GetPoints().size(), p->GetLink().GetPoints().size());
    }
  }
  ASSERT_EQ(copy.GetTracks().size(), original.GetTracks().size());
  for (auto a = original.GetTracks().begin(), b = copy.GetTracks().begin(); a != original.GetTracks().end(); ++a, ++b) {
    EXPECT_EQ(b->first.GetName(), a->first.GetName());
    EXPECT_EQ(b->second.GetLinkFiles(), a->second.GetLinkFiles());
    // Colour 0 has no name: it comes back white.
    EXPECT_EQ(b->second.GetColor(),
              a->second.GetColor() == gdb::Color_t::None ? gdb::Color_t::White : a->second.GetColor());
    const std::vector<gdb::Trackpoint_t> p(a->second.BeginPoints(), a->second.EndPoints());
    const std::vector<gdb::Trackpoint_t> q(b->second.BeginPoints(), b->second.EndPoints());
    ASSERT_EQ(q.size(), p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_LE(std::abs(q[i].GetPosition().GetLatitude() - p[i].GetPosition().GetLatitude()), 1);
      EXPECT_TRUE(glo::SameOptional(q[i].GetDepth(), p[i].GetDepth()));
      EXPECT_TRUE(glo::SameOptional(q[i].GetTemperature(), p[i].GetTemperature()));
      EXPECT_TRUE(glo::SameOptional(q[i].GetPosition().GetAltitude(), p[i].GetPosition().GetAltitude()));
    }
  }
}

TEST(Gpx11Write, WaypointTypesRangesAndLongTracks) {
  gdb::Database_t database = gpdtest::NewDatabase();
  gdb::Waypoint_t corner;
  corner.SetPosition(geo::Position_t(-0x40000000, std::numeric_limits<std::int32_t>::min()));  // -90, -180
  database.InsertWaypoint(WaypointId_t(L""), corner);
  gdb::Waypoint_t east;
  east.SetPosition(geo::Position_t(0x40000000, std::numeric_limits<std::int32_t>::max()));  // 90, just below 180
  database.InsertWaypoint(WaypointId_t(L"East"), east);
  gdb::WaypointId_t device(L"Device", static_cast<gdb::WaypointType_t::Type_t>(8), L"", 0, 0xFFFFFFFF,
                           gdb::SubclassBytes_t(8, 0xFF), 0, 0xFFFFFFFF);
  database.InsertWaypoint(device, gdb::Waypoint_t());
  gdb::Track_t track;
  for (int i = 0; i < 250; ++i) track.AddPoint(gdb::Trackpoint_t(geo::Position_t(i * 1000, -i * 1000)));
  database.InsertTrack(gdb::TrackId_t(L"Long"), track);

  const std::string written = gpdtest::WriteGpx11(database);
  EXPECT_EQ(gpdtest::Xmllint(written), "");
  // A type-8 waypoint that no route uses is not written.
  EXPECT_EQ(gpdtest::Count(written, "<wpt "), 2u);
  EXPECT_EQ(written.find("Device"), std::string::npos);
  EXPECT_NE(written.find(R"(<wpt lat="-90.0000000" lon="-180.0000000">)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"(<wpt lat="90.0000000" lon="179.9999999">)"), std::string::npos) << written;
  EXPECT_NE(written.find("<name></name>"), std::string::npos);  // written even when empty
  EXPECT_EQ(written.find("<cmt>"), std::string::npos);
  EXPECT_EQ(written.find("<ele>"), std::string::npos);
  EXPECT_NE(written.find(R"(maxlat="90.0000000")"), std::string::npos);
  EXPECT_NE(written.find(R"(minlat="-90.0000000")"), std::string::npos);
  EXPECT_EQ(gpdtest::Count(written, "<trkseg>"), 1u);
  EXPECT_EQ(gpdtest::Count(written, "<trkpt "), 250u);
  EXPECT_EQ(written.find("TrackPointExtension"), std::string::npos);

  gdb::Database_t copy = gpdtest::NewDatabase();
  gpdtest::Import(written, copy);
  const gdb::Track_t& again = copy.GetTracks().begin()->second;
  const std::vector<gdb::Trackpoint_t> points(again.BeginPoints(), again.EndPoints());
  ASSERT_EQ(points.size(), 250u);
  EXPECT_EQ(again.GetSegments().size(), 3u);
  for (int i = 0; i < 250; ++i) EXPECT_LE(std::abs(points[i].GetPosition().GetLatitude() - i * 1000), 1) << i;
}

TEST(Gpx11Write, FailuresLeaveNoDocument) {
  gdb::Database_t database = gpdtest::NewDatabase();
  gdb::Waypoint_t odd;
  odd.SetDisplayMode(static_cast<gdb::DisplayMode_t>(3));
  database.InsertWaypoint(WaypointId_t(L"Odd"), odd);
  gpx::Document11_t document;
  EXPECT_THROW(document.FromDatabase(database), glo::Assert_t);
  EXPECT_TRUE(document.IsEmpty());
}

}  // namespace

namespace {

// Written through the light tree, a document has the bytes the parser
// library's own tree and serialiser give it: the imported fixture, and points
// with every value, texts to escape and routes and tracks.
TEST(Gpx11Write, SameBytesAsThroughTheLibrary) {
  gdb::Database_t database = ImportFixture();
  for (int i = 0; i < 40; ++i) {
    gdb::Waypoint_t waypoint;
    geo::Position_t position;
    position.SetLatitudeDegrees(-60.0 + i * 2.5);
    position.SetLongitudeDegrees(170.0 - i * 7.25);
    position.SetAltitude(i * 11.5);
    waypoint.SetPosition(position);
    waypoint.SetComment(i % 2 ? L"Line <" + std::to_wstring(i) + L">\r\n& \"more\" \t ☂" : std::wstring());
    waypoint.SetTime(glo::Time_t(1230768000 + i * 3601));
    waypoint.SetSymbol(static_cast<gdb::Symbol_t>(i * 7 % 249));
    waypoint.SetLinkFiles({L"/home/user/Pictures/p " + std::to_wstring(i) + L" & ü.jpg"});
    if (i % 3 == 0) waypoint.SetProximityDistance(100.0 + i);
    waypoint.SetAddress(i % 4 ? L"Quay " + std::to_wstring(i) + L"\nSecond" : std::wstring());
    waypoint.SetCity(L"Orbelune");
    waypoint.SetContacts({gdb::ContactInfo_t(L"+99 " + std::to_wstring(i), glo::Optional_t<gdb::String_t>(L"phone"))});
    database.InsertWaypoint(WaypointId_t(L"Extra " + std::to_wstring(i)), waypoint);
  }
  gpx::Document11_t document;
  document.FromDatabase(database);
  xml::OStringStream_t light, library;
  document.GetRoot().WriteDocument(light);
  document.GetRoot().WriteDocumentThroughLibrary(library);
  EXPECT_EQ(light.GetString(), library.GetString());
  EXPECT_EQ(gpdtest::Count(light.GetString(), "<name>Extra "), 40u);
}

TEST(Gpx11Write, LargeDocumentIsWrittenInSlicesAsOneText) {
  gdb::Database_t database = gpdtest::NewDatabase();
  for (int i = 0; i < 1234; ++i) {
    gdb::Waypoint_t waypoint;
    waypoint.SetPosition(geo::Position_t(i * 10000, -i * 20000));
    waypoint.SetComment(L"Point <" + std::to_wstring(i) + L"> & more");
    database.InsertWaypoint(gdb::WaypointId_t(L"P" + std::to_wstring(i)), waypoint);
  }
  gdb::Route_t route;
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"P1"), gdb::Path_t()), gdb::Path_t());
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"P2"), gdb::Path_t()),
                    gdb::Path_t(gdb::WaypointId_t(L"P1"), gdb::WaypointId_t(L"P2"), database));
  gdb::RouteId_t routeKey(L"Across", false);
  database.InsertRoute(routeKey, route);
  gdb::Track_t track;
  track.AddPoint(gdb::Trackpoint_t(geo::Position_t(5, 5)));
  database.InsertTrack(gdb::TrackId_t(L"Short"), track);

  gpx::Document11_t document;
  document.FromDatabase(database);
  const std::wstring seventh = document.GetRoot().wpt[700].name->Get();
  xml::OStringStream_t whole;
  document.GetRoot().WriteDocument(whole);
  const std::string sliced = gpdtest::Text(document);
  EXPECT_EQ(sliced, whole.GetString());
  // The records lent to the slices are back in place.
  EXPECT_EQ(gpdtest::Text(document), sliced);
  EXPECT_EQ(document.GetRoot().wpt.size(), 1234u);
  EXPECT_EQ(document.GetRoot().wpt[700].name->Get(), seventh);
  EXPECT_EQ(gpdtest::Count(sliced, "<wpt "), 1234u);
  EXPECT_EQ(gpdtest::Count(sliced, "</gpx>"), 1u);
  EXPECT_EQ(gpdtest::Count(sliced, "<metadata>"), 1u);
  EXPECT_EQ(gpdtest::Xmllint(sliced), "");
}

// A track of a long log is written a piece of points at a time: the
// writing holds a few pieces, never the whole track.
TEST(Gpx11Write, ALongTrackIsWrittenAPieceAtATime) {
  if (!tst::HeapPeak_t::IsAvailable()) GTEST_SKIP() << "no heap counts";
  constexpr int kPoints = 12000;
  gdb::Database_t database = gpdtest::NewDatabase();
  gdb::Track_t track;
  for (int p = 0; p < kPoints; ++p) {
    geo::Position_t position(500000000 + p * 100, -p * 50);
    position.SetAltitude(100.5 + p % 400);
    track.AddPoint(gdb::Trackpoint_t(position, glo::Time_t(1230768000 + p), 2.5, 18.0));
  }
  database.InsertTrack(gdb::TrackId_t(L"Ridge log"), std::move(track));
  const tst::TempDir_t dir;
  {
    const tst::HeapPeak_t peak;
    gpx::WriteGpxFile(dir.WPath("log.gpx"), database);
    // Some 4 kB a point while it is made, for the pieces under way (one per
    // core and as many waiting): 13 MB on eight cores, where the whole track
    // took 50 MB.
    EXPECT_LT(peak.Get(), std::int64_t{32} << 20);
  }
  gdb::Database_t read = gpdtest::NewDatabase();
  gpx::ReadGpxFile(dir.WPath("log.gpx"), read);
  ASSERT_EQ(read.GetTracks().size(), 1u);
  // Every point, in order (positions to the rounding of their degrees).
  const gdb::Track_t& again = read.GetTracks().begin()->second;
  std::vector<glo::Time_t> times;
  for (auto point = again.BeginPoints(); point != again.EndPoints(); ++point) times.push_back(*point->GetTime());
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kPoints));
  for (int p = 0; p < kPoints; ++p) {
    if (times[static_cast<std::size_t>(p)] != glo::Time_t(1230768000 + p)) {
      ADD_FAILURE() << "point " << p;
      break;
    }
  }
}

// The file is made slice by slice straight from the database; its bytes are
// those of the whole document, for slice ends that fall among waypoints,
// among routes (three slices), on the last record, and with no records. Waypoints
// that are not the user's count for no slice. A track of more points than a
// slice holds records is made in pieces of points: alone, first, among
// others, of a piece and one point, of one piece exactly, and named with a
// character only the parser library writes.
TEST(Gpx11Write, FileWrittenInSlicesHasTheDocumentsBytes) {
  const tst::ScopedFakeClock_t clock;
  const struct {
    int waypoints, routes, tracks;
    int trackPoints = 1;
  } kCases[] = {{0, 0, 0},    {3, 1, 1},        {500, 0, 0},     {997, 6, 3},
                {0, 0, 1, 1001}, {3, 1, 3, 1501}, {997, 0, 2, 501}, {10, 0, 2, 500}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.waypoints << " waypoints");
    gdb::Database_t database = gpdtest::NewDatabase();
    for (int i = 0; i < c.waypoints; ++i) {
      gdb::Waypoint_t waypoint;
      waypoint.SetPosition(geo::Position_t(i * 10000, -i * 20000));
      waypoint.SetComment(L"Point <" + std::to_wstring(i) + L"> & more");
      if (i % 2) waypoint.SetProximityDistance(10.0 + i);
      database.InsertWaypoint(WaypointId_t(L"P" + std::to_wstring(i)), waypoint);
    }
    WaypointId_t via(L"Via");
    via.SetType(static_cast<gdb::WaypointType_t::Type_t>(8));
    database.InsertWaypoint(via, gdb::Waypoint_t());
    for (int r = 0; r < c.routes; ++r) {
      gdb::Route_t route;
      route.AppendPoint(gdb::RoutePoint_t(WaypointId_t(L"P1"), gdb::Path_t()), gdb::Path_t());
      route.AppendPoint(gdb::RoutePoint_t(WaypointId_t(L"P2"), gdb::Path_t()),
                        gdb::Path_t(WaypointId_t(L"P1"), WaypointId_t(L"P2"), database));
      gdb::RouteId_t key(L"Route " + std::to_wstring(r), false);
      database.InsertRoute(key, route);
    }
    for (int t = 0; t < c.tracks; ++t) {
      gdb::Track_t track;
      for (int p = 0; p < c.trackPoints; ++p) {
        const geo::Position_t position(5 + p * 1000, 5 + t);
        track.AddPoint(p % 3 == 0 ? gdb::Trackpoint_t(position, glo::Time_t(1230768000 + t + p), 2.5, 18.0)
                                  : gdb::Trackpoint_t(position, glo::Time_t(1230768000 + t + p)));
      }
      database.InsertTrack(gdb::TrackId_t(L"Track " + std::to_wstring(t) + (t == 1 ? L"\x85" : L"")), track);
    }

    gpx::Document11_t document;
    document.FromDatabase(database);
    const tst::TempDir_t dir;
    gpx::WriteGpxFile(dir.WPath("user.gpx"), database);
    const std::string written = tst::ReadFile(dir.Path("user.gpx"));
    // Not EXPECT_EQ: a diff of texts this long takes minutes.
    const std::string whole = gpdtest::Text(document);
    const auto differs = std::mismatch(written.begin(), written.end(), whole.begin(), whole.end()).first;
    const std::size_t at = static_cast<std::size_t>(differs - written.begin());
    EXPECT_TRUE(written == whole) << "first difference at byte " << at << ": "
                                  << written.substr(at > 40 ? at - 40 : 0, 120);
    EXPECT_EQ(gpdtest::Count(written, "<wpt "), static_cast<std::size_t>(c.waypoints));
    EXPECT_EQ(gpdtest::Count(written, "<trkpt "), static_cast<std::size_t>(c.tracks * c.trackPoints));
    if (c.trackPoints > 1000) {
      EXPECT_EQ(gpdtest::Xmllint(written), "");
    }
  }
}

}  // namespace
