// One open map of a maps database, sharing its reader work area between
// copies, and a traffic file opened for the reader from a path.
#pragma once

#include "GLO_Locale.h"
#include "GLO_Optional.h"
#include "MDB_Trf.h"
#include "MPL_MapWorkArea.h"
#include "MPL_MapsDatabase.h"

#include <cstdint>
#include <string>

namespace mpl {

class Map_t {
 public:
  Map_t();
  // Opens the map with the sort table of the named sort file (none when
  // empty); mpl::MdbException_t when the reader refuses it.
  Map_t(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
        const std::wstring& sortName);
  // Opens the map and gives it a copy of a sort context already loaded.
  Map_t(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
        const MDB_sort_context_type& sort);
  Map_t(const Map_t& other);
  // Shares the other map's work area; the name stays.
  Map_t& operator=(const Map_t& other);
  ~Map_t();

  void Open(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
            const std::wstring& sortName);
  void OpenWithSortContext(std::uint32_t mapKey, const MapsDatabase_t& database, const std::wstring& mapName,
                           const MDB_sort_context_type& sort);
  void Release();
  bool IsOpen() const { return m_workArea && m_workArea->IsOpen(); }
  // Assert when no map was opened.
  MDB_work_area_tag_type& GetWorkArea() const;
  std::uint32_t GetId() const;
  std::uint16_t GetCodePage() const;
  std::uint32_t GetKey() const { return m_key; }
  const glo::Optional_t<glo::Locale_t>& GetLanguage() const { return m_language; }
  const std::string& GetName() const { return m_name; }
  // Said of a map nobody reads until its next use (one kept for a trim,
  // between its visits): its files and its image give up their cached
  // blocks past their budgets, keeping what the map itself holds.
  void GiveUpBlocks() const;

 private:
  // Steps shared by both opens; returns the reader's result.
  int OpenArea(std::uint32_t mapKey, const MapsDatabase_t& database, const std::string& mapName, const char* sortName);
  void Finish();

  std::uint32_t m_key = 0;
  MapWorkAreaPtr_t m_workArea;
  glo::Optional_t<glo::Locale_t> m_language;
  std::string m_name;
};

// A traffic file read from a path; the reader's result is not examined, so
// an unreadable file leaves an empty handle.
class TrafficFile_t : public MDB_trf_file_type {
 public:
  explicit TrafficFile_t(const std::wstring& path);
  TrafficFile_t(const TrafficFile_t&) = delete;
  TrafficFile_t& operator=(const TrafficFile_t&) = delete;
  ~TrafficFile_t();

 private:
  std::unique_ptr<ReaderLocation_t> m_place;
};

}  // namespace mpl
