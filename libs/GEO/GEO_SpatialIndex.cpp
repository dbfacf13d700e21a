/*
 * Compares box edges, ignoring altitudes, to tell when quartering stops shrinking a box.
 */
#include "GEO_SpatialIndex.h"

namespace geo::detail {

bool SameBox(const Box_t& a, const Box_t& b) {
  return a.North() == b.North() && a.South() == b.South() && a.East() == b.East() && a.West() == b.West();
}

}  // namespace geo::detail
