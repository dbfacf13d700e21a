// Tracks: segments of 100 points, the running summaries, the point walk and
// the filter a track owns.
#include "GDB_Track.h"
#include "GEO_Geodesy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Small enough that the largest latitude here, Point(249) at 24,900,000, stays well inside 32
// bits.
const std::int32_t kStep = 100000;  // about 1 km

// Latitude grows with i, so two points with different numbers never compare equal. Longitude runs
// through 0 to 6 steps and starts again, so the path zigzags: Point(6) lies at six steps of
// longitude and Point(7) back at 0.
gdb::Trackpoint_t Point(int i, glo::Optional_t<glo::Time_t> time = {}) {
  return gdb::Trackpoint_t(geo::Position_t(i * kStep, (i % 7) * kStep), time);
}

glo::Time_t T(std::int64_t seconds) { return glo::Time_t(seconds); }

// Measures one step independently of the track's own summary, so that distances can be checked
// against it.
double Arc(const gdb::Trackpoint_t& a, const gdb::Trackpoint_t& b) {
  return geo::GreatCircleArc_t(geo::Segment_t(a.GetPosition(), b.GetPosition())).GetLength();
}

TEST(GdbTrack, FirstPoint) {
  for (bool timed : {false, true}) {
    gdb::Track_t track;
    const gdb::Trackpoint_t p = timed ? Point(3, T(500)) : Point(3);
    track.AddPoint(p);
    const gdb::TrackSummary_t& s = track.GetSummary();
    ASSERT_EQ(track.GetSegments().size(), 1u);
    EXPECT_EQ(track.GetSegments().front().GetPoints().size(), 1u);
    EXPECT_EQ(s.GetPointCount(), 1u);
    EXPECT_EQ(s.GetDistance(), 0.0);
    EXPECT_TRUE(s.GetFirstPoint().Get() == p);
    EXPECT_TRUE(s.GetLastPoint().Get() == p);
    EXPECT_EQ(s.GetBounds().North(), p.GetPosition().GetLatitude());
    EXPECT_EQ(s.GetBounds().South(), p.GetPosition().GetLatitude());
    EXPECT_EQ(s.GetMinLatitude(), p.GetPosition().GetLatitude());
    EXPECT_EQ(s.GetMaxLatitude(), p.GetPosition().GetLatitude());
    // One timed point already gives a duration, of zero, while an untimed one leaves it unset.
    // Callers must test IsSet before reading it.
    EXPECT_EQ(s.GetDuration().IsSet(), timed);
    if (timed) {
      EXPECT_EQ(s.GetDuration()->GetSeconds(), 0.0);
    }
  }
}

TEST(GdbTrack, TheHundredAndFirstPointOpensASegment) {
  gdb::Track_t track;
  std::vector<gdb::Trackpoint_t> points;
  // Times run from 1000 to 2000 in steps of 10 seconds, which gives the whole track a duration of
  // 1000.
  for (int i = 0; i < 101; ++i) points.push_back(Point(i, T(1000 + 10 * i)));
  for (int i = 0; i < 100; ++i) track.AddPoint(points[i]);
  ASSERT_EQ(track.GetSegments().size(), 1u);
  const double before = track.GetSummary().GetDistance();
  const double durationBefore = track.GetSummary().GetDuration()->GetSeconds();

  track.AddPoint(points[100]);
  ASSERT_EQ(track.GetSegments().size(), 2u);
  const gdb::TrackSegment_t& second = track.GetSegments().back();
  ASSERT_EQ(second.GetPoints().size(), 2u);
  // The new segment starts with a copy of the previous segment's last point, so the step from
  // point 99 to point 100 lies inside a segment and isn't lost at the cut.
  EXPECT_TRUE(second.GetPoints().front() == points[99]);
  EXPECT_TRUE(second.GetPoints().back() == points[100]);
  EXPECT_EQ(second.GetSummary().GetPointCount(), 2u);

  const gdb::TrackSummary_t& s = track.GetSummary();
  // The repeated point counts in the second segment's own summary (2 points) but not in the
  // track's: 100 + 1 gives 101, not 102.
  EXPECT_EQ(s.GetPointCount(), 101u);
  // Only the step across the cut may be added. The repeated point must bring no distance or time
  // of its own.
  EXPECT_NEAR(s.GetDistance() - before, Arc(points[99], points[100]), 1e-6);
  EXPECT_EQ(s.GetDuration()->GetSeconds() - durationBefore, 10.0);
  EXPECT_EQ(s.GetDuration()->GetSeconds(), 1000.0);
  EXPECT_TRUE(s.GetFirstPoint().Get() == points[0]);
  EXPECT_TRUE(s.GetLastPoint().Get() == points[100]);
  EXPECT_EQ(s.GetMaxLatitude(), 100 * kStep);
  EXPECT_EQ(s.GetMinLatitude(), 0);

  // The distance is the plain sum of the steps however the points are cut.
  double sum = 0;
  for (int i = 1; i < 101; ++i) sum += Arc(points[i - 1], points[i]);
  EXPECT_NEAR(s.GetDistance(), sum, 1e-6);
}

TEST(GdbTrack, PointWalkVisitsEachAddedPointOnce) {
  gdb::Track_t track;
  EXPECT_TRUE(track.BeginPoints() == track.EndPoints());
  std::vector<gdb::Trackpoint_t> points;
  for (int i = 0; i < 250; ++i) {
    points.push_back(Point(i));
    track.AddPoint(points.back());
  }
  EXPECT_EQ(track.GetSegments().size(), 3u);  // 100, then 1 + 99, then 1 + 52
  // Two of the three segments begin with a repeated point, so they hold 252 points between them.
  // The walk has to pass over those two copies to yield the 250 that were added.
  std::vector<gdb::Trackpoint_t> walked(track.BeginPoints(), track.EndPoints());
  ASSERT_EQ(walked.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(walked[i] == points[i]) << i;

  track.Clear();
  EXPECT_TRUE(track.GetSegments().empty());
  EXPECT_TRUE(track.BeginPoints() == track.EndPoints());
  EXPECT_EQ(track.GetSummary().GetPointCount(), 0u);
  EXPECT_FALSE(track.GetSummary().GetFirstPoint().IsSet());
  EXPECT_TRUE(track.GetSummary().GetBounds().IsEmpty());
  // A point added after Clear must become the first point again, as on a new track.
  track.AddPoint(points[5]);
  EXPECT_TRUE(track.GetSummary().GetFirstPoint().Get() == points[5]);
}

TEST(GdbTrack, Durations) {
  gdb::Track_t untimed;
  untimed.AddPoint(Point(0));
  untimed.AddPoint(Point(1));
  EXPECT_FALSE(untimed.GetSummary().GetDuration().IsSet());
  untimed.AddPoint(Point(2, T(100)));
  EXPECT_FALSE(untimed.GetSummary().GetDuration().IsSet());  // one side of each step lacks a time
  untimed.AddPoint(Point(3, T(160)));
  // Only the step from 100 to 160 has a time at both ends, so it alone counts. The untimed points
  // before it add nothing and don't block the sum.
  EXPECT_EQ(untimed.GetSummary().GetDuration()->GetSeconds(), 60.0);

  gdb::Track_t backwards;
  backwards.AddPoint(Point(0, T(500)));
  backwards.AddPoint(Point(1, T(440)));
  // A step back in time, here from 500 to 440, counts by its size: 60 seconds, not -60.
  EXPECT_EQ(backwards.GetSummary().GetDuration()->GetSeconds(), 60.0);
}

// The sum is twice the enclosed area and carries a sign. The square with side 1000 encloses
// 1,000,000, so the sum is 2,000,000 counterclockwise, with longitude to the right and latitude
// up, and the same value negated when walked in reverse. The first corner is repeated at the end
// to close the ring.
TEST(GdbTrack, AreaSumFollowsTheWindingOrder) {
  const std::int32_t s = 1000;
  const std::vector<std::pair<std::int32_t, std::int32_t>> ccw = {{0, 0}, {0, s}, {s, s}, {s, 0}, {0, 0}};  // lat, lon
  gdb::Track_t left, right;
  for (auto [lat, lon] : ccw) left.AddPoint(gdb::Trackpoint_t(geo::Position_t(lat, lon)));
  for (auto it = ccw.rbegin(); it != ccw.rend(); ++it) right.AddPoint(gdb::Trackpoint_t(geo::Position_t(it->first, it->second)));
  EXPECT_EQ(left.GetSummary().GetAreaSum(), 2.0 * s * s);
  EXPECT_EQ(right.GetSummary().GetAreaSum(), -2.0 * s * s);
}

TEST(GdbTrack, FilterAndCopies) {
  gdb::Track_t track;
  track.AddPoint(Point(0));
  // False doesn't mean that the point was refused: the count rises to 2, because the filter itself
  // adds the point to the track it is given.
  EXPECT_FALSE(track.GetFilter().Filter(track, Point(1)));
  EXPECT_EQ(track.GetSummary().GetPointCount(), 2u);
  EXPECT_EQ(dynamic_cast<gdb::NullFilter_t&>(track.GetFilter()).GetFlag(), 1u);

  // The argument is a temporary that is gone after this statement, so the track has to hold a
  // filter of its own for the 7 to be readable later.
  track.SetFilter(gdb::NullFilter_t(7));
  track.SetColor(gdb::Color_t::Red);
  track.SetLinkFiles({L"/a.gpx"});
  // Made on the heap so that it can be destroyed while the original lives on. If the two shared
  // one filter, the call after the delete would use a dead object.
  auto* copy = new gdb::Track_t(track);
  EXPECT_NE(&copy->GetFilter(), &track.GetFilter());
  EXPECT_EQ(dynamic_cast<gdb::NullFilter_t&>(copy->GetFilter()).GetFlag(), 7u);
  EXPECT_EQ(copy->GetSummary().GetPointCount(), 2u);
  EXPECT_EQ(copy->GetColor(), gdb::Color_t::Red);
  delete copy;
  EXPECT_FALSE(track.GetFilter().Filter(track, Point(2)));  // still ours after the copy went

  gdb::Track_t assigned;
  assigned = track;
  const gdb::Track_t& same = assigned;
  // Self-assignment must not release the filter or points before copying them; the count of 3
  // below shows that they survive.
  assigned = same;  // to itself
  EXPECT_EQ(assigned.GetSummary().GetPointCount(), 3u);
  EXPECT_NE(&assigned.GetFilter(), &track.GetFilter());
  // Resetting brings back the default filter, with flag 1, in this track alone; the source keeps
  // its 7.
  assigned.ResetFilter();
  EXPECT_EQ(dynamic_cast<gdb::NullFilter_t&>(assigned.GetFilter()).GetFlag(), 1u);
  EXPECT_EQ(dynamic_cast<gdb::NullFilter_t&>(track.GetFilter()).GetFlag(), 7u);
}

}  // namespace
