/*
 * Converts angles to 32-bit units and does the arithmetic on positions. Longitudes wrap by
 * unsigned overflow, while latitudes pass through CheckLatitude whenever a position is built or
 * its latitude set. Subtracting, dividing and adding together let a caller find a point part of
 * the way between two others, with an altitude only where both operands have one.
 */
#include "GEO_Position.h"

#include "GLO_Exception.h"

#include <cmath>

namespace geo {

namespace {

std::int32_t ToUnits(double x, double halfCircle, double unitsPer) {
  // Wraps by whole circles: 190 degrees becomes -170, and 180 becomes -180.
  const double wrapped = x - std::floor((x + halfCircle) / (2 * halfCircle)) * (2 * halfCircle);
  double v = wrapped * unitsPer;
  // Rounding can still reach 2^31, as for 179.99999999 degrees. Going through 64 bits and unsigned
  // turns that into -2^31 rather than overflowing.
  v = std::trunc(v >= 0 ? v + 0.5 : v - 0.5);
  // Exactly half the circle is the same meridian as minus half.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
}

void CheckLatitude(std::int32_t latitude) {
  if (latitude < kLatitudeMin || latitude > kLatitudeMax) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
}

}  // namespace

std::int32_t DegreesToUnits(double degrees) { return ToUnits(degrees, 180.0, kUnitsPerDegree); }
std::int32_t RadiansToUnits(double radians) { return ToUnits(radians, kPi, kUnitsPerRadian); }

Position_t::Position_t(std::int32_t latitude, std::int32_t longitude, const Altitude_t& altitude)
    : m_latitude(latitude), m_longitude(longitude), m_altitude(altitude) {
  CheckLatitude(latitude);
}

void Position_t::SetLatitude(std::int32_t units) {
  CheckLatitude(units);
  m_latitude = units;
}

// The check sees the wrapped value: 91 degrees throws, but 361 is taken as 1.
void Position_t::SetLatitudeDegrees(double degrees) { SetLatitude(DegreesToUnits(degrees)); }
void Position_t::SetLongitudeDegrees(double degrees) { m_longitude = DegreesToUnits(degrees); }
void Position_t::SetLatitudeRadians(double radians) { SetLatitude(RadiansToUnits(radians)); }
void Position_t::SetLongitudeRadians(double radians) { m_longitude = RadiansToUnits(radians); }

bool Position_t::operator==(const Position_t& o) const {
  if (m_latitude != o.m_latitude || m_longitude != o.m_longitude) return false;
  if (m_altitude.IsSet() != o.m_altitude.IsSet()) return false;
  return !m_altitude.IsSet() || m_altitude.Get() == o.m_altitude.Get();
}

Delta_t operator-(const Position_t& a, const Position_t& b) {
  Delta_t d;
  d.latitude = static_cast<std::uint32_t>(a.GetLatitude()) - static_cast<std::uint32_t>(b.GetLatitude());
  d.longitude = static_cast<std::uint32_t>(a.GetLongitude()) - static_cast<std::uint32_t>(b.GetLongitude());
  if (a.GetAltitude().IsSet() && b.GetAltitude().IsSet()) d.altitude = a.GetAltitude().Get() - b.GetAltitude().Get();
  return d;
}

// Components divide as unsigned numbers: 20 degrees halves to 10, but -10 counts as 350 and halves
// to 175. Subtract the south-western position from the north-eastern one before dividing.
Delta_t operator/(const Delta_t& d, double divisor) {
  const auto divide = [divisor](std::uint32_t v) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(v / divisor)));
  };
  Delta_t r;
  r.latitude = divide(d.latitude);
  r.longitude = divide(d.longitude);
  if (d.altitude.IsSet()) r.altitude = d.altitude.Get() / divisor;
  return r;
}

// The longitude may wrap, but a latitude beyond a pole throws from the constructor.
Position_t operator+(const Position_t& p, const Delta_t& d) {
  Altitude_t altitude;
  if (p.GetAltitude().IsSet() && d.altitude.IsSet()) altitude = p.GetAltitude().Get() + d.altitude.Get();
  return Position_t(static_cast<std::int32_t>(static_cast<std::uint32_t>(p.GetLatitude()) + d.latitude),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(p.GetLongitude()) + d.longitude), altitude);
}

// The result refers to one of the operands, so it must not outlive a temporary passed in.
const Altitude_t& LargerAltitude(const Altitude_t& a, const Altitude_t& b) {
  if (!b.IsSet()) return a;
  if (!a.IsSet()) return b;
  return b.Get() > a.Get() ? b : a;
}

const Altitude_t& SmallerAltitude(const Altitude_t& a, const Altitude_t& b) {
  // Absent counts as the smallest, so it wins here, whereas LargerAltitude passes it over.
  if (!a.IsSet()) return a;
  if (!b.IsSet()) return b;
  return b.Get() < a.Get() ? b : a;
}

}  // namespace geo
