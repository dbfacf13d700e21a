// Open maps, the sort description cache, the map factory and the maps behind
// index records, over hand-built maps in folder databases.
#include "MPL_Exception.h"
#include "MPL_Locale.h"
#include "MPL_Map.h"
#include "MPL_MapDirectory.h"
#include "MPL_MapFactory.h"
#include "MPL_MapsDatabaseImage.h"
#include "MapFix.h"
#include "MdrFix.h"
#include "SrtFix.h"
#include "TempDir.h"
#include "TestTypeFilter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace {

std::string Text(const mapfix::Bytes_t& b) { return std::string(b.begin(), b.end()); }

// Writes the three files that make up a map, all under one name. The map id stands inside the TRE
// file and has nothing to do with that name. A code page of 0 is read back as 1252 when the map is
// opened. The sort values correspond to those of Srt(): 1250, and 3 once the top bit of 0x8003 is
// taken off.
void WriteMap(const tst::TempDir_t& dir, const std::string& folder, const std::string& name, std::uint32_t mapId,
              std::uint16_t codePage = 0) {
  mapfix::TreFields_t tre;
  tre.mapId = mapId;
  mapfix::LblFields_t lbl;
  lbl.codePage = codePage;
  lbl.sort1 = 1250;
  lbl.sort2 = 0x8003;
  dir.Write(folder + "/" + name + ".TRE", Text(mapfix::BuildTre(tre)));
  dir.Write(folder + "/" + name + ".RGN", Text(mapfix::BuildRgn(mapfix::RgnFields_t())));
  dir.Write(folder + "/" + name + ".LBL", Text(mapfix::BuildLbl(lbl)));
}

// A sort file with one description, code page 1250 and sort id 3, the values the tests look for
// when a sort table has been found.
std::string Srt() {
  mapfix::SrtFields_t srt;
  srt.first.resize(1);
  srt.first[0].codePage = 1250;
  srt.first[0].sortId = 3;
  return Text(mapfix::BuildSrt(srt));
}

// Writes the low byte first, so 12 becomes 0C 00 00 00.
void Put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// Builds a family's map index: a header with the entry size and the count, then for each map its
// id, its product key and its leaf.
std::string Midx(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  // The length 6 is given because the literal contains a zero byte, at which a plain C string
  // would end.
  std::string b("Midx\x01\x00", 6);
  // An entry is three numbers of four bytes each, 12 in all.
  Put32(b, 12);
  Put32(b, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries)
    for (std::uint32_t v : e) Put32(b, v);
  return b;
}

// The slash at the end marks the path as a folder; it also appears in the error texts the tests
// compare.
mpl::MapsDatabase_t Folder(const tst::TempDir_t& dir, const std::string& name) {
  return mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(dir.WPath(name) + L"/"));
}

// Products by key: each a folder of leaves and a folder for its base map.
class Sources_t : public mpl::MapSourcesIntf_t {
 public:
  // Returned by reference, so families that a test adds later are found as well.
  const tdb::Families_t& GetFamilies() override { return families; }
  mpl::MapsDatabase_t OpenProductDatabase(std::uint32_t key) override {
    // Counted before the folder is opened, so attempts that fail count too. The tests use this to
    // tell a cached answer from a new lookup.
    ++productOpens[key];
    return Folder(dir, "base" + std::to_string(key));
  }
  mpl::MapsDatabase_t OpenLeafDatabase(std::uint32_t key, const std::wstring& leaf, const std::wstring&) override {
    // A key without an entry plays a product that is not installed; the error texts below start
    // with this message.
    if (!leaves.count(key)) throw mpl::MapException_t(GLO_HERE, L"Product " + std::to_wstring(key) + L" not found.\n");
    // The leaf is made of digits, so narrowing it character by character loses nothing.
    return Folder(dir, leaves[key] + "/" + std::string(leaf.begin(), leaf.end()));
  }
  // Needs a family with an index path; the optional is read without a check.
  mpl::MapsDatabase_t OpenIndexDatabase(const tdb::Family_t& family) override {
    return mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(*family.mdrPath));
  }

  tst::TempDir_t dir;
  tdb::Families_t families;
  std::map<std::uint32_t, std::string> leaves;
  std::map<std::uint32_t, int> productOpens;
};

// Families and keys of their own: the caches live for the run.
constexpr std::uint16_t kFamily = 0x7200;
// The family is the upper half of a product key: 0x7200 shifted by 16 bits, plus product 1.
constexpr std::uint32_t kKey = 0x72000001;
constexpr std::uint32_t kUnsortedKey = 0x72000002;
constexpr std::uint16_t kEmptyFamily = 0x7201;

// Gives each test a fresh folder with its own products and makes it the source of all maps. The
// caches are not reset in between, so a test that depends on a first lookup needs a key that no
// other test has used.
class MapsTest : public ::testing::Test {
 protected:
  MapsTest() {
    // Leaf 123 holds map 5 and map 7; the product's base map has the sort
    // file of map 00000020.
    WriteMap(s.dir, "p1/00000123", "00000010", 5);
    WriteMap(s.dir, "p1/00000123", "00000020", 7);
    WriteMap(s.dir, "base" + std::to_string(kKey), "00000010", 5);
    WriteMap(s.dir, "base" + std::to_string(kKey), "00000020", 7);
    s.dir.Write("base" + std::to_string(kKey) + "/00000020.SRT", Srt());
    WriteMap(s.dir, "base" + std::to_string(kUnsortedKey), "00000010", 5);
    WriteMap(s.dir, "base" + std::to_string(kUnsortedKey), "00000020", 7);
    s.dir.Write("base" + std::to_string(kUnsortedKey) + "/00000099.SRT", Srt());
    // Product 9's base map is there, its leaves are not.
    WriteMap(s.dir, "base" + std::to_string(0x72000009), "00000010", 5);
    s.leaves[kKey] = "p1";
    // The unsorted product's leaf 200 holds map 13.
    WriteMap(s.dir, "p2/00000200", "00000030", 13);
    s.leaves[kUnsortedKey] = "p2";
    // Map 9 is listed for leaf 123 but is not in it, and map 11 belongs to a product without
    // leaves. These two rows produce the error texts; 5, 7 and 13 can be opened.
    s.dir.Write("family.idx", Midx({{5, kKey, 123}, {7, kKey, 123}, {9, kKey, 123}, {11, 0x72000009, 4}, {13, kUnsortedKey, 200}}));
    s.dir.Write("empty.idx", Midx({}));
    s.families.emplace(kFamily, tdb::Family_t(kFamily, L"Wenlow", 1, {}, s.dir.WPath("family.idx")));
    s.families.emplace(kEmptyFamily, tdb::Family_t(kEmptyFamily, L"Brackmoor", 1, {}, s.dir.WPath("empty.idx")));
    // The previous source is kept for the destructor, whose body puts it back before the member s
    // is destroyed, so no pointer to a dead object stays behind.
    m_previous = mpl::SetMapSources(&s);
  }
  ~MapsTest() override { mpl::SetMapSources(m_previous); }

  // Opens a map and returns the text of the error. A failed call must also leave the slot empty,
  // which is checked on the way.
  std::wstring MessageOf(std::uint32_t family, std::uint32_t mapId) {
    glo::Optional_t<mpl::Map_t> slot;
    try {
      mpl::OpenMapInFamily(slot, family, mapId);
    } catch (const mpl::Exception_t& e) {
      EXPECT_FALSE(slot.IsSet());
      return e.GetMessage();
    }
    return L"no error";
  }

  Sources_t s;
  mpl::MapSourcesIntf_t* m_previous = nullptr;
};

TEST_F(MapsTest, AMapOpensWithItsCodePageAndSharesItsWorkArea) {
  mpl::Map_t map(kKey, Folder(s.dir, "p1/00000123"), L"00000020", L"");
  ASSERT_TRUE(map.IsOpen());
  EXPECT_EQ(map.GetId(), 7u);
  EXPECT_EQ(map.GetCodePage(), 1252);
  EXPECT_EQ(map.GetWorkArea().lblHeader.codePage, 1252);
  EXPECT_EQ(map.GetLanguage()->GetId(), mpl::LanguageOfCodePage(1252));
  // The work area takes its family from the upper half of the key.
  EXPECT_EQ(map.GetWorkArea().location.value, kFamily);
  mpl::Map_t copy;
  EXPECT_FALSE(copy.IsOpen());
  // An empty map is a valid object, but asking it for its contents is an assertion and not a null
  // result.
  EXPECT_THROW(copy.GetWorkArea(), glo::Assert_t);
  EXPECT_THROW(copy.GetId(), glo::Assert_t);
  copy = map;
  EXPECT_EQ(&copy.GetWorkArea(), &map.GetWorkArea());
  // Copies share one work area, and Release lets go of this handle's share only, so the copy can
  // still be read.
  map.Release();
  EXPECT_FALSE(map.IsOpen());
  EXPECT_EQ(copy.GetId(), 7u);

  WriteMap(s.dir, "cp", "00000030", 8, 1251);
  EXPECT_EQ(mpl::Map_t(kKey, Folder(s.dir, "cp"), L"00000030", L"").GetCodePage(), 1251);

  try {
    // The sort name is passed just to see it in the message, which lists database, map and sort
    // file on lines of their own.
    mpl::Map_t missing(kKey, Folder(s.dir, "p1/00000123"), L"00000040", L"00000020");
    FAIL();
  } catch (const mpl::MdbException_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Image: " + s.dir.WPath("p1/00000123") +
                                  L"/\nMap: 00000040\nSort: 00000020\nError code: 1\n");
  }
}

TEST_F(MapsTest, AWorkAreaCopySharesFilesAndOwnsItsBuffers) {
  mpl::Map_t map(kKey, Folder(s.dir, "p1/00000123"), L"00000020", L"");
  // The public getter returns the base type; the filters and CopyFrom belong to the derived one.
  auto& source = static_cast<mpl::MapWorkArea_t&>(map.GetWorkArea());
  // Fills one cache entry by hand, so that there is a buffer the copy has to duplicate.
  source.tableCache[1].data = static_cast<std::uint8_t*>(std::malloc(3));
  std::memcpy(source.tableCache[1].data, "abc", 3);
  source.tableCache[1].size = 3;
  source.filters.lines = tst::TypeFilter_t(mpl::TypeFilter_t::kInclude).Add(0x10, 1);
  // This pointer leads into the source itself. Copied as it is, it would go on pointing there, so
  // CopyFrom has to set it to the copy's own filter, as checked below.
  source.filters.selected = &source.filters.lines;

  mpl::MapWorkAreaPtr_t copy(new mpl::MapWorkArea_t);
  copy->CopyFrom(source);
  EXPECT_TRUE(copy->IsOpen());
  EXPECT_EQ(copy->mapId, 7u);
  // The open file is shared, in contrast to the cache buffer and the database object, which the
  // copy has for itself.
  EXPECT_EQ(copy->tre.Get(), source.tre.Get());
  ASSERT_NE(copy->tableCache[1].data, nullptr);
  EXPECT_NE(copy->tableCache[1].data, source.tableCache[1].data);
  EXPECT_EQ(std::memcmp(copy->tableCache[1].data, "abc", 3), 0);
  EXPECT_EQ(copy->filters.selected, &copy->filters.lines);
  EXPECT_TRUE(copy->Accepts(0x10, 0));
  EXPECT_FALSE(copy->Accepts(0x11, 0));
  EXPECT_NE(copy->location.database, source.location.database);
  EXPECT_EQ(copy->location.value, kFamily);
  // The reference named source must not be used after this line, since the work area behind it has
  // gone with the map.
  map.Release();
  // The copy reads on after the map it came from is gone.
  EXPECT_TRUE(MDB_eplt_exists(copy->location, "00000020.RGN"));
  // The copy is now the only holder of the file.
  EXPECT_EQ(copy->tre.Get()->GetRefCount(), 1);
}

// Leaf names are filled up with zeros to eight digits, and longer numbers are not cut.
TEST_F(MapsTest, LeafTexts) {
  EXPECT_EQ(mpl::LeafText(123), L"00000123");
  EXPECT_EQ(mpl::LeafText(0), L"00000000");
  EXPECT_EQ(mpl::LeafText(123456789), L"123456789");
}

TEST_F(MapsTest, SortDescriptionsComeFromTheMapNamedBySortFileAndAreKept) {
  const mpl::SortInfo_t info = mpl::SortInfoCache_t::Instance().Get(kKey);
  EXPECT_EQ(info.codePage, 1250);
  EXPECT_EQ(info.sortId, 3);
  EXPECT_EQ(info.source, mpl::SortInfo_t::kMap);
  EXPECT_EQ(info.fileName, "00000020");
  const mpl::SortInfo_t again = mpl::SortInfoCache_t::Instance().Get(kKey);
  EXPECT_EQ(again.fileName, info.fileName);
  // Two requests opened the product once, so the second answer came from the cache.
  EXPECT_EQ(s.productOpens[kKey], 1);

  // A sort file that names no map: the first map, and no sort table.
  const mpl::SortInfo_t unsorted = mpl::GetSortInfo(kUnsortedKey);
  EXPECT_EQ(unsorted.fileName, "");
  EXPECT_EQ(unsorted.source, mpl::SortInfo_t::kMap);
}

TEST_F(MapsTest, AFailedSortLookupIsTriedAgain) {
  constexpr std::uint32_t key = 0x72000003;
  // The folder has no map yet, so the lookup fails. The failure must not be kept: once a map is
  // there, the same key succeeds with a second opening.
  EXPECT_THROW(mpl::SortInfoCache_t::Instance().Get(key), glo::Exception_t);
  WriteMap(s.dir, "base" + std::to_string(key), "00000010", 5);
  EXPECT_EQ(mpl::SortInfoCache_t::Instance().Get(key).codePage, 1250);
  EXPECT_EQ(s.productOpens[key], 2);
}

TEST_F(MapsTest, OpenMapInFamilyFindsTheMapOfTheLeafWithItsSortTable) {
  glo::Optional_t<mpl::Map_t> slot;
  mpl::OpenMapInFamily(slot, kFamily, 7);
  ASSERT_TRUE(slot.IsSet());
  EXPECT_EQ(slot->GetId(), 7u);
  EXPECT_TRUE(slot->GetWorkArea().sort.file);
  // The sort table brings its own code page, 1250, while the map's text is in 1252.
  EXPECT_EQ(slot->GetWorkArea().sort.codePage, 1250);
  // The slot is used again while it still holds map 7, which the new map replaces.
  mpl::OpenMapInFamily(slot, kFamily, 5);
  EXPECT_EQ(slot->GetId(), 5u);
  // The factory went with the call.
  EXPECT_EQ(mpl::MapFactoryRegistry_t::Instance().GetCount(), 0u);
}

TEST_F(MapsTest, OpenMapInFamilyErrorTexts) {
  const std::wstring key = std::to_wstring(kKey);
  // The message starts with the innermost error, and each level it passes on the way out adds its
  // own lines.
  EXPECT_EQ(MessageOf(kFamily, 9), L"Couldn't find map in 00000123\nMap names (2):\n00000010, 00000020, \n"
                                   L"Opening map\nMap product, leaf: " + key + L", 123\nMap id: 9\n");
  EXPECT_EQ(MessageOf(kFamily, 8), L"Error finding map in index file.\nFindMapInFamily\nFamily id: 29184\nMap id: 8\n");
  EXPECT_EQ(MessageOf(kEmptyFamily, 5),
            L"The map index of the family lists no maps.\nFindMapInFamily\nFamily id: 29185\nMap id: 5\n");
  // A search that may match at position 0 only is a test for the beginning, so whatever follows in
  // the message is not compared.
  EXPECT_EQ(MessageOf(kFamily, 11).rfind(L"Product 1912602633 not found.\nOpening map\nMap product, leaf: 1912602633, 4\n"
                                         L"Map id: 11\n", 0), 0u)
      << MessageOf(kFamily, 11);
  EXPECT_EQ(mpl::MapFactoryRegistry_t::Instance().GetCount(), 0u);
}

TEST_F(MapsTest, AFactoryWithoutAProductLoadsNoSortTable) {
  mpl::MapFactory_t factory;
  factory.SetFamily(0);
  EXPECT_EQ(factory.GetKey(), 0u);
  EXPECT_FALSE(factory.GetSortContext().file);
  // The product has a sort description but no file name in it, and that alone decides that no
  // table is loaded.
  factory.SetFamily(kUnsortedKey);
  EXPECT_FALSE(factory.GetSortContext().file);
  factory.SetFamily(kKey);
  EXPECT_TRUE(factory.GetSortContext().file);
}

TEST_F(MapsTest, SortDescriptionsOfFamiliesWithAnIndex) {
  mapfix::MdrFields_t mdr;
  mdr.sort1 = 1250;
  mdr.sort2 = 0x8003;
  s.dir.Write("idx7202/FAMILY.MDR", Text(mapfix::BuildMdr(mdr)));
  s.dir.Write("idx7202/FAMILY.SRT", Srt());
  s.dir.Write("idx7203/FAMILY.MDR", Text(mapfix::BuildMdr(mdr)));
  s.dir.Write("idx7203/OTHER.SRT", Srt());
  for (std::uint16_t id : {0x7202, 0x7203}) {
    // Turns the hexadecimal id into the decimal folder name: 0x7203 gives 1 + 7202 = 7203, where
    // the plain number would give 29187.
    const std::wstring folder = s.dir.WPath("idx" + std::to_string(id - 0x7202 + 7202)) + L"/";
    s.families.emplace(id, tdb::Family_t(id, L"Tarnhollow", 1, folder, s.dir.WPath("empty.idx")));
  }
  const mpl::SortInfo_t indexed = mpl::GetSortInfo(0x72020001);
  EXPECT_EQ(indexed.codePage, 1250);
  EXPECT_EQ(indexed.sortId, 3);
  EXPECT_EQ(indexed.source, mpl::SortInfo_t::kIndex);
  EXPECT_EQ(indexed.fileName, "FAMILY");
  mpl::MapFactory_t factory;
  factory.SetFamily(0x72020001);
  EXPECT_TRUE(factory.GetSortContext().file);
  EXPECT_EQ(factory.GetSortContext().sortId, 3);

  // This folder's sort file is called OTHER and not FAMILY like its index, so it is not taken and
  // the file name stays empty.
  const mpl::SortInfo_t unsorted = mpl::GetSortInfo(0x72030001);
  EXPECT_EQ(unsorted.source, mpl::SortInfo_t::kIndex);
  EXPECT_EQ(unsorted.fileName, "");
  factory.SetFamily(0x72030001);
  EXPECT_FALSE(factory.GetSortContext().file);
  // A family with an index takes its sort description from there, so no product database was
  // opened.
  EXPECT_TRUE(s.productOpens.empty());
}

TEST_F(MapsTest, ASortFileGoneSinceItsDescriptionFails) {
  constexpr std::uint32_t key = 0x72000004;
  const std::string base = "base" + std::to_string(key);
  WriteMap(s.dir, base, "00000020", 7);
  s.dir.Write(base + "/00000020.SRT", Srt());
  EXPECT_EQ(mpl::SortInfoCache_t::Instance().Get(key).fileName, "00000020");
  // The cached description still names the file, so the factory tries to open it and has to report
  // the loss instead of going on without a sort table.
  std::filesystem::remove(s.dir.Path(base + "/00000020.SRT"));
  mpl::MapFactory_t factory;
  try {
    factory.SetFamily(key);
    FAIL();
  } catch (const mpl::MapException_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Error opening sort file in database: " + s.dir.WPath(base) + L"/");
  }
  EXPECT_FALSE(factory.GetSortContext().file);
}

TEST(MapFactoryRegistry, EachThreadHasItsOwnFactory) {
  mpl::MapFactoryRegistry_t& registry = mpl::MapFactoryRegistry_t::Instance();
  std::mutex mutex;
  std::condition_variable changed;
  mpl::MapFactory_t* other = nullptr;
  bool release = false;
  std::thread worker([&] {
    // The reference is held until the main thread gives the signal, which keeps both factories
    // alive while they are compared and counted.
    const mpl::MapFactoryRef_t ref = registry.Acquire();
    std::unique_lock<std::mutex> lock(mutex);
    other = &*ref;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    const mpl::MapFactoryRef_t mine = registry.Acquire();
    const mpl::MapFactoryRef_t again = registry.Acquire();
    EXPECT_EQ(&*mine, &*again);
    EXPECT_EQ(mine->GetUseCount(), 2);
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before waiting, so it does not matter if the worker was ready first.
    changed.wait(lock, [&] { return other != nullptr; });
    EXPECT_NE(other, &*mine);
    EXPECT_EQ(registry.GetCount(), 2u);
    release = true;
    changed.notify_all();
    // The worker needs the mutex to come out of its wait; joining it with the lock still held
    // would never end.
    lock.unlock();
    worker.join();
    EXPECT_EQ(registry.GetCount(), 1u);
    EXPECT_EQ(mine->GetUseCount(), 2);
  }
  EXPECT_EQ(registry.GetCount(), 0u);
}

TEST_F(MapsTest, IndexRecordsOpenTheirMaps) {
  mapfix::MdrFields_t f;
  f.sort1 = 1250;
  f.sort2 = 3;
  f.sections[1].recordSize = 4;
  // Four records of four bytes, the map ids 5, 7, 9 and 13. Records are numbered from 1, so record
  // 2 is map 7, and both 0 and 5 are out of range.
  f.sections[1].data = mapfix::Bytes_t{5, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 13, 0, 0, 0};
  s.dir.Write("index/FAMILY.MDR", Text(mapfix::BuildMdr(f)));
  s.dir.Write("index/FAMILY.SRT", Srt());
  mpl::MapDirectory_t index(kFamily, Folder(s.dir, "index"), L"FAMILY");
  ASSERT_TRUE(index.IsOpen());
  ASSERT_TRUE(index.sort.file);

  EXPECT_EQ(MDB_eplt_open_index_map(&index, 2), 0);
  MDB_work_area_tag_type* current = MDB_eplt_get_index_map(&index);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->mapId, 7u);
  EXPECT_TRUE(current->tre);

  // Map 9 is not in its leaf: the failure also closed map 7.
  EXPECT_EQ(MDB_eplt_open_index_map(&index, 3), 1);
  EXPECT_EQ(MDB_eplt_get_index_map(&index), nullptr);
  EXPECT_EQ(MDB_eplt_open_index_map(&index, 0), 1);
  EXPECT_EQ(MDB_eplt_open_index_map(&index, 5), 1);
  // A map without a sort table of its own gets the index's.
  ASSERT_EQ(MDB_eplt_open_index_map(&index, 4), 0);
  EXPECT_EQ(MDB_eplt_get_index_map(&index)->mapId, 13u);
  // The file object itself is shared with the index, not opened a second time.
  EXPECT_EQ(MDB_eplt_get_index_map(&index)->sort.file.Get(), index.sort.file.Get());
  EXPECT_EQ(MDB_eplt_get_index_map(&index)->sort.sortId, 3);
  EXPECT_EQ(MDB_eplt_open_index_map(&index, 1), 0);
  EXPECT_EQ(MDB_eplt_get_index_map(&index)->mapId, 5u);
  EXPECT_EQ(MDB_eplt_close_index_map(&index, 1), 0);
  EXPECT_EQ(MDB_eplt_get_index_map(&index), nullptr);
  // Closing the index closes its current map.
  ASSERT_EQ(MDB_eplt_open_index_map(&index, 1), 0);
  index.Reset();
  EXPECT_EQ(MDB_eplt_get_index_map(&index), nullptr);
}

TEST(TrafficFile, OpensFromAPathOrStaysEmpty) {
  const tst::TempDir_t dir;
  dir.Write("ROADS.TRF", Text(mapfix::BuildTrf(mapfix::TrfFields_t())));
  const mpl::TrafficFile_t trf(dir.WPath("ROADS.TRF"));
  EXPECT_TRUE(trf.file);
  EXPECT_GT(trf.headerLength, 0);
  // A path that cannot be opened leaves an empty object and throws nothing, so callers have to
  // look at the file member.
  const mpl::TrafficFile_t missing(dir.WPath("GONE.TRF"));
  EXPECT_FALSE(missing.file);
}

}  // namespace
