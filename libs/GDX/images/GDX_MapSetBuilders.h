// The per-family files of a map-set image: the maps of a set grouped by
// family, the trimmed index (.MDR with its .SRT) and traffic (.TRF) files,
// and the list of the families' type (.TYP) files.
#pragma once

#include "GLO_NonCopyable.h"
#include "TDB_Family.h"
#include "THR_Event.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace gdb {
class Database_t;
}
namespace tdb {
class Product_t;
}
namespace thr {
class Progress_t;
}

namespace gdx {

// Where the map-set code finds installed families and products and the
// routing choice; tests put their own in place.
class MapSetSourcesIntf_t {
 public:
  virtual ~MapSetSourcesIntf_t() = default;
  virtual const tdb::Families_t& GetFamilies() = 0;
  // tdb::ProductDir_t::ProductNotFound_t for a key that is not installed.
  virtual const tdb::Product_t& GetProduct(std::uint32_t key) = 0;
  // The "RouteCalcData" device setting.
  virtual bool GetRouteCalcData() = 0;
  // Free bytes of the drive that holds the path.
  virtual std::uint64_t GetFreeBytes(const std::wstring& path) = 0;
};
MapSetSourcesIntf_t& GetMapSetSources();
// Null puts the installed products back. Returns the previous sources.
MapSetSourcesIntf_t* SetMapSetSources(MapSetSourcesIntf_t* sources);

// A private folder (mode 0700, unique name) in the program's temporary
// folder for the files of one build, so that two builds never share the
// family-named files; removed with the object once its files are gone.
class BuildFolder_t : private glo::NonCopyable_t {
 public:
  BuildFolder_t();
  ~BuildFolder_t();
  // Ends with a separator.
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
};

// The chosen maps of each family, as the ids that the family's index uses.
class MapsByFamily_t : public std::map<std::uint16_t, std::vector<std::uint32_t>> {
 public:
  // glo::ExitThread_t when the cancel event is set.
  MapsByFamily_t(const gdb::Database_t& mapSet, const thr::Event_t& cancel);
};

// The families of the chosen maps, family 0 left out.
class FamilySet_t : public std::set<std::uint16_t> {
 public:
  FamilySet_t(const gdb::Database_t& mapSet, const thr::Event_t& cancel);
};

// Files made in the build folder, deleted with the object.
class BuiltFiles_t : private glo::NonCopyable_t {
 public:
  ~BuiltFiles_t();
  const std::vector<std::wstring>& GetPaths() const { return m_paths; }
  const std::wstring& back() const { return m_paths.back(); }

 protected:
  std::vector<std::wstring> m_paths;
};

// For each family with an index: "<family>.MDR" trimmed to the chosen maps,
// and "<family>.SRT" when the index has a sort table named like it.
class IndexBuilder_t : public BuiltFiles_t {
 public:
  IndexBuilder_t(thr::Progress_t& progress, const thr::Event_t& cancel, const gdb::Database_t& mapSet,
                 const std::wstring& folder);
};

// For each family with a traffic file: "<family>.TRF" for the chosen maps,
// when any of them has traffic data.
class TrafficBuilder_t : public BuiltFiles_t {
 public:
  TrafficBuilder_t(thr::Progress_t& progress, const thr::Event_t& cancel, const gdb::Database_t& mapSet,
                   const std::wstring& folder);
};

// The installed type files of the families, upper-cased; never deleted.
class TypeBuilder_t : private glo::NonCopyable_t {
 public:
  TypeBuilder_t(const thr::Event_t& cancel, const gdb::Database_t& mapSet);
  const std::vector<std::wstring>& GetPaths() const { return m_paths; }

 private:
  std::vector<std::wstring> m_paths;
};

// The name of a family's files: its id in decimal, eight digits.
std::wstring FamilyFileName(std::uint16_t familyId);

}  // namespace gdx
