// The region directory of a product.
#include "TDB_RegionDir.h"

#include "BIN_record.h"
#include "TDB_Exception.h"
#include "WIN_ResString.h"

#include <memory>
#include <string>

namespace tdb {

// Keeps regions by id and links each one read from a file to its parent. A directory filled by
// Read owns its regions and deletes them; one filled through AddRegion only points at regions that
// belong elsewhere, so the two ways must not be mixed. Lookups of an unknown id throw instead of
// returning null.
RegionDir_t::RegionNotFound_t::RegionNotFound_t(const char* sourceFile, std::uint16_t line)
    : glo::Exception_t(sourceFile, line, win::ResString_t(kRegionNotFoundText, sourceFile, line).Get()) {}

RegionDir_t::NeedRidgelineBasemapPatch_t::NeedRidgelineBasemapPatch_t(const char* sourceFile, std::uint16_t line)
    : RegionNotFound_t(sourceFile, line) {
  AppendMessage(L"Please install the Ridgeline Basemap patch available on the Daviza website.");
}

RegionDir_t::~RegionDir_t() {
  if (!m_ownsRegions) return;
  for (auto& [id, region] : m_regions) {
    try {
      delete region;
    } catch (...) {
      // Destruction goes on with the other regions.
    }
  }
}

void RegionDir_t::Read(bin::istream& file) {
  // Set before the first insertion, so regions already stored are still deleted if a later record
  // throws.
  m_ownsRegions = true;
  while (file.peek() == 'B' || file.peek() == 'L') {
    bin::oldrecord_t record;
    file >> record;
    if (file.fail()) break;
    std::unique_ptr<Region_t> region;
    if (record.GetType() == 'B') {
      region.reset(new CompositeRegion_t(m_productKey));
    } else {
      region.reset(new LeafRegion_t(m_productKey));
    }
    region->Read(record);
    if (record.fail()) throw Exception_t(GLO_HERE, std::wstring());
    const std::uint32_t id = region->GetRegionId();
    // On a repeated id the unique_ptr still owns the new region and frees it during the throw.
    if (!m_regions.emplace(id, region.get()).second) throw Exception_t(GLO_HERE, std::wstring());
    Region_t* const added = region.release();  // owned by the directory from here on
    // Parent id 0 marks a root. Any other parent must already be stored, so parents come before
    // their children in the file. The region itself is in the map by now, hence the extra test
    // against being its own parent.
    if (added->GetParentId() != 0) {
      const auto parent = m_regions.find(added->GetParentId());
      if (parent == m_regions.end() || parent->second == added) throw Exception_t(GLO_HERE, std::wstring());
      parent->second->AddChild(added);
    }
  }
}

Region_t* RegionDir_t::FindRegion(std::uint32_t regionId) const {
  const auto found = m_regions.find(regionId);
  if (found != m_regions.end()) return found->second;
  if (m_productKey == 6 && regionId == 5622024) throw NeedRidgelineBasemapPatch_t(GLO_HERE);
  RegionNotFound_t error(GLO_HERE);
  error.AppendMessage(L"Product ID: " + std::to_wstring(m_productKey) + L"\nRegion ID: " + std::to_wstring(regionId));
  throw error;
}

std::uint32_t RegionDir_t::GetTotalSize() const {
  std::uint32_t total = 0;
  for (const auto& [id, region] : m_regions) {
    if (region == nullptr) throw Exception_t(GLO_HERE, std::wstring());
    // Only roots are summed. Product_t::Read takes a nonzero total as the sign that regions were
    // already read.
    if (region->GetParentId() == 0) total += region->GetSize();
  }
  return total;
}

void RegionDir_t::AddRegion(Region_t* region) {
  // An owning directory would delete the caller's region in its destructor.
  GLO_ASSERT(!m_ownsRegions);
  // A repeated id keeps the region stored first and reports nothing, unlike in Read.
  m_regions.emplace(region->GetRegionId(), region);
}

}  // namespace tdb
