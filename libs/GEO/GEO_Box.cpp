/*
 * Builds, tests and merges boxes on a globe whose longitudes wrap. Longitudes are compared through
 * eastward distances modulo 2^32, so a span across the 180th meridian needs no special case. The
 * edge accessors go through NorthEast and SouthWest, which throw for an empty box, so the tests
 * and Union check for emptiness first. Only the segment constructor normalises; the others keep
 * their corners as given.
 */
#include "GEO_Box.h"

#include "GLO_Exception.h"

#include <utility>

namespace geo {

namespace {

// The distance going east from b to a: from 170 to -170 degrees it is 20 degrees. The casts come
// first because signed overflow is undefined.
std::uint32_t Diff(std::int32_t a, std::int32_t b) {
  return static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
}

}  // namespace

Box_t::Box_t(const Position_t& northEast, const Position_t& southWest)
    : m_empty(false), m_corner1(northEast), m_corner2(southWest) {}

Box_t::Box_t(std::int32_t north, std::int32_t south, std::int32_t east, std::int32_t west,
             const Altitude_t& maxAltitude, const Altitude_t& minAltitude)
    : m_empty(false), m_corner1(north, east, maxAltitude), m_corner2(south, west, minAltitude) {}

Box_t::Box_t(const Segment_t& segment) : m_empty(false), m_corner1(segment.GetStart()), m_corner2(segment.GetEnd()) {
  Normalise();
}

const Position_t& Box_t::NorthEast() const {
  if (m_empty) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  return m_corner1;
}

const Position_t& Box_t::SouthWest() const {
  if (m_empty) throw glo::OutOfRange_t(GLO_HERE, std::wstring());
  return m_corner2;
}

Delta_t Box_t::Size() const { return NorthEast() - SouthWest(); }

Position_t Box_t::Centre() const { return SouthWest() + Size() / 2.0; }

Altitude_t Box_t::AltitudeRange() const {
  if (MaxAltitude().IsSet() && MinAltitude().IsSet()) return MaxAltitude().Get() - MinAltitude().Get();
  return {};
}

bool Box_t::ContainsLongitude(std::int32_t longitude) const {
  if (m_empty) return false;
  // A longitude in the span lies less far past West than past East: with West 170 and East -170,
  // 180 is 10 past West but 350 past East. East is 0 past itself, hence its own test.
  return Diff(longitude, West()) < Diff(longitude, East()) || longitude == East();
}

bool Box_t::Contains(const Position_t& p) const {
  if (m_empty) return false;
  return South() <= p.GetLatitude() && p.GetLatitude() <= North() && ContainsLongitude(p.GetLongitude());
}

bool Box_t::LongitudesOverlap(const Box_t& o) const {
  if (m_empty || o.m_empty) return false;
  // Both directions are needed: a box strictly inside the other holds neither of the outer one's
  // ends.
  return ContainsLongitude(o.East()) || ContainsLongitude(o.West()) || o.ContainsLongitude(East()) ||
         o.ContainsLongitude(West());
}

bool Box_t::Intersects(const Box_t& o) const {
  if (m_empty || o.m_empty) return false;
  return North() >= o.South() && o.North() >= South() && LongitudesOverlap(o);
}

void Box_t::Normalise() {
  if (m_empty) return;
  if (m_corner1.GetLatitude() < m_corner2.GetLatitude()) {
    const std::int32_t lat = m_corner1.GetLatitude();
    m_corner1.SetLatitude(m_corner2.GetLatitude());
    m_corner2.SetLatitude(lat);
  }
  // A span over half a circle is swapped: east 170 with west -170 is 340 wide and becomes 20 wide.
  if (Diff(m_corner2.GetLongitude(), m_corner1.GetLongitude()) < Diff(m_corner1.GetLongitude(), m_corner2.GetLongitude())) {
    const std::int32_t lon = m_corner1.GetLongitude();
    m_corner1.SetLongitude(m_corner2.GetLongitude());
    m_corner2.SetLongitude(lon);
  }
  const Altitude_t& a1 = m_corner1.GetAltitude();
  const Altitude_t& a2 = m_corner2.GetAltitude();
  if (a1.IsSet() != a2.IsSet()) {
    m_corner1.SetAltitude({});
    m_corner2.SetAltitude({});
  } else if (a1.IsSet() && a1.Get() < a2.Get()) {
    // a1 refers into m_corner1, so its value is copied before that corner is overwritten.
    const Altitude_t low = a1;
    m_corner1.SetAltitude(a2);
    m_corner2.SetAltitude(low);
  }
}

Box_t Box_t::Union(const Box_t& a, const Box_t& b) {
  if (a.m_empty) return b;
  if (b.m_empty) return a;
  const std::int32_t north = std::max(a.North(), b.North());
  const std::int32_t south = std::min(a.South(), b.South());
  std::int32_t east, west;
  if (a.ContainsLongitude(b.East()) && a.ContainsLongitude(b.West()) && b.ContainsLongitude(a.East()) &&
      b.ContainsLongitude(a.West())) {
    // Boxes that hold each other's ends are either equal or together circle the globe.
    if (a.East() == a.West() && a.East() == b.East() && a.East() == b.West()) {
      east = west = a.East();
    } else if (a.West() == b.West() && a.East() == b.East()) {
      east = a.East();
      west = a.West();
    } else {
      west = kLongitudeMin;
      east = kLongitudeMax;
    }
  } else if (a.LongitudesOverlap(b)) {
    const std::uint32_t width = Diff(a.East(), a.West());
    // An end of b is taken only if it reaches beyond a: 0 to 10 with 5 to 20 gives 0 to 20.
    west = Diff(a.East(), b.West()) > width ? b.West() : a.West();
    east = Diff(b.East(), a.West()) > width ? b.East() : a.East();
  } else if (Diff(b.West(), a.East()) < Diff(a.West(), b.East())) {
    // The shorter gap is bridged: 0 to 10 and 30 to 40 give 0 to 40.
    west = a.West();
    east = b.East();
  } else {
    west = b.West();
    east = a.East();
  }
  const bool aBoth = a.MaxAltitude().IsSet() && a.MinAltitude().IsSet();
  const bool bBoth = b.MaxAltitude().IsSet() && b.MinAltitude().IsSet();
  Altitude_t high, low;
  if (aBoth && bBoth) {
    high = LargerAltitude(a.MaxAltitude(), b.MaxAltitude());
    low = SmallerAltitude(a.MinAltitude(), b.MinAltitude());
  } else if (aBoth || bBoth) {
    high = aBoth ? a.MaxAltitude() : b.MaxAltitude();
    low = aBoth ? a.MinAltitude() : b.MinAltitude();
  }
  return Box_t(north, south, east, west, high, low);
}

}  // namespace geo
