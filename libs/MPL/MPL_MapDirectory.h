// A family's map directory: its MDR index file opened for the map-image
// reader, with its sort file, code page, language and section 16 in memory.
// One directory per family is kept for the whole run.
#pragma once

#include "GLO_Locale.h"
#include "GLO_Optional.h"
#include "MDB_Mdr.h"
#include "MPL_MapsDatabase.h"
#include "MPL_ReaderDatabase.h"
#include "TDB_Family.h"

#include <memory>
#include <string>
#include <vector>

namespace mpl {

class MapDirectory_t : public MDB_mdr_file_type {
 public:
  struct Record_t {
    std::wstring text;
    std::uint32_t values[3] = {};
  };

  MapDirectory_t() = default;
  MapDirectory_t(std::uint16_t familyId, const MapsDatabase_t& database, const std::wstring& mdrName);
  MapDirectory_t(const MapDirectory_t&) = delete;
  MapDirectory_t& operator=(const MapDirectory_t&) = delete;
  ~MapDirectory_t();

  // mpl::MdbException_t when the reader refuses the file.
  void Open(std::uint16_t familyId, const MapsDatabase_t& database, const std::wstring& mdrName);
  // Closes the index and sort files and drops section 16 and the lists.
  void Reset();
  // Also releases where the files were found.
  void Close();

  const glo::Optional_t<glo::Locale_t>& GetLanguage() const { return m_language; }
  bool IsOpen() const { return static_cast<bool>(file); }

 private:
  std::unique_ptr<ReaderLocation_t> m_location;
  glo::Optional_t<glo::Locale_t> m_language;
  std::vector<std::uint8_t> m_section16;
  std::vector<Record_t> m_lists[4];
};

// The name of the family's index file in its index database, the first
// listed; mpl::MapException_t ("No map directory files found.", with the
// family and its index path) when the database holds none.
std::wstring FindMdrFile(const tdb::Family_t& family, MapsDatabase_t& database);

// The family's directory, opened on first use; family 0 and families
// without an index get an empty one. A failed open keeps nothing, so the
// next request tries again.
MapDirectory_t& GetMapDirectory(std::uint16_t familyId);
MapDirectory_t& GetMapDirectory(std::uint16_t familyId, const tdb::Families_t& families);
MapDirectory_t& GetMapDirectoryOfMap(std::uint32_t mapKey);

}  // namespace mpl
