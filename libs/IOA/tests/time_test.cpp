/*
 * Checks that device time counts seconds from 31 December 1989, refuses the second before it, and
 * fits the 32-bit maximum 4294967295 but not one second more.
 */
#include "GLO_Exception.h"
#include "IOA_Time.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceTime, SecondsSinceTheEpoch) {
  EXPECT_EQ(ioa::Time_t(glo::Time_t(1989, 12, 31, 0, 0, 0)).Get(), 0u);
  EXPECT_EQ(ioa::Time_t(glo::Time_t(1990, 1, 1, 0, 0, 0)).Get(), 86400u);
  // 6941 days of 86400 seconds: 19 years of 365 days, five leap days, and 31 December 1989 itself.
  EXPECT_EQ(ioa::Time_t(glo::Time_t(2009, 1, 1, 0, 0, 0)).Get(), 599702400u);
  EXPECT_THROW(ioa::Time_t(glo::Time_t(1989, 12, 30, 23, 59, 59)), glo::Assert_t);
  const glo::Time_t last(ioa::Time_t::Epoch().GetSeconds() + 4294967295LL);
  EXPECT_EQ(ioa::Time_t(last).Get(), 4294967295u);
  EXPECT_THROW(ioa::Time_t(glo::Time_t(last.GetSeconds() + 1)), glo::OutOfRange_t);
}

}  // namespace
