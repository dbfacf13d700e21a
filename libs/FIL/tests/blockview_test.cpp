// The block view of fil::File_t: readers that parse straight from a buffer.
#include "FIL_File.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks which bytes GetBlockView hands out and when it reads the file again, on a 1000-byte file
// that the fixture writes and opens for each test. A view runs from the position to the end of its
// 512-byte block or of the file, whichever comes first. The test bytes repeat every 251, which
// does not divide 512, so data from a wrong block would not match.
std::string Pattern(std::size_t n, int salt = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + salt) % 251);
  return s;
}

class BlockView : public testing::Test {
 protected:
  void SetUp() override {
    m_bytes = Pattern(1000);
    m_path = m_dir.Write("f.bin", m_bytes).wstring();
    m_file.Open(m_path, fil::File_t::eRead);
  }
  // Declared before m_file, so it is destroyed after it, when the file is closed already.
  tst::TempDir_t m_dir;
  std::string m_bytes;
  std::wstring m_path;
  fil::File_t m_file;
};

TEST_F(BlockView, ServesTheBlockAroundThePosition) {
  m_file.Seek(700);
  const std::uint8_t* view = nullptr;
  std::uint32_t offset = 0;
  ASSERT_EQ(m_file.GetBlockView(view, &offset), 300u);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(offset, 189u);  // one-based offset of 700 within 512..999
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 300), m_bytes.substr(700));
  EXPECT_EQ(m_file.Tell(), 700u);

  // The same block again: served from the buffer, not from the file.
  std::fstream(std::filesystem::path(m_path), std::ios::in | std::ios::out | std::ios::binary).seekp(800).put('#');
  m_file.Seek(800);
  const std::uint8_t* second = nullptr;
  EXPECT_EQ(m_file.GetBlockView(second), 200u);
  EXPECT_EQ(second, view + 100);
  // m_bytes[800] is 5600 % 251 = 78, while the disk now holds '#', 35: a match shows the old
  // buffered byte.
  EXPECT_EQ(static_cast<char>(*second), m_bytes[800]);

  // Another block is read afresh.
  m_file.Seek(30);
  EXPECT_EQ(m_file.GetBlockView(view, &offset), 482u);
  EXPECT_EQ(offset, 31u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 482), m_bytes.substr(30, 482));
  EXPECT_EQ(m_file.Tell(), 30u);
}

TEST_F(BlockView, NothingAtOrPastTheEnd) {
  const std::uint8_t* view = nullptr;
  m_file.Seek(1000);
  EXPECT_EQ(m_file.GetBlockView(view), 0u);
  m_file.Seek(5000);
  EXPECT_EQ(m_file.GetBlockView(view), 0u);
  EXPECT_EQ(view, nullptr);

  m_file.Close();
  // A non-null start value shows that the call itself resets the pointer.
  view = reinterpret_cast<const std::uint8_t*>(1);
  EXPECT_EQ(m_file.GetBlockView(view), 0u);
  EXPECT_EQ(view, nullptr);
}

TEST_F(BlockView, AnotherFileDoesNotInheritTheBlock) {
  const std::uint8_t* view = nullptr;
  m_file.Seek(10);
  ASSERT_EQ(m_file.GetBlockView(view), 502u);

  const std::string other = Pattern(600, 3);
  m_file.Open(m_dir.Write("g.bin", other).wstring(), fil::File_t::eRead);
  m_file.Seek(10);
  // Same position and count as before, so only the contents tell the files apart: byte 10 is 70 in
  // the first and 73 in this one.
  ASSERT_EQ(m_file.GetBlockView(view), 502u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), 502), other.substr(10, 502));
}

}  // namespace
