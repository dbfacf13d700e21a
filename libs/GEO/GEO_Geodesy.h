// Great-circle arithmetic on positions: arc length (with a first-order
// flattening correction), initial bearing, and the vectors they rest on.
#pragma once

#include "GEO_Position.h"

#include <utility>

namespace geo {

constexpr double kFlattening = 0.0033528106647474805;
constexpr double kSubdivisionStep = 0.0028221406971973163;  // 18 km on the sphere
constexpr double kCorrectionThreshold = 0.00290435536;
constexpr double kDegreesPerRadian = 57.29577951308238;

Vector_t CrossProduct(const Vector_t& u, const Vector_t& v);
double DotProduct(const Vector_t& u, const Vector_t& v);
double Length(const Vector_t& v);
// The north and east unit vectors of the plane tangent at the unit vector u.
std::pair<Vector_t, Vector_t> TangentBasis(const Vector_t& u);
// The flattening term of an arc, from the sines of its end latitudes and its angle.
double AndoyerCorrection(double s1, double s2, double sigma);

class GreatCircleArc_t {
 public:
  explicit GreatCircleArc_t(const Segment_t& segment);
  const Position_t& GetStart() const { return m_start; }
  // Metres along the arc.
  double GetLength() const { return m_length; }
  // Initial course in degrees clockwise from north, in [0, 360).
  double GetBearing() const { return m_bearing; }

 private:
  Position_t m_start;
  double m_length;
  double m_bearing;
};

}  // namespace geo
