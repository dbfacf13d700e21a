// Map-set images over a hand-built kit of installed families and products:
// the per-family index, traffic and type files.
#include "GDB_Database.h"
#include "BIN_stringstream.h"
#include "DSK_Directory.h"
#include "DSK_File.h"
#include "DSK_FileBuffer.h"
#include "DSK_Partition.h"
#include "GDX_GpsXferThread.h"
#include "GDX_MapImage.h"
#include "IOA_Phase.h"
#include "GDX_MapSetBuilders.h"
#include "MPL_FileMedia.h"
#include "MPL_Map.h"
#include "MPL_OpenMapsDatabase.h"
#include "MapFix.h"
#include "TDB_RegionDir.h"
#include "TUI_MessageBox.h"
#include "WIN_Folders.h"
#include "GLO_Exception.h"
#include "MPL_MapIndex.h"
#include "MdrFix.h"
#include "SrtFix.h"
#include "TDB_Product.h"
#include "TDB_ProductDir.h"
#include "THR_Progress.h"
#include "TempDir.h"
#include "TrfFix.h"
#include "TrimTest.h"
#include "WIN_Locale.h"
#include "GLO_Char.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

std::string Text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Writes the low byte first, so 0x1001 becomes 01 10 00 00.
void Put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// A subfile followed by zeros up to a size.
std::string Padded(const std::vector<std::uint8_t>& bytes, std::size_t size) {
  std::string text = Text(bytes);
  // Text that is already long enough is left as it is; nothing is cut off.
  if (text.size() < size) text.resize(size, '\0');
  return text;
}

// A "Midx" file: header, entry size 12, count, {map id, product key, leaf}.
std::string Midx(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  // The explicit length keeps the zero byte at the end of the literal, which would otherwise end
  // the string after five characters. Entry size 12 is three 32-bit values, so the entries begin
  // at byte 14.
  std::string b("Midx\x01\x00", 6);
  Put32(b, 12);
  Put32(b, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries)
    for (std::uint32_t v : e) Put32(b, v);
  return b;
}

// An index holding the given map ids, each with an empty sub-header.
std::string Mdr(const std::vector<std::uint32_t>& ids) {
  std::vector<mdrtest::MapDef_t> maps(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) maps[i].number = ids[i];
  mapfix::MdrFields_t f;
  // The pair has to fit the table from Srt(): code page 1250, and sort id 3 in the low bits of
  // sort2. WriteMap gives the map labels the same pair.
  f.sort1 = 1250;
  f.sort2 = 0x8003;
  f.sections[5].recordSize = 8;  // cities of sorted regions: flag 0x8
  f.sections[5].flags = 0x8;
  return Text(mdrtest::BuildFamily(f, maps));
}

// The sort table the index names.
std::string Srt() {
  mapfix::SrtFields_t srt;
  srt.first.resize(1);
  srt.first[0].codePage = 1250;
  srt.first[0].sortId = 3;
  return Text(mapfix::BuildSrt(srt));
}

// A traffic file with one point in each of the maps that have traffic.
std::string Trf(const std::vector<std::uint32_t>& mapIds, const std::vector<std::uint32_t>& withTraffic) {
  // The file lists all of mapIds, but only the maps in withTraffic get a point, so a map can be
  // listed and still have no traffic.
  trffix::File_t f;
  f.labels = {"Quarry Lane"};
  f.mapIds = mapIds;
  trffix::Country_t c;
  c.countryCode = 1;
  std::uint16_t id = 10;
  for (std::uint32_t mapId : withTraffic) {
    trffix::Point_t p;
    // Point ids count up from 10, and the link id is read after the increment: the first point has
    // id 10 and link 11, the second id 11 and link 12.
    p.id = id++;
    p.info.mapId = mapId;
    p.info.mapInfos = true;
    trffix::Entry_t e;
    e.linkId = id;
    p.info.entries = {e};
    c.points.push_back(p);
  }
  f.countries = {c};
  return Text(trffix::BuildTrf(f));
}

// Families and products of the kit; ids of their own, as the map index is
// kept per family for the run.
constexpr std::uint16_t kFamily = 123;
constexpr std::uint16_t kBareFamily = 0x6A02;  // index only: no MDR, TRF or TYP
// A product key carries the family in its upper 16 bits and the product number in the lower ones:
// family 123 is 0x7B, so this key is 0x007B0001.
constexpr std::uint32_t kKey = (std::uint32_t{kFamily} << 16) | 1;
constexpr std::uint32_t kOtherKey = (std::uint32_t{kFamily} << 16) | 2;
constexpr std::uint32_t kBareKey = (std::uint32_t{kBareFamily} << 16) | 1;

// Supplies the map-set code with families, products, free space and the routing setting from a
// temporary folder. It installs itself as the source on construction and puts the previous source
// back on destruction, so it must outlive whatever is built from it.
class Kit_t : public gdx::MapSetSourcesIntf_t {
 public:
  Kit_t() {
    mpl::GetMapIndex(0, tdb::Families_t());  // forget another test's index
    dir.Write("idx/FAMX.MDR", Mdr({0x1001, 0x1002, 0x1003}));
    dir.Write("idx/FAMX.SRT", Srt());
    // Links map ids to product and leaf: leaf 5 of product 1 is map 0x1001, leaf 6 is 0x1002, and
    // leaf 5 of product 2 is 0x1003. Map 0x1004 has leaf 0, which does not count as a map of the
    // product.
    dir.Write("fam.idx", Midx({{0x1001, kKey, 5}, {0x1002, kKey, 6}, {0x1003, kOtherKey, 5}, {0x1004, kKey, 0}}));
    // Map 0x1002 is listed without a point; the test of families that get fewer files depends on
    // that.
    dir.Write("fam.trf", Trf({0x1001, 0x1002, 0x1003}, {0x1001, 0x1003}));
    dir.Write("Types/fam.typ", "type file");
    dir.Write("bare.idx", Midx({{0x2001, kBareKey, 5}}));
    families.emplace(kFamily, tdb::Family_t(kFamily, L"Harrowfield", 1, dir.WPath("idx") + L"/", dir.WPath("fam.idx"),
                                            dir.WPath("fam.trf"), dir.WPath("Types/fam.typ")));
    families.emplace(kBareFamily, tdb::Family_t(kBareFamily, L"Ostmere", 1, {}, dir.WPath("bare.idx")));
    // Product 1 of family 123 as a folder of leaves: leaf 5 holds map
    // 0x1001 with routing and elevation, leaf 6 map 0x1002.
    WriteMap("p1/00000005/00000010", 0x1001);
    // The padding gives the routing and elevation files sizes of their own, 700 and 900 bytes, by
    // which a later test picks them out of a plain list of sizes.
    dir.Write("p1/00000005/00000010.NOD", Padded(mapfix::BuildNod(mapfix::NodFields_t()), 700));
    dir.Write("p1/00000005/00000010.DEM", Padded(mapfix::BuildDem(mapfix::DemFields_t()), 900));
    WriteMap("p1/00000006/00000020", 0x1002);
    // Has to come after the files are written, because a size of 0 is replaced by the file's size
    // on disk at the time of the call.
    AddProduct(kKey, L"Harrow Topo", L"Harrowfield", "p1/",
               {{5, {{"00000010.TRE", 0}, {"00000010.RGN", 0}, {"00000010.LBL", 0}, {"00000010.NOD", 0},
                     {"00000010.DEM", 0}}},
                {6, {{"00000020.TRE", 0}, {"00000020.RGN", 0}, {"00000020.LBL", 0}}}});
    // This 7 comes back as the 16-bit number in the 'P' record of the map list inside the image.
    products.at(kKey).optionalValue5 = std::uint16_t{7};
    // Done last, when families and products are complete; the previous source is kept for the
    // destructor.
    m_previous = gdx::SetMapSetSources(this);
  }

  // Writes the three subfiles a map has in this kit, under one stem. The map id is stored in the
  // .TRE file.
  void WriteMap(const std::string& stem, std::uint32_t mapId) {
    mapfix::TreFields_t tre;
    tre.mapId = mapId;
    dir.Write(stem + ".TRE", Text(mapfix::BuildTre(tre)));
    dir.Write(stem + ".RGN", Text(mapfix::BuildRgn(mapfix::RgnFields_t())));
    mapfix::LblFields_t lbl;
    lbl.sort1 = 1250;
    lbl.sort2 = 0x8003;
    dir.Write(stem + ".LBL", Text(mapfix::BuildLbl(lbl)));
  }

  // A product whose region directory lists leaves with their subfiles; a
  // size of 0 stands for the file's real size.
  void AddProduct(std::uint32_t key, const std::wstring& name, const std::wstring& familyName,
                  const std::string& folder,
                  const std::vector<std::pair<std::uint32_t, std::vector<std::pair<std::string, std::uint32_t>>>>& leaves) {
    // Each leaf becomes one record: 'L', a 16-bit length, then the body with id, name, subfile
    // count, all sizes and after them all names. Leaf 5 of the kit has five names of 13 bytes
    // including the zero, which makes a body of 126 bytes and the length bytes 7E 00.
    std::vector<std::uint8_t> records;
    for (const auto& [id, subfiles] : leaves) {
      std::string body;
      Put32(body, id);
      Put32(body, 0);
      for (int i = 0; i < 4; ++i) Put32(body, 0);
      body += "Leaf" + std::to_string(id) + std::string(1, '\0');
      body += std::string("\0\0", 2);
      body.push_back(static_cast<char>(subfiles.size()));
      body.push_back(0);
      for (const auto& [file, size] : subfiles) {
        // Seven zeros and the id make the eight-digit folder name, which works for ids of one
        // digit; the tests use 5, 6 and 7.
        const std::string path = folder + "0000000" + std::to_string(id) + "/" + file;
        Put32(body, size ? size : static_cast<std::uint32_t>(fs::exists(dir.Path(path)) ? fs::file_size(dir.Path(path)) : 0));
      }
      body.push_back(0);
      body += std::string(6, '\0');
      // Sizes and names are matched by position, so both loops must go through the subfiles in the
      // same order.
      for (const auto& sub : subfiles) body += sub.first + std::string(1, '\0');
      records.push_back('L');
      records.push_back(static_cast<std::uint8_t>(body.size()));
      records.push_back(static_cast<std::uint8_t>(body.size() >> 8));
      records.insert(records.end(), body.begin(), body.end());
    }
    tdb::Product_t product{tdb::ProductEntry_t{}};
    product.key = key;
    product.kind = 1;
    product.name = name;
    product.familyName = familyName;
    product.directoryPath = dir.WPath(folder);
    product.regionDir = glo::SmartPtr_t<tdb::RegionDir_t>(new tdb::RegionDir_t);
    product.regionDir->SetProductKey(key);
    bin::stringstream in(records);
    product.regionDir->Read(in);
    // emplace leaves an existing entry alone, so without the erase a test could not replace a
    // product of the kit. The replacement starts from a fresh Product_t, so values set on the old
    // one are gone.
    products.erase(key);
    products.emplace(key, product);
  }
  // Puts back the source that was there before, so the kit does not stay installed after its test.
  ~Kit_t() override { gdx::SetMapSetSources(m_previous); }

  const tdb::Families_t& GetFamilies() override { return families; }
  const tdb::Product_t& GetProduct(std::uint32_t key) override {
    const auto found = products.find(key);
    // A key without a product throws instead of returning an empty one; a test erases the product
    // to get this exception out of the creation.
    if (found == products.end()) throw tdb::ProductDir_t::ProductNotFound_t(GLO_HERE, key);
    return found->second;
  }
  bool GetRouteCalcData() override { return routeCalcData; }
  std::uint64_t GetFreeBytes(const std::wstring&) override { return freeBytes; }

  tst::TempDir_t dir;
  tdb::Families_t families;
  std::map<std::uint32_t, tdb::Product_t> products;
  bool routeCalcData = true;
  // 1 TiB, so the free-space check passes unless a test lowers the value.
  std::uint64_t freeBytes = 1ull << 40;

 private:
  gdx::MapSetSourcesIntf_t* m_previous = nullptr;
};

// Drops the folders, which differ from run to run, and keeps the order of the paths.
std::vector<std::string> Names(const std::vector<std::wstring>& paths) {
  std::vector<std::string> names;
  for (const std::wstring& p : paths) names.push_back(fs::path(p).filename().string());
  return names;
}

class MapSetTest : public ::testing::Test {
 protected:
  // The pairs are product key and leaf number, not map ids: {kKey, 5} stands for map 0x1001
  // through the family's index.
  gdb::Database_t Set(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& maps) {
    gdb::Database_t db(L"WPT", 10);
    for (const auto& [key, number] : maps) db.InsertMap(gdb::Map_t(number, L"Map " + std::to_wstring(number), key));
    return db;
  }

  Kit_t kit;
  // Stays set until Reset is called: one Set makes several constructors in a row throw, and tests
  // that go on afterwards have to reset it.
  thr::Event_t cancel{true, false};
  thr::Progress_t progress{0};
};

TEST_F(MapSetTest, MapsAreGroupedByFamilyAsTheirIndexIds) {
  // Leaf 77 is not in the index and yields no id. Key 0x00000003 has zero in its upper half and so
  // belongs to family 0.
  const gdb::Database_t set = Set({{kKey, 5}, {kKey, 6}, {kKey, 77}, {kOtherKey, 5}, {kBareKey, 5}, {0x00000003, 1}});
  const gdx::MapsByFamily_t groups(set, cancel);
  using Groups_t = std::map<std::uint16_t, std::vector<std::uint32_t>>;
  // Leaves 5 and 6 of product 1 and leaf 5 of product 2 end up together under family 123, because
  // grouping goes by family and not by product.
  const Groups_t want = {{kFamily, {0x1001, 0x1002, 0x1003}}, {kBareFamily, {0x2001}}};
  // The cast selects the container base class, so the comparison is the plain one of maps.
  EXPECT_EQ(static_cast<const Groups_t&>(groups), want);
  // Family 0 is grouped (it has no index, so no ids) but is no family of the set.
  const gdx::FamilySet_t families(set, cancel);
  EXPECT_EQ(static_cast<const std::set<std::uint16_t>&>(families), (std::set<std::uint16_t>{kFamily, kBareFamily}));

  cancel.Set();
  // With the event already set, all three constructors give up instead of returning a partial
  // result.
  EXPECT_THROW(gdx::MapsByFamily_t(set, cancel), glo::ExitThread_t);
  EXPECT_THROW(gdx::FamilySet_t(set, cancel), glo::ExitThread_t);
  EXPECT_THROW(gdx::TypeBuilder_t(cancel, set), glo::ExitThread_t);
}

TEST_F(MapSetTest, BuildersMakeTheFamilyFilesInAPrivateFolderAndDeleteThem) {
  const gdb::Database_t set = Set({{kKey, 5}, {kKey, 77}, {kBareKey, 5}});
  std::wstring folderPath;
  // Takes copies of the paths, since the builders that report them are gone when the files are
  // looked for again.
  std::vector<std::wstring> built;
  {
    const gdx::BuildFolder_t folder;
    folderPath = folder.GetPath();
    // Masked with all permission bits, so exactly read, write and search for the owner are allowed
    // and nothing for group or others.
    EXPECT_EQ(fs::status(fs::path(folderPath)).permissions() & fs::perms::all, fs::perms::owner_all);
    const gdx::IndexBuilder_t index(progress, cancel, set, folder.GetPath());
    // The names are the family number in decimal, filled up to eight digits. The second family
    // adds no file, as it has no index folder.
    EXPECT_EQ(Names(index.GetPaths()), (std::vector<std::string>{"00000123.MDR", "00000123.SRT"}));
    EXPECT_EQ(progress.GetTotal(), 100u);
    EXPECT_EQ(progress.GetPosition(), 100u);
    // The trimmed index holds the one kept map, and reads back.
    mdrtest::Opened_t trimmed(mdrtest::ReadFile(fs::path(index.GetPaths()[0]).string()));
    ASSERT_EQ(trimmed.rc, 0);
    // The sort table is carried over byte for byte; the trimming concerns the .MDR file.
    EXPECT_EQ(tst::ReadFile(fs::path(index.GetPaths()[1])), Srt());

    const gdx::TrafficBuilder_t traffic(progress, cancel, set, folder.GetPath());
    EXPECT_EQ(Names(traffic.GetPaths()), (std::vector<std::string>{"00000123.TRF"}));
    const gdx::TypeBuilder_t types(cancel, set);
    ASSERT_EQ(types.GetPaths().size(), 1u);
    // The type file is used where it is installed and not copied, which is why its path is left
    // out of the list of files that must disappear.
    EXPECT_EQ(types.GetPaths()[0], kit.dir.WPath("Types/fam.typ"));

    built = index.GetPaths();
    built.push_back(traffic.GetPaths()[0]);
    // parent_path strips a trailing separator or else the last name, so the two sides agree for
    // files inside the folder when GetPath ends in a separator.
    for (const std::wstring& p : built) EXPECT_EQ(fs::path(p).parent_path(), fs::path(folderPath).parent_path());
  }
  // The end of the block destroyed the builders and then the folder, in reverse order of
  // declaration, and neither files nor folder may remain.
  for (const std::wstring& p : built) EXPECT_FALSE(fs::exists(fs::path(p))) << fs::path(p);
  EXPECT_FALSE(fs::exists(fs::path(folderPath)));
  // Two builds never share a folder.
  const gdx::BuildFolder_t a, b;
  EXPECT_NE(a.GetPath(), b.GetPath());
}

TEST_F(MapSetTest, FamiliesWithoutMatchesOrTrafficOrSortTableGetFewerFiles) {
  // Removed before an index is built, so the builder finds the .MDR without a sort table beside
  // it.
  fs::remove(kit.dir.Path("idx/FAMX.SRT"));
  const gdx::BuildFolder_t folder;
  {
    // Map 6 has no traffic: no .TRF; no sort table: the .MDR alone.
    const gdb::Database_t set = Set({{kKey, 6}});
    const gdx::IndexBuilder_t index(progress, cancel, set, folder.GetPath());
    EXPECT_EQ(Names(index.GetPaths()), (std::vector<std::string>{"00000123.MDR"}));
    const gdx::TrafficBuilder_t traffic(progress, cancel, set, folder.GetPath());
    EXPECT_TRUE(traffic.GetPaths().empty());
  }
  {
    // No chosen map is in the index.
    const gdb::Database_t set = Set({{kKey, 99}});
    // Leaf 99 has no entry in the family's index. An empty list of ids gives no files and is not
    // an error.
    EXPECT_TRUE(gdx::IndexBuilder_t(progress, cancel, set, folder.GetPath()).GetPaths().empty());
    EXPECT_TRUE(gdx::TrafficBuilder_t(progress, cancel, set, folder.GetPath()).GetPaths().empty());
  }
}

TEST_F(MapSetTest, BuilderFailures) {
  const gdx::BuildFolder_t folder;
  const gdb::Database_t set = Set({{kKey, 5}});
  // Cancel during trimming: the progress sets the event.
  {
    // Sets the cancel event at the first report of progress, so the cancellation arrives in the
    // middle of a build. The member is a copy of the event, so the test needs copies to share one
    // state.
    struct Cancelling_t : thr::Progress_t {
      Cancelling_t(const thr::Event_t& e) : thr::Progress_t(0), event(e) {}
      void Changed() override { event.Set(); }
      thr::Event_t event;
    } cancelling(cancel);
    EXPECT_THROW(gdx::IndexBuilder_t(cancelling, cancel, set, folder.GetPath()), glo::Terminate_t);
    // The event stays set after the throw; without the reset the traffic builder would be
    // cancelled before it had started.
    cancel.Reset();
    EXPECT_THROW(gdx::TrafficBuilder_t(cancelling, cancel, set, folder.GetPath()), glo::Terminate_t);
    cancel.Reset();
  }
  // An index the trimmer refuses: its error comes as glo::Exception_t, and
  // the listed file is gone.
  kit.dir.Write("idx/FAMX.MDR", Mdr({0x1002}));
  // The set asks for map 0x1001, which the family's index file now lacks. The exception is caught
  // by hand because its source file is checked, which EXPECT_THROW does not allow.
  try {
    gdx::IndexBuilder_t index(progress, cancel, set, folder.GetPath());
    ADD_FAILURE() << "no error";
  } catch (const glo::Exception_t& e) {
    EXPECT_NE(std::string(e.GetSourceFile()).find("MDR"), std::string::npos) << e.GetSourceFile();
  }
  // Neither the cancelled builds nor the refused one may leave a file behind.
  EXPECT_TRUE(fs::is_empty(fs::path(folder.GetPath())));
  // A family that is not installed.
  kit.families.erase(kFamily);
  // The set still names family 123 after it was removed, and that is treated as a broken
  // assumption, not as a family without a type file.
  EXPECT_THROW(gdx::TypeBuilder_t(cancel, set), glo::Assert_t);
}

// Every question asked, answered with OK.
class Messages_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    shown.push_back(text);
    types.push_back(type);
    // 1 is the Windows value for OK.
    return 1;
  }
  // Goes through Ask, so shown and types hold questions and plain messages in one common order.
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t helpId) override { Ask(text, type, helpId); }
  std::vector<std::wstring> shown;
  std::vector<std::uint32_t> types;
};

// Adds one letter per phase, so "ITM" shows that the index came first, then traffic, then the
// image, each once.
class Phases_t : public gdx::MapImagePhaseChangeIntf_t {
 public:
  void BeginIndexPhase() override { seen += "I"; }
  void BeginTrafficPhase() override { seen += "T"; }
  void BeginImagePhase() override { seen += "M"; }
  std::string seen;
};

// A record of the map list: type, 16-bit length, body.
struct Rec_t {
  char type;
  std::string body;
  // The appending methods return the record itself, so a whole record can be written as one
  // chained expression.
  Rec_t& U8(std::uint8_t v) { body.push_back(static_cast<char>(v)); return *this; }
  // Low byte first, like Put32: 7 becomes 07 00.
  Rec_t& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Rec_t& U32(std::uint32_t v) { Put32(body, v); return *this; }
  Rec_t& Str(const std::string& t) { body += t; body.push_back(0); return *this; }
};
// The length counts the body without the three leading bytes and has to fit 16 bits. A 'P' record
// has 4 + 2 + 4 = 10 body bytes and so begins with 'P' 0A 00.
std::string Records(const std::vector<Rec_t>& records) {
  std::string out;
  for (const Rec_t& r : records) {
    out.push_back(r.type);
    out.push_back(static_cast<char>(r.body.size() & 0xFF));
    out.push_back(static_cast<char>(r.body.size() >> 8));
    out += r.body;
  }
  return out;
}

// Taken before and after a creation, the two sets must be equal, which shows that nothing was left
// in the product's temporary folder.
std::set<std::string> TempFolderEntries() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(win::GetProductTempFolder()))) names.insert(e.path().filename().string());
  return names;
}

class MapImageTest : public MapSetTest {
 protected:
  // Leaves 5 and 6 of product 1 are maps 0x1001 and 0x1002, so by default the set covers both
  // leaves the kit has on disk. The volume name turns up again as the partition label and in the
  // 'V' record.
  MapImageTest() {
    set.SetVolume(gdb::Volume_t{L"Trip West", false});
    set.InsertMap(gdb::Map_t(5, L"Crane Hill", kKey, L"Harrow Topo"));
    set.InsertMap(gdb::Map_t(6, L"Stone Ridge", kKey, L"Harrow Topo"));
  }

  // Runs the creation; the messages shown, empty when it succeeded.
  std::vector<std::wstring> Create(glo::Optional_t<std::uint64_t> capacity, bool includeElevation = false,
                                   bool fillFreeSpace = false) {
    Messages_t messages;
    // An ExitThread_t must have been preceded by a message to the user. Other exceptions are not
    // caught here and reach the test.
    try {
      gdx::CreateMapImage(messages, progress, cancel, phases, image, set, L"Unit Q", capacity, includeElevation,
                          fillFreeSpace);
    } catch (const glo::ExitThread_t&) {
      EXPECT_FALSE(messages.shown.empty());
    }
    // 0x30 is the Windows exclamation icon with a single OK button.
    for (std::uint32_t type : messages.types) EXPECT_EQ(type, 0x30u);
    return messages.shown;
  }

  // The smaller of two estimates: this one is held against the capacity, FullSize against the free
  // disk space. Both calls are given a path for the sizing copy of the map list.
  std::uint64_t BaseSize() {
    const std::wstring list = kit.dir.WPath("list.doc");
    return gdx::ComputeMapImageBaseSize(set, list, false);
  }
  std::uint64_t FullSize() { return gdx::ComputeMapImageSize(set, kit.dir.WPath("list.doc"), false); }

  gdb::Database_t set{L"WPT", 10};
  Phases_t phases;
  // The "out" folder is not created here; a test that gets as far as writing the image makes it
  // first.
  std::wstring image = kit.dir.WPath("out/set.img");
};

TEST_F(MapImageTest, TheImageHoldsTheMapsTheFamilyFilesAndTheMapList) {
  fs::create_directories(kit.dir.Path("out"));
  // A longer file of that name loses its tail.
  kit.dir.Write("out/set.img", std::string(8 << 20, 'x'));
  const std::set<std::string> tempBefore = TempFolderEntries();
  // The capacity is 64 MiB, far more than the kit needs, so no size check gets in the way.
  ASSERT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
  EXPECT_EQ(phases.seen, "ITM");
  EXPECT_EQ(progress.GetTotal(), 2u + 4);
  EXPECT_EQ(progress.GetPosition(), 2u + 4);
  EXPECT_EQ(TempFolderEntries(), tempBefore);
  // The file held 8 MiB of 'x' before; less than 1 MiB now shows that it was cut to the length of
  // the image.
  EXPECT_LT(fs::file_size(kit.dir.Path("out/set.img")), std::uintmax_t{1} << 20);

  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  // Reads the image back through the disk classes, so partition, label and directory are checked
  // as a reader would find them.
  ASSERT_EQ(disk->GetPartitionCount(), 1u);
  EXPECT_EQ(disk->GetPartition(0)->GetLabel(), L"Trip West");
  dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
  std::set<std::wstring> names;
  for (auto it = root.Begin(); it != root.End(); ++it) names.insert((*it).GetEntry().GetName());
  names.erase(L"");  // the root's own entry
  // No elevation; routing data goes in.
  EXPECT_EQ(names, (std::set<std::wstring>{L"00000010.TRE", L"00000010.RGN", L"00000010.LBL", L"00000010.NOD",
                                           L"00000020.TRE", L"00000020.RGN", L"00000020.LBL", L"00000123.MDR",
                                           L"00000123.SRT", L"00000123.TRF", L"FAM.TYP", L"KIRNAVEL.MPS"}));
  // Copied out to a host file, so the list can be compared byte by byte.
  dsk::File_t list(L"KIRNAVEL.MPS", root, dsk::File_t::eRead, disk);
  dsk::CopyHostFileOut(list, kit.dir.WPath("back.mps"));
  const std::string want = Records({
      Rec_t{'L', {}}.U32(kKey).U32(5).Str("Harrow Topo").Str("Crane Hill").Str("").U32(0x1001).U32(0),
      Rec_t{'L', {}}.U32(kKey).U32(6).Str("Harrow Topo").Str("Stone Ridge").Str("").U32(0x1002).U32(0),
      // Map 0x1003 of the family's index is another product's, so the set
      // does not read as complete.
      Rec_t{'P', {}}.U32(kKey).U16(7).U32(0),
      Rec_t{'V', {}}.Str("Trip West").U8(0),
      Rec_t{'F', {}}.U32(kKey).Str("Harrowfield"),
  });
  EXPECT_EQ(tst::ReadFile(kit.dir.Path("back.mps")), want);
  dsk::File_t typ(L"FAM.TYP", root, dsk::File_t::eRead, disk);
  // The text "type file" that the kit wrote is 9 bytes long.
  EXPECT_EQ(typ.GetSize(), 9u);
  // The reader opens the maps inside the image.
  mpl::MapsDatabase_t db = mpl::OpenImageDatabase(image, std::wstring(), glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(), cancel);
  // Stem 00000020 was written with map id 0x1002, so the id must come out of the .TRE inside the
  // image.
  EXPECT_EQ(mpl::Map_t(kKey, db, L"00000020", L"").GetId(), 0x1002u);
}

TEST_F(MapImageTest, SizeChecksTellTheUserAndBuildNothing) {
  // Both sizes are worked out first, so the limits below can be set to one byte under them or
  // exactly at them.
  const std::uint64_t base = BaseSize();
  const std::uint64_t size = FullSize();
  ASSERT_LE(base, size);
  const std::set<std::string> tempBefore = TempFolderEntries();
  {
    // One byte short of the base size. The message nevertheless names the full size, next to the
    // capacity that was given.
    const auto shown = Create(base - 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], gdx::FormatMapSetTooLarge(size, base - 1));
    EXPECT_NE(shown[0].find(L"The map set is approximately"), std::wstring::npos);
  }
  // The capacity now suffices and the free space is one byte short, so the second check is the one
  // that fails.
  kit.freeBytes = size - 1;
  {
    const auto shown = Create(base);
    ASSERT_EQ(shown.size(), 1u);
    // A result of 0 from rfind with start 0 means the text begins with this phrase; what follows
    // names a disk that depends on the machine.
    EXPECT_EQ(shown[0].rfind(L"There is not enough free disk space on ", 0), 0u) << shown[0];
  }
  // Both refusals came before the first phase, so no builder ran and no image file was created.
  EXPECT_EQ(phases.seen, "");
  EXPECT_FALSE(fs::exists(fs::path(image)));
  EXPECT_EQ(TempFolderEntries(), tempBefore);
  // Exactly the base size against the capacity, exactly the size against the
  // free space: both checks pass. The trimmed files then overflow a disk of
  // the base size, which is told the same way.
  kit.freeBytes = size;
  fs::create_directories(kit.dir.Path("out"));
  EXPECT_EQ(Create(base), std::vector<std::wstring>{gdx::FormatMapSetTooLarge(size, base)});
  // All three phases had begun, so this refusal came while the image was being written, not from
  // the checks in advance.
  EXPECT_EQ(phases.seen, "ITM");
  EXPECT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
}

TEST_F(MapImageTest, SetsBeyond4GBAndFullImagesAreTold) {
  fs::create_directories(kit.dir.Path("out"));
  // The region directory claims far more than an image holds.
  kit.AddProduct(kKey, L"Harrow Topo", L"Harrowfield", "p1/",
                 {{5, {{"00000010.TRE", 0xFFFFF000u}, {"00000010.RGN", 0xFFFFF000u}}}, {6, {{"00000020.TRE", 1}}}});
  {
    // Each claimed size lies 4096 bytes below 4 GiB, and it takes the sum of the two to go over.
    // No capacity is given, so the limit of the image itself is what stops the creation.
    const auto shown = Create({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(L"The map set is larger than 4 GB.", 0), 0u) << shown[0];
  }
  EXPECT_EQ(phases.seen, "");
  // It claims 1 byte per file: the checks pass, the partition then fills up.
  kit.AddProduct(kKey, L"Harrow Topo", L"Harrowfield", "p1/",
                 {{5, {{"00000010.TRE", 1}}}, {6, {{"00000020.TRE", 1}}}});
  // The region directory does not list this file, so its 400000 bytes are absent from the estimate
  // but still go into the image.
  kit.dir.Write("p1/00000005/00000010.NOD", Padded(mapfix::BuildNod(mapfix::NodFields_t()), 400000));
  {
    // Without a capacity a full partition is reported as lack of disk space on the named
    // destination; the next block gives one, and the same overflow is told as a map set that is
    // too large.
    const auto shown = Create({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], L"There is not enough free disk space on Unit Q.\nPlease free up some space and try again.");
  }
  {
    const auto shown = Create(std::uint64_t{64} << 20);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(L"The map set is approximately", 0), 0u) << shown[0];
  }
}

// The size list and the image follow the routing setting, the product's
// no-routing flag and the elevation choice alike.
TEST_F(MapImageTest, RoutingAndElevationSubfilesFollowTheChoices) {
  fs::create_directories(kit.dir.Path("out"));
  // The first three values are the choices, the last two say whether the .NOD and .DEM files are
  // then expected. The third row has the routing setting on, yet the product's flag alone keeps
  // the .NOD out.
  struct Case_t {
    bool routeCalcData, noRouting, includeElevation, nod, dem;
  } cases[] = {{true, false, false, true, false},
               {false, false, false, false, false},
               {true, true, true, false, true},
               {true, false, true, true, true}};
  const std::uint64_t nodSize = fs::file_size(kit.dir.Path("p1/00000005/00000010.NOD"));
  const std::uint64_t demSize = fs::file_size(kit.dir.Path("p1/00000005/00000010.DEM"));
  for (const Case_t& c : cases) {
    kit.routeCalcData = c.routeCalcData;
    kit.products.at(kKey).noRouting = c.noRouting;
    gdx::FileSizes_t sizes;
    gdx::ListMapSetFileSizes(sizes, set, kit.dir.WPath("list.doc"), c.includeElevation);
    // 3 + 3 map subfiles, the list and the type file, and the optional two.
    EXPECT_EQ(sizes.size(), 8u + c.nod + c.dem) << c.routeCalcData << c.noRouting << c.includeElevation;
    // The sizes carry no names, so the files are recognised by their padded lengths. In the last
    // row both are present, which makes 8 + 1 + 1 = 10 entries.
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), nodSize), c.nod ? 1 : 0);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), demSize), c.dem ? 1 : 0);
    // The same choices now go through the real creation, to show that the estimate and the image
    // agree on the files.
    ASSERT_EQ(Create(std::uint64_t{64} << 20, c.includeElevation), std::vector<std::wstring>{});
    const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
    const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
    dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
    EXPECT_EQ(root.IsFile(L"00000010.NOD"), c.nod);
    EXPECT_EQ(root.IsFile(L"00000010.DEM"), c.dem);
  }
}

TEST_F(MapImageTest, TheSizingListAndTheCompleteFlag) {
  // Sizing copy: entries unchanged, an empty id list as {0}; 'P' with zeros.
  gdx::FileSizes_t sizes;
  // Sizing also writes the map list to the given path, as its length is part of the total. No map
  // ids are looked up for it, hence the zeros where the image has 0x1001 and 0x1002.
  gdx::ListMapSetFileSizes(sizes, set, kit.dir.WPath("list.doc"), false);
  const std::string want = Records({
      Rec_t{'L', {}}.U32(kKey).U32(5).Str("Harrow Topo").Str("Crane Hill").Str("").U32(0).U32(0),
      Rec_t{'L', {}}.U32(kKey).U32(6).Str("Harrow Topo").Str("Stone Ridge").Str("").U32(0).U32(0),
      Rec_t{'P', {}}.U32(kKey).U16(0).U32(0),
      Rec_t{'V', {}}.Str("Trip West").U8(0),
      Rec_t{'F', {}}.U32(kKey).Str("Harrowfield"),
  });
  EXPECT_EQ(tst::ReadFile(kit.dir.Path("list.doc")), want);
  // The list's own length stands second to last among the sizes.
  EXPECT_EQ(sizes[sizes.size() - 2], want.size());

  // Every leaf map of the index is in the set (leaf 0 entries pass over).
  kit.dir.Write("fam.idx", Midx({{0x1001, kKey, 5}, {0x1004, kKey, 0}, {0x1002, kKey, 6}}));
  // The index is kept per family, so the rewritten fam.idx would go unread without this; the kit's
  // constructor makes the same call.
  mpl::GetMapIndex(0, tdb::Families_t());
  fs::create_directories(kit.dir.Path("out"));
  ASSERT_EQ(Create(std::uint64_t{64} << 20), std::vector<std::wstring>{});
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  dsk::File_t list(L"KIRNAVEL.MPS", disk->GetPartition(0)->GetRootDirectory(), dsk::File_t::eRead, disk);
  dsk::CopyHostFileOut(list, kit.dir.WPath("back.mps"));
  // Map 0x1003 of the other product is gone from the index, and both remaining leaves are in the
  // set, so the last field of the record is 1. Searching for the whole record checks key, number
  // and flag together.
  EXPECT_NE(tst::ReadFile(kit.dir.Path("back.mps")).find(Records({Rec_t{'P', {}}.U32(kKey).U16(7).U32(1)})),
            std::string::npos);
}

TEST_F(MapImageTest, CancelAndMissingProductsEndTheBuild) {
  fs::create_directories(kit.dir.Path("out"));
  // Opened for writing, unlike the read-backs elsewhere, and given a new 64 MiB disk, because
  // BuildMapImage is called directly here and expects a disk.
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, false, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 32, dsk::Geometry_t(std::uint64_t{64} << 20)));
  Messages_t messages;
  cancel.Set();
  EXPECT_THROW(gdx::BuildMapImage(disk, cancel, messages, set, {}, {}, {}, kit.dir.WPath("list.doc"), progress,
                                  false, false),
               glo::Terminate_t);
  // Create uses the same event and would otherwise be cancelled before it reached the product.
  cancel.Reset();
  // A product that is not installed is passed on.
  kit.products.erase(kKey);
  // The exception is not turned into a message, and Create catches ExitThread_t only, so it
  // arrives here.
  EXPECT_THROW(Create(std::uint64_t{64} << 20), tdb::ProductDir_t::ProductNotFound_t);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(MapImageTest, AMissingMapFileIsToldAsABrokenInstallation) {
  fs::create_directories(kit.dir.Path("out"));
  // Listed in the leaf, gone when it is read.
  fs::create_symlink(kit.dir.Path("p1/00000006/GONE.LBL"), kit.dir.Path("p1/00000006/00000020.NET"));
  // The link points to a file that does not exist: the folder lists it, but opening it fails. The
  // user is told the product's name and not the file's.
  const auto shown = Create(std::uint64_t{64} << 20);
  EXPECT_EQ(shown, std::vector<std::wstring>{L"There is a problem with your \nHarrow Topo installation.\n\nPlease "
                                             L"re-install the product and try again."});
}

// Product 0x00020001 without routing data lists one size less when routing
// is skipped and exactly five sizes were counted.
TEST_F(MapImageTest, TheRoutingProductsFifthSizeIsDroppedWithoutRouting) {
  constexpr std::uint32_t kRoutingKey = 0x00020001;
  // The family is the upper half of the key, 0x0002. It has no index and no type file, so the map
  // list is the one entry added to the subfile sizes.
  kit.families.emplace(2, tdb::Family_t(2, L"Duncairn", 1));
  struct Case_t {
    bool routeCalcData;
    std::vector<std::pair<std::string, std::uint32_t>> subfiles;
    std::size_t counted;
  } cases[] = {
      {false, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}, {"A.SRT", 15}}, 4},
      {true, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}, {"A.SRT", 15}}, 5},
      {false, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}, {"A.NOD", 15}, {"A.SRT", 16}}, 5},
      {false, {{"A.TRE", 11}, {"A.RGN", 12}, {"A.LBL", 13}, {"A.NET", 14}}, 4},
  };
  // With routing off, the first row drops one of five sizes and counts 4. The third loses its
  // .NOD, 6 - 1 = 5, and nothing more. The last has four sizes and keeps them, so the special case
  // depends on the number five.
  for (const Case_t& c : cases) {
    kit.routeCalcData = c.routeCalcData;
    // All sizes are given explicitly, so no files need to exist under p2.
    kit.AddProduct(kRoutingKey, L"Duncairn Roads", L"Duncairn", "p2/", {{7, c.subfiles}});
    gdb::Database_t roads(L"WPT", 10);
    roads.InsertMap(gdb::Map_t(7, L"Ring", kRoutingKey, L"Duncairn Roads"));
    gdx::FileSizes_t sizes;
    gdx::ListMapSetFileSizes(sizes, roads, kit.dir.WPath("list.doc"), false);
    EXPECT_EQ(sizes.size(), c.counted + 1) << c.subfiles.size();  // and the list
  }
}

TEST_F(MapImageTest, FillingFreeSpaceGivesThePartitionTheWholeDisk) {
  fs::create_directories(kit.dir.Path("out"));
  const std::uint64_t capacity = std::uint64_t{64} << 20;
  ASSERT_EQ(Create(capacity, false, true), std::vector<std::wstring>{});
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  // No sector of the disk is left outside the partition.
  EXPECT_EQ(disk->GetFreeSectors(), 0u);
  // Free and used bytes together give the room inside the partition. It is below the capacity
  // because the file system needs space of its own, so the test asks for more than half and not
  // for an exact figure.
  const std::uint64_t bytes = disk->GetPartition(0)->GetFreeBytes() + disk->GetPartition(0)->GetUsedBytes();
  EXPECT_GT(bytes, capacity / 2);
  EXPECT_LE(bytes, capacity);
  EXPECT_TRUE(disk->GetPartition(0)->GetRootDirectory().IsFile(L"KIRNAVEL.MPS"));
  // Without filling, the partition is sized to its contents.
  ASSERT_EQ(Create(capacity), std::vector<std::wstring>{});
  const dsk::MediaPtr_t again(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t sized(new dsk::Disk_t(again, 64));
  // The same 64 MiB were offered, but without filling the partition stays below 1 MiB.
  EXPECT_LT(sized->GetPartition(0)->GetFreeBytes() + sized->GetPartition(0)->GetUsedBytes(), std::uint64_t{1} << 20);
}

TEST_F(MapImageTest, TheTransfersReachTheCreationThroughTheInstalledBuilder) {
  fs::create_directories(kit.dir.Path("out"));
  // The builder is a global hook. It is set back to null after the call, so tests that run later
  // do not find it installed.
  gdx::SetMapImageBuilder(gdx::CreateMapImageFor);
  Messages_t messages;
  ioa::Progress_t phased(0, ioa::ePhaseBuildMapSet);
  std::string seen;
  // The request points at locals of this test, which works because the call below does all its
  // work before it returns. The two flags after the capacity are elevation data and filling the
  // free space.
  const gdx::MapImageRequest_t request{&messages, &phased, cancel, [&] { seen += "I"; }, [&] { seen += "T"; },
                                       [&] { seen += "M"; }, &set, L"Unit Q", std::uint64_t{64} << 20, true, false,
                                       image};
  gdx::GetMapImageBuilder()(request);
  gdx::SetMapImageBuilder(nullptr);
  EXPECT_EQ(seen, "ITM");
  EXPECT_TRUE(messages.shown.empty());
  const dsk::MediaPtr_t media(new mpl::FileMedia_t(image, true, std::wstring(), cancel));
  const dsk::DiskPtr_t disk(new dsk::Disk_t(media, 64));
  // The transfers' flag for elevation data was set.
  EXPECT_TRUE(disk->GetPartition(0)->GetRootDirectory().IsFile(L"00000010.DEM"));
}

TEST(MapSetTexts, TooLargeUnitsFollowTheCapacity) {
  struct Case_t {
    // The capacity picks the unit for both figures: up to 999 KB both are in KB, from 1000 KB on
    // both are in MB. So 1000 * 1024 bytes read as 0.98 MB, from 1000 / 1024, and 10000 * 1024 as
    // 9.8 MB.
    std::uint64_t size, capacity;
    const wchar_t* sizeText;
    const wchar_t* capText;
  } cases[] = {
      {1500 * 1024, 900 * 1024, L"1500 KB", L"900 KB"},
      {1500 * 1024, 999 * 1024 + 511, L"1500 KB", L"999 KB"},
      {2 * 1048576, 1000 * 1024, L"2.00 MB", L"0.98 MB"},
      {20 * 1048576 + 104858, 10000 * 1024, L"20.1 MB", L"9.8 MB"},
  };
  for (const Case_t& c : cases) {
    EXPECT_EQ(gdx::FormatMapSetTooLarge(c.size, c.capacity),
              std::wstring(L"The map set is approximately ") + c.sizeText + L", but only " + c.capText +
                  L" is available in the destination.\nPlease select fewer maps and try again.")
        << c.sizeText;
  }
}

TEST(MapSetTexts, TheDiskPrompterPutsTheDriveInAndAsksOkOrCancel) {
  Messages_t messages;
  gdx::DiskPrompter_t prompter(messages);
  // Only the first %s takes the drive; the second stays in the text as it is. A text without %s is
  // shown unchanged.
  EXPECT_EQ(prompter.Prompt(L"Insert into %s now, %s.", L"/media/disc"), 1);
  EXPECT_EQ(prompter.Prompt(L"No drive here.", L"/media/disc"), 1);
  EXPECT_EQ(messages.shown, (std::vector<std::wstring>{L"Insert into /media/disc now, %s.", L"No drive here."}));
  // 0x31 is the Windows exclamation icon with OK and Cancel, and the 1 returned above is the
  // answer from Ask, handed through.
  EXPECT_EQ(messages.types, (std::vector<std::uint32_t>{0x31, 0x31}));
}

}  // namespace
