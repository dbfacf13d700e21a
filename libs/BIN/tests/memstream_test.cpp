// Streams over a caller's memory block stay inside the block. The blocks
// are heap cells of exact size, so the address sanitizer sees any overrun.
#include "BIN_memstream.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(InputMemory, ReadsStopAtTheEndOfTheBlock) {
  auto block = std::make_unique<std::uint8_t[]>(6);
  for (int i = 0; i < 6; ++i) block[i] = static_cast<std::uint8_t>(0x10 + i);
  bin::imemstream in(block.get(), 6);
  EXPECT_EQ(in.available(), 6u);

  std::uint32_t v = 0;
  in >> v;
  EXPECT_EQ(v, 0x13121110u);
  EXPECT_EQ(in.available(), 2u);
  in >> v;  // only two bytes left
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(v, 0x13121110u);
  EXPECT_EQ(in.tellg(), 4);

  in.clear();
  EXPECT_EQ(in.peek(), 0x14);
  std::uint16_t h = 0;
  in >> h;
  EXPECT_EQ(h, 0x1514);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(in.peek(), -1);
  EXPECT_EQ(in.available(), 0u);

  in.clear();
  in.seekg(7);
  EXPECT_TRUE(in.fail());
  in.clear();
  in.seekg(2);
  in.ignore(100);
  EXPECT_EQ(in.tellg(), 6);
  EXPECT_TRUE(in.eof());

  char buf[8];
  in.clear();
  in.seekg(0);
  EXPECT_EQ(in.readsome(buf, 8), 6u);
  std::string s;
  in.clear();
  in.seekg(0);
  in >> s;  // no NUL in the block
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(s, "");
}

TEST(OutputMemory, WritesStopAtTheEndOfTheBlock) {
  auto block = std::make_unique<std::uint8_t[]>(5);
  std::fill(block.get(), block.get() + 5, 0xCC);
  bin::omemstream out(block.get(), 5);
  out << std::uint16_t{0x0201} << std::uint16_t{0x0403};
  EXPECT_FALSE(out.fail());
  EXPECT_EQ(out.GetSize(), 4u);
  out << std::uint16_t{0x0605};  // one byte too many: nothing written
  EXPECT_TRUE(out.fail());
  EXPECT_EQ(out.GetSize(), 4u);
  EXPECT_EQ(block[4], 0xCC);
  out << std::uint8_t{0x07};  // nothing more once failed
  EXPECT_EQ(block[4], 0xCC);

  out.clear();
  out << std::uint8_t{0x07};
  EXPECT_EQ(out.tellp(), 5);
  const std::uint8_t expected[] = {1, 2, 3, 4, 7};
  EXPECT_TRUE(std::equal(expected, expected + 5, block.get()));

  out.seekp(6);
  EXPECT_TRUE(out.fail());
  out.clear();
  out.seekp(1);
  out.pad(10, 0);
  EXPECT_TRUE(out.fail());
  EXPECT_EQ(block[1], 2);
}

}  // namespace
