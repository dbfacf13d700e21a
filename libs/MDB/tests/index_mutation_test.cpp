// Bounded random mutation of a sort table, an MDR index and a draw-type
// file: no crash, no hang, no read outside the buffer (the sanitizers watch).
#include "MDB_Map.h"
#include "MdrTest.h"
#include "SrtFix.h"
#include "TempDir.h"
#include "TypFix.h"
#include "impl/MDB_ExerciseIndex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

using mapfix::Bytes_t;
using mapfix::MdrRecord;

namespace {

void Mutate(Bytes_t& b, std::mt19937& rng) {
  static const std::uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits && !b.empty(); ++i) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 4) {
      case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: b[at] = kValues[rng() % 6]; break;
      case 2: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      default:
        if (rng() % 8 == 0) b.resize(at);
        break;
    }
  }
}

// A single-byte table with a contraction and an expansion, a double-byte
// one with a sub-table and a UTF-8 one with a page.
Bytes_t SampleSrt() {
  mapfix::SrtFields_t f;
  mapfix::SrtDescription_t latin;
  latin.flags = 0x100 | 2 | (1u << 4);
  latin.elementSize = 3;
  latin.expansionSize = 1;
  for (int b = 'a'; b <= 'z'; ++b) latin.chars[static_cast<std::uint8_t>(b)].elements = {{static_cast<std::uint32_t>(b), 1, 2, 0, 0}};
  latin.chars[0xE6].elements = {{'a', 1, 1, 0, 0}, {'e', 1, 1, 0, 0}};
  latin.contractions = {{"ch", {{'c' * 2 + 1, 1, 1, 0, 0}}}};
  mapfix::SrtDescription_t dbcs = latin;
  dbcs.codePage = 936;
  dbcs.textCodePage = 936;
  dbcs.flags = 0x100 | (2u << 10);
  dbcs.chars[0x81].subTable = true;
  dbcs.chars[0x81].elements = {{0, 0, 0, 0, 0}};
  mapfix::SrtDescription_t utf8 = latin;
  utf8.codePage = 65001;
  utf8.flags = 0x100 | 1 | (3u << 10);
  utf8.firstPage = 1;
  utf8.lastPage = 1;
  utf8.pageChars[0x101].elements = {{'a', 2, 0, 0, 0}};
  f.first = {latin, dbcs, utf8};
  f.second = {latin};
  return mapfix::BuildSrt(f);
}

mapfix::MdrFields_t SampleMdr() {
  mapfix::MdrFields_t f;
  auto section = [](std::uint32_t flags, const std::vector<Bytes_t>& records) {
    mapfix::MdrSection_t s;
    s.flags = flags;
    s.recordSize = static_cast<std::uint32_t>(records[0].size());
    for (const Bytes_t& r : records) s.data.insert(s.data.end(), r.begin(), r.end());
    return s;
  };
  f.sections[1] = section(0, {MdrRecord({{1, 4}}), MdrRecord({{2, 4}})});
  f.sections[5] = section(1 | 4 | 8 | (1u << 9) | (1u << 10) | (1u << 12),
                          {MdrRecord({{1, 1}, {0x8001, 2}, {0x10, 3}, {0x0001, 2}, {1, 3}, {1, 1}, {0x40, 1}}),
                           MdrRecord({{2, 1}, {0x0002, 2}, {0x11, 3}, {0x4001, 2}, {5, 3}, {1, 1}, {0xC0, 1}})});
  f.sections[6] = section(1, {MdrRecord({{1, 1}, {0x0001, 2}}), MdrRecord({{2, 1}, {0x4001, 2}})});
  f.sections[7] = section(1 | 0x20 | 0x40, {MdrRecord({{1, 1}, {7, 3}, {1, 3}, {2, 1}, {3, 1}}),
                                            MdrRecord({{2, 1}, {8, 3}, {5, 3}, {0, 1}, {2, 1}})});
  f.sections[9] = section(0, {MdrRecord({{1, 1}, {2, 2}})});
  f.sections[11] = section(0x10 | 1 | 2 | (1u << 10) | (1u << 11),
                           {MdrRecord({{1, 1}, {0x123401, 3}, {0x400001, 3}, {0x8001, 2}, {1, 3}, {0x81, 1}})});
  f.sections[13] = section(0, {MdrRecord({{1, 1}, {1, 2}, {1, 2}, {5, 3}})});
  f.sections[14] = section(0, {MdrRecord({{1, 1}, {1, 2}, {1, 3}})});
  f.sections[15].data = {0, 'R', 'u', 'x', 'o', 0, 'P', 'e', 'l', 't', 0x1E, 'A', 0};
  f.sections[20] = section((1u << 17) | (1u << 15), {{0x03}, {0x05}});
  f.sections[21] = section(1u << 12, {{1}, {2}});
  f.sections[22] = section(1u << 12, {{2}, {1}});
  f.sections[23] = section(0, {MdrRecord({{1, 1}, {1, 2}, {1, 2}, {0x20, 3}}), MdrRecord({{2, 1}, {1, 2}, {0, 2}, {0x21, 3}})});
  f.sections[24] = section(0, {MdrRecord({{2, 1}, {1, 2}, {0x22, 3}})});
  f.sections[28] = section(1 | 2 | (1u << 6), {MdrRecord({{1, 1}, {1, 3}, {1, 1}, {0x81, 1}}), MdrRecord({{2, 1}, {5, 3}, {2, 1}, {0x05, 1}})});
  f.sections[29] = section(1 | (1u << 9), {MdrRecord({{1, 1}, {1, 3}, {1, 1}})});
  f.sections[34] = section(0, {MdrRecord({{0x30, 3}, {0x41, 1}})});
  f.sections[41].recordSize = 20;
  f.sections[41].data.assign(40, 0x11);
  f.sections[43] = section(3, {MdrRecord({{1, 1}, {1, 1}})});
  return f;
}

mapfix::TypFields_t SampleTyp() {
  mapfix::TypFields_t f;
  const Bytes_t label = mapfix::TypLabelBlock({{1, "Ruxo"}, {2, "Pelt"}});
  Bytes_t point = {0x0F, 2, 2, 0x02, 0x10, 1, 2, 3, 4, 5, 6, 0xAA, 0xBB, 0x01, 0x00, 7, 8, 9, 0xCC, 0xDD};
  point.insert(point.end(), label.begin(), label.end());
  point.insert(point.end(), {0x1A, 1, 2, 3, 4, 5, 6});
  f.points.push_back({0x5E1, point});
  Bytes_t line = {0x01, 0x05, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 1};
  line.insert(line.end(), label.begin(), label.end());
  line.insert(line.end(), {0x09, 1, 2, 3});
  f.lines.push_back({0x2000, line});
  f.lines.push_back({0xA2, {0x12, 0x02, 1, 2, 3, 0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}});
  Bytes_t polygon = {0x19, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  polygon.resize(polygon.size() + 128, 0x55);
  polygon.insert(polygon.end(), label.begin(), label.end());
  f.polygons.push_back({0x2000, polygon});
  f.polygons.push_back({0x60, {0x22, 1, 2, 3, 0x0A, 4, 5, 6}});
  f.extra.push_back({0x010203, {1}});
  return f;
}

// Maps of the family: one work area whose LBL holds a country and a region.
struct Maps_t {
  Maps_t() {
    mapfix::LeWriter_t lbl;
    lbl.Zeros(16).U24(0x111).U16(1).U24(0x222);
    area.lbl = mdbtest::Mem(lbl.Bytes(), 7);
    area.lblHeader.countries = {16, 3, 3, 1, 0};
    area.lblHeader.regions = {19, 5, 5, 1, 0};
  }
  void Attach(MDB_mdr_file_type* m) {
    m->maps.user = this;
    m->maps.open = [](void* user, MDB_mdr_file_type*, std::uint32_t mapIndex, MDB_work_area_tag_type** map) {
      if (mapIndex == 0 || mapIndex > 2) return 1;
      *map = &static_cast<Maps_t*>(user)->area;
      return 0;
    };
    m->maps.close = [](void*, MDB_work_area_tag_type*) {};
    m->maps.label = [](void*, MDB_work_area_tag_type*, std::uint32_t, std::uint32_t, std::uint32_t, char* buffer,
                       std::uint32_t size) {
      std::snprintf(buffer, size, "label");
      return 0;
    };
  }
  MDB_work_area_tag_type area;
};

TEST(IndexMutation, SamplesReadUnchanged) {
  MDB_sort_context_type sort;
  sort.file = mdbtest::Mem(SampleSrt(), 7);
  ASSERT_EQ(MDB_load_sort_table(&sort, 65001, 0), 0);
  EXPECT_EQ(MDB_compare_strings(&sort, "\xC4\x81", "a", 100, 0), 0);
  mdb::ExerciseSort(&sort);

  mdbtest::OpenMdr_t m(5);
  Maps_t maps;
  maps.Attach(m.get());
  ASSERT_EQ(m.Open(SampleMdr()), 0);
  std::int32_t city = 0, region = 0, country = 0;
  ASSERT_EQ(MDB_resolve_place(m.get(), 1, 0x8001, 2, &city, &region, &country, false), 0);
  EXPECT_EQ(city, 1);
  mdb::ExerciseMdr(m.get(), 4096);

  tst::TempDir_t dir;
  const Bytes_t typ = mapfix::BuildTyp(SampleTyp());
  dir.Write("S.TYP", std::string(typ.begin(), typ.end()));
  mdb::FileLocation_t location;
  location.folder = dir.Path().wstring();
  MDB_typ_file_type t;
  ASSERT_EQ(MDB_open_typ(&t, location, "S.TYP"), 0);
  MDB_typ_cpnt_info_type p;
  ASSERT_EQ(MDB_read_typ_point(&t, 0x2F, 1, &p), 0);
  EXPECT_EQ(p.flags, 0x09);
  EXPECT_EQ(p.dayText, 0x030201u);
  mdb::ExerciseTyp(&t);
  MDB_typ_clear(&t);
}

TEST(IndexMutation, MutatedSortTablesNeverCrash) {
  std::mt19937 rng(20261215);
  const Bytes_t sample = SampleSrt();
  for (int round = 0; round < 300; ++round) {
    Bytes_t b = sample;
    Mutate(b, rng);
    MDB_sort_context_type sort;
    sort.file = mdbtest::Mem(b, round % 2 ? 3 : 4096);
    MDB_load_sort_table(&sort, round % 3 == 0 ? 1252 : round % 3 == 1 ? 936 : 65001, 0);
    mdb::ExerciseSort(&sort);
  }
}

TEST(IndexMutation, MutatedIndexesNeverCrash) {
  std::mt19937 rng(20261216);
  const Bytes_t sample = mapfix::BuildMdr(SampleMdr());
  int opened = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes_t b = sample;
    Mutate(b, rng);
    mdbtest::OpenMdr_t m(round % 2 ? 3 : 4096);
    Maps_t maps;
    maps.Attach(m.get());
    m.m_db.Add("M.MDR", b);
    if (MDB_open_mdr_file(m.get(), "M", nullptr, m.m_location) == 0) {
      ++opened;
      mdb::ExerciseMdr(m.get(), static_cast<std::uint32_t>(b.size()));
    }
  }
  EXPECT_GT(opened, 100);
}

TEST(IndexMutation, MutatedDrawTypesNeverCrash) {
  std::mt19937 rng(20261217);
  const Bytes_t sample = mapfix::BuildTyp(SampleTyp());
  tst::TempDir_t dir;
  mdb::FileLocation_t location;
  location.folder = dir.Path().wstring();
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes_t b = sample;
    Mutate(b, rng);
    dir.Write("M.TYP", std::string(b.begin(), b.end()));
    MDB_typ_file_type t;
    if (MDB_open_typ(&t, location, "M.TYP") == 0) {
      ++opened;
      mdb::ExerciseTyp(&t);
    }
    MDB_typ_clear(&t);
  }
  EXPECT_GT(opened, 0);
}

}  // namespace
