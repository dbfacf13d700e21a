// The shared work area of an open map and the object-type filter.
#include "MPL_MapWorkArea.h"

namespace mpl {

void TypeFilter_t::Add(std::uint16_t type, std::uint32_t subtypeMask) {
  m_entries.erase(Entry_t{type, 0});
  m_entries.insert(Entry_t{type, subtypeMask});
}

bool TypeFilter_t::Accepts(std::uint16_t type, std::uint8_t subtype) const {
  if (m_entries.empty()) return true;
  const auto it = m_entries.find(Entry_t{type, 0});
  const bool listed = it != m_entries.end() && (it->mask >> (subtype & 31) & 1) != 0;
  if (m_mode == kInclude) return listed;
  return !listed;
}

MapWorkArea_t::MapWorkArea_t() { MDB_reset_work_area(this); }

MapWorkArea_t::~MapWorkArea_t() {
  if (IsOpen()) MDB_close_map_files(this);
  // Buffers of a map that failed half-way open.
  MDB_reset_work_area(this);
}

}  // namespace mpl
