// Map disk images end to end: create, add, save, open and extract round
// trips, saving in place or through a new image, the checksum over the
// whole file, renames, removals, views of files, the block cache, and a
// save that fails on the way.
#include "FakeClock.h"
#include "Helpers.h"
#include "IMG_PlotterDiskImage.h"
#include "OpenFileName.h"
#include "PartialCopyNames.h"
#include "WIN_SiblingTempFile.h"
#include "WIN_SiblingTempFileTesting.h"
#include "WriteStages.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

// The last system calls of a write, made to fail on demand for files whose
// name is a hidden one ending in the armed text (a partial copy's):
// errno for the next such call, 0 for none.
namespace {
std::atomic<int> g_syncErrno{0};
std::atomic<int> g_closeErrno{0};
const char* g_failName = ".tmp";

bool Named(int fd) {
  const std::string name = tst::NameOfOpenFile(fd);
  return name.size() > 1 && name[0] == '.' && name.ends_with(g_failName);
}
}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  if (g_syncErrno.load() != 0 && Named(fd)) {
    errno = g_syncErrno.exchange(0);
    return -1;
  }
  return real(fd);
}

extern "C" int close(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "close"));
  if (g_closeErrno.load() != 0 && Named(fd)) {
    real(fd);  // as on Linux: the descriptor is gone even when close reports a failure
    errno = g_closeErrno.exchange(0);
    return -1;
  }
  return real(fd);
}

namespace {

using namespace imgtest;
using fixture::image::File;

struct Recorder : IMG_ProgressSink {
  std::vector<std::string> calls;
  std::function<void()> onStep;
  void SetRange(std::int32_t lower, std::int32_t upper) override {
    calls.push_back("range " + std::to_string(lower) + " " + std::to_string(upper));
  }
  void SetPos(std::int32_t position) override { calls.push_back("pos " + std::to_string(position)); }
  void DeltaPos(std::int32_t delta) override {
    calls.push_back("step " + std::to_string(delta));
    if (onStep) onStep();
  }
};

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// The stored total must equal the byte sum of the file apart from the
// checksum bytes, and the whole file then sums to a multiple of 256.
void ExpectChecksumHolds(const std::string& path) {
  const Bytes b = ReadBytes(path);
  std::uint32_t rest = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i != 15 && (i < 36 || i > 39)) rest += b[i];
  }
  EXPECT_EQ(rest, Get32(b, 36)) << path;
  EXPECT_EQ(0u, ByteSum(b) % 256) << path;
}

struct Fixture {
  tst::ScopedFakeClock_t clock;
  tst::TempDir_t dir;
  std::string image = dir.Path("maps.img").string();
  Bytes a = Pattern(3000, 1), b = Pattern(70000, 2), c = Pattern(10, 3);

  std::string Disk(const std::string& name, const Bytes& bytes) {
    const std::string p = dir.Path(name).string();
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    WriteBytes(p, bytes);
    return p;
  }
  Bytes Extract(IMG_PlotterDiskImage& img, const char* name) {
    const std::string out = dir.Path("out.bin").string();
    std::filesystem::remove(out);
    img.ExtractFile(name, out.c_str());
    return ReadBytes(out);
  }
  // Files beside the image that start with its name, or with it after a
  // dot (a partial copy's): what a save left.
  std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
      const std::string name = e.path().filename().string();
      if ((name.rfind("maps.img", 0) == 0 || name.rfind(".maps.img", 0) == 0) && name != "maps.img") {
        names.push_back(name);
      }
    }
    return names;
  }
  // An image of three files made by this library.
  void Make(bool compact = false, bool scrambled = false) {
    IMG_PlotterDiskImage img;
    img.Create(image.c_str(), compact);
    img.AddFiles({Disk("alpha.txt", a), Disk("beta.bin", b), Disk("gamma.mps", c)});
    img.Save(scrambled, nullptr);
  }
};

TEST(ImgDiskImage, CreateAddSaveOpenExtract) {
  Fixture f;
  Recorder progress;
  {
    IMG_PlotterDiskImage img;
    img.Create(f.image.c_str(), false);
    img.SetLabel("ROUND TRIP");
    img.SetPartNumber("010-12345-00");
    img.AddFiles({f.Disk("alpha.txt", f.a), f.Disk("beta.bin", f.b), f.Disk("gamma.mps", f.c)});
    img.Save(false, &progress);
    EXPECT_TRUE(f.Beside().empty());
  }
  // Root entry and three files: four directory files; the three copied.
  EXPECT_EQ((std::vector<std::string>{"range 0 3", "pos 0", "step 1", "step 1", "step 1"}), progress.calls);
  IMG_PlotterDiskImage img(f.image.c_str());
  std::vector<std::string> names;
  EXPECT_EQ(3u, img.GetFileNames(names));
  EXPECT_EQ((std::vector<std::string>{"ALPHA   .TXT", "BETA    .BIN", "GAMMA   .MPS"}), names);
  EXPECT_EQ(f.a, f.Extract(img, "alpha.txt"));
  EXPECT_EQ(f.b, f.Extract(img, "BETA.BIN"));
  EXPECT_EQ(f.c, f.Extract(img, "gamma.mps"));
  EXPECT_EQ("ROUND TRIP", img.GetLabel());
  EXPECT_EQ("010-12345-00", img.GetPartNumber());
  EXPECT_DOUBLE_EQ(3.05, img.GetWriterVersion());
  EXPECT_DOUBLE_EQ(3.05, IMG_LibraryVersion());
  EXPECT_FALSE(img.IsScrambled());
  EXPECT_FALSE(img.IsCompact());
  // Smallest template, most compact blocks: 1 MiB with 512-byte blocks.
  EXPECT_EQ(0, img.GetSizeIndex());
  EXPECT_EQ(512u, img.GetBlockSize());
  std::uint32_t total = 0, used = 0, free = 0;
  img.GetSpace(&total, &used, &free);
  EXPECT_EQ(1u << 20, total);
  EXPECT_EQ(total, used + free);
  EXPECT_EQ(used, img.GetUsedSize());
  EXPECT_EQ(std::filesystem::file_size(f.image), total);
  // 2009-01-01 00:00:00 from the fixed clock: 19 years of 12 × 31 days.
  EXPECT_EQ(19u * 12 * 31 * 86400, img.GetCreationTime());
  ExpectChecksumHolds(f.image);
  // The MPS file's first record: 8 reserved sectors, the root entry's one
  // record, alpha's one and beta's one.
  EXPECT_EQ(8u + 3, img.GetMpsEntrySector());
  EXPECT_EQ(8u + 3, Get32(ReadBytes(f.image), 135));
}

TEST(ImgDiskImage, DirectoryAndBlocksAsLaidOut) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  std::vector<IMG_FileInfo> infos;
  ASSERT_EQ(4u, img.GetFileInfo(infos, true));
  EXPECT_TRUE(infos[0].directory);
  EXPECT_TRUE(infos[0].readOnly);
  EXPECT_EQ("        .   ", infos[0].key);
  const std::uint32_t root = static_cast<std::uint32_t>(infos[0].blocks.size());
  EXPECT_EQ(root * 512, infos[0].size);
  std::uint32_t next = root;
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_FALSE(infos[i].directory);
    for (std::uint32_t b : infos[i].blocks) EXPECT_EQ(next++, b);
  }
  EXPECT_EQ(6u, infos[1].blocks.size());
  EXPECT_EQ(137u, infos[2].blocks.size());
  std::vector<IMG_FileInfo> noBlocks;
  img.GetFileInfo(noBlocks, false);
  EXPECT_TRUE(noBlocks[1].blocks.empty());
  // The bytes of each file lie in its blocks.
  const Bytes bytes = ReadBytes(f.image);
  EXPECT_EQ(f.a, Slice(bytes, infos[1].blocks[0] * 512, 3000));
  // The tightest layout leaves no spare directory record.
  EXPECT_EQ(4u, img.GetDescriptor().GetCapacity());
  EXPECT_EQ(root - 8, img.GetDescriptor().GetCapacity());
}

TEST(ImgDiskImage, CompactAndScrambledImagesReadBack) {
  Fixture f;
  f.Make(true, true);
  const Bytes raw = ReadBytes(f.image);
  EXPECT_EQ('D' ^ IMG_kScrambleValue, raw[16]);
  IMG_PlotterDiskImage img(f.image.c_str());
  EXPECT_TRUE(img.IsScrambled());
  EXPECT_TRUE(img.IsCompact());
  EXPECT_LT(raw.size(), 1u << 20);
  EXPECT_EQ(f.b, f.Extract(img, "beta.bin"));
}

// An image as this library leaves it, built by hand: template 4, a root
// entry of 16 blocks (56 records), unused records zero, a valid total.
Bytes RoomyImage(const std::vector<File>& files) {
  HandImage h;
  h.files = files;
  Bytes bytes = h.Build();
  std::size_t used = 1;
  for (const File& f : files) used += (f.data.size() + 2048 * 240 - 1) / (2048 * 240);
  for (std::size_t r = 8 + used; r < 16 * 4; ++r) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(r * 512), 512, 0);
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 15 && (i < 36 || i > 39)) total += bytes[i];
  }
  for (int i = 0; i < 4; ++i) bytes[36 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
  bytes[15] = static_cast<std::uint8_t>(0u - ByteSum(bytes));
  return bytes;
}

TEST(ImgDiskImage, AddingFilesThatFitWritesInPlace) {
  Fixture f;
  WriteBytes(f.image, RoomyImage({File{"ROADS", "IMG", f.b, 0}, File{"INDEX", "MPS", f.c, 0}}));
  ExpectChecksumHolds(f.image);
  const Bytes before = ReadBytes(f.image);
  const ino_t inode = Inode(f.image);
  IMG_PlotterDiskImage img(f.image.c_str());
  const Bytes d = Pattern(5000, 4);
  img.AddFiles({f.Disk("delta.dat", d), f.Disk("echo.mps", f.a)});
  EXPECT_FALSE(img.IsRelayoutPending());
  Recorder progress;
  progress.onStep = [&] { EXPECT_TRUE(f.Beside().empty()); };
  img.Save(false, &progress);
  EXPECT_EQ(inode, Inode(f.image));
  // Range over five directory files, two copied.
  EXPECT_EQ((std::vector<std::string>{"range 0 4", "pos 0", "step 1", "step 1"}), progress.calls);
  IMG_PlotterDiskImage again(f.image.c_str());
  EXPECT_EQ(d, f.Extract(again, "delta.dat"));
  EXPECT_EQ(f.a, f.Extract(again, "echo.mps"));
  EXPECT_EQ(f.b, f.Extract(again, "roads.img"));
  ExpectChecksumHolds(f.image);
  // The first MPS file comes after the root entry and ROADS.
  EXPECT_EQ(8u + 2, again.GetMpsEntrySector());
  // The old files' blocks were not rewritten; the new ones follow them.
  const Bytes after = ReadBytes(f.image);
  EXPECT_EQ(Slice(before, 16 * 2048, 70000), Slice(after, 16 * 2048, 70000));
  std::vector<IMG_FileInfo> infos;
  again.GetFileInfo(infos, true);
  ASSERT_EQ(5u, infos.size());
  EXPECT_EQ((std::vector<std::uint32_t>{52, 53, 54}), infos[3].blocks);
  EXPECT_EQ(before.size(), after.size());
}

TEST(ImgDiskImage, ReplacingAFileRewritesTheImageThroughATemporaryFile) {
  Fixture f;
  f.Make();
  const ino_t inode = Inode(f.image);
  IMG_PlotterDiskImage img(f.image.c_str());
  const Bytes newer = Pattern(4000, 5);
  img.AddFile(f.Disk("sub/ALPHA.TXT", newer).c_str());
  EXPECT_TRUE(img.IsRelayoutPending());
  Recorder progress;
  bool sawTemporary = false;
  progress.onStep = [&] { sawTemporary = sawTemporary || f.Beside().size() == 1; };
  img.Save(false, &progress);
  EXPECT_TRUE(sawTemporary);
  EXPECT_TRUE(f.Beside().empty());
  EXPECT_NE(inode, Inode(f.image));
  std::vector<std::string> names;
  EXPECT_EQ(3u, img.GetFileNames(names));
  EXPECT_EQ(newer, f.Extract(img, "alpha.txt"));
  EXPECT_EQ(f.b, f.Extract(img, "beta.bin"));
  ExpectChecksumHolds(f.image);
}

TEST(ImgDiskImage, TwoNewFilesWithOneKeyStopTheSaveAndKeepTheImage) {
  Fixture f;
  f.Make();
  const Bytes before = ReadBytes(f.image);
  IMG_PlotterDiskImage img(f.image.c_str());
  img.AddFiles({f.Disk("one/same.txt", Pattern(100, 6)), f.Disk("two/SAME.TXT", Pattern(200, 7))});
  EXPECT_EQ(38, CodeOf([&] { img.Save(false, nullptr); }));
  EXPECT_EQ(before, ReadBytes(f.image));
  EXPECT_TRUE(f.Beside().empty());  // nothing half written is left
  IMG_PlotterDiskImage again(f.image.c_str());
  EXPECT_EQ(f.a, f.Extract(again, "alpha.txt"));
}

TEST(ImgDiskImage, RemovingFiles) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  img.RemoveFiles({"nothing.here", "neither"});
  EXPECT_FALSE(img.IsRelayoutPending());
  img.RemoveFile("beta.bin");
  EXPECT_TRUE(img.IsRelayoutPending());
  img.Save(false, nullptr);
  std::vector<std::string> names;
  img.GetFileNames(names);
  EXPECT_EQ((std::vector<std::string>{"ALPHA   .TXT", "GAMMA   .MPS"}), names);
  EXPECT_EQ(f.a, f.Extract(img, "alpha.txt"));
  EXPECT_EQ(f.c, f.Extract(img, "gamma.mps"));
  EXPECT_EQ(8u + 2, img.GetMpsEntrySector());
  ExpectChecksumHolds(f.image);
}

TEST(ImgDiskImage, RenameChangesEveryMatchingNameAndSavesInPlace) {
  Fixture f;
  IMG_PlotterDiskImage img;
  img.Create(f.image.c_str(), false);
  img.AddFiles({f.Disk("same.one", f.a), f.Disk("same.two", f.c), f.Disk("other.one", f.c)});
  img.Save(false, nullptr);
  const ino_t inode = Inode(f.image);
  img.RenameFile("SAME", "fresh");
  img.SetReadOnly("other.one", true);
  img.Save(false, nullptr);
  EXPECT_EQ(inode, Inode(f.image));
  IMG_PlotterDiskImage again(f.image.c_str());
  std::vector<IMG_FileInfo> infos;
  again.GetFileInfo(infos, false);
  ASSERT_EQ(4u, infos.size());
  EXPECT_EQ("fresh   .ONE", infos[1].key);
  EXPECT_EQ("fresh   .TWO", infos[2].key);
  EXPECT_TRUE(infos[3].readOnly);
  EXPECT_FALSE(infos[1].readOnly);
  EXPECT_EQ(f.a, f.Extract(again, "FRESH.ONE"));
  ExpectChecksumHolds(f.image);
}

TEST(ImgDiskImage, ExtractingWritesExactlyTheSizeOrNothing) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  const std::string out = f.dir.Path("none.out").string();
  img.ExtractFile("missing.txt", out.c_str());
  EXPECT_FALSE(std::filesystem::exists(out));
  WriteBytes(out, Bytes(100000, 0xEE));
  img.ExtractFile("gamma.mps", out.c_str());
  EXPECT_EQ(f.c, ReadBytes(out));
}

TEST(ImgDiskImage, ViewsOfFiles) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  EXPECT_EQ(nullptr, img.OpenFile("missing.txt", true));
  auto memory = img.OpenFile("beta.bin", true);
  ASSERT_NE(nullptr, memory);
  EXPECT_EQ(f.b, Bytes(memory->GetData(), memory->GetData() + memory->GetSize()));
  EXPECT_EQ("BETA    .BIN", memory->GetName());
  auto blocks = img.OpenFile("alpha.txt", false);
  ASSERT_NE(nullptr, blocks);
  EXPECT_EQ(nullptr, blocks->GetData());
  Bytes out(3000, 0);
  EXPECT_EQ(2000u, blocks->Read(out.data(), 700, 2000));
  EXPECT_EQ(Slice(f.a, 700, 2000), Slice(out, 0, 2000));
  // Reads end at the size, not at the end of the last block (3000 bytes
  // fill 6 blocks of 512 with 72 to spare).
  Bytes tail(600, 0xEE);
  EXPECT_EQ(100u, blocks->Read(tail.data(), 2900, 600));
  EXPECT_EQ(Slice(f.a, 2900, 100), Slice(tail, 0, 100));
  EXPECT_EQ(Bytes(500, 0xEE), Slice(tail, 100, 500));
  EXPECT_EQ(0u, blocks->Read(tail.data(), 3010, 10));
  EXPECT_EQ(0, blocks->GetFlag());
  img.SetReadOnly("alpha.txt", true);
  EXPECT_EQ(1, img.OpenFile("alpha.txt", false)->GetFlag());
  EXPECT_EQ(1, img.OpenFile("alpha.txt", true)->GetFlag());
  EXPECT_EQ(7, CodeOf([&] { blocks->Read(tail.data(), 6 * 512, 10); }));
  // A file added from the computer since the last save has no view.
  img.AddFile(f.Disk("new.txt", Pattern(10, 8)).c_str());
  EXPECT_EQ(nullptr, img.OpenFile("new.txt", true));
  EXPECT_EQ(nullptr, img.OpenFile("new.txt", false));
  EXPECT_EQ(24, CodeOf([&] { img.OpenFile(nullptr, true); }));
}

TEST(ImgDiskImage, BlockCacheKeepsABlockForEightyInsertions) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  std::vector<IMG_FileInfo> infos;
  img.GetFileInfo(infos, true);
  const std::vector<std::uint32_t>& blocks = infos[2].blocks;  // 137 blocks of beta
  const std::uint32_t watched = blocks[0];
  std::uint8_t first = 0, now = 0;
  img.ReadBlock(watched, 5, &first, 1);
  // Change the byte on disk behind the cache's back.
  {
    Bytes raw = ReadBytes(f.image);
    raw[watched * 512 + 5] = static_cast<std::uint8_t>(first + 1);
    WriteBytes(f.image, raw);
  }
  std::uint8_t scratch[512];
  for (std::size_t i = 1; i <= 80; ++i) img.ReadBlock(blocks[i], 0, scratch, 512);
  img.ReadBlock(watched, 5, &now, 1);
  EXPECT_EQ(first, now) << "read again within 80 insertions";
  for (std::size_t i = 81; i <= 100; ++i) img.ReadBlock(blocks[i], 0, scratch, 512);
  img.ReadBlock(watched, 5, &now, 1);
  EXPECT_EQ(static_cast<std::uint8_t>(first + 1), now) << "dropped after 100 insertions";
  IMG_BlockCache cache;
  for (std::uint32_t i = 0; i < 101; ++i) cache.Insert(i, std::make_shared<IMG_FileBuffer>(1));
  EXPECT_EQ(81u, cache.Size());
  EXPECT_EQ(nullptr, cache.Find(19));
  EXPECT_NE(nullptr, cache.Find(20));
}

TEST(ImgDiskImage, SaveAsLeavesTheOldFileAndOpensTheNewOne) {
  Fixture f;
  f.Make();
  const Bytes before = ReadBytes(f.image);
  IMG_PlotterDiskImage img(f.image.c_str());
  const std::string copy = f.dir.Path("copy.img").string();
  img.SaveAs(true, true, copy.c_str(), nullptr);
  EXPECT_EQ(before, ReadBytes(f.image));
  EXPECT_EQ(copy, img.GetImagePath());
  EXPECT_TRUE(img.IsScrambled());
  EXPECT_EQ(f.b, f.Extract(img, "beta.bin"));
  auto view = img.OpenFile("alpha.txt", false);
  Bytes out(3000);
  view->Read(out.data(), 0, 3000);
  EXPECT_EQ(f.a, out);
}

TEST(ImgDiskImage, SavingWithAnotherScrambleOrCompactSettingRewritesEverything) {
  Fixture f;
  f.Make();
  for (int round = 0; round < 2; ++round) {
    const ino_t inode = Inode(f.image);
    IMG_PlotterDiskImage img(f.image.c_str());
    if (round == 0) {
      img.Save(true, nullptr);
    } else {
      img.SetCompact(true)->Save(true, nullptr);
    }
    EXPECT_NE(inode, Inode(f.image)) << round;
    IMG_PlotterDiskImage again(f.image.c_str());
    EXPECT_TRUE(again.IsScrambled());
    EXPECT_EQ(round == 1, again.IsCompact());
    EXPECT_EQ(f.b, f.Extract(again, "beta.bin"));
  }
}

TEST(ImgDiskImage, AnImageWithoutAUsableChecksumIsRewrittenAndStamped) {
  Fixture f;
  HandImage h;
  h.files.push_back(File{"PLACES", "GPX", Pattern(3000, 9), 0});
  WriteBytes(f.image, h.Build());  // checksum total 0
  const ino_t inode = Inode(f.image);
  IMG_PlotterDiskImage img(f.image.c_str());
  img.Save(false, nullptr);
  EXPECT_NE(inode, Inode(f.image));
  ExpectChecksumHolds(f.image);
  EXPECT_EQ(Pattern(3000, 9), f.Extract(img, "places.gpx"));
  EXPECT_EQ(0u, img.GetMpsEntrySector());
}

TEST(ImgDiskImage, UpdateChecksumFollowsTheBytesOnDisk) {
  Fixture f;
  f.Make();
  // Change one data byte behind the library's back: the stored total is now wrong.
  Bytes raw = ReadBytes(f.image);
  IMG_PlotterDiskImage probe(f.image.c_str());
  std::vector<IMG_FileInfo> infos;
  probe.GetFileInfo(infos, true);
  raw[infos[1].blocks[0] * 512] ^= 0x40;
  WriteBytes(f.image, raw);
  IMG_PlotterDiskImage img(f.image.c_str());
  img.UpdateChecksum();
  const ino_t inode = Inode(f.image);
  img.Save(false, nullptr);
  EXPECT_EQ(inode, Inode(f.image));
  ExpectChecksumHolds(f.image);
}

TEST(ImgDiskImage, AFailedRenameLeavesTheOldImageWhole) {
  Fixture f;
  f.Make();
  const Bytes before = ReadBytes(f.image);
  IMG_PlotterDiskImage img(f.image.c_str());
  img.RemoveFile("gamma.mps");
  Recorder progress;
  // The temporary file vanishes under the save: the rename must fail and
  // the image must still be there.
  progress.onStep = [&] {
    for (const std::string& name : f.Beside()) std::filesystem::remove(f.dir.Path(name));
  };
  try {
    img.Save(false, &progress);
    FAIL() << "saved";
  } catch (const IMG_Exception& e) {
    EXPECT_EQ(35, e.GetCode());
    EXPECT_NE(0, e.GetSystemError());
  }
  EXPECT_EQ(before, ReadBytes(f.image));
  img.Open(f.image.c_str());
  EXPECT_EQ(f.c, f.Extract(img, "gamma.mps"));
}

// Puts a recorder in place of the folder sync that ends a rename into
// place, and the real one back.
struct FolderSyncs_t {
  FolderSyncs_t() {
    win::SetFolderSyncForTests([this](const std::string& folder) {
      synced.push_back(folder);
      return failWith;
    });
  }
  ~FolderSyncs_t() { win::SetFolderSyncForTests(nullptr); }
  std::vector<std::string> synced;
  int failWith = 0;
};

// A rebuilt image takes the old one's place in a rename, and the folder
// that holds it is synced after it, so that the rename is on the medium
// too and a crash brings back neither the old image nor none; so is an
// extracted file's folder. A sync that fails fails the save with its error.
TEST(ImgDiskImage, ARenameIntoPlaceSyncsItsFolder) {
  Fixture f;
  f.Make();
  FolderSyncs_t syncs;
  IMG_PlotterDiskImage img(f.image.c_str());
  img.AddFile(f.Disk("sub/ALPHA.TXT", Pattern(4000, 5)).c_str());
  img.Save(false, nullptr);
  EXPECT_EQ(syncs.synced, std::vector<std::string>{f.dir.Path().string()});
  syncs.synced.clear();
  EXPECT_EQ(f.c, f.Extract(img, "gamma.mps"));
  EXPECT_EQ(syncs.synced, std::vector<std::string>{f.dir.Path().string()});
  syncs.failWith = EIO;
  img.AddFile(f.Disk("sub/BETA.BIN", Pattern(9000, 6)).c_str());
  try {
    img.Save(false, nullptr);
    ADD_FAILURE() << "saved";
  } catch (const IMG_Exception& e) {
    EXPECT_EQ(35, e.GetCode());
    EXPECT_EQ(EIO, e.GetSystemError());
  }
}

// A save of a rebuilt image and an extraction, each stage of their write
// beside the file failing in turn: the error is thrown, the older image and
// the older extracted file stand byte for byte, and no copy is left; where
// the folder's sync fails, after the rename, the whole new file is in place.
TEST(ImgDiskImage, AWriteFailingAtAnyStageLeavesTheOlderFile) {
  for (const auto& row : tst::kWriteStages) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.Make();
    const Bytes image = ReadBytes(f.image);
    const std::string out = f.dir.Path("out.bin").string();
    const Bytes older = Pattern(100, 9);
    WriteBytes(out, older);
    const std::string added = f.Disk("sub/ALPHA.TXT", Pattern(4000, 5));
    bool renamed = false;
    {
      IMG_PlotterDiskImage img(f.image.c_str());
      img.AddFile(added.c_str());
      const tst::WriteStages_t stages(f.dir.Path(), row.stage);
      EXPECT_THROW(img.Save(false, nullptr), IMG_Exception);
      EXPECT_TRUE(stages.Reached());
      renamed = stages.Renamed();
    }
    if (renamed) {
      IMG_PlotterDiskImage saved(f.image.c_str());
      EXPECT_EQ(Pattern(4000, 5), f.Extract(saved, "ALPHA.TXT"));
      WriteBytes(out, older);
    } else {
      EXPECT_EQ(image, ReadBytes(f.image));
    }
    EXPECT_TRUE(tst::CopiesBeside(f.image).empty());
    {
      IMG_PlotterDiskImage img(f.image.c_str());
      const tst::WriteStages_t stages(f.dir.Path(), row.stage);
      EXPECT_THROW(img.ExtractFile("beta.bin", out.c_str()), IMG_Exception);
      EXPECT_TRUE(stages.Reached());
    }
    EXPECT_EQ(renamed ? f.b : older, ReadBytes(out));
    EXPECT_TRUE(tst::CopiesBeside(out).empty());
  }
}

TEST(ImgDiskImage, SizingOperations) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  img.SetSizeIndex(6);
  EXPECT_TRUE(img.IsRelayoutPending());
  EXPECT_EQ(1, img.GetSizingMode());
  img.Save(false, nullptr);
  EXPECT_EQ(6, img.GetSizeIndex());
  EXPECT_EQ(f.b, f.Extract(img, "beta.bin"));
  img.UseLargestBlocks()->Save(false, nullptr);
  EXPECT_EQ(0, img.GetSizeIndex());
  EXPECT_EQ(2, img.GetSizingMode());
  // 512 KiB blocks leave two, too few for three files and the root entry.
  EXPECT_EQ(256u * 1024, img.GetBlockSize());
  // One root block of 512 sectors: every record past the four in use is zero.
  const Bytes raw = ReadBytes(f.image);
  EXPECT_EQ(504u, img.GetDescriptor().GetCapacity());
  for (std::size_t r = 12; r < 512; ++r) ASSERT_EQ(Bytes(512, 0), Slice(raw, r * 512, 512)) << r;
  EXPECT_EQ(f.b, f.Extract(img, "beta.bin"));
  EXPECT_EQ(f.a, f.Extract(img, "alpha.txt"));
  img.SetAutoSize(false);
  EXPECT_EQ(0, img.GetSizingMode());
  img.SetAutoSize(true);
  img.Save(false, nullptr);
  EXPECT_EQ(512u, img.GetBlockSize());
  EXPECT_EQ(f.c, f.Extract(img, "gamma.mps"));
}

TEST(ImgDiskImage, AddingAnotherImagesFilesCopiesAcrossBlockSizes) {
  Fixture f;
  f.Make();
  // A second image with 256 KiB blocks: beta's key is replaced, a new
  // file joins.
  const std::string other = f.dir.Path("other.img").string();
  const Bytes betaTwo = Pattern(20000, 10), omega = Pattern(9000, 11);
  {
    IMG_PlotterDiskImage img;
    img.UseLargestBlocks();
    img.Create(other.c_str(), true);
    img.AddFiles({f.Disk("x/beta.bin", betaTwo), f.Disk("omega.dat", omega)});
    img.Save(true, nullptr);
    ASSERT_EQ(256u * 1024, img.GetBlockSize());
  }
  IMG_PlotterDiskImage img(f.image.c_str());
  img.AddImage(other.c_str());
  EXPECT_TRUE(img.IsRelayoutPending());
  // Before the save, the added files read from where they are.
  EXPECT_EQ(omega, f.Extract(img, "omega.dat"));
  auto view = img.OpenFile("omega.dat", true);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(omega, Bytes(view->GetData(), view->GetData() + view->GetSize()));
  img.Save(false, nullptr);
  std::vector<std::string> names;
  img.GetFileNames(names);
  EXPECT_EQ((std::vector<std::string>{"ALPHA   .TXT", "GAMMA   .MPS", "BETA    .BIN", "OMEGA   .DAT"}), names);
  EXPECT_EQ(betaTwo, f.Extract(img, "beta.bin"));
  EXPECT_EQ(omega, f.Extract(img, "omega.dat"));
  EXPECT_EQ(f.a, f.Extract(img, "alpha.txt"));
  ExpectChecksumHolds(f.image);
}

TEST(ImgDiskImage, HeaderFieldsSurviveASave) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  img.SetDsdImage(true);
  img.SetLayoutFlag(true);
  img.SetVersion(2.5f);
  img.SetDateA(12, 31, 2027);
  img.SetDateB(1, 2, 2003);
  img.Reserved(7);
  img.Save(false, nullptr);
  IMG_PlotterDiskImage again(f.image.c_str());
  EXPECT_TRUE(again.IsDsdImage());
  EXPECT_TRUE(again.GetLayoutFlag());
  EXPECT_FLOAT_EQ(2.5f, again.GetVersion());
  std::uint16_t m = 0, d = 0, y = 0;
  again.GetDateA(&m, &d, &y);
  EXPECT_EQ((std::vector<int>{12, 31, 2027}), (std::vector<int>{m, d, y}));
  again.GetDateB(&m, &d, &y);
  EXPECT_EQ((std::vector<int>{1, 2, 2003}), (std::vector<int>{m, d, y}));
  EXPECT_TRUE(again.HasFileType("MPS"));
  EXPECT_TRUE(again.HasFileType(".mps"));
  EXPECT_FALSE(again.HasFileType("MP"));
  EXPECT_FALSE(again.HasFileType("IMG"));
}

TEST(ImgDiskImage, AFileAddedFromTheComputerExtractsItsOwnBytes) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  const Bytes fresh = Pattern(5000, 4);
  const std::string disk = f.Disk("fresh.dat", fresh);
  img.AddFile(disk.c_str());
  EXPECT_EQ(fresh, f.Extract(img, "FRESH.DAT"));
  EXPECT_EQ(f.c, f.Extract(img, "gamma.mps"));  // the image's own files as before
}

TEST(ImgDiskImage, AFailedExtractionLeavesTheDestinationAsItWas) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  const std::string disk = f.Disk("shrinks.dat", Pattern(5000, 4));
  img.AddFile(disk.c_str());
  // The computer's file lost bytes since it was added: a read past its end.
  WriteBytes(disk, Pattern(100, 4));
  const std::string out = f.dir.Path("kept.out").string();
  const Bytes before(300, 0xEE);
  WriteBytes(out, before);
  EXPECT_EQ(7, CodeOf([&] { img.ExtractFile("SHRINKS.DAT", out.c_str()); }));
  EXPECT_EQ(before, ReadBytes(out));
  // Nothing half written is left beside it.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.Path()))
    entries += e.path().filename().string().find("kept.out") <= 1 ? 1 : 0;
  EXPECT_EQ(1u, entries);
}

// An extraction over an existing file keeps that file's mode, and only a
// copy that reached the medium and closed cleanly takes its place.
TEST(ImgDiskImage, ExtractionKeepsTheModeAndReplacesOnlyWhatWasSynced) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  const mode_t umaskBefore = ::umask(022);
  struct Case {
    const char* what;
    mode_t oldMode;  // 0: no file there
    int syncErrno;
    int closeErrno;
    int code;  // -1: extracted
    mode_t mode;
  } const cases[] = {
      {"a private file", 0600, 0, 0, -1, 0600},
      {"a group's file", 0640, 0, 0, -1, 0640},
      {"no file yet", 0, 0, 0, -1, 0644},
      {"the sync fails", 0600, EIO, 0, 13, 0600},
      {"the close fails", 0600, 0, EIO, 8, 0600},
  };
  for (const Case& c : cases) {
    tst::TempDir_t out;
    const std::string path = out.Path("gamma.out").string();
    const Bytes old(50, 0xEE);
    if (c.oldMode != 0) {
      WriteBytes(path, old);
      ::chmod(path.c_str(), c.oldMode);
    }
    g_failName = ".tmp";
    g_syncErrno = c.syncErrno;
    g_closeErrno = c.closeErrno;
    EXPECT_EQ(c.code, CodeOf([&] { img.ExtractFile("gamma.mps", path.c_str()); })) << c.what;
    EXPECT_EQ(0, g_syncErrno.load() + g_closeErrno.load()) << c.what;  // the armed call was made
    g_syncErrno = 0;
    g_closeErrno = 0;
    EXPECT_EQ(c.code == -1 ? f.c : old, ReadBytes(path)) << c.what;
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st)) << c.what;
    EXPECT_EQ(c.mode, st.st_mode & 07777) << c.what;
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(out.Path()), {})) << c.what;  // no copy left
  }
  ::umask(umaskBefore);
}

// A new image replaces the old one only once it is on the medium, and
// keeps the old one's mode.
TEST(ImgDiskImage, NewImageReplacesTheOldOneOnlyOnceSynced) {
  Fixture f;
  f.Make();
  ::chmod(f.image.c_str(), 0600);
  const Bytes before = ReadBytes(f.image);
  IMG_PlotterDiskImage img;
  img.Create(f.image.c_str(), false);
  img.AddFiles({f.Disk("other.txt", f.b)});
  g_failName = ".tmp";
  g_syncErrno = EIO;
  EXPECT_EQ(13, CodeOf([&] { img.Save(false, nullptr); }));
  EXPECT_EQ(0, g_syncErrno.load());
  g_syncErrno = 0;
  EXPECT_EQ(before, ReadBytes(f.image));
  EXPECT_TRUE(f.Beside().empty());

  const mode_t umaskBefore = ::umask(022);
  img.Save(false, nullptr);
  ::umask(umaskBefore);
  EXPECT_NE(before, ReadBytes(f.image));
  struct stat st {};
  ASSERT_EQ(0, ::stat(f.image.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

// Another user may plant links beside an image in a shared folder, at the
// name a save used to take and at the first name it now tries: a rebuilt
// image is written to a file of its own, and what the links point at keeps
// its bytes and its mode.
TEST(ImgDiskImage, ASaveBesideTheImageNeverWritesThroughALinkFoundThere) {
  Fixture f;
  f.Make();
  ::chmod(f.image.c_str(), 0640);
  const std::string victim = f.dir.Path("victim.dat").string();
  const Bytes kept(40, 0x5A);
  WriteBytes(victim, kept);
  ::chmod(victim.c_str(), 0600);
  const std::string planted[] = {f.image + ".tmp", f.image + ".part" + std::to_string(::getpid()) + "-0"};
  for (const std::string& link : planted) ASSERT_EQ(0, ::symlink(victim.c_str(), link.c_str())) << link;

  IMG_PlotterDiskImage img(f.image.c_str());
  img.AddFile(f.Disk("sub/ALPHA.TXT", Pattern(4000, 5)).c_str());
  ASSERT_TRUE(img.IsRelayoutPending());
  img.Save(false, nullptr);

  EXPECT_EQ(kept, ReadBytes(victim));
  struct stat st {};
  ASSERT_EQ(0, ::stat(victim.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  for (const std::string& link : planted) {
    ASSERT_EQ(0, ::lstat(link.c_str(), &st)) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  ASSERT_EQ(0, ::lstat(f.image.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  IMG_PlotterDiskImage again(f.image.c_str());
  EXPECT_EQ(Pattern(4000, 5), f.Extract(again, "alpha.txt"));
  EXPECT_EQ(f.b, f.Extract(again, "beta.bin"));
  ExpectChecksumHolds(f.image);
}

// A save or an extraction killed midway leaves its copy beside the file it
// replaces, as large as the image. The next save of that image, or
// extraction to that file, takes each copy of its mark that no writer
// holds, and keeps a live writer's copy, the copies of other files and every
// name that only looks like one (an earlier version's shape, a wrong
// check, a user's name). (A copy was left for good.)
TEST(ImgDiskImage, ASaveOrExtractionTakesTheCopiesKilledWritersLeft) {
  Fixture f;
  f.Make();
  const auto copyOf = [](const std::string& name, const char* random) { return tst::PartialCopyName(name, random); };
  for (const std::string target : {"maps.img", "out.bin"}) {
    SCOPED_TRACE(target);
    std::string wrongCheck = copyOf(target, "0a1b2c3d");
    wrongCheck[wrongCheck.size() - 5] = wrongCheck[wrongCheck.size() - 5] == '0' ? '1' : '0';
    const std::vector<std::string> taken = {copyOf(target, "0a1b2c3d"), copyOf(target, "zz00yy11")};
    const std::vector<std::string> kept = {
        target + ".part" + std::to_string(::getpid() + 1) + "-0",  // an earlier version's shape
        "." + target + ".backup.tmp",                               // a user's name
        wrongCheck,                                                  // the check fails
        copyOf("other.img", "0a1b2c3d"),                            // another file's copy
    };
    for (const std::string& name : taken) WriteBytes(f.dir.Path(name).string(), Bytes(64, 0x11));
    for (const std::string& name : kept) WriteBytes(f.dir.Path(name).string(), Bytes(64, 0x22));
    // A writer at work on the same file: its copy is held locked.
    const std::string live = copyOf(target, "11111111");
    WriteBytes(f.dir.Path(live).string(), Bytes(64, 0x33));
    const int held = ::open(f.dir.Path(live).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
    const auto write = [&] {
      if (target == "maps.img") {
        IMG_PlotterDiskImage img(f.image.c_str());
        img.AddFile(f.Disk("sub/ALPHA.TXT", Pattern(4000, 5)).c_str());
        ASSERT_TRUE(img.IsRelayoutPending());
        img.Save(false, nullptr);
      } else {
        IMG_PlotterDiskImage img(f.image.c_str());
        EXPECT_EQ(f.b, f.Extract(img, "beta.bin"));
      }
    };
    const auto held_ = [&] {
      std::set<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(f.dir.Path())) {
        const std::string name = e.path().filename().string();
        if (name.find(target) <= 1 || name.find("other.img") <= 1) names.insert(name);
      }
      return names;
    };
    write();
    std::set<std::string> want(kept.begin(), kept.end());
    want.insert({target, live});
    EXPECT_EQ(want, held_());
    for (const std::string& name : kept) EXPECT_EQ(Bytes(64, 0x22), ReadBytes(f.dir.Path(name).string())) << name;
    EXPECT_EQ(Bytes(64, 0x33), ReadBytes(f.dir.Path(live).string()));
    // Its writer gone, the copy goes at the next write.
    ::close(held);
    write();
    want.erase(live);
    EXPECT_EQ(want, held_());
    for (const std::string& name : kept) std::filesystem::remove(f.dir.Path(name));
  }
}

TEST(ImgDiskImage, FileTypesMatchTheirSpacePaddedExtension) {
  Fixture f;
  IMG_PlotterDiskImage img;
  img.Create(f.image.c_str(), false);
  img.AddFiles({f.Disk("notes.tx", f.c), f.Disk("plain", f.c)});
  img.Save(false, nullptr);
  IMG_PlotterDiskImage again(f.image.c_str());
  const struct {
    const char* extension;
    bool found;
  } cases[] = {{"TX", true}, {".tx", true}, {"TX ", true}, {"T", false}, {"TXT", false}, {"", true}};
  for (const auto& c : cases) EXPECT_EQ(c.found, again.HasFileType(c.extension)) << '"' << c.extension << '"';
}

TEST(ImgDiskImage, NullArgumentsAreRefused) {
  Fixture f;
  f.Make();
  IMG_PlotterDiskImage img(f.image.c_str());
  std::uint16_t v = 0;
  std::uint32_t w = 0;
  const std::vector<std::function<void()>> calls = {
      [&] { img.AddFile(nullptr); },
      [&] { img.AddImage(nullptr); },
      [&] { img.RemoveFile(nullptr); },
      [&] { img.ExtractFile(nullptr, "x"); },
      [&] { img.ExtractFile("x", nullptr); },
      [&] { img.GetDateA(nullptr, &v, &v); },
      [&] { img.GetDateB(&v, &v, nullptr); },
      [&] { img.GetSpace(&w, nullptr, &w); },
      [&] { img.HasFileType(nullptr); },
      [&] { img.RenameFile(nullptr, "x"); },
      [&] { img.RenameFile("x", nullptr); },
      [&] { img.SetReadOnly(nullptr, true); },
      [&] { img.Open(nullptr); },
      [&] { img.Create(nullptr, false); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(24, CodeOf(calls[i])) << "call " << i;
  // Saving an object that never had an image names no file to write.
  IMG_PlotterDiskImage none;
  EXPECT_EQ(20, CodeOf([&] { none.Save(false, nullptr); }));
}

}  // namespace
