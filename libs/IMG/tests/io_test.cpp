// File I/O of the image library: the error texts, the block copy between
// images of different block sizes, copies from computer files, scrambling,
// and the directory writer.
#include "Helpers.h"
#include "IMG_BootRecord.h"
#include "IMG_FileBuffer.h"
#include "IMG_FileDescriptor.h"
#include "IMG_FileIO.h"

#include <cerrno>
#include <cstring>

namespace {

using namespace imgtest;

// Builds a one-record directory entry from the fixture's 512 raw bytes; the order of the blocks is
// the order of the file's data, not their order in the image.
IMG_RecordPtr RecordOf(const std::string& name, const std::string& ext, std::uint32_t size,
                       const std::vector<std::uint16_t>& blocks) {
  const Bytes r = fixture::image::Record(name, ext, size, 0, 0, blocks);
  auto rec = std::make_shared<IMG_Record>();
  std::memcpy(rec->data(), r.data(), 512);
  return rec;
}

// XOR with one fixed value undoes itself, so this both scrambles and unscrambles. The argument is
// a copy, and the caller's bytes stay as they were.
Bytes Scrambled(Bytes b) {
  for (auto& v : b) v ^= IMG_kScrambleValue;
  return b;
}

TEST(ImgErrors, MessageCarriesTheSystemTextOnlyWhenACallFailed) {
  EXPECT_EQ("Error opening file", IMG_Exception(GLO_HERE, 9).GetMessage());
  // A system error adds a blank line, its number and its text; without one the message is the
  // library's text alone.
  EXPECT_EQ("Error opening file\n\n[ErrCode: 2] - No such file or directory",
            IMG_Exception(GLO_HERE, 9, 2).GetMessage());
  EXPECT_STREQ("Found a duplicate file while attempting to save the image", IMG_Exception(GLO_HERE, 38).what());
  EXPECT_STREQ("Max file size is not large enough to accomodate the new file", IMG_Exception::Text(16));
}

TEST(ImgErrors, AFailedOpenNamesTheFileIOSourceAndTheSystemError) {
  tst::TempDir_t dir;
  IMG_FileIO io;
  try {
    io.OpenReader(dir.Path("missing.img").c_str(), 0, false);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // cannot swallow it.
    FAIL() << "no error";
  } catch (const IMG_Exception& e) {
    EXPECT_EQ(9, e.GetCode());
    EXPECT_EQ(ENOENT, e.GetSystemError());
    EXPECT_NE(nullptr, std::strstr(e.GetSourceFile(), "IMG_FileIO"));
  }
  // A null path has its own code, 24, in all three calls, apart from the 9 of a file that cannot
  // be opened.
  EXPECT_EQ(24, CodeOf([&] { io.OpenReader(nullptr, 0, false); }));
  EXPECT_EQ(24, CodeOf([&] { io.OpenWriter(nullptr, 0, false); }));
  EXPECT_EQ(24, CodeOf([&] { io.CreateOutput(nullptr); }));
}

TEST(ImgFileIO, ReadAtZeroFillsAShortReadAndUnscramblesWhenAsked) {
  tst::TempDir_t dir;
  const std::string path = dir.Path("f").string();
  WriteBytes(path, Scrambled({1, 2, 3}));
  IMG_FileIO io;
  io.OpenReader(path.c_str(), 0, true);
  IMG_FileBuffer b(6);
  // The filler makes the zero fill visible: a byte that ReadAt left alone would come out as
  // neither a file byte nor the scramble value.
  std::memset(b.Data(), 0xEE, 6);
  // Offset 1 in a file of 3 bytes leaves 2 to read for a buffer of 6. Unscrambling runs over the
  // whole buffer, so the 4 filled zeros become the scramble value.
  io.ReadAt(b, 1);
  // Two stored bytes, unscrambled; the rest was never there and reads as
  // zero before unscrambling.
  EXPECT_EQ((Bytes{2, 3, IMG_kScrambleValue, IMG_kScrambleValue, IMG_kScrambleValue, IMG_kScrambleValue}),
            Bytes(b.Data(), b.Data() + 6));
  EXPECT_EQ(3u, io.GetFileSize());
}

// The paths are built from dir, and members are initialised in the order of declaration, so dir
// has to stay first.
struct Copy {
  tst::TempDir_t dir;
  std::string source = dir.Path("source.img").string();
  std::string target = dir.Path("target.img").string();
};

TEST(ImgFileIO, CopyFromSmallToLargeBlocksFillsOneTargetBlockAndZeroes) {
  Copy c;
  const Bytes src = Pattern(8 * 2048, 1);
  WriteBytes(c.source, src);
  // 6000 bytes take three blocks of 2048, listed out of order so that a copy which ignored the
  // list would fail.
  auto from = IMG_FileDescriptor::FromRecords(c.source.c_str(), 2048, false, {RecordOf("A", "DAT", 6000, {5, 2, 7})});
  auto to = IMG_FileDescriptor::FromSource(c.target.c_str(), 8192, from, {1});
  IMG_FileIO io;
  io.OpenWriter(c.target.c_str(), 8192, false);
  io.OpenReader(c.source.c_str(), 2048, false);
  // The chunks are blocks per step on each side: 8192 / 2048 gives 4 reads for 1 write. Both files
  // must be open before they are asked for.
  EXPECT_EQ(4u, io.GetReadChunk());
  EXPECT_EQ(1u, io.GetWriteChunk());
  const std::uint32_t sum = io.CopyFileData(*from, *to);
  // The writer is closed before the target is read back, so that no written data is still held in
  // a buffer.
  io.CloseWriter();
  const Bytes out = ReadBytes(c.target);
  // Only block 1 is written, at offset 8192, yet the file also spans block 0 before it.
  ASSERT_EQ(2u * 8192, out.size());
  Bytes expected = Slice(src, 5 * 2048, 2048);
  const Bytes b2 = Slice(src, 2 * 2048, 2048), b7 = Slice(src, 7 * 2048, 2048);
  expected.insert(expected.end(), b2.begin(), b2.end());
  expected.insert(expected.end(), b7.begin(), b7.end());
  // Three source blocks give 6144 bytes and zeros fill the other 2048. Block 7 is copied whole,
  // including its 144 bytes beyond the file size of 6000.
  expected.resize(8192, 0);
  EXPECT_EQ(expected, Slice(out, 8192, 8192));
  EXPECT_EQ(ByteSum(expected), sum);
}

TEST(ImgFileIO, CopyFromLargeToSmallBlocksSpreadsOneSourceBlock) {
  Copy c;
  const Bytes src = Pattern(2 * 8192, 2);
  WriteBytes(c.source, src);
  auto from = IMG_FileDescriptor::FromRecords(c.source.c_str(), 8192, false, {RecordOf("B", "DAT", 7000, {1})});
  // 7000 bytes need four blocks of 2048, since three hold only 6144.
  auto to = IMG_FileDescriptor::FromSource(c.target.c_str(), 2048, from, {3, 0, 2, 1});
  IMG_FileIO io;
  io.OpenWriter(c.target.c_str(), 2048, false);
  io.OpenReader(c.source.c_str(), 8192, false);
  EXPECT_EQ(1u, io.GetReadChunk());
  EXPECT_EQ(4u, io.GetWriteChunk());
  io.CopyFileData(*from, *to);
  io.CloseWriter();
  const Bytes out = ReadBytes(c.target);
  // Piece i of the source block lands in target block order[i]: piece 0 goes to block 3, at offset
  // 6144. The last piece is compared whole, past the end of the file's 7000 bytes.
  const std::size_t order[] = {3, 0, 2, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Slice(src, 8192 + i * 2048, 2048), Slice(out, order[i] * 2048, 2048)) << "piece " << i;
  }
}

TEST(ImgFileIO, CopyFromAComputerFileWritesWholeBlocks) {
  Copy c;
  const Bytes data = Pattern(5000, 3);
  const std::string disk = c.dir.Path("data.bin").string();
  WriteBytes(disk, data);
  for (bool scrambled : {false, true}) {
    auto from = IMG_FileDescriptor::FromDiskFile(disk.c_str());
    // 5000 bytes fill two blocks and 904 bytes of a third; the list puts the first piece in block
    // 2, the second in 0 and the third in 1.
    auto to = IMG_FileDescriptor::FromSource(c.target.c_str(), 2048, from, {2, 0, 1});
    IMG_FileIO io;
    io.OpenWriter(c.target.c_str(), 2048, scrambled, true);
    io.OpenReader(disk.c_str(), 0, false);
    const std::uint32_t sum = io.CopyFileData(*from, *to);
    io.CloseWriter();
    Bytes padded = data;
    padded.resize(3 * 2048, 0);
    // The padding is added before scrambling, so the 1144 zeros at the end are stored as the
    // scramble value.
    const Bytes stored = scrambled ? Scrambled(padded) : padded;
    const Bytes out = ReadBytes(c.target);
    ASSERT_EQ(3u * 2048, out.size());
    EXPECT_EQ(Slice(stored, 0, 2048), Slice(out, 2 * 2048, 2048));
    EXPECT_EQ(Slice(stored, 2048, 2048), Slice(out, 0, 2048));
    EXPECT_EQ(Slice(stored, 4096, 2048), Slice(out, 2048, 2048));
    // The sum is taken over the bytes as stored, after scrambling and with the padding. In a plain
    // image the zeros add nothing, so it equals the sum of the computer file.
    EXPECT_EQ(ByteSum(stored), sum) << "scrambled " << scrambled;
    if (!scrambled) {
      EXPECT_EQ(ByteSum(data), sum);
    }
  }
}

TEST(ImgFileIO, CopyBetweenImagesConvertsOnlyWhenScrambleStatesDiffer) {
  Copy c;
  const Bytes plain = Pattern(2 * 2048, 4);
  struct Case {
    // The writer's flag alone decides the result. When both sides are scrambled the bytes must not
    // be left plain or scrambled twice, which would also give plain bytes.
    bool readScrambled, writeScrambled, expectScrambled;
  } cases[] = {{false, true, true}, {true, true, true}, {true, false, false}, {false, false, false}};
  for (const Case& k : cases) {
    WriteBytes(c.source, k.readScrambled ? Scrambled(plain) : plain);
    auto from = IMG_FileDescriptor::FromRecords(c.source.c_str(), 2048, k.readScrambled,
                                                {RecordOf("C", "", 2048, {1})});
    auto to = IMG_FileDescriptor::FromSource(c.target.c_str(), 2048, from, {0});
    IMG_FileIO io;
    io.OpenWriter(c.target.c_str(), 2048, k.writeScrambled, true);
    io.OpenReader(c.source.c_str(), 2048, k.readScrambled);
    io.CopyFileData(*from, *to);
    io.CloseWriter();
    const Bytes block = Slice(plain, 2048, 2048);
    // The target holds just block 0, so the whole file is compared with source block 1.
    EXPECT_EQ(k.expectScrambled ? Scrambled(block) : block, ReadBytes(c.target))
        << k.readScrambled << k.writeScrambled;
  }
}

TEST(ImgFileIO, ExtractAndReadFileDataStopAtTheFileSize) {
  Copy c;
  const Bytes src = Pattern(4 * 512, 5);
  WriteBytes(c.source, Scrambled(src));
  // 700 bytes are all of block 3 and then 188 bytes of block 1; the rest of block 1 must not
  // appear in the output.
  auto file = IMG_FileDescriptor::FromRecords(c.source.c_str(), 512, true, {RecordOf("D", "", 700, {3, 1})});
  IMG_FileIO io;
  io.OpenReader(c.source.c_str(), 512, true);
  io.CreateOutput(c.target.c_str());
  io.ExtractTo(*file);
  io.CloseWriter();
  Bytes expected = Slice(src, 3 * 512, 512);
  const Bytes tail = Slice(src, 512, 188);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(expected, ReadBytes(c.target));
  IMG_FileBuffer buffer(700);
  // Closing the output leaves the reader open, and this read starts again at the file's first
  // block. The buffer has exactly the file's size.
  io.ReadFileData(*file, buffer);
  EXPECT_EQ(expected, Bytes(buffer.Data(), buffer.Data() + 700));
}

TEST(ImgFileIO, WriteDirectoryWritesRecordsEmptyRecordsHeaderAndBootArea) {
  for (bool scrambled : {false, true}) {
    Copy c;
    // The filler shows which sectors are written. The target must exist beforehand, and opening
    // the writer must keep its content.
    WriteBytes(c.target, Bytes(20 * 512, 0xEE));
    IMG_BootRecord header(4);
    std::vector<IMG_FileDescriptorPtr> files{
        IMG_FileDescriptor::FromRecords(c.target.c_str(), 2048, false,
                                        {RecordOf("ONE", "A", 1, {20}), RecordOf("ONE", "A", 0, {21})}),
        IMG_FileDescriptor::FromRecords(c.target.c_str(), 2048, false, {RecordOf("TWO", "B", 1, {22})})};
    IMG_FileIO io;
    io.OpenWriter(c.target.c_str(), 2048, scrambled);
    // The room for 10 records covers sectors 8 to 17. ONE takes two and TWO one, so sectors 11 to
    // 17 are left for empty records.
    io.WriteDirectory(header, 10, files);
    io.CloseWriter();
    const Bytes out = ReadBytes(c.target);
    ASSERT_EQ(20u * 512, out.size());
    // Empty sectors are scrambled like the rest, so in a scrambled image they hold the scramble
    // value and not zeros.
    auto stored = [&](const Bytes& b) { return scrambled ? Scrambled(b) : b; };
    const Bytes zeros(512, 0);
    EXPECT_EQ(stored(Bytes(header.Bytes().begin(), header.Bytes().end())), Slice(out, 0, 512));
    for (std::size_t s = 1; s < 8; ++s) EXPECT_EQ(stored(zeros), Slice(out, s * 512, 512)) << s;
    EXPECT_EQ(stored(Bytes(files[0]->Records()[1]->begin(), files[0]->Records()[1]->end())), Slice(out, 9 * 512, 512));
    EXPECT_EQ(stored(Bytes(files[1]->Records()[0]->begin(), files[1]->Records()[0]->end())),
              Slice(out, 10 * 512, 512));
    for (std::size_t s = 11; s < 18; ++s) EXPECT_EQ(stored(zeros), Slice(out, s * 512, 512)) << s;
    // Sectors 18 and 19 lie behind the directory and keep the raw filler in both passes, as
    // nothing may write there.
    EXPECT_EQ(Bytes(2 * 512, 0xEE), Slice(out, 18 * 512, 2 * 512));
  }
}

}  // namespace
