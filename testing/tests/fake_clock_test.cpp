#include "FakeClock.h"

#include "CpuTime.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

// A thread between two waits, put aside by a busy machine, shows as running:
// the pump holds time still until it sleeps, or its next deadline would be
// gone before it waits for it.
TEST(FakeClock, PumpMovesTimeOnlyWhileEveryOtherThreadSleeps) {
  tst::FakeClock_t clock(100, 5000);
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) {
    }
  });
  EXPECT_FALSE(tst::OtherThreadsRest());
  std::int64_t woke = -1;
  {
    tst::ClockPump_t pump(clock);
    std::thread waiter([&] {
      std::mutex m;
      std::condition_variable cv;
      std::unique_lock<std::mutex> l(m);
      clock.WaitUntil(l, cv, 5000 + 1000, [] { return false; });
      woke = clock.TickMilliseconds();
    });
    clock.AwaitWaiters(1);
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_EQ(clock.TickMilliseconds(), 5000);
    stop = true;
    busy.join();
    waiter.join();
  }
  EXPECT_EQ(woke, 6000);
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

TEST(FakeClock, PollWaitsEndByDescriptorOrByAdvance) {
  tst::FakeClock_t clock(100, 1000);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> result{-2};
  std::thread waiter([&] {
    pollfd p{fds[0], POLLIN, 0};
    result = clock.PollUntil(&p, 1, 1000 + 500);
  });
  clock.AwaitWaiters(1);
  EXPECT_EQ(clock.EarliestDeadline(), 1500);
  clock.Advance(499);
  EXPECT_EQ(result, -2);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result, 0) << "the deadline passed";

  std::thread reader([&] {
    pollfd p{fds[0], POLLIN, 0};
    result = clock.PollUntil(&p, 1, glo::kForever);
  });
  clock.AwaitWaiters(1);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  reader.join();
  EXPECT_EQ(result, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Events share one condition: the waiter that leaves must take its own
// entry, not another's, or a timed wait vanishes from the list.
TEST(FakeClock, WaitersOnOneConditionLeaveWithTheirOwnEntries) {
  tst::FakeClock_t clock(100, 1000);
  std::mutex m;
  std::condition_variable cv;
  bool endForever = false;
  std::thread timed([&] {
    std::unique_lock<std::mutex> l(m);
    clock.WaitUntil(l, cv, 1000 + 700, [] { return false; });
  });
  clock.AwaitWaiters(1);
  std::thread forever([&] {
    std::unique_lock<std::mutex> l(m);
    clock.WaitUntil(l, cv, glo::kForever, [&] { return endForever; });
  });
  clock.AwaitWaiters(2);
  {
    std::lock_guard<std::mutex> g(m);
    endForever = true;
  }
  cv.notify_all();
  forever.join();
  EXPECT_EQ(clock.Waiters(), 1u);
  EXPECT_EQ(clock.EarliestDeadline(), 1700);
  clock.Advance(700);
  timed.join();
  EXPECT_EQ(clock.Waiters(), 0u);
}

// A wait's lock and condition may be made for that wait alone and go with
// it: a step of the clock that began while the waiter held its lock must
// not take that lock once the wait has ended, nor block the stepper on it.
TEST(FakeClock, AStepNeverTakesTheLockOfAWaitThatHasEnded) {
  tst::FakeClock_t clock(100, 1000);
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> go{false};
  std::mutex doneMutex;
  std::condition_variable done;
  bool stepped = false;
  std::unique_lock<std::mutex> held(m, std::defer_lock);
  std::thread stepper;
  std::atomic<pthread_t> stepperId{};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> l(m);
    clock.WaitUntil(l, cv, glo::kForever, [&] {
      if (!go) return false;
      // Holding the lock: the step now under way has seen this waiter.
      stepper = std::thread([&] {
        stepperId = ::pthread_self();
        clock.Advance(10);
        std::lock_guard<std::mutex> g(doneMutex);
        stepped = true;
        done.notify_all();
      });
      while (clock.TickMilliseconds() == 1000) std::this_thread::yield();
      return true;
    });
    // The wait has ended; its lock stays held, as a lock that has gone
    // would be of no use to the step either.
    held = std::move(l);
  });
  clock.AwaitWaiters(1);
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  waiter.join();
  while (stepperId.load() == pthread_t{}) std::this_thread::yield();
  const bool ended = tst::AwaitWhileWorking(
      [&](int ms) {
        std::unique_lock<std::mutex> l(doneMutex);
        return done.wait_for(l, std::chrono::milliseconds(ms), [&] { return stepped; });
      },
      tst::ThreadWork(stepperId.load()));
  EXPECT_TRUE(ended) << "the step waits for the lock of a wait that has ended";
  held.unlock();
  stepper.join();
  EXPECT_EQ(clock.Waiters(), 0u);
}
