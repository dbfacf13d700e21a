// GPX 1.0 documents: the hand-made fixture read into a database, a second
// import, and the old version's writer (no extensions, one link, every
// route point).
#include <gtest/gtest.h>

#include "GLO_StringConv.h"
#include "GpdTest.h"
#include "WIN_Path.h"

namespace {

using gdb::WaypointId_t;

// Throws when the name is absent, so a test fails with that name instead of reading past the end.
// The key is built from the name alone and still finds waypoints of type 8. The result refers into
// the database, which must outlive it.
const gdb::Database_t::Waypoints_t::value_type& Waypoint(const gdb::Database_t& database, const std::wstring& name) {
  const auto found = database.FindWaypoint(WaypointId_t(name));
  if (found == database.GetWaypoints().end()) throw std::runtime_error("no waypoint " + glo::WideToNarrow(name, 65001));
  return *found;
}

// Keeps the route's order, so comparing the result checks order, names and count at once.
std::vector<std::wstring> PointNames(const gdb::Route_t& route) {
  std::vector<std::wstring> names;
  for (const gdb::RoutePoint_t& point : route.GetPoints()) names.push_back(point.GetWaypoint().GetName());
  return names;
}

// Returns nothing because ASSERT_NE needs a void function; on failure it leaves only this helper
// and the caller goes on. The database is passed in so that a test can import twice into the same
// one.
void ImportFixture(gdb::Database_t& database) {
  const glo::AutoPtr_t<gpx::DocumentIntf_t> document =
      gpx::OpenGpxFile(win::FromFileSystemPath(gpdtest::FixturePath("userdata10.gpx")));
  // Makes sure the file was opened as a 1.0 document, so that the tests below exercise that
  // reader.
  ASSERT_NE(dynamic_cast<gpx::Document10_t*>(document.Get()), nullptr);
  document->ToDatabase(database);
}

TEST(Gpx10Read, Waypoints) {
  gdb::Database_t database = gpdtest::NewDatabase();
  ImportFixture(database);
  const auto& [millKey, mill] = Waypoint(database, L"Old Mill");
  EXPECT_EQ(millKey.GetName(), L"Old Mill");
  EXPECT_EQ(millKey.GetType(), 0);
  // Positions are kept as 32-bit fractions of a circle, and one unit is 360 / 2^32, about 8.4e-8
  // degrees. Rounding moves a value by at most half of that, within the tolerance.
  EXPECT_NEAR(mill.GetPosition().GetLatitudeDegrees(), 51.5, 1e-7);
  EXPECT_NEAR(mill.GetPosition().GetLongitudeDegrees(), -0.125, 1e-7);
  EXPECT_DOUBLE_EQ(*mill.GetPosition().GetAltitude(), 12.0);
  EXPECT_EQ(mill.GetTime()->GetSeconds(), glo::Time_t(2009, 3, 7, 8, 5, 9).GetSeconds());
  EXPECT_EQ(mill.GetComment(), L"Comment wins");
  EXPECT_EQ(mill.GetLinkFiles(), gdb::LinkFiles_t{L"http://www.example.invalid/mill.html"});
  EXPECT_EQ(static_cast<int>(mill.GetSymbol()), 1);  // "BELL" without case
  // No extensions in this version: the defaults stay.
  EXPECT_EQ(mill.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  EXPECT_FALSE(mill.GetProximityDistance().IsSet());

  const auto& [unnamedKey, unnamed] = Waypoint(database, L"WPT001");
  EXPECT_EQ(unnamedKey.GetType(), 0);
  // The description stands in for the comment here, with its line break stored as carriage return
  // and line feed.
  EXPECT_EQ(unnamed.GetComment(), L"Only\r\na description");
  EXPECT_EQ(static_cast<int>(unnamed.GetSymbol()), 18);
  EXPECT_TRUE(unnamed.GetLinkFiles().empty());
}

TEST(Gpx10Read, RoutesAndTracks) {
  gdb::Database_t database = gpdtest::NewDatabase();
  ImportFixture(database);
  ASSERT_EQ(database.GetRoutes().size(), 2u);
  const auto river = database.FindRoute(gdb::RouteId_t(L"River Walk", false));
  // Stops the test before the end iterator is dereferenced.
  ASSERT_NE(river, database.GetRoutes().end());
  EXPECT_EQ(river->first.GetName(), L"River Walk");  // this version trims route names
  EXPECT_FALSE(river->first.IsGeneratedName());
  const gdb::Route_t& route = river->second;
  EXPECT_EQ(route.GetDescription(), L"Down\r\nthe river");
  EXPECT_EQ(route.GetLinkFiles(), gdb::LinkFiles_t{L"/home/user/routes/river walk.txt"});
  EXPECT_EQ(PointNames(route), (std::vector<std::wstring>{L"Bridge", L"Weir", L"Lock"}));
  // A link leads from its point to the next, so the last point is left out: three points give two
  // links to check.
  for (auto point = route.GetPoints().begin(); std::next(point) != route.GetPoints().end(); ++point) {
    EXPECT_EQ(point->GetLink().GetType(), gdb::Path_t::Direct);
    // A direct link holds at least its two end positions.
    EXPECT_GE(point->GetLink().GetPoints().size(), 2u);
  }
  // "Bridge" merged with the user waypoint; the others are route points.
  EXPECT_EQ(route.GetPoints().front().GetWaypoint().GetType(), 0);
  EXPECT_EQ(Waypoint(database, L"Bridge").second.GetDisplayMode(), gdb::DisplayMode_t::SymbolAndName);
  // These names come from both routes. Waypoints made for route points get type 8 and show the
  // symbol only, unlike the merged "Bridge" above.
  for (const wchar_t* name : {L"Weir", L"Lock", L"Alpha", L"Beta"}) {
    EXPECT_EQ(Waypoint(database, name).first.GetType(), 8) << glo::WideToNarrow(name, 65001);
    EXPECT_EQ(Waypoint(database, name).second.GetDisplayMode(), gdb::DisplayMode_t::SymbolOnly);
  }
  EXPECT_EQ(static_cast<int>(Waypoint(database, L"Weir").second.GetSymbol()), 51);

  bool automatic = false;
  // The generated name is not fixed here, so the route is found by its points. The flag stays
  // false if no route matches, and the test then fails as well.
  for (const auto& [key, other] : database.GetRoutes()) {
    if (PointNames(other) == std::vector<std::wstring>{L"Alpha", L"Beta"}) automatic = key.IsGeneratedName();
  }
  EXPECT_TRUE(automatic);

  ASSERT_EQ(database.GetTracks().size(), 1u);
  const auto& [trackKey, track] = *database.GetTracks().begin();
  EXPECT_EQ(trackKey.GetName(), L"Track 001");
  EXPECT_EQ(track.GetLinkFiles(), gdb::LinkFiles_t{L"tracks/afternoon.txt"});
  // Copied into a vector so that points can be reached by index; 11 is the last of the 12.
  const std::vector<gdb::Trackpoint_t> points(track.BeginPoints(), track.EndPoints());
  ASSERT_EQ(points.size(), 12u);
  EXPECT_DOUBLE_EQ(*points[0].GetPosition().GetAltitude(), 100.0);
  EXPECT_FALSE(points[0].GetTime().IsSet());
  EXPECT_EQ(points[11].GetTime()->GetSeconds(), glo::Time_t(2009, 3, 7, 9, 11, 0).GetSeconds());
  EXPECT_NEAR(points[11].GetPosition().GetLatitudeDegrees(), 40.011, 1e-7);
}

TEST(Gpx10Read, SecondImportAddsOnlyWhatDiffers) {
  gdb::Database_t database = gpdtest::NewDatabase();
  ImportFixture(database);
  // Taken between the two imports, so the check below counts only what the second one adds.
  const std::size_t waypoints = database.GetWaypoints().size();
  ImportFixture(database);
  // The named user waypoints are duplicates; the unnamed one gets a new
  // name; the route points stored as symbol only differ from those read
  // and come again ("Bridge" merges with its user waypoint).
  EXPECT_EQ(database.GetWaypoints().size(), waypoints + 1 + 4);
  // A waypoint whose name is taken gets a number put directly after it, "Weir1", while a route
  // gets a blank first, "River Walk 1". The unnamed waypoint moves on from WPT001 to WPT002.
  for (const wchar_t* name : {L"Weir1", L"Lock1", L"Alpha1", L"Beta1", L"WPT002"}) {
    EXPECT_NE(database.FindWaypoint(WaypointId_t(name)), database.GetWaypoints().end())
        << glo::WideToNarrow(name, 65001);
  }
  EXPECT_NE(database.FindRoute(gdb::RouteId_t(L"River Walk 1", false)), database.GetRoutes().end());
  // Routes are not matched against those already stored: 2 + 2.
  EXPECT_EQ(database.GetRoutes().size(), 4u);
  EXPECT_NE(database.FindTrack(gdb::TrackId_t(L"Track 002")), database.GetTracks().end());
}

TEST(Gpx10Write, ValidDocumentWithoutExtensions) {
  gdb::Database_t database = gpdtest::NewDatabase();
  // The source is the 1.1 fixture because it fills the database with colours, depths and second
  // links that 1.0 cannot hold; without them the checks for missing extensions would prove little.
  gpx::OpenGpxFile(win::FromFileSystemPath(gpdtest::FixturePath("userdata11.gpx")))->ToDatabase(database);
  gpx::Document10_t document;
  document.FromDatabase(database);
  const std::string written = gpdtest::Text(document);
  // An empty result means that xmllint had nothing to report.
  EXPECT_EQ(gpdtest::Xmllint(written), "");
  using gpdtest::Count;
  EXPECT_NE(written.find(R"(xmlns="http://www.topografix.com/GPX/1/0")"), std::string::npos);
  EXPECT_NE(written.find(R"(version="1.0")"), std::string::npos);
  EXPECT_EQ(written.find("schemaLocation"), std::string::npos);
  EXPECT_EQ(written.find("gpxx"), std::string::npos);
  EXPECT_NE(written.find("<url>http://www.daviza.com/</url>"), std::string::npos);
  EXPECT_NE(written.find("<urlname>Daviza International</urlname>"), std::string::npos);
  EXPECT_EQ(Count(written, "<bounds "), 1u);
  // Fewer than the database holds: only the user's own waypoints become "wpt", and those of route
  // points appear under their routes.
  EXPECT_EQ(Count(written, "<wpt "), 3u);
  // Every route point, the via points too: 4 + 2 of "Coast Run " and the other route.
  EXPECT_EQ(Count(written, "<rtept "), 6u);
  // One link per waypoint at most: the pond's first.
  EXPECT_NE(written.find("<url>file:///home/user/Pictures/mill%20pond.jpg</url>"), std::string::npos);
  EXPECT_EQ(written.find("notes/pond.txt"), std::string::npos);
  // One segment for each of the two tracks, whose 5 + 1 points make up the 6 below.
  EXPECT_EQ(Count(written, "<trkseg>"), 2u);
  EXPECT_EQ(Count(written, "<trkpt "), 6u);

  // And read back: the waypoints and the routes' points come again.
  gdb::Database_t copy = gpdtest::NewDatabase();
  gpdtest::Import(written, copy);
  // The counts agree because the waypoints used by routes travel along as route points and are
  // created again in the empty copy.
  EXPECT_EQ(copy.GetWaypoints().size(), database.GetWaypoints().size());
  EXPECT_EQ(copy.GetRoutes().size(), database.GetRoutes().size());
  // Looked up without the trailing blank of "Coast Run ", since this version trims route names on
  // reading.
  const auto coast = copy.FindRoute(gdb::RouteId_t(L"Coast Run", false));
  ASSERT_NE(coast, copy.GetRoutes().end());
  // The via points were written as ordinary route points under their generated names, so WPT002
  // and WPT003 come back in their old places.
  EXPECT_EQ(PointNames(coast->second), (std::vector<std::wstring>{L"Harbour", L"WPT002", L"WPT003", L"Lighthouse"}));
}

}  // namespace
