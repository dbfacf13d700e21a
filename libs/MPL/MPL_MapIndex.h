// The map index of a family ("Midx" file): its maps as (map id, product key,
// leaf number), ascending by map id. One family's index is held at a time.
#pragma once

#include "TDB_Family.h"

#include <cstdint>
#include <vector>

namespace mpl {

class MapIndex_t {
 public:
  struct Entry_t {
    std::uint32_t mapId = 0;
    std::uint32_t productKey = 0;
    std::uint32_t leaf = 0;
  };
  using Entries_t = std::vector<Entry_t>;

  std::uint16_t GetFamilyId() const { return m_familyId; }
  bool HasEntries() const { return !m_entries.empty(); }
  const Entries_t& GetEntries() const { return m_entries; }
  // The first entry whose map id is not below mapId.
  Entries_t::const_iterator LowerBound(std::uint32_t mapId) const;
  // The first entry from `from` on with that product key and leaf number.
  Entries_t::const_iterator Find(Entries_t::const_iterator from, std::uint32_t productKey, std::uint32_t leaf) const;

 private:
  friend const MapIndex_t& GetMapIndex(std::uint16_t familyId, const tdb::Families_t& families);
  std::uint16_t m_familyId = 0;
  Entries_t m_entries;
};

// The index of the family, read on the first request after another family
// was asked for. The reference stays valid; its contents change with the
// next request for another family.
const MapIndex_t& GetMapIndex(std::uint16_t familyId);
// The same over a given family table.
const MapIndex_t& GetMapIndex(std::uint16_t familyId, const tdb::Families_t& families);

}  // namespace mpl
