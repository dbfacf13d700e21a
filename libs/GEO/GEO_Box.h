// Bounding boxes whose longitude span runs eastward from west to east and
// may cross the 180th meridian.
#pragma once

#include "GEO_Position.h"

namespace geo {

class Box_t {
 public:
  Box_t() = default;  // empty
  // Corners as given: corner 1 north-east, corner 2 south-west.
  Box_t(const Position_t& northEast, const Position_t& southWest);
  Box_t(std::int32_t north, std::int32_t south, std::int32_t east, std::int32_t west,
        const Altitude_t& maxAltitude = {}, const Altitude_t& minAltitude = {});
  // The normalised box of a segment: the shorter way round.
  explicit Box_t(const Segment_t& segment);

  bool IsEmpty() const { return m_empty; }

  // Each throws glo::OutOfRange_t for an empty box.
  const Position_t& NorthEast() const;
  const Position_t& SouthWest() const;
  std::int32_t North() const { return NorthEast().GetLatitude(); }
  std::int32_t South() const { return SouthWest().GetLatitude(); }
  std::int32_t East() const { return NorthEast().GetLongitude(); }
  std::int32_t West() const { return SouthWest().GetLongitude(); }
  const Altitude_t& MaxAltitude() const { return NorthEast().GetAltitude(); }
  const Altitude_t& MinAltitude() const { return SouthWest().GetAltitude(); }
  Delta_t Size() const;
  Position_t Centre() const;
  Altitude_t AltitudeRange() const;
  void SetMaxAltitude(const Altitude_t& altitude) { m_corner1.SetAltitude(altitude); }
  void SetMinAltitude(const Altitude_t& altitude) { m_corner2.SetAltitude(altitude); }

  // All false when a box involved is empty.
  bool ContainsLongitude(std::int32_t longitude) const;
  bool Contains(const Position_t& position) const;
  bool LongitudesOverlap(const Box_t& other) const;
  bool Intersects(const Box_t& other) const;

  static Box_t Union(const Box_t& a, const Box_t& b);
  void Extend(const Box_t& other) { *this = Union(*this, other); }
  void Normalise();

 private:
  bool m_empty = true;
  Position_t m_corner1;
  Position_t m_corner2;
};

}  // namespace geo
