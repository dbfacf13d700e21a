// A quadtree over located objects: a node holds either its items or up to
// four children (north-west, north-east, south-west, south-east).
#pragma once

#include "GEO_Box.h"
#include "GEO_Location.h"

#include <vector>

namespace geo {

class SpatialIndex_t {
 public:
  using Items_t = std::vector<LocationPtr_t>;

  // The root; takes the items out of the caller's list. A node with limit
  // items or more splits, unless its items cannot be told apart by halving
  // its box any further: then it stays a leaf of any size.
  SpatialIndex_t(Items_t& items, std::size_t limit);
  // A child with its quadrant box.
  SpatialIndex_t(Items_t& items, const Box_t& box, std::size_t limit);

  const Box_t& GetBox() const { return m_box; }
  const Items_t& GetItems() const { return m_items; }
  const std::vector<SpatialIndex_t>& GetChildren() const { return m_children; }

  std::size_t CountItems() const;
  // Appends every item below this node whose position lies in the box, in tree order.
  void CollectInBox(const Box_t& query, Items_t& out) const;

 private:
  void Build(Items_t& items, std::size_t limit);

  Box_t m_box;
  Items_t m_items;
  std::vector<SpatialIndex_t> m_children;
};

}  // namespace geo
