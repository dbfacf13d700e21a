// The shared work area of an open map and the object-type filter.
#include "MPL_MapWorkArea.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mpl {

bool TypeFilter_t::Accepts(std::uint16_t type, std::uint8_t subtype) const {
  if (m_entries.empty()) return true;
  const auto it = m_entries.find(Entry_t{type, 0});
  const bool listed = it != m_entries.end() && (it->mask >> (subtype & 31) & 1) != 0;
  if (m_mode == kInclude) return listed;
  return !listed;
}

MapWorkArea_t::MapWorkArea_t() {
  MDB_reset_work_area(this);
  filter.accepts = &AcceptsObject;
  filter.owner = this;
}

bool MapWorkArea_t::AcceptsObject(void* workArea, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype) {
  auto* self = static_cast<MapWorkArea_t*>(workArea);
  TypeFilters_t& f = self->filters;
  f.selected = kind == 4 ? &f.points : kind == 2 ? &f.lines : &f.areas;
  return self->Accepts(type, subtype);
}

namespace {

// A buffer of the process heap of its own, as the reader frees them.
MDB_buffer_type Duplicate(const MDB_buffer_type& buffer) {
  MDB_buffer_type copy;
  if (!buffer.data) return copy;
  copy.data = static_cast<std::uint8_t*>(std::malloc(buffer.size == 0 ? 1 : buffer.size));
  if (!copy.data) throw std::bad_alloc();
  std::memcpy(copy.data, buffer.data, buffer.size);
  copy.size = buffer.size;
  return copy;
}

const TypeFilter_t* SameFilter(const TypeFilters_t& from, const TypeFilters_t& to) {
  if (from.selected == &from.points) return &to.points;
  if (from.selected == &from.lines) return &to.lines;
  if (from.selected == &from.areas) return &to.areas;
  return nullptr;
}

}  // namespace

void MapWorkArea_t::CopyFrom(const MapWorkArea_t& other) {
  if (this == &other) return;
  // The copies are made before anything of this one is let go, so that a
  // failed allocation leaves it as it was.
  MDB_buffer_type tables[4], tokens, seconds;
  try {
    for (int i = 0; i < 4; ++i) tables[i] = Duplicate(other.tableCache[i]);
    tokens = Duplicate(other.labelTokens);
    seconds = Duplicate(other.secondLabels);
  } catch (...) {
    for (MDB_buffer_type& b : tables) std::free(b.data);
    std::free(tokens.data);
    throw;
  }
  std::unique_ptr<ReaderLocation_t> newPlace;
  if (other.place) {
    auto* database = static_cast<ReaderDatabase_t*>(other.location.database);
    FileLocation_t where;
    if (database) where.database = database->GetDatabase();
    where.folder = other.location.folder;
    where.familyId = other.location.value;
    newPlace = std::make_unique<ReaderLocation_t>(where);
  }
  MDB_reset_work_area(this);
  static_cast<MDB_work_area_tag_type&>(*this) = other;
  filter.owner = this;
  for (int i = 0; i < 4; ++i) tableCache[i] = tables[i];
  labelTokens = tokens;
  secondLabels = seconds;
  filters.points = other.filters.points;
  filters.lines = other.filters.lines;
  filters.areas = other.filters.areas;
  filters.selected = SameFilter(other.filters, filters);
  place = std::move(newPlace);
  if (place) location = place->Get();
}

MapWorkArea_t::~MapWorkArea_t() {
  if (IsOpen()) MDB_close_map_files(this);
  // Buffers of a map that failed half-way open.
  MDB_reset_work_area(this);
}

}  // namespace mpl
