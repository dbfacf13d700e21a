/*
 * Checks bearings, lengths, subdivision and pole handling of the geodesy code against known
 * values. Positions are given in integer units, a full circle being 2^32 of them, while lengths
 * are in metres and bearings in degrees. Tolerances are wide where the reference is approximate
 * and absent where the result must be exact.
 */
#include "GEO_Geodesy.h"

#include <gtest/gtest.h>

namespace {

// 2^32 / 360 units make a degree. The cast truncates, so half a unit is added away from zero
// first: Deg(1) is 11930465 and Deg(-1) is -11930465.
constexpr std::int32_t Deg(double d) { return static_cast<std::int32_t>(d * 11930464.711111112 + (d >= 0 ? 0.5 : -0.5)); }

TEST(Geodesy, BearingsAndLengths) {
  const geo::Position_t origin(0, 0);
  struct Case {
    geo::Position_t to;
    double bearing;
  } const cases[] = {
      {geo::Position_t(0, 11930465), 90}, {geo::Position_t(Deg(1), 0), 0},
      {geo::Position_t(Deg(-1), 0), 180}, {geo::Position_t(0, -11930465), 270},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(geo::GreatCircleArc_t(geo::Segment_t(origin, c.to)).GetBearing(), c.bearing, 1e-9);
  }
  // One degree of the equator: 6378137 m * pi / 180 = 111319.5 m.
  EXPECT_NEAR(geo::GreatCircleArc_t(geo::Segment_t(origin, geo::Position_t(0, 11930465))).GetLength(), 111319.5, 0.1);
  // London to Paris, about 343.5 km on the ellipsoid.
  const geo::Position_t london(Deg(51.5074), Deg(-0.1278)), paris(Deg(48.8566), Deg(2.3522));
  const geo::GreatCircleArc_t arc(geo::Segment_t(london, paris));
  EXPECT_NEAR(arc.GetLength(), 343.5e3, 1e3);
  EXPECT_NEAR(arc.GetBearing(), 148.1, 0.2);
  const geo::GreatCircleArc_t tiny(geo::Segment_t(origin, geo::Position_t(0, 0)));
  EXPECT_EQ(tiny.GetBearing(), 0);
  EXPECT_NEAR(tiny.GetLength(), 0, 1e-6);
}

TEST(Geodesy, Subdivision) {
  EXPECT_EQ(geo::Segment_t(geo::Position_t(1, 1, 3.0), geo::Position_t(1, 1, 3.0)).Subdivide().size(), 1u);
  // Only the altitude differs, yet both ends are kept; fully equal ends collapse to one point.
  EXPECT_EQ(geo::Segment_t(geo::Position_t(1, 1, 3.0), geo::Position_t(1, 1, 4.0)).Subdivide().size(), 2u);
  const geo::Position_t start(0, 0);
  // Metres become degrees through the equatorial radius: 10 km is about 0.0898 degrees.
  const geo::Position_t tenKm(geo::DegreesToUnits(10000 / 6378137.0 * 57.29577951308238), 0);
  EXPECT_EQ(geo::Segment_t(start, tenKm).Subdivide().size(), 2u);
  const geo::Position_t hundredKm(geo::DegreesToUnits(100000 / 6378137.0 * 57.29577951308238), 0);
  const auto points = geo::Segment_t(start, hundredKm).Subdivide();
  // Steps of 18 km fit five times into 100 km and leave 10 km: six legs, seven points.
  ASSERT_EQ(points.size(), 7u);
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const double gap = geo::GreatCircleArc_t(geo::Segment_t(points[i - 1], points[i])).GetLength();
    EXPECT_NEAR(gap, 18000, 5);
  }
  EXPECT_NEAR(geo::GreatCircleArc_t(geo::Segment_t(points[5], points[6])).GetLength(), 10000, 5);
  EXPECT_EQ(points.back(), hundredKm);
}

TEST(Geodesy, VectorsAndPoles) {
  // The vector has length 2, so this also shows that the input need not be normalised.
  EXPECT_EQ(geo::Position_t(geo::Vector_t{0, 0, 2}, {}).GetLatitude(), 0x40000000);
  EXPECT_EQ(geo::Position_t(geo::Vector_t{0, 0, -1}, {}).GetLatitude(), -0x40000000);
  EXPECT_EQ(geo::Position_t(geo::Vector_t{0, 0, 1}, {}).GetLongitude(), 0);
  // Every direction is south at the pole, so the basis there is a convention: east along x and
  // north along y.
  const auto [north, east] = geo::TangentBasis(geo::Vector_t{0, 0, 1});
  EXPECT_EQ(east.x, 1);
  EXPECT_EQ(north.y, 1);
  EXPECT_EQ(geo::AndoyerCorrection(0.5, 0.5, 0.001), 0);  // short arcs need no correction
}

}  // namespace
