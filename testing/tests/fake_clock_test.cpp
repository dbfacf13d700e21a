#include "FakeClock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(FakeClock, WaiterWakesOnlyWhenDeadlinePasses) {
  tst::FakeClock_t clock(100, 5000);
  std::mutex m;
  std::condition_variable cv;
  bool result = true;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> l(m);
    result = clock.WaitUntil(l, cv, 5000 + 3000, [] { return false; });
  });
  clock.AwaitWaiters(1);
  clock.Advance(2999);
  EXPECT_EQ(clock.Waiters(), 1u);
  clock.Advance(1);
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(clock.TickMilliseconds(), 8000);
  EXPECT_EQ(clock.UtcSeconds(), 103);
}

TEST(FakeClock, ReadyConditionEndsWait) {
  tst::FakeClock_t clock;
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> l(m);
    EXPECT_TRUE(clock.WaitUntil(l, cv, glo::kForever, [&] { return flag; }));
  });
  clock.AwaitWaiters(1);
  {
    std::lock_guard<std::mutex> g(m);
    flag = true;
  }
  cv.notify_all();
  waiter.join();
}

}  // namespace
