// Receiving from a GPX file: the asked kinds decide what stays, and the
// progress moves one step after opening and one after reading.
#include <gtest/gtest.h>

#include "GDX_GpxFile.h"
#include "GPD_Exception.h"
#include "TempDir.h"

namespace {

// "Cabin" and "Lone" are user waypoints; the route "Loop" stands on "Cabin"
// and on its own point "Spring"; one track.
const char kUserData[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="Handmade">
  <wpt lat="45.1" lon="6.1"><name>Cabin</name></wpt>
  <wpt lat="45.3" lon="6.3"><name>Lone</name></wpt>
  <rte>
    <name>Loop</name>
    <rtept lat="45.1" lon="6.1"><name>Cabin</name></rtept>
    <rtept lat="45.2" lon="6.2"><name>Spring</name></rtept>
  </rte>
  <trk><name>Climb</name><trkseg><trkpt lat="45.1" lon="6.1"/><trkpt lat="45.15" lon="6.15"/></trkseg></trk>
</gpx>
)";

// FindWaypoint returns the end iterator when no waypoint has that name, so a miss reads as false.
bool Has(const gdb::Database_t& database, const wchar_t* name) {
  return database.FindWaypoint(gdb::WaypointId_t(name)) != database.GetWaypoints().end();
}

TEST(GpxFile, AskedKindsDecideWhatStays) {
  const tst::TempDir_t dir;
  const std::wstring path = dir.Write("user.gpx", kUserData).wstring();
  // Each row pairs the asked kinds with what must be left in the database. Kind 3 alone keeps
  // "Loop" with the waypoints it stands on, "Cabin" and "Spring", and drops "Lone"; adding kind 1
  // brings "Lone" back. Kind 4 alone leaves just the track, and kinds 0 and 2 alone leave nothing
  // from this file.
  const struct {
    gdx::DataKindSet_t kinds;
    bool cabin, lone, spring;
    std::size_t routes, tracks;
  } cases[] = {
      {{0, 1, 2, 3, 4}, true, true, true, 1, 1}, {{3}, true, false, true, 1, 0},  // the route and exactly its waypoints
      {{1, 3}, true, true, true, 1, 0},          {{4}, false, false, false, 0, 1},
      {{0}, false, false, false, 0, 0},          {{2}, false, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    // Dereferencing begin() needs a non-empty set, so a row must ask for at least one kind.
    SCOPED_TRACE(testing::Message() << c.kinds.size() << " kinds, first " << *c.kinds.begin());
    // A fresh database for each row keeps the counts from adding up across cases.
    gdb::Database_t database(L"WPT", 30);
    thr::Progress_t progress(10);
    gdx::ReadGpxFile(progress, path, c.kinds, database);
    // Two steps out of a total of 10: reading does not run the progress to its end, and the count
    // is the same even when nothing is kept.
    EXPECT_EQ(progress.GetPosition(), 2u);
    EXPECT_EQ(Has(database, L"Cabin"), c.cabin);
    EXPECT_EQ(Has(database, L"Lone"), c.lone);
    EXPECT_EQ(Has(database, L"Spring"), c.spring);
    EXPECT_EQ(database.GetRoutes().size(), c.routes);
    EXPECT_EQ(database.GetTracks().size(), c.tracks);
  }
}

TEST(GpxFile, WaypointsAndTracksWithoutRoutes) {
  const tst::TempDir_t dir;
  const std::wstring path = dir.Write("user.gpx", kUserData).wstring();
  gdb::Database_t database(L"WPT", 30);
  thr::Progress_t progress(2);
  gdx::ReadGpxFile(progress, path, {1, 4}, database);
  EXPECT_TRUE(Has(database, L"Cabin"));
  EXPECT_TRUE(Has(database, L"Lone"));
  // The file does hold a route, so an empty list shows it was left out because kind 3 was not
  // asked for.
  EXPECT_TRUE(database.GetRoutes().empty());
  EXPECT_EQ(database.GetTracks().size(), 1u);
  EXPECT_EQ(progress.GetPosition(), 2u);
}

TEST(GpxFile, UnreadableFileMovesNoProgress) {
  const tst::TempDir_t dir;
  gdb::Database_t database(L"WPT", 30);
  thr::Progress_t progress(10);
  EXPECT_THROW(gdx::ReadGpxFile(progress, dir.WPath("missing.gpx"), {1}, database), gpx::InvalidGpxFile_t);
  // Checked before the second attempt, so the zero belongs to the missing file alone.
  EXPECT_EQ(progress.GetPosition(), 0u);
  // This file exists and is well-formed XML, but its root is not gpx; it must fail with the same
  // exception type as a missing file.
  const std::wstring notGpx = dir.Write("other.xml", "<other/>").wstring();
  EXPECT_THROW(gdx::ReadGpxFile(progress, notGpx, {1}, database), gpx::InvalidGpxFile_t);
  // Covers both attempts, since they share the database.
  EXPECT_TRUE(database.IsEmpty());
}

}  // namespace
