// Opening a map: subfile headers, plain files and the ".WDP" container, the
// map id, levels, and the DEM header.
#include "MDB_Map.h"
#include "MdbTest.h"
#include "SrtFix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

using mapfix::Bytes_t;

namespace {

// NET and NOD are present by default and DEM is not. A test resets an optional to leave that
// subfile out, or assigns one to add it.
struct MapFields_t {
  mapfix::TreFields_t tre;
  mapfix::RgnFields_t rgn;
  mapfix::LblFields_t lbl;
  std::optional<mapfix::NetFields_t> net = mapfix::NetFields_t{};
  std::optional<mapfix::NodFields_t> nod = mapfix::NodFields_t{};
  std::optional<mapfix::DemFields_t> dem;
};

// The subfiles as separate files, or packed into "<name>.WDP".
void AddMap(mdb::MemoryDatabase_t& db, const std::string& name, const MapFields_t& m, bool container,
            const mapfix::WdpFields_t& wdp = {}) {
  // Each builder takes the base to lay its subfile out from: 0 for a file of its own, or the one
  // BuildWdp supplies in a container. The lambdas capture m by reference, so they must run before
  // AddMap returns, as they do in both branches.
  std::vector<mapfix::WdpPart_t> parts{
      {"TRE", [&](std::uint32_t base) { return mapfix::BuildTre(m.tre, base); }},
      {"RGN", [&](std::uint32_t base) { return mapfix::BuildRgn(m.rgn, base); }},
      {"LBL", [&](std::uint32_t base) { return mapfix::BuildLbl(m.lbl, base); }}};
  if (m.net) parts.push_back({"NET", [&](std::uint32_t base) { return mapfix::BuildNet(*m.net, base); }});
  if (m.nod) parts.push_back({"NOD", [&](std::uint32_t base) { return mapfix::BuildNod(*m.nod, base); }});
  if (m.dem) parts.push_back({"DEM", [&](std::uint32_t base) { return mapfix::BuildDem(*m.dem, base); }});
  if (container) {
    db.Add(name + ".WDP", mapfix::BuildWdp(wdp, parts));
  } else {
    for (const auto& p : parts) db.Add(name + "." + p.extension, p.build(0));
  }
}

class OpenMapTest : public ::testing::TestWithParam<std::tuple<std::uint32_t, bool>> {
 protected:
  OpenMapTest() : m_db(std::get<0>(GetParam())), m_map(std::make_unique<MDB_work_area_tag_type>()) {
    m_location.database = &m_db;
  }
  // The close runs in the destructor body, while m_db and m_location still exist, and covers tests
  // that stop at a failed ASSERT. FullMapOpens has closed the files by then, so a second close has
  // to do no harm.
  ~OpenMapTest() override { MDB_close_map_files(m_map.get()); }
  bool Container() const { return std::get<1>(GetParam()); }
  // Tests call this several times in a row without closing, so an open must cope with a work area
  // that still holds the previous map.
  int Open(const MapFields_t& m, const char* name = "I0123:I456", const char* second = nullptr) {
    AddMap(m_db, name, m, Container());
    return MDB_open_map(m_map.get(), name, second, m_location);
  }
  // Looks at the subfile handles but not at the sort file, so SortFileOfTheSecondName checks
  // sort.file itself.
  bool AnyOpen() const {
    const MDB_work_area_tag_type& w = *m_map;
    return w.tre || w.rgn || w.lbl || w.net[0] || w.net[1] || w.nod[0] || w.nod[1] || w.dem.file;
  }
  mdb::MemoryDatabase_t m_db;
  mdb::FileLocation_t m_location;
  std::unique_ptr<MDB_work_area_tag_type> m_map;
};

}  // namespace

TEST_P(OpenMapTest, FullMapOpens) {
  MapFields_t m;
  // Each level gives its number, a flag, its resolution and its subdivision count. Subdivisions
  // are numbered from 1 in stored order: level 3 starts at 1, level 2 at 1 + 1 = 2, level 0 at 2 +
  // 4 = 6, and the total is 1 + 4 + 16 = 21.
  m.tre.levels = {{3, true, 18, 1}, {2, false, 20, 4}, {0, true, 24, 16}};
  // Stored bounds are widened by 8 bits: -0x1000 x 0x100 = -0x100000. With east equal to west, the
  // east read back is one unit below west.
  m.tre.east = m.tre.west = -0x1000;
  // Bit 5 starts out set, so finding it clear after the open shows that the NOD flags were applied
  // to the TRE flags.
  m.tre.flags63 = (0x2Bu << 18) | (1u << 26) | (0x15u << 13) | 0x20;
  m.net->option = (1u << 5) | (1u << 6) | (1u << 11);
  m.nod->flags = 0;  // bit 8 clear: TRE flags bit 5 is cleared
  ASSERT_EQ(Open(m), 0);
  const MDB_work_area_tag_type& w = *m_map;
  EXPECT_STREQ(w.mapName, "I0123:I456");
  EXPECT_EQ(w.mapId, 0x1234567u);
  EXPECT_EQ(w.treHeader.west, -0x100000);
  EXPECT_EQ(w.treHeader.east, -0x100000 - 1);
  EXPECT_EQ(w.treHeader.north, 0x10000000);
  EXPECT_EQ(w.treHeader.a, 0x2Bu + 64);
  EXPECT_EQ(w.treHeader.b, 0x15u);
  EXPECT_EQ(w.treHeader.flags & 0x20, 0u);
  EXPECT_EQ(w.levels.firstSubdivision[3], 1u);
  EXPECT_EQ(w.levels.firstSubdivision[2], 2u);
  EXPECT_EQ(w.levels.firstSubdivision[0], 6u);
  EXPECT_EQ(w.levels.total, 21u);
  // Level 2 was built with its flag false and loses its bit, while level 1, which the map does not
  // have, keeps its bit.
  EXPECT_EQ(w.levels.mask, 0xFFFF & ~(1u << 2));
  EXPECT_EQ(w.levels.lowest, 0);
  EXPECT_EQ(w.levels.highest, 3);
  EXPECT_EQ(w.currentLevel, 0);
  EXPECT_EQ(w.lblHeader.codePage, 1252);
  EXPECT_EQ(w.netHeader.flags, 0x442010u | 0x400010u | 0x4000000u);
  // The levels present are numbered upwards from the lowest: 0, 2 and 3 get 0, 1 and 2. Entries
  // for levels not in the map hold 0xFF.
  const std::uint8_t index[9] = {0, 0xFF, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(w.netHeader.levelIndex, index, 9));
  EXPECT_TRUE(w.net[0] && w.net[1] && w.nod[0] && w.nod[1]);
  EXPECT_FALSE(w.dem.file);
  MDB_close_map_files(m_map.get());
  EXPECT_FALSE(AnyOpen());
}

TEST_P(OpenMapTest, NodFlagReplacesTreBitFive) {
  MapFields_t m;
  m.nod->flags = 0x100;
  ASSERT_EQ(Open(m), 0);
  EXPECT_EQ(m_map->treHeader.flags & 0x20, 0x20u);
}

TEST_P(OpenMapTest, WithoutNetAndNod) {
  MapFields_t m;
  m.net.reset();
  m.nod.reset();
  ASSERT_EQ(Open(m), 0);
  EXPECT_FALSE(m_map->net[0]);
  EXPECT_FALSE(m_map->nod[0]);
}

TEST_P(OpenMapTest, BadSubfilesFailAndLeaveTheWorkAreaClosed) {
  MapFields_t base;
  struct Case_t {
    const char* what;
    std::function<void(MapFields_t&)> change;
  };
  const Case_t cases[] = {
      {"TRE version", [](MapFields_t& m) { m.tre.version = 2; }},
      {"level 9", [](MapFields_t& m) { m.tre.levels = {{9, true, 24, 1}}; }},
      {"11 levels", [](MapFields_t& m) { m.tre.levels.assign(11, mapfix::Level_t{}); }},
      {"RGN second header with long header", [](MapFields_t& m) {
         // StoredWordsFollowTheHeaderLength opens an RGN with the same flag and three words at the
         // default header length. Here the length of 130 turns that combination into an error.
         m.rgn.headerLength = 130;
         m.rgn.flags = 1;
         m.rgn.secondWords = {1, 2, 3};
       }},
  };
  for (const Case_t& c : cases) {
    // A fresh copy per case keeps one fault from carrying over into the next, and the names B0 to
    // B3 keep the files apart.
    MapFields_t m = base;
    c.change(m);
    const std::string name = std::string("B") + std::to_string(&c - cases);
    EXPECT_EQ(Open(m, name.c_str()), 1) << c.what;
    EXPECT_FALSE(AnyOpen()) << c.what;
  }
}

TEST_P(OpenMapTest, BadSignatureGivesOne) {
  MapFields_t m;
  AddMap(m_db, "SIG", m, Container());
  // Corrupt one letter of the LBL signature.
  Bytes_t lbl = mapfix::BuildLbl(m.lbl);
  lbl[11] = 'X';
  mdb::MemoryDatabase_t db(std::get<0>(GetParam()));
  db.Add("SIG.TRE", mapfix::BuildTre(m.tre));
  db.Add("SIG.RGN", mapfix::BuildRgn(m.rgn));
  db.Add("SIG.LBL", lbl);
  mdb::FileLocation_t location;
  location.database = &db;
  EXPECT_EQ(MDB_open_map(m_map.get(), "SIG", nullptr, location), 1);
  EXPECT_FALSE(AnyOpen());
  // A TRE too short for its 202-byte block.
  Bytes_t tre = mapfix::BuildTre(m.tre);
  // 150 bytes end inside that block. The intact LBL goes back in below, so the short TRE is the
  // one fault left.
  tre.resize(150);
  db.Add("SIG.TRE", tre);
  db.Add("SIG.LBL", mapfix::BuildLbl(m.lbl));
  EXPECT_EQ(MDB_open_map(m_map.get(), "SIG", nullptr, location), 1);
  EXPECT_EQ(MDB_open_map(m_map.get(), "NONE", nullptr, location), 1);
}

TEST_P(OpenMapTest, MapIdFromTheNameOfAnOldHeader) {
  struct Case_t {
    const char* name;
    std::uint32_t id;
  };
  // month 5: (5 & 3) << 18 = 0x40000; minutes of 05-06 07:08.
  const std::uint32_t minutes = ((((5 - 1) * 31 + 6 - 1) * 24 + 7) * 60 + 8) & 0xFFFF;
  // After a colon, "I456" is read as decimal, giving 456 + 262144 = 262600, and "12ab" as
  // hexadecimal. Plain digits without a colon count too. "I0123" and "A:" yield no number, so the
  // id falls back to the minutes of the header date.
  const Case_t cases[] = {{"I0123:I456", 456 + 0x40000}, {"X:12ab", 0x12AB + 0x40000}, {"98765", 98765 + 0x40000},
                          {"I0123", minutes},            {"A:", minutes}};
  for (const Case_t& c : cases) {
    MapFields_t m;
    // At this length the id comes from the name. FullMapOpens uses the same first name with the
    // default length and gets the stored id instead.
    m.tre.headerLength = 116;
    ASSERT_EQ(Open(m, c.name), 0) << c.name;
    EXPECT_EQ(m_map->mapId, c.id) << c.name;
  }
}

TEST_P(OpenMapTest, LongNameIsCutToTen) {
  MapFields_t m;
  AddMap(m_db, "ABCDEFGHIJ", m, Container());
  // The files are stored under ten letters, so the twelve-letter name finds them only after the
  // cut. The failed open must leave the work area fit for the next one.
  ASSERT_EQ(MDB_open_map(m_map.get(), "ABCDEFGHIJKL", "ZZZZZZZZZZZZ", m_location), 1);  // no sort file
  ASSERT_EQ(MDB_open_map(m_map.get(), "ABCDEFGHIJKL", nullptr, m_location), 0);
  EXPECT_STREQ(m_map->mapName, "ABCDEFGHIJ");
}

TEST_P(OpenMapTest, SortFileOfTheSecondName) {
  // The description is chosen by the labels' code page and sort id.
  MapFields_t m;
  // Both sort descriptions have code page 1250, so the sort id has to decide. Bit 15 of 0x8003 is
  // dropped, which leaves 3 and selects the second description.
  m.lbl.sort1 = 1250;
  m.lbl.sort2 = 0x8003;
  mapfix::SrtFields_t srt;
  srt.first.resize(2);
  srt.first[0].codePage = 1250;
  srt.first[0].sortId = 2;
  srt.first[1].codePage = 1250;
  srt.first[1].sortId = 3;
  m_db.Add("SORT1.SRT", mapfix::BuildSrt(srt));
  ASSERT_EQ(Open(m, "S1", "SORT1"), 0);
  EXPECT_TRUE(m_map->srt);
  EXPECT_STREQ(m_map->secondName, "SORT1");
  EXPECT_EQ(m_map->sort.word0, 0x11110001u);
  MDB_close_map_files(m_map.get());
  EXPECT_FALSE(m_map->sort.file);

  // Id 4 matches neither description. The result is 3, unlike the 1 for a sort file that does not
  // exist, and the map's own files must be closed again too.
  m.lbl.sort2 = 4;
  EXPECT_EQ(Open(m, "S2", "SORT1"), 3);
  EXPECT_FALSE(AnyOpen());
  EXPECT_FALSE(m_map->sort.file);
}

TEST_P(OpenMapTest, LabelHeaderBlocks) {
  struct Case_t {
    std::uint16_t length, stored, expected;
  };
  // The stored code page counts from a header length of 192 on: at 191 the 932 is ignored and 1252
  // is used, as it is for a stored 0. The cases share the name L1, so each open has to see the
  // newest bytes.
  const Case_t cases[] = {{191, 932, 1252}, {192, 932, 932}, {192, 0, 1252}, {422, 950, 950}};
  for (const Case_t& c : cases) {
    MapFields_t m;
    m.lbl.headerLength = c.length;
    m.lbl.codePage = c.stored;
    m.lbl.sort2 = 0x8005;
    ASSERT_EQ(Open(m, "L1"), 0);
    EXPECT_EQ(m_map->lblHeader.codePage, c.expected) << c.length;
    if (c.length >= 192) {
      EXPECT_EQ(m_map->lblHeader.sort2, 5);
    }
  }
}

TEST_P(OpenMapTest, LevelByteTableAndOldDateOverride) {
  MapFields_t m;
  m.tre.levels = {{2, true, 18, 1}, {1, true, 20, 2}, {0, true, 22, 4}};
  // The table is indexed by level number. A 0 leaves the level's own resolution, so level 0 keeps
  // 22, while level 1 goes from 20 to 23 and level 2 from 18 to 21. The resolution field itself is
  // not changed.
  m.tre.levelBytes = {0, 23, 21, 99};  // the fourth is past the highest level
  ASSERT_EQ(Open(m, "P1"), 0);
  EXPECT_EQ(m_map->levels.effectiveResolution[0], 22);
  EXPECT_EQ(m_map->levels.effectiveResolution[1], 23);
  EXPECT_EQ(m_map->levels.effectiveResolution[2], 21);
  EXPECT_EQ(m_map->levels.resolution[2], 18);

  MapFields_t old;
  old.tre.year = 2001;
  old.tre.month = 2;
  old.tre.day = 2;
  old.tre.word67 = 0xB1234;
  ASSERT_EQ(Open(old, "P2"), 0);
  EXPECT_EQ(m_map->treHeader.a, 71u);
  EXPECT_EQ(m_map->treHeader.b, 6u);
  // Apart from the file name, the map id is the one change from the open above, and it alone
  // switches the override of a off.
  old.tre.mapId = 2125566;
  ASSERT_EQ(Open(old, "P3"), 0);
  EXPECT_EQ(m_map->treHeader.a, 0u);
}

TEST_P(OpenMapTest, DemVariants) {
  mapfix::DemZoom_t good;
  good.level = 0;
  good.tc = 1;
  good.tw = 0x0FFFFFFF;
  good.lw = 0x10000000;  // span (1 x tw + lw + 1) x 1 = 0x20000000
  good.west = 0x70000000;
  good.north = 0x100000;
  good.tr = 2;
  good.th = 10;
  good.lh = 4;
  good.latitudeStep = 100;
  good.longitudeStep = 1;
  struct Case_t {
    const char* what;
    std::function<void(mapfix::DemFields_t&)> change;
    // Result and kept are separate because an unsupported DEM is dropped while the map still opens
    // with 0, whereas a DEM with impossible bounds, step or level makes the whole open fail with
    // 1.
    int result;
    bool kept;
  };
  const Case_t cases[] = {
      {"plain", [](mapfix::DemFields_t&) {}, 0, true},
      {"version 0x8001", [](mapfix::DemFields_t& d) { d.version = 0x8001; }, 0, true},
      {"version 2", [](mapfix::DemFields_t& d) { d.version = 2; }, 0, false},
      {"unit 1", [](mapfix::DemFields_t& d) { d.flags = 1; }, 0, true},
      {"unit 2", [](mapfix::DemFields_t& d) { d.flags = 2; }, 0, false},
      {"table 2 only", [](mapfix::DemFields_t& d) { d.zooms[0].table = 2; }, 0, false},
      {"header of 25", [](mapfix::DemFields_t& d) { d.headerLength = 25; }, 0, false},
      {"north past the pole", [](mapfix::DemFields_t& d) { d.zooms[0].north = 0x40000001; }, 1, false},
      {"south past the pole", [](mapfix::DemFields_t& d) { d.zooms[0].latitudeStep = 0x7FFFFFFF; }, 1, false},
      {"zero step", [](mapfix::DemFields_t& d) { d.zooms[0].longitudeStep = 0; }, 1, false},
      {"level above the map", [](mapfix::DemFields_t& d) { d.zooms[0].level = 5; }, 1, false},
  };
  int n = 0;
  for (const Case_t& c : cases) {
    MapFields_t m;
    m.dem = mapfix::DemFields_t{};
    m.dem->zooms = {good};
    c.change(*m.dem);
    const std::string name = "D" + std::to_string(n++);
    EXPECT_EQ(Open(m, name.c_str()), c.result) << c.what;
    EXPECT_EQ(static_cast<bool>(m_map->dem.file), c.kept) << c.what;
    if (c.kept) {
      // East is 0x70000000 + 0x20000000 = 0x90000000, negative as a signed number, hence the cast.
      // South is 0x100000 - 25 x 100 = 1046076, and the tile width is tw + 1.
      const MDB_dem_zoom_type& z = m_map->dem.tables[0][0];
      EXPECT_TRUE(z.present);
      EXPECT_EQ(static_cast<std::uint32_t>(z.east), 0x90000000u) << c.what;  // wrapped across 180 degrees
      EXPECT_EQ(z.south, 0x100000 - (2 * 10 + 4 + 1) * 100);
      EXPECT_EQ(z.tileWidth, 0x10000000u);
      EXPECT_EQ(m_map->dem.unitFlag, std::string(c.what) == "unit 1" ? 0 : 1);
      EXPECT_EQ(m_map->dem.currentTile, -1);
      EXPECT_EQ(m_map->dem.tileByte, 9);
    }
  }
}

TEST_P(OpenMapTest, DemWestAtTheWrapGivesTheLastEast) {
  MapFields_t m;
  m.dem = mapfix::DemFields_t{};
  mapfix::DemZoom_t z;
  // West lies at -180 degrees. The expected east is the largest signed 32-bit value, one unit
  // short of the same meridian reached from the other side.
  z.west = INT32_MIN;
  z.tw = 100;
  z.tc = 5;
  z.table = 1;
  m.dem->zooms = {z};
  ASSERT_EQ(Open(m, "W1"), 0);
  EXPECT_EQ(m_map->dem.tables[1][0].east, 0x7FFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(Forms, OpenMapTest,
                         ::testing::Combine(::testing::Values(3u, 7u, 4096u), ::testing::Bool()));

TEST(Container, DirectoryChecks) {
  MapFields_t m;
  struct Case_t {
    const char* what;
    mapfix::WdpFields_t wdp;
    std::function<void(Bytes_t&)> patch;
    int result;
  };
  // The three numbers are header length, version and flags. The TRE slot is the four bytes at
  // offset 25, so a header length of 25 ends the directory just before it. Bit 15 of the version
  // is ignored, as it is for a DEM.
  const Case_t cases[] = {
      {"good", {}, [](Bytes_t&) {}, 0},
      {"version with bit 15", {53, 0x8001, 0}, [](Bytes_t&) {}, 0},
      {"version 2", {53, 2, 0}, [](Bytes_t&) {}, 1},
      {"flags 2", {53, 1, 2}, [](Bytes_t&) {}, 1},
      {"TRE slot 0", {}, [](Bytes_t& b) { std::memset(b.data() + 25, 0, 4); }, 1},
      {"TRE slot past the directory", {25, 1, 0}, [](Bytes_t&) {}, 1},
  };
  for (const Case_t& c : cases) {
    mdb::MemoryDatabase_t db(7);
    std::vector<mapfix::WdpPart_t> parts{{"TRE", [&](std::uint32_t b) { return mapfix::BuildTre(m.tre, b); }},
                                         {"RGN", [&](std::uint32_t b) { return mapfix::BuildRgn(m.rgn, b); }},
                                         {"LBL", [&](std::uint32_t b) { return mapfix::BuildLbl(m.lbl, b); }}};
    Bytes_t bytes = mapfix::BuildWdp(c.wdp, parts);
    c.patch(bytes);
    db.Add("C1.WDP", bytes);
    mdb::FileLocation_t location;
    location.database = &db;
    MDB_work_area_tag_type map;
    EXPECT_EQ(MDB_open_map(&map, "C1", nullptr, location), c.result) << c.what;
    MDB_close_map_files(&map);
  }
}

TEST(OpenSubfiles, StoredWordsFollowTheHeaderLength) {
  mdb::MemoryDatabase_t db(3);
  mapfix::TreFields_t tre;
  db.Add("H1.TRE", mapfix::BuildTre(tre));
  mapfix::RgnFields_t rgn;
  rgn.flags = 1;
  rgn.secondWords = {0x11111111, 0x22222222, 0x33333333};
  db.Add("H1.RGN", mapfix::BuildRgn(rgn));
  mapfix::NetFields_t net;
  net.byte53 = 1;
  net.byte54 = 3;
  net.roadIndexSize = 0;  // no byte index: the bit-packed one counts
  net.bitIndexSize = 10;
  net.bitIndexRecordBits = 20;
  db.Add("H1.NET", mapfix::BuildNet(net));
  mapfix::NodFields_t nod;
  // The words start at byte 71, so the header covers (79 - 71) / 4 = 2 of them.
  nod.headerLength = 79;  // two of the eight words
  for (int i = 0; i < 8; ++i) nod.words71[i] = 100u + i;
  db.Add("H1.NOD", mapfix::BuildNod(nod));
  MDB_work_area_tag_type map;
  // MDB_open_map is not called here, so the name and location that the single-subfile functions
  // work from are set by hand.
  std::strcpy(map.mapName, "H1");
  map.location.database = &db;
  ASSERT_EQ(MDB_open_tre(&map, nullptr), 0);
  ASSERT_EQ(MDB_open_rgn(&map), 0);
  EXPECT_EQ(map.rgnHeader.secondWords[0], 0x11111111u);
  EXPECT_EQ(map.rgnHeader.secondWords[2], 0x33333333u);
  ASSERT_EQ(MDB_open_net(&map), 0);
  EXPECT_EQ(map.netHeader.indexShift, 8);
  EXPECT_EQ(map.netHeader.bitIndex.count, 4u);  // 10 x 8 / 20
  // Left uninitialised, so the 0 expected in words[2] has to be written by MDB_open_nod for a word
  // the header does not reach.
  std::uint32_t words[8];
  ASSERT_EQ(MDB_open_nod(&map, words), 0);
  EXPECT_EQ(words[0], 100u);
  EXPECT_EQ(words[1], 101u);
  EXPECT_EQ(words[2], 0u);
  MDB_close_map_files(&map);
}
