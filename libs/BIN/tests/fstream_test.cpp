// Binary streams over files: file errors become state bits.
#include "BIN_fstream.h"
#include "BIN_record.h"
#include "Bytes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using bintest::B;

// Drives the file streams on real files in a temporary directory and checks state bits, positions
// and contents. The steps of a test build on each other: a read, seek or write added in the middle
// shifts the positions expected later. Where a failure is expected, clear() puts it aside before
// the next step, since most operations do nothing on a failed stream.
TEST(InputFile, MissingOrEmptyFile) {
  tst::TempDir_t dir;
  bin::ifstream missing(dir.WPath("missing.bin"));
  EXPECT_TRUE(missing.bad());
  EXPECT_EQ(missing.tellg(), -1);
  EXPECT_EQ(missing.available(), 0u);
  EXPECT_EQ(missing.peek(), -1);

  bin::ifstream empty(dir.Write("empty.bin", "").wstring());
  // Only eofbit is set, so tellg() still answers 0; it gives -1 once the stream has failed.
  EXPECT_EQ(empty.rdstate(), static_cast<std::uint32_t>(bin::ios::eofbit));
  EXPECT_EQ(empty.tellg(), 0);
  std::uint8_t b = 7;
  empty >> b;
  EXPECT_TRUE(empty.fail());
  EXPECT_FALSE(empty.bad());
  EXPECT_EQ(b, 7);

  // Opening again starts afresh.
  empty.open(dir.Write("one.bin", "x").wstring());
  EXPECT_TRUE(empty.good());
  empty >> b;
  EXPECT_EQ(b, 'x');
  // Taking the last byte sets eof even though that read succeeded.
  EXPECT_TRUE(empty.eof());
  empty.close();
  EXPECT_TRUE(empty.good());
  empty.read(&b, 1);  // nothing open
  EXPECT_TRUE(empty.fail());
}

TEST(InputFile, ReadingAndPositioning) {
  tst::TempDir_t dir;
  bin::ifstream in(dir.Write("f.bin", "\x01\x02\x03\x04hello").wstring());
  std::uint32_t v = 0;
  in >> v;
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_EQ(in.peek(), 'h');
  EXPECT_EQ(in.tellg(), 4);  // peek does not consume
  EXPECT_EQ(in.available(), 5u);

  char buf[8] = {};
  in.read(buf, 6);  // one more than there is: refused whole
  EXPECT_TRUE(in.fail());
  EXPECT_FALSE(in.bad());
  in.clear();
  EXPECT_EQ(in.tellg(), 4);
  // Five bytes are left, so it is the zero count alone that fails.
  in.read(buf, 0);
  EXPECT_TRUE(in.fail());
  in.clear();

  in.ignore(2);
  EXPECT_EQ(in.tellg(), 6);
  // From 6 the target is cut to the file size, 9. That sets only eof; ignoring more from there is
  // what fails.
  in.ignore(100);
  EXPECT_EQ(in.tellg(), 9);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.peek(), -1);
  in.ignore(1);
  EXPECT_TRUE(in.fail());

  in.clear();
  in.seekg(9);
  EXPECT_TRUE(in.eof());
  in.seekg(5);
  EXPECT_FALSE(in.eof());  // seeking away from the end clears eof
  in.read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_TRUE(in.eof());
  in.clear();
  in.seekg(10);
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(in.tellg(), -1);
}

TEST(InputFile, RecordLongerThanTheFileIsBad) {
  tst::TempDir_t dir;
  // The literal is split because the \x01 escape would otherwise take in "abc" as hex digits, and
  // the explicit length keeps the NULs. The record claims 9 bytes but only 3 follow, so eof comes
  // while the body is still incomplete.
  bin::ifstream in(dir.Write("r.bin", std::string("\x09\x00\x00\x00\x01" "abc", 8)).wstring());
  bin::record_t r;
  in >> r;
  EXPECT_TRUE(in.bad());

  bin::ifstream ok(dir.Write("o.bin", std::string("\x04\x02\x00" "ab", 5)).wstring());
  bin::oldrecord_t o;
  ok >> o;
  EXPECT_FALSE(ok.fail());
  EXPECT_EQ(o.GetType(), 4);
  EXPECT_EQ(o.GetBuffer(), B("ab"));
}

TEST(OutputFile, WriteSeekAndAppendFill) {
  tst::TempDir_t dir;
  const auto path = dir.Path("out.bin");
  bin::ofstream out(path.wstring());
  ASSERT_TRUE(out.is_open());
  EXPECT_TRUE(out.good());
  out << std::uint16_t{0x4241} << std::string("cd");
  // Two bytes for the number and three for "cd" with its NUL.
  EXPECT_EQ(out.tellp(), 5);

  out.seekp(6);  // the file grows only by writing
  EXPECT_TRUE(out.fail());
  // The -1 reports the failure; the refused seek did not move the file.
  EXPECT_EQ(out.tellp(), -1);
  out.clear();
  out.seekp(1);
  out.write("X", 1);
  EXPECT_EQ(out.tellp(), 2);

  // The file holds 5 bytes, so the fill takes offsets 5 to 7.
  out.AppendFill(3, 0xEE);
  EXPECT_EQ(out.tellp(), 2);  // the write position is kept
  out.write("Y", 1);
  out.AppendFill(0, 0x11);
  out.close();
  EXPECT_FALSE(out.is_open());
  // X replaced the 42 of the number and Y the 'c'; 'd' and its NUL were never touched. The
  // explicit lengths keep that NUL in the expected string.
  EXPECT_EQ(tst::ReadFile(path), std::string("AXY", 3) + std::string("d\0\xEE\xEE\xEE", 5));

  out.open(path.wstring());  // created or truncated
  EXPECT_TRUE(out.good());
  out.close();
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(OutputFile, FailuresSetBad) {
  tst::TempDir_t dir;
  bin::ofstream nowhere(dir.WPath("no/such/folder/out.bin"));
  EXPECT_TRUE(nowhere.bad());
  EXPECT_FALSE(nowhere.is_open());
  // Nothing is open, so these calls return early instead of throwing.
  nowhere.write("x", 1);
  nowhere.AppendFill(1, 0);
  EXPECT_EQ(nowhere.tellp(), -1);

  // On Linux this device opens normally but refuses data for lack of space, so a short buffered
  // write shows its error only at close. Systems without it skip this part.
  if (std::filesystem::exists("/dev/full")) {
    bin::ofstream full(L"/dev/full");
    ASSERT_TRUE(full.good());
    full << std::string("buffered");
    full.close();  // the data never reached the device
    EXPECT_TRUE(full.bad());
  }
}

}  // namespace
