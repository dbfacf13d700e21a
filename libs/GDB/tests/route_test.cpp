// Route records: appending points, bounds, links, equality and the routing
// preferences they carry.
#include "GDB_Database.h"
#include "GDB_Route.h"

#include <gtest/gtest.h>

#include "CpuTime.h"

#include <cstdint>
#include <vector>

namespace {

// A full circle is 2^32 units, so one degree is 4294967296 / 360, rounded up to 11930465. Through
// that rounding 180 * kDeg gives 2147483700, past the largest int32 of 2147483647, so longitudes
// given to At have to stay below 180.
const std::int32_t kDeg = 11930465;  // about one degree in position units

// The products are made in double and cut toward zero: half a degree is 5965232.5 and becomes
// 5965232. Expected positions are therefore best built with At as well, from the same degrees.
geo::Position_t At(double latDeg, double lonDeg) {
  return geo::Position_t(static_cast<std::int32_t>(latDeg * kDeg), static_cast<std::int32_t>(lonDeg * kDeg));
}

gdb::Waypoint_t WaypointAt(const geo::Position_t& p) {
  gdb::Waypoint_t w;
  w.SetPosition(p);
  return w;
}

// The tests count on SetPoints giving the link its bounds too, since they read GetBounds from the
// result with no further call.
gdb::Path_t LinkThrough(const std::vector<geo::Position_t>& points) {
  gdb::Path_t link;
  link.SetPoints(points);
  return link;
}

TEST(GdbRoute, AppendReplacesThePreviousLinkAndRecomputesBounds) {
  gdb::Route_t route;
  // The two links lie far apart, around 10 and around 50 degrees, so the bounds show which of them
  // the route took.
  const gdb::Path_t own = LinkThrough({At(10, 10), At(11, 11)});
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"A"), own), LinkThrough({At(50, 50), At(51, 51)}));
  // Nothing before the first point: it keeps the link it came with.
  ASSERT_EQ(route.GetPoints().size(), 1u);
  EXPECT_EQ(route.GetPoints().front().GetLink().GetPoints(), own.GetPoints());
  // Had the link passed beside the point been counted, north would be 51 degrees here and not 11.
  EXPECT_EQ(route.GetBounds().North(), own.GetBounds().North());

  const gdb::Path_t between = LinkThrough({At(-5, 20), At(-6, 21)});
  // The second argument leads from the point before to the new one, so it becomes the link of A
  // and displaces the one A brought. B comes with a default link, which adds nothing to the
  // bounds.
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"B"), gdb::Path_t()), between);
  EXPECT_EQ(route.GetPoints().front().GetLink().GetPoints(), between.GetPoints());
  // The new link lies wholly south of the old one, so north has to fall from 11 to -5 degrees.
  // Only extending the bounds by each new link would leave 11 here.
  EXPECT_EQ(route.GetBounds().North(), between.GetBounds().North());
  EXPECT_EQ(route.GetBounds().South(), between.GetBounds().South());
  EXPECT_EQ(route.GetBounds().West(), between.GetBounds().West());
}

// A route read point by point (from a file, an ADM file or a unit) is
// appended to a point at a time: each append costs the same however long
// the route, and the bounds are those the whole route's links make, also
// after the points were changed in place, a link replaced or the bounds set.
TEST(GdbRoute, AppendingCostsTheSameHoweverLongTheRouteAndKeepsTheBoundsOfItsLinks) {
  // Flattens a box so that EXPECT_EQ can compare and print it. An empty box becomes an empty
  // vector, so two empty boxes are equal whatever their corners hold.
  const auto box = [](const geo::Box_t& b) {
    return b.IsEmpty() ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{b.North(), b.South(), b.East(), b.West()};
  };
  // The union of every link's bounds, in the order of the points.
  const auto whole = [&](const gdb::Route_t& route) {
    // Starts from an empty box and takes in the link of each point, which makes it the slow but
    // plain reference for the bounds the route keeps up while appending.
    geo::Box_t bounds;
    for (const gdb::RoutePoint_t& point : route.GetPoints()) bounds.Extend(point.GetLink().GetBounds());
    return box(bounds);
  };
  // Points that come without a link of their own, and points that bring
  // one (which the next append replaces), alone or mixed.
  const struct {
    const char* what;
    // Also the divisor of the remainder taken in the loop, which is why 0 is tested for there
    // first.
    int ownLinkEvery;  // 0: never
  } kShapes[] = {{"no own links", 0}, {"every point its own link", 1}, {"every fifth point its own link", 5}};
  gdb::Route_t route;
  for (const auto& shape : kShapes) {
    SCOPED_TRACE(shape.what);
    gdb::Route_t made;
    // Processor time: a loaded machine stretches the wall clock, not this.
    const tst::CpuTimer_t timer;
    for (int i = 0; i < 50000; ++i) {
      // Links east and west, across the antimeridian too.
      const double lon = (i % 7 == 0 ? 179.5 : -179.5) + (i % 13) * 0.01;
      // With 5 the points 0, 5, 10 and so on bring a link. The test for 0 comes first because i %
      // 0 is undefined.
      const bool own = shape.ownLinkEvery != 0 && i % shape.ownLinkEvery == 0;
      // The minus binds before the remainder, so own links lie between 0 and -70 degrees, while
      // the links passed beside the points lie between 0 and 79.5. An own link counts only while
      // its point is the last one. With a link on every point, the last i of 49999 leaves -49999 %
      // 70 = -19, so south must end at -20 degrees and not at -70. Every third append passes a
      // default link, so the link before it is replaced by an empty one.
      made.AppendPoint(
          gdb::RoutePoint_t(gdb::WaypointId_t(L"P"), own ? LinkThrough({At(-i % 70, lon), At(-i % 70 - 1, lon)})
                                                         : gdb::Path_t()),
          i % 3 == 0 ? gdb::Path_t() : LinkThrough({At(i % 80, lon), At(i % 80 + 0.5, lon + 0.2)}));
    }
    // A route whose bounds were made anew at each append took minutes.
    EXPECT_TRUE(timer.Spent().Within(5.0));
    // Compared once after the loop and outside the timed part, because whole() walks all the
    // points.
    EXPECT_EQ(box(made.GetBounds()), whole(made));
    // The route without own links serves the three cases below, each of which works on its own
    // copy.
    if (shape.ownLinkEvery == 0) route = made;
  }

  gdb::Route_t changed = route;
  // GetPoints hands out the points themselves, so this edit goes past AppendPoint. The next append
  // has to notice it: the new link reaches down to -61 degrees, while no other link of this route
  // lies south of 0.
  changed.GetPoints().front().SetLink(LinkThrough({At(-60, 10), At(-61, 11)}));
  changed.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"Q"), gdb::Path_t()), gdb::Path_t());
  EXPECT_EQ(box(changed.GetBounds()), whole(changed));
  gdb::Route_t replaced = route;
  // R brings a link reaching 86 degrees north, and appending S swaps it for an empty one. North
  // must then fall back to the 79.5 degrees of the remaining links.
  replaced.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"R"), LinkThrough({At(85, 0), At(86, 1)})), gdb::Path_t());
  replaced.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"S"), gdb::Path_t()), gdb::Path_t());
  EXPECT_EQ(box(replaced.GetBounds()), whole(replaced));
  gdb::Route_t stored = route;
  // The box set here lies near longitude 0, far from the links around 180 degrees. If the next
  // append kept it or merged it in, the comparison would fail.
  stored.SetBounds(geo::Box_t(At(1, 1), At(0, 0)));
  stored.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"T"), gdb::Path_t()), gdb::Path_t());
  EXPECT_EQ(box(stored.GetBounds()), whole(stored));
}

TEST(GdbRoute, DefaultLinksLeaveTheBoundsEmpty) {
  gdb::Route_t route;
  // A default link has no points and must not count as a link at position 0, 0, which would make
  // the bounds a single point instead of empty.
  for (int i = 0; i < 50; ++i) route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"P"), gdb::Path_t()), gdb::Path_t());
  EXPECT_TRUE(route.GetBounds().IsEmpty());
  route.ClearPoints();
  EXPECT_TRUE(route.GetPoints().empty());
  // No colour was set, so this is the default, and clearing the points leaves it alone.
  EXPECT_EQ(route.GetColor(), gdb::Color_t::Magenta);
}

TEST(GdbRoute, LinksBetweenWaypointsOfTheDatabase) {
  gdb::Database_t db(L"", 15);
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), WaypointAt(At(0, 0)));
  db.InsertWaypoint(gdb::WaypointId_t(L"B"), WaypointAt(At(0, 1)));
  // Same shares the position of A, for the link of no length below. Far lies 3 degrees away, far
  // enough for the great circle to be cut into steps.
  db.InsertWaypoint(gdb::WaypointId_t(L"Same"), WaypointAt(At(0, 0)));
  db.InsertWaypoint(gdb::WaypointId_t(L"Far"), WaypointAt(At(0, 3)));

  const gdb::Path_t direct(gdb::WaypointId_t(L"a"), gdb::WaypointId_t(L"b"), db);  // found without case
  EXPECT_EQ(direct.GetType(), gdb::Path_t::Direct);
  // Has to stop the test when it fails, as front() and back() need points to be there.
  ASSERT_GE(direct.GetPoints().size(), 2u);
  EXPECT_EQ(direct.GetPoints().front(), At(0, 0));
  EXPECT_EQ(direct.GetPoints().back(), At(0, 1));
  EXPECT_EQ(direct.GetBounds().West(), 0);
  EXPECT_EQ(direct.GetBounds().East(), At(0, 1).GetLongitude());
  // About 334 km: the great circle is cut into steps of at most 18 km.
  EXPECT_GE(gdb::Path_t(gdb::WaypointId_t(L"A"), gdb::WaypointId_t(L"Far"), db).GetPoints().size(), 20u);

  // Start and end fall on the same position, which is stored once and not as two equal points.
  const gdb::Path_t still(gdb::WaypointId_t(L"A"), gdb::WaypointId_t(L"Same"), db);
  ASSERT_EQ(still.GetPoints().size(), 1u);
  EXPECT_EQ(still.GetPoints().front(), At(0, 0));

  // The fourth argument picks the constructor. Even an empty list of positions between gives a
  // Through link with just the two ends, where leaving it out gives a Direct one cut into steps.
  const gdb::Path_t through(gdb::WaypointId_t(L"A"), gdb::WaypointId_t(L"B"), db, {});
  EXPECT_EQ(through.GetType(), gdb::Path_t::Through);
  EXPECT_EQ(through.GetDirection(), 1u);
  EXPECT_EQ(through.GetPoints(), (std::vector<geo::Position_t>{At(0, 0), At(0, 1)}));
  const gdb::Path_t via(gdb::WaypointId_t(L"A"), gdb::WaypointId_t(L"B"), db, {At(2, 0.5)});
  // The given positions go between the two ends in their order, and the bounds cover them as well:
  // north is the 2 degrees of the middle point, though both ends lie on the equator.
  EXPECT_EQ(via.GetPoints(), (std::vector<geo::Position_t>{At(0, 0), At(2, 0.5), At(0, 1)}));
  EXPECT_EQ(via.GetBounds().North(), At(2, 0).GetLatitude());

  // The first case lacks the start and the second the end, one for each constructor.
  EXPECT_THROW(gdb::Path_t(gdb::WaypointId_t(L"Missing"), gdb::WaypointId_t(L"B"), db), glo::Assert_t);
  EXPECT_THROW(gdb::Path_t(gdb::WaypointId_t(L"A"), gdb::WaypointId_t(L"Missing"), db, {}), glo::Assert_t);
}

TEST(GdbRoute, GetWaypoint) {
  gdb::Database_t db(L"", 15);
  db.InsertWaypoint(gdb::WaypointId_t(L"A"), WaypointAt(At(1, 2)));
  gdb::Route_t route;
  // A route point holds only the identifier of its waypoint. Appending does not look it up, so a
  // name the database lacks goes in unnoticed and fails when the waypoint is asked for.
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"a"), gdb::Path_t()), gdb::Path_t());
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"Gone"), gdb::Path_t()), gdb::Path_t());
  // The point says a and the database holds A: the lookup ignores case.
  EXPECT_EQ(route.GetWaypoint(route.GetPoints().begin(), db).GetPosition(), At(1, 2));
  try {
    route.GetWaypoint(std::next(route.GetPoints().begin()), db);
    FAIL();
  } catch (const gdb::KeyNotFound_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Waypoint: Gone does not exist.");
  }
  // The end of the points is refused as a wrong call, with another exception than a waypoint that
  // is not there.
  EXPECT_THROW(route.GetWaypoint(route.GetPoints().end(), db), glo::Assert_t);
}

TEST(GdbRoute, Equality) {
  // Points with default links, so that the routes differ only in what each case changes.
  auto point = [](const std::wstring& name) { return gdb::RoutePoint_t(gdb::WaypointId_t(name), gdb::Path_t()); };
  gdb::Route_t a;
  a.AppendPoint(point(L"Home"), gdb::Path_t());
  a.AppendPoint(point(L"Work"), LinkThrough({At(1, 1), At(2, 2)}));
  a.SetLinkFiles({L"/maps/a.gpx"});

  gdb::Route_t b;
  b.AppendPoint(point(L"HOME"), gdb::Path_t());
  b.AppendPoint(point(L"work"), gdb::Path_t());  // other links
  b.SetLinkFiles({L"/maps/a.gpx"});
  b.SetDescription(L"other text");
  b.SetPreferences(gdb::RoutePreferences_t());
  // Waypoint names compare without case. Links, description and preferences do not count, so two
  // routes that are equal may still have different bounds.
  EXPECT_TRUE(a == b);

  // Each case below copies b, which equals a, and changes one thing, so a failure names the
  // property that was ignored.
  gdb::Route_t colour = b;
  colour.SetColor(gdb::Color_t::Red);
  EXPECT_FALSE(a == colour);
  gdb::Route_t files = b;
  // Unlike waypoint names, link files compare with case.
  files.SetLinkFiles({L"/maps/A.gpx"});
  EXPECT_FALSE(a == files);
  gdb::Route_t timed = b;
  timed.GetPoints().front().SetFirstTime(glo::Time_t(std::int64_t{1000}));
  EXPECT_FALSE(a == timed);
  gdb::Route_t shorter = b;
  // The points left are equal one by one, so the number of points has to be compared too.
  shorter.GetPoints().pop_back();
  EXPECT_FALSE(a == shorter);
  gdb::Route_t renamed = b;
  renamed.GetPoints().back().SetWaypoint(gdb::WaypointId_t(L"Works"));
  EXPECT_FALSE(a == renamed);
}

TEST(GdbRoutePreferences, DefaultsAndClassValues) {
  gdb::RoutePreferences_t p;
  EXPECT_FALSE(p.GetOption1() || p.GetOption2() || p.GetOption3() || p.GetOption4() || p.GetOption5() ||
               p.GetOption6() || p.GetOption7());
  EXPECT_EQ(p.GetFirstWord(), 0u);
  EXPECT_EQ(p.GetSecondWord(), 0u);
  EXPECT_EQ(p.GetPreferenceByte(), 0u);
  // There are five class values, with indices 0 to 4.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(p.GetClassValue(i), 0.0);
  EXPECT_TRUE(p.AreaAvoidances().IsEmpty());
  EXPECT_TRUE(p.Avoidances().IsEmpty());

  p.SetClassValue(4, 27.5);
  EXPECT_EQ(p.GetClassValue(4), 27.5);
  EXPECT_THROW(p.SetClassValue(5, 1.0), glo::Assert_t);
  EXPECT_THROW(p.GetClassValue(5), glo::Assert_t);
  // The refused write to index 5 must not have reached its neighbour.
  EXPECT_EQ(p.GetClassValue(4), 27.5);
}

TEST(GdbRoutePreferences, AvoidancesByNameWithoutCase) {
  gdb::RouteAvoidances_t a;
  a.Add(L"Toll", 1, At(0, 0), At(1, 1), {At(0, 0), At(1, 1)}, {gdb::RouteAvoidance_t()});
  // Add does not look for a name already there, so both entries are kept although their names
  // differ only in case.
  a.Add(L"toll", 2, At(0, 0), At(1, 1), {}, {});
  EXPECT_TRUE(a.Contains(L"TOLL"));
  // Takes out the first match and not every match: of Toll and toll, the second is left.
  EXPECT_TRUE(a.Remove(L"TOLL"));
  ASSERT_EQ(a.Count(), 1u);
  EXPECT_EQ(a.Get(0).kind, 2u);  // the later entry stays
  // A name that is not found gives false and leaves the entries as they were.
  EXPECT_FALSE(a.Rename(L"Ferry", L"Boat"));
  EXPECT_EQ(a.GetName(0), L"toll");
  EXPECT_TRUE(a.Rename(L"TOLL", L"Road"));
  EXPECT_EQ(a.GetName(0), L"Road");
  // Renaming replaced the old name, so it can no longer be found.
  EXPECT_FALSE(a.Remove(L"toll"));
  EXPECT_THROW(a.GetName(1), glo::Assert_t);
  EXPECT_THROW(a.Get(1), glo::Assert_t);
  // A reference made without values has its words set to all ones, not to zero.
  EXPECT_EQ(gdb::RouteAvoidance_t().words[3], 0xFFFFFFFFu);
}

TEST(GdbRoutePreferences, CopiedDeeplyWithTheRoute) {
  gdb::Route_t first;
  gdb::RoutePreferences_t prefs;
  prefs.Avoidances().Add(L"Toll", 1, At(0, 0), At(1, 1), {}, {});
  prefs.AreaAvoidances().Add(L"Centre", geo::Box_t(At(1, 1), At(0, 0)));
  first.SetPreferences(prefs);

  // The copy must own its preferences. If both routes shared them, clearing the avoidances here
  // would bring the count of the first route to 0, and adding an area would bring it to 2.
  gdb::Route_t copy = first;
  copy.GetPreferences()->Avoidances().Clear();
  copy.GetPreferences()->AreaAvoidances().Add(L"More", geo::Box_t());
  EXPECT_EQ(first.GetPreferences()->Avoidances().Count(), 1u);
  EXPECT_EQ(first.GetPreferences()->AreaAvoidances().Count(), 1u);
  EXPECT_EQ(first.GetPreferences()->AreaAvoidances().Get(0).name, L"Centre");
}

}  // namespace
