// The image descriptor: geometry choice, relayout, loading hand-built
// images (plain, scrambled, with gaps), checksum state and bad input.
#include "Helpers.h"
#include "IMG_FileBuffer.h"
#include "IMG_FileIO.h"
#include "IMG_ImageDescriptor.h"

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

using namespace imgtest;
using fixture::image::File;

// A computer file of that size; sparse, so large sizes cost nothing.
IMG_FileDescriptorPtr SizedFile(const tst::TempDir_t& dir, const std::string& name, std::uint64_t size) {
  const auto path = dir.Path(name);
  WriteBytes(path.string(), {});
  std::filesystem::resize_file(path, size);
  return IMG_FileDescriptor::FromDiskFile(path.c_str());
}

TEST(ImgGeometry, ChoosesTemplateAndBlockSizeBySizingMode) {
  tst::TempDir_t dir;
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::int32_t mode, templateIndex;
    int expectTemplate;
    std::uint32_t expectExponent, expectTotal, expectRoot;
  } cases[] = {
      // 2048-byte blocks need exactly as many bytes as 1024-byte ones and lose.
      {{1000000}, 1, 15, 0, 1, 1024, 7},
      {{1000000}, 2, 15, 0, 6, 32, 1},
      {{52428800}, 1, 15, 8, 5, 4096, 1},
      // Kept template 9 (128 MiB): the smallest footprint in it.
      {{1000000}, 0, 9, 9, 1, 65535, 7},
      // Many small files: one record each, so the directory grows.
      {std::vector<std::uint64_t>(300, 100), 1, 15, 0, 0, 2048, 311},
  };
  for (const Case& c : cases) {
    std::vector<IMG_FileDescriptorPtr> files;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) files.push_back(SizedFile(dir, "f" + std::to_string(i), c.sizes[i]));
    IMG_ImageDescriptor d;
    d.SetPath(dir.Path("x.img").c_str());
    d.Relayout(files, c.mode, c.templateIndex);
    const IMG_BootRecord& h = d.GetBootRecord();
    const std::string what = std::to_string(c.sizes[0]) + " mode " + std::to_string(c.mode);
    EXPECT_EQ(c.expectTemplate, h.GetTemplateIndex()) << what;
    EXPECT_EQ(c.expectExponent, h.GetBlockExponent()) << what;
    EXPECT_EQ(c.expectTotal, h.GetTotalBlocks()) << what;
    const auto& root = d.Files().front();
    EXPECT_EQ(c.expectRoot * d.GetBlockSize(), root->GetSize()) << what;
    EXPECT_EQ((c.expectRoot << h.GetBlockExponent()) - 8, d.GetCapacity()) << what;
    // Root blocks first, then every file's blocks in order without gaps.
    std::vector<std::uint32_t> all;
    for (const auto& f : d.Files()) f->GetBlocks(all);
    for (std::uint32_t i = 0; i < all.size(); ++i) ASSERT_EQ(i, all[i]) << what;
    EXPECT_EQ(all.size(), d.GetAllocationTable().GetUsedCount()) << what;
  }
}

TEST(ImgGeometry, NoFitFailsWithNotEnoughBlocks) {
  tst::TempDir_t dir;
  IMG_ImageDescriptor d;
  d.SetPath(dir.Path("x.img").c_str());
  EXPECT_EQ(23, CodeOf([&] { d.Relayout({SizedFile(dir, "big", 5u << 20)}, 0, 0); }));
  const auto half = SizedFile(dir, "half", 0x7FFFFFFF);
  EXPECT_EQ(23, CodeOf([&] { d.Relayout({half, half, half}, 1, 15); }));
}

TEST(ImgGeometry, ComputeLayoutCountsRecordsAndTheBootArea) {
  tst::TempDir_t dir;
  IMG_ImageDescriptor d;
  std::uint32_t need = 0, root = 0;
  d.ComputeLayout(1024, {SizedFile(dir, "a", 1000000)}, need, root);
  EXPECT_EQ(984u, need);
  EXPECT_EQ(7u, root);
  // 241 blocks of 512 bytes: two records + 8 reserved + 1.
  d.ComputeLayout(512, {SizedFile(dir, "b", 241 * 512)}, need, root);
  EXPECT_EQ(241u + 11, need);
  EXPECT_EQ(11u, root);
}

TEST(ImgRelayout, AnEmptyListKeepsOrTakesTheTemplate) {
  IMG_ImageDescriptor d;
  d.SetPath("/nowhere.img");
  d.Relayout({}, 1, 15);
  EXPECT_EQ(4, d.GetBootRecord().GetTemplateIndex());
  ASSERT_EQ(1u, d.Files().size());
  const IMG_Record& r = *d.Files()[0]->Records()[0];
  EXPECT_EQ(16u * 2048, d.Files()[0]->GetSize());
  EXPECT_EQ(3, r[16]);
  EXPECT_EQ("           ", std::string(reinterpret_cast<const char*>(r.data() + 1), 11));
  std::vector<std::uint32_t> blocks;
  d.Files()[0]->GetBlocks(blocks);
  EXPECT_EQ(16u, blocks.size());
  EXPECT_EQ(16u * 4 - 8, d.GetCapacity());
  EXPECT_EQ(1u, d.GetRecordsInUse());

  d.Relayout({}, 1, 9);
  EXPECT_EQ(9, d.GetBootRecord().GetTemplateIndex());
  EXPECT_EQ(7u, d.GetBootRecord().GetBlockExponent());
  // Root blocks from the header before the change: 8192 >> (2 + 7).
  EXPECT_EQ(16u * 65536, d.Files()[0]->GetSize());
}

// Writes the bytes to a file and loads them into a fresh descriptor.
struct Loaded {
  tst::TempDir_t dir;
  std::string path = dir.Path("hand.img").string();
  std::shared_ptr<IMG_FileIO> io = std::make_shared<IMG_FileIO>();
  IMG_ImageDescriptor d;

  explicit Loaded(const Bytes& bytes) {
    WriteBytes(path, bytes);
    Load();
  }
  void Load() {
    io->OpenReader(path.c_str(), 0, false);
    d.SetPath(path.c_str());
    d.Load(io);
  }
  int LoadCode() {
    return CodeOf([&] { Load(); });
  }
};

HandImage TwoFiles() {
  HandImage h;
  h.files.push_back(File{"ROADS", "IMG", Pattern(5000, 1), 0});
  h.files.push_back(File{"INDEX", "MPS", Pattern(100, 2), 0});
  return h;
}

TEST(ImgLoad, ReadsAHandBuiltImage) {
  const HandImage h = TwoFiles();
  Loaded l(h.Build());
  ASSERT_EQ(3u, l.d.Files().size());
  EXPECT_TRUE(l.d.Files()[0]->IsDirectory());
  EXPECT_EQ("ROADS   .IMG", l.d.Files()[1]->GetKey());
  EXPECT_EQ(5000u, l.d.Files()[1]->GetSize());
  std::vector<std::uint32_t> blocks;
  l.d.Files()[1]->GetBlocks(blocks);
  EXPECT_EQ((std::vector<std::uint32_t>{16, 17, 18}), blocks);
  EXPECT_EQ(16u + 3 + 1, l.d.GetAllocationTable().GetUsedCount());
  EXPECT_EQ(16u, l.d.GetAllocationTable().GetFirstAllocatable());
  EXPECT_EQ(3u, l.d.GetRecordsInUse());
  EXPECT_EQ(56u, l.d.GetCapacity());
  EXPECT_FALSE(l.d.IsScrambled());
  // The builder writes every block up to the last, so the image is not compact.
  EXPECT_FALSE(l.d.IsCompact());
  // Files and a checksum total of 0: the stored checksum cannot be used.
  EXPECT_TRUE(l.d.IsChecksumStale());
  std::vector<IMG_FileDescriptorPtr> plain;
  l.d.GetFiles(plain, false);
  EXPECT_EQ(2u, plain.size());
}

TEST(ImgLoad, AScrambledImageSwitchesTheReaderToUnscramble) {
  const HandImage h = TwoFiles();
  Bytes bytes = h.Build();
  const Bytes plain = bytes;
  for (auto& v : bytes) v ^= IMG_kScrambleValue;
  Loaded l(bytes);
  EXPECT_TRUE(l.d.IsScrambled());
  EXPECT_TRUE(l.io->IsReadScrambled());
  ASSERT_EQ(3u, l.d.Files().size());
  EXPECT_TRUE(l.d.Files()[2]->IsScrambled());
  IMG_FileBuffer block(2048);
  l.io->ReadAt(block, 16 * 2048);
  EXPECT_EQ(Slice(plain, 16 * 2048, 2048), Bytes(block.Data(), block.Data() + 2048));
}

TEST(ImgLoad, UnusedRecordsBetweenFilesAreSkippedButTakeRoom) {
  HandImage h = TwoFiles();
  h.rootBlocks = 3;  // 12 sectors: 8 reserved + 4 records
  Bytes bytes = h.Build();
  // Sectors 8-10 hold root, ROADS, INDEX. Move INDEX to 11 behind an unused
  // record of zeros.
  std::memcpy(bytes.data() + 11 * 512, bytes.data() + 10 * 512, 512);
  std::memset(bytes.data() + 10 * 512, 0, 512);
  {
    Loaded l(bytes);
    ASSERT_EQ(3u, l.d.Files().size());
    EXPECT_EQ("INDEX   .MPS", l.d.Files()[2]->GetKey());
    EXPECT_EQ(4u, l.d.GetCapacity());
  }
  // One more unused record pushes INDEX past the capacity: it is not read.
  HandImage h2 = TwoFiles();
  h2.rootBlocks = 4;
  Bytes more = h2.Build();
  std::memcpy(more.data() + 12 * 512, more.data() + 10 * 512, 512);
  std::memset(more.data() + 10 * 512, 0, 1024);
  // Tell the root entry it has only three blocks.
  more[8 * 512 + 12] = 0x00;
  more[8 * 512 + 13] = 0x18;  // 3 × 2048
  more[8 * 512 + 32 + 6] = more[8 * 512 + 32 + 7] = 0xFF;
  Loaded l(more);
  EXPECT_EQ(2u, l.d.Files().size());
}

TEST(ImgLoad, ChecksumStateFollowsTheStoredTotal) {
  // No files and a total of 0: nothing is stale.
  HandImage empty;
  Loaded l(empty.Build());
  EXPECT_FALSE(l.d.IsChecksumStale());
  // Writer version 3.02 makes the total unusable even when it is set.
  const HandImage h = TwoFiles();
  Bytes bytes = h.Build();
  bytes[36] = 0x10;
  bytes[133] = 3;
  bytes[134] = 2;
  WriteBytes(l.path, bytes);
  l.Load();
  EXPECT_TRUE(l.d.IsChecksumStale());
  // A trustworthy total on the next image does not clear what the first set.
  bytes[134] = 5;
  WriteBytes(l.path, bytes);
  l.Load();
  EXPECT_FALSE(l.d.NeedsChecksum());
  EXPECT_TRUE(l.d.IsChecksumStale());
  // On a fresh descriptor the carried sum is what the total leaves beyond the
  // structure.
  Loaded fresh(bytes);
  EXPECT_FALSE(fresh.d.IsChecksumStale());
  EXPECT_EQ(0x10u - fresh.d.GetStructureSum(), fresh.d.GetCarriedDataSum());
}

TEST(ImgLoad, BadImagesFailWithTheirCodes) {
  const Bytes good = TwoFiles().Build();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int code;
  } cases[] = {
      {"signature", [](Bytes& b) { b[16] = 'X'; }, 4},
      {"too large", [](Bytes& b) { b[98] = 13; }, 37},
      {"huge blocks", [](Bytes& b) { b[97] = 30; }, 2},
      {"block beyond total", [](Bytes& b) { b[9 * 512 + 32] = 0xF0; b[9 * 512 + 33] = 0x08; }, 29},
      {"block twice", [](Bytes& b) { b[10 * 512 + 32] = 17; b[10 * 512 + 33] = 0; }, 30},
      {"root lists a file's block", [](Bytes& b) { b[8 * 512 + 32 + 2 * 15] = 0xFF; b[9 * 512 + 32] = 0; }, 30},
  };
  for (const Case& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    Loaded l(good);
    WriteBytes(l.path, bytes);
    EXPECT_EQ(c.code, l.LoadCode()) << c.what;
  }
  IMG_ImageDescriptor d;
  EXPECT_EQ(36, CodeOf([&] { d.Load(std::make_shared<IMG_FileIO>()); }));
  EXPECT_EQ(24, CodeOf([&] { d.SetPath(nullptr); }));
}

TEST(ImgLoad, DamagedCountsCannotClaimMoreRecordsThanTheImageHolds) {
  HandImage h;
  Bytes bytes = h.Build();
  // The root entry claims 4 GiB: its region still ends with the image's
  // 2048 blocks of 4 sectors.
  std::fill_n(bytes.begin() + 8 * 512 + 12, 4, 0xFF);
  Loaded l(bytes);
  EXPECT_EQ(2048u * 4 - 8, l.d.GetCapacity());
  // More reserved sectors than the root region has: no room at all, rather
  // than a count that wrapped around.
  bytes = h.Build();
  bytes[64] = 200;
  std::copy_n(bytes.begin() + 8 * 512, 512, bytes.begin() + 200 * 512);
  WriteBytes(l.path, bytes);
  l.Load();
  EXPECT_EQ(0u, l.d.GetCapacity());
  l.d.Relayout({}, 0, 4);
  EXPECT_EQ(0u, l.d.GetCapacity());
}

TEST(ImgRelayout, RefusesAnImageWithASubDirectoryInsteadOfDroppingIt) {
  HandImage h = TwoFiles();
  h.files.insert(h.files.begin() + 1,
                 File{"SUB", "", fixture::image::Record("IN", "TXT", 10, 0, 0, {30}), 1});
  Loaded l(h.Build());
  ASSERT_EQ(4u, l.d.Files().size());
  EXPECT_TRUE(l.d.Files()[2]->IsDirectory());
  EXPECT_EQ(26, CodeOf([&] { l.d.Relayout(1, 15); }));
  EXPECT_EQ(26, CodeOf([&] { l.d.Relayout({}, 1, 5); }));
  // Nor may a new file take blocks that the sub-directory's entries hold.
  tst::TempDir_t dir;
  EXPECT_EQ(26, CodeOf([&] { l.d.AddFile(SizedFile(dir, "new.bin", 700)); }));
  // Nothing changed on the way.
  EXPECT_EQ(4u, l.d.Files().size());
  EXPECT_EQ(4, l.d.GetBootRecord().GetTemplateIndex());
}

TEST(ImgRelayout, LaysFilesOutAgainFromWhereTheirBytesAre) {
  tst::TempDir_t dir;
  IMG_ImageDescriptor d;
  d.SetPath(dir.Path("x.img").c_str());
  const auto a = SizedFile(dir, "a.bin", 3000);
  d.Relayout({a}, 1, 15);
  const auto laidOut = d.Files()[1];
  EXPECT_EQ(a, laidOut->GetSource());
  d.Relayout(1, 15);
  EXPECT_EQ(a, d.Files()[1]->GetSource());
  EXPECT_EQ(0u, d.GetCarriedDataSum());
  EXPECT_EQ(32, CodeOf([&] { d.AddFile(nullptr); }));
}

TEST(ImgChecksum, StampAddsTheStructureToTheDataSum) {
  IMG_ImageDescriptor d;
  d.SetPath("/x.img");
  d.Relayout({}, 1, 15);
  d.StampChecksum(1000);
  const IMG_BootRecord& h = d.GetBootRecord();
  std::uint32_t records = 0;
  for (std::uint8_t b : *d.Files()[0]->Records()[0]) records += b;
  EXPECT_EQ(1000u + h.GetHeaderSum() + records, h.GetChecksumTotal());
  EXPECT_EQ(1000u, d.GetCarriedDataSum());
  EXPECT_FALSE(d.NeedsChecksum());
}

TEST(ImgDescriptor, CopyTakesPathFlagsAndUserFieldsOnly) {
  IMG_ImageDescriptor d;
  d.SetPath("/p.img");
  d.GetBootRecord().SetLabel("COPY ME");
  d.GetBootRecord().SetDateA(1, 2, 2003);
  d.GetBootRecord().SetChecksum(99);
  d.Relayout({}, 1, 6);
  const IMG_ImageDescriptor copy(d);
  EXPECT_EQ("/p.img", copy.GetPath());
  EXPECT_EQ(6, copy.GetBootRecord().GetTemplateIndex());
  EXPECT_EQ("COPY ME", copy.GetBootRecord().GetLabel());
  EXPECT_EQ(d.GetBootRecord().Bytes()[34], copy.GetBootRecord().Bytes()[34]);
  EXPECT_EQ(0u, copy.GetBootRecord().GetChecksumTotal());
  EXPECT_TRUE(copy.Files().empty());
}

}  // namespace
