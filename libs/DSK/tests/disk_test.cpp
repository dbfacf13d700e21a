// The disk image's life: partitions added and shrunk, the block cache's
// eviction, checks and checksum correction, and write failures reported.
#include "DSK_CacheTesting.h"
#include "DSK_Exception.h"
#include "FIL_FileError.h"
#include "Helpers.h"

#include <memory>
#include <vector>

namespace {

using namespace dsktest;

dsk::DiskPtr_t NewDisk(const glo::SmartPtr_t<dsk::MemoryMedia_t>& media, const dsk::Geometry_t& g, std::uint32_t cache = 32) {
  return dsk::DiskPtr_t(new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), cache, g));
}

TEST(Disk, PartitionsFillTheGeometryAndNoMore) {
  FixedClock_t clock;
  auto media = Media();
  {
    dsk::DiskPtr_t disk = NewDisk(media, dsk::Geometry_t(4, 2, 16));
    EXPECT_THROW(disk->AddPartition(L"X", dsk::PartitionSize_t(129, 0), true), dsk::DiskFull_t);
    EXPECT_EQ(0u, media->GetBytes().size());  // a failed add writes nothing
    disk->AddPartition(L"A", dsk::PartitionSize_t(64, 0), true);
    disk->AddPartition(L"B", dsk::PartitionSize_t(16, 1), true);
    disk->AddPartition(L"C", dsk::PartitionSize_t(16, 0), true);
    EXPECT_EQ(16u, disk->GetFreeSectors());
    disk->AddPartition(L"D", dsk::PartitionSize_t(16, 0), true);  // exactly the free sectors
    EXPECT_EQ(0u, disk->GetFreeSectors());
    EXPECT_EQ(4u, disk->GetPartitionCount());
    EXPECT_THROW(disk->GetPartition(4), glo::Assert_t);
  }
  {
    auto disk = NewDisk(Media(), dsk::Geometry_t(4, 2, 16));
    for (int i = 0; i < 4; ++i) disk->AddPartition(L"P", dsk::PartitionSize_t(8, 0), true);
    EXPECT_THROW(disk->AddPartition(L"P", dsk::PartitionSize_t(8, 0), true), glo::Assert_t);
  }
  auto reopened = Open(media);
  EXPECT_EQ(4u, reopened->GetPartitionCount());
  EXPECT_EQ(L"D", reopened->GetPartition(3)->GetLabel());
}

TEST(Disk, ShrinkTakesTrailingFreeBlocksOnly) {
  FixedClock_t clock;
  auto media = Media();
  {
    dsk::DiskPtr_t disk = NewDisk(media, dsk::Geometry_t(8, 4, 64));
    dsk::PrivPartition_t* first = disk->AddPartition(L"A", dsk::PartitionSize_t(100, 0), true);
    first->Format(10);
    WriteFile(first->GetRootDirectory(), disk, L"ONE.BIN", Pattern(2000, 1));  // blocks 10-13
    disk->ShrinkLastPartition();
    EXPECT_EQ(14u, first->GetBlockCount());
    EXPECT_EQ(0u, first->GetFreeBytes());
    EXPECT_THROW(disk->ShrinkLastPartition(), dsk::DiskFull_t);
    EXPECT_EQ(2048u - 14, disk->GetFreeSectors());

    dsk::PrivPartition_t* second = disk->AddPartition(L"B", dsk::PartitionSize_t(100, 1), true);
    second->Format(6);
    WriteFile(second->GetRootDirectory(), disk, L"A.BIN", Pattern(1024, 2));  // block 6
    WriteFile(second->GetRootDirectory(), disk, L"B.BIN", Pattern(1024, 3));  // block 7
    {
      dsk::File_t a(L"A.BIN", second->GetRootDirectory(), dsk::File_t::eWrite, disk);
      a.GetEntry().Truncate(0);  // frees block 6: a gap below a used block
    }
    disk->ShrinkLastPartition();
    EXPECT_EQ(8u, second->GetBlockCount());  // block 7 stays
  }
  auto disk = Open(media);
  EXPECT_EQ(14u, disk->GetPartition(0)->GetBlockCount());
  EXPECT_EQ(8u, disk->GetPartition(1)->GetBlockCount());
  EXPECT_EQ(2048u - 14 - 16, disk->GetFreeSectors());
  EXPECT_EQ(Pattern(1024, 3), ReadFile(disk->GetPartition(1)->GetRootDirectory(), disk, L"B.BIN"));
  EXPECT_EQ(Pattern(2000, 1), ReadFile(disk->GetPartition(0)->GetRootDirectory(), disk, L"ONE.BIN"));
}

TEST(Cache, LeastRecentlyUsedBlockIsWrittenBackFirst) {
  auto media = Media();
  dsk::Cache_t cache(dsk::MediaPtr_t(media.Get()), 0, 0, 8, 100, 0);
  Bytes block(512, 0);
  for (std::uint32_t n = 0; n < 8; ++n) {
    block[0] = static_cast<std::uint8_t>(n + 1);
    cache.WriteBlock(n, block.data());
  }
  EXPECT_EQ(0u, media->GetWriteCount());
  cache.GetBlock(0);   // block 0 becomes the most recent: block 1 leaves next
  cache.GetBlock(20);  // a ninth block
  // Block 1 went back together with the dirty blocks right behind it, in one
  // write after the 0xFF filler in front of it; block 0 stayed.
  EXPECT_EQ(2u, media->GetWriteCount());
  ASSERT_EQ(8u * 512, media->GetBytes().size());
  EXPECT_EQ(0xFF, media->GetBytes()[0]);
  for (std::uint32_t n = 1; n < 8; ++n) EXPECT_EQ(n + 1, media->GetBytes()[n * 512]);
  cache.Flush();
  EXPECT_EQ(3u, media->GetWriteCount());
  EXPECT_EQ(1, media->GetBytes()[0]);
  // A sequential reader gets the blocks ahead in one read.
  auto bytes = Media(Pattern(64 * 512, 1), true);
  dsk::Cache_t reader(dsk::MediaPtr_t(bytes.Get()), 0, 0, 8, 64, 0);
  for (std::uint32_t n = 0; n < 64; ++n) {
    ASSERT_EQ(Bytes(bytes->GetBytes().begin() + n * 512, bytes->GetBytes().begin() + (n + 1) * 512),
              Bytes(reader.GetBlock(n), reader.GetBlock(n) + 512)) << n;
  }
}

// Caches that share a budget hold about the budget together however many
// there are, still read what the medium holds, and give their part back
// when they go; on its own a cache fills up to its capacity.
TEST(Cache, CachesSharingABudgetKeepToItTogether) {
  constexpr std::uint32_t kCaches = 20, kBlocks = 64;
  const Bytes pattern = Pattern(kBlocks * 512, 2);
  dsk::CacheBudget_t budget(16 * 512);
  {
    std::vector<std::unique_ptr<dsk::Cache_t>> caches;
    std::vector<glo::SmartPtr_t<dsk::MemoryMedia_t>> media;
    for (std::uint32_t c = 0; c < kCaches; ++c) {
      media.push_back(Media(pattern, true));
      caches.push_back(std::make_unique<dsk::Cache_t>(dsk::MediaPtr_t(media.back().Get()), 0, 0, kBlocks, kBlocks, 0));
      caches.back()->ShareBudget(&budget);
      // Every block, in order, as a reader of a run reads them.
      for (std::uint32_t n = 0; n < kBlocks; ++n) {
        ASSERT_EQ(Bytes(pattern.begin() + n * 512, pattern.begin() + (n + 1) * 512),
                  Bytes(caches.back()->GetBlock(n), caches.back()->GetBlock(n) + 512))
            << c << " " << n;
      }
    }
    // The budget and a floor of a few blocks a cache; alone each held 64.
    EXPECT_LE(budget.GetUsed(), 16u * 512 + kCaches * dsk::Cache_t::kBlocksPastBudget * 512);
    EXPECT_GE(dsk::CacheBudgetProbe_t::GetPeak(budget), budget.GetUsed());
    // Held between their uses, all but the last give up what is past the
    // budget, so that the floor is that of the one being read alone.
    for (std::uint32_t c = 0; c + 1 < kCaches; ++c) caches[c]->GiveUpBlocks();
    EXPECT_LE(budget.GetUsed(), 16u * 512 + dsk::Cache_t::kBlocksPastBudget * 512);
    for (std::uint32_t c = 0; c < kCaches; c += 7) {
      for (const std::uint32_t n : {0u, kBlocks - 1}) {
        EXPECT_EQ(Bytes(pattern.begin() + n * 512, pattern.begin() + (n + 1) * 512),
                  Bytes(caches[c]->GetBlock(n), caches[c]->GetBlock(n) + 512))
            << c << " " << n;
      }
    }
    caches.clear();
  }
  EXPECT_EQ(budget.GetUsed(), 0u);
}

// A cache of a writable medium gives up no block that is not written yet:
// those are the medium's bytes to be. Once written back they may go.
TEST(Cache, BlocksNotWrittenBackAreNotGivenUp) {
  auto media = Media(Bytes(4 * 512, 0x11), false);
  dsk::CacheBudget_t budget(512);
  dsk::Cache_t cache(dsk::MediaPtr_t(media.Get()), 0, 0, 8, 4, 0);
  cache.ShareBudget(&budget);
  for (std::uint32_t n = 0; n < 2; ++n) cache.WriteBlock(n, Bytes(512, static_cast<std::uint8_t>(n + 1)).data());
  ASSERT_TRUE(budget.IsExceeded());
  cache.GiveUpBlocks();
  EXPECT_EQ(budget.GetUsed(), 2u * 512);
  EXPECT_EQ(media->GetWriteCount(), 0u);
  cache.Flush();
  cache.GiveUpBlocks();
  EXPECT_EQ(budget.GetUsed(), 512u);
  for (std::uint32_t n = 0; n < 2; ++n) {
    EXPECT_EQ(cache.GetBlock(n)[0], n + 1) << n;
    EXPECT_EQ(media->GetBytes()[n * 512], n + 1) << n;
  }
}

TEST(Cache, ReadOnlyMediumAndBlocksPastTheEnd) {
  auto media = Media(Bytes(700, 0x11), true);
  dsk::Cache_t cache(dsk::MediaPtr_t(media.Get()), 0, 1, 8, 2, 0);
  Bytes block(1024);
  cache.ReadBlock(0, block.data());
  EXPECT_EQ(Bytes(700, 0x11), Bytes(block.begin(), block.begin() + 700));
  EXPECT_EQ(Bytes(324, 0xFF), Bytes(block.begin() + 700, block.end()));
  cache.ReadBlock(1, block.data());
  EXPECT_EQ(Bytes(1024, 0xFF), block);
  EXPECT_THROW(cache.ReadBlock(2, block.data()), fil::BadFile_t);  // would grow the partition
  EXPECT_THROW(cache.ReadBlock(3, block.data()), glo::Assert_t);
  EXPECT_THROW(cache.WriteBlock(0, block.data()), fil::BadFile_t);
}

TEST(Cache, ChecksumByteKeepsTheImageSumThroughWrites) {
  FixedClock_t clock;
  auto media = Media();
  {
    auto disk = NewDisk(media, dsk::Geometry_t(4, 4, 16));
    auto* p = disk->AddPartition(L"A", dsk::PartitionSize_t(120, 0), true);
    p->FormatDefault();
    WriteFile(p->GetRootDirectory(), disk, L"DATA.BIN", Pattern(20000, 4));
  }
  const std::uint8_t before = fixture::image::Sum(media->GetBytes());
  for (std::uint32_t cache : {2u, 8u}) {  // with and without evictions
    {
      auto disk = Open(media, cache);
      dsk::File_t f(L"DATA.BIN", disk->GetPartition(0)->GetRootDirectory(), dsk::File_t::eWrite, disk);
      const Bytes other = Pattern(15000, cache);
      f.Seek(1000);
      f.Write(other.data(), static_cast<std::uint32_t>(other.size()));
    }
    EXPECT_EQ(before, fixture::image::Sum(media->GetBytes())) << cache;
  }
}

TEST(Disk, FailedWritesAreReportedByFlushNotLost) {
  FixedClock_t clock;
  auto media = Media();
  auto disk = NewDisk(media, dsk::Geometry_t(4, 4, 16));
  auto* p = disk->AddPartition(L"A", dsk::PartitionSize_t(120, 0), true);
  p->FormatDefault();
  disk->Flush();
  media->SetWriteFailure(true);
  WriteFile(p->GetRootDirectory(), disk, L"X.BIN", Pattern(512, 5));  // stays in the cache
  EXPECT_THROW(disk->Flush(), fil::MediaUnavailable_t);
  media->SetWriteFailure(false);
  disk->Flush();
  auto copy = Open(Media(media->GetBytes()));
  EXPECT_EQ(Pattern(512, 5), ReadFile(copy->GetPartition(0)->GetRootDirectory(), copy, L"X.BIN"));
}

TEST(Disk, FailedEvictionFailsTheOperationAndKeepsTheBlock) {
  FixedClock_t clock;
  auto media = Media();
  auto disk = NewDisk(media, dsk::Geometry_t(4, 4, 16), 2);
  auto* p = disk->AddPartition(L"A", dsk::PartitionSize_t(120, 0), true);
  p->FormatDefault();
  {
    dsk::File_t f(L"Y.BIN", p->GetRootDirectory(), dsk::File_t::eWrite, disk);
    const Bytes first = Pattern(512, 6);
    f.Write(first.data(), 512);
    media->SetWriteFailure(true);
    const Bytes more = Pattern(8 * 512, 7);
    EXPECT_THROW(f.Write(more.data(), static_cast<std::uint32_t>(more.size())), fil::MediaUnavailable_t);
    EXPECT_EQ(512u, f.GetSize());
    media->SetWriteFailure(false);
  }
  disk->Flush();
  auto copy = Open(Media(media->GetBytes()));
  EXPECT_EQ(Pattern(512, 6), ReadFile(copy->GetPartition(0)->GetRootDirectory(), copy, L"Y.BIN"));
}

}  // namespace
