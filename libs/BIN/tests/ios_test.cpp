// The state word: what each combination of bits reports.
#include "BIN_stringstream.h"

#include <gtest/gtest.h>

namespace {

// Checks the state word through a stringstream, first over all eight combinations of its three
// bits, then by setting and clearing them one after another. In the table 1 is bad, 2 is fail and
// 4 is eof. fail() answers for bad as well, and the bool conversion and ! follow it, so a stream
// with only eof is still true although good() is false.
TEST(StreamState, EachCombinationOfBits) {
  struct Case {
    std::uint32_t state;
    bool good, bad, eof, fail;
  };
  const Case cases[] = {
      {0, true, false, false, false}, {1, false, true, false, true},  {2, false, false, false, true},
      {3, false, true, false, true},  {4, false, false, true, false}, {5, false, true, true, true},
      {6, false, false, true, true},  {7, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    bin::stringstream s;
    s.clear(c.state);
    EXPECT_EQ(s.rdstate(), c.state);
    EXPECT_EQ(s.good(), c.good);
    EXPECT_EQ(s.bad(), c.bad);
    EXPECT_EQ(s.eof(), c.eof);
    EXPECT_EQ(s.fail(), c.fail);
    EXPECT_EQ(!s, c.fail);
    EXPECT_EQ(static_cast<bool>(s), !c.fail);
  }
}

TEST(StreamState, SettingAndClearingBits) {
  bin::stringstream s;
  s.setstate(bin::ios::eofbit);
  s.setstate(bin::ios::failbit);
  EXPECT_EQ(s.rdstate(), 6u);
  s.setstate(0xF8);  // only the three defined bits exist
  EXPECT_EQ(s.rdstate(), 6u);
  s.unsetstate(bin::ios::eofbit);
  EXPECT_EQ(s.rdstate(), 2u);
  s.clear(0xFF);
  // clear() replaces the whole state but keeps only the defined bits, so 0xFF becomes 7.
  EXPECT_EQ(s.rdstate(), 7u);
  s.clear();
  EXPECT_TRUE(s.good());
}

}  // namespace
