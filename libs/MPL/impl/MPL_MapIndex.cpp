/*
 * Loads a family's map index file into memory and lets callers search it by map id, or by product
 * key and leaf. GetMapIndex keeps one index for the whole process: asking for another family
 * replaces its contents, so references from earlier calls then show the new family and their
 * iterators are no longer valid. ReadIndexFile fills a separate vector, which is moved in once the
 * read has succeeded.
 */
#include "MPL_MapIndex.h"

#include "GLO_Exception.h"
#include "TDB_Exception.h"
#include "TDB_InstalledProducts.h"
#include "WIN_Path.h"

#include <algorithm>
#include <fstream>

namespace mpl {

namespace {

constexpr std::uint32_t kMagic = 0x7864694D;  // "Midx"
constexpr std::uint32_t kEntrySize = 12;

// Puts the bytes together low byte first on a host of either byte order, so 4D 69 64 78 gives
// 0x7864694D. Widening before the shift keeps b[3] << 24 out of signed int.
std::uint32_t Get32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

void ReadIndexFile(const tdb::Family_t& family, MapIndex_t::Entries_t& entries) {
  const std::wstring& path = family.idxPath.Get();
  std::ifstream in(win::FileSystemPath(path), std::ios::binary);
  if (!in) throw tdb::BadProductInstallation_t(GLO_HERE, family.name, L"Couldn't open index file: " + path + L"\n");
  std::uint8_t head[14] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  GLO_ASSERT(in.gcount() == sizeof head && Get32(head) == kMagic);
  const std::uint32_t entrySize = Get32(head + 6);
  const std::uint32_t count = Get32(head + 10);
  GLO_ASSERT(entrySize >= kEntrySize);
  // The count only reserves room, and never more than the file can hold.
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<std::uint64_t>(in.tellg());
  in.seekg(sizeof head);
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, fileSize / entrySize)));
  // Entries are stepped by the header's size; bytes past the first 12 of
  // an entry belong to a later layout and are skipped, never buffered.
  std::uint64_t at = sizeof head;
  std::uint8_t entry[kEntrySize];
  // With 16-byte entries in a 42-byte file, reads start at 14 and 30. The second is kept, as its
  // first 12 bytes end exactly at 42; the loop then stops at 46.
  while (at + kEntrySize <= fileSize) {
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(entry), kEntrySize)) break;
    entries.push_back({Get32(entry), Get32(entry + 4), Get32(entry + 8)});
    at += entrySize;
  }
}

}  // namespace

MapIndex_t::Entries_t::const_iterator MapIndex_t::LowerBound(std::uint32_t mapId) const {
  // The binary search needs ascending mapId order, which must come from the file: ReadIndexFile
  // keeps the file's order and does not sort.
  return std::lower_bound(m_entries.begin(), m_entries.end(), mapId,
                          [](const Entry_t& e, std::uint32_t id) { return e.mapId < id; });
}

MapIndex_t::Entries_t::const_iterator MapIndex_t::Find(Entries_t::const_iterator from, std::uint32_t productKey,
                                                       std::uint32_t leaf) const {
  // A linear scan, as the mapId order does not help here. Passing the position after a match finds
  // the next one.
  return std::find_if(from, m_entries.end(),
                      [&](const Entry_t& e) { return e.productKey == productKey && e.leaf == leaf; });
}

const MapIndex_t& GetMapIndex(std::uint16_t familyId) {
  if (familyId == 0) return GetMapIndex(0, tdb::Families_t());
  return GetMapIndex(familyId, tdb::InstalledProducts_t::GetProductTable().families);
}

const MapIndex_t& GetMapIndex(std::uint16_t familyId, const tdb::Families_t& families) {
  static MapIndex_t index;
  if (index.m_familyId == familyId) return index;
  // Emptied and set back to 0 before the lookup, so an unknown family or a failed read leaves an
  // empty index and the next call tries again.
  index.m_entries.clear();
  index.m_familyId = 0;
  if (familyId == 0) return index;
  const auto found = families.find(familyId);
  if (found == families.end()) {
    throw tdb::Exception_t(GLO_HERE, L"Looking for Family ID: " + std::to_wstring(familyId));
  }
  const tdb::Family_t& family = found->second;
  if (family.idxPath.IsSet()) {
    MapIndex_t::Entries_t entries;
    ReadIndexFile(family, entries);
    index.m_entries = std::move(entries);
  }
  // Only now: a failed read must not leave the family looking read.
  index.m_familyId = familyId;
  return index;
}

}  // namespace mpl
