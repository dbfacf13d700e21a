// Bounded random mutation of a complete map, plain and in a container: no
// crash, no hang, no read outside the buffer (the sanitizers watch).
#include "MDB_Map.h"
#include "MdbTest.h"
#include "SampleMap.h"
#include "impl/MDB_Exercise.h"

#include <gtest/gtest.h>

#include <random>

using mapfix::Bytes_t;

namespace {

// Makes one to eight edits, since the count is 1 plus a remainder of 8. An edit overwrites a byte
// with a random or an extreme value, flips one bit, or reaches the last branch, which cuts the
// buffer one time in eight and otherwise changes nothing.
void Mutate(Bytes_t& b, std::mt19937& rng) {
  static const std::uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
  const int edits = 1 + static_cast<int>(rng() % 8);
  // The empty check must run before each edit: a cut at position 0 leaves no bytes, and the next
  // position would then be a remainder by zero.
  for (int i = 0; i < edits && !b.empty(); ++i) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 4) {
      case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
      case 1: b[at] = kValues[rng() % 6]; break;
      case 2: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      default:
        if (rng() % 8 == 0) b.resize(at);  // now and then a truncated file
        break;
    }
  }
}

}  // namespace

TEST(Mutation, SampleMapOpensUnchanged) {
  for (bool container : {false, true}) {
    mdb::MemoryDatabase_t db(7);
    if (container) db.Add("S1.WDP", mdbtest::SampleContainer());
    else
      for (const auto& p : mdbtest::SampleParts()) db.Add("S1." + p.extension, p.build(0));
    mdb::FileLocation_t location;
    location.database = &db;
    MDB_work_area_tag_type map;
    ASSERT_EQ(MDB_open_map(&map, "S1", nullptr, location), 0);
    EXPECT_TRUE(map.dem.file);
    EXPECT_TRUE(map.dem.tables[1][1].present);
    MDB_huffman_table_type table;
    ASSERT_EQ(MDB_load_huffman_table(&map, 4, &table), 0);  // read fresh, owned by the table
    std::uint32_t symbol = 0, length = 0;
    ASSERT_EQ(MDB_huffman_lookup(&table, 0xE0000000u, &symbol, &length), 0);
    EXPECT_EQ(symbol, static_cast<std::uint32_t>('d'));
    MDB_release_huffman_table(&table);
    mdb::ExerciseMap(&map);
    MDB_close_map_files(&map);
  }
}

TEST(Mutation, MutatedMapsNeverCrash) {
  // The fixed seed and the plain remainders make each run try the same mutations, so a failing
  // round can be repeated.
  std::mt19937 rng(20261214);
  const Bytes_t container = mdbtest::SampleContainer();
  const auto parts = mdbtest::SampleParts();
  // Counts the maps that still open. If the library refused them all, the rounds would pass
  // without reading anything, so the check after the loop demands at least one.
  int opened = 0;
  for (int round = 0; round < 600; ++round) {
    // The 3 or 7 follows the parity of the round and the container every third round, so the two
    // mix: of the 200 container rounds, 100 get each value.
    mdb::MemoryDatabase_t db(round % 2 ? 3 : 7);
    if (round % 3 == 0) {
      Bytes_t b = container;
      Mutate(b, rng);
      db.Add("M1.WDP", b);
    } else {
      // One part per round is damaged and the others stay whole, so a reader gets past the intact
      // files and reaches the damaged one.
      const std::size_t victim = rng() % parts.size();
      for (std::size_t i = 0; i < parts.size(); ++i) {
        Bytes_t b = parts[i].build(0);
        if (i == victim) Mutate(b, rng);
        db.Add("M1." + parts[i].extension, b);
      }
    }
    mdb::FileLocation_t location;
    location.database = &db;
    MDB_work_area_tag_type map;
    if (MDB_open_map(&map, "M1", nullptr, location) == 0) {
      ++opened;
      mdb::ExerciseMap(&map);
    }
    // Runs after a failed open too, so closing has to cope with a work area that was opened only
    // in part.
    MDB_close_map_files(&map);
  }
  EXPECT_GT(opened, 0);
}

// Maps with objects: every reader of points, lines, areas, extended objects,
// extra data, lists and road references over mutated RGN and TRE files.
#include "ObjSample.h"
#include "impl/MDB_ExerciseObjects.h"

// Reads the same sample that the next test mutates, and shows that it is fully readable before any
// damage.
TEST(Mutation, ObjectMapReadsWholeUnchanged) {
  mdbtest::ObjMap_t map(mdbtest::sample::SampleObjMap(), 7);
  ASSERT_EQ(0, map.OpenResult());
  // Every object of the lowest subdivisions is there.
  for (std::uint16_t n : {2, 3}) {
    MDB_point_record_type p;
    p.subdivision = n;
    for (std::uint16_t i = 1; i <= 3; ++i) {
      p.indexWord = i;
      EXPECT_EQ(0, MDB_read_point(map.get(), &p, nullptr)) << n << " " << i;
    }
    MDB_extra_data_type extra;
    // The flag in the index word selects the extended objects, which are numbered from 1 again
    // beside the classic ones.
    p.indexWord = MDB_INDEX_EXTENDED | 1;
    ASSERT_EQ(0, MDB_read_point(map.get(), &p, &extra));
    EXPECT_EQ(7, extra.kind);
    MDB_span_cursor_type sc;
    MDB_span_type span;
    ASSERT_EQ(0, MDB_first_span(map.get(), &extra, &sc, &span));
    EXPECT_EQ(900, span.start);
    for (std::uint16_t i = 2; i <= 4; ++i) {
      p.indexWord = MDB_INDEX_EXTENDED | i;
      EXPECT_EQ(0, MDB_read_point(map.get(), &p, nullptr)) << n << " " << i;
    }
    EXPECT_EQ(0x10D, p.type);  // retyped by its field 5
    EXPECT_EQ(14, p.subtype);
    MDB_line_wrapper_type l;
    l.line.subdivision = n;
    for (std::uint16_t i : {1, 2, MDB_INDEX_EXTENDED | 1}) {
      l.line.indexWord = i;
      EXPECT_EQ(0, MDB_read_line(map.get(), &l, MDB_WANT_ALL_POINTS, nullptr)) << n << " " << i;
    }
    MDB_object_record_type a;
    a.subdivision = n;
    for (std::uint16_t i : {1, MDB_INDEX_EXTENDED | 1}) {
      a.indexWord = i;
      EXPECT_EQ(0, MDB_read_area(map.get(), &a, MDB_WANT_ALL_POINTS, &extra)) << n << " " << i;
    }
    // extra is shared by both area reads, so it now holds what the last one, the extended area,
    // left in it.
    EXPECT_EQ(16, extra.kind);
  }
  mdb::ExerciseObjects(map.get());
}

TEST(Mutation, MutatedObjectMapsNeverCrash) {
  std::mt19937 rng(4401);
  const mdbtest::ObjMapFiles_t files = mdbtest::sample::SampleObjMap();
  const Bytes_t tre = mapfix::BuildObjTre(files.map);
  const Bytes_t rgn = mapfix::BuildObjRgn(files.map);
  for (int round = 0; round < 400; ++round) {
    mdb::MemoryDatabase_t db(1 + rng() % 9);
    Bytes_t t = tre, r = rgn;
    // Each round damages one of the two files: the TRE in 134 of the 400 rounds, the RGN in the
    // other 266. The LBL stays intact.
    if (round % 3 == 0) Mutate(t, rng);
    else Mutate(r, rng);
    db.Add("M1.TRE", t);
    db.Add("M1.RGN", r);
    db.Add("M1.LBL", mapfix::BuildLbl({}));
    mdb::FileLocation_t location;
    location.database = &db;
    auto map = std::make_unique<MDB_work_area_tag_type>();
    if (MDB_open_map(map.get(), "M1", nullptr, location) == 0) mdb::ExerciseObjects(map.get());
    MDB_close_map_files(map.get());
  }
}
