// The section writers against in-memory record tables: a source whose
// records, texts and places come from tables, over a fixture file that
// supplies the header and the kept maps' lists.
#include "FakeClock.h"
#include "MDB_Typ.h"
#include "TrimTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <strings.h>

namespace {

using mapfix::LsbBitWriter_t;
using mapfix::MdrFields_t;
using mapfix::MdrRecord;
using mapfix::MdrSection_t;
using mdrtest::Bytes_t;
using mdrtest::Le;
using mdrtest::MapDef_t;

struct Texts_t {
  std::string name, b, a;
};

class FakeSource_t : public mdr::MdbSource_t {
 public:
  using MdbSource_t::MdbSource_t;
  std::map<std::uint32_t, MDB_mdr5_record_type> records5;
  std::map<std::pair<int, std::uint32_t>, MDB_name_record_type> names;  // (section, number)
  std::map<std::uint32_t, Texts_t> texts7;                              // by section-7 number
  std::map<std::int32_t, Texts_t> textsAt;                              // by string offset
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> mapLabels;  // by (map index, label)
  std::map<std::uint32_t, std::string> pointLabels;                          // by section-11 number
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<std::int32_t, 3>> places;
  bool noCase = false;
  bool sortedStrings = false;

  bool SortTableOpen() const override { return sortedStrings || MdbSource_t::SortTableOpen(); }
  std::uint32_t SortFlags() const override { return sortedStrings ? 0x400 : MdbSource_t::SortFlags(); }

  int ReadRecord5(std::uint32_t n, MDB_mdr5_record_type* out) override {
    const auto it = records5.find(n);
    if (it == records5.end()) return 1;
    *out = it->second;
    return 0;
  }
  int ReadNameRecord(int section, std::uint32_t n, MDB_name_record_type* out) override {
    const auto it = names.find({section, n});
    if (it == names.end()) return 1;
    *out = it->second;
    return 0;
  }
  int ReadText(const MDB_mdr_record_ref_type& ref, int type, char* buffer, std::uint32_t size,
               std::uint32_t flags) override {
    const Texts_t* t = nullptr;
    if (type == 8 && texts7.count(ref.number)) t = &texts7[ref.number];
    if (type == 6 && textsAt.count(ref.stringOffset)) t = &textsAt[ref.stringOffset];
    Texts_t label;
    if (type == 7 && mapLabels.count({ref.mapIndex, ref.label})) {
      label.name = mapLabels[{ref.mapIndex, ref.label}];
      t = &label;
    }
    if (type == 0 && pointLabels.count(ref.number)) {
      label.name = pointLabels[ref.number];
      t = &label;
    }
    if (!t) return 1;
    const std::string& s = flags == 0x840004 ? t->b : flags == 0x820004 ? t->a : t->name;
    std::memset(buffer, 0, size);
    std::strncpy(buffer, s.c_str(), size - 1);
    return 0;
  }
  int ResolvePlace(std::uint32_t mapIndex, std::uint32_t place, std::uint32_t, std::int32_t* city,
                   std::int32_t* region, std::int32_t* country) override {
    const auto it = places.find({mapIndex, place});
    if (it == places.end()) return 1;
    *city = it->second[0];
    *region = it->second[1];
    *country = it->second[2];
    return 0;
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::int32_t, std::int32_t>> regions;
  int ResolveRegion(std::uint32_t mapIndex, std::uint32_t place, std::int32_t* region,
                    std::int32_t* country) override {
    const auto it = regions.find({mapIndex, place});
    if (it == regions.end()) return 1;
    *region = it->second.first;
    *country = it->second.second;
    return 0;
  }
  int Compare(const char* a, const char* b, std::uint32_t n) const override {
    return noCase ? strncasecmp(a, b, n) : std::strncmp(a, b, n);
  }
};

Bytes_t Cat(std::initializer_list<Bytes_t> parts) {
  Bytes_t out;
  for (const Bytes_t& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

MdrSection_t Records(std::uint32_t recordSize, std::uint32_t count, std::uint32_t flags = 0) {
  MdrSection_t s;
  s.recordSize = recordSize;
  s.flags = flags;
  s.data.assign(std::size_t{recordSize} * count, 0);
  return s;
}

// Maps with old indexes 1-3; maps 1 and 3 are kept.
std::vector<MapDef_t> ThreeMaps() {
  std::vector<MapDef_t> maps(3);
  for (std::uint32_t i = 0; i < 3; ++i) maps[i].number = 0x100 + i;
  return maps;
}

class WritersTest : public ::testing::Test {
 protected:
  void SetUp() override { glo::SetClock(&m_clock); }
  void TearDown() override { glo::SetClock(nullptr); }

  // A trimmer over the built family with maps 1 and 3 kept, its output open.
  mdr::Trimmer_t& Start(const Bytes_t& bytes, const std::function<void(FakeSource_t&)>& fill = {}) {
    m_in = std::make_unique<mdrtest::Opened_t>(bytes);
    EXPECT_EQ(m_in->rc, 0);
    auto source = std::make_unique<FakeSource_t>(*m_in->get());
    if (fill) fill(*source);
    m_trimmer = std::make_unique<mdr::Trimmer_t>(std::move(source));
    m_trimmer->EstimateSize({0x100, 0x102});
    m_trimmer->PrepareNewHeader();
    m_trimmer->OpenOutput(m_dir.Path("out").string());
    return *m_trimmer;
  }
  Bytes_t Output() {
    m_trimmer->CloseOutput();
    return mdrtest::ReadFile(m_dir.Path("out").string());
  }

  tst::FakeClock_t m_clock;
  tst::TempDir_t m_dir;
  std::unique_ptr<mdrtest::Opened_t> m_in;
  std::unique_ptr<mdr::Trimmer_t> m_trimmer;
};

TEST_F(WritersTest, SparseIndexEntriesAfterMoreThanTheLimit) {
  struct Case_t {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> source;  // prefix, section-7 index
    std::uint32_t kept7;                                          // kept section-7 records 1..kept7
    Bytes_t out;
  };
  const Case_t cases[] = {
      {"one record", {{'A', 1}}, 2000, {}},
      // 499 passed (carried), then 423 more: 922 > 921 writes the first
      // entry and this one; 977 more writes again; 2100 lies past the kept
      // records and ends the section.
      {"interval 1", {{'A', 1}, {'B', 500}, {'C', 923}, {'D', 1900}, {'E', 2100}}, 2000,
       {'A', 1, 0, 'C', 0x9B, 0x03, 'D', 0x6C, 0x07}},
      {"exactly the limit", {{'A', 1}, {'B', 922}, {'C', 923}}, 2000, {'A', 1, 0, 'C', 0x9B, 0x03}},
      {"too thin", {{'A', 1}, {'B', 500}}, 600, {}},
  };
  for (const Case_t& c : cases) {
    MdrFields_t f;
    f.sections[8] = Records(3, 0, {});
    for (const auto& [prefix, index] : c.source) {
      const Bytes_t r = MdrRecord({{prefix, 1}, {index, 2}});
      f.sections[8].data.insert(f.sections[8].data.end(), r.begin(), r.end());
    }
    f.sections[8].flags = 0x101;  // interval 1 x 1024, one prefix byte
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
    t.KeptList7().clear();
    for (std::uint32_t n = 1; n <= c.kept7; ++n) t.KeptList7().push_back(n);
    EXPECT_EQ(t.WriteSection8(0), c.out.size()) << c.what;
    EXPECT_EQ(Output(), c.out) << c.what;
    EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 135, 2), c.kept7 > 255 ? 3u : 2u) << c.what;
  }
}

TEST_F(WritersTest, CitiesRunsAndTheirStreetStarts) {
  MdrFields_t f;
  f.sections[5] = Records(8, 5, 0x8 | 0x100);
  f.sections[20] = Records(1, 9);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[3] = {1, 2, 3};
  maps[1].lists[3] = {6};
  maps[2].lists[3] = {4, 5};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    struct City_t {
      std::uint32_t map, city, label, ref20;
      std::array<std::int32_t, 3> place;
      const char* name;
    };
    const City_t cities[] = {{1, 1, 0x10, 2, {100, 10, 1}, "OAK"},  {1, 2, 0x11, 2, {100, 10, 1}, "OAKS"},
                             {1, 3, 0x12, 5, {101, 10, 1}, "PINE"}, {3, 1, 0x13, 5, {102, 11, 1}, "PINES"},
                             {3, 2, 0x14, 0, {103, 12, 2}, "ZED"}};
    std::uint32_t n = 1;
    for (const City_t& c : cities) {
      MDB_mdr5_record_type r;
      r.mapIndex = c.map;
      r.place = c.city;
      r.label = c.label | 0xC00000;  // only the low 22 bits are carried
      r.mdr20Index = c.ref20;
      s.places[{c.map, n}] = c.place;  // by index record, not by the town's number in its map
      s.records5[n++] = r;
      s.textsAt[c.place[0]] = {c.name, "", ""};
    }
  });
  t.KeptList20() = {1, 3, 6, 9};
  EXPECT_EQ(t.WriteSection5(0), 30u);
  // map, city, label (bit 23: run start), section-20 position. The run of
  // record 3 starts at the same street record as the next run and gives it up.
  EXPECT_EQ(Output(), (Bytes_t{1, 1, 0x10, 0, 0x80, 2, 1, 2, 0x11, 0, 0, 2,    1, 3, 0x12, 0, 0x80, 0,
                               2, 1, 0x13, 0, 0x80, 3, 2, 2, 0x14, 0, 0x80, 0}));
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 93, 2), 6u);
  EXPECT_EQ(Le(h, 95, 4), 0x100u | 0x10 | 1u << 5);
  EXPECT_EQ(t.CityToSection20(), (std::vector<std::uint32_t>{2, 2, 5, 5, 0}));
  EXPECT_EQ(t.CityRenumbering().at(5), 2u);  // section 11 does not ask for new numbers: the city index
  const std::multimap<std::uint32_t, std::uint32_t> countries = {{1, 1}, {1, 3}, {1, 4}, {2, 5}};
  EXPECT_EQ(t.Countries(), countries);
  const std::multimap<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> regions = {
      {{1, 10}, 1}, {{1, 10}, 3}, {{1, 11}, 4}, {{2, 12}, 5}};
  EXPECT_EQ(t.Regions(), regions);
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  const mdr::PrefixTable_t& table = t.PrefixTables()[0];
  EXPECT_EQ(table.flags, mdr::MakeGroupFlags(5, 2, 2));
  ASSERT_EQ(table.items.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.items[1].key)), "PI");
  EXPECT_EQ(table.items[1].value, 3u);
  EXPECT_EQ(table.items[2].value, 5u);
}

TEST_F(WritersTest, CitySectionNeedsItsStringFlag) {
  MdrFields_t f;
  f.sections[5] = Records(8, 1, 0x100);
  f.sections[15].data = {'O', 'A', 'K', 0};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
  EXPECT_THROW(t.WriteSection5(0), mdr::Assert_t);
}

// An index without strings names its cities by the labels of its maps.
TEST_F(WritersTest, CitiesOfAnIndexWithoutStringsTakeTheirMapsLabels) {
  MdrFields_t f;
  f.sections[5] = Records(5, 2, 0);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[3] = {1};
  maps[2].lists[3] = {2};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    for (std::uint32_t n : {1u, 2u}) {
      MDB_mdr5_record_type r;
      r.mapIndex = n == 1 ? 1 : 3;
      r.place = n;
      r.label = 0x20 + n;
      s.records5[n] = r;
      s.places[{r.mapIndex, n}] = {static_cast<std::int32_t>(0x40 + n), 0, 0};
      s.mapLabels[{r.mapIndex, 0x40 + n}] = n == 1 ? "ASH" : "BIRCH";
    }
  });
  const std::uint32_t written = t.WriteSection5(0);
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(written, 2 * Le(h, 93, 2));
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  const mdr::PrefixTable_t& table = t.PrefixTables()[0];
  ASSERT_EQ(table.items.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.items[1].key)), "BI");
  EXPECT_EQ(table.items[1].value, 2u);
}

TEST_F(WritersTest, NameGroupsGetSpellingRanksAndIdentifiers) {
  MdrFields_t f;
  f.sections[7] = Records(7, 6, 0x1);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[2] = {1, 2, 3};
  maps[1].lists[2] = {5};
  maps[2].lists[2] = {4};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    s.noCase = true;
    struct Name_t {
      std::uint32_t map, label;
      std::int32_t key;
      Texts_t texts;
    };
    // "Main" and "MAIN" compare equal: one group with two spellings.
    const Name_t names[] = {{1, 0x100, 10, {"Main", "st", ""}},
                            {1, 0x200, 13, {"Main", "ave", "x"}},
                            {1, 0x300, 11, {"MAIN", "st", ""}},
                            {3, 0x400, 12, {"Oak", "", ""}},
                            {2, 0x500, 14, {"Oak", "", ""}}};
    std::uint32_t n = 1;
    for (const Name_t& x : names) {
      MDB_name_record_type r;
      r.mapIndex = x.map;
      r.label = x.label;
      r.stringOffset = x.key;
      s.names[{7, n}] = r;
      s.texts7[n++] = x.texts;
    }
  });
  EXPECT_EQ(t.WriteIndexSection(0, 2), 20u);
  // "Main" has two texts A and two texts B: S = 2, 5 packed bits, V = 1.
  // Its records: A 0 / B "st" 1 -> 8, A "x" 1 / B "ave" 0 -> 2; "MAIN" sorts
  // first; the first record of each spelling gets bit 0.
  EXPECT_EQ(Output(), (Bytes_t{1, 0x00, 0x03, 0x80, 1, 1, 0x00, 0x01, 0x80, 9, 1, 0x00, 0x02, 0x80, 2,
                               2, 0x00, 0x04, 0x80, 1}));
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 121, 2), 5u);
  EXPECT_EQ(Le(h, 123, 4), 0x2u | 1u << 6 | 2u << 9 | 1u << 2);
  EXPECT_EQ(t.KeptList7(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(t.StreetPrefixCounts(), (std::vector<std::uint32_t>{2}));
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  EXPECT_EQ(t.PrefixTables()[0].items[1].value, 4u);
  EXPECT_EQ(t.PrefixTables()[0].flags, mdr::MakeGroupFlags(4, 4, 4));
}

TEST_F(WritersTest, PackedSourceKeepsItsIdentifiers) {
  MdrFields_t f;
  f.sections[7] = Records(5, 3, 1u << 6 | 1u << 9);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[2] = {1, 2, 3};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    const std::tuple<std::int32_t, std::uint32_t, std::uint32_t, const char*> names[] = {
        {30, 1, 0, "Ash"}, {31, 0, 1, "Ash"}, {32, 0, 0, "Bay"}};
    std::uint32_t n = 1;
    for (const auto& [key, a, b, name] : names) {
      MDB_name_record_type r;
      r.mapIndex = 1;
      r.label = 0x10 * n;
      r.stringOffset = key;
      r.tailSub = a;
      r.tailValue = b;
      s.names[{7, n}] = r;
      s.texts7[n++] = {name, "", ""};
    }
  });
  EXPECT_EQ(t.WriteIndexSection(0, 2), 15u);
  // (B << 2) | (A << 1) | first of its name group
  EXPECT_EQ(Output(), (Bytes_t{1, 0x10, 0, 0x80, 3, 1, 0x20, 0, 0x80, 4, 1, 0x30, 0, 0x80, 1}));
  EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 123, 4), 0x242u | 1u << 2);
}

TEST_F(WritersTest, StreetNamesStartAGroupAtEachCity) {
  MdrFields_t f;
  f.sections[20] = Records(7, 4, 0x1);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[5] = {1, 2};
  maps[2].lists[5] = {3, 4};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    const std::tuple<std::uint32_t, std::int32_t, const char*, const char*> names[] = {
        {1, 20, "Elm", "a"}, {1, 20, "Elm", "b"}, {3, 20, "Elm", "a"}, {3, 21, "Fir", ""}};
    std::uint32_t n = 1;
    for (const auto& [map, key, name, b] : names) {
      MDB_name_record_type r;
      r.mapIndex = map;
      r.label = n;
      r.stringOffset = key * 10 + static_cast<std::int32_t>(n);
      r.prefix = 0;
      s.names[{20, n}] = r;
      s.textsAt[r.stringOffset] = {name, b, ""};
      ++n;
    }
  });
  // Section 7 first (empty here): it settles the packed width, 1 byte.
  EXPECT_EQ(t.WriteIndexSection(0, 2), 0u);
  t.CityToSection20() = {1, 3};  // the second city's streets begin at record 3
  EXPECT_EQ(t.WriteIndexSection(0, 5), 20u);
  // Record 3 has the first record's name but starts the next city's group.
  EXPECT_EQ(Output(), (Bytes_t{1, 1, 0, 0x80, 1, 1, 2, 0, 0x80, 2, 2, 3, 0, 0x80, 1, 2, 4, 0, 0x80, 1}));
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 294, 2), 5u);
  EXPECT_EQ(Le(h, 296, 4), 0x2u | 1u << 3);
  EXPECT_TRUE(t.PrefixTables().empty());
}

TEST_F(WritersTest, StreetNamesThatNameSectionSevenRecordsTakeTheirFields) {
  MdrFields_t f;
  f.sections[20] = Records(1, 3, 0x800);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[5] = {1, 2};
  maps[2].lists[5] = {3};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    const std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t, const char*> sevens[] = {
        {1, 0x50, 50, 0, "Ash"}, {1, 0x60, 50, 1, "Ash"}, {3, 0x70, 70, 0, "Elm"}};
    std::uint32_t n = 5;
    for (const auto& [map, label, key, b, name] : sevens) {
      MDB_name_record_type seven;
      seven.mapIndex = map;
      seven.label = label;
      seven.stringOffset = key;
      seven.tailValue = b;
      s.names[{7, n}] = seven;
      s.texts7[n] = {name, "", ""};
      MDB_name_record_type twenty;
      twenty.index = n;
      s.names[{20, n - 4}] = twenty;
      ++n;
    }
  });
  EXPECT_EQ(t.WriteIndexSection(0, 2), 0u);  // V = 1, S = 0
  t.CityToSection20() = {1};
  EXPECT_EQ(t.WriteIndexSection(0, 5), 15u);
  // (B << 1) | first of group, every other field from the section-7 record.
  EXPECT_EQ(Output(), (Bytes_t{1, 0x50, 0, 0x80, 1, 1, 0x60, 0, 0, 2, 2, 0x70, 0, 0x80, 1}));
  // The flags start from 0, with section 7's packed widths.
  EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 296, 4), 0x2u | 1u << 3);
}

TEST_F(WritersTest, CountryStreetsGroupAtTheNearerOfTwoBoundaries) {
  MdrFields_t f;
  f.sections[22] = Records(7, 5, 0x1);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[7] = {1, 2, 3, 4, 5};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    for (std::uint32_t n = 1; n <= 5; ++n) {
      MDB_name_record_type r;
      r.mapIndex = 1;
      r.label = n;
      r.stringOffset = 10;
      s.names[{22, n}] = r;
    }
    s.textsAt[10] = {"Oak", "", ""};
  });
  EXPECT_EQ(t.WriteIndexSection(0, 2), 0u);
  t.Boundaries(0) = {1, 0, 4};
  t.Boundaries(1) = {1, 3, 0};
  EXPECT_EQ(t.WriteIndexSection(0, 7), 25u);
  // Records 3 and 4 begin the next parents' groups.
  EXPECT_EQ(Output(), (Bytes_t{1, 1, 0, 0x80, 1, 1, 2, 0, 0, 0, 1, 3, 0, 0x80, 1, 1, 4, 0, 0x80, 1, 1, 5, 0, 0, 0}));
  EXPECT_EQ(t.StreetPrefixCounts(), (std::vector<std::uint32_t>{1, 1, 1}));
  EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 324, 4), 0x2u | 1u << 3 | 1u << 18);
}

TEST_F(WritersTest, UnevenBoundaryListsAreRefused) {
  MdrFields_t f;
  f.sections[22] = Records(7, 1, 0x1);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[7] = {1};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps));
  t.Boundaries(0) = {1, 0, 4};
  t.Boundaries(1) = {1};
  EXPECT_THROW(t.WriteIndexSection(0, 7), mdr::Assert_t);
}

TEST_F(WritersTest, SortedStringsMakeNoPrefixTableAndTheExtraByteIsCarried) {
  MdrFields_t f;
  f.sections[7] = Records(8, 2, 0x1 | 0x20);
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[2] = {1, 2};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    s.sortedStrings = true;
    for (std::uint32_t n = 1; n <= 2; ++n) {
      MDB_name_record_type r;
      r.mapIndex = 1;
      r.label = n;
      r.stringOffset = 1;
      r.prefix = static_cast<std::uint8_t>(5 + 2 * n);
      s.names[{7, n}] = r;
      s.texts7[n] = {"Ash", "", ""};
    }
  });
  ASSERT_TRUE(t.SortedStrings());
  EXPECT_EQ(t.WriteIndexSection(0, 2), 12u);
  // The second record differs only in its extra byte: a run start all the same.
  EXPECT_EQ(Output(), (Bytes_t{1, 1, 0, 0x80, 7, 1, 1, 2, 0, 0x80, 9, 0}));
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 121, 2), 6u);
  EXPECT_EQ(Le(h, 123, 4), 0x20u | 0x2 | 1u << 6 | 1u << 9);
  EXPECT_TRUE(t.PrefixTables().empty());
}

TEST_F(WritersTest, StringOffsetsWidenPastThreeBytes) {
  for (const auto& [size, width] : {std::pair{0xFFFFFFu, 3u}, {0x1000000u, 4u}}) {
    MdrFields_t f;
    f.sections[15].size = size;
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
    EXPECT_EQ(t.StringOffsetWidth(), width) << size;
  }
}

TEST_F(WritersTest, EstimateOfTheNewerLayout) {
  MdrFields_t f;
  f.sections[1].flags = 0x2;
  f.sections[5] = Records(1, 2);
  f.sections[6] = Records(1, 1);
  f.sections[28] = Records(1, 3);
  std::vector<MapDef_t> maps(2);
  maps[0].number = 1;
  maps[0].lists[3] = {1, 2};
  maps[0].lists[4] = {1};
  maps[1].number = 2;
  mdrtest::Opened_t in(mdrtest::BuildFamily(f, maps));
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  ASSERT_TRUE(trimmer.V2Layout());
  // 660 + 4, section 5 (1 + 4 + 1 for the section-28 index) x 2, section 6
  // (1 + 1) x 1, section 28's 3 bytes: 681 x 1.05.
  EXPECT_EQ(trimmer.EstimateSize({1}), 715u);
  // Its writer is not part of this trimmer: the trim refuses it.
  EXPECT_THROW(trimmer.Trim(m_dir.Path("v2").string(), {1}, nullptr, nullptr), mdr::Exception_t);
}

// The street sections take the width of their packed field from their own
// flags (packed records) or from section 7's (records that name a section-7
// record, or that get their field made here). A field wider than the 32 bits
// it is held in is a damaged index; four bytes is the widest that is written.
TEST_F(WritersTest, StreetSectionPackedFieldsWiderThanFourBytesAreRefused) {
  enum Path_t { kPacked, kRefers, kConverted };
  const char* const pathNames[] = {"packed", "refers", "converted"};
  for (const std::uint32_t kind : {5u, 6u, 7u}) {
    const int section = 15 + static_cast<int>(kind);
    for (const Path_t path : {kPacked, kRefers, kConverted}) {
      for (const std::uint32_t width : {4u, 5u, 7u}) {
        SCOPED_TRACE(std::string("section ") + std::to_string(section) + ", " + pathNames[path] + ", width " +
                     std::to_string(width));
        const std::uint32_t referBit = kind == 5 ? 0x800 : 0x1000;
        MdrFields_t f;
        const std::uint32_t own = path == kPacked ? width << 3 : path == kRefers ? referBit : 0x1;
        f.sections[section] = Records(1 + 3 + 3 + width, 1, own);
        f.sections[7] = Records(1 + 3 + 3 + width, 1, path == kPacked ? 0 : width << 6);
        std::vector<MapDef_t> maps = ThreeMaps();
        maps[0].lists[kind] = {1};
        mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [&](FakeSource_t& s) {
          MDB_name_record_type r;
          r.mapIndex = 1;
          r.label = 0x21;
          r.stringOffset = 10;
          r.index = 1;  // the section-7 record it names
          s.names[{section, 1}] = r;
          s.names[{7, 1}] = r;
          s.textsAt[10] = {"Oak", "", ""};
          s.texts7[1] = {"Oak", "", ""};
        });
        t.CityToSection20() = {1};
        if (width <= 4) {
          // map index, label, the packed field
          EXPECT_EQ(t.WriteIndexSection(0, kind), 1u + 3 + width);
          continue;
        }
        try {
          t.WriteIndexSection(0, kind);
          ADD_FAILURE() << "written";
        } catch (const mdr::Assert_t&) {
          ADD_FAILURE() << "an internal fault, not a damaged index";
        } catch (const mdr::Exception_t&) {
        }
      }
    }
  }
}

TEST_F(WritersTest, UnknownSectionKindIsRefused) {
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(MdrFields_t{}, ThreeMaps()));
  EXPECT_THROW(t.WriteIndexSection(0, 3), mdr::Exception_t);
}

// An LSB-first reader over output bytes, independent of the code under test.
struct BitsIn_t {
  const Bytes_t& bytes;
  std::size_t at;  // in bits
  std::uint32_t Get(std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i, ++at) v |= std::uint32_t{(bytes.at(at / 8) >> (at % 8)) & 1u} << i;
    return v;
  }
};

TEST_F(WritersTest, PackedTablesDropItemsAndFollowReferences) {
  MdrFields_t f;
  f.sections[5] = Records(8, 0, 0x8);
  const Bytes_t source = mdrtest::BuildFamily(f, ThreeMaps(), [](MdrFields_t& fields, std::uint32_t tailAt) {
    // Table 1: map 2 bits, reference 4, count 3, flags 5 (14 bits per item).
    LsbBitWriter_t one;
    const std::array<std::uint32_t, 4> items1[] = {
        {2, 0, 0, 0}, {1, 2, 2, 0x12}, {3, 1, 1, 0x12}, {2, 0, 0, 0x10}, {1, 3, 1, 0}};
    for (const auto& i : items1) {
      one.Put(i[0], 2);
      one.Put(i[1], 4);
      one.Put(i[2], 3);
      one.Put(i[3], 5);
    }
    // Table 2: map 2 bits and 6 further bits.
    LsbBitWriter_t two;
    for (const auto& [map, rest] : {std::pair{1u, 0x15u}, {2u, 0x2Au}, {2u, 0x3Fu}, {3u, 0x01u}}) {
      two.Put(map, 2);
      two.Put(rest, 6);
    }
    Bytes_t tail = one.Bytes();
    const Bytes_t second = two.Bytes();
    tail.insert(tail.end(), second.begin(), second.end());
    MdrSection_t& layouts = fields.sections[41];
    layouts.recordSize = 24;
    layouts.data = Bytes_t();
    const Bytes_t r1 = MdrRecord({{tailAt, 4}, {9, 4}, {14, 4}, {2 | 4u << 18 | 5u << 24, 4}, {3, 1},
                                  {0x797877, 3}, {0xE4E3E2E1, 4}});
    const Bytes_t r2 = MdrRecord({{tailAt + 9, 4}, {4, 4}, {8, 4}, {2, 4}, {0, 4}, {0xF4F3F2F1, 4}});
    layouts.data.insert(layouts.data.end(), r1.begin(), r1.end());
    layouts.data.insert(layouts.data.end(), r2.begin(), r2.end());
    return tail;
  });
  mdrtest::Opened_t in(source);
  ASSERT_EQ(in.rc, 0);
  mdr::Trimmer_t trimmer(*in.get());
  const std::string path = m_dir.Path("tables.mdr").string();
  trimmer.Trim(path, {0x100, 0x102}, nullptr, nullptr);
  const Bytes_t out = mdrtest::ReadFile(path);
  ASSERT_EQ(out.size(), 724u);
  mdrtest::Opened_t back(out);
  ASSERT_EQ(back.rc, 0);
  MDB_mdr_table_layouts_type layouts;
  ASSERT_EQ(MDB_read_mdr_table_layouts(back.get(), &layouts), 0);
  ASSERT_EQ(layouts.count, 2u);
  // Tables are written last to first: table 2's data comes first.
  EXPECT_EQ(layouts.entries[1].value, 668u);
  EXPECT_EQ(layouts.entries[1].byteSize, 1u * 2);
  EXPECT_EQ(layouts.entries[0].value, 670u);
  EXPECT_EQ(layouts.entries[0].byteSize, 6u);
  EXPECT_EQ(layouts.entries[0].itemCount, 14u);  // the reader's name for the bits per item
  EXPECT_EQ(layouts.entries[0].widths[5], 3u);
  BitsIn_t two{out, 668 * 8};
  EXPECT_EQ(two.Get(8), 1u | 0x15u << 2);
  EXPECT_EQ(two.Get(8), 2u | 0x01u << 2);
  // Item 2 continued a dropped head and becomes a head; its reference range
  // 2..4 keeps only old item 4 (new 2), none of 2..3 counts. Item 3 refers
  // to old item 1 (new 1), count 1. Item 5 names no table: 0 and 0.
  BitsIn_t one{out, 670 * 8};
  const std::array<std::uint32_t, 4> expected[] = {{1, 2, 0, 0x02}, {2, 1, 1, 0x12}, {1, 0, 0, 0}};
  for (const auto& e : expected) {
    EXPECT_EQ(one.Get(2), e[0]);
    EXPECT_EQ(one.Get(4), e[1]);
    EXPECT_EQ(one.Get(3), e[2]);
    EXPECT_EQ(one.Get(5), e[3]);
  }
  // The layout records in table order, their further bytes unchanged.
  EXPECT_EQ(back->sections[41].offset, 676u);
  EXPECT_EQ(back->sections[41].size, 48u);
  EXPECT_EQ(Bytes_t(out.begin() + 676 + 16, out.begin() + 676 + 24), (Bytes_t{3, 0x77, 0x78, 0x79, 0xE1, 0xE2, 0xE3, 0xE4}));
  EXPECT_EQ(Bytes_t(out.begin() + 700 + 20, out.begin() + 724), (Bytes_t{0xF1, 0xF2, 0xF3, 0xF4}));
}

TEST_F(WritersTest, BitSectionsRenumberTheirReferences) {
  MdrFields_t f;
  f.sections[28] = Records(1, 5);
  // Section 36: map 2 bits, value 4 bits (flags 3), reference 3 bits, 1 pad.
  LsbBitWriter_t s36;
  const std::array<std::uint32_t, 3> records36[] = {{1, 0xA, 4}, {2, 0xB, 2}, {3, 0xC, 7}, {1, 0xD, 2}};
  for (const auto& r : records36) {
    s36.Put(r[0], 2);
    s36.Put(r[1], 4);
    s36.Put(r[2], 3);
    s36.Put(1, 1);
  }
  f.sections[36].data = s36.Bytes();
  f.sections[36].recordSize = 10;
  f.sections[36].size = 40;
  f.sections[36].flags = 0x3;
  // Section 35: section-36 index 2 bits, value 8 bits, 1 pad.
  LsbBitWriter_t s35;
  const std::array<std::uint32_t, 2> records35[] = {{0, 0x51}, {1, 0x52}, {3, 0x53}, {2, 0x54}};
  for (const auto& r : records35) {
    s35.Put(r[0], 2);
    s35.Put(r[1], 8);
    s35.Put(0, 1);
  }
  f.sections[35].data = s35.Bytes();
  f.sections[35].recordSize = 11;
  f.sections[35].size = 44;
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[8] = {1, 3};
  maps[1].lists[8] = {4};
  maps[2].lists[8] = {2};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps));
  t.Details() = {{4}, {2}};
  EXPECT_EQ(t.WriteSection35(0), 0u);  // nothing of section 36 kept yet
  EXPECT_EQ(t.WriteSection36(0), 24u);
  EXPECT_EQ(t.WriteSection35(3), 30u);
  const Bytes_t out = Output();
  ASSERT_EQ(out.size(), 7u);
  // 36: new map 2 bits, value 4, detail position 2 (0: no detail carries it).
  BitsIn_t b36{out, 0};
  const std::array<std::uint32_t, 3> kept36[] = {{1, 0xA, 1}, {2, 0xC, 0}, {1, 0xD, 2}};
  for (const auto& r : kept36) {
    EXPECT_EQ(b36.Get(2), r[0]);
    EXPECT_EQ(b36.Get(4), r[1]);
    EXPECT_EQ(b36.Get(2), r[2]);
  }
  // 35: the new 0-based index (0 for the dropped record 1), the value.
  BitsIn_t b35{out, 24};
  const std::array<std::uint32_t, 2> kept35[] = {{0, 0x51}, {0, 0x52}, {2, 0x53}};
  for (const auto& r : kept35) {
    EXPECT_EQ(b35.Get(2), r[0]);
    EXPECT_EQ(b35.Get(8), r[1]);
  }
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 534, 2), 8u);
  EXPECT_EQ(Le(h, 536, 4), 3u);
  EXPECT_EQ(Le(h, 520, 2), 10u);
  EXPECT_EQ(Le(h, 522, 4), 0u);
}

TEST_F(WritersTest, TrailingStringAndBlockAreCopied) {
  MdrFields_t f;
  std::uint32_t blockAt = 0;
  const Bytes_t source = mdrtest::BuildFamily(f, ThreeMaps(), [&](MdrFields_t& fields, std::uint32_t tailAt) {
    Bytes_t tail = {'N', 'O', 'T', 'E', 0};
    fields.word620 = tailAt;
    blockAt = tailAt + 5;
    for (int i = 0; i < 5000; ++i) tail.push_back(static_cast<std::uint8_t>(i * 7));
    MdrSection_t& block = fields.sections[42];
    block.size = 5000;
    block.recordSize = 0x632;
    block.flags = 0x636;
    fields.sections[42].data.clear();
    return tail;
  });
  // The block's descriptor points into the tail, not at its own (empty) data.
  Bytes_t bytes = source;
  for (int i = 0; i < 4; ++i) bytes[624 + i] = static_cast<std::uint8_t>(blockAt >> (8 * i));
  mdr::Trimmer_t& t = Start(bytes);
  EXPECT_EQ(t.CopyHeaderString(10), 5u);
  EXPECT_EQ(t.CopyHeaderBlock(15), 5000u);
  const Bytes_t out = Output();
  ASSERT_EQ(out.size(), 5015u);
  EXPECT_EQ(Bytes_t(out.begin() + 10, out.begin() + 15), (Bytes_t{'N', 'O', 'T', 'E', 0}));
  EXPECT_EQ(Bytes_t(out.begin() + 15, out.end()), Bytes_t(source.begin() + blockAt, source.begin() + blockAt + 5000));
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 620, 4), 10u);
  EXPECT_EQ((std::array<std::uint32_t, 4>{Le(h, 624, 4), Le(h, 628, 4), Le(h, 632, 4), Le(h, 636, 4)}),
            (std::array<std::uint32_t, 4>{15, 5000, 0x632, 0x636}));
}

TEST_F(WritersTest, TrailingCopiesThatRunOffTheSourceFail) {
  {
    // No string: the word stays 0 and nothing is written.
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(MdrFields_t{}, ThreeMaps()));
    EXPECT_EQ(t.CopyHeaderString(0), 0u);
    EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 620, 4), 0u);
    EXPECT_TRUE(Output().empty());
  }
  {
    // A string without its terminator before the end of the file.
    MdrFields_t f;
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps(), [](MdrFields_t& fields, std::uint32_t tailAt) {
      fields.word620 = tailAt;
      return Bytes_t{'A', 'B'};
    }));
    EXPECT_THROW(t.CopyHeaderString(0), mdr::Exception_t);
  }
  {
    // A block larger than what follows it.
    MdrFields_t f;
    f.sections[42].data = {1, 2, 3};
    f.sections[42].size = 4000;
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
    EXPECT_THROW(t.CopyHeaderBlock(0), mdr::Exception_t);
  }
}


// Six points of three maps (maps 1 and 3 kept) in two groups, with their
// section-10 entries and a sparse name index; names by string offset.
MdrFields_t PointFields() {
  MdrFields_t f;
  // map, body, city field (2 bytes), name offset (3 bytes); flags: city field
  // with new numbers asked for, name offsets.
  f.sections[11] = Records(12, 0, 0x1 | 0x2 | 0x10);
  const std::uint32_t points[6][3] = {{1, 0x8003, 10}, {2, 0x8001, 20}, {1, 0x8000, 30},
                                      {3, 0x0005, 30}, {3, 0x8002, 30}, {2, 0x8002, 40}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    const Bytes_t r = MdrRecord({{points[i][0], 1}, {0x060504030201ull + i, 6}, {points[i][1], 2}, {points[i][2], 3}});
    f.sections[11].data.insert(f.sections[11].data.end(), r.begin(), r.end());
  }
  // Group 2 starts at entry 1, group 1 at entry 4, group 16 at entry 6.
  f.sections[9].recordSize = 2;
  f.sections[9].data = {2, 1, 1, 4, 16, 6};
  // sub-type, point number with the run flag 0x80 (six points: 2-byte records).
  f.sections[10].data = {1, 0x81, 1, 0x03, 2, 0x82, 1, 0x84, 1, 0x05, 3, 0x86};
  // "ALPH" at point 1, "ALPS" at 2, "BETA" at 6; spacing 0: any passed point counts.
  f.sections[12].recordSize = 5;
  f.sections[12].flags = 4 << 8;
  f.sections[12].data = {'A', 'L', 'P', 'H', 1, 'A', 'L', 'P', 'S', 2, 'B', 'E', 'T', 'A', 6};
  // Record sizes and flags of 18 and 19 that the writers replace.
  f.sections[18].recordSize = 7;
  f.sections[18].flags = 0x77;
  f.sections[19].recordSize = 9;
  return f;
}

std::vector<MapDef_t> PointMaps() {
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[0] = {1, 3};
  maps[0].lists[1] = {1, 2};
  maps[1].lists[0] = {2, 6};
  maps[1].lists[1] = {3, 6};
  maps[2].lists[0] = {4, 5};
  maps[2].lists[1] = {4, 5};
  return maps;
}

void PointNames(FakeSource_t& s) {
  s.textsAt[10] = {"ALPHA", "", ""};
  s.textsAt[20] = {"ALPINE", "", ""};
  s.textsAt[30] = {"ALPS", "", ""};
  s.textsAt[40] = {"BETA", "", ""};
}

TEST_F(WritersTest, PointSectionsRenumberedWithRunsCategoriesAndPrefixes) {
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(PointFields(), PointMaps()), PointNames);
  t.CityRenumbering() = {{3, 2}, {2, 1}};
  std::uint32_t at = 0;
  EXPECT_EQ(t.WriteSection11(at), 36u);
  at += 36;
  EXPECT_EQ(t.WriteSection12(at), 10u);
  at += 10;
  std::uint32_t size10 = 0, size9 = 0;
  t.WriteSections9And10(at, size10, size9);
  EXPECT_EQ(size9, 4u);
  EXPECT_EQ(size10, 8u);
  at += size9 + size10;
  std::uint32_t size18 = 0, size19 = 0;
  t.WriteSections19And18(at, size18, size19);
  EXPECT_EQ(size19, 4u);
  EXPECT_EQ(size18, 9u);
  const Bytes_t out = Output();
  const Bytes_t expected = {
      // Section 11: new map, body, city field. 0x8003 takes city 3's new
      // number, 0x8000 and a field without the top bit stay as they are.
      1, 1, 2, 3, 4, 5, 6, 0x02, 0x80,  //
      1, 3, 2, 3, 4, 5, 6, 0x00, 0x80,  //
      2, 4, 2, 3, 4, 5, 6, 0x05, 0x00,  //
      2, 5, 2, 3, 4, 5, 6, 0x01, 0x80,  //
      // Section 12: 1 point passed before "ALPS" starts it; the first entry
      // is written with it; "BETA" lies past the last kept point.
      'A', 'L', 'P', 'H', 1, 'A', 'L', 'P', 'S', 2,
      // Section 9: group 2 from entry 1, group 1 from entry 3; group 16 kept nothing.
      2, 1, 1, 3,
      // Section 10: a run starts at the first entry, at a new name and at a
      // new group; the last entry repeats sub-type, name and group.
      1, 0x81, 1, 0x82, 1, 0x83, 1, 0x04,
      // Section 19: by category code (group 1 sorts first), then by number
      // without the run flag, so 3 comes before 4.
      0x83, 0x04, 0x81, 0x82,
      // Section 18: (code, first section-19 entry), closed by (0xFFFF, 5).
      0x20, 0x40, 1, 0x41, 0x45, 3, 0xFF, 0xFF, 5};
  EXPECT_EQ(out, expected);
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 175, 2), 9u);                         // section 11 record: 1 + 6 + 2
  EXPECT_EQ(Le(h, 177, 4), 0x11u | 1u << 5);            // no name offsets; prefix table 1
  EXPECT_EQ(Le(h, 189, 2), 5u);                         // section 12: 4 + 1
  EXPECT_EQ(Le(h, 149, 2), 2u);                         // section 9
  EXPECT_EQ(Le(h, 266, 2), 3u);                         // section 18: 2 + 1
  EXPECT_EQ(Le(h, 268, 4), 4u);
  EXPECT_EQ(Le(h, 280, 2), 1u);                         // section 19
  EXPECT_EQ(Le(h, 282, 4), 0u);
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  ASSERT_EQ(t.PrefixTables()[0].items.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.PrefixTables()[0].items[1].key), 4), "ALPS");
  EXPECT_EQ(t.PrefixTables()[0].items[1].value, 2u);
  // Group 1 sub-type 1 -> (2, 1, 0); group 2 sub-type 1 -> (2, 42, 1).
  EXPECT_EQ(t.WantedKeys(), (std::set<std::uint32_t>{0x020100, 0x022A01}));
}

TEST_F(WritersTest, PointSectionFaults) {
  struct Case_t {
    const char* what;
    std::function<void(MdrFields_t&, std::vector<MapDef_t>&)> change;
    bool assertion;  // mdr::Assert_t rather than mdr::Exception_t
  };
  const Case_t cases[] = {
      {"city not renumbered",
       [](MdrFields_t& f, std::vector<MapDef_t>&) { f.sections[11].data[7] = 9; }, true},
      {"entry names a dropped point",
       [](MdrFields_t& f, std::vector<MapDef_t>&) { f.sections[10].data[3] = 0x02; }, false},
      // Entry 7 lies past the last group's end (section 11 has 6 points).
      {"entry past the last group", [](MdrFields_t&, std::vector<MapDef_t>& m) { m[2].lists[1] = {4, 7}; }, false},
      {"group without a category", [](MdrFields_t& f, std::vector<MapDef_t>&) { f.sections[9].data[0] = 30; }, false},
  };
  for (const Case_t& c : cases) {
    MdrFields_t f = PointFields();
    std::vector<MapDef_t> maps = PointMaps();
    c.change(f, maps);
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), PointNames);
    t.CityRenumbering() = {{3, 2}, {2, 1}};
    std::uint32_t a = 0, b = 0;
    const auto run = [&]() {
      t.WriteSection11(0);
      t.WriteSections9And10(100, a, b);
    };
    if (c.assertion) EXPECT_THROW(run(), mdr::Assert_t) << c.what;
    else EXPECT_THROW(run(), mdr::Exception_t) << c.what;
    Output();
  }
}

TEST_F(WritersTest, SparseNameIndexOfPointsAfterMoreThanTheLimit) {
  // 2500 points: map 1 holds 1-1000, map 2 (dropped) 1001-1500, map 3 1501-2500.
  MdrFields_t f;
  f.sections[11] = Records(7, 2500);
  f.sections[12].recordSize = 6;
  f.sections[12].flags = 4 << 8 | 1;  // spacing 1: more than 921 points
  for (const std::uint32_t index : {1u, 500u, 950u, 1200u, 1600u, 2400u}) {
    const Bytes_t r = MdrRecord({{0x41414141, 4}, {index, 2}});
    f.sections[12].data.insert(f.sections[12].data.end(), r.begin(), r.end());
    f.sections[12].data[f.sections[12].data.size() - 6] = static_cast<std::uint8_t>('A' + index % 26);
  }
  std::vector<MapDef_t> maps = ThreeMaps();
  for (std::uint32_t n = 1; n <= 2500; ++n) maps[n <= 1000 ? 0 : n <= 1500 ? 1 : 2].lists[0].push_back(n);
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) { s.sortedStrings = true; });
  // 949 passed at 950 (written with the first entry); 51 + 99 + 800 = 950 at
  // 2400, written with the number after the 1899 passed.
  EXPECT_EQ(t.WriteSection11(0), 14000u);
  EXPECT_EQ(t.WriteSection12(14000), 18u);
  const Bytes_t out = Output();
  const Bytes_t tail(out.begin() + 14000, out.end());
  EXPECT_EQ(tail, (Bytes_t{'B', 'A', 'A', 'A', 1, 0, 'O', 'A', 'A', 'A', 0xB6, 0x03, 'I', 'A', 'A', 'A', 0x6C, 0x07}));
  EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 189, 2), 6u);
}

TEST_F(WritersTest, FeatureTableKeepsRecordsOfKeptMapsAndRenumbersItsIndex) {
  // Layout: f1 3 bits, f2 2 bits, map index 3 bits, no f3/f4/f5/f6; 12-bit
  // records, so a 4-bit tail.
  const std::uint32_t layout = 3u << 5 | 2u << 11 | 3u << 24;
  struct Rec_t {
    std::uint32_t f1, f2, map, tail;
  };
  const Rec_t records[] = {{1, 1, 2, 1}, {5, 2, 1, 0xA}, {0, 0, 2, 0}, {7, 1, 3, 3}, {2, 2, 2, 2}, {3, 3, 2, 1}};
  mapfix::LsbBitWriter_t bits;
  for (const Rec_t& r : records) {
    bits.Put(r.f1, 3);
    bits.Put(r.f2, 2);
    bits.Put(r.map, 3);
    bits.Put(r.tail, 4);
  }
  MdrFields_t f;
  f.sections[39].data = bits.Bytes();
  f.sections[39].items = 12;
  f.sections[39].flags = layout;
  f.sections[40].data = {1, 2, 3, 4, 5, 6, 7, 0};
  f.sections[40].recordSize = 1;
  f.sections[40].flags = 0x1234;
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
  t.SetProgress(nullptr, nullptr, 1000);
  EXPECT_EQ(t.WriteFeatureTable(50), 3u + 8u);
  const Bytes_t out = Output();
  // Records 2 and 4 with 2-bit map indexes 1 and 2, least significant bit first:
  // 101 01 10 0101 | 111 10 01 1100 -> 0x35 0x7D 0x0E.
  // Index: records before the first kept one stay 0, a dropped one takes the
  // next kept number, those after the last take count + 1.
  EXPECT_EQ(Bytes_t(out.begin() + 50, out.end()), (Bytes_t{0x35, 0x7D, 0x0E, 0, 1, 2, 2, 3, 3, 3, 0}));
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 568, 4), 50u);
  EXPECT_EQ(Le(h, 572, 4), 3u);
  EXPECT_EQ(Le(h, 576, 4), 11u);
  EXPECT_EQ(Le(h, 580, 4), (layout & ~(0x3Fu << 24)) | 2u << 24);
  EXPECT_EQ(Le(h, 584, 4), 53u);
  EXPECT_EQ(Le(h, 588, 4), 8u);
  EXPECT_EQ(Le(h, 592, 4), 1u);
  EXPECT_EQ(Le(h, 596, 4), 0x1234u);
}

TEST_F(WritersTest, FeatureTableFaultsAndTheEmptyTable) {
  {
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(MdrFields_t{}, ThreeMaps()));
    EXPECT_EQ(t.WriteFeatureTable(70), 0u);
    const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
    EXPECT_EQ(Le(h, 568, 4), 70u);
    EXPECT_EQ(Le(h, 584, 4), 70u);
    for (std::uint32_t at = 572; at < 600; at += 4) {
      if (at != 584) {
        EXPECT_EQ(Le(h, at, 4), 0u) << at;
      }
    }
    Output();
  }
  struct Case_t {
    const char* what;
    std::uint32_t bitsPerRecord, recordSize40;
    Bytes_t index;
    std::optional<std::uint32_t> size40 = {};
  };
  const Case_t cases[] = {
      {"fields wider than the record", 7, 1, {1}},
      {"no bits per record", 0, 1, {1}},
      {"index records wider than 4 bytes", 12, 5, {1, 0, 0, 0, 0}},
      {"index value past the records", 12, 1, {4}},  // 2 records: numbers up to 3
      {"index table past the end of the file", 12, 1, {1}, 0x7FFFFFF0u},
  };
  for (const Case_t& c : cases) {
    MdrFields_t f;
    f.sections[39].data = {0x00, 0x01, 0x10};
    f.sections[39].items = c.bitsPerRecord;
    f.sections[39].flags = 3u << 5 | 2u << 11 | 3u << 24;
    f.sections[40].data = c.index;
    f.sections[40].recordSize = c.recordSize40;
    f.sections[40].size = c.size40;
    mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
    t.SetProgress(nullptr, nullptr, 1000);
    EXPECT_THROW(t.WriteFeatureTable(0), mdr::Exception_t) << c.what;
    Output();
  }
}

}  // namespace

// Maps 1 and 3 kept of three. Regions 1 and 3 of names A (1-2) and B (3)
// survive, C (4) loses its only region; A and B start their streets at the
// same kept street, so A's street run is empty. Country X covers countries
// 1-2 with three city runs, Y country 3 with none.
TEST_F(WritersTest, RegionAndCountrySectionsByHand) {
  MdrFields_t f;
  f.sections[15].data = Bytes_t(16, 'x');
  f.sections[21] = Records(4, 5);
  f.sections[22] = Records(4, 2);
  f.sections[23] = Records(8, 0);
  f.sections[23].data = Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x11, 3}}), MdrRecord({{2, 1}, {1, 2}, {1, 2}, {0x12, 3}}),
                             MdrRecord({{3, 1}, {2, 2}, {1, 2}, {0x13, 3}}), MdrRecord({{2, 1}, {3, 2}, {1, 2}, {0x14, 3}})});
  f.sections[28] = Records(5, 0, 0x3);
  f.sections[28].data = Cat({MdrRecord({{1, 1}, {0x100, 3}, {2, 1}}), MdrRecord({{3, 1}, {0x200, 3}, {3, 1}}),
                             MdrRecord({{4, 1}, {0x300, 3}, {4, 1}})});
  f.sections[24] = Records(6, 0);
  f.sections[24].data = Cat({MdrRecord({{1, 1}, {1, 2}, {0x21, 3}}), MdrRecord({{3, 1}, {1, 2}, {0x22, 3}}),
                             MdrRecord({{3, 1}, {2, 2}, {0x23, 3}})});
  f.sections[29] = Records(5, 0, 0x3);
  f.sections[29].data = Cat({MdrRecord({{1, 1}, {0x900, 3}, {1, 1}}), MdrRecord({{3, 1}, {0xA00, 3}, {0, 1}})});
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()), [](FakeSource_t& s) {
    s.regions[{1, 1}] = {0x100, 0x900};
    s.regions[{3, 2}] = {0x200, 0x900};
    s.regions[{1, 0x4001}] = {0, 0x900};
    s.regions[{3, 0x4001}] = {0, 0x900};
    s.regions[{3, 0x4002}] = {0, 0xA00};
  });
  auto header = [&](std::uint32_t at, std::uint32_t width) {
    return Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), at, width);
  };
  ASSERT_EQ(t.CollectRegions(false), 0);
  EXPECT_EQ(t.KeptRegions(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(t.KeptRegionNames(), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(t.Boundaries(0), (std::vector<std::uint32_t>{2, 3}));
  t.KeptList21() = {1, 3, 5};
  t.RegionTable().insert({{{0x900, 0x100}, 1}, {{0x900, 0x100}, 2}, {{0x900, 0x200}, 3}});
  t.StreetPrefixCounts() = {4, 6};
  std::uint32_t size23 = 0, size28 = 0;
  t.WriteSections23And28(0, size23, size28);
  EXPECT_EQ(size23, 16u);
  EXPECT_EQ(size28, 8u);
  EXPECT_EQ(t.WriteSection27(24), 3u);

  ASSERT_EQ(t.CollectCountries(false), 0);
  EXPECT_EQ(t.KeptCountries(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(t.Boundaries(0), (std::vector<std::uint32_t>{1, 0}));
  t.KeptList22() = {1, 2};
  t.CountryTable().insert({{0x900, 1}, {0x900, 2}, {0x900, 3}});
  t.StreetPrefixCounts() = {7};
  std::uint32_t size24 = 0, size29 = 0;
  t.WriteSections24And29(27, size24, size29);
  EXPECT_EQ(size24, 18u);
  EXPECT_EQ(size29, 10u);
  EXPECT_EQ(t.WriteSection25(55), 3u);
  EXPECT_EQ(t.WriteSection26(58), 2u);

  const Bytes_t expected = {
      // 23: new map, region, country, label with bit 23 on a new (region, country) name pair
      0x01, 0x01, 0x00, 0x01, 0x00, 0x11, 0x00, 0x80, 0x02, 0x02, 0x00, 0x01, 0x00, 0x13, 0x00, 0x80,
      // 28: into 23, into 21, into 27, street-prefix start; A's run emptied by B's
      0x01, 0x00, 0x01, 0x00, 0x02, 0x02, 0x03, 0x05,
      // 27: cities of A, then of B
      0x01, 0x02, 0x03,
      // 24: bit 23 only where the country name changes
      0x01, 0x01, 0x00, 0x21, 0x00, 0x80, 0x02, 0x01, 0x00, 0x22, 0x00, 0x00, 0x02, 0x02, 0x00, 0x23, 0x00, 0x80,
      // 29: into 24, 22, 25, 26, street-prefix start; Y has no streets or cities
      0x01, 0x01, 0x01, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00,
      // 25: the three city runs of X; 26: the region names of X
      0x01, 0x02, 0x03, 0x01, 0x02};
  EXPECT_EQ(Output(), expected);
  EXPECT_EQ(header(328 + 8, 2), 8u);  // record sizes of 23 and 24 keep the map-index width
  EXPECT_EQ(header(342 + 8, 2), 6u);
  EXPECT_EQ(header(398 + 8, 2), 4u);
  EXPECT_EQ(header(412 + 8, 2), 5u);
  EXPECT_EQ(header(398 + 10, 4), 0x2u | 0x4u | 1u << 3);  // string offsets dropped, 27 present, prefix width 1
  EXPECT_EQ(header(412 + 10, 4), 0x2u | 0x4u | 0x8u | 1u << 4);
  for (const int section : {25, 26, 27}) EXPECT_EQ(header(mdr::Trimmer_t::DescriptorAt(section) + 8, 2), 1u);
  EXPECT_EQ(t.RegionNamesByCountry().count(0x900), 2u);
}

// An index without strings: region and country names store no string, so
// each is known by the label of its first kept record, as the cities that
// fill the region and country tables know it.
TEST_F(WritersTest, RegionAndCountryNamesOfAnIndexWithoutStringsFindTheirCities) {
  MdrFields_t f;
  f.sections[23] = Records(8, 0);
  f.sections[23].data =
      Cat({MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x11, 3}}), MdrRecord({{3, 1}, {2, 2}, {1, 2}, {0x13, 3}})});
  f.sections[28] = Records(1, 0, 0);
  f.sections[28].data = {1, 2};
  f.sections[24] = Records(6, 0);
  f.sections[24].data = MdrRecord({{1, 1}, {1, 2}, {0x21, 3}});
  f.sections[29] = Records(1, 0, 0);
  f.sections[29].data = {1};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()), [](FakeSource_t& s) {
    s.regions[{1, 1}] = {0x111, 0x921};
    s.regions[{3, 2}] = {0x222, 0x921};
    s.regions[{1, 0x4001}] = {0, 0x921};
  });
  ASSERT_EQ(t.CollectRegions(false), 0);
  t.RegionTable().insert({{{0x921, 0x111}, 1}, {{0x921, 0x222}, 2}});
  std::uint32_t size23 = 0, size28 = 0;
  t.WriteSections23And28(0, size23, size28);
  ASSERT_EQ(size23, 16u);
  ASSERT_EQ(size28, 4u);
  EXPECT_EQ(t.WriteSection27(20), 2u);
  ASSERT_EQ(t.CollectCountries(false), 0);
  t.CountryTable().insert({{0x921, 1}, {0x921, 2}});
  std::uint32_t size24 = 0, size29 = 0;
  t.WriteSections24And29(22, size24, size29);
  ASSERT_EQ(size24, 6u);
  ASSERT_EQ(size29, 3u);
  EXPECT_EQ(t.WriteSection25(31), 2u);
  const Bytes_t out = Output();
  // 28: into 23, into 27; 27: the city of each region name.
  EXPECT_EQ(Bytes_t(out.begin() + 16, out.begin() + 22), (Bytes_t{1, 1, 2, 2, 1, 2}));
  // 29: into 24, into 25, into 26; 25: both cities of the country.
  EXPECT_EQ(Bytes_t(out.begin() + 28, out.end()), (Bytes_t{1, 1, 1, 1, 2}));
}

TEST_F(WritersTest, RegionNameWithoutAKeptRegionFails) {
  MdrFields_t f;
  f.sections[23] = Records(8, 0);
  f.sections[23].data = MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x11, 3}});
  f.sections[28] = Records(1, 0, 0);
  f.sections[28].data = {1};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()), [](FakeSource_t& s) { s.regions[{1, 1}] = {1, 2}; });
  ASSERT_EQ(t.CollectRegions(false), 0);
  t.KeptRegions().clear();  // the name's range holds no kept region
  std::uint32_t a = 0, b = 0;
  EXPECT_THROW(t.WriteSections23And28(0, a, b), mdr::Exception_t);
  // A region the place lookup cannot resolve fails too.
  mdr::Trimmer_t& u = Start(mdrtest::BuildFamily(f, ThreeMaps()));
  ASSERT_EQ(u.CollectRegions(false), 0);
  EXPECT_THROW(u.WriteSection23Records(0), mdr::Exception_t);
}

// ------------------------------------------------------ newer layout

// Section 38: entries of 3 bits, each a 1-based section-35 index.
MdrFields_t EntryFields(const std::vector<std::uint32_t>& entries) {
  MdrFields_t f;
  f.sections[21].flags = 0x800;  // the country level carries the street runs
  LsbBitWriter_t s38;
  for (const std::uint32_t e : entries) s38.Put(e, 3);
  f.sections[38].data = s38.Bytes();
  f.sections[38].size = static_cast<std::uint32_t>(3 * entries.size());
  f.sections[38].recordSize = 3;
  return f;
}

TEST_F(WritersTest, EntrySectionKeepsEntriesOfKeptSection35Records) {
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(EntryFields({2, 5, 1, 4, 5}), ThreeMaps()));
  EXPECT_THROW(t.WriteSection38(0), mdr::Exception_t);  // its entry list not made yet
  t.KeptEntries38() = std::make_unique<std::vector<std::uint32_t>>();
  t.KeptEntries37() = std::make_unique<std::vector<std::uint32_t>>();
  EXPECT_EQ(t.WriteSection38(0), 0u);  // no section-35 list: nothing to refer to
  t.KeptList35() = {2, 4, 5};
  t.SetHaveList35(true);
  // Kept: entries 1, 2, 4, 5 as positions 1, 3, 2, 3 at MDB_bit_width(3) = 2 bits.
  EXPECT_EQ(t.WriteSection38(0), 8u);
  EXPECT_EQ(t.WriteSection37(1), 0u);  // the region level has no entries here
  EXPECT_EQ(*t.KeptEntries38(), (std::vector<std::uint32_t>{1, 2, 4, 5}));
  EXPECT_TRUE(t.KeptEntries37()->empty());
  EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 562, 2), 2u);
  EXPECT_EQ(Output(), (Bytes_t{0xED}));
}

TEST_F(WritersTest, LongEntrySectionIsWrittenWhole) {
  // 9001 entries cross the 4104-bit flush twice; every third is dropped.
  std::vector<std::uint32_t> entries;
  for (std::uint32_t i = 0; i < 9001; ++i) entries.push_back(1 + i % 3);
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(EntryFields(entries), ThreeMaps()));
  t.KeptEntries38() = std::make_unique<std::vector<std::uint32_t>>();
  t.KeptList35() = {1, 3};
  t.SetHaveList35(true);
  EXPECT_EQ(t.WriteSection38(0), 6001u * 2);
  const Bytes_t out = Output();
  ASSERT_EQ(out.size(), (6001u * 2 + 7) / 8);
  BitsIn_t bits{out, 0};
  std::size_t kept = 0;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == 2) continue;
    ASSERT_EQ(bits.Get(2), entries[i] == 1 ? 1u : 2u) << i;
    ASSERT_EQ(t.KeptEntries38()->at(kept++), i + 1);
  }
  EXPECT_EQ(bits.Get(6), 0u);  // padding
}

TEST_F(WritersTest, RegionDetailsGetNewRunsAndReferences) {
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(MdrFields_t{}, ThreeMaps()));
  EXPECT_THROW(t.PrepareRegionDetails(), mdr::Exception_t);  // no section-37 list
  t.KeptEntries37() = std::make_unique<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{2, 4});
  t.KeptList21() = {2, 3, 5, 6, 7, 9};
  auto detail = [](std::uint32_t source, std::uint32_t referred, std::uint32_t start, std::uint32_t length,
                   std::uint32_t bitStart, std::uint32_t bitLength) {
    mdr::NameDetail_t d;
    d.sourceNumber = source;
    d.referred = referred;
    d.runStart = start;
    d.runLength = length;
    d.bitRunStart = bitStart;
    d.bitRunLength = bitLength;
    return d;
  };
  t.Details() = {detail(1, 0, 1, 3, 1, 2), detail(2, 1, 0, 0, 0, 0), detail(4, 0, 4, 4, 3, 3),
                 detail(5, 3, 8, 2, 0, 0), detail(6, 0, 10, 2, 6, 1)};
  t.PrepareRegionDetails();
  struct Want_t {
    std::uint32_t start, length, bits, bitStart, bitLength, referred;
  };
  // Record 5's target (source 3) was dropped: 0. Record 6 keeps no street.
  const Want_t want[] = {{1, 2, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 1}, {3, 3, 2, 2, 1, 0},
                         {6, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    const mdr::NameDetail_t& d = t.Details()[i];
    EXPECT_EQ((std::array<std::uint32_t, 6>{d.newRunStart, d.newRunLength, d.positionBits, d.newBitRunStart,
                                            d.newBitRunLength, d.newReferred}),
              (std::array<std::uint32_t, 6>{want[i].start, want[i].length, want[i].bits, want[i].bitStart,
                                            want[i].bitLength, want[i].referred}))
        << i;
  }
}

TEST_F(WritersTest, CountryDetailsPassTheSecondListsFirst) {
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(MdrFields_t{}, ThreeMaps()));
  t.KeptEntries38() = std::make_unique<std::vector<std::uint32_t>>();
  t.KeptList22() = {1, 2, 4, 6, 7};
  t.Details().resize(2);
  mdr::NameDetail_t& c1 = t.Details()[0];
  c1.sourceNumber = 1;
  c1.secondStart = 1;
  c1.secondLength = 2;
  c1.runStart = 4;
  c1.runLength = 2;
  mdr::NameDetail_t& c2 = t.Details()[1];
  c2.sourceNumber = 2;
  c2.secondStart = 3;
  c2.secondLength = 1;
  c2.runStart = 6;
  c2.runLength = 3;
  t.PrepareCountryDetails();
  EXPECT_EQ((std::array<std::uint32_t, 4>{c1.newSecondStart, c1.newSecondLength, c2.newSecondStart,
                                          c2.newSecondLength}),
            (std::array<std::uint32_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ((std::array<std::uint32_t, 4>{c1.newRunStart, c1.newRunLength, c2.newRunStart, c2.newRunLength}),
            (std::array<std::uint32_t, 4>{3, 1, 4, 2}));
  EXPECT_EQ(Le(Bytes_t(t.NewHeader(), t.NewHeader() + 660), 640, 4), 2u);
}

TEST_F(WritersTest, PairSectionKeepsPairsOfKeptCountryNames) {
  MdrFields_t f;
  f.sections[43].recordSize = 2;
  f.sections[43].data = {2, 3, 3, 4, 5, 2, 1, 1};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
  t.Details() = {{2}, {3}, {5}};
  EXPECT_EQ(t.WritePairSection(4), 4u);
  const Bytes_t out = Output();
  EXPECT_EQ(Bytes_t(out.begin() + 4, out.end()), (Bytes_t{1, 2, 3, 1}));
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 652, 4), 2u);
  EXPECT_EQ(Le(h, 656, 4), 3u);
}

// Region branch: five regions of maps 1-3 (1 and 3 kept), four region names
// in the newer form; name 2 refers to name 1, name 3 belongs to a dropped map.
MdrFields_t NewerRegionFields() {
  MdrFields_t f;
  f.sections[21] = Records(4, 8);
  f.sections[22].flags = 0x800;
  f.sections[23].recordSize = 8;
  for (const auto& r : std::vector<std::array<std::uint32_t, 3>>{{1, 1, 0x11}, {2, 1, 0x12}, {3, 2, 0x13},
                                                                 {2, 3, 0x14}, {3, 4, 0x15}}) {
    const Bytes_t rec = MdrRecord({{r[0], 1}, {r[1], 2}, {1, 2}, {r[2], 3}});
    f.sections[23].data.insert(f.sections[23].data.end(), rec.begin(), rec.end());
  }
  // Into 23, street start or referred name, place byte, start in 37, index
  // into the block at 624 (three records of 2 bytes).
  f.sections[28].recordSize = 5;
  f.sections[28].flags = 0x2 | 0x40 | 0x80 | 0x100;
  f.sections[28].data = Cat({MdrRecord({{1, 1}, {1, 1}, {0x85, 1}, {1, 1}, {2, 1}}),
                             MdrRecord({{3, 1}, {1, 1}, {0x00, 1}, {0, 1}, {0, 1}}),
                             MdrRecord({{4, 1}, {4, 1}, {0x80, 1}, {3, 1}, {1, 1}}),
                             MdrRecord({{5, 1}, {6, 1}, {0xC1, 1}, {0, 1}, {3, 1}})});
  f.sections[42].recordSize = 2;
  f.sections[42].data = Bytes_t(6, 0xEE);
  LsbBitWriter_t s37;
  for (const std::uint32_t e : {1, 2, 3, 1, 2}) s37.Put(e, 2);
  f.sections[37].data = s37.Bytes();
  f.sections[37].size = 10;
  f.sections[37].recordSize = 2;
  return f;
}

void FillNewerRegions(FakeSource_t& s) {
  s.regions[{1, 1}] = {0x100, 0x900};
  s.regions[{3, 2}] = {0x200, 0x900};
  s.regions[{3, 4}] = {0x300, 0x900};
  const std::pair<std::uint32_t, const char*> streets[] = {{1, "ALDER"}, {3, "ALMOND"}, {6, "BIRCH"}, {8, "CEDAR"}};
  for (const auto& [n, name] : streets) {
    MDB_name_record_type street;
    street.index = 10 + n;
    s.names[{21, n}] = street;
    s.names[{7, 10 + n}] = MDB_name_record_type{};
    s.texts7[10 + n].name = name;
  }
}

TEST_F(WritersTest, NewerRegionNamesByHand) {
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(NewerRegionFields(), ThreeMaps()), FillNewerRegions);
  ASSERT_EQ(t.CollectRegions(true), 0);
  EXPECT_EQ(t.KeptRegionNames(), (std::vector<std::uint32_t>{1, 2, 4}));
  ASSERT_EQ(t.Details().size(), 3u);
  // Runs reach the next start among all source names, the last one the count + 1.
  struct Detail_t {
    std::uint32_t source, run, length, bitRun, bitLength, flags, referred;
    std::int32_t own;
  };
  const Detail_t want[] = {{1, 1, 3, 1, 2, 0x85, 0, 0x100}, {2, 0, 0, 0, 0, 0x00, 1, 0x200},
                           {4, 6, 3, 0, 0, 0xC1, 0, 0x300}};
  for (std::size_t i = 0; i < 3; ++i) {
    const mdr::NameDetail_t& d = t.Details()[i];
    EXPECT_EQ((std::array<std::uint32_t, 7>{d.sourceNumber, d.runStart, d.runLength, d.bitRunStart, d.bitRunLength,
                                            d.flags, d.referred}),
              (std::array<std::uint32_t, 7>{want[i].source, want[i].run, want[i].length, want[i].bitRun,
                                            want[i].bitLength, want[i].flags, want[i].referred}))
        << i;
    EXPECT_EQ(d.ownName, want[i].own);
    EXPECT_EQ(d.parentName, 0x900);
  }

  t.KeptList21() = {1, 3, 6, 8};
  t.KeptEntries37() = std::make_unique<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{2});
  t.PrepareRegionDetails();
  // Blocks: AL (run 1), then BI and CE (run 3); keys of 2, indexes of 1 byte.
  EXPECT_EQ(t.BuildStreetPrefixBlocks(), 9u);
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  const mdr::PrefixTable_t& table = t.PrefixTables()[0];
  EXPECT_EQ((std::array<std::uint32_t, 3>{table.flags, table.second, table.type}),
            (std::array<std::uint32_t, 3>{0x8000, 1, 6}));
  ASSERT_EQ(table.items.size(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.items[1].key)), "BI");
  EXPECT_EQ(table.items[2].value, 1u);
  ASSERT_EQ(t.LayoutEntries().size(), 2u);
  EXPECT_EQ(t.LayoutEntries()[1].start, 3u);

  t.RegionTable().insert({{{0x900, 0x100}, 1}, {{0x900, 0x100}, 2}, {{0x900, 0x300}, 3}});
  std::uint32_t size23 = 0, size28 = 0;
  t.WriteSections23And28Newer(0, size23, size28);
  EXPECT_EQ(size23, 24u);
  EXPECT_EQ(size28, 27u);
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 398 + 8, 2), 9u);
  EXPECT_EQ(Le(h, 398 + 10, 4), 0x26u | 1u << 3 | 0x40u | 0x80u | 0x100u);
  EXPECT_EQ(Le(h, 258 + 14 * 3 + 10, 4) & (0x7Fu << 13), 1u << 13);  // section 21: the table's position
  const Bytes_t out = Output();
  const Bytes_t expected = {
      // 23
      0x01, 0x01, 0x00, 0x01, 0x00, 0x11, 0x00, 0x80, 0x02, 0x02, 0x00, 0x01, 0x00, 0x13, 0x00, 0x80,
      0x02, 0x04, 0x00, 0x01, 0x00, 0x15, 0x00, 0x80,
      // 28: into 23, street start or new number of the name referred to, into 27, block offset,
      // layout word, flags byte, start in 37, index into the block at 624
      0x01, 0x01, 0x01, 0x00, 0x09, 0x01, 0x85, 0x01, 0x02,  //
      0x02, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x03, 0x03, 0x03, 0x03, 0x09, 0x01, 0xC1, 0x00, 0x03};
  EXPECT_EQ(out, expected);

  // The reader takes the records back with those flags.
  MdrFields_t g;
  g.sections[21] = Records(4, 4);
  g.sections[23] = Records(8, 3);
  g.sections[27] = Records(1, 3);
  g.sections[28].data = Bytes_t(out.begin() + 24, out.end());
  g.sections[28].recordSize = 9;
  g.sections[28].flags = Le(h, 398 + 10, 4);
  g.sections[42] = NewerRegionFields().sections[42];
  mdrtest::Opened_t back(mapfix::BuildMdr(g));
  ASSERT_EQ(back.rc, 0);
  MDB_mdr28_record_type r;
  ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, 2), 0);
  EXPECT_EQ((std::array<std::uint32_t, 5>{r.firstIndex, r.second, r.number, r.value16, r.flagD}),
            (std::array<std::uint32_t, 5>{2, 1, 3, 0, 0}));
  ASSERT_EQ(MDB_read_mdr28_record(back.get(), &r, 3), 0);
  EXPECT_EQ((std::array<std::uint32_t, 7>{r.index, r.value2x, r.number, r.value16, r.kind, r.flagE, r.value42}),
            (std::array<std::uint32_t, 7>{3, 3, 3, 0x109, 1, 1, 3}));
}

TEST_F(WritersTest, NewerRegionNameWhoseTargetWasDroppedFailsWithItsReason) {
  MdrFields_t f = NewerRegionFields();
  // Name 2 now refers to name 3, whose only region is on the dropped map 2.
  f.sections[28].data[5 + 1] = 3;
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()), FillNewerRegions);
  ASSERT_EQ(t.CollectRegions(true), 0);
  t.KeptList21() = {1, 3, 6, 8};
  t.KeptEntries37() = std::make_unique<std::vector<std::uint32_t>>();
  t.PrepareRegionDetails();
  EXPECT_EQ(t.Details()[1].newReferred, 0u);
  std::uint32_t size23 = 0, size28 = 0;
  try {
    t.WriteSections23And28Newer(0, size23, size28);
    ADD_FAILURE() << "no error";
  } catch (const mdr::Assert_t& e) {
    EXPECT_NE(std::string(e.what()).find("not kept"), std::string::npos) << e.what();
  }
}

// Country branch: three countries (map 2's dropped), three country names in
// the newer form with a second street list of three entries ahead of section 22.
TEST_F(WritersTest, NewerCountryNamesByHand) {
  MdrFields_t f;
  f.sections[21].flags = 0x800;
  f.sections[22] = Records(4, 9);
  f.sections[24].recordSize = 6;
  f.sections[24].data = Cat({MdrRecord({{1, 1}, {1, 2}, {0x21, 3}}), MdrRecord({{2, 1}, {2, 2}, {0x22, 3}}),
                             MdrRecord({{3, 1}, {3, 2}, {0x23, 3}})});
  // Into 24, street start, place byte, start in 38, second-run start.
  f.sections[29].recordSize = 5;
  f.sections[29].flags = 0x2 | 0x80 | 0x100 | 0x200;
  f.sections[29].data = Cat({MdrRecord({{1, 1}, {4, 1}, {0x80, 1}, {1, 1}, {1, 1}}),
                             MdrRecord({{2, 1}, {6, 1}, {0x80, 1}, {2, 1}, {2, 1}}),
                             MdrRecord({{3, 1}, {7, 1}, {0xC2, 1}, {0, 1}, {3, 1}})});
  f.word640 = 3;
  LsbBitWriter_t s38;
  for (const std::uint32_t e : {1, 2, 3, 1}) s38.Put(e, 2);
  f.sections[38].data = s38.Bytes();
  f.sections[38].size = 8;
  f.sections[38].recordSize = 2;
  f.sections[43].recordSize = 2;
  f.sections[43].data = {1, 3, 2, 3, 3, 1};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()), [](FakeSource_t& s) {
    s.regions[{1, 0x4001}] = {0, 0xA00};
    s.regions[{3, 0x4003}] = {0, 0xB00};
    const std::pair<std::uint32_t, const char*> streets[] = {{4, "DOVE"}, {5, "DUNE"}, {8, "ELM"}, {9, "ELMWOOD"}};
    for (const auto& [n, name] : streets) {
      MDB_name_record_type street;
      street.index = 20 + n;
      s.names[{22, n}] = street;
      s.names[{7, 20 + n}] = MDB_name_record_type{};
      s.texts7[20 + n].name = name;
    }
  });
  ASSERT_EQ(t.CollectCountries(true), 0);
  ASSERT_EQ(t.Details().size(), 2u);
  const mdr::NameDetail_t& d1 = t.Details()[0];
  const mdr::NameDetail_t& d3 = t.Details()[1];
  // Second runs end at the next start or at the word at 640 + 1.
  EXPECT_EQ((std::array<std::uint32_t, 8>{d1.sourceNumber, d1.runStart, d1.runLength, d1.secondStart, d1.secondLength,
                                          d1.bitRunStart, d1.bitRunLength, d1.flags}),
            (std::array<std::uint32_t, 8>{1, 4, 2, 1, 1, 1, 1, 0x80}));
  EXPECT_EQ((std::array<std::uint32_t, 8>{d3.sourceNumber, d3.runStart, d3.runLength, d3.secondStart, d3.secondLength,
                                          d3.bitRunStart, d3.bitRunLength, d3.flags}),
            (std::array<std::uint32_t, 8>{3, 7, 3, 3, 1, 0, 0, 0xC2}));
  EXPECT_EQ((std::array<std::int32_t, 4>{d1.ownName, d1.parentName, d3.ownName, d3.parentName}),
            (std::array<std::int32_t, 4>{-1, 0xA00, -1, 0xB00}));

  t.KeptList22() = {1, 3, 4, 5, 8, 9};
  t.KeptEntries38() = std::make_unique<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{1});
  t.PrepareCountryDetails();
  EXPECT_EQ((std::array<std::uint32_t, 8>{d1.newSecondStart, d1.newSecondLength, d1.newRunStart, d1.newRunLength,
                                          d3.newSecondStart, d3.newSecondLength, d3.newRunStart, d3.newRunLength}),
            (std::array<std::uint32_t, 8>{1, 1, 3, 2, 2, 1, 5, 2}));
  // DO and DU for the first name, EL once for the second.
  EXPECT_EQ(t.BuildStreetPrefixBlocks(), 9u);
  EXPECT_EQ((std::array<std::uint32_t, 4>{d1.prefixItems, d1.prefixBlockOffset, d3.prefixItems, d3.prefixBlockOffset}),
            (std::array<std::uint32_t, 4>{2, 0, 1, 6}));

  t.CountryTable().insert({{0xA00, 1}, {0xA00, 2}, {0xB00, 3}});
  std::uint32_t size24 = 0, size29 = 0;
  t.WriteSections24And29Newer(0, size24, size29);
  EXPECT_EQ(size24, 12u);
  EXPECT_EQ(size29, 18u);
  EXPECT_EQ(t.WritePairSection(30), 4u);
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 640, 4), 2u);
  EXPECT_EQ(Le(h, 412 + 8, 2), 9u);
  EXPECT_EQ(Le(h, 412 + 10, 4), 0xC6u | 1u << 4 | 0x100u | 0x200u);
  EXPECT_EQ(Le(h, 258 + 14 * 4 + 10, 4) & (0x3Fu << 18), 1u << 18);  // section 22: the table's position
  const Bytes_t out = Output();
  const Bytes_t expected = {
      // 24
      0x01, 0x01, 0x00, 0x21, 0x00, 0x80, 0x02, 0x03, 0x00, 0x23, 0x00, 0x80,
      // 29: into 24, street start, into 25, block offset, layout word, flags byte, start in 38, second start
      0x01, 0x03, 0x01, 0x00, 0x09, 0x01, 0x80, 0x01, 0x01,  //
      0x02, 0x05, 0x03, 0x06, 0x09, 0x01, 0xC2, 0x00, 0x02,
      // pairs of kept names, renumbered
      0x01, 0x02, 0x02, 0x01};
  EXPECT_EQ(out, expected);

  MdrFields_t g;
  g.sections[22] = Records(4, 6);
  g.sections[24] = Records(6, 2);
  g.sections[25] = Records(1, 3);
  g.sections[29].data = Bytes_t(out.begin() + 12, out.begin() + 30);
  g.sections[29].recordSize = 9;
  g.sections[29].flags = Le(h, 412 + 10, 4);
  mdrtest::Opened_t back(mapfix::BuildMdr(g));
  ASSERT_EQ(back.rc, 0);
  MDB_mdr29_record_type r;
  ASSERT_EQ(MDB_read_mdr29_record(back.get(), &r, 2), 0);
  EXPECT_EQ((std::array<std::uint32_t, 8>{r.firstIndex, r.index, r.value25, r.number, r.value16, r.kind, r.mdr35Index,
                                          r.mdr22Index}),
            (std::array<std::uint32_t, 8>{2, 5, 3, 6, 0x109, 2, 0, 2}));
}

TEST(MsbBitsTest, AppendsAcrossBytesAndZeroesNewOnes) {
  std::uint8_t buffer[3] = {0xFF, 0xFF, 0xFF};
  std::uint32_t at = 0, used = 0;
  mdr::PutBitsMsbFirst(buffer, at, used, 3, 0x5);   // 101
  mdr::PutBitsMsbFirst(buffer, at, used, 7, 0x41);  // 1000001
  EXPECT_EQ((std::array<std::uint32_t, 4>{buffer[0], buffer[1], at, used}),
            (std::array<std::uint32_t, 4>{0xB0, 0x40, 1, 2}));
}

// Region level, cities named by strings: cities 1, 2 (map 1), 3 (map 2,
// dropped), 4-6 (map 3); 4 has a street list, 5 refers to the dropped 3, 6 to 4.
TEST_F(WritersTest, NewerCitiesAndTheirStreetBitsByHand) {
  MdrFields_t f;
  f.sections[5] = Records(8, 6, 0x4 | 0x8 | 0x100 | 0x1000);
  f.sections[20] = Records(4, 8);
  f.sections[21] = Records(4, 10);
  f.sections[22].flags = 0x800;
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[3] = {1, 2};
  maps[1].lists[3] = {3};
  maps[2].lists[3] = {4, 5, 6};
  maps[0].lists[5] = {1, 2, 3};
  maps[1].lists[5] = {4, 5};
  maps[2].lists[5] = {6, 7, 8};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    struct City_t {
      std::uint32_t map, place, label, list, other;
      bool own, second;
      std::uint8_t kind;
    };
    const City_t cities[] = {{1, 1, 0x31, 1, 0, true, false, 2}, {1, 2, 0x32, 1, 0, true, true, 2},
                             {2, 3, 0x33, 4, 0, true, false, 0}, {3, 1, 0x34, 6, 0, true, false, 0},
                             {3, 2, 0x35, 0, 3, false, false, 0}, {3, 3, 0x36, 0, 4, false, false, 0}};
    for (std::uint32_t i = 0; i < 6; ++i) {
      MDB_mdr5_record_type r;
      r.mapIndex = cities[i].map;
      r.place = cities[i].place;
      r.label = cities[i].label;
      r.mdr20Index = cities[i].list;
      r.ownNumber = cities[i].own ? i + 1 : cities[i].other;
      r.kind.flagA = cities[i].own;
      r.kind.flagB = cities[i].second;
      r.kind.kind = cities[i].kind;
      s.records5[i + 1] = r;
    }
    // By (map, index record).
    s.places[{1, 1}] = {0x500, 0x100, 0x900};
    s.places[{1, 2}] = {0x500, 0x100, 0x900};
    s.places[{3, 4}] = {0x600, 0x200, 0x900};
    s.places[{3, 5}] = {0x700, 0x200, 0x900};
    s.places[{3, 6}] = {0x800, 0x200, 0x900};
    s.textsAt[0x500].name = "OAKTON";
    s.textsAt[0x600].name = "OAKVILLE";
    s.textsAt[0x700].name = "PINEBY";
    s.textsAt[0x800].name = "PINEDALE";
    // Section 20 entries and the streets they name; 1 and 2 name the same one.
    const std::pair<std::uint32_t, std::uint32_t> list[] = {{1, 2}, {2, 2}, {3, 5}, {6, 7}, {7, 9}, {8, 10}};
    for (const auto& [n, street] : list) {
      MDB_name_record_type r;
      r.index = street;
      s.names[{20, n}] = r;
    }
  });
  t.KeptRegionNames() = {1, 2};
  t.KeptList21() = {2, 5, 7, 9, 10};
  t.Details().resize(2);
  for (int i = 0; i < 2; ++i) {
    mdr::NameDetail_t& d = t.Details()[i];
    d.ownName = i == 0 ? 0x100 : 0x200;
    d.parentName = 0x900;
    d.flags = 0x80;
    d.newRunStart = i == 0 ? 1 : 3;
    d.newRunLength = i == 0 ? 2 : 3;
    d.positionBits = static_cast<std::uint8_t>(mdr::BitsForCount(d.newRunLength));
  }
  EXPECT_EQ(t.FindRegionDetail(0x200, 0x900), 1u);
  EXPECT_THROW(t.FindRegionDetail(0x300, 0x900), mdr::Exception_t);

  std::uint32_t size5 = 0;
  EXPECT_EQ(t.WriteSections20And5Newer(0, size5), 2u);
  EXPECT_EQ(size5, 40u);
  const Bytes_t expected = {
      // 20: city 1's streets at positions 0 and 1 of 1 bit, city 4's 0, 1, 2 of 2 bits
      0x40, 0x18,
      // 5: map, number, label, list offset or new number of the city referred to, name record, flags byte
      0x01, 0x01, 0x31, 0x00, 0x80, 0x00, 0x01, 0x82,  //
      0x01, 0x02, 0x32, 0x00, 0x00, 0x00, 0x01, 0xC2,  // same name run: the first one's list and name
      0x02, 0x01, 0x34, 0x00, 0x80, 0x01, 0x02, 0x80,  //
      0x02, 0x02, 0x35, 0x00, 0x80, 0x00, 0x01, 0x00,  // refers to the dropped city 3
      0x02, 0x03, 0x36, 0x00, 0x80, 0x03, 0x01, 0x00};
  EXPECT_EQ(Output(), expected);
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 93, 2), 8u);
  EXPECT_EQ(Le(h, 95, 4), 0x10u | 0xC00u | 0x1000u | 1u << 5);
  EXPECT_EQ(Le(h, 296, 4), 0x60000u);
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  EXPECT_EQ(t.PrefixTables()[0].items.size(), 2u);  // OA, PI
  EXPECT_EQ(t.PrefixTables()[0].items[1].value, 4u);
  EXPECT_EQ(t.RegionTable().count({0x900, 0x200}), 3u);
  EXPECT_EQ(t.CityRenumbering().at(4), 1u);
}

// Points 1, 2 (map 1), 3 (map 2, dropped), 4, 5 (map 3); group 1 holds
// section-10 entries 1-4. Points 2 and 4 both refer to section-34 record 2.
TEST_F(WritersTest, NewerPointsOfGroupOneByHand) {
  MdrFields_t f;
  f.sections[11].recordSize = 12;
  f.sections[11].flags = 0x1 | 0x2 | 0x10 | 0x800;
  auto poi = [](std::uint32_t map, std::uint32_t body, std::uint32_t second, std::uint32_t city, std::uint32_t name) {
    return MdrRecord({{map, 1}, {body, 3}, {second, 3}, {city, 2}, {name, 3}});
  };
  f.sections[11].data = Cat({poi(1, 0x0A0B0C, 0x111, 0x8001, 0x40), poi(1, 0x0A0B0D, 0x400002, 0x0005, 0x40),
                             poi(2, 0x0A0B0F, 0x111, 0, 0x40), poi(3, 0x0A0B0E, 0x400002, 0x8004, 0x48),
                             poi(3, 0x0A0B10, 0x111, 0, 0x50)});
  f.sections[9].recordSize = 2;
  f.sections[9].data = {1, 1, 2, 5};
  f.sections[10].data = {0x10, 1, 0x10, 3, 0x10, 2, 0x11, 4, 0x20, 5};
  f.sections[34].recordSize = 4;
  f.sections[34].data = {0x71, 0, 0, 1, 0x72, 0, 0, 2, 0x73, 0, 0, 3};
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[0] = {1, 2};
  maps[0].lists[1] = {1, 3};
  maps[1].lists[0] = {3};
  maps[1].lists[1] = {2};
  maps[2].lists[0] = {4, 5};
  maps[2].lists[1] = {4, 5};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    s.textsAt[0x40].name = "MUSEUM";
    s.textsAt[0x48].name = "MUSIC HALL";
  });
  t.CityRenumbering() = {{1, 7}, {4, 9}};
  std::int64_t position = 0;
  t.WritePoiSectionsNewer(position);
  EXPECT_EQ(position, 43);
  const Bytes_t expected = {
      // 11: map, body, second field, city (renumbered under its top bit)
      0x01, 0x0C, 0x0B, 0x0A, 0x11, 0x01, 0x00, 0x07, 0x80,  //
      0x01, 0x0D, 0x0B, 0x0A, 0x01, 0x00, 0x40, 0x05, 0x00,  // section-34 reference 1
      0x02, 0x0E, 0x0B, 0x0A, 0x02, 0x00, 0x40, 0x09, 0x80,  // section-34 reference 2
      // 9: one group
      0x01, 0x01,
      // 10: sub-type, number flagged where the sub-type or the name changes
      0x10, 0x81, 0x10, 0x02, 0x11, 0x83,
      // 34: record 2 once per reference
      0x72, 0x00, 0x00, 0x02, 0x72, 0x00, 0x00, 0x02};
  EXPECT_EQ(Output(), expected);
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  EXPECT_EQ(Le(h, 175, 2), 9u);
  EXPECT_EQ((std::array<std::uint32_t, 8>{Le(h, 167, 4), Le(h, 171, 4), Le(h, 141, 4), Le(h, 145, 4), Le(h, 155, 4),
                                          Le(h, 159, 4), Le(h, 498, 4), Le(h, 502, 4)}),
            (std::array<std::uint32_t, 8>{0, 27, 27, 2, 29, 6, 35, 8}));
  EXPECT_EQ(Le(h, 506, 2), 4u);
  EXPECT_EQ(t.CategoryPairs().size(), 3u);
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  EXPECT_EQ(t.PrefixTables()[0].items.size(), 2u);  // MUSE, MUSI
}

// An index without strings: points without a name field take the labels of
// their maps, and a name run is told by the text, whatever the label offset.
TEST_F(WritersTest, NewerPointsOfAnIndexWithoutStringsTakeTheirMapsLabels) {
  MdrFields_t f;
  auto poi = [](std::uint32_t map, std::uint32_t body, std::uint32_t label) {
    return MdrRecord({{map, 1}, {body, 3}, {label, 3}});
  };
  f.sections[11] = Records(7, 0, 0);
  f.sections[11].data = Cat({poi(1, 0x0A0B01, 0x21), poi(1, 0x0A0B02, 0x22), poi(3, 0x0A0B03, 0x21)});
  f.sections[9].recordSize = 2;
  f.sections[9].data = {1, 1};
  f.sections[10].data = {0x10, 1, 0x10, 2, 0x10, 3};
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[0] = maps[0].lists[1] = {1, 2};
  maps[2].lists[0] = maps[2].lists[1] = {3};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    s.pointLabels = {{1, "MUSEUM"}, {2, "MUSEUM"}, {3, "MUSIC HALL"}};
  });
  std::int64_t position = 0;
  t.WritePoiSectionsNewer(position);
  const Bytes_t expected = {
      // 11: map, body, label
      0x01, 0x01, 0x0B, 0x0A, 0x21, 0x00, 0x00,  //
      0x01, 0x02, 0x0B, 0x0A, 0x22, 0x00, 0x00,  //
      0x02, 0x03, 0x0B, 0x0A, 0x21, 0x00, 0x00,  //
      // 9: one group
      0x01, 0x01,
      // 10: the second MUSEUM goes on in the first one's run
      0x10, 0x81, 0x10, 0x02, 0x10, 0x83};
  EXPECT_EQ(Output(), expected);
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  ASSERT_EQ(t.PrefixTables()[0].items.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.PrefixTables()[0].items[1].key), 4), "MUSI");
  EXPECT_EQ(t.PrefixTables()[0].items[1].value, 3u);
}

// An index without strings: a city named by its own label (the place flag)
// reads that label from its map for the prefix table.
TEST_F(WritersTest, NewerCitiesOfAnIndexWithoutStringsTakeTheirMapsLabels) {
  MdrFields_t f;
  f.sections[5] = Records(6, 2, 0x200 | 0x1000);
  f.sections[22].flags = 0x800;
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[3] = {1};
  maps[2].lists[3] = {2};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    for (const std::uint32_t n : {1u, 2u}) {
      MDB_mdr5_record_type r;
      r.mapIndex = n == 1 ? 1 : 3;
      r.place = 1;
      r.country = true;
      r.label = 0x30 + n;
      r.ownNumber = n;
      r.kind.flagA = false;  // no street list of its own
      s.records5[n] = r;
      s.regions[{r.mapIndex, 1}] = {0x100 + static_cast<std::int32_t>(n), 0x900};
      s.mapLabels[{r.mapIndex, 0x30 + n}] = n == 1 ? "ASHFORD" : "BIRCHLEY";
    }
  });
  t.KeptRegionNames() = {1};
  std::uint32_t size5 = 0;
  EXPECT_EQ(t.WriteSections20And5Newer(0, size5), 0u);
  ASSERT_EQ(t.PrefixTables().size(), 1u);
  const mdr::PrefixTable_t& table = t.PrefixTables()[0];
  ASSERT_EQ(table.items.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.items[1].key), 2), "BI");
  EXPECT_EQ(table.items[1].value, 2u);
  // Both start a name run of their own, the label kept.
  const Bytes_t out = Output();
  ASSERT_EQ(out.size(), size5);
  const std::uint32_t recordSize = size5 / 2;
  EXPECT_EQ(Le(out, 2, 3), 0x800031u);
  EXPECT_EQ(Le(out, recordSize + 2, 3), 0x800032u);
}

TEST_F(WritersTest, NewerPointsOutsideGroupOneLeaveTheSectionsEmpty) {
  MdrFields_t f;
  f.sections[11] = Records(12, 2, 0x3);
  f.sections[9].recordSize = 2;
  f.sections[9].data = {2, 1};
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, ThreeMaps()));
  std::int64_t position = 7;
  t.WritePoiSectionsNewer(position);
  EXPECT_EQ(position, 7);
  const Bytes_t h(t.NewHeader(), t.NewHeader() + 660);
  for (const int section : {9, 10, 11, 34}) {
    EXPECT_EQ(Le(h, mdr::Trimmer_t::DescriptorAt(section), 4), 7u) << section;
    EXPECT_EQ(Le(h, mdr::Trimmer_t::DescriptorAt(section) + 4, 4), 0u) << section;
  }
}

TEST_F(WritersTest, NewerLongStreetListCrossesTheBufferWhole) {
  // One city whose list names 2,999 streets, 12 bits each: 35,988 bits, past
  // the 8,192-bit buffer several times, ending on a half byte.
  constexpr std::uint32_t kStreets = 2999;
  MdrFields_t f;
  f.sections[5] = Records(8, 1, 0x4 | 0x8 | 0x100 | 0x1000);
  f.sections[20] = Records(4, kStreets);
  f.sections[21] = Records(4, kStreets);
  f.sections[22].flags = 0x800;
  std::vector<MapDef_t> maps = ThreeMaps();
  maps[0].lists[3] = {1};
  for (std::uint32_t n = 1; n <= kStreets; ++n) maps[0].lists[5].push_back(n);
  mdr::Trimmer_t& t = Start(mdrtest::BuildFamily(f, maps), [](FakeSource_t& s) {
    MDB_mdr5_record_type r;
    r.mapIndex = 1;
    r.place = 1;
    r.mdr20Index = 1;
    s.records5[1] = r;
    s.places[{1, 1}] = {0x500, 0x100, 0x900};
    s.textsAt[0x500].name = "OAKTON";
    for (std::uint32_t n = 1; n <= kStreets; ++n) {
      MDB_name_record_type street;
      street.index = n;
      s.names[{20, n}] = street;
    }
  });
  t.KeptRegionNames() = {1};
  for (std::uint32_t n = 1; n <= kStreets; ++n) t.KeptList21().push_back(n);
  mdr::NameDetail_t d;
  d.ownName = 0x100;
  d.parentName = 0x900;
  d.flags = 0x80;
  d.newRunStart = 1;
  d.newRunLength = kStreets;
  d.positionBits = static_cast<std::uint8_t>(mdr::BitsForCount(kStreets));
  ASSERT_EQ(d.positionBits, 12u);
  t.Details() = {d};
  std::uint32_t size5 = 0;
  const std::uint32_t size20 = t.WriteSections20And5Newer(0, size5);
  ASSERT_EQ(size20, (kStreets * 12 + 7) / 8);
  const Bytes_t out = Output();
  ASSERT_EQ(out.size(), size20 + size5);
  for (std::uint32_t j = 0; j < kStreets; ++j) {
    std::uint32_t v = 0;
    for (std::uint32_t b = 0; b < 12; ++b) {
      const std::uint32_t bit = j * 12 + b;
      v = v << 1 | ((out[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    ASSERT_EQ(v, j) << j;
  }
  EXPECT_EQ(out[size20 - 1] & 0x0F, 0);  // the last half byte is padding
}
