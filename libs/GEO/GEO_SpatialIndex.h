// A quadtree over located objects: a node holds either its items or up to
// four children (north-west, north-east, south-west, south-east). The items
// are any type whose position PositionOf(item) tells (found by argument-
// dependent lookup); SpatialIndex_t holds shared locations.
#pragma once

#include "GEO_Box.h"
#include "GEO_Location.h"
#include "GLO_Exception.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace geo {

inline const Position_t& PositionOf(const LocationPtr_t& item) { return item->GetPosition(); }

namespace detail {

// The box of all positions, grown pair by consecutive pair; empty for none.
template <typename Items>
Box_t RootBox(const Items& items) {
  const Position_t first = PositionOf(items.front());
  Box_t box(Segment_t(first, first));
  for (std::size_t i = 1; i < items.size(); ++i) {
    box.Extend(Box_t(Segment_t(PositionOf(items[i - 1]), PositionOf(items[i]))));
  }
  return box;
}

bool SameBox(const Box_t& a, const Box_t& b);

}  // namespace detail

template <typename Item>
class SpatialIndexOf_t {
 public:
  using Items_t = std::vector<Item>;

  // The root; takes the items out of the caller's list. A node with limit
  // items or more splits, unless its items cannot be told apart by halving
  // its box any further: then it stays a leaf of any size.
  SpatialIndexOf_t(Items_t& items, std::size_t limit) { Build(items, limit); }
  // A child with its quadrant box.
  SpatialIndexOf_t(Items_t& items, const Box_t& box, std::size_t limit) : m_box(box) { Build(items, limit); }

  const Box_t& GetBox() const { return m_box; }
  const Items_t& GetItems() const { return m_items; }
  const std::vector<SpatialIndexOf_t>& GetChildren() const { return m_children; }

  std::size_t CountItems() const {
    std::size_t n = m_items.size();
    for (const SpatialIndexOf_t& c : m_children) n += c.CountItems();
    return n;
  }
  // Appends every item below this node whose position lies in the box, in tree order.
  void CollectInBox(const Box_t& query, Items_t& out) const {
    if (!query.Intersects(m_box)) return;
    if (!m_children.empty()) {
      for (const SpatialIndexOf_t& c : m_children) c.CollectInBox(query, out);
      return;
    }
    if (query.Contains(m_box.NorthEast()) && query.Contains(m_box.SouthWest())) {
      out.insert(out.end(), m_items.begin(), m_items.end());
      return;
    }
    for (const Item& item : m_items) {
      if (query.Contains(PositionOf(item))) out.push_back(item);
    }
  }

 private:
  void Build(Items_t& items, std::size_t limit) {
    glo::Assert(!items.empty() && limit > 0, GLO_HERE);
    if (m_box.IsEmpty()) m_box = detail::RootBox(items);
    if (items.size() < limit) {
      m_items = std::move(items);
      items.clear();
      return;
    }
    const Position_t m = m_box.Centre();
    const Position_t northWestCorner(m_box.North(), m.GetLongitude());
    const Position_t westOfCentre(m.GetLatitude(), m_box.West());
    const Position_t eastOfCentre(m.GetLatitude(), m_box.East());
    const Position_t southOfCentre(m_box.South(), m.GetLongitude());
    const std::array<Box_t, 4> quadrants = {
        Box_t(northWestCorner, westOfCentre),
        Box_t(m_box.NorthEast(), m),
        Box_t(m, m_box.SouthWest()),
        Box_t(eastOfCentre, southOfCentre),
    };
    // Each item's quadrant is told first, so that the parts are made at
    // their size and the caller's list goes before the children are built:
    // a large index never holds its items more than twice.
    std::vector<unsigned char> quadrantOf(items.size());
    std::array<std::size_t, 4> sizes{};
    for (std::size_t i = 0; i < items.size(); ++i) {
      unsigned char q = 0;
      while (q < 3 && !quadrants[q].Contains(PositionOf(items[i]))) ++q;
      quadrantOf[i] = q;
      ++sizes[q];
    }
    std::size_t filled = 0, nonEmpty = 0;
    for (std::size_t q = 0; q < 4; ++q) {
      if (sizes[q] != 0) {
        filled = q;
        ++nonEmpty;
      }
    }
    // Halving no longer separates these items: they stay here.
    if (nonEmpty == 1 && detail::SameBox(quadrants[filled], m_box)) {
      m_items = std::move(items);
      items.clear();
      return;
    }
    std::array<Items_t, 4> parts;
    for (std::size_t q = 0; q < 4; ++q) parts[q].reserve(sizes[q]);
    for (std::size_t i = 0; i < items.size(); ++i) parts[quadrantOf[i]].push_back(std::move(items[i]));
    Items_t().swap(items);
    std::vector<unsigned char>().swap(quadrantOf);
    // Each child is built in place: moving built children as the list grows
    // took a tenth of a large index's time.
    m_children.reserve(nonEmpty);
    for (std::size_t q = 0; q < 4; ++q) {
      if (!parts[q].empty()) m_children.emplace_back(parts[q], quadrants[q], limit);
    }
  }

  Box_t m_box;
  Items_t m_items;
  std::vector<SpatialIndexOf_t> m_children;
};

using SpatialIndex_t = SpatialIndexOf_t<LocationPtr_t>;

}  // namespace geo
