/*
 * Opens a family's map directory file through the reader and keeps one MapDirectory_t per family
 * id in a table shared by the whole process. GetMapDirectory answers from that table when it can;
 * otherwise it looks up the family, opens its database, takes the first directory file listed and
 * stores the result. Family id 0 and families without a directory path get an unopened object, so
 * callers must test IsOpen before using it.
 */
#include "MPL_MapDirectory.h"

#include "GLO_StringConv.h"
#include "MPL_Exception.h"
#include "MPL_Locale.h"
#include "MPL_MapFactory.h"
#include "MPL_MdbGetLanguage.h"
#include "MPL_OpenMapsDatabase.h"
#include "TDB_Exception.h"
#include "TDB_InstalledProducts.h"
#include "THR_Event.h"
#include "WIN_Locale.h"

#include <algorithm>
#include <map>

namespace mpl {

MapDirectory_t::MapDirectory_t(std::uint16_t familyId, const MapsDatabase_t& database, const std::wstring& mdrName) {
  Open(familyId, database, mdrName);
}

MapDirectory_t::~MapDirectory_t() {
  Reset();
  m_language.Reset();
  Close();
}

void MapDirectory_t::Reset() {
  // The map an index record had opened goes with the index.
  MDB_eplt_close_index_map(this, 0);
  MDB_close_mdr_file(this);
  // mdr16 points into m_section16, so pointer and size are cleared together with the buffer.
  mdr16 = nullptr;
  mdr16Size = 0;
  m_section16 = {};
  for (auto& list : m_lists) list.clear();
}

void MapDirectory_t::Close() {
  MDB_close_mdr_file(this);
  location = mdb::FileLocation_t();
  m_location.reset();
}

void MapDirectory_t::Open(std::uint16_t familyId, const MapsDatabase_t& database, const std::wstring& mdrName) {
  InstallMapLanguage();
  Reset();
  // The listing comes in directory order; the search needs it sorted.
  MapsDatabase_t db = database;
  std::vector<std::wstring> sortFiles;
  db.GetSrtFiles(sortFiles);
  std::sort(sortFiles.begin(), sortFiles.end());
  const auto at = std::lower_bound(sortFiles.begin(), sortFiles.end(), mdrName);
  // lower_bound gives the first name not less than mdrName, possibly a different one or the end,
  // hence both tests.
  const bool hasSortFile = at != sortFiles.end() && *at == mdrName;

  m_location = std::make_unique<ReaderLocation_t>(FileLocation_t{db, std::wstring(), familyId});
  const std::string name =
      glo::WideToNarrow(mdrName, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAsciiCodePage())));
  // The sort file shares the directory's name; null tells the reader that the database lists none.
  const int rc = MDB_open_mdr_file(this, name.c_str(), hasSortFile ? name.c_str() : nullptr, m_location->Get());
  if (rc != 0) m_location->CheckDescriptors(GLO_HERE);
  CheckMdbResult(rc, GLO_HERE, 0);

  if (sort.codePage == 0) sort.codePage = 1252;
  m_language = glo::Locale_t(LanguageOfCodePage(sort.codePage));

  const MDB_mdr_section_type& s16 = sections[16];
  // One factor is widened first, so the product is formed in 64 bits: 65536 records of 65536 bytes
  // give 4294967296, where 32 bits would wrap to 0.
  const std::uint64_t bytes = std::uint64_t{s16.recordSize} * s16.count;
  if (bytes != 0) {
    // The header's numbers never size more memory than the file holds.
    if (bytes > file->GetSize()) CheckMdbResult(1, GLO_HERE, 0);
    m_section16.resize(static_cast<std::size_t>(bytes));
    mdr16 = m_section16.data();
    mdr16Size = static_cast<std::uint32_t>(bytes);
    // The loader receives only this object, so the buffer pointer and size must be set before the
    // call.
    CheckMdbResult(MDB_load_mdr16(this), GLO_HERE, 0);
  }
}

namespace {
// Held by pointer, so a directory keeps its address, by which the index map table also knows it.
std::map<std::uint16_t, std::unique_ptr<MapDirectory_t>>& Directories() {
  static std::map<std::uint16_t, std::unique_ptr<MapDirectory_t>> table;
  return table;
}
}  // namespace

std::wstring FindMdrFile(const tdb::Family_t& family, MapsDatabase_t& database) {
  std::vector<std::wstring> mdrFiles;
  database.GetMdrFiles(mdrFiles);
  if (mdrFiles.empty()) {
    throw MapException_t(GLO_HERE, L"No map directory files found.\nFamily: " + std::to_wstring(family.id) +
                                       L"\nMdr file name: " + (family.mdrPath.IsSet() ? family.mdrPath.Get() : L"") +
                                       L"\n");
  }
  return mdrFiles.front();
}

MapDirectory_t& GetMapDirectory(std::uint16_t familyId) {
  // An id already held, or 0, never needs the family list, so an empty one is passed and the
  // installed products are not consulted.
  if (familyId == 0 || Directories().count(familyId)) return GetMapDirectory(familyId, tdb::Families_t());
  return GetMapDirectory(familyId, tdb::InstalledProducts_t::GetProductTable().families);
}

MapDirectory_t& GetMapDirectory(std::uint16_t familyId, const tdb::Families_t& families) {
  auto& table = Directories();
  const auto held = table.find(familyId);
  if (held != table.end()) return *held->second;
  if (familyId == 0) return *(table[0] = std::make_unique<MapDirectory_t>());
  const auto found = families.find(familyId);
  if (found == families.end()) {
    throw tdb::Exception_t(GLO_HERE, L"Looking for Family ID: " + std::to_wstring(familyId));
  }
  const tdb::Family_t& family = found->second;
  std::unique_ptr<MapDirectory_t> directory;
  if (family.mdrPath.IsSet()) {
    const thr::Event_t terminate(true, false);
    MapsDatabase_t database = OpenMdrDatabase(family, terminate);
    directory = std::make_unique<MapDirectory_t>(familyId, database, FindMdrFile(family, database));
  } else {
    directory = std::make_unique<MapDirectory_t>();
  }
  // The reference is taken before the move empties the pointer. Storing comes last, so an open
  // that throws leaves no entry and the next call tries again.
  MapDirectory_t& result = *directory;
  table[familyId] = std::move(directory);
  return result;
}

MapDirectory_t& GetMapDirectoryOfMap(std::uint32_t mapKey) { return GetMapDirectory(tdb::FamilyIdOf(mapKey)); }

}  // namespace mpl
