// Partitions, directories and files: round trips through close and reopen,
// the entry and open rules, the read window, copies to and from the computer.
#include "DSK_Exception.h"
#include "DSK_FileBufStream.h"
#include "FIL_FileError.h"
#include "Helpers.h"
#include "PartialCopyNames.h"
#include "TempDir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <functional>

namespace {

using namespace dsktest;
using fixture::image::File;
using fixture::image::Header;
using fixture::image::PartitionContent;

// One default-formatted partition of 2000 one-sector blocks.
struct Image {
  // Members are destroyed in reverse order, so the fixed clock stays installed until the disk and
  // the medium are gone.
  FixedClock_t clock;
  glo::SmartPtr_t<dsk::MemoryMedia_t> media = Media();
  dsk::DiskPtr_t disk;
  // Not an owner: it is only good while disk holds the same image, which is why Reopen clears and
  // refetches it.
  dsk::PrivPartition_t* partition = nullptr;

  explicit Image(std::uint16_t blocks = 2000, std::uint8_t exponent = 0) {
    disk = new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, dsk::Geometry_t(16, 16, 64));
    // The geometry has 16 * 16 * 64 = 16384 sectors, so the default 2000 fit with plenty to spare.
    partition = disk->AddPartition(L"DATA", dsk::PartitionSize_t(blocks, exponent), true);
    partition->FormatDefault();
  }
  dsk::Directory_t& Root() { return partition->GetRootDirectory(); }
  // Closes the image and opens its bytes again.
  void Reopen(std::uint32_t cache = 8) {
    partition = nullptr;
    // Dropping the disk must come before Open: what its cache still holds has to reach the medium
    // before those bytes are read again. Callers close their files first and call Root() again
    // afterwards, as earlier references belong to the old disk.
    disk = nullptr;
    disk = Open(media, cache);
    partition = disk->GetPartition(0);
  }
};

// Copies the 512 bytes of one sector, counted from the start of the image. The image must really
// contain that sector, since the iterators are not checked.
Bytes Sector(const Bytes& image, std::size_t sector) {
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(sector * 512),
               image.begin() + static_cast<std::ptrdiff_t>((sector + 1) * 512));
}

TEST(Files, ThreeFilesSurviveCloseAndReopen) {
  Image image;
  const Bytes big = Pattern(241 * 512, 1);  // 241 blocks: two records
  const Bytes mid = Pattern(5000, 2);
  const Bytes small = Pattern(100, 3);
  WriteFile(image.Root(), image.disk, L"BIG.DAT", big);
  WriteFile(image.Root(), image.disk, L"MID.BIN", mid);
  WriteFile(image.Root(), image.disk, L"SMALL.TXT", small);
  image.Reopen();
  // The empty name is the root directory's own entry, which iteration lists along with the files.
  EXPECT_EQ((std::vector<std::wstring>{L"", L"BIG.DAT", L"MID.BIN", L"SMALL.TXT"}), Names(image.Root()));
  EXPECT_EQ(big, ReadFile(image.Root(), image.disk, L"BIG.DAT"));
  EXPECT_EQ(mid, ReadFile(image.Root(), image.disk, L"MID.BIN"));
  EXPECT_EQ(small, ReadFile(image.Root(), image.disk, L"SMALL.TXT"));

  // Root of 200 blocks (0.1 of 2000): own record at sector 8, then BIG.DAT's
  // two records. The second lists block 440 (200 + 240) alone.
  const Bytes& bytes = image.media->GetBytes();
  const Bytes second = Sector(bytes, 10);
  // A continuation record carries sequence 1 and size 0; the whole size stands in the first record
  // only.
  Bytes expected = fixture::image::Record("BIG", "DAT", 0, 0, 1, {440});
  EXPECT_EQ(expected, second);
  const Bytes first = Sector(bytes, 9);
  // The size is little-endian: 0x0001E200 is 123392, which is 241 * 512. The last two bytes are
  // the attributes and the sequence number, both 0.
  EXPECT_EQ(Bytes({0x00, 0xE2, 0x01, 0x00, 0x00, 0x00}), Bytes(first.begin() + 12, first.begin() + 18));
  EXPECT_EQ(Bytes({200, 0, 201, 0}), Bytes(first.begin() + 32, first.begin() + 36));
  EXPECT_EQ(Bytes({0xB7, 0x01}), Bytes(first.begin() + 510, first.end()));  // slot 240: block 439
}

TEST(Files, ReaderTakesImagesBuiltFromTheLayout) {
  // Exponent 1 makes blocks of 1024 bytes, so the 10 directory blocks cover sectors 0 to 19.
  // Records start at sector 8: the root's own, one each for TRACKS and README, and two for LONG,
  // which leaves sectors 13 to 19 unused.
  PartitionContent c{{0, 1, 300, "HAND MADE"}, 10, {}};
  c.files.push_back(File{"TRACKS", "GPX", Pattern(3000, 4), 0});
  // Attribute 2 marks a file read-only, as the check on README below relies on.
  c.files.push_back(File{"README", "", Pattern(10, 5), 2});
  c.files.push_back(File{"LONG", "BIN", Pattern(241 * 1024 - 7, 6), 0});
  Header h;
  h.cylinders = 128;
  Bytes bytes = fixture::image::BuildImage(h, {c});
  // Unused records written as zero bytes by other writers are unused too.
  for (std::size_t s = 8 + 5; s < 20; ++s) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(s * 512), 512, 0);
  auto media = Media(bytes);
  auto disk = Open(media);
  dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
  // Entries come sorted by name, not in the order of their records, where TRACKS stands first.
  EXPECT_EQ((std::vector<std::wstring>{L"", L"LONG.BIN", L"README", L"TRACKS.GPX"}), Names(root));
  EXPECT_EQ(c.files[0].data, ReadFile(root, disk, L"TRACKS.GPX"));
  EXPECT_EQ(c.files[2].data, ReadFile(root, disk, L"LONG.BIN"));
  EXPECT_TRUE(root.Lookup(L"README")->IsReadOnly());
  EXPECT_TRUE(root.IsFile(L"README"));
  // The allocation map was rebuilt from the records: new blocks come after them.
  const std::uint64_t used = 10 + 3 + 1 + 241;
  EXPECT_EQ(used * 1024, disk->GetPartition(0)->GetUsedBytes());
  WriteFile(root, disk, L"NEW.BIN", Pattern(2048, 7));
  EXPECT_EQ(c.files[2].data, ReadFile(root, disk, L"LONG.BIN"));
  // 255 blocks are taken, numbered 0 to 254, so 2048 bytes land in the next two.
  EXPECT_EQ((std::vector<std::uint16_t>{255, 256}), root.Lookup(L"NEW.BIN")->GetBlocks());
}

TEST(Files, BrokenDirectoriesAreRejected) {
  const Header h;
  // The file's 1000 bytes take blocks 10 and 11. Its record is in sector 9, right after the root's
  // own in sector 8, and the cases below patch single bytes of these two records.
  PartitionContent c{{0, 0, 100, "X"}, 10, {File{"A", "B", Pattern(1000, 1), 0}}};
  const Bytes good = fixture::image::BuildImage(h, {c});
  // In a record, byte 12 starts the size, 16 holds the attributes, 17 the sequence number and 32
  // starts the block list. Setting byte 13 to 4 turns the size 1000 (0x3E8) into 1256 (0x4E8),
  // more than two blocks of 512 hold; block 100 is the first one past the end.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases{
      {"root record out of sequence", [](Bytes& b) { b[8 * 512 + 17] = 1; }},
      {"file's first record not sequence 0", [](Bytes& b) { b[9 * 512 + 17] = 2; }},
      {"block beyond the partition", [](Bytes& b) { b[9 * 512 + 32] = 100; }},
      {"size beyond the blocks", [](Bytes& b) { b[9 * 512 + 13] = 4; }},
      {"root size not whole records", [](Bytes& b) { b[8 * 512 + 12] = 1; }},
      {"directory over the root's own blocks",
       [](Bytes& b) { b[9 * 512 + 16] = 1, b[9 * 512 + 32] = 0, b[9 * 512 + 12] = 0, b[9 * 512 + 13] = 4; }},
  };
  // The unpatched image has to open, or the rejections below would prove nothing about the patched
  // bytes.
  EXPECT_NO_THROW(Open(Media(good))->GetPartition(0));
  for (const auto& [what, change] : cases) {
    Bytes bytes = good;
    change(bytes);
    auto media = Media(bytes);
    // Opening the disk must still succeed; the damage is only found when the partition's directory
    // is read.
    auto disk = Open(media);
    EXPECT_THROW(disk->GetPartition(0), glo::Exception_t) << what;
  }
}

TEST(Files, SubDirectoriesAreReadAndTheirBlocksKept) {
  PartitionContent c{{0, 0, 100, "X"}, 12, {}};
  // The builder gets only SUB's body, so the inner file's blocks 13 and 14 are named here by hand
  // and filled separately below.
  Bytes dirBody = fixture::image::Record("INNER", "TXT", 700, 0, 0, {13, 14});
  c.files.push_back(File{"SUB", "", dirBody, 1});  // block 12
  Bytes bytes = fixture::image::BuildImage(Header(), {c});
  const Bytes inner = Pattern(700, 9);
  std::copy(inner.begin(), inner.end(), bytes.begin() + 13 * 512);
  auto media = Media(bytes);
  auto disk = Open(media);
  dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
  EXPECT_FALSE(root.IsFile(L"SUB"));
  const auto& subs = root.GetImpl().GetSubDirectories();
  ASSERT_EQ(1u, subs.size());
  dsk::Directory_t& sub = *subs.at(L"SUB");
  EXPECT_EQ(inner, ReadFile(sub, disk, L"INNER.TXT"));
  WriteFile(root, disk, L"NEW.BIN", Pattern(600, 8));
  // Blocks 13 and 14 are listed only in SUB's record, so skipping 12 to 14 shows that the
  // allocation map takes in nested directories.
  EXPECT_EQ((std::vector<std::uint16_t>{15, 16}), root.Lookup(L"NEW.BIN")->GetBlocks());
}

TEST(Files, FormatDefaultSizesTheRootDirectory) {
  Image image(1000);
  // The root gets a tenth of the 1000 blocks, and they count as used even with no file in the
  // partition.
  EXPECT_EQ(100u * 512, image.partition->GetUsedBytes());
  EXPECT_EQ(900u * 512, image.partition->GetFreeBytes());
  // Lookup accepts the empty name for the root's own entry, although CreateEntry refuses it.
  dsk::FileBuffer_t* root = image.Root().Lookup(L"");
  ASSERT_NE(nullptr, root);
  EXPECT_EQ(100u * 512, root->GetSize());  // 8 reserved sectors and 92 records
  image.Reopen();
  EXPECT_EQ(100u * 512, image.partition->GetUsedBytes());
  EXPECT_TRUE(image.Root().Lookup(L"")->IsReadOnly());
}

TEST(Files, EntryNames) {
  Image image;
  // Names differ by case, so these two are separate entries.
  dsk::FileBuffer_t& upper = image.Root().CreateEntry(L"DATA.BIN", false);
  dsk::FileBuffer_t& lower = image.Root().CreateEntry(L"data.bin", false);
  EXPECT_NE(&upper, &lower);
  // Creating an existing name gives back the same entry, not a second one.
  EXPECT_EQ(&upper, &image.Root().CreateEntry(L"DATA.BIN", false));
  // A trailing dot with no extension is dropped from the name.
  EXPECT_EQ(L"README", image.Root().CreateEntry(L"README.", false).GetName());
  EXPECT_EQ(L"A.B.C", image.Root().CreateEntry(L"A.B.C", false).GetName());
  // The limits are eight characters and three for the extension: the first name has nine, the
  // second an extension of four. The last two have no name at all.
  for (const wchar_t* bad : {L"LONGNAME1.X", L"A.ABCD", L"", L"."}) {
    EXPECT_THROW(image.Root().CreateEntry(bad, false), fil::BadFileName_t) << bad;
  }
  EXPECT_THROW(image.Root().Lookup(L"LONGNAME1.X"), fil::BadFileName_t);
  // Entries without blocks are unused records: gone after reopening.
  WriteFile(image.Root(), image.disk, L"KEPT.BIN", Pattern(1, 1));
  image.Reopen();
  EXPECT_EQ((std::vector<std::wstring>{L"", L"KEPT.BIN"}), Names(image.Root()));
}

TEST(Files, OpenRulesAndModes) {
  Image image;
  dsk::Directory_t& root = image.Root();
  EXPECT_THROW(dsk::File_t(L"NONE.BIN", root, dsk::File_t::eRead, image.disk), fil::FileNotFound_t);
  WriteFile(root, image.disk, L"F.BIN", Pattern(100, 1));
  {
    // Any number of readers could hide a writer's changes from one another, so two readers may
    // share the file but a writer is refused while they are open.
    dsk::File_t a(L"F.BIN", root, dsk::File_t::eRead, image.disk);
    dsk::File_t b(L"F.BIN", root, dsk::File_t::eRead, image.disk);
    EXPECT_THROW(dsk::File_t(L"F.BIN", root, dsk::File_t::eWrite, image.disk), fil::FileIsOpen_t);
    std::uint8_t byte = 0;
    EXPECT_THROW(a.Write(&byte, 1), fil::BadFile_t);
  }
  {
    // A writer is exclusive: it keeps out both another writer and a reader.
    dsk::File_t w(L"F.BIN", root, dsk::File_t::eWrite, image.disk);
    EXPECT_THROW(dsk::File_t(L"F.BIN", root, dsk::File_t::eWrite, image.disk), fil::FileIsOpen_t);
    EXPECT_THROW(dsk::File_t(L"F.BIN", root, dsk::File_t::eRead, image.disk), fil::FileIsOpen_t);
    const Bytes ten(10, 0xAB);
    w.Write(ten.data(), 10);
    // Opening for writing keeps the old contents. Ten bytes written at the start overwrite in
    // place, so the size stays 100 while the position moves to 10.
    EXPECT_EQ(100u, w.GetSize());
    EXPECT_EQ(10u, w.Tell());
  }
  {
    dsk::File_t app(L"F.BIN", root, dsk::File_t::eAppend, image.disk);
    EXPECT_EQ(100u, app.Tell());
    EXPECT_TRUE(app.IsAtEnd());
    // The end itself is a valid position; one byte past it is not.
    app.Seek(100);
    EXPECT_THROW(app.Seek(101), fil::BadFilePosition_t);
    // Caught by hand because the exception's fields are checked too: skipping 5 from 100 must
    // report 105, the position asked for.
    try {
      app.Skip(5);
      ADD_FAILURE();
    } catch (const fil::BadFilePosition_t& e) {
      EXPECT_EQ(105u, e.GetPosition());
      EXPECT_EQ(L"F.BIN", e.GetName());
    }
    app.Close();
    EXPECT_THROW(app.Tell(), fil::FileNotOpen_t);
    EXPECT_THROW(app.IsAtEnd(), fil::FileNotOpen_t);
    // Close also detaches the file from its entry, so it cannot be opened again without an Attach.
    EXPECT_THROW(app.Open(dsk::File_t::eRead), fil::BadFile_t);
    EXPECT_FALSE(app.IsOpen());
  }
  Bytes expected = Pattern(100, 1);
  std::fill_n(expected.begin(), 10, 0xAB);
  EXPECT_EQ(expected, ReadFile(root, image.disk, L"F.BIN"));

  dsk::FileBuffer_t* entry = root.Lookup(L"F.BIN");
  entry->SetReadOnly();
  EXPECT_THROW(dsk::File_t(L"F.BIN", root, dsk::File_t::eWrite, image.disk), fil::BadFile_t);
  image.Reopen();
  EXPECT_TRUE(image.Root().Lookup(L"F.BIN")->IsReadOnly());
  dsk::File_t r(L"F.BIN", image.Root(), dsk::File_t::eRead, image.disk);
  // The attribute cannot be changed while the file is open, even by a reader.
  EXPECT_THROW(r.GetEntry().SetReadOnly(), fil::FileIsOpen_t);
  try {
    r.Write("x", 1);
    ADD_FAILURE();
  } catch (const fil::BadFile_t& e) {
    EXPECT_EQ(L"F.BIN", e.GetName());
  }
  // A file that was never attached fails a write as not open, but an Open as a bad file.
  dsk::File_t detached;
  EXPECT_THROW(detached.Write("x", 1), fil::FileNotOpen_t);
  EXPECT_THROW(detached.Open(0), fil::BadFile_t);
}

TEST(Files, GrowthWithoutANewBlockIsKept) {
  Image image;
  WriteFile(image.Root(), image.disk, L"LOG.TXT", Pattern(100, 1));
  {
    dsk::File_t f(L"LOG.TXT", image.Root(), dsk::File_t::eAppend, image.disk);
    const Bytes more = Pattern(50, 2);
    f.Write(more.data(), 50);  // still inside the first block
  }
  image.Reopen();
  // The block list is the same as before, so the new size of 150 must be enough by itself to get
  // the record rewritten.
  EXPECT_EQ(150u, ReadFile(image.Root(), image.disk, L"LOG.TXT").size());
}

TEST(Files, RecordsChangeAtTheLastClose) {
  Image image;
  WriteFile(image.Root(), image.disk, L"A.BIN", Pattern(512, 1));
  image.disk->Flush();
  const std::size_t recordSector = 9;  // after the root's own record
  dsk::File_t f(L"A.BIN", image.Root(), dsk::File_t::eAppend, image.disk);
  const Bytes more = Pattern(1024, 2);
  f.Write(more.data(), 1024);
  image.disk->Flush();
  // The flush writes the new data, but the record on the medium still shows one block and 512
  // bytes while the file is open.
  EXPECT_EQ(fixture::image::Record("A", "BIN", 512, 0, 0, {200}), Sector(image.media->GetBytes(), recordSector));
  f.Close();
  // Close only updates the record in the cache; this flush brings it to the medium.
  image.disk->Flush();
  EXPECT_EQ(fixture::image::Record("A", "BIN", 1536, 0, 0, {200, 201, 202}),
            Sector(image.media->GetBytes(), recordSector));
}

TEST(Files, TruncateFreesBlocksAndFillsTheTail) {
  Image image;
  WriteFile(image.Root(), image.disk, L"T.BIN", Pattern(2000, 1));
  {
    dsk::File_t f(L"T.BIN", image.Root(), dsk::File_t::eWrite, image.disk);
    // 2000 bytes fill blocks 200 to 203. Cutting to 600 keeps 200 and 201 and frees the other two.
    f.GetEntry().Truncate(600);
    // Truncate only shortens; a size above the present 600 is refused.
    EXPECT_THROW(f.GetEntry().Truncate(700), fil::BadFilePosition_t);
  }
  image.disk->Flush();
  const Bytes& bytes = image.media->GetBytes();
  // The last kept block holds 600 - 512 = 88 bytes of data, and the remaining 424 are overwritten
  // with 0xFF.
  EXPECT_EQ(Bytes(424, 0xFF), Bytes(bytes.begin() + 201 * 512 + 88, bytes.begin() + 202 * 512));
  EXPECT_EQ(Bytes(512, 0xFF), Sector(bytes, 202));
  // 200 blocks of the root and the two the file keeps.
  EXPECT_EQ(202u * 512, image.partition->GetUsedBytes());
  image.Reopen();
  const Bytes all = Pattern(2000, 1);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 600), ReadFile(image.Root(), image.disk, L"T.BIN"));
}

TEST(Files, RootDirectoryGrowsOnlyWithoutGaps) {
  FixedClock_t clock;
  auto media = Media();
  dsk::DiskPtr_t disk(new dsk::Disk_t(dsk::MediaPtr_t(media.Get()), 32, dsk::Geometry_t(4, 4, 16)));
  auto* p = disk->AddPartition(L"A", dsk::PartitionSize_t(60, 0), true);
  p->Format(9);  // room for the root's own record only
  WriteFile(p->GetRootDirectory(), disk, L"ONE.BIN", Pattern(100, 1));  // root grows to block 9, file in 10
  EXPECT_EQ(10u, p->GetRootDirectory().Lookup(L"")->GetBlocks().size());
  // A second file needs another record and so root block 10, but ONE.BIN already lies there and
  // the root must stay contiguous.
  EXPECT_THROW(WriteFile(p->GetRootDirectory(), disk, L"TWO.BIN", Pattern(100, 2)), dsk::RootDirFull_t);
  auto* q = disk->AddPartition(L"B", dsk::PartitionSize_t(12, 0), true);
  // Ten blocks hold the 8 reserved sectors, the root's own record and one for X, so the root need
  // not grow and only the data runs out of space.
  q->Format(10);
  WriteFile(q->GetRootDirectory(), disk, L"X", Pattern(512, 3));  // block 10
  dsk::File_t x(L"X", q->GetRootDirectory(), dsk::File_t::eAppend, disk);
  const Bytes more = Pattern(1024, 4);
  EXPECT_THROW(x.Write(more.data(), 1024), dsk::DiskFull_t);  // block 11, then none
}

TEST(Files, ReadWindow) {
  Image image;
  const Bytes data = Pattern(1000, 1);
  WriteFile(image.Root(), image.disk, L"W.BIN", data);
  dsk::File_t f(L"W.BIN", image.Root(), dsk::File_t::eRead, image.disk);
  f.Seek(700);
  const std::uint8_t* view = nullptr;
  std::uint32_t offset = 0;
  // From 700 the view reaches to the end of the file at 1000, so it is 300 bytes long.
  ASSERT_EQ(300u, f.GetBlockView(view, &offset));
  EXPECT_EQ(189u, offset);
  EXPECT_EQ(Bytes(data.begin() + 700, data.end()), Bytes(view, view + 300));
  f.Seek(1000);
  // At the end of the file there is nothing to view, which is reported as 0 and not as an error.
  EXPECT_EQ(0u, f.GetBlockView(view));
  dsk::File_t w(L"OTHER.BIN", image.Root(), dsk::File_t::eWrite, image.disk);
  // A file open for writing offers no view: the length is 0 and the pointer is cleared, so callers
  // need to fall back on Read.
  EXPECT_EQ(0u, w.GetBlockView(view));
  EXPECT_EQ(nullptr, view);
}

TEST(Files, ReadWindowPassesMediumErrorsOn) {
  Image image;
  WriteFile(image.Root(), image.disk, L"W.BIN", Pattern(1000, 1));
  image.Reopen(1);  // one cached block: the second half of the file is not in it
  dsk::File_t f(L"W.BIN", image.Root(), dsk::File_t::eRead, image.disk);
  f.Seek(700);
  image.media->SetReadFailure(true);
  const std::uint8_t* view = nullptr;
  EXPECT_THROW(f.GetBlockView(view), glo::FileError_t);  // not "0 bytes"
  image.media->SetReadFailure(false);
  // The failed call left the position at 700, so the same request works once the medium can be
  // read again.
  EXPECT_EQ(300u, f.GetBlockView(view));
}

TEST(Files, CopyFromReplacesTheWholeContents) {
  Image image;
  WriteFile(image.Root(), image.disk, L"SRC.BIN", Pattern(5000, 1));
  WriteFile(image.Root(), image.disk, L"DST.BIN", Pattern(9000, 2));
  {
    dsk::File_t dst(L"DST.BIN", image.Root(), dsk::File_t::eWrite, image.disk);
    dsk::File_t source;
    // The source is attached but not opened; CopyFrom opens it for itself and leaves it closed, as
    // checked below.
    source.Attach(image.Root().Lookup(L"SRC.BIN"), image.disk);
    dst.CopyFrom(source);
    EXPECT_FALSE(source.IsOpen());
  }
  image.Reopen();
  // DST.BIN held 9000 bytes before, so equality with 5000 also proves that the old tail is gone.
  EXPECT_EQ(Pattern(5000, 1), ReadFile(image.Root(), image.disk, L"DST.BIN"));
}

TEST(Files, HostCopiesAreByteExact) {
  tst::TempDir_t dir;
  const Bytes data = Pattern(300000, 7);
  dir.Write("in.bin", std::string(data.begin(), data.end()));
  dir.Write("empty.bin", "");
  Image image;
  {
    dsk::File_t f(L"COPY.BIN", image.Root(), dsk::File_t::eWrite, image.disk);
    const Bytes longer = Pattern(400000, 8);
    f.Write(longer.data(), static_cast<std::uint32_t>(longer.size()));
    dsk::CopyHostFileIn(dir.WPath("in.bin"), f);  // the old, longer contents go
    EXPECT_EQ(300000u, f.GetSize());
  }
  image.Reopen();
  {
    dsk::File_t f(L"COPY.BIN", image.Root(), dsk::File_t::eRead, image.disk);
    // The target of a copy in must be open for writing; a reader is refused.
    EXPECT_THROW(dsk::CopyHostFileIn(dir.WPath("in.bin"), f), fil::BadFile_t);
    dsk::CopyHostFileOut(f, dir.WPath("out.bin"));
    EXPECT_EQ(std::string(data.begin(), data.end()), tst::ReadFile(dir.Path("out.bin")));
    EXPECT_THROW(dsk::CopyHostFileOut(f, dir.WPath("missing/out.bin")), glo::FileError_t);
  }
  {
    dsk::File_t e(L"EMPTY.BIN", image.Root(), dsk::File_t::eWrite, image.disk);
    dsk::CopyHostFileIn(dir.WPath("empty.bin"), e);
    EXPECT_THROW(dsk::CopyHostFileIn(dir.WPath("nothing.bin"), e), glo::FileError_t);
    e.Close();
    // Close has detached the file, so it is attached to its entry again before it is opened for
    // reading.
    e.Attach(image.Root().Lookup(L"EMPTY.BIN"), image.disk);
    e.Open(dsk::File_t::eRead);
    dsk::CopyHostFileOut(e, dir.WPath("empty-out.bin"));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.Path("empty-out.bin")));
  EXPECT_EQ(0u, std::filesystem::file_size(dir.Path("empty-out.bin")));
  // Nothing but the targets is left in the folder.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++count;
  // in.bin, empty.bin, out.bin and empty-out.bin. Neither the failed copies nor the finished ones
  // may leave a temporary file.
  EXPECT_EQ(4u, count);
}

// A copy out killed midway leaves its partial copy beside the target; the
// next copy to that target takes each one of its mark that no writer
// holds, and keeps a live writer's copy and every name that only looks like
// one: the shape it had before (".<name>.<six letters>", which a user's file
// may have), a wrong check, another file's copy. (A copy was left for good.)
TEST(Files, AHostCopyTakesTheCopiesKilledCopiesLeft) {
  tst::TempDir_t dir;
  const Bytes data = Pattern(5000, 7);
  dir.Write("in.bin", std::string(data.begin(), data.end()));
  Image image;
  {
    dsk::File_t f(L"COPY.BIN", image.Root(), dsk::File_t::eWrite, image.disk);
    dsk::CopyHostFileIn(dir.WPath("in.bin"), f);
  }
  const auto copyOf = [](const char* random) { return tst::PartialCopyName("out.bin", random); };
  std::string wrongCheck = copyOf("0a1b2c3d");
  // Swaps one character for another that is certain to differ, so the name keeps its shape but its
  // check no longer matches.
  wrongCheck[wrongCheck.size() - 5] = wrongCheck[wrongCheck.size() - 5] == '0' ? '1' : '0';
  const std::set<std::string> kept = {".out.bin.Ab3dE9", ".out.bin.backup.tmp", wrongCheck,
                                      tst::PartialCopyName("in.bin", "0a1b2c3d")};
  // Two copies that nobody holds: both must go in a single copy out, not just the first one found.
  for (const char* random : {"0a1b2c3d", "zz00yy11"}) dir.Write(copyOf(random), "left");
  for (const std::string& name : kept) dir.Write(name, "the user's");
  const std::string live = copyOf("11111111");
  dir.Write(live, "live");
  const int held = ::open(dir.Path(live).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock marks a live writer. flock belongs to the open file description, so a separate open
  // of the same file conflicts with it even within this process.
  ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) found.insert(e.path().filename().string());
    return found;
  };
  const auto copyOut = [&] {
    dsk::File_t f(L"COPY.BIN", image.Root(), dsk::File_t::eRead, image.disk);
    dsk::CopyHostFileOut(f, dir.WPath("out.bin"));
  };
  copyOut();
  // The two unheld copies are missing from this set, while the locked one is still in it.
  std::set<std::string> want = kept;
  want.insert({"in.bin", "out.bin", live});
  EXPECT_EQ(want, names());
  EXPECT_EQ(std::string(data.begin(), data.end()), tst::ReadFile(dir.Path("out.bin")));
  for (const std::string& name : kept) EXPECT_EQ("the user's", tst::ReadFile(dir.Path(name))) << name;
  EXPECT_EQ("live", tst::ReadFile(dir.Path(live)));
  ::close(held);
  // Closing the descriptor released the lock, so the copy spared by the first run is now a
  // leftover and goes.
  copyOut();
  want.erase(live);
  EXPECT_EQ(want, names());
}

// Records the size of every write the copy makes.
class CountingFile_t : public dsk::File_t {
 public:
  using dsk::File_t::File_t;
  // Notes the size before forwarding, so a write that throws is recorded as well.
  void Write(const void* buffer, std::uint32_t count) override {
    sizes.push_back(count);
    dsk::File_t::Write(buffer, count);
  }
  std::vector<std::uint32_t> sizes;
};

TEST(Files, HostCopyWritesAtMost2048BytesPerCall) {
  tst::TempDir_t dir;
  const Bytes data = Pattern(5000, 3);
  dir.Write("five.bin", std::string(data.begin(), data.end()));
  Image image;
  glo::SmartPtr_t<CountingFile_t> file(new CountingFile_t(L"FIVE.BIN", image.Root(), dsk::File_t::eWrite, image.disk));
  dsk::CopyHostFileIn(dir.WPath("five.bin"), *file);
  // 5000 bytes split into two full pieces of 2048 and the remaining 904.
  EXPECT_EQ((std::vector<std::uint32_t>{2048, 2048, 904}), file->sizes);
}

TEST(Files, StreamsOverAFileBuffer) {
  Image image;
  WriteFile(image.Root(), image.disk, L"S.BIN", Pattern(10, 1));
  dsk::FileBuffer_t& buffer = *image.Root().Lookup(L"S.BIN");
  // The buffer is opened directly, without a File_t, so the test must also close it, after both
  // streams are gone.
  buffer.Open(false);
  {
    dsk::IFileBufStream_t in(buffer, 8);
    // Starting at offset 8 of 10 leaves two bytes.
    EXPECT_EQ(2u, in.available());
    // peek returns the byte as a signed value, so one of 0x80 or more compares as negative.
    EXPECT_EQ(static_cast<std::int8_t>(Pattern(10, 1)[8]), in.peek());
    std::uint8_t two[2];
    in.read(two, 2);
    // Taking exactly the last byte already sets eof, unlike a standard stream, which sets it only
    // on an attempt to read further. The failure comes with the next read.
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.fail());
    in.read(two, 1);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(-1, in.tellg());
  }
  {
    dsk::IFileBufStream_t in(buffer, 0);
    // Ignoring more bytes than there are stops at the end and sets eof.
    in.ignore(20);
    EXPECT_TRUE(in.eof());
    // Position 11 is beyond the ten bytes, so the seek itself fails.
    in.seekg(11);
    EXPECT_TRUE(in.fail());
  }
  buffer.Close();
}

}  // namespace
