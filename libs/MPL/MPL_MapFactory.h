// Opening a map by family and map id: the family's map index gives the
// product and leaf, the leaf's database gives the map, and the product's
// sort description (kept for the run) says which sort table it gets.
#pragma once

#include "GLO_Optional.h"
#include "MDB_Mdr.h"
#include "MPL_Map.h"
#include "TDB_Family.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace mpl {

// Where the factory and the sort cache reach the installed products; tests
// put their own in place.
class MapSourcesIntf_t {
 public:
  virtual ~MapSourcesIntf_t() = default;
  virtual const tdb::Families_t& GetFamilies() = 0;
  // The product's whole base map; glo::Assert_t when it has none.
  virtual MapsDatabase_t OpenProductDatabase(std::uint32_t productKey) = 0;
  // The image of one leaf of the product.
  virtual MapsDatabase_t OpenLeafDatabase(std::uint32_t productKey, const std::wstring& leaf,
                                          const std::wstring& promptAddition) = 0;
  // The family's index database.
  virtual MapsDatabase_t OpenIndexDatabase(const tdb::Family_t& family) = 0;
};
MapSourcesIntf_t& GetMapSources();
// Null puts the installed products back. Returns the previous sources.
MapSourcesIntf_t* SetMapSources(MapSourcesIntf_t* sources);

struct SortInfo_t {
  enum Source_t : std::int32_t { kMap = 0, kIndex = 1 };
  std::uint16_t codePage = 0;
  std::uint16_t sortId = 0;  // bit 15 cleared
  std::int32_t source = kMap;
  std::string fileName;  // without ".SRT"; empty: no sort table
};

// The description of a product, found anew on every call.
SortInfo_t GetSortInfo(std::uint32_t productKey);

class SortInfoCache_t {
 public:
  static SortInfoCache_t& Instance();
  // Found once per key; a failure enters nothing, so the next call retries.
  SortInfo_t Get(std::uint32_t productKey);

 private:
  std::mutex m_mutex;
  std::map<std::uint32_t, SortInfo_t> m_descriptions;
};

struct MapLocation_t {
  std::uint32_t productKey = 0;
  std::uint32_t leaf = 0;
};

// mpl::MapException_t when the family's index is empty or lacks the map.
MapLocation_t FindMapInFamily(std::uint32_t familyId, std::uint32_t mapId);
// The slot is left empty on failure; its leaf's maps are opened in turn
// until its id is met.
void OpenMapInFamily(glo::Optional_t<Map_t>& slot, std::uint32_t familyId, std::uint32_t mapId);
// The leaf number as at least eight decimal digits.
std::wstring LeafText(std::uint32_t leaf);

class MapFactoryRef_t;

// One per thread that opens maps: the product whose sort table is loaded.
class MapFactory_t {
 public:
  MapFactory_t() = default;
  MapFactory_t(const MapFactory_t&) = delete;
  MapFactory_t& operator=(const MapFactory_t&) = delete;
  ~MapFactory_t() { Close(); }

  void SetFamily(std::uint32_t productKey);
  void OpenSortFile();
  void OpenMap(glo::Optional_t<Map_t>& slot, std::uint32_t leaf, const glo::Optional_t<std::uint32_t>& mapId,
               const std::wstring& promptAddition);
  void Close();
  std::uint32_t GetKey() const { return m_key; }
  const MDB_sort_context_type& GetSortContext() const { return m_sort; }
  std::int32_t GetUseCount() const { return m_useCount; }

 private:
  friend class MapFactoryRef_t;
  std::int32_t m_useCount = 0;
  std::uint32_t m_key = 0;
  MDB_sort_context_type m_sort;
};

// Holds a thread's factory; the last holder removes it from the registry.
class MapFactoryRef_t {
 public:
  explicit MapFactoryRef_t(MapFactory_t& factory);
  MapFactoryRef_t(const MapFactoryRef_t&) = delete;
  MapFactoryRef_t& operator=(const MapFactoryRef_t&) = delete;
  ~MapFactoryRef_t();
  MapFactory_t& operator*() const { return *m_factory; }
  MapFactory_t* operator->() const { return m_factory; }

 private:
  MapFactory_t* m_factory;
};

class MapFactoryRegistry_t {
 public:
  static MapFactoryRegistry_t& Instance();
  // The calling thread's factory, made when it has none.
  MapFactoryRef_t Acquire();
  // Deletes a factory whose use count fell to 0; one not held is left alone.
  void Remove(MapFactory_t* factory);
  std::size_t GetCount();

 private:
  std::mutex m_mutex;
  std::map<std::thread::id, std::unique_ptr<MapFactory_t>> m_factories;
};

}  // namespace mpl

// The index's current map: the map of record n (from 1) of its map list.
// 1 for a bad map index or a map that cannot be opened, else the reader's
// code; a failure leaves no current map. A map that cannot be opened for
// want of descriptors is mpl::OutOfDescriptors_t.
int MDB_eplt_open_index_map(MDB_mdr_file_type* index, std::uint32_t mapIndex);
int MDB_eplt_close_index_map(MDB_mdr_file_type* index, std::uint32_t mapIndex);
// While kept (calls with true outnumber those with false), the maps opened
// through the index stay open after their close and are found again by map
// id, and each leaf is opened once for all its maps, so that a trim opens
// each map once. The kept maps and held leaves hold what they have read,
// not descriptors (MPL_Descriptors.h), so every map is kept whatever the
// limit of open files; a map that goes back to the kept set keeps the
// blocks its files and leaf cached only within their budgets. A map that cannot be opened for want of descriptors
// gets whatever the kept maps hold, which are given back for the rest of
// the keep, and is tried again; when that fails too,
// mpl::OutOfDescriptors_t passes to the caller, since a result code cannot
// say why.
void MDB_eplt_keep_index_maps(MDB_mdr_file_type* index, bool keep);
// None when no map is current.
MDB_work_area_tag_type* MDB_eplt_get_index_map(const MDB_mdr_file_type* index);
