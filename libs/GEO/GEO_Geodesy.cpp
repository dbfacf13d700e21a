/*
 * Turns positions into unit vectors and back, and works out arc lengths, bearings and intermediate
 * points from them. The tangent basis at a point splits the direction to the far end into north
 * and east parts, which give the arc its bearing and Subdivide its next step. Altitudes play no
 * part in the arithmetic.
 */
#include "GEO_Geodesy.h"

#include <cmath>

namespace geo {

namespace {

Vector_t Scale(double k, const Vector_t& v) { return {k * v.x, k * v.y, k * v.z}; }
Vector_t Add(const Vector_t& a, const Vector_t& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

}  // namespace

Vector_t CrossProduct(const Vector_t& u, const Vector_t& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

double DotProduct(const Vector_t& u, const Vector_t& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }

double Length(const Vector_t& v) { return std::sqrt(DotProduct(v, v)); }

Vector_t Position_t::ToUnitVector() const {
  const double lat = m_latitude / kUnitsPerRadian;
  const double lon = m_longitude / kUnitsPerRadian;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

Position_t::Position_t(const Vector_t& d, const Altitude_t& altitude) : m_altitude(altitude) {
  SetLongitudeRadians(std::atan2(d.y, d.x));
  // Dividing by the horizontal length through atan2 makes the vector's own length cancel out.
  SetLatitudeRadians(std::atan2(d.z, std::sqrt(d.x * d.x + d.y * d.y)));
}

std::pair<Vector_t, Vector_t> TangentBasis(const Vector_t& u) {
  const double q = 1 - u.z * u.z;
  const double r = q < 0 ? 0 : std::sqrt(q);
  // At a pole every direction is north or south, so a fixed basis is used instead of dividing by a
  // vanishing r.
  if (r < kMillimetreAngle) return {Vector_t{0, u.z, 0}, Vector_t{1, 0, 0}};
  const Vector_t east{-u.y / r, u.x / r, 0};
  const Vector_t north{-east.y * u.z, east.x * u.z, r};
  return {north, east};
}

double AndoyerCorrection(double s1, double s2, double sigma) {
  const double sine = std::sin(sigma);
  // Short and nearly antipodal arcs both have a small sine; stopping here keeps 1 - c and 1 + c
  // away from zero below.
  if (sine <= kCorrectionThreshold) return 0;
  const double c = std::cos(sigma);
  const double f = (s1 + s2) * (s1 + s2) / (1 + c);
  const double g = (s1 - s2) * (s1 - s2) / (1 - c);
  // In radians, for the caller to scale by the radius. From equator to pole f and g are both 1,
  // which shortens the arc by about 16.8 km.
  return kFlattening / 4 * (3 * sine * (f - g) - sigma * (f + g));
}

GreatCircleArc_t::GreatCircleArc_t(const Segment_t& segment) : m_start(segment.GetStart()) {
  const Vector_t u = segment.GetStart().ToUnitVector();
  const Vector_t v = segment.GetEnd().ToUnitVector();
  const double sine = Length(CrossProduct(u, v));
  const double sigma = std::atan2(sine, DotProduct(u, v));
  m_length = kEarthRadius * sigma + kEarthRadius * AndoyerCorrection(u.z, v.z, sigma);
  double n = 1, e = 0;
  // Coincident or opposite ends give no direction and keep the bearing 0.
  if (sine > kMillimetreAngle) {
    const auto [north, east] = TangentBasis(u);
    n = DotProduct(v, north) / sine;
    e = DotProduct(v, east) / sine;
  }
  m_bearing = std::fmod(std::atan2(e, n) * kDegreesPerRadian, 360.0);
  if (m_bearing < 0) m_bearing += 360.0;
}

std::vector<Position_t> Segment_t::Subdivide() const {
  std::vector<Position_t> points{m_start};
  if (m_start == m_end) return points;
  Vector_t u = m_start.ToUnitVector();
  const Vector_t v = m_end.ToUnitVector();
  for (;;) {
    const double sine = Length(CrossProduct(u, v));
    if (sine <= kSubdivisionStep) break;
    const auto [north, east] = TangentBasis(u);
    // The unit tangent towards the end, taken afresh from each new point. A 45 km arc gets points
    // at 18 and 36 km, then its end.
    const Vector_t t = Add(Scale(DotProduct(v, north) / sine, north), Scale(DotProduct(v, east) / sine, east));
    u = Add(Scale(std::cos(kSubdivisionStep), u), Scale(std::sin(kSubdivisionStep), t));
    points.emplace_back(u, Altitude_t());
  }
  points.push_back(m_end);
  return points;
}

}  // namespace geo
