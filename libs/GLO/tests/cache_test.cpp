// The two block caches: which key a full cache gives up, and that a value
// leaves by being destroyed (where the medium writes a block back).
#include "GLO_MFUCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records its key when destroyed while still holding it.
struct Tracked_t {
  int key;
  std::vector<int>* gone;
  Tracked_t(int k, std::vector<int>* g) : key(k), gone(g) {}
  Tracked_t(Tracked_t&& other) noexcept : key(other.key), gone(other.gone) { other.gone = nullptr; }
  ~Tracked_t() {
    if (gone) gone->push_back(key);
  }
};

}  // namespace

TEST(CacheTest, MostFrequentlyUsed) {
  std::vector<int> gone;
  glo::MFUCache_t<int, Tracked_t> cache(60);
  for (int key = 0; key < 60; ++key) {
    ASSERT_EQ(cache.Find(key), nullptr);
    EXPECT_TRUE(cache.Insert(key, Tracked_t(key, &gone)).second);
  }
  EXPECT_TRUE(gone.empty());
  // The 61st, looked up once like all, takes the place of the last placed.
  ASSERT_EQ(cache.Find(60), nullptr);
  EXPECT_TRUE(cache.Insert(60, Tracked_t(60, &gone)).second);
  EXPECT_EQ(gone, std::vector<int>{59});
  EXPECT_FALSE(cache.Contains(59));
  // Key 5 used twice more moves up; a new key used once still replaces one
  // of the keys used once (the last placed: 60), never key 5.
  ASSERT_NE(cache.Find(5), nullptr);
  ASSERT_NE(cache.Find(5), nullptr);
  cache.Find(61);
  EXPECT_TRUE(cache.Insert(61, Tracked_t(61, &gone)).second);
  EXPECT_EQ(gone, (std::vector<int>{59, 60}));
  // Key 59 has its count kept while out: looked up again it counts 2 and
  // comes in; a key looked up less than the least used is refused.
  for (int key = 0; key < 62; ++key) {
    if (key != 59 && key != 60) cache.Find(key);
  }
  cache.Find(59);
  EXPECT_TRUE(cache.Insert(59, Tracked_t(59, &gone)).second);
  EXPECT_EQ(gone.size(), 3u);
  cache.Find(70);
  Tracked_t refused(70, &gone);
  const auto result = cache.Insert(70, std::move(refused));
  EXPECT_FALSE(result.second);
  EXPECT_EQ(result.first, nullptr);
  EXPECT_EQ(refused.gone, &gone);  // not moved from
  refused.gone = nullptr;
  // A key already cached is handed back, not replaced.
  Tracked_t again(5, nullptr);
  const auto existing = cache.Insert(5, std::move(again));
  EXPECT_FALSE(existing.second);
  ASSERT_NE(existing.first, nullptr);
  EXPECT_EQ(existing.first->key, 5);
  EXPECT_EQ(cache.GetSize(), 60u);
  gone.clear();
  cache.Clear();
  EXPECT_EQ(gone.size(), 60u);
}

TEST(CacheTest, LeastRecentlyUsed) {
  std::vector<int> gone;
  glo::LRUCache_t<int, Tracked_t> cache(4);
  for (int key = 1; key <= 4; ++key) cache.Insert(key, Tracked_t(key, &gone));
  ASSERT_NE(cache.Find(1), nullptr);  // 1 becomes the newest
  EXPECT_EQ(cache.Find(9), nullptr);
  cache.Insert(5, Tracked_t(5, &gone));
  EXPECT_EQ(gone, std::vector<int>{2});
  ASSERT_NE(cache.Find(5), nullptr);  // the newest stays where it is
  cache.Insert(6, Tracked_t(6, &gone));
  cache.Insert(7, Tracked_t(7, &gone));
  EXPECT_EQ(gone, (std::vector<int>{2, 3, 4}));
  EXPECT_TRUE(cache.Contains(1));
  EXPECT_EQ(cache.GetSize(), 4u);
  cache.Clear();
  EXPECT_EQ(gone, (std::vector<int>{2, 3, 4, 1, 5, 6, 7}));
}
