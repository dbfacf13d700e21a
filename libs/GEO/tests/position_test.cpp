/*
 * Checks the arithmetic of positions and boxes in integer units, where 0x40000000 is 90 degrees
 * and longitude fills the whole signed 32-bit range. Longitudes wrap at the 180th meridian, while
 * a latitude beyond a pole throws. The box tests build on this: a box whose west is numerically
 * greater than its east crosses that meridian. Altitudes are optional, and the tests fix what
 * happens when only one side has one.
 */
#include "GEO_Box.h"
#include "GEO_Position.h"
#include "GLO_Exception.h"

#include <gtest/gtest.h>

namespace {

// Rounds to the nearest unit, halves away from zero, because the cast alone would cut towards
// zero.
constexpr std::int32_t Deg(double d) { return static_cast<std::int32_t>(d * 11930464.711111112 + (d >= 0 ? 0.5 : -0.5)); }

TEST(Position, LatitudeLimits) {
  EXPECT_NO_THROW(geo::Position_t(0x40000000, 0));
  EXPECT_NO_THROW(geo::Position_t(-0x40000000, 0));
  EXPECT_THROW(geo::Position_t(0x40000001, 0), glo::OutOfRange_t);
  geo::Position_t p(5, 6);
  EXPECT_THROW(p.SetLatitude(-0x40000001), glo::OutOfRange_t);
  // The refused value must not have been stored.
  EXPECT_EQ(p.GetLatitude(), 5);
  p.SetLatitudeDegrees(90);
  EXPECT_EQ(p.GetLatitude(), 0x40000000);
  // The excess of 0.0000001 degrees is about 1.2 units, enough to land on 0x40000001, one past the
  // pole.
  EXPECT_THROW(p.SetLatitudeDegrees(90.0000001), glo::OutOfRange_t);
  EXPECT_THROW(p.SetLatitudeDegrees(200), glo::OutOfRange_t);  // wraps to -160 first
  EXPECT_EQ(p.GetLatitude(), 0x40000000);
}

// Whole turns drop out: 359 degrees is stored as -1 degree, and 180, -180 and 540 all become
// -2^31, since +2^31 does not fit.
TEST(Position, DegreesToUnitsTable) {
  struct Case {
    double degrees;
    std::int32_t units;
  } const cases[] = {
      {180, -0x7FFFFFFF - 1}, {-180, -0x7FFFFFFF - 1}, {359, -11930465}, {1, 11930465}, {-1, -11930465},
      {190, Deg(-170)},      {0, 0},                  {540, -0x7FFFFFFF - 1},
  };
  for (const Case& c : cases) {
    geo::Position_t p;
    p.SetLongitudeDegrees(c.degrees);
    EXPECT_EQ(p.GetLongitude(), c.units) << c.degrees;
  }
  geo::Position_t p;
  // Slightly less than pi, but by far less than half a unit, so it rounds to 2^31 and wraps to
  // -2^31.
  p.SetLongitudeRadians(3.14159265358979);
  EXPECT_EQ(p.GetLongitude(), -0x7FFFFFFF - 1);
}

TEST(Position, EqualityAndArithmetic) {
  EXPECT_EQ(geo::Position_t(1, 2), geo::Position_t(1, 2));
  EXPECT_FALSE(geo::Position_t(1, 2, 5.0) == geo::Position_t(1, 2));
  EXPECT_EQ(geo::Position_t(1, 2, 5.0), geo::Position_t(1, 2, 5.0));
  // Longitudes subtract modulo 2^32: 0x80000000 - 0x7FFFFFFF = 1, not almost a full turn.
  const geo::Delta_t d = geo::Position_t(10, -0x7FFFFFFF - 1, 8.0) - geo::Position_t(4, 0x7FFFFFFF, 2.0);
  EXPECT_EQ(d.latitude, 6u);
  EXPECT_EQ(d.longitude, 1u);  // across the 180th meridian
  EXPECT_DOUBLE_EQ(d.altitude.Get(), 6.0);
  const geo::Delta_t half = d / 2.0;
  EXPECT_EQ(half.latitude, 3u);
  // The half unit is dropped: 1 / 2 gives 0.
  EXPECT_EQ(half.longitude, 0u);
  const geo::Position_t sum = geo::Position_t(0, 0x7FFFFFFF) + d;
  EXPECT_EQ(sum.GetLongitude(), -0x7FFFFFFF - 1);
  EXPECT_FALSE(sum.GetAltitude().IsSet());  // only one side had an altitude
  // Latitude does not wrap: six units past the north pole is an error.
  EXPECT_THROW(geo::Position_t(0x40000000, 0) + d, glo::OutOfRange_t);
}

TEST(Box, AccrossTheAntimeridian) {
  // The segment runs the short way, 20 degrees across the 180th meridian, so its eastern end at
  // -170 becomes the box's east side.
  const geo::Box_t b(geo::Segment_t(geo::Position_t(Deg(10), Deg(170)), geo::Position_t(Deg(20), Deg(-170))));
  EXPECT_EQ(b.North(), Deg(20));
  EXPECT_EQ(b.East(), Deg(-170));
  EXPECT_EQ(b.South(), Deg(10));
  EXPECT_EQ(b.West(), Deg(170));
  EXPECT_TRUE(b.ContainsLongitude(-0x7FFFFFFF - 1));
  EXPECT_FALSE(b.ContainsLongitude(0));
  EXPECT_TRUE(b.ContainsLongitude(Deg(170)));
  EXPECT_TRUE(b.ContainsLongitude(Deg(-170)));
  EXPECT_TRUE(b.Contains(geo::Position_t(Deg(15), Deg(179))));
  EXPECT_FALSE(b.Contains(geo::Position_t(Deg(21), Deg(179))));
}

TEST(Box, EmptyBoxes) {
  const geo::Box_t empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_THROW(empty.North(), glo::OutOfRange_t);
  EXPECT_THROW(empty.Centre(), glo::OutOfRange_t);
  // An empty box is not a box at (0, 0): it does not hold even the default position.
  EXPECT_FALSE(empty.Contains(geo::Position_t()));
  const geo::Box_t b(10, 0, 10, 0);
  EXPECT_FALSE(empty.Intersects(b));
  // An empty operand adds nothing to a union, whichever side it stands on.
  EXPECT_EQ(geo::Box_t::Union(empty, b).North(), 10);
  EXPECT_EQ(geo::Box_t::Union(b, empty).West(), 0);
}

TEST(Box, UnionTable) {
  struct Case {
    double aw, ae, bw, be;
    double west, east;
  } const cases[] = {
      {170, 175, -175, -170, 170, -170},  // bridges the smaller gap, across 180
      {0, 90, 90, 180, 0, 180},           // overlapping at 90 E
      {10, 20, 30, 40, 10, 40},
      {30, 40, 10, 20, 10, 40},
      {5, 5, 5, 5, 5, 5},
      {10, 20, 10, 20, 10, 20},
      {0, 270, 180, 90, -180, 180},       // each holds both ends of the other: the whole circle
  };
  for (const Case& c : cases) {
    // The arguments are north, south, east, west, so the table's west and east columns are passed
    // in reverse.
    const geo::Box_t a(Deg(10), Deg(0), Deg(c.ae), Deg(c.aw));
    const geo::Box_t b(Deg(20), Deg(-5), Deg(c.be), Deg(c.bw));
    const geo::Box_t u = geo::Box_t::Union(a, b);
    geo::Position_t w, e;
    w.SetLongitudeDegrees(c.west);
    e.SetLongitudeDegrees(c.east);
    // SetLongitudeDegrees stores 180 as -2^31, the same as -180. A whole circle must therefore be
    // compared with the two integer extremes, -2^31 and 2^31 - 1, or its sides would look equal.
    EXPECT_EQ(u.West(), c.west == -180 ? -0x7FFFFFFF - 1 : w.GetLongitude()) << c.aw << " " << c.bw;
    EXPECT_EQ(u.East(), c.east == 180 && c.west == -180 ? 0x7FFFFFFF : e.GetLongitude()) << c.aw << " " << c.bw;
    EXPECT_EQ(u.North(), Deg(20));
    EXPECT_EQ(u.South(), Deg(-5));
  }
}

TEST(Box, Altitudes) {
  geo::Box_t oneSided(geo::Position_t(10, 10, 5.0), geo::Position_t(0, 0));
  oneSided.Normalise();
  // An altitude on one corner alone gives no range, so Normalise drops it.
  EXPECT_FALSE(oneSided.MaxAltitude().IsSet());
  geo::Box_t swapped(geo::Position_t(10, 10, 1.0), geo::Position_t(0, 0, 9.0));
  swapped.Normalise();
  EXPECT_DOUBLE_EQ(swapped.MaxAltitude().Get(), 9.0);
  const geo::Box_t with(20, 0, 20, 0, 100.0, -3.0), without(30, 10, 30, 10);
  // The box without altitudes leaves the other's range as it is instead of pulling it to 0.
  const geo::Box_t u = geo::Box_t::Union(without, with);
  EXPECT_DOUBLE_EQ(u.MaxAltitude().Get(), 100.0);
  EXPECT_DOUBLE_EQ(u.MinAltitude().Get(), -3.0);
  EXPECT_DOUBLE_EQ(u.AltitudeRange().Get(), 103.0);
  EXPECT_EQ(u.Centre().GetLatitude(), 15);
  // Midway between the limits: (100 + -3) / 2 = 48.5; the latitude is likewise (30 + 0) / 2 = 15.
  EXPECT_DOUBLE_EQ(u.Centre().GetAltitude().Get(), 48.5);
}

}  // namespace
