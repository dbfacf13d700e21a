/*
 * Checks how the spatial index splits its items into quadrants and finds them again by box. An
 * index takes the items out of the caller's list and stays a leaf while their number is below the
 * limit; at the limit it passes them to child nodes. The tests watch the counts, since no item may
 * be lost or doubled by a split, even where items share one position.
 */
#include "GEO_SpatialIndex.h"
#include "GLO_Exception.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Lays n points out 40 to a column, 1000 units apart: item 85 has latitude 5 * 1000 and longitude
// 2 * 1000.
geo::SpatialIndex_t::Items_t Grid(std::size_t n) {
  geo::SpatialIndex_t::Items_t items;
  for (std::size_t i = 0; i < n; ++i) {
    items.emplace_back(new geo::Location_t(geo::Position_t(static_cast<std::int32_t>(i % 40) * 1000,
                                                           static_cast<std::int32_t>(i / 40) * 1000)));
  }
  return items;
}

TEST(SpatialIndex, LeafBelowTheLimitSplitAtIt) {
  auto items = Grid(511);
  const geo::SpatialIndex_t leaf(items, 512);
  EXPECT_TRUE(items.empty());  // taken from the caller
  EXPECT_TRUE(leaf.GetChildren().empty());
  EXPECT_EQ(leaf.GetItems().size(), 511u);
  auto more = Grid(512);
  const geo::SpatialIndex_t root(more, 512);
  EXPECT_TRUE(root.GetItems().empty());
  EXPECT_FALSE(root.GetChildren().empty());
  EXPECT_EQ(root.CountItems(), 512u);
}

TEST(SpatialIndex, ItemAtTheCentreGoesNorthWest) {
  geo::SpatialIndex_t::Items_t items;
  items.emplace_back(new geo::Location_t(geo::Position_t(100, 100)));
  items.emplace_back(new geo::Location_t(geo::Position_t(0, 0)));
  items.emplace_back(new geo::Location_t(geo::Position_t(50, 50)));
  // Three items with a limit of 2 force a split. The bounding box runs from 0 to 100 both ways, so
  // (50, 50) lies exactly on its centre.
  const geo::SpatialIndex_t root(items, 2);
  // The south-east quadrant holds no item and gets no child, so positions in the list are not
  // fixed quadrant numbers.
  ASSERT_EQ(root.GetChildren().size(), 3u);  // north-west, north-east, south-west
  const geo::SpatialIndex_t& nw = root.GetChildren()[0];
  EXPECT_EQ(nw.GetBox().North(), 100);
  EXPECT_EQ(nw.GetBox().West(), 0);
  ASSERT_EQ(nw.GetItems().size(), 1u);
  EXPECT_EQ(nw.GetItems()[0]->GetPosition(), geo::Position_t(50, 50));
  EXPECT_EQ(root.GetChildren()[1].GetItems()[0]->GetPosition(), geo::Position_t(100, 100));
}

TEST(SpatialIndex, InseparableItemsEndInOneLeaf) {
  // Items at one point stay above the limit however often their box is halved, so splitting needs
  // another way to end. The extra item at (8, 8) gives the root box an extent to halve.
  for (std::size_t n : {600u, 2000u}) {
    geo::SpatialIndex_t::Items_t items;
    for (std::size_t i = 0; i < n; ++i) items.emplace_back(new geo::Location_t(geo::Position_t(7, 7)));
    items.emplace_back(new geo::Location_t(geo::Position_t(8, 8)));
    const geo::SpatialIndex_t root(items, 512);
    EXPECT_EQ(root.CountItems(), n + 1);
  }
  geo::SpatialIndex_t::Items_t adjacent;  // two neighbouring units cannot be halved apart forever
  for (int i = 0; i < 1200; ++i) adjacent.emplace_back(new geo::Location_t(geo::Position_t(i % 2, 1 + i % 2)));
  const geo::SpatialIndex_t root(adjacent, 512);
  EXPECT_EQ(root.CountItems(), 1200u);
}

TEST(SpatialIndex, CollectsEverythingInItsBoxAndAcrossTheAntimeridian) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> lat(-0x40000000, 0x40000000);
  std::uniform_int_distribution<std::int32_t> lon(0x70000000, 0x7FFFFFFF);
  geo::SpatialIndex_t::Items_t items;
  for (int i = 0; i < 3000; ++i) {
    // Odd items lie just west of the 180th meridian and even ones just east of it, so the root box
    // must cross it rather than span longitude 0.
    items.emplace_back(new geo::Location_t(geo::Position_t(lat(rng), i % 2 ? lon(rng) : -lon(rng))));
  }
  const geo::SpatialIndex_t root(items, 64);
  EXPECT_TRUE(root.GetBox().ContainsLongitude(-0x7FFFFFFF - 1));
  EXPECT_FALSE(root.GetBox().ContainsLongitude(0));
  geo::SpatialIndex_t::Items_t all;
  root.CollectInBox(root.GetBox(), all);
  EXPECT_EQ(all.size(), 3000u);
  geo::SpatialIndex_t::Items_t some;
  // This box covers the same longitudes as the data, so its latitudes, 0 to 0x10000000, do the
  // selecting.
  const geo::Box_t east(0x10000000, 0, -0x70000000, 0x70000000);
  root.CollectInBox(east, some);
  std::size_t expected = 0;
  // Testing the items one by one gives the count that the tree search must match.
  for (const auto& item : all) expected += east.Contains(item->GetPosition()) ? 1 : 0;
  EXPECT_EQ(some.size(), expected);
  EXPECT_GT(expected, 0u);
}

TEST(SpatialIndex, RefusesNothingToIndex) {
  geo::SpatialIndex_t::Items_t none;
  EXPECT_THROW(geo::SpatialIndex_t(none, 512), glo::Assert_t);
  auto one = Grid(1);
  EXPECT_THROW(geo::SpatialIndex_t(one, 0), glo::Assert_t);
}

}  // namespace
