// An object with a position, shared by reference count (the base of a POI).
#pragma once

#include "GEO_Position.h"
#include "GLO_RefCounter.h"

namespace geo {

class Location_t : public glo::RefCounter_t {
 public:
  explicit Location_t(const Position_t& position) : m_position(position) {}
  const Position_t& GetPosition() const { return m_position; }

 private:
  Position_t m_position;
};

using LocationPtr_t = glo::SmartPtr_t<Location_t>;

}  // namespace geo
