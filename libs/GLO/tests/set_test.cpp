// Set intersection and difference: new sets, the operands untouched.
#include "GLO_Set.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Sets, IntersectionAndDifference) {
  using Ids = std::set<int>;
  // Both results come from one pair of operands: {0, 1, 3, 4} and {1, 2, 4} share {1, 4}, which
  // leaves {0, 3} to the first.
  const struct {
    Ids first, second, both, onlyFirst;
  } cases[] = {
      {{0, 1, 3, 4}, {1, 2, 4}, {1, 4}, {0, 3}},
      {{2}, {0, 1, 3, 4}, {}, {2}},
      {{}, {1, 2}, {}, {}},
      {{1, 2}, {}, {}, {1, 2}},
      {{-7, 5, 2147483647}, {-7, 2147483647}, {-7, 2147483647}, {5}},
  };
  for (const auto& c : cases) {
    // Copies, so that the operands can be compared with the untouched row afterwards.
    const Ids first = c.first, second = c.second;
    EXPECT_EQ(glo::SetIntersection(first, second), c.both);
    EXPECT_EQ(glo::SetDifference(first, second), c.onlyFirst);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

}  // namespace
