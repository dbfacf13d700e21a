// Opening, reading, writing and positioning of fil::File_t.
#include "FIL_File.h"
#include "FIL_FileError.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

// 100 bytes: "0123456789" ten times.
std::string Digits() {
  // Each byte is its position modulo 10, so a digit read back tells where it came from.
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// One row of expectations for a mode, checked in this order: open, read from the start, write,
// read on, close.
struct ModeCase {
  fil::File_t::Mode_t mode;
  bool createsMissing;
  // 0 for the modes that empty an existing file, 100 for those that keep it.
  std::uint32_t sizeAfterOpen;
  std::uint32_t positionAfterOpen;
  int readFromStart;  // bytes read by Read(4) after Seek(0); -1: throws
  bool writable;
  // Append modes write at the end even after Seek(0), hence 100 + 3 = 103; eReadUpdate goes on
  // behind the 4 bytes it read, 4 + 3 = 7.
  std::uint32_t positionAfterWrite;  // after the read and writing "XYZ"
  // Empty skips the check; "78" are the bytes at 7 and 8, just behind the overwritten 4 to 6.
  std::string readAfterWrite;        // Read(2) right after the write
  std::string finalContents;
};

TEST(FileModes, OpenReadWriteByMode) {
  const std::string d = Digits();
  const ModeCase cases[] = {
      {fil::File_t::eRead, false, 100, 0, 4, false, 0, "", d},
      {fil::File_t::eWrite, true, 0, 0, -1, true, 3, "", "XYZ"},
      {fil::File_t::eAppend, true, 100, 100, -1, true, 103, "", d + "XYZ"},
      {fil::File_t::eReadUpdate, false, 100, 0, 4, true, 7, "78", d.substr(0, 4) + "XYZ" + d.substr(7)},
      {fil::File_t::eWriteUpdate, true, 0, 0, 0, true, 3, "", "XYZ"},
      {fil::File_t::eAppendUpdate, true, 100, 100, 4, true, 103, "", d + "XYZ"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // A new folder for each mode, so that no file made by an earlier row is there.
    tst::TempDir_t dir;
    const std::wstring missing = dir.WPath("missing.bin");
    if (c.createsMissing) {
      fil::File_t f(missing, c.mode);
      EXPECT_EQ(f.GetSize(), 0u);
      EXPECT_TRUE(std::filesystem::exists(dir.Path("missing.bin")));
    } else {
      EXPECT_THROW(fil::File_t(missing, c.mode), fil::FileNotFound_t);
    }

    const auto path = dir.Write("f.bin", d);
    fil::File_t f(path.wstring(), c.mode);
    EXPECT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetPath(), path.wstring());
    EXPECT_EQ(f.GetSize(), c.sizeAfterOpen);
    EXPECT_EQ(f.Tell(), c.positionAfterOpen);

    f.Seek(0);
    char buf[8] = {};
    if (c.readFromStart < 0) {
      EXPECT_THROW(f.Read(buf, 4), fil::FileError_t);
      // Puts the position back to a known place after the failed read, since the write below is
      // checked against it.
      f.Seek(0);
    } else {
      EXPECT_EQ(f.Read(buf, 4), static_cast<std::uint32_t>(c.readFromStart));
      EXPECT_EQ(std::string(buf, c.readFromStart), d.substr(0, c.readFromStart));
    }

    if (!c.writable) {
      EXPECT_THROW(f.Write("XYZ", 3), fil::FileError_t);
    } else {
      // In the update modes no Seek lies between the read and this write, nor before the read
      // below: the file object has to change direction by itself.
      f.Write("XYZ", 3);
      EXPECT_EQ(f.Tell(), c.positionAfterWrite);
      // Overwriting inside the file leaves its size: max(100, 7) is 100, while appending gives
      // max(100, 103) = 103.
      EXPECT_EQ(f.GetSize(), std::max<std::uint32_t>(c.sizeAfterOpen, c.positionAfterWrite));
      if (!c.readAfterWrite.empty()) {
        char two[2] = {};
        EXPECT_EQ(f.Read(two, 2), 2u);
        EXPECT_EQ(std::string(two, 2), c.readAfterWrite);
      }
    }
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.GetPath(), L"");
    EXPECT_EQ(tst::ReadFile(path), c.finalContents);
  }
}

TEST(FileModes, UnknownModeAsserts) {
  tst::TempDir_t dir;
  const auto path = dir.Write("f.bin", "abc").wstring();
  fil::File_t f;
  // The file exists, so that only the mode can be the reason for the throw.
  EXPECT_THROW(f.Open(path, static_cast<fil::File_t::Mode_t>(6)), glo::Assert_t);
  EXPECT_THROW(f.Open(path, static_cast<fil::File_t::Mode_t>(-1)), glo::Assert_t);
  EXPECT_FALSE(f.IsOpen());
}

TEST(FileOpen, MissingFileNamesThePath) {
  tst::TempDir_t dir;
  const std::wstring path = dir.WPath("nowhere/missing.bin");
  try {
    fil::File_t f(path, fil::File_t::eRead);
    FAIL() << "opened a missing file";
  } catch (const fil::FileNotFound_t& e) {
    EXPECT_EQ(e.GetMessage(), path);
    EXPECT_EQ(e.GetName(), path);
    EXPECT_TRUE(e.GetSubId().empty());
  }
  // A folder opens for reading on this platform; it is no file all the same.
  EXPECT_THROW(fil::File_t(dir.Path().wstring(), fil::File_t::eRead), fil::FileNotFound_t);
  // The path would be cut at the NUL and name another file.
  dir.Write("a", "x");
  // File a exists, so a path cut at the NUL would open it and nothing would be thrown.
  EXPECT_THROW(fil::File_t(dir.WPath("a") + std::wstring(1, L'\0') + L"b", fil::File_t::eRead),
               fil::BadFileName_t);
  // A pipe would wait for a writer, a device would never end: neither is a file to read.
  ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  // Nobody holds the other end, so a plain blocking open would hang the test here instead of
  // failing it.
  EXPECT_THROW(fil::File_t(dir.WPath("pipe"), fil::File_t::eRead), fil::FileNotFound_t);
  std::filesystem::create_symlink("/dev/zero", dir.Path("zero"));
  EXPECT_THROW(fil::File_t(dir.WPath("zero"), fil::File_t::eRead), fil::FileNotFound_t);
}

TEST(FileOpen, OpeningAgainClosesTheFirstFile) {
  tst::TempDir_t dir;
  const auto a = dir.Path("a.bin");
  const auto b = dir.Write("b.bin", "bbbb");
  fil::File_t f(a.wstring(), fil::File_t::eWrite);
  f.Write("aaa", 3);
  f.Open(b.wstring(), fil::File_t::eRead);
  EXPECT_EQ(tst::ReadFile(a), "aaa");  // flushed by the close
  EXPECT_EQ(f.GetPath(), b.wstring());
  EXPECT_EQ(f.GetSize(), 4u);
}

TEST(FileOpen, FilesOf4GiBAreRefused) {
  tst::TempDir_t dir;
  const auto path = dir.Path("big.bin");
  std::ofstream(path).close();
  std::error_code ec;
  // Grows the empty file without writing data; 0x100000000 is one more than a 32-bit size can
  // hold.
  std::filesystem::resize_file(path, 0x100000000ull, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  try {
    fil::File_t f(path.wstring(), fil::File_t::eRead);
    FAIL() << "opened a 4 GiB file";
  } catch (const fil::BadFile_t& e) {
    EXPECT_EQ(e.GetMessage(), path.wstring());
  }

  // One byte less is the largest size there is; it cannot grow.
  std::filesystem::resize_file(path, 0xFFFFFFFFull);
  fil::File_t f(path.wstring(), fil::File_t::eReadUpdate);
  EXPECT_EQ(f.GetSize(), 0xFFFFFFFFu);
  f.Seek(0xFFFFFFFEu);
  f.Write("z", 1);
  // The position is now 0xFFFFFFFF; one more byte would carry it past 32 bits.
  EXPECT_THROW(f.Write("z", 1), fil::BadFile_t);
  EXPECT_THROW(f.Skip(1), fil::FileError_t);
  f.Close();
  EXPECT_EQ(std::filesystem::file_size(path), 0xFFFFFFFFull);
}

TEST(FileRead, ShortAtEndOfFile) {
  tst::TempDir_t dir;
  const auto path = dir.Write("f.bin", Digits());
  fil::File_t f(path.wstring(), fil::File_t::eRead);
  f.Seek(95);
  char buf[10] = {};
  // Only bytes 95 to 99 are left, so 10 asked for give 5; a read at the very end gives 0 and is no
  // error.
  EXPECT_EQ(f.Read(buf, 10), 5u);
  EXPECT_EQ(std::string(buf, 5), "56789");
  EXPECT_EQ(f.Tell(), f.GetSize());
  EXPECT_EQ(f.Read(buf, 10), 0u);
  EXPECT_EQ(f.Tell(), 100u);
}

TEST(FileWrite, PastTheEndGrowsTheSize) {
  tst::TempDir_t dir;
  const auto path = dir.Write("f.bin", Digits());
  fil::File_t f(path.wstring(), fil::File_t::eReadUpdate);
  f.Seek(95);
  // Five bytes replace 95 to 99 and five more extend the file to 105.
  f.Write("abcdefghij", 10);
  EXPECT_EQ(f.GetSize(), 105u);
  EXPECT_EQ(f.Tell(), 105u);
  f.Close();
  EXPECT_EQ(tst::ReadFile(path), Digits().substr(0, 95) + "abcdefghij");
}

TEST(FilePosition, SeekAndSkip) {
  tst::TempDir_t dir;
  const auto path = dir.Path("f.bin");
  fil::File_t f(path.wstring(), fil::File_t::eWriteUpdate);
  f.Write("0123456789", 10);
  // Any real seek flushes the buffer, so an empty file on disk shows that
  // the handle was not touched.
  f.Seek(10);
  // The write left the position at 10 already, so Seek(10) has nothing to do and the ten bytes are
  // still in the buffer.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  f.Seek(2);
  EXPECT_EQ(std::filesystem::file_size(path), 10u);

  f.Skip(5);
  EXPECT_EQ(f.Tell(), 7u);
  f.Skip(-3);
  EXPECT_EQ(f.Tell(), 4u);
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, '4');
  // 5 - 6 would lie before the start; the failed skip leaves the position at 5.
  EXPECT_THROW(f.Skip(-6), fil::FileError_t);
  EXPECT_EQ(f.Tell(), 5u);
}

TEST(FileClosed, OperationsNeedAnOpenFile) {
  fil::File_t f;
  EXPECT_FALSE(f.IsOpen());
  char c = 0;
  EXPECT_THROW(f.GetSize(), fil::FileNotOpen_t);
  EXPECT_THROW(f.Tell(), fil::FileNotOpen_t);
  EXPECT_THROW(f.Read(&c, 1), fil::FileNotOpen_t);
  EXPECT_THROW(f.Write(&c, 1), fil::FileNotOpen_t);
  // Skip(0) would move nothing, yet it still needs an open file.
  EXPECT_THROW(f.Skip(0), fil::FileNotOpen_t);
  EXPECT_THROW(f.Seek(0), fil::FileNotOpen_t);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
}

TEST(FileClose, AFailedFlushIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fil::File_t f(L"/dev/full", fil::File_t::eWrite);
  // /dev/full refuses every write, but these 8 bytes only reach the buffer, so the error first
  // shows in Close.
  f.Write("buffered", 8);
  EXPECT_THROW(f.Close(), fil::FileError_t);
  EXPECT_FALSE(f.IsOpen());
  // The failed Close already gave up the file, so a second one must not throw again.
  f.Close();
}

TEST(FilePtr, LastPointerClosesTheFile) {
  tst::TempDir_t dir;
  const auto path = dir.Path("f.bin");
  // Kept only to ask for the count; once the last pointer goes, raw is dangling.
  fil::File_t* raw = new fil::File_t(path.wstring(), fil::File_t::eWrite);
  fil::FilePtr_t p(raw);
  {
    fil::FilePtr_t copy = p;
    EXPECT_EQ(raw->GetRefCount(), 2);
    copy->Write("data", 4);
  }
  EXPECT_EQ(raw->GetRefCount(), 1);
  // Drops the last reference, which deletes the file object and thereby flushes it to disk.
  p = fil::FilePtr_t();
  EXPECT_EQ(tst::ReadFile(path), "data");
}

}  // namespace
