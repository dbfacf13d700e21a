// Map products as other compilers of the field make them, installed in the
// user's map folder and sent as a map set with the services the program
// puts in place at start-up: a product file whose code page is 0 and whose
// check bytes stand where those compilers put them, and a family whose index
// holds no names of its own, so that every name is a label of its maps.
#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_File.h"
#include "DSK_Partition.h"
#include "GDB_Database.h"
#include "GDX_MapImage.h"
#include "GLO_Exception.h"
#include "KW_Application.h"
#include "MDB_Mdr.h"
#include "MPL_FileMedia.h"
#include "MPL_MapDirectory.h"
#include "MPL_OpenMapsDatabase.h"
#include "MapFix.h"
#include "MdrFix.h"
#include "TDB_Exception.h"
#include "TDB_InstalledProducts.h"
#include "TDB_ProductDir.h"
#include "THR_Event.h"
#include "THR_Progress.h"
#include "TUI_MessageBox.h"
#include "TdbFix.h"
#include "TempDir.h"
#include "TrimTest.h"
#include "WIN_Folders.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kFamily = 2609;
constexpr std::uint32_t kKey = (std::uint32_t{kFamily} << 16) | 1;
constexpr std::uint32_t kMapId = 0x4C01;
constexpr std::uint32_t kLeaf = 5;
// The product's name in code page 1252, the ANSI code page of the tests'
// locale; the product file says code page 0.
const std::string kProductName = "Fenwick H\xF6hen";

std::string Text(const mapfix::Bytes_t& b) { return std::string(b.begin(), b.end()); }

mapfix::MdrSection_t Section(mapfix::Bytes_t records, std::uint32_t recordSize, std::uint32_t flags) {
  mapfix::MdrSection_t s;
  s.data = std::move(records);
  s.recordSize = recordSize;
  s.flags = flags;
  return s;
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Which record layout the family's index has.
enum class Layout_t { kOlder, kNewerRegions, kNewerCountries };

// One installed bundle: a family with its map index and its index (no
// strings: names are labels of the map), one product of one map, signed at
// the given positions.
class Bundle_t {
 public:
  explicit Bundle_t(const std::array<int, 4>& signature, Layout_t layout = Layout_t::kOlder) {
    mapfix::LblFields_t lbl;
    lbl.labels = {"Brackwater Lane", "Tillery Mill", "Harle End", "Orrin Vale", "Estmark"};
    street = mapfix::LblLabelOffset(lbl, 0);
    mill = mapfix::LblLabelOffset(lbl, 1);
    town = mapfix::LblLabelOffset(lbl, 2);
    const std::uint32_t vale = mapfix::LblLabelOffset(lbl, 3);
    lbl.countries = {mapfix::LblLabelOffset(lbl, 4)};
    lbl.regions = {{1, vale}};
    mapfix::TreFields_t tre;
    tre.mapId = kMapId;
    const fs::path leaf = folder / "maps" / "00000005";
    Write(leaf / "00000010.TRE", Text(mapfix::BuildTre(tre)));
    Write(leaf / "00000010.RGN", Text(mapfix::BuildRgn(mapfix::RgnFields_t())));
    Write(leaf / "00000010.LBL", Text(mapfix::BuildLbl(lbl)));

    // The family's map index: map id, product key, leaf.
    mdrtest::Bytes_t midx = {'M', 'i', 'd', 'x', 1, 0};
    for (const std::uint32_t v : {12u, 1u, kMapId, kKey, kLeaf}) mdrtest::Put(midx, v, 4);
    Write(folder / "fen.idx", Text(midx));

    std::vector<mdrtest::MapDef_t> maps(1);
    maps[0].number = kMapId;
    maps[0].lists[0] = {1};
    maps[0].lists[2] = {1};
    maps[0].lists[3] = {1};
    mapfix::MdrFields_t f;
    if (layout == Layout_t::kOlder) {
      // One city (section 5, its place's top bit marking it as named by its
      // own label), one street (section 7) and one point (section 11), each
      // a map index and a label of the map; no strings.
      f.sections[5] = Section(mapfix::MdrRecord({{1, 1}, {0x81, 1}, {town, 3}}), 5, 0x200);
      f.sections[7] = Section(mapfix::MdrRecord({{1, 1}, {street, 3}}), 4, 0);
      f.sections[11] = Section(mapfix::MdrRecord({{1, 1}, {0x000101, 3}, {mill, 3}}), 7, 0);
    } else {
      // The newer layout, one name level carrying the street runs. Regions:
      // region 1 of the map (section 23) under one region name (section 28)
      // whose run holds the one street (section 21). Countries: country 1
      // (section 24) under one country name (section 29) whose run holds the
      // street (section 22). The street is a section-7 record, which the
      // trimmed index leaves empty; the city, in that region or country by
      // its place, lists the street (section 20); the point is entry 1 of
      // group 1 (sections 9 and 10). Names are labels of the map.
      const bool countries = layout == Layout_t::kNewerCountries;
      f.sections[1].flags = 0x2;
      if (countries) {
        f.sections[21].flags = 0x800;
        f.sections[24] = Section(mapfix::MdrRecord({{1, 1}, {1, 2}, {lbl.countries[0], 3}}), 6, 0);
        f.sections[29] = Section(mapfix::MdrRecord({{1, 1}, {1, 1}, {0x80, 1}}), 3, 0x2 | 0x80);
        f.sections[22] = Section({1}, 1, 0x1000);
        maps[0].lists[7] = {1};
      } else {
        f.sections[22].flags = 0x800;
        f.sections[23] = Section(mapfix::MdrRecord({{1, 1}, {1, 2}, {1, 2}, {vale, 3}}), 8, 0);
        f.sections[28] = Section(mapfix::MdrRecord({{1, 1}, {1, 1}, {0x80, 1}}), 3, 0x2 | 0x40);
        f.sections[21] = Section({1}, 1, 0x1000);
        maps[0].lists[6] = {1};
      }
      // The street with a one-byte packed field (first of its spelling).
      f.sections[7] = Section(mapfix::MdrRecord({{1, 1}, {street, 3}, {1, 1}}), 5, 1u << 6);
      f.sections[20] = Section({1}, 1, 0x800);
      // Map, place (region 1 or country 1, under the place flag), label,
      // first street entry, name record, flags byte (own list).
      const std::uint32_t placeWidth = countries ? 2 : 1;
      const std::uint32_t place = countries ? 0xC001 : 0x81;
      f.sections[5] = Section(
          mapfix::MdrRecord({{1, 1}, {place, placeWidth}, {town, 3}, {1, 1}, {1, 1}, {0x80, 1}}), 7 + placeWidth,
          (placeWidth - 1) | 0x100 | 0x200 | 0x400 | 0x1000);
      f.sections[11] = Section(mapfix::MdrRecord({{1, 1}, {0x000101, 3}, {mill, 3}}), 7, 0);
      f.sections[9] = Section({1, 1}, 2, 0);
      f.sections[10].data = {5, 0x81};
      maps[0].lists[1] = {1};
      maps[0].lists[5] = {1};
    }
    Write(folder / "index" / "FENWICK.MDR", Text(mdrtest::BuildFamily(f, maps)));

    // The product file: header groups 1-5 with code page 0, the leaf with
    // its subfiles, the check.
    tst::Body_t header = tst::ProductHeader(kKey, 400, kProductName);
    header.U16(100).Str("Fenwick Dales");
    header.U8(0).U8(0).U8(0).U8(0).U8(0).U8(0).U32(0);
    header.U8(0);
    header.U8(0).U8(0).U8(0).I32(0).I32(0).I32(0).I32(0);
    header.U32(0);
    tst::Body_t region;
    region.U32(kLeaf).U32(0).I32(0).I32(0).I32(0).I32(0).Str("Crane Hill");
    const char* const subfiles[] = {"00000010.TRE", "00000010.RGN", "00000010.LBL"};
    region.U16(0).U16(3);
    for (const char* name : subfiles) region.U32(static_cast<std::uint32_t>(fs::file_size(leaf / name)));
    region.U8(0).U8(0).U8(0).U32(0);
    for (const char* name : subfiles) region.Str(name);
    tdb = tst::TdbFile_t().Record('P', header).Record('L', region).Record('C', tst::Body_t().Str("Fenwick"));
    tdb.Signature(signature);
    tdb.WriteTo((folder / "maps" / "fen.tdb").string());

    tst::BundleFamily_t family;
    family.name = "Fenwick Dales";
    family.id = kFamily;
    family.idx = "fen.idx";
    family.mdr = "index";
    family.products = {tst::BundleProduct_t{.name = "Fenwick Roads", .id = 1, .tdb = "fen.tdb", .directory = "maps"}};
    Write(folder / "info.xml", tst::BundleInfoXml(family));
  }
  ~Bundle_t() { fs::remove_all(folder); }

  const fs::path folder = fs::path(win::GetAppDataFolder(L"Maps")) / "Fenwick.kvex";
  std::uint32_t street = 0, mill = 0, town = 0;
  tst::TdbFile_t tdb;
};

class Messages_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t, std::uint32_t) override {
    shown.push_back(text);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override { Ask(text, type, helpId); }
  std::vector<std::wstring> shown;
};

class Phases_t : public gdx::MapImagePhaseChangeIntf_t {
 public:
  void BeginIndexPhase() override {}
  void BeginTrafficPhase() override {}
  void BeginImagePhase() override {}
};

// The installed product's map sent as a map set through the real builder;
// the trimmed index in the image is read back as a unit reads it, and the
// names of its first records, each (section, text type), come back.
std::set<std::string> SendAndReadNames(const std::vector<std::pair<int, int>>& records) {
  const tdb::Product_t& product = tdb::ProductDir_t::Instance().GetProduct(kKey);
  gdb::Database_t set(L"WPT", 10);
  set.SetVolume(gdb::Volume_t{L"Moor Walk", false});
  set.InsertMap(gdb::Map_t(kLeaf, L"Crane Hill", kKey, product.name));
  const tst::TempDir_t out;
  const std::wstring image = out.WPath("set.img");
  Messages_t messages;
  thr::Progress_t progress(0);
  const thr::Event_t cancel(true, false);
  Phases_t phases;
  gdx::CreateMapImage(messages, progress, cancel, phases, image, set, L"Unit Q", std::uint64_t{64} << 20, false,
                      false);
  EXPECT_TRUE(messages.shown.empty());

  mpl::MapsDatabase_t db =
      mpl::OpenImageDatabase(image, std::wstring(), glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(), cancel);
  std::vector<std::wstring> indexes;
  db.GetMdrFiles(indexes);
  EXPECT_EQ(indexes, std::vector<std::wstring>{L"00002609"});
  std::set<std::string> names;
  if (indexes.size() != 1) return names;
  mpl::MapDirectory_t trimmed(kFamily, db, indexes.front());
  for (const auto& [section, type] : records) {
    EXPECT_EQ(trimmed.sections[section].count, 1u) << section;
    MDB_mdr_record_ref_type record;
    record.number = 1;
    if (section == 21 || section == 22) {
      // A street of a region's or country's run: the name record gives map
      // and label.
      MDB_name_record_type street;
      EXPECT_EQ((section == 21 ? MDB_read_mdr21_record : MDB_read_mdr22_record)(&trimmed, &street, 1), 0);
      record.mapIndex = street.mapIndex;
      record.label = street.label;
    }
    char text[151] = {};
    EXPECT_EQ(MDB_read_mdr_record(&trimmed, record, type, text, sizeof text, MDB_TEXT_NARROW), 0) << section;
    names.insert(text);
  }
  return names;
}

TEST(MapProducts, AFamilyNamedByItsMapsLabelsIsInstalledListedAndSent) {
  const Bundle_t bundle({2, 9, 12, 17});
  kw::InstallServices();

  // Listed, with the name read in the ANSI code page.
  EXPECT_EQ(tdb::InstalledProducts_t::GetProductTable().products.count(kKey), 1u);
  const tdb::Product_t& product = tdb::ProductDir_t::Instance().GetProduct(kKey);
  EXPECT_EQ(product.name, L"Fenwick H\u00F6hen");
  EXPECT_EQ(product.familyName, L"Fenwick Dales");

  // The trimmed index in the image names its city, street and point
  // through the labels of the map, as a unit reads them.
  EXPECT_EQ(SendAndReadNames({{5, 1}, {7, 2}, {11, 0}}),
            (std::set<std::string>{"Harle End", "Brackwater Lane", "Tillery Mill"}));
}

// The same family with its index in the newer layout, its street runs at
// the region or at the country level: the city with its street list, the
// street of the name's run, the name itself and the point of group 1 are all
// named by the labels of the map.
TEST(MapProducts, AFamilyOfTheNewerLayoutNamedByItsMapsLabelsIsSent) {
  for (const bool countries : {false, true}) {
    SCOPED_TRACE(countries ? "countries" : "regions");
    const Bundle_t bundle({2, 9, 12, 17}, countries ? Layout_t::kNewerCountries : Layout_t::kNewerRegions);
    kw::InstallServices();
    const std::vector<std::pair<int, int>> records = {
        {5, 1}, {countries ? 22 : 21, 7}, {11, 0}, countries ? std::pair{29, 10} : std::pair{28, 9}};
    const std::set<std::string> names = {"Harle End", "Brackwater Lane", "Tillery Mill",
                                         countries ? "Estmark" : "Orrin Vale"};
    EXPECT_EQ(SendAndReadNames(records), names);
  }
}

TEST(MapProducts, AProductFailingItsCheckIsABadInstallation) {
  Bundle_t bundle({2, 9, 12, 17});
  bundle.tdb.Get()[17] ^= 0x20;  // the H of the product's name
  bundle.tdb.WriteTo((bundle.folder / "maps" / "fen.tdb").string());
  const tdb::ProductTable_t table = tdb::BuildProductTable(tdb::BuildMapFolders(), {});
  ASSERT_EQ(table.products.count(kKey), 1u);
  try {
    const tdb::ProductDir_t products(table);
    FAIL() << "the check passed";
  } catch (const tdb::BadProductInstallation_t& error) {
    EXPECT_EQ(error.GetProduct(), L"Fenwick h\u00F6hen");
  }
}

}  // namespace
