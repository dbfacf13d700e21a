// Positions in 32-bit angle units (2^32 to the full circle) with an optional
// altitude, their differences and segments between them.
#pragma once

#include "GLO_Optional.h"

#include <cstdint>
#include <vector>

namespace geo {

constexpr double kPi = 3.14159265358979;  // the value every stored position was made with
constexpr double kUnitsPerDegree = 11930464.711111112;
constexpr double kUnitsPerRadian = 683565275.5764323;
constexpr std::int32_t kLatitudeMax = 0x40000000;
constexpr std::int32_t kLatitudeMin = -0x40000000;
constexpr std::int32_t kLongitudeMax = 0x7FFFFFFF;
constexpr std::int32_t kLongitudeMin = -0x7FFFFFFF - 1;
constexpr double kEarthRadius = 6378137.0;
constexpr double kEquatorCircumference = 40075016.68557844;
constexpr double kMetresPerUnitAtEquator = 0.009330691929342794;
constexpr double kMillimetreAngle = 1.567855942887398e-10;

using Altitude_t = glo::Optional_t<double>;

// An earth-centred vector: x to latitude 0 longitude 0, y to longitude 90 E, z to the north pole.
struct Vector_t {
  double x = 0, y = 0, z = 0;
};

class Position_t {
 public:
  Position_t() = default;
  // glo::OutOfRange_t for a latitude beyond +-90 degrees.
  Position_t(std::int32_t latitude, std::int32_t longitude, const Altitude_t& altitude = {});
  // The position in the direction of a vector (its length does not matter).
  Position_t(const Vector_t& direction, const Altitude_t& altitude);

  std::int32_t GetLatitude() const { return m_latitude; }
  std::int32_t GetLongitude() const { return m_longitude; }
  const Altitude_t& GetAltitude() const { return m_altitude; }
  double GetLatitudeDegrees() const { return m_latitude / kUnitsPerDegree; }
  double GetLongitudeDegrees() const { return m_longitude / kUnitsPerDegree; }

  // Latitude setters check the range after conversion and leave the
  // position unchanged on failure.
  void SetLatitude(std::int32_t units);
  void SetLongitude(std::int32_t units) { m_longitude = units; }
  void SetAltitude(const Altitude_t& altitude) { m_altitude = altitude; }
  void SetLatitudeDegrees(double degrees);
  void SetLongitudeDegrees(double degrees);
  void SetLatitudeRadians(double radians);
  void SetLongitudeRadians(double radians);

  Vector_t ToUnitVector() const;

  bool operator==(const Position_t& other) const;

 private:
  std::int32_t m_latitude = 0;
  std::int32_t m_longitude = 0;
  Altitude_t m_altitude;
};

// Angles to units: wrapped into [-180, 180) and rounded half away from zero.
std::int32_t DegreesToUnits(double degrees);
std::int32_t RadiansToUnits(double radians);

// The difference of two positions, components modulo 2^32.
struct Delta_t {
  std::uint32_t latitude = 0;
  std::uint32_t longitude = 0;
  Altitude_t altitude;
};

Delta_t operator-(const Position_t& a, const Position_t& b);
Delta_t operator/(const Delta_t& d, double divisor);
Position_t operator+(const Position_t& p, const Delta_t& d);

// Absent sorts below present; the first operand wins a tie.
const Altitude_t& LargerAltitude(const Altitude_t& a, const Altitude_t& b);
const Altitude_t& SmallerAltitude(const Altitude_t& a, const Altitude_t& b);

class Segment_t {
 public:
  Segment_t(const Position_t& start, const Position_t& end) : m_start(start), m_end(end) {}
  const Position_t& GetStart() const { return m_start; }
  const Position_t& GetEnd() const { return m_end; }
  // The start, points along the great circle at most 18 km apart, the end.
  std::vector<Position_t> Subdivide() const;

 private:
  Position_t m_start;
  Position_t m_end;
};

}  // namespace geo
