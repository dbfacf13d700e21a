#include "GEO_SpatialIndex.h"

#include "GLO_Exception.h"

#include <array>

namespace geo {

namespace {

Box_t RootBox(const SpatialIndex_t::Items_t& items) {
  const Position_t& first = items.front()->GetPosition();
  Box_t box(Segment_t(first, first));
  for (std::size_t i = 1; i < items.size(); ++i) {
    box.Extend(Box_t(Segment_t(items[i - 1]->GetPosition(), items[i]->GetPosition())));
  }
  return box;
}

bool SameBox(const Box_t& a, const Box_t& b) {
  return a.North() == b.North() && a.South() == b.South() && a.East() == b.East() && a.West() == b.West();
}

}  // namespace

SpatialIndex_t::SpatialIndex_t(Items_t& items, std::size_t limit) { Build(items, limit); }

SpatialIndex_t::SpatialIndex_t(Items_t& items, const Box_t& box, std::size_t limit) : m_box(box) {
  Build(items, limit);
}

void SpatialIndex_t::Build(Items_t& items, std::size_t limit) {
  glo::Assert(!items.empty() && limit > 0, GLO_HERE);
  if (m_box.IsEmpty()) m_box = RootBox(items);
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
  std::array<Items_t, 4> parts;
  for (LocationPtr_t& item : items) {
    std::size_t q = 0;
    while (q < 3 && !quadrants[q].Contains(item->GetPosition())) ++q;
    parts[q].push_back(std::move(item));
  }
  items.clear();
  std::size_t filled = 0, nonEmpty = 0;
  for (std::size_t q = 0; q < 4; ++q) {
    if (!parts[q].empty()) {
      filled = q;
      ++nonEmpty;
    }
  }
  // Halving no longer separates these items: they stay here.
  if (nonEmpty == 1 && SameBox(quadrants[filled], m_box)) {
    m_items = std::move(parts[filled]);
    return;
  }
  // Each child is built in place: moving built children as the list grows
  // took a tenth of a large index's time.
  m_children.reserve(nonEmpty);
  for (std::size_t q = 0; q < 4; ++q) {
    if (!parts[q].empty()) m_children.emplace_back(parts[q], quadrants[q], limit);
  }
}

std::size_t SpatialIndex_t::CountItems() const {
  std::size_t n = m_items.size();
  for (const SpatialIndex_t& c : m_children) n += c.CountItems();
  return n;
}

void SpatialIndex_t::CollectInBox(const Box_t& query, Items_t& out) const {
  if (!query.Intersects(m_box)) return;
  if (!m_children.empty()) {
    for (const SpatialIndex_t& c : m_children) c.CollectInBox(query, out);
    return;
  }
  if (query.Contains(m_box.NorthEast()) && query.Contains(m_box.SouthWest())) {
    out.insert(out.end(), m_items.begin(), m_items.end());
    return;
  }
  for (const LocationPtr_t& item : m_items) {
    if (query.Contains(item->GetPosition())) out.push_back(item);
  }
}

}  // namespace geo
