// Bounded random mutation of a sort table, an MDR index and a draw-type
// file: no crash, no hang, no read outside the buffer (the sanitizers watch).
#include "MDB_Map.h"
#include "MdrTest.h"
#include "SrtFix.h"
#include "TempDir.h"
#include "TypFix.h"
#include "IndexSamples.h"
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
  // An edit can cut the buffer to nothing, and the remainder by its size would then divide by
  // zero, so the loop ends on an empty buffer.
  for (int i = 0; i < edits && !b.empty(); ++i) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 4) {
      case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: b[at] = kValues[rng() % 6]; break;
      case 2: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      default:
        // Cuts are kept rare, about 1 edit in 32, because a short buffer hides the damage done
        // further back. Otherwise this case changes nothing.
        if (rng() % 8 == 0) b.resize(at);
        break;
    }
  }
}

// Maps of the family: one work area whose LBL holds a country and a region.
struct Maps_t {
  Maps_t() {
    mapfix::LeWriter_t lbl;
    // The country record is the 3 bytes at 16. The region record is the 5 bytes at 19: country
    // number 1, then a 24-bit value. The headers below repeat these offsets and sizes and must
    // change with them.
    lbl.Zeros(16).U24(0x111).U16(1).U24(0x222);
    area.lbl = mdbtest::Mem(lbl.Bytes(), 7);
    area.lblHeader.countries = {16, 3, 3, 1, 0};
    area.lblHeader.regions = {19, 5, 5, 1, 0};
  }
  void Attach(MDB_mdr_file_type* m) {
    // The callbacks get back to this object through a plain pointer, so it must not move or end
    // while the index is being read.
    m->maps.user = this;
    m->maps.open = [](void* user, MDB_mdr_file_type*, std::uint32_t mapIndex, MDB_work_area_tag_type** map) {
      // Maps 1 and 2 share one work area. Any other number fails, as a damaged map number may ask
      // for one.
      if (mapIndex == 0 || mapIndex > 2) return 1;
      *map = &static_cast<Maps_t*>(user)->area;
      return 0;
    };
    // Nothing to release: the area is a member and serves both map numbers.
    m->maps.close = [](void*, MDB_mdr_file_type*, MDB_work_area_tag_type*) {};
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
  sort.file = mdbtest::Mem(mdbtest::SampleSrt(), 7);
  ASSERT_EQ(MDB_load_sort_table(&sort, 65001, 0), 0);
  // The bytes C4 81 are U+0101, an a with a macron, in UTF-8 (code page 65001). The sample table
  // ranks it equal to a plain a here.
  EXPECT_EQ(MDB_compare_strings(&sort, "\xC4\x81", "a", 100, 0), 0);
  mdb::ExerciseSort(&sort);

  mdbtest::OpenMdr_t m(5);
  Maps_t maps;
  maps.Attach(m.get());
  ASSERT_EQ(m.Open(mdbtest::SampleMdr()), 0);
  std::int32_t city = 0, region = 0, country = 0;
  ASSERT_EQ(MDB_resolve_place(m.get(), 1, 0x8001, 2, &city, &region, &country, false), 0);
  EXPECT_EQ(city, 1);
  mdb::ExerciseMdr(m.get(), 4096);

  tst::TempDir_t dir;
  const Bytes_t typ = mapfix::BuildTyp(mdbtest::SampleTyp());
  // Draw types are opened by folder and name, so the bytes go to a real file. Building the string
  // from iterators keeps the zero bytes.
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
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261215);
  const Bytes_t sample = mdbtest::SampleSrt();
  for (int round = 0; round < 300; ++round) {
    Bytes_t b = sample;
    Mutate(b, rng);
    MDB_sort_context_type sort;
    sort.file = mdbtest::Mem(b, round % 2 ? 3 : 4096);
    // View size alternates and the code page changes every round, so six rounds cover each
    // pairing. The result is ignored on purpose: the exercise also runs on a context whose load
    // failed.
    MDB_load_sort_table(&sort, round % 3 == 0 ? 1252 : round % 3 == 1 ? 936 : 65001, 0);
    mdb::ExerciseSort(&sort);
  }
}

TEST(IndexMutation, MutatedIndexesNeverCrash) {
  std::mt19937 rng(20261216);
  const Bytes_t sample = mapfix::BuildMdr(mdbtest::SampleMdr());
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
  // Without this the test could pass while nearly every damaged file was refused at opening and
  // the readers behind it never ran.
  EXPECT_GT(opened, 100);
}

TEST(IndexMutation, MutatedDrawTypesNeverCrash) {
  std::mt19937 rng(20261217);
  const Bytes_t sample = mapfix::BuildTyp(mdbtest::SampleTyp());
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
    // Runs after a failed open too, and before the next round writes the same file name again.
    MDB_typ_clear(&t);
  }
  EXPECT_GT(opened, 0);
}

}  // namespace
