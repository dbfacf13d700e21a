// The points of a group as a build keeps them: a position and a few bytes of
// their own each, made whole again (POI_t) only to be written. A point kept
// as a POI_t took about 450 bytes, six times what the POI file holds of it;
// so a point file within its limits could end a build in the fatal dialog.
#pragma once

#include "GEO_Position.h"
#include "POI_Poi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace poi {

class PointList_t {
 public:
  // What the area tree sorts: a point's position and where its bytes are.
  struct Item_t {
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    std::uint64_t at = 0;
  };
  using Items_t = std::vector<Item_t>;

  PointList_t() = default;
  PointList_t(PointList_t&&) noexcept = default;
  PointList_t& operator=(PointList_t&&) noexcept = default;
  PointList_t(const PointList_t&) = delete;
  PointList_t& operator=(const PointList_t&) = delete;

  void Add(const POI_t& point);
  std::size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  // Takes back the points from the count on, and their bytes.
  void Truncate(std::size_t count);

  // The items in the order they were added; an area tree takes them away
  // and the bytes stay here.
  Items_t& GetItems() { return m_items; }
  // The point of an item of this list, whole.
  POI_t Get(const Item_t& item) const;
  // Whether the item's point alerts, and of which kind.
  bool HasAlert(const Item_t& item, std::int32_t& kind) const;

 private:
  struct Chunk_t {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };
  const unsigned char* BytesOf(const Item_t& item) const;

  Items_t m_items;
  std::vector<Chunk_t> m_chunks;
  std::string m_scratch;  // a point's bytes as they are made
};

// Where an item stands, for the area tree.
inline geo::Position_t PositionOf(const PointList_t::Item_t& item) {
  return geo::Position_t(item.latitude, item.longitude);
}

}  // namespace poi
