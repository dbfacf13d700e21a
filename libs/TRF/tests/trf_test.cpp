// Traffic files: widths, re-encoding, trims to some maps, failures with
// their texts, the size estimate, and damaged sources.
#include "FileSizeLimit.h"
#include "GLO_StringConv.h"
#include "TRF_Reader.h"
#include "TRF_Trimmer.h"
#include "TempDir.h"
#include "TrfFix.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using trffix::Bytes_t;

namespace {

trffix::LabelList_t List(std::uint8_t widthCode, std::vector<trffix::Label_t> labels) { return {widthCode, labels}; }

trffix::Entry_t Entry(std::uint32_t mapIndex, std::uint32_t link) {
  trffix::Entry_t e;
  e.mapIndex = mapIndex;
  e.direction = link & 1;
  e.linkId = link;
  e.first = 1;
  e.last = 2;
  e.box[0] = 3;
  e.box[1] = 5;
  e.box[2] = 7;
  e.box[3] = 9;
  return e;
}

// Two countries and four maps (the last without points). Country A's first
// point reaches both roads, the third point (through the second road) and
// the second area; country B has points only. Laid out in the order a trim
// that keeps everything writes it.
trffix::File_t Rich() {
  trffix::File_t f;
  f.boundingWidth = 16;
  f.linkIdWidth = 6;
  f.formatFlags = 3;
  f.unused14[0] = 0x11;
  f.unused14[6] = 0x77;
  f.unused39[1] = 0x39;
  f.labels = {"Arroyo Seco", "Bexley Road", "Carnfield", "Dunmore Pass", "Eastway", "Fenwick", "Glenholm", "Harwick Loop"};
  f.mapIds = {10, 20, 30, 40};

  trffix::Country_t a;
  a.countryCode = 1;
  a.tableNumber = 2;
  a.extendedCode = 3;
  a.coordinateWidth = 12;
  a.bounding[0] = 0x1234;
  a.bounding[1] = 0xFFFF;
  a.bounding[2] = 0x8000;
  a.bounding[3] = 1;
  trffix::Point_t p0;
  p0.id = 100;
  p0.x = 0xABC;
  p0.y = 0x123;
  p0.info.mapId = 10;
  p0.info.labels = List(1, {{2, 0}});
  p0.info.road = 0;
  p0.info.area = 1;
  p0.info.mapInfos = true;
  p0.info.segmentWidth = 3;
  p0.info.boxWidth = 4;
  p0.info.entries = {Entry(0, 33)};
  trffix::Point_t p1;
  p1.id = 101;
  p1.x = 1;
  p1.y = 0xFFF;
  p1.info.mapId = 20;
  p1.info.labels = List(0, {{0, 1}, {0, 2}});
  p1.info.point1 = 0;
  p1.info.mapInfos = true;
  p1.info.explicitIndex = true;
  p1.info.segmentWidth = 2;
  p1.info.boxWidth = 3;
  p1.info.entries = {Entry(1, 5), Entry(2, 6)};
  trffix::Point_t p2;
  p2.id = 105;
  p2.info.mapId = 30;
  p2.info.mapInfos = true;
  p2.info.boxWidth = 30;  // 17-byte entries: size field 15 and an extra byte
  p2.info.entries = {Entry(0, 1), Entry(0, 2)};
  a.points = {p0, p1, p2};
  trffix::Road_t r0;
  r0.id = 200;
  r0.info.main = List(0, {{0, 3}});
  r0.info.road1 = 1;
  trffix::Road_t r1;
  r1.id = 201;
  r1.info.second = List(0, {{0, 4}});
  r1.info.point = 2;
  r1.info.extended = true;
  r1.info.parent = 0;
  r1.info.fourth = List(3, {{63, 5}});
  a.roads = {r0, r1};
  trffix::Area_t a0;
  a0.id = 300;
  a0.info.order = 1;  // kept after the area the first point names
  a0.info.coordinates[0] = 0x111;
  a0.info.coordinates[3] = 0xFFF;
  a0.info.labels = List(0, {{0, 6}});
  trffix::Area_t a1;
  a1.id = 301;
  a1.info.coordinates[1] = 0x222;
  a1.info.parent = 0;
  a.areas = {a0, a1};

  trffix::Country_t b;
  b.countryCode = 2;
  b.coordinateWidth = 20;
  b.offsetWidths[0] = 2;
  trffix::Point_t q0;
  q0.id = 50;
  q0.x = 0xFFFFF;
  q0.y = 0x54321;
  q0.info.mapId = 20;
  q0.info.labels = List(0, {{0, 7}});
  q0.info.mapInfos = true;
  q0.info.entries = {Entry(0, 63)};
  trffix::Point_t q1;
  q1.id = 60;
  q1.info.mapId = 10;
  q1.info.mapInfos = true;
  q1.info.explicitIndex = true;
  q1.info.entries = {Entry(0, 7), Entry(2, 8)};
  b.points = {q0, q1};
  f.countries = {a, b};
  return f;
}

struct Trimmed_t {
  bool empty = false;
  Bytes_t bytes;
  bool exists = false;
};

std::vector<unsigned> g_percents;
bool Record(std::uint8_t percent, void*) {
  g_percents.push_back(percent);
  return true;
}
bool StopAt100(std::uint8_t percent, void*) { return percent < 100; }
bool StopAtOnce(std::uint8_t, void*) { return false; }

}  // namespace

class TrfTrimTest : public ::testing::Test {
 protected:
  void TearDown() override { MDB_close_trf_file(&m_trf); }

  MDB_trf_file_type& Open(const Bytes_t& bytes) {
    std::ofstream(m_dir.Path("SOURCE.TRF"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    mdb::FileLocation_t location;
    location.folder = m_dir.Path().wstring();
    EXPECT_EQ(MDB_read_trf_header(&m_trf, location, "SOURCE.TRF"), 0);
    return m_trf;
  }

  Trimmed_t Trim(const Bytes_t& source, std::vector<std::uint32_t> ids, trf::Progress_t callback = nullptr) {
    trf::Trimmer_t trimmer(Open(source));
    const std::string out = m_dir.Path("OUT.TRF").string();
    std::filesystem::remove(out);
    trimmer.Trim(out, ids, callback, nullptr);
    Trimmed_t t;
    t.empty = trimmer.IsEmpty();
    t.exists = std::filesystem::exists(out);
    if (t.exists) {
      const std::string s = tst::ReadFile(out);
      t.bytes.assign(s.begin(), s.end());
    }
    return t;
  }

  // The trim's failure text; empty when it succeeded.
  std::string TrimFailure(const Bytes_t& source, std::vector<std::uint32_t> ids) {
    try {
      Trim(source, ids);
    } catch (const trf::Assert_t& e) {
      EXPECT_FALSE(std::filesystem::exists(m_dir.Path("OUT.TRF"))) << e.Message();
      return e.Message();
    }
    return {};
  }

  tst::TempDir_t m_dir;
  MDB_trf_file_type m_trf;
};

TEST(TrfFormatTest, Widths) {
  const std::pair<std::uint64_t, std::uint32_t> bytes[] = {{0, 1}, {255, 1}, {256, 2}, {65535, 2}, {65536, 3},
                                                           {0xFFFFFF, 3}, {0x1000000, 4}, {0xFFFFFFFF, 4}};
  for (const auto& [n, w] : bytes) EXPECT_EQ(trf::W(n), w) << n;
  const std::pair<std::uint64_t, std::uint32_t> bits[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {255, 8}, {256, 9},
                                                          {0xFFFFFFFF, 32}};
  for (const auto& [n, b] : bits) EXPECT_EQ(trf::B(n), b) << n;
  // Link width 6, segment width 1, box width 1: 14 bits; explicit index of 3 maps adds 2.
  EXPECT_EQ(trf::MapInfoBits(6, 0, 3), 14u);
  EXPECT_EQ(trf::MapInfoBits(6, 1, 3), 16u);
  EXPECT_EQ(trf::MapInfoBits(0, (2 << 1) | (29 << 6), 3), 8u + 4 + 116);
}

TEST_F(TrfTrimTest, KeepingEveryMapReencodesTheFileBitForBit) {
  const Bytes_t source = trffix::BuildTrf(Rich());
  g_percents.clear();
  const Trimmed_t t = Trim(source, {40, 30, 20, 10}, Record);
  ASSERT_FALSE(t.empty);
  EXPECT_EQ(t.bytes, source);
  // One step per source point, then 100 once the file is written.
  EXPECT_EQ(g_percents, (std::vector<unsigned>{20, 40, 60, 80, 100, 100}));
}

TEST_F(TrfTrimTest, OneMapKeepsItsPointsAndWhatTheyReach) {
  // Map 20: A's second point and B's first. A's first point is reached by
  // reference and names no wanted map: it goes to map 0 without map infos,
  // and so does A's third point, reached through the roads. B's second
  // point names maps 10 and 30 only and goes.
  trffix::File_t want = Rich();
  want.mapIds = {0, 20};
  auto& a = want.countries[0];
  a.points[0].info.mapId = 0;
  a.points[0].info.mapInfos = false;
  a.points[1].info.explicitIndex = false;
  a.points[1].info.entries = {Entry(0, 5)};
  a.points[2].info.mapId = 0;
  a.points[2].info.mapInfos = false;
  want.countries[1].points.pop_back();
  const Trimmed_t t = Trim(trffix::BuildTrf(Rich()), {20});
  ASSERT_FALSE(t.empty);
  EXPECT_EQ(t.bytes, trffix::BuildTrf(want));

  // The map-image reader takes the new file.
  MDB_trf_file_type& trf = Open(t.bytes);
  EXPECT_EQ(trf.secondCount, 2);
  EXPECT_EQ(trf.countryCount, 2);
  MDB_country_record_type r;
  r.number = 1;
  ASSERT_EQ(MDB_read_trf_country_record(&trf, &r), 0);
  EXPECT_EQ(r.y, 2u);
  EXPECT_EQ(r.tables[0].count, 1u);
  EXPECT_EQ(r.tables[1].count, 0u);
}

TEST_F(TrfTrimTest, ExplicitMapIndicesShiftBehindAMapZeroRecord) {
  // Maps 20 and 30 (and 40, which no point names: an empty last range).
  trffix::File_t want = Rich();
  want.mapIds = {0, 20, 30, 40};
  auto& a = want.countries[0];
  a.points[0].info.mapId = 0;
  a.points[0].info.mapInfos = false;
  a.points[1].info.entries = {Entry(1, 5), Entry(2, 6)};  // new indices 0 and 1, shifted by 1
  auto& q1 = want.countries[1].points[1].info;
  q1.mapId = 30;
  q1.explicitIndex = false;
  q1.entries = {Entry(0, 8)};
  const Trimmed_t t = Trim(trffix::BuildTrf(Rich()), {40, 30, 20});
  ASSERT_FALSE(t.empty);
  EXPECT_EQ(t.bytes, trffix::BuildTrf(want));
}

TEST_F(TrfTrimTest, AWantedMapWhoseIdIsZeroIsCountedOnce) {
  // The first map's id is 0: kept with every other map, the file comes back
  // as it was, without a second map-0 record or shifted map indices.
  trffix::File_t f = Rich();
  f.mapIds = {0, 20, 30, 40};
  f.countries[0].points[0].info.mapId = 0;
  f.countries[1].points[1].info.mapId = 0;
  const Bytes_t source = trffix::BuildTrf(f);
  const Trimmed_t t = Trim(source, {0, 20, 30, 40});
  ASSERT_FALSE(t.empty);
  EXPECT_EQ(t.bytes, source);
}

TEST_F(TrfTrimTest, ACountryWithoutKeptPointsIsNotWritten) {
  // Without its second point, B keeps nothing for maps 10 and 30, and its
  // label goes with it. A's second point keeps only its map-30 entry, kept
  // after the third point, which the first one reached through the roads.
  trffix::File_t source = Rich();
  source.countries[1].points.pop_back();
  trffix::File_t want = source;
  want.mapIds = {10, 30};
  want.labels.pop_back();
  want.countries.pop_back();
  auto& p1 = want.countries[0].points[1].info;
  p1.mapId = 30;
  p1.order = 1;
  p1.explicitIndex = false;
  p1.entries = {Entry(0, 6)};
  const Trimmed_t t = Trim(trffix::BuildTrf(source), {30, 10});
  EXPECT_EQ(t.bytes, trffix::BuildTrf(want));
}

TEST_F(TrfTrimTest, LocationTablesComeOutInAscendingId) {
  trffix::File_t source = Rich();
  source.countries[1].points[0].id = 70;  // B's table: 70, 60
  trffix::File_t want = source;
  std::swap(want.countries[1].points[0], want.countries[1].points[1]);
  const Trimmed_t t = Trim(trffix::BuildTrf(source), {10, 20, 30, 40});
  EXPECT_EQ(t.bytes, trffix::BuildTrf(want));
}

TEST_F(TrfTrimTest, OlderEncodingsAreWrittenInTheCurrentOne) {
  // Road references stored as index + 2 and short entry sizes; a 124-bit
  // entry has size field 15 and no extra byte in the short encoding.
  auto build = [](std::uint32_t flags, std::uint32_t shift, std::uint16_t headerLength = 73) {
    trffix::File_t f = Rich();
    f.formatFlags = flags;
    f.headerLength = headerLength;
    auto& a = f.countries[0];
    a.roads[0].info.road1 = 1 + shift;
    a.roads[1].info.point = 2 + shift;
    a.points[2].info.segmentWidth = 2;
    a.points[2].info.boxWidth = 28;
    return trffix::BuildTrf(f);
  };
  // Bit 7 is not used and is written as 0. A header of 69 bytes has no
  // format flags: the bytes behind it are not read.
  Bytes_t shortHeader = build(0, 2, 69);
  shortHeader[69] = 0x7F;
  for (const Bytes_t& source : {build(0x80, 2), shortHeader}) {
    const Trimmed_t t = Trim(source, {10, 20, 30, 40});
    EXPECT_EQ(t.bytes, build(0x03, 0));
    MDB_close_trf_file(&m_trf);
  }
}

TEST_F(TrfTrimTest, RoadMainLabelsBecomePairs) {
  // With an ex2 width, a main label is read as a pair only for a road whose
  // ex2 bit 0 is set; the new file holds every main label as a pair.
  auto build = [](std::vector<std::string> labels) {
    trffix::File_t f;
    f.formatFlags = 3 | (2 << 2);
    f.labels = std::move(labels);
    f.mapIds = {7};
    trffix::Country_t c;
    trffix::Point_t p;
    p.id = 1;
    p.info.mapId = 7;
    p.info.road = 0;
    p.info.mapInfos = true;
    p.info.entries = {Entry(0, 1)};
    c.points = {p};
    trffix::Road_t r0, r1;
    r0.id = 10;
    r0.info.main = List(0, {{0, 0}});
    r0.info.road1 = 1;
    r0.info.extended = true;
    r0.info.ex2 = 3;
    r1.id = 11;
    r1.info.main = List(0, {{0, 1}});
    c.roads = {r0, r1};
    f.countries = {c};
    return trffix::BuildTrf(f);
  };
  const Trimmed_t t = Trim(build({std::string("Kestrel\0Old Kestrel", 19), std::string("Linden\0Unread", 13)}), {7});
  EXPECT_EQ(t.bytes, build({std::string("Kestrel\0Old Kestrel", 19), std::string("Linden\0", 7)}));
}

TEST_F(TrfTrimTest, LabelsAreSharedByOffsetAndLanguage) {
  // B's first point names the first label in the language A's first point
  // uses (one label) and in another (a second copy); the last label is
  // named by nobody and is not copied.
  trffix::File_t source = Rich();
  source.countries[1].points[0].info.labels = List(1, {{2, 0}, {1, 0}});
  trffix::File_t want = Rich();
  want.labels = {"Arroyo Seco", "Arroyo Seco", "Bexley Road", "Carnfield", "Dunmore Pass", "Eastway", "Fenwick", "Glenholm"};
  auto& a = want.countries[0];
  a.points[0].info.labels = List(1, {{2, 1}});
  a.points[1].info.labels = List(0, {{0, 2}, {0, 3}});
  a.roads[0].info.main = List(0, {{0, 4}});
  a.roads[1].info.second = List(0, {{0, 5}});
  a.roads[1].info.fourth = List(3, {{63, 6}});
  a.areas[0].info.labels = List(0, {{0, 7}});
  want.countries[1].points[0].info.labels = List(1, {{2, 1}, {1, 0}});
  const Trimmed_t t = Trim(trffix::BuildTrf(source), {10, 20, 30, 40});
  EXPECT_EQ(t.bytes, trffix::BuildTrf(want));

  trf::LabelSet_t set;
  auto* first = set.Insert(std::make_unique<trf::InfoRecordBase_t::LabelLang_t>(2, 40));
  EXPECT_EQ(set.Insert(std::make_unique<trf::InfoRecordBase_t::LabelLang_t>(2, 40)), first);
  EXPECT_NE(set.Insert(std::make_unique<trf::InfoRecordBase_t::LabelLang_t>(1, 40)), first);
  EXPECT_EQ(set.Size(), 2u);
}

TEST_F(TrfTrimTest, NothingToKeepWritesNoFile) {
  struct Case_t {
    std::vector<std::uint32_t> ids;
  } cases[] = {{{}}, {{99, 12}}, {{40}}};
  for (const Case_t& c : cases) {
    g_percents.clear();
    trf::Trimmer_t trimmer(Open(trffix::BuildTrf(Rich())));
    const std::string out = m_dir.Path("OUT.TRF").string();
    trimmer.Trim(out, c.ids, Record, nullptr);
    EXPECT_TRUE(trimmer.IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(out));
    ASSERT_FALSE(g_percents.empty());
    EXPECT_EQ(g_percents.back(), 100u);
    MDB_close_trf_file(&m_trf);
  }
}

TEST_F(TrfTrimTest, AStoppedTrimLeavesNoFile) {
  const Bytes_t source = trffix::BuildTrf(Rich());
  for (trf::Progress_t stop : {StopAtOnce, StopAt100}) {
    trf::Trimmer_t trimmer(Open(source));
    const std::string out = m_dir.Path("OUT.TRF").string();
    EXPECT_THROW(trimmer.Trim(out, {20}, stop, nullptr), trf::Abort_t);
    EXPECT_FALSE(std::filesystem::exists(out));
    MDB_close_trf_file(&m_trf);
  }
}

TEST_F(TrfTrimTest, ImplicitMapIndexComesFromTheRecordsOwnStart) {
  // The first point's info record is 4 bytes, the last of map 5's range;
  // a reader looking up its map by a position read ahead lands in map 6.
  auto build = [](std::vector<std::uint32_t> maps, bool second) {
    trffix::File_t f;
    f.linkIdWidth = 0;
    f.mapIds = std::move(maps);
    trffix::Country_t c;
    trffix::Point_t p;
    p.id = 1;
    p.info.mapId = 5;
    p.info.mapInfos = true;
    p.info.entries = {trffix::Entry_t{}};
    c.points = {p};
    if (second) {
      p.id = 2;
      p.info.mapId = 6;
      c.points.push_back(p);
    }
    f.countries = {c};
    return trffix::BuildTrf(f);
  };
  const Trimmed_t t = Trim(build({5, 6}, true), {5});
  ASSERT_FALSE(t.empty);
  EXPECT_EQ(t.bytes, build({5}, false));
}

TEST_F(TrfTrimTest, FailuresNameTheirCause) {
  struct Case_t {
    const char* what;
    std::function<void(trffix::File_t&)> change;
    const char* message;
  } cases[] = {
      {"road reference past the table", [](trffix::File_t& f) { f.countries[0].points[0].info.road = 5; },
       "Offset out of range while reading road record"},
      {"area reference past the table", [](trffix::File_t& f) { f.countries[0].points[0].info.area = 2; },
       "Country record offset is out of range"},
      {"point reference past the table", [](trffix::File_t& f) { f.countries[0].roads[1].info.point = 9; },
       "Offset out of range while reading point location record"},
      {"size field that does not fit the entry",
       [](trffix::File_t& f) {
         f.formatFlags = 0;
         f.countries[0].roads[0].info.road1 = 3;
         f.countries[0].roads[1].info.point = 4;
         f.countries[1].points[0].info.sizeField = 3;
       },
       "Invalid map info size in source TRF file"},
      {"plain label used as a road main label pair",
       [](trffix::File_t& f) {
         f.formatFlags = 3 | (1 << 2);
         // The first point's label, already read as a plain one.
         f.countries[0].roads[0].info.main = List(1, {{2, 0}});
         f.countries[0].roads[0].info.extended = true;
         f.countries[0].roads[0].info.ex2 = 1;
       },
       "Unrecognized road label type"},
      {"regrouped info record beyond its country's offset width",
       [](trffix::File_t& f) {
         // A's third point lies in map 10's range but names map 30 only; in
         // the new file it follows B's large map-20 records.
         auto& p2 = f.countries[0].points[2].info;
         p2.mapId = 10;
         p2.explicitIndex = true;
         p2.entries = {Entry(2, 1)};
         auto& q0 = f.countries[1].points[0].info;
         q0.boxWidth = 32;
         q0.entries.assign(16, Entry(0, 1));
       },
       "Info offset does not fit its width in new TRF file"},
  };
  for (const Case_t& c : cases) {
    trffix::File_t f = Rich();
    c.change(f);
    EXPECT_EQ(TrimFailure(trffix::BuildTrf(f), {10, 20, 30}), c.message) << c.what;
    MDB_close_trf_file(&m_trf);
  }

  // An info offset past the info table.
  Bytes_t bytes = trffix::BuildTrf(Rich());
  const std::uint32_t location = bytes[23] | (bytes[24] << 8);
  bytes[location + 2] = 0xFF;
  EXPECT_EQ(TrimFailure(bytes, {10}), "Offset out of range while reading info table record");
  MDB_close_trf_file(&m_trf);

  // An output folder that is not there: the file named, and why.
  trf::Trimmer_t trimmer(Open(trffix::BuildTrf(Rich())));
  const std::string missing = m_dir.Path("missing/OUT.TRF").string();
  try {
    trimmer.Trim(missing, {10}, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const trf::Assert_t& e) {
    EXPECT_EQ(e.Message(), "Failed to open new TRF file in TRF_Writer_t constructor: " + missing + ": " +
                               glo::WideToNarrow(syserr::MessageLine(syserr::FromErrno(ENOENT)), glo::GetWindows1252()));
  }
  MDB_close_trf_file(&m_trf);

  MDB_trf_file_type closed;
  try {
    trf::Trimmer_t trimmer(closed);
    ADD_FAILURE();
  } catch (const trf::Assert_t& e) {
    EXPECT_STREQ(e.what(), (std::string("TRF file pointer is NULL in trf::Trimmer_t constructor\nAt ") + e.File() +
                            ":" + std::to_string(e.Line()))
                               .c_str());
  }
}

// An output that fills up (a full disk, here a limit of the file's size)
// is told with the file's name and the system's reason, as the index
// trimmer tells its own, and leaves no partial file: full from the first
// write, and only at the end. (Both said only "Failed to write to output
// file", which named neither the file nor why.)
TEST_F(TrfTrimTest, AFullOutputIsNamedWithItsReasonAndLeavesNothing) {
  const Bytes_t source = trffix::BuildTrf(Rich());
  const Trimmed_t whole = Trim(source, {10, 20, 30});
  ASSERT_TRUE(whole.exists);
  MDB_close_trf_file(&m_trf);
  const std::string out = m_dir.Path("OUT.TRF").string();
  const std::string reason = glo::WideToNarrow(syserr::MessageLine(syserr::FromErrno(EFBIG)), glo::GetWindows1252());
  ASSERT_FALSE(reason.empty());
  for (const rlim_t limit : {rlim_t{1}, static_cast<rlim_t>(whole.bytes.size() - 1)}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(out);
    trf::Trimmer_t trimmer(Open(source));
    try {
      const tst::FileSizeLimit_t full(limit);
      trimmer.Trim(out, {10, 20, 30}, nullptr, nullptr);
      ADD_FAILURE() << "trimmed";
    } catch (const trf::Assert_t& e) {
      EXPECT_EQ(e.Message(), "Failed to write to output file: " + out + ": " + reason);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    MDB_close_trf_file(&m_trf);
  }
  // With room again, the same bytes.
  EXPECT_EQ(Trim(source, {10, 20, 30}).bytes, whole.bytes);
}

TEST_F(TrfTrimTest, EstimateTakesTheKeptShareOfTheFile) {
  // Map 0 (one point's infos), maps 10 and 20; 4,194,309 bytes in all, so
  // that the single-precision factor decides the last unit.
  trffix::File_t f = Rich();
  f.mapIds = {0, 10, 20};
  f.countries.pop_back();
  auto& a = f.countries[0];
  a.points[2].info.mapId = 0;
  a.points[2].info.mapInfos = false;
  a.points[1].info.entries = {Entry(1, 5), Entry(2, 6)};
  Bytes_t bytes = trffix::BuildTrf(f);
  const std::size_t fileSize = 4194309;
  ASSERT_LT(bytes.size(), fileSize);
  bytes.resize(fileSize, 0);
  MDB_trf_file_type& trf = Open(bytes);
  const std::uint32_t info = trf.largestTrailing;
  auto start = [&](int i) { return std::uint32_t{trf.secondTable[i * trf.secondRecordSize]}; };
  const std::uint32_t map0 = start(1), map10 = start(2) - start(1), map20 = info - start(2);
  ASSERT_EQ(start(0), 0u);
  ASSERT_GT(map0, 0u);

  struct Case_t {
    std::vector<std::uint32_t> ids;
    std::uint32_t kept;
  } cases[] = {{{}, map0}, {{99}, map0}, {{10}, map0 + map10}, {{20}, map0 + map20}, {{20, 10}, info}};
  trf::Trimmer_t trimmer(trf);
  for (const Case_t& c : cases) {
    EXPECT_EQ(trf::KeptInfoSize(trf, c.ids), c.kept);
    // Exact: truncate(truncate(kept / info x size) x 9227469 / 2^23), the
    // single-precision 1.1.
    const std::uint64_t scaled = std::uint64_t{c.kept} * fileSize / info;
    const std::uint64_t exact = scaled * 9227469 / 8388608;
    EXPECT_EQ(trimmer.EstimateSize(c.ids), static_cast<std::uint32_t>(exact)) << c.kept;
  }
  // With 1.1 itself the whole file would estimate 4613739.
  EXPECT_EQ(trimmer.EstimateSize({10, 20}), 4613740u);
}

TEST_F(TrfTrimTest, EstimateOfAnEmptyInfoTableIsZero) {
  trffix::File_t f;
  f.mapIds = {10};
  MDB_trf_file_type& trf = Open(trffix::BuildTrf(f));
  ASSERT_EQ(trf.largestTrailing, 0u);
  trf::Trimmer_t trimmer(trf);
  EXPECT_EQ(trimmer.EstimateSize({10}), 0u);
  // No points: the only progress is the end.
  g_percents.clear();
  trimmer.Trim(m_dir.Path("OUT.TRF").string(), {10}, Record, nullptr);
  EXPECT_TRUE(trimmer.IsEmpty());
  EXPECT_EQ(g_percents, std::vector<unsigned>{100});
}

TEST_F(TrfTrimTest, DamagedSourcesFailCleanly) {
  const Bytes_t source = trffix::BuildTrf(Rich());
  std::mt19937 random(51);
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes_t bytes = source;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i)
      bytes[14 + random() % (bytes.size() - 14)] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    std::ofstream(m_dir.Path("SOURCE.TRF"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    mdb::FileLocation_t location;
    location.folder = m_dir.Path().wstring();
    if (MDB_read_trf_header(&m_trf, location, "SOURCE.TRF") != 0) continue;
    ++opened;
    try {
      trf::Trimmer_t trimmer(m_trf);
      trimmer.EstimateSize({10, 20});
      trimmer.Trim(m_dir.Path("OUT.TRF").string(), {10, 30}, nullptr, nullptr);
    } catch (const trf::Assert_t&) {
    }
    MDB_close_trf_file(&m_trf);
  }
  EXPECT_GT(opened, 100);
}
