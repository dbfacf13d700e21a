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
  std::mt19937 rng(20261214);
  const Bytes_t container = mdbtest::SampleContainer();
  const auto parts = mdbtest::SampleParts();
  int opened = 0;
  for (int round = 0; round < 600; ++round) {
    mdb::MemoryDatabase_t db(round % 2 ? 3 : 7);
    if (round % 3 == 0) {
      Bytes_t b = container;
      Mutate(b, rng);
      db.Add("M1.WDP", b);
    } else {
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
    MDB_close_map_files(&map);
  }
  EXPECT_GT(opened, 0);
}
