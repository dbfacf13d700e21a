// Geometry, partition sizes, plans and the default root directory size.
#include "DSK_Exception.h"
#include "DSK_Format.h"
#include "DSK_Partition.h"
#include "DSK_Sizing.h"

#include <gtest/gtest.h>

namespace {

struct GeometryCase {
  std::uint64_t bytes;
  int spt, heads, cylinders;  // 0: glo::OutOfRange_t
};

TEST(Sizing, GeometryFromByteSize) {
  const std::vector<GeometryCase> cases{
      {511, 0, 0, 0},                            // nothing shrinks below 1 × 1 × 1
      {512, 1, 1, 1},
      {1024 * 512, 1, 1, 1024},
      {1025 * 512, 2, 1, 512},                   // 1 × 1 × 1024, then 2 × 1 × 513, shrunk
      {(std::uint64_t{1} << 32) - 512, 32, 256, 1023},
      {std::uint64_t{1} << 32, 32, 256, 1024},   // the largest reachable
      {(std::uint64_t{1} << 32) + 512, 0, 0, 0}, // 64-bit sizes reach the growth limit
  };
  for (const GeometryCase& c : cases) {
    if (c.spt == 0) {
      EXPECT_THROW(dsk::Geometry_t{c.bytes}, glo::OutOfRange_t) << c.bytes;
      continue;
    }
    const dsk::Geometry_t g(c.bytes);
    EXPECT_EQ(c.spt, g.GetSectorsPerTrack()) << c.bytes;
    EXPECT_EQ(c.heads, g.GetHeads()) << c.bytes;
    EXPECT_EQ(c.cylinders, g.GetCylinders()) << c.bytes;
    EXPECT_LE(g.GetCapacity(), c.bytes / 512);
  }
  EXPECT_THROW(dsk::Geometry_t(0, 1, 1), glo::Assert_t);
}

TEST(Sizing, PartitionSizeFromSectors) {
  const std::vector<std::tuple<std::uint64_t, int, int>> cases{
      {65535, 65535, 0}, {65536, 32768, 1}, {70000, 35000, 1}, {1, 1, 0}, {std::uint64_t{1} << 23, 32768, 8}};
  for (const auto& [sectors, blocks, e] : cases) {
    const dsk::PartitionSize_t size(sectors);
    EXPECT_EQ(blocks, size.GetBlocks()) << sectors;
    EXPECT_EQ(e, size.GetBlockExponent()) << sectors;
  }
}

struct PlanCase {
  std::vector<std::uint64_t> sizes;
  int e;
  int total, directory;  // total 0: dsk::DiskFull_t
};

TEST(Sizing, PlanForFileSizes) {
  const std::vector<PlanCase> cases{
      {{10000}, 0, 30, 10},            // 20 blocks, 1 + 8 + 1 records in 10 sectors
      {{}, 0, 9, 9},                   // only the root: 8 reserved + its own record
      {{0, 0}, 0, 11, 11},             // empty files still take a record each
      {{10000}, 2, 8, 3},              // 5 blocks of 4 sectors; 10 sectors → 3 blocks
      {{241 * 512}, 0, 252, 11},       // two records for 241 blocks
      {{65535ull * 512}, 0, 0, 0},     // the file fits, file plus directory does not
      {{65536ull * 512}, 0, 0, 0},     // the file alone is too large
  };
  for (const PlanCase& c : cases) {
    if (c.total == 0) {
      EXPECT_THROW(dsk::PartitionParams_t(c.sizes, static_cast<std::uint8_t>(c.e)), dsk::DiskFull_t);
      continue;
    }
    const dsk::PartitionParams_t plan(c.sizes, static_cast<std::uint8_t>(c.e));
    EXPECT_EQ(c.total, plan.GetTotalBlocks());
    EXPECT_EQ(c.directory, plan.GetDirectoryBlocks());
  }
  // The directory itself needs a second own record past 240 blocks.
  const dsk::PartitionParams_t many(std::vector<std::uint64_t>(300, 1), 0);
  EXPECT_EQ(300 + 300 + 8 + 2, many.GetTotalBlocks());
}

TEST(Sizing, BlockExponentFromBytes) {
  for (auto [bytes, e] : std::vector<std::pair<std::uint32_t, int>>{{512, 0}, {1023, 0}, {1024, 1}, {2048, 2}, {4096, 3}, {65536, 7}}) {
    EXPECT_EQ(e, dsk::BlockExponentOf(bytes)) << bytes;
  }
  EXPECT_EQ(3, dsk::PartitionParams_t::ForBlockSize({10000}, 4096).GetBlockExponent());
}

TEST(Sizing, BestPlan) {
  // One 10,000-byte file: e = 0 needs 30 sectors, every larger block more.
  const dsk::PartitionParams_t small = dsk::PartitionParams_t::Best({10000});
  EXPECT_EQ(0, small.GetBlockExponent());
  EXPECT_EQ(30u, small.GetSectors());
  // 100 MB starts at e = 2 (195313 sectors): e = 4 and 5 and 6 all need
  // 195392 sectors, fewer than e = 2 (195532) and 3 (195432); the tie keeps 4.
  const dsk::PartitionParams_t big = dsk::PartitionParams_t::Best({100'000'000});
  EXPECT_EQ(4, big.GetBlockExponent());
  EXPECT_EQ(12212, big.GetTotalBlocks());
  EXPECT_THROW(dsk::PartitionParams_t::Best({5'000'000'000ull}), dsk::ExceededMaxDiskSize_t);
}

TEST(Sizing, DefaultRootDirectory) {
  EXPECT_EQ(100, dsk::DefaultDirectoryBlocks(512, 1000));   // 240 is 0.24 of the blocks; 100 is exactly 0.1
  EXPECT_EQ(240, dsk::DefaultDirectoryBlocks(512, 2400));
  EXPECT_EQ(30, dsk::DefaultDirectoryBlocks(4096, 51200));  // 240 sectors in 8-sector blocks
  EXPECT_EQ(4, dsk::DefaultDirectoryBlocks(512, 40));
}

}  // namespace
