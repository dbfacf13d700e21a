// Per-family TYP files for custom type names.
#include "MPL_CustomDrawTypes.h"

#include "GLO_StringConv.h"
#include "MPL_MdbGetLanguage.h"
#include "MPL_Exception.h"
#include "MPL_ReaderDatabase.h"
#include "TDB_InstalledProducts.h"
#include "WIN_Locale.h"
#include "WIN_SplitPath.h"

#include <map>
#include <mutex>

namespace mpl {

// The object is itself the reader's TYP record, so it is cleared before any reader call is given
// it.
CustomDrawTypes_t::CustomDrawTypes_t() { MDB_typ_clear(this); }

CustomDrawTypes_t::~CustomDrawTypes_t() { Close(); }

// Also run on an object that was never opened, as Open calls it first. The location goes last,
// because the record was opened through the database it owns.
void CustomDrawTypes_t::Close() {
  MDB_typ_clear(this);
  file = {};
  m_location.reset();
}

// The folder becomes the reader's location and the file name goes to the reader apart from it.
// After a failure the object is closed again and MdbException_t carries the path.
void CustomDrawTypes_t::Open(const std::wstring& path) {
  Close();
  const win::SplitPath_t split(path);
  FileLocation_t where;
  where.folder = split.Drive() + split.Directory();
  where.familyId = 0;
  // Kept in a member, not a local, since the reader's record may go on using it after this call.
  m_location = std::make_unique<ReaderLocation_t>(where);
  const std::string name = glo::WideToNarrow(split.FileName() + split.Extension(),
                                             glo::CodePage_t(static_cast<std::uint32_t>(win::GetAsciiCodePage())));
  const int rc = MDB_open_typ(this, m_location->Get(), name.c_str());
  if (rc != 0) {
    Close();
    throw MdbException_t(GLO_HERE, rc, L"Path: " + path);
  }
}

// False when no file is open or the reader answers 3 or 4, which kind 1 lets through; other
// failures throw.
bool CustomDrawTypes_t::GetName(std::int32_t position, char* buffer, std::uint32_t capacity) {
  if (!IsOpen()) return false;
  const int rc = MDB_read_typ_label(this, position, MDB_eplt_get_language(), buffer, capacity);
  CheckMdbResult(rc, GLO_HERE, 1);
  return rc == 0;
}

// The holder is emptied first, so an unset holder means a closed file or a type without a record.
void CustomDrawTypes_t::GetArea(std::uint16_t type, std::uint8_t subtype, glo::Optional_t<MDB_typ_carea_type>& holder) {
  holder.Reset();
  if (!IsOpen()) return;
  MDB_typ_carea_type record;
  const int rc = MDB_read_typ_polygon(this, type, subtype, &record);
  CheckMdbResult(rc, GLO_HERE, 1);
  if (rc == 0) holder = record;
}

void CustomDrawTypes_t::GetLine(std::uint16_t type, std::uint8_t subtype, glo::Optional_t<MDB_typ_cline_type>& holder) {
  holder.Reset();
  if (!IsOpen()) return;
  MDB_typ_cline_type record;
  const int rc = MDB_read_typ_line(this, type, subtype, &record);
  CheckMdbResult(rc, GLO_HERE, 1);
  if (rc == 0) holder = record;
}

// The holder stays as it came when nothing is found, so callers pass a new one.
void CustomDrawTypes_t::GetPoint(std::uint16_t type, std::uint8_t subtype, PointHolder_t& holder) {
  if (!IsOpen()) return;
  MDB_typ_cpnt_info_type record;
  const int rc = MDB_read_typ_point(this, type, subtype, &record);
  CheckMdbResult(rc, GLO_HERE, 1);
  if (rc == 0) holder.info = record;
}

namespace {

// Held while a TYP file is opened too, so two threads asking for one family open it once.
std::mutex g_mutex;

std::map<std::uint16_t, std::unique_ptr<CustomDrawTypes_t>>& Cache() {
  static std::map<std::uint16_t, std::unique_ptr<CustomDrawTypes_t>> cache;
  return cache;
}

// The families argument is a callable, so the product table is fetched only for a family not yet
// in the cache.
template <typename Families>
CustomDrawTypes_t& Get(std::uint16_t familyId, Families families) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  auto& cache = Cache();
  const auto it = cache.find(familyId);
  if (it != cache.end()) return *it->second;
  // Entered before the file is opened: a family without a TYP file keeps a closed entry and is not
  // looked up again.
  CustomDrawTypes_t& types = *cache.emplace(familyId, std::make_unique<CustomDrawTypes_t>()).first->second;
  const tdb::Families_t& table = families();
  const auto family = table.find(familyId);
  if (family != table.end() && family->second.typPath.IsSet()) types.Open(*family->second.typPath);
  return types;
}

}  // namespace

CustomDrawTypes_t& GetCustomDrawTypes(std::uint16_t familyId) {
  return Get(familyId, []() -> const tdb::Families_t& {
    tdb::InstalledProducts_t::Instance();
    return tdb::InstalledProducts_t::GetProductTable().families;
  });
}

// Shares the cache with the other overload, so the given table counts only on a family's first
// request.
CustomDrawTypes_t& GetCustomDrawTypes(std::uint16_t familyId, const tdb::Families_t& families) {
  return Get(familyId, [&families]() -> const tdb::Families_t& { return families; });
}

}  // namespace mpl
