// One POI group: its name, the area tree over its points and its sound,
// category and symbol tables; written as one group record.
#pragma once

#include "BIN_ostream.h"
#include "BIO_Gfx.h"
#include "GEO_SpatialIndex.h"
#include "GLO_AutoPtr.h"
#include "POI_PointList.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace poi {

class Cancel_t;
using IdTable_t = std::map<std::wstring, std::uint16_t>;

class PoiDb_t {
 public:
  static constexpr std::size_t kAreaLimit = 512;
  using Index_t = geo::SpatialIndexOf_t<PointList_t::Item_t>;

  // Builds the area tree from the points (taken from the caller's list).
  PoiDb_t(const std::wstring& name, PointList_t& points, const IdTable_t& sounds, const IdTable_t& categories,
          const IdTable_t& symbols);

  const std::wstring& GetName() const { return m_name; }
  const Index_t& GetIndex() const { return m_index; }
  // A point of the area tree, whole; whether it alerts, and of which kind.
  POI_t GetPoint(const PointList_t::Item_t& item) const { return m_points.Get(item); }
  bool HasAlert(const PointList_t::Item_t& item, std::int32_t& kind) const { return m_points.HasAlert(item, kind); }
  const IdTable_t& GetSounds() const { return m_sounds; }
  const IdTable_t& GetCategories() const { return m_categories; }
  const IdTable_t& GetSymbols() const { return m_symbols; }

  // Appends the group record with everything nested in it; texts in the code
  // page. With a cancel, ends with glo::Terminate_t once it is set.
  void Write(bin::ostream& out, std::uint32_t codePage, const Cancel_t* cancel = nullptr) const;

 private:
  std::wstring m_name;
  PointList_t m_points;  // their bytes; the items are the tree's
  Index_t m_index;
  IdTable_t m_sounds;
  IdTable_t m_categories;
  IdTable_t m_symbols;
};

// A symbol bitmap converted for the device.
struct Symbol_t {
  std::uint16_t id = 0;
  bio::ImgDef_t image;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> colourTable;

  void Write(bin::ostream& out) const;
};

// Empty when the bitmap cannot be read or converted.
glo::AutoPtr_t<Symbol_t> LoadSymbol(const std::wstring& path);

}  // namespace poi
