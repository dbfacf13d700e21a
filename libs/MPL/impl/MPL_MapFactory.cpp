// The per-thread map factories, the sort description cache, and the maps
// behind index records.
#include "MPL_MapFactory.h"

#include "GLO_StringConv.h"
#include "MDB_Eplt.h"
#include "MPL_Exception.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapIndex.h"
#include "MPL_OpenMapsDatabase.h"
#include "MPL_ReaderDatabase.h"
#include "TDB_InstalledProducts.h"
#include "TDB_ProductDir.h"
#include "THR_Event.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace mpl {

namespace {

class InstalledSources_t : public MapSourcesIntf_t {
 public:
  const tdb::Families_t& GetFamilies() override {
    tdb::InstalledProducts_t::Instance();
    return tdb::InstalledProducts_t::GetProductTable().families;
  }
  MapsDatabase_t OpenProductDatabase(std::uint32_t productKey) override {
    const tdb::Product_t& product = tdb::ProductDir_t::Instance().GetProduct(productKey);
    GLO_ASSERT(!product.baseMapPath.empty());
    return mpl::OpenProductDatabase(product, std::wstring());
  }
  MapsDatabase_t OpenLeafDatabase(std::uint32_t productKey, const std::wstring& leaf,
                                  const std::wstring& promptAddition) override {
    return OpenMapsDatabaseById(productKey, leaf, promptAddition);
  }
  MapsDatabase_t OpenIndexDatabase(const tdb::Family_t& family) override {
    const thr::Event_t terminate(true, false);
    return OpenMdrDatabase(family, terminate);
  }
};

InstalledSources_t g_installed;
MapSourcesIntf_t* g_sources = &g_installed;

std::wstring Number(std::uint32_t value) { return std::to_wstring(value); }

constexpr std::uint32_t kEmptyIndexText = 4602;

}  // namespace

MapSourcesIntf_t& GetMapSources() { return *g_sources; }

MapSourcesIntf_t* SetMapSources(MapSourcesIntf_t* sources) {
  MapSourcesIntf_t* previous = g_sources;
  g_sources = sources ? sources : &g_installed;
  return previous;
}

SortInfo_t GetSortInfo(std::uint32_t productKey) {
  MapSourcesIntf_t& sources = GetMapSources();
  MapDirectory_t& directory = GetMapDirectory(tdb::FamilyIdOf(productKey), sources.GetFamilies());
  SortInfo_t info;
  if (directory.IsOpen()) {
    info.codePage = directory.sort1;
    info.sortId = directory.sort2 & 0x7FFF;
    info.source = SortInfo_t::kIndex;
    if (directory.sort.file) info.fileName = directory.name;
    return info;
  }
  MapsDatabase_t database = sources.OpenProductDatabase(productKey);
  std::vector<std::wstring> maps;
  database.GetMapFiles(maps);
  GLO_ASSERT(!maps.empty());
  std::wstring mapName = maps.front();
  std::wstring sortName;
  std::vector<std::wstring> sorts;
  database.GetSrtFiles(sorts);
  if (!sorts.empty() && std::find(maps.begin(), maps.end(), sorts.front()) != maps.end()) {
    mapName = sorts.front();
    sortName = sorts.front();
  }
  const Map_t map(productKey, database, mapName, sortName);
  const MDB_work_area_tag_type& area = map.GetWorkArea();
  info.codePage = area.lblHeader.sort1;
  info.sortId = area.lblHeader.sort2 & 0x7FFF;
  info.source = SortInfo_t::kMap;
  info.fileName = glo::WideToNarrow(sortName, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAsciiCodePage())));
  return info;
}

SortInfoCache_t& SortInfoCache_t::Instance() {
  static SortInfoCache_t cache;
  return cache;
}

SortInfo_t SortInfoCache_t::Get(std::uint32_t productKey) {
  // Held through a miss, so that one description is found only once.
  const std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_descriptions.find(productKey);
  if (it == m_descriptions.end()) it = m_descriptions.emplace(productKey, GetSortInfo(productKey)).first;
  return it->second;
}

std::wstring LeafText(std::uint32_t leaf) {
  char text[16];
  std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(leaf));
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

MapLocation_t FindMapInFamily(std::uint32_t familyId, std::uint32_t mapId) {
  try {
    const MapIndex_t& index = GetMapIndex(static_cast<std::uint16_t>(familyId), GetMapSources().GetFamilies());
    if (!index.HasEntries()) throw MapException_t(GLO_HERE, win::ResString_t(kEmptyIndexText, GLO_HERE).Get());
    const auto it = index.LowerBound(mapId);
    if (it == index.GetEntries().end() || it->mapId != mapId) {
      throw MapException_t(GLO_HERE, L"Error finding map in index file.\n");
    }
    return MapLocation_t{it->productKey, it->leaf};
  } catch (glo::Exception_t& e) {
    e.AppendMessage(L"FindMapInFamily\nFamily id: " + Number(familyId) + L"\nMap id: " + Number(mapId) + L"\n");
    throw;
  }
}

void OpenMapInFamily(glo::Optional_t<Map_t>& slot, std::uint32_t familyId, std::uint32_t mapId) {
  slot.Reset();
  const MapLocation_t where = FindMapInFamily(familyId, mapId);
  const MapFactoryRef_t factory = MapFactoryRegistry_t::Instance().Acquire();
  factory->SetFamily(where.productKey);
  factory->OpenMap(slot, where.leaf, mapId, std::wstring());
}

void MapFactory_t::Close() {
  MDB_eplt_close(m_sort.file);
  m_sort = MDB_sort_context_type{};
  m_key = 0;
}

void MapFactory_t::SetFamily(std::uint32_t productKey) {
  if (productKey == m_key) return;
  Close();
  m_key = productKey;
  if (m_key != 0) OpenSortFile();
}

void MapFactory_t::OpenSortFile() {
  const SortInfo_t info = SortInfoCache_t::Instance().Get(m_key);
  if (info.fileName.empty()) return;
  MapSourcesIntf_t& sources = GetMapSources();
  const std::uint16_t familyId = tdb::FamilyIdOf(m_key);
  MapsDatabase_t database;
  if (info.source == SortInfo_t::kIndex) {
    const tdb::Families_t& families = sources.GetFamilies();
    const auto family = families.find(familyId);
    GLO_ASSERT(family != families.end());
    database = sources.OpenIndexDatabase(family->second);
  } else {
    database = sources.OpenProductDatabase(m_key);
  }
  const ReaderLocation_t place(FileLocation_t{database, std::wstring(), familyId});
  int rc = MDB_eplt_open_in_database(place.Get(), (info.fileName + ".SRT").c_str(), m_sort.file);
  if (rc == 0) rc = MDB_load_sort_table(&m_sort, info.codePage, info.sortId);
  if (rc != 0) {
    if (MDB_eplt_is_open(m_sort.file)) MDB_eplt_close(m_sort.file);
    m_sort = MDB_sort_context_type{};
    place.CheckDescriptors(GLO_HERE);
    throw MapException_t(GLO_HERE, L"Error opening sort file in database: " + database.GetLocation());
  }
}

void MapFactory_t::OpenMap(glo::Optional_t<Map_t>& slot, std::uint32_t leaf,
                           const glo::Optional_t<std::uint32_t>& mapId, const std::wstring& promptAddition) {
  const std::wstring leafText = LeafText(leaf);
  try {
    MapsDatabase_t database = GetMapSources().OpenLeafDatabase(m_key, leafText, promptAddition);
    std::vector<std::wstring> names;
    try {
      database.GetMapFiles(names);
    } catch (MapException_t& e) {
      e.AppendMessage(L"Error finding all maps.\n");
      throw;
    }
    for (const std::wstring& name : names) {
      Map_t map(m_key, database, name, m_sort);
      if (!mapId.IsSet() || map.GetId() == *mapId) {
        slot = map;
        return;
      }
    }
    std::wstring text = L"Couldn't find map in " + leafText + L"\nMap names (" + Number(names.size()) + L"):\n";
    for (const std::wstring& name : names) text += name + L", ";
    throw MapException_t(GLO_HERE, text + L"\n");
  } catch (glo::Exception_t& e) {
    slot.Reset();
    std::wstring context = L"Opening map\nMap product, leaf: " + Number(m_key) + L", " + Number(leaf) + L"\n";
    if (mapId.IsSet()) context += L"Map id: " + Number(*mapId) + L"\n";
    e.AppendMessage(context);
    throw;
  }
}

MapFactoryRef_t::MapFactoryRef_t(MapFactory_t& factory) : m_factory(&factory) { ++m_factory->m_useCount; }

MapFactoryRef_t::~MapFactoryRef_t() {
  try {
    if (m_factory->m_useCount > 0) --m_factory->m_useCount;
    if (m_factory->m_useCount == 0) MapFactoryRegistry_t::Instance().Remove(m_factory);
  } catch (...) {
  }
}

MapFactoryRegistry_t& MapFactoryRegistry_t::Instance() {
  static MapFactoryRegistry_t registry;
  return registry;
}

MapFactoryRef_t MapFactoryRegistry_t::Acquire() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::unique_ptr<MapFactory_t>& factory = m_factories[std::this_thread::get_id()];
  if (!factory) factory = std::make_unique<MapFactory_t>();
  return MapFactoryRef_t(*factory);
}

void MapFactoryRegistry_t::Remove(MapFactory_t* factory) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_factories.begin(); it != m_factories.end(); ++it) {
    if (it->second.get() == factory) {
      m_factories.erase(it);
      return;
    }
  }
}

std::size_t MapFactoryRegistry_t::GetCount() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_factories.size();
}

namespace {

// A leaf met while an index keeps its maps: its map names and how many of
// them were opened, in order, to find maps of that leaf; its database while
// it is held, and how many of its maps are kept.
struct KeptLeaf_t {
  MapsDatabase_t database;  // empty while not held
  std::vector<std::wstring> names;
  bool listed = false;
  std::size_t opened = 0;
  std::size_t keptMaps = 0;
};
using LeafKey_t = std::pair<std::uint32_t, std::uint32_t>;  // product key, leaf

// The maps of each index context: its current map, and while it is kept the
// maps opened through it by map id, with the leaves they came from and where
// in them each map id was met. The reader's record has no field for them.
// An index is used by one thread at a time.
struct IndexMaps_t {
  glo::Optional_t<Map_t> current;
  int keep = 0;
  std::unordered_map<std::uint32_t, Map_t> kept;
  std::map<LeafKey_t, KeptLeaf_t> leaves;
  std::unordered_map<std::uint32_t, std::pair<LeafKey_t, std::size_t>> met;  // map id -> leaf, name
  // Set once the kept maps were given back: none is kept any more.
  bool released = false;
};
std::mutex g_indexMutex;
std::map<const MDB_mdr_file_type*, IndexMaps_t>& IndexMaps() {
  static std::map<const MDB_mdr_file_type*, IndexMaps_t> maps;
  return maps;
}

// The index's entry while it is kept, else null. Its maps are used by this
// thread alone, so the entry is worked on outside the lock.
IndexMaps_t* KeptMaps(const MDB_mdr_file_type* index) {
  const std::lock_guard<std::mutex> lock(g_indexMutex);
  const auto it = IndexMaps().find(index);
  return it == IndexMaps().end() || it->second.keep == 0 ? nullptr : &it->second;
}

// A kept map holds what it has read, not descriptors: its files and its
// leaf's image are opened again by their paths through the map layer's one
// set of descriptors (MPL_Descriptors.h), so that every map is kept however
// many there are and whatever the limit of open files. Between its visits
// its files keep their blocks only within the block budgets, which thus
// hold however many maps are kept. No kept map leaves
// for another: a trim visits the tiles in turn, name by name, so a set that
// dropped its least recently used map would miss on every visit once the
// tiles outnumber it.
void Keep(IndexMaps_t& maps, KeptLeaf_t& leaf, const MapsDatabase_t& database, const Map_t& map) {
  if (maps.kept.count(map.GetId()) || maps.released) return;
  maps.kept.emplace(map.GetId(), map);
  ++leaf.keptMaps;
  // Held at no cost: the kept map holds the leaf's files anyway.
  if (leaf.database.IsEmpty()) leaf.database = database;
}

// Gives back every kept map and held leaf, and keeps no more for as long as
// the index keeps its maps; false when nothing was held.
bool Release(IndexMaps_t& maps) {
  bool held = !maps.kept.empty();
  maps.kept.clear();
  for (auto& [key, leaf] : maps.leaves) {
    held = held || !leaf.database.IsEmpty();
    leaf.database = MapsDatabase_t();
    leaf.keptMaps = 0;
  }
  maps.released = true;
  return held;
}

// The map of that id through a kept index: kept, or opened from its leaf,
// which is held until the kept maps are given back (and opened again when
// not held); each map of a leaf is looked for once. mpl::Exception_t when
// it cannot be opened or is not in its leaf.
Map_t OpenKeptMap(IndexMaps_t& maps, std::uint32_t familyId, std::uint32_t mapId) {
  const auto found = maps.kept.find(mapId);
  if (found != maps.kept.end()) return found->second;
  const MapLocation_t where = FindMapInFamily(familyId, mapId);
  const LeafKey_t key{where.productKey, where.leaf};
  const MapFactoryRef_t factory = MapFactoryRegistry_t::Instance().Acquire();
  factory->SetFamily(where.productKey);
  KeptLeaf_t& leaf = maps.leaves[key];
  MapsDatabase_t database = leaf.database;
  if (database.IsEmpty()) {
    database = GetMapSources().OpenLeafDatabase(where.productKey, LeafText(where.leaf), std::wstring());
    if (!leaf.listed) {
      database.GetMapFiles(leaf.names);
      leaf.listed = true;
    }
    if (!maps.released) leaf.database = database;
  }
  const auto met = maps.met.find(mapId);
  if (met != maps.met.end() && met->second.first == key) {
    const Map_t map(where.productKey, database, leaf.names[met->second.second], factory->GetSortContext());
    Keep(maps, leaf, database, map);
    return map;
  }
  while (leaf.opened < leaf.names.size()) {
    // A map that fails is passed over on the next search, unless it only
    // wanted descriptors.
    const std::size_t n = leaf.opened++;
    Map_t map;
    try {
      map.OpenWithSortContext(where.productKey, database, leaf.names[n], factory->GetSortContext());
    } catch (const OutOfDescriptors_t&) {
      leaf.opened = n;
      throw;
    }
    maps.met.emplace(map.GetId(), std::make_pair(key, n));
    Keep(maps, leaf, database, map);
    if (map.GetId() == mapId) return map;
    // Met on the way; read again when its turn comes.
    map.GiveUpBlocks();
  }
  throw MapException_t(GLO_HERE, L"Couldn't find map in " + LeafText(where.leaf) + L"\nMap id: " + Number(mapId) + L"\n");
}

// A map that cannot be opened for want of descriptors gets those the kept
// maps and leaves hold, and is tried once more.
Map_t OpenKeptMapOrRelease(IndexMaps_t& maps, std::uint32_t familyId, std::uint32_t mapId) {
  try {
    return OpenKeptMap(maps, familyId, mapId);
  } catch (const OutOfDescriptors_t&) {
    if (!Release(maps)) throw;
  }
  return OpenKeptMap(maps, familyId, mapId);
}

}  // namespace

}  // namespace mpl

int MDB_eplt_close_index_map(MDB_mdr_file_type* index, std::uint32_t) {
  glo::Optional_t<mpl::Map_t> resting;
  {
    const std::lock_guard<std::mutex> lock(mpl::g_indexMutex);
    const auto it = mpl::IndexMaps().find(index);
    if (it == mpl::IndexMaps().end()) return 0;
    if (it->second.keep != 0) resting = it->second.current;
    it->second.current.Reset();
    if (it->second.keep == 0) mpl::IndexMaps().erase(it);
  }
  // A kept map goes back to the kept set, not read until its next visit:
  // only the files being read keep blocks past the budgets, so that the
  // budgets hold whatever the number of kept maps.
  if (resting.IsSet()) resting->GiveUpBlocks();
  return 0;
}

void MDB_eplt_keep_index_maps(MDB_mdr_file_type* index, bool keep) {
  if (!index) return;
  const std::lock_guard<std::mutex> lock(mpl::g_indexMutex);
  mpl::IndexMaps_t& maps = mpl::IndexMaps()[index];
  const int before = maps.keep;
  maps.keep = std::max(maps.keep + (keep ? 1 : -1), 0);
  if (before == 0 && maps.keep != 0) maps.released = false;
  if (maps.keep != 0) return;
  maps.kept.clear();
  maps.met.clear();
  maps.leaves.clear();
  if (!maps.current.IsSet()) mpl::IndexMaps().erase(index);
}

MDB_work_area_tag_type* MDB_eplt_get_index_map(const MDB_mdr_file_type* index) {
  const std::lock_guard<std::mutex> lock(mpl::g_indexMutex);
  const auto it = mpl::IndexMaps().find(index);
  if (it == mpl::IndexMaps().end() || !it->second.current.IsSet()) return nullptr;
  return &it->second.current->GetWorkArea();
}

int MDB_eplt_open_index_map(MDB_mdr_file_type* index, std::uint32_t mapIndex) {
  if (!index) return 1;
  MDB_eplt_close_index_map(index, mapIndex);
  if (mapIndex == 0 || mapIndex > index->sections[1].count) return 1;
  MDB_mdr1_record_type record;
  if (const int rc = MDB_read_mdr1_record(index, &record, mapIndex)) return rc;
  glo::Optional_t<mpl::Map_t> map;
  try {
    if (mpl::IndexMaps_t* kept = mpl::KeptMaps(index)) {
      map = mpl::OpenKeptMapOrRelease(*kept, index->location.value, record.value);
    } else {
      mpl::OpenMapInFamily(map, index->location.value, record.value);
    }
  } catch (const mpl::OutOfDescriptors_t&) {
    // The reader's result codes cannot say why; the user is told.
    throw;
  } catch (const mpl::Exception_t&) {
    return 1;
  }
  MDB_work_area_tag_type& area = map->GetWorkArea();
  if (index->sort.file && !area.sort.file) {
    area.sort.file = index->sort.file;
    if (const int rc = MDB_load_sort_table(&area.sort, area.lblHeader.sort1, area.lblHeader.sort2 & 0x7FFFu)) {
      // A kept map is tried again the next time, as a fresh one would be.
      MDB_clear_sort_context(&area.sort);
      return rc;
    }
  }
  const std::lock_guard<std::mutex> lock(mpl::g_indexMutex);
  mpl::IndexMaps()[index].current = *map;
  return 0;
}
