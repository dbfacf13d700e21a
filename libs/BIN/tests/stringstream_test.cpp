// The byte-buffer stream: read and write positions and the state they set.
#include "BIN_stringstream.h"
#include "Bytes.h"

#include <gtest/gtest.h>

namespace {

using bintest::B;
using bintest::operator+;

TEST(StringStreamRead, IgnoreStopsAtTheEnd) {
  bin::stringstream s(B("12345"));
  s.ignore(0);
  EXPECT_EQ(s.tellg(), 0);
  s.ignore(2);
  EXPECT_EQ(s.tellg(), 2);
  EXPECT_TRUE(s.good());
  s.ignore(0xFFFFFFFFu);  // no wrap-around
  EXPECT_EQ(s.tellg(), 5);
  EXPECT_TRUE(s.eof());
  EXPECT_FALSE(s.fail());
  s.ignore(1);
  EXPECT_TRUE(s.fail());
  EXPECT_EQ(s.tellg(), 5);
}

TEST(StringStreamRead, PeekDoesNotConsume) {
  bin::stringstream s(B({0xFF, 'b'}));
  EXPECT_EQ(s.peek(), 0xFF);  // bytes are 0 to 255, never negative
  EXPECT_EQ(s.peek(), 0xFF);
  s.ignore(2);
  EXPECT_EQ(s.peek(), -1);

  bin::stringstream empty;
  EXPECT_EQ(empty.peek(), -1);
  EXPECT_TRUE(empty.good());

  bin::stringstream failed(B("x"));
  failed.setstate(bin::ios::failbit);
  EXPECT_EQ(failed.peek(), -1);
}

TEST(StringStreamRead, SeekgAndTellg) {
  bin::stringstream s(B("abcde"));
  s.seekg(5);
  EXPECT_EQ(s.tellg(), 5);
  EXPECT_EQ(s.available(), 0u);
  EXPECT_FALSE(s.eof());  // a seek to the end is not a read
  s.seekg(6);
  EXPECT_TRUE(s.fail());
  EXPECT_EQ(s.tellg(), 5);
  s.seekg(1);  // refused while failed
  EXPECT_EQ(s.tellg(), 5);

  s.clear();
  s.ignore(5);
  ASSERT_TRUE(s.eof());
  s.seekg(1);
  EXPECT_TRUE(s.eof());  // callers clear the state themselves
  EXPECT_EQ(s.tellg(), 1);

  s.setstate(bin::ios::badbit);
  EXPECT_EQ(s.tellg(), -1);
}

TEST(StringStreamRead, ReadIsAllOrNothing) {
  bin::stringstream s(B("abcd"));
  char buf[8] = {};
  s.read(buf, 0);
  EXPECT_TRUE(s.good());
  EXPECT_EQ(s.tellg(), 0);
  s.read(buf, 5);
  EXPECT_TRUE(s.fail());
  EXPECT_FALSE(s.eof());
  EXPECT_EQ(buf[0], 0);
  s.clear();
  s.read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_TRUE(s.good());
  EXPECT_EQ(s.available(), 1u);
  s.read(buf, 1);
  EXPECT_TRUE(s.eof());
  EXPECT_FALSE(s.fail());
  s.read(buf, 0);  // at the end even nothing is refused
  EXPECT_TRUE(s.fail());
}

TEST(StringStreamWrite, PositionsAreIndependentOfReading) {
  bin::stringstream s(B("abcdef"));
  EXPECT_EQ(s.tellp(), 0);
  s.write("XY", 2);
  EXPECT_EQ(s.GetBuffer(), B("XYcdef"));
  s.seekp(8);  // past the end: zero-filled
  EXPECT_EQ(s.GetBuffer(), B("XYcdef") + B({0, 0}));
  s.write("Z", 1);
  EXPECT_EQ(s.GetBuffer(), B("XYcdef") + B({0, 0, 'Z'}));
  EXPECT_EQ(s.tellp(), 9);
  s.seekp(5);
  s.write("0123", 4);  // overwrites, then grows
  EXPECT_EQ(s.GetBuffer(), B("XYcde0123"));
  EXPECT_EQ(s.tellg(), 0);

  char buf[9] = {};
  s.read(buf, 9);
  EXPECT_EQ(std::string(buf, 9), "XYcde0123");

  s.setstate(bin::ios::failbit);
  s.write("!", 1);
  EXPECT_EQ(s.GetBuffer().size(), 9u);
}

}  // namespace
