// The map-image reader's file layer over files of the computer and over a
// folder database.
#include "FIL_File.h"
#include "FIL_FileError.h"
#include "MDB_Eplt.h"
#include "MPL_MapsDatabaseImage.h"
#include "MPL_ReaderDatabase.h"
#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

// Byte i holds i % 251, and 251 is no divisor of the offsets read below, so a read from the wrong
// place shows: bytes 0 to 9 differ from 10 to 19, and byte 500 is 249. Bytes 950 to 999 are 197 to
// 246, none of them zero, which keeps them apart from zero fill.
std::string Thousand() {
  std::string s(1000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Origin 0 counts from the start, 1 from the current position and 2 backwards from the end, so
// {10, 2} gives 1000 - 10 = 990, while {-10, 2} would be 1010 and is refused. The end itself,
// 1000, is a valid position.
TEST(ReaderFiles, SeekTable) {
  const tst::TempDir_t dir;
  dir.Write("f.bin", Thousand());
  fil::FilePtr_t file(new fil::File_t(dir.WPath("f.bin"), fil::File_t::eRead));
  struct Step {
    std::int64_t offset;
    int origin;
    // The new position, or -1 for a refused seek, which must leave the position as it was.
    std::int64_t result;
    std::uint32_t positionAfter;
  } steps[] = {
      {10, 2, 990, 990}, {-10, 2, -1, 990}, {-5, 1, 985, 985}, {0, 3, -1, 985}, {-1, 0, -1, 985},
      {0, 0, 0, 0},      {-1, 1, -1, 0},    {0, 2, 1000, 1000}, {-1, 3, -1, 1000},
  };
  // The steps share one handle and depend on their order: {-5, 1} reaches 985 only because the
  // steps before it left the position at 990.
  for (const Step& s : steps) {
    EXPECT_EQ(MDB_eplt_seek(file, s.offset, s.origin), s.result) << s.offset << " from " << s.origin;
    EXPECT_EQ(MDB_eplt_tell(file), s.positionAfter) << s.offset << " from " << s.origin;
  }
  EXPECT_EQ(MDB_eplt_seek(fil::FilePtr_t(), 0, 0), -1);
  // The result is unsigned and has no -1 to give, so a null handle reads as position 0.
  EXPECT_EQ(MDB_eplt_tell(fil::FilePtr_t()), 0u);
}

TEST(ReaderFiles, ReadsFromAPositionOrOnAndZeroFillPastTheEnd) {
  const tst::TempDir_t dir;
  const std::string bytes = Thousand();
  dir.Write("f.bin", bytes);
  fil::FilePtr_t file(new fil::File_t(dir.WPath("f.bin"), fil::File_t::eRead));
  std::string b(100, '\x55');
  EXPECT_EQ(MDB_eplt_read(file, 0, b.data(), 10), 0);
  EXPECT_EQ(b.substr(0, 10), bytes.substr(0, 10));
  // Position -1 reads on from where the last read stopped, here byte 10.
  EXPECT_EQ(MDB_eplt_read(file, -1, b.data(), 10), 0);
  EXPECT_EQ(b.substr(0, 10), bytes.substr(10, 10));
  EXPECT_EQ(MDB_eplt_read(file, 500, b.data(), 4), 0);
  EXPECT_EQ(b.substr(0, 4), bytes.substr(500, 4));

  // A filler that is not zero, so that bytes the next read leaves untouched cannot pass for zero
  // fill.
  b.assign(100, '\x55');
  // Only 50 of the 100 bytes exist: the result is 1, yet those 50 are still delivered.
  EXPECT_EQ(MDB_eplt_read(file, 950, b.data(), 100), 1);
  EXPECT_EQ(b.substr(0, 50), bytes.substr(950));
  EXPECT_EQ(b.substr(50), std::string(50, '\0'));  // no stale bytes behind the end
  EXPECT_EQ(MDB_eplt_tell(file), 1000u);
  EXPECT_EQ(MDB_eplt_read(fil::FilePtr_t(), 0, b.data(), 1), 1);
}

TEST(ReaderFiles, OpenAndCloseByName) {
  const tst::TempDir_t dir;
  dir.Write("maps/00000042.TRE", "tree");
  dir.Write("maps/00000042.RGN", "rgn");
  // Lies beside the maps folder, so "../secret.txt" below names a file that exists and its refusal
  // cannot come from a missing file.
  dir.Write("secret.txt", "outside");
  mpl::FileLocation_t location{mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(dir.WPath("maps"))),
                               dir.WPath("maps"), 5};
  const mpl::ReaderLocation_t reader(location);

  fil::FilePtr_t handle;
  EXPECT_EQ(MDB_eplt_open_in_database(reader.Get(), "00000042.TRE", handle), 0);
  fil::FilePtr_t held = handle;
  EXPECT_EQ(MDB_eplt_open_in_database(reader.Get(), "00000042.RGN", handle), 1);
  EXPECT_EQ(handle.Get(), held.Get());  // an occupied handle is left alone
  // Drops the second reference, leaving the handle as the test's only one before the close.
  held = {};
  EXPECT_TRUE(MDB_eplt_is_open(handle));
  EXPECT_EQ(MDB_eplt_close(handle), 0);
  // The first close emptied the handle, and closing an empty one gives 1.
  EXPECT_EQ(MDB_eplt_close(handle), 1);
  EXPECT_FALSE(MDB_eplt_is_open(handle));

  EXPECT_FALSE(MDB_eplt_has_container_files(reader.Get()));
  EXPECT_EQ(MDB_eplt_open_in_database(reader.Get(), "00000099.TRE", handle), 1);
  EXPECT_EQ(MDB_eplt_open_file(reader.Get(), "missing.bin", handle), 1);
  EXPECT_FALSE(handle);
  EXPECT_EQ(MDB_eplt_open_file(reader.Get(), "00000042.RGN", handle), 0);
  std::string b(3, '\0');
  EXPECT_EQ(MDB_eplt_read(handle, 0, b.data(), 3), 0);
  EXPECT_EQ(b, "rgn");
  // The handle must be empty for the loop below: an occupied one gives 1 whatever the name, and
  // would hide a name that was let through.
  MDB_eplt_close(handle);

  dir.Write("wdp/00000042.WDP", "c");
  const mpl::ReaderLocation_t containers(
      mpl::FileLocation_t{mpl::MapsDatabase_t(mpl::MapsDatabaseBundle_t(dir.WPath("wdp"))), L"", 5});
  EXPECT_TRUE(MDB_eplt_has_container_files(containers.Get()));
  EXPECT_FALSE(MDB_eplt_has_container_files(mdb::FileLocation_t()));

  // Names from map contents never reach outside the folder or the database.
  for (const char* name : {"../secret.txt", "..", "sub/x", "..\\secret.txt", ""}) {
    EXPECT_EQ(MDB_eplt_open_file(reader.Get(), name, handle), 1) << name;
    EXPECT_EQ(MDB_eplt_open_in_database(reader.Get(), name, handle), 1) << name;
    EXPECT_FALSE(MDB_eplt_exists(reader.Get(), name)) << name;
    EXPECT_FALSE(handle) << name;
  }
}

// A file whose medium goes away mid-read.
class GoneFile_t : public fil::FileIntf_t {
 public:
  explicit GoneFile_t(bool media) : m_media(media) {}
  std::uint32_t GetSize() const override { return 10; }
  std::uint32_t Read(void*, std::uint32_t) override { Fail(); return 0; }
  void Write(const void*, std::uint32_t) override {}
  std::uint32_t Tell() const override { Fail(); return 0; }
  void Skip(std::int32_t) override {}
  void Seek(std::uint32_t) override { Fail(); }
  std::uint32_t GetBlockView(const std::uint8_t*&, std::uint32_t* = nullptr) override { return 0; }

 private:
  // Const because Tell calls it too. It throws on both paths, so the returns after it are never
  // reached.
  void Fail() const {
    if (m_media) throw fil::MediaUnavailable_t(GLO_HERE, L"Drive: /media/disc");
    throw fil::FileError_t(GLO_HERE, L"x");
  }
  bool m_media;
};

// The same three calls run against both kinds of failure: a missing medium passes through as an
// exception, while a plain file error turns into the values a null handle gives, 1, -1 and 0.
TEST(ReaderFiles, AMissingMediumReachesTheCallerOtherErrorsBecomeResults) {
  char b[4];
  fil::FilePtr_t gone(new GoneFile_t(true));
  EXPECT_THROW(MDB_eplt_read(gone, 0, b, 4), fil::MediaUnavailable_t);
  EXPECT_THROW(MDB_eplt_seek(gone, 0, 0), fil::MediaUnavailable_t);
  EXPECT_THROW(MDB_eplt_tell(gone), fil::MediaUnavailable_t);
  fil::FilePtr_t broken(new GoneFile_t(false));
  EXPECT_EQ(MDB_eplt_read(broken, 0, b, 4), 1);
  EXPECT_EQ(MDB_eplt_seek(broken, 0, 0), -1);
  EXPECT_EQ(MDB_eplt_tell(broken), 0u);
}

}  // namespace
