// File keys and names, directory records of one file, the block allocation
// table, and in-memory file views.
#include "Helpers.h"
#include "IMG_AllocationTable.h"
#include "IMG_FileDescriptor.h"
#include "IMG_ImageFile.h"

#include <cstring>

namespace {

using namespace imgtest;

// A key is twelve characters: the stem cut or space-padded to eight, a dot, and the extension
// fitted to three. The last dot after the last slash or backslash splits the two, so
// "archive.tar.gz" has the stem "archive.tar", cut to "ARCHIVE.", and becomes "ARCHIVE..GZ ".
// Letters go to upper case; a dash, tab or dollar sign becomes an underscore, while a space stays.
TEST(ImgFileKey, KeysFromPaths) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"d:\\maps\\my-map.img", "MY_MAP  .IMG"},
      {"/home/u/readme.txt", "README  .TXT"},
      {"README.TXT", "README  .TXT"},
      {"my map.dat", "MY MAP  .DAT"},
      {"/data/NOEXT", "NOEXT   .   "},
      {"twelvechars1.dat", "TWELVECH.DAT"},
      {"photo.jpeg", "PHOTO   .JPE"},
      {"/a.b/c", "C       .   "},
      {"tab\tname.t$t", "TAB_NAME.T_T"},
      {"archive.tar.gz", "ARCHIVE..GZ "},
      {".hidden", "        .HID"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, IMG_MakeFileKey(c.path)) << c.path;
  EXPECT_EQ(24, CodeOf([] { IMG_MakeFileKey(nullptr); }));
  EXPECT_EQ(24, CodeOf([] { IMG_CleanName(nullptr); }));
  // Case is ignored, but padding counts: a key one space short is a different key.
  EXPECT_TRUE(IMG_SameKey("readme  .txt", "README  .TXT"));
  EXPECT_FALSE(IMG_SameKey("README  .TXT", "README  .TX"));
}

TEST(ImgFileDescriptor, AComputerFileGetsOneRecordWithItsNameAndSize) {
  tst::TempDir_t dir;
  const std::string path = dir.Path("Track-Log.gpx").string();
  WriteBytes(path, Pattern(1234, 1));
  const auto f = IMG_FileDescriptor::FromDiskFile(path.c_str());
  ASSERT_EQ(1u, f->Records().size());
  const IMG_Record& r = *f->Records()[0];
  EXPECT_EQ(1, r[0]);
  // The record holds the name without its dot: eight bytes from offset 1, then three of extension
  // from offset 9. "Track-Log" has nine characters, so its "g" is lost.
  EXPECT_EQ("TRACK_LOGPX", std::string(reinterpret_cast<const char*>(r.data() + 1), 11));
  EXPECT_EQ(1234u, f->GetSize());
  EXPECT_EQ(0, r[16]);
  // Block numbers start at byte 32. A file still on the computer has no blocks in an image, so the
  // whole list keeps its 0xFF filler.
  for (std::size_t i = 32; i < 512; ++i) EXPECT_EQ(0xFF, r[i]) << i;
  EXPECT_TRUE(f->IsFromDisk());
  EXPECT_EQ(0u, f->GetBlockSize());
  EXPECT_EQ(path, f->GetLocation());
  EXPECT_EQ("TRACK_LO.GPX", f->GetKey());

  WriteBytes(dir.Path("empty.txt").string(), {});
  EXPECT_EQ(6, CodeOf([&] { IMG_FileDescriptor::FromDiskFile(dir.Path("empty.txt").c_str()); }));
  EXPECT_EQ(9, CodeOf([&] { IMG_FileDescriptor::FromDiskFile(dir.Path("none.txt").c_str()); }));
}

TEST(ImgFileDescriptor, AFileOf241BlocksGetsTwoRecords) {
  tst::TempDir_t dir;
  const std::string path = dir.Path("big.dat").string();
  // One record lists (512 - 32) / 2 = 240 blocks. These 123292 bytes exceed 240 * 512 = 122880, so
  // a 241st block is needed, and with it a second record.
  WriteBytes(path, Pattern(241 * 512 - 100, 2));
  const auto source = IMG_FileDescriptor::FromDiskFile(path.c_str());
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t b = 0; b < 241; ++b) blocks.push_back(1000 + b);
  const auto f = IMG_FileDescriptor::FromSource("/x.img", 512, source, blocks);
  ASSERT_EQ(2u, f->Records().size());
  const IMG_Record& first = *f->Records()[0];
  const IMG_Record& second = *f->Records()[1];
  EXPECT_EQ(241u * 512 - 100, Get32(Bytes(first.begin(), first.end()), 12));
  // Only the first record carries the size; byte 17 numbers the records from 0.
  EXPECT_EQ(0u, Get32(Bytes(second.begin(), second.end()), 12));
  EXPECT_EQ(0, first[17]);
  EXPECT_EQ(1, second[17]);
  for (const IMG_Record* r : {&first, &second}) {
    EXPECT_EQ(1, (*r)[0]);
    EXPECT_EQ("BIG     DAT", std::string(reinterpret_cast<const char*>(r->data() + 1), 11));
    for (std::size_t i = 16; i < 32; ++i) {
      if (i != 17) {
        EXPECT_EQ(0, (*r)[i]) << i;
      }
    }
  }
  // Numbers are two bytes, low byte first: the last block, 1240 or 0x04D8, is stored as D8 04.
  EXPECT_EQ(1000 + 240, second[32] | (second[33] << 8));
  for (std::size_t i = 34; i < 512; ++i) EXPECT_EQ(0xFF, second[i]) << i;
  std::vector<std::uint32_t> back;
  f->GetBlocks(back);
  EXPECT_EQ(blocks, back);
  EXPECT_EQ(source, f->GetSource());
  EXPECT_FALSE(f->IsFromDisk());
  EXPECT_EQ(32, CodeOf([&] { IMG_FileDescriptor::FromSource("/x.img", 512, source, {}); }));
  EXPECT_EQ(32, CodeOf([&] { IMG_FileDescriptor::FromSource("/x.img", 0, source, {1}); }));
  EXPECT_EQ(32, CodeOf([&] { IMG_FileDescriptor::FromSource(nullptr, 512, source, {1}); }));
}

// Builds one 512-byte record of MAP.IMG. As in a real chain, only sequence 0 gets a size.
IMG_RecordPtr Rec(std::uint8_t sequence, const std::vector<std::uint16_t>& blocks, std::uint8_t flags = 0) {
  const Bytes r = fixture::image::Record("MAP", "IMG", sequence == 0 ? 5000 : 0, flags, sequence, blocks);
  auto rec = std::make_shared<IMG_Record>();
  std::memcpy(rec->data(), r.data(), 512);
  return rec;
}

TEST(ImgFileDescriptor, BlockListsEndAtTheFirstEmptyNumber) {
  // The first record has room after 4 and 5, and that gap ends the list for the whole file: block
  // 9 in the second record is not reached. A record must therefore be full before the next one
  // counts.
  const auto f = IMG_FileDescriptor::FromRecords("/m.img", 2048, false, {Rec(0, {4, 5}), Rec(1, {9})});
  std::vector<std::uint32_t> blocks;
  f->GetBlocks(blocks);
  EXPECT_EQ((std::vector<std::uint32_t>{4, 5}), blocks);
  EXPECT_EQ("MAP     .IMG", f->GetKey());
  EXPECT_EQ(32, CodeOf([] { IMG_FileDescriptor::FromRecords("/m.img", 2048, false, {}); }));
  EXPECT_EQ(32, CodeOf([] { IMG_FileDescriptor::FromRecords(nullptr, 2048, false, {Rec(0, {1})}); }));
}

TEST(ImgFileDescriptor, RenameWritesTheNameAsPassedIntoEveryRecord) {
  const auto f = IMG_FileDescriptor::FromRecords("/m.img", 2048, false, {Rec(0, {4}), Rec(1, {5})});
  // Unlike key making, a rename neither changes case nor replaces characters; it only cuts to
  // eight, dropping "!x", and leaves the extension alone.
  f->Rename("new-name!x");
  for (const IMG_RecordPtr& r : f->Records()) {
    EXPECT_EQ("new-name", std::string(reinterpret_cast<const char*>(r->data() + 1), 8));
    EXPECT_EQ("IMG", std::string(reinterpret_cast<const char*>(r->data() + 9), 3));
  }
  EXPECT_EQ("new-name.IMG", f->GetKey());
  // The shorter name is padded with spaces, so nothing of "new-name" remains behind it.
  f->Rename("ab");
  EXPECT_EQ("ab      .IMG", f->GetKey());
  EXPECT_EQ(24, CodeOf([&] { f->Rename(nullptr); }));
}

TEST(ImgFileDescriptor, FlagsLiveInTheFirstRecord) {
  const auto f = IMG_FileDescriptor::FromRecords("/m.img", 2048, false, {Rec(0, {4}, 1), Rec(1, {5})});
  EXPECT_TRUE(f->IsDirectory());
  EXPECT_FALSE(f->IsReadOnly());
  f->SetReadOnly(true);
  // Byte 16 is a set of bits, 1 for a directory and 2 for read-only: 1 | 2 = 3, and clearing
  // read-only must leave the 1.
  EXPECT_EQ(3, (*f->Records()[0])[16]);
  EXPECT_EQ(0, (*f->Records()[1])[16]);
  f->SetReadOnly(false);
  EXPECT_EQ(1, (*f->Records()[0])[16]);
}

TEST(ImgAllocationTable, AllocatesUpwardsFromTheUsedCountThenDownwards) {
  IMG_AllocationTable t;
  t.Init(16, 4);
  for (std::uint32_t b = 0; b < 10; ++b) t.Use(b);
  std::vector<std::uint32_t> got;
  t.Allocate(3, got);
  EXPECT_EQ((std::vector<std::uint32_t>{10, 11, 12}), got);

  IMG_AllocationTable u;
  u.Init(16, 4);
  // Fourteen blocks are used, so the search starts at 14 and finds 14 and 15 taken. It then turns
  // downwards and meets 11 before 10, which is why the result is in falling order.
  for (std::uint32_t b : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15}) u.Use(b);
  got.clear();
  u.Allocate(2, got);
  EXPECT_EQ((std::vector<std::uint32_t>{11, 10}), got);
  EXPECT_EQ(16u, u.GetUsedCount());
  // With all 16 blocks used, a further request fails with 23.
  EXPECT_EQ(23, CodeOf([&] { u.Allocate(1, got); }));
}

TEST(ImgAllocationTable, RefusesBadBlocksAndDoubleUse) {
  IMG_AllocationTable t;
  EXPECT_EQ(29, CodeOf([&] { t.IsFree(0); }));
  t.Init(9, 2);  // two bitmap bytes
  // Nine blocks are numbered 0 to 8, so 8 is the last valid one, alone in the second bitmap byte,
  // and 9 is out of range.
  EXPECT_EQ(29, CodeOf([&] { t.Use(9); }));
  t.Use(8);
  EXPECT_EQ(30, CodeOf([&] { t.Use(8); }));
  EXPECT_EQ(31, CodeOf([&] { t.Release(7); }));
  t.Use(0);
  t.Release(8);
  std::vector<std::uint32_t> free;
  t.GetFreeBlocks(free);
  // Block 1 is free too, but lies below the first allocatable block, 2, and is left out. The used
  // count still includes block 0.
  EXPECT_EQ((std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8}), free);
  EXPECT_EQ(1u, t.GetUsedCount());
  // Blocks below the first allocatable one are never handed out.
  IMG_AllocationTable v;
  v.Init(4, 2);
  v.Use(2);
  v.Use(3);
  // Blocks 0 and 1 are free here, yet the request fails.
  EXPECT_EQ(23, CodeOf([&] { v.Allocate(1, free); }));
  t.Reset();
  EXPECT_EQ(0u, t.GetTotalBlocks());
  // After a reset the table has no blocks, so even block 0 is out of range, as before Init.
  EXPECT_EQ(29, CodeOf([&] { t.IsFree(0); }));
}

TEST(ImgImageFile, InMemoryReadsStopAtTheSize) {
  std::uint8_t* data = new std::uint8_t[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<std::uint8_t>(i);
  IMG_ImageFile f(20, data, "lower.txt", 1);
  EXPECT_EQ("LOWER.TXT", f.GetName());
  std::uint8_t out[10] = {};
  // Ten bytes are asked for at offset 16, but only 20 - 16 = 4 remain. A read starting at the size
  // returns 0 instead of failing.
  EXPECT_EQ(4u, f.Read(out, 16, 10));
  EXPECT_EQ((Bytes{16, 17, 18, 19}), Bytes(out, out + 4));
  EXPECT_EQ(0u, f.Read(out, 20, 10));

  tst::TempDir_t dir;
  const Bytes content = Pattern(3000, 9);
  WriteBytes(dir.Path("c.bin").string(), content);
  IMG_ImageFile disk(dir.Path("c.bin").c_str());
  // This must stop the test on a mismatch, because the next check reads 3000 bytes through the raw
  // pointer.
  ASSERT_EQ(3000u, disk.GetSize());
  EXPECT_EQ(content, Bytes(disk.GetData(), disk.GetData() + 3000));
}

}  // namespace
