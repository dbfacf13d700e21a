// Checked narrowing: the edges of each target type, and the caller's
// position in the error.
#include "GLO_NumericCast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// The position is passed in as arguments, so the error names the place of the conversion and not
// the header that does the check.
TEST(NumericCast, NarrowsOrThrowsAtTheCallersPosition) {
  // The largest value of each target still fits.
  EXPECT_EQ(glo::NumericCast<std::uint32_t>(std::uint64_t{0xFFFFFFFF}, "a.cpp", 1), 0xFFFFFFFFu);
  EXPECT_EQ(glo::NumericCast<std::uint8_t>(std::uint32_t{255}, "a.cpp", 1), 255);
  EXPECT_EQ(glo::NumericCast<std::uint8_t>(0u, "a.cpp", 1), 0);
  EXPECT_EQ(glo::NumericCast<std::uint64_t>(std::uint64_t{0xFFFFFFFFFFFFFFFF}, "a.cpp", 1), 0xFFFFFFFFFFFFFFFFu);

  struct Case {
    std::uint64_t value;
    // Selects the target: std::uint8_t when true, std::uint32_t when false.
    bool toByte;
  } const tooBig[] = {{0x100000000, false}, {0xFFFFFFFFFFFFFFFF, false}, {0x1FFFFFFFF, false},
                      {256, true}, {0x100000000, true}};
  // A plain cast would silently drop the high bits here: 256 becomes 0 as a byte, and 0x1FFFFFFFF
  // becomes 0xFFFFFFFF in 32 bits.
  for (const Case& c : tooBig) {
    SCOPED_TRACE(c.value);
    try {
      if (c.toByte) {
        glo::NumericCast<std::uint8_t>(c.value, "sender.cpp", 174);
      } else {
        glo::NumericCast<std::uint32_t>(c.value, "sender.cpp", 174);
      }
      ADD_FAILURE() << "no error";
    } catch (const glo::OutOfRange_t& e) {
      EXPECT_STREQ(e.GetSourceFile(), "sender.cpp");
      EXPECT_EQ(e.GetLine(), 174);
      EXPECT_TRUE(e.GetMessage().empty());
    }
  }

  // The out form stores only what fits.
  std::uint32_t size = 7;
  glo::NumericCast(std::uint64_t{4096}, size, "b.cpp", 2);
  EXPECT_EQ(size, 4096u);
  // 1 << 32 is one more than 32 bits hold; size keeps the 4096 stored before.
  EXPECT_THROW(glo::NumericCast(std::uint64_t{1} << 32, size, "b.cpp", 2), glo::OutOfRange_t);
  EXPECT_EQ(size, 4096u);

  // Signed values keep their sign or fail; they never wrap.
  EXPECT_THROW(glo::NumericCast<std::uint32_t>(-1, "c.cpp", 3), glo::OutOfRange_t);
  // 128 is one above the largest std::int8_t and would wrap to -128, while -128 itself fits.
  EXPECT_THROW(glo::NumericCast<std::int8_t>(128, "c.cpp", 3), glo::OutOfRange_t);
  EXPECT_EQ(glo::NumericCast<std::int8_t>(-128, "c.cpp", 3), -128);
}

}  // namespace
