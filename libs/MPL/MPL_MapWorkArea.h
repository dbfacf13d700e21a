// The reader's work area of one open map, shared by the copies of a map and
// closed once with the last of them, and the object-type filter.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"
#include "MDB_Map.h"
#include "MPL_ReaderDatabase.h"

#include <cstdint>
#include <memory>
#include <set>

namespace mpl {

class TypeFilter_t {
 public:
  enum Mode_t : std::int32_t { kExclude = 0, kInclude = 1 };
  explicit TypeFilter_t(std::int32_t mode = kExclude) : m_mode(mode) {}
  void SetInclude() { m_mode = kInclude; }
  void SetExclude() { m_mode = kExclude; }
  void Clear() { m_entries.clear(); }
  // Without entries every object passes; the subtype is taken modulo 32.
  bool Accepts(std::uint16_t type, std::uint8_t subtype) const;
  std::int32_t GetMode() const { return m_mode; }

 protected:
  // Bit n of the mask stands for subtype n; one entry per type.
  struct Entry_t {
    std::uint16_t type;
    std::uint32_t mask;
    bool operator<(const Entry_t& other) const { return type < other.type; }
  };
  std::set<Entry_t> m_entries;

 private:
  std::int32_t m_mode;
};

// One filter per object kind and the one in force (none: no filtering).
struct TypeFilters_t {
  TypeFilter_t points, lines, areas;
  const TypeFilter_t* selected = nullptr;
};

class MapWorkArea_t : public MDB_work_area_tag_type, public glo::RefCounter_t, private glo::NonCopyable_t {
 public:
  MapWorkArea_t();
  ~MapWorkArea_t() override;
  // Every field of the other work area: its subfile and sort files shared,
  // its buffers and its location (database cloned) copied, its filters with
  // the same one in force. What this one held is let go first.
  void CopyFrom(const MapWorkArea_t& other);
  // A map was opened and its TRE subfile is held.
  bool IsOpen() const { return mapName[0] != '\0' && static_cast<bool>(tre); }
  // Every object passes when no filter is selected.
  bool Accepts(std::uint16_t type, std::uint8_t subtype) const {
    return !filters.selected || filters.selected->Accepts(type, subtype);
  }
  // The reader's question for each object it reads: the filter of the
  // object's kind (0 area, 2 line, 4 point) is selected and asked.
  static bool AcceptsObject(void* workArea, std::uint8_t kind, std::uint16_t type, std::uint8_t subtype);

  TypeFilters_t filters;
  // Where the reader's location record points; it lives as long as the map.
  std::unique_ptr<ReaderLocation_t> place;
};

using MapWorkAreaPtr_t = glo::SmartPtr_t<MapWorkArea_t>;

}  // namespace mpl
