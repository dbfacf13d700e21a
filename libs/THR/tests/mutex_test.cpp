#include "FakeClock.h"
#include "GLO_WinError.h"
#include "THR_Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Mutex, SameNameIsOneMutexAcrossThreads) {
  tst::ScopedFakeClock_t clock;
  thr::Mutex_t mine(false, L"Cache");
  mine.Lock();
  mine.Lock();  // recursive
  std::atomic<bool> locked{false};
  std::thread other([&] {
    thr::Mutex_t theirs(false, L"Cache");
    theirs.Lock();
    locked = true;
    theirs.Release();
  });
  clock.AwaitWaiters(1);
  EXPECT_FALSE(locked);
  mine.Release();
  EXPECT_EQ(clock.Waiters(), 1u);  // one Release is not enough
  EXPECT_FALSE(locked);
  mine.Release();
  other.join();
  EXPECT_TRUE(locked);
}

// A mutex of its own is created, and so owned by its creator; one that was
// only opened is not, and its Release fails.
TEST(Mutex, OtherNamesAndUnnamedAreSeparate) {
  thr::Mutex_t named(true, L"Cache");
  thr::Mutex_t unnamed(true, L"");
  std::thread other([] {
    thr::Mutex_t different(true, L"cache");  // names keep their case
    EXPECT_NO_THROW(different.Release());
    thr::Mutex_t fresh(true, L"");
    EXPECT_NO_THROW(fresh.Release());
  });
  other.join();
  named.Release();
  unnamed.Release();
}

TEST(Mutex, ReleaseWithoutOwnershipFails) {
  thr::Mutex_t created(true, L"Owned");
  std::thread other([] {
    thr::Mutex_t opened(true, L"Owned");  // an existing mutex is only opened
    try {
      opened.Release();
      ADD_FAILURE();
    } catch (const win::Error_t& e) {
      EXPECT_EQ(e.GetCode(), 288u);
    }
  });
  other.join();
  created.Release();
  EXPECT_THROW(created.Release(), win::Error_t);
}

TEST(Mutex, NameIsFreedWithItsLastObject) {
  {
    thr::Mutex_t first(true, L"Short-lived");
    first.Release();
  }
  std::thread other([] {
    thr::Mutex_t again(true, L"Short-lived");  // created anew, so owned
    EXPECT_NO_THROW(again.Release());
  });
  other.join();
}

}  // namespace
