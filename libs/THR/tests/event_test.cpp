/*
 * Checks events by zero time-out polls, and by threads that block on a fake clock. The threaded
 * tests first await the expected number of waiters and only then signal or advance the clock, so a
 * wait has begun before the step that should end it. Results in plain variables are read after the
 * join, which orders them behind the thread's write. The last test looks at the same state through
 * the descriptor.
 */
#include "FakeClock.h"
#include "GLO_Exception.h"
#include "THR_Event.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace {

TEST(Event, ManualAndAutoReset) {
  struct Case {
    bool manual;
    bool initial;
    bool first, second;  // two polls after construction
  } const cases[] = {
      {true, false, false, false},
      {true, true, true, true},    // stays signalled
      {false, false, false, false},
      {false, true, true, false},  // consumed by the first wait
  };
  for (const Case& c : cases) {
    const thr::Event_t e(c.manual, c.initial);
    EXPECT_EQ(e.Wait(0), c.first) << c.manual << c.initial;
    EXPECT_EQ(e.Wait(0), c.second) << c.manual << c.initial;
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    // The second poll finds a manual event still set and an auto one spent, so the expected value
    // is the flag itself.
    EXPECT_EQ(e.Wait(0), c.manual);
    e.Set();
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
  }
}

TEST(Event, CopiesAreTheSameEvent) {
  const thr::Event_t original(false, false);
  // Starts with the opposite flags, so the test passes only if assignment replaces the whole
  // state, the reset mode included.
  thr::Event_t copy(true, true);
  copy = original;
  copy.Set();
  EXPECT_TRUE(original.Wait(0));
  EXPECT_FALSE(copy.Wait(0));  // the auto reset consumed it for both
}

// An event that serves as a cancel decides its writers' claim: a Set
// before the claim keeps every later one out, even once the event is reset
// (a link resets its terminate event to send its abort); a claim won
// before the Set stands, and the Set learns nothing else of it. Copies
// share the claim.
TEST(Event, ASetCancelsTheClaimForGood) {
  const thr::Event_t cancel(true, false);
  const thr::Event_t copy = cancel;
  cancel.Set();
  cancel.Reset();
  EXPECT_FALSE(copy.GetCommitClaim().Commit());
  EXPECT_TRUE(copy.GetCommitClaim().IsCancelled());

  const thr::Event_t late(true, false);
  EXPECT_TRUE(late.GetCommitClaim().Commit());
  late.Set();
  EXPECT_TRUE(late.Wait(0));
  EXPECT_TRUE(late.GetCommitClaim().IsCommitted());
  EXPECT_FALSE(late.GetCommitClaim().Commit()) << "a later step of the job claimed after the cancel";
}

TEST(Event, WaitTimesOutOnTheClock) {
  tst::ScopedFakeClock_t clock;
  const thr::Event_t e(true, false);
  // Starts as the opposite of the expected result, so a false must come from the wait.
  bool result = true;
  std::thread waiter([&] { result = e.Wait(3000); });
  clock.AwaitWaiters(1);
  clock.Advance(2999);
  // At 2999 of 3000 ms the thread must still be waiting; the next millisecond reaches the
  // deadline.
  EXPECT_EQ(clock.Waiters(), 1u);
  clock.Advance(1);
  waiter.join();
  EXPECT_FALSE(result);
}

TEST(Event, SetWakesAWaiterBeforeTheTimeOut) {
  tst::ScopedFakeClock_t clock;
  const thr::Event_t e(false, false);
  bool result = false;
  // The clock is never advanced here, so only the Set can end this wait.
  std::thread waiter([&] { result = e.Wait(thr::INFINITE); });
  clock.AwaitWaiters(1);
  e.Set();
  waiter.join();
  EXPECT_TRUE(result);
  EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  tst::ScopedFakeClock_t clock;
  const thr::Event_t e(false, false);
  const thr::Event_t woke(false, false);
  std::atomic<int> count{0};
  auto wait = [&] {
    e.Wait(thr::INFINITE);
    // Counted before woke is set, so the main thread finds the count at 1 once its own wait
    // returns.
    ++count;
    woke.Set();
  };
  std::thread a(wait), b(wait);
  clock.AwaitWaiters(2);
  e.Set();
  EXPECT_TRUE(woke.Wait(thr::INFINITE));
  EXPECT_EQ(count, 1);
  // Set notifies both threads, but the first to check clears the event and the other goes on
  // waiting. Nothing is left for this poll.
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  a.join();
  b.join();
  EXPECT_EQ(count, 2);
}

TEST(Event, WaitAnyTakesTheFirstSignalledOnly) {
  const thr::Event_t manual(true, false), autoA(false, false), autoB(false, false);
  EXPECT_EQ(thr::WaitAny({manual, autoA, autoB}, 0), thr::kWaitTimedOut);
  autoA.Set();
  autoB.Set();
  // Both auto events are signalled; the lower index wins and only autoA is consumed.
  EXPECT_EQ(thr::WaitAny({manual, autoA, autoB}, 0), 1u);
  EXPECT_EQ(thr::WaitAny({manual, autoA, autoB}, 0), 2u);  // B was left signalled
  EXPECT_EQ(thr::WaitAny({manual, autoA, autoB}, 0), thr::kWaitTimedOut);
  manual.Set();
  autoB.Set();
  // The manual event at index 0 stays signalled and wins each call, so autoB keeps its signal
  // until it is waited on directly.
  EXPECT_EQ(thr::WaitAny({manual, autoA, autoB}, 0), 0u);
  EXPECT_EQ(thr::WaitAny({manual, autoA, autoB}, 0), 0u);
  EXPECT_TRUE(autoB.Wait(0));
  // An empty list is refused by the assertion, even for a poll.
  EXPECT_THROW(thr::WaitAny({}, 0), glo::Assert_t);
}

TEST(Event, WaitAnyWakesOnAnyAndTimesOut) {
  tst::ScopedFakeClock_t clock;
  const thr::Event_t a(false, false), b(false, false);
  std::size_t index = 0;
  std::thread waiter([&] { index = thr::WaitAny({a, b}, 1000); });
  clock.AwaitWaiters(1);
  b.Set();
  waiter.join();
  EXPECT_EQ(index, 1u);

  waiter = std::thread([&] { index = thr::WaitAny({a, b}, 1000); });
  clock.AwaitWaiters(1);
  clock.Advance(1000);
  waiter.join();
  EXPECT_EQ(index, thr::kWaitTimedOut);
}

TEST(Event, WaitAllConsumesNothingUntilAllAreSignalled) {
  tst::ScopedFakeClock_t clock;
  const thr::Event_t manual(true, false), autoA(false, true), autoB(false, false);
  bool result = false;
  std::thread waiter([&] { result = thr::WaitAll({manual, autoA, autoB}, 500); });
  clock.AwaitWaiters(1);
  // Makes the waiter check again, but autoB is still missing, so the wait lasts until the 500 ms
  // are up.
  manual.Set();
  clock.Advance(500);
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(autoA.Wait(0));  // still signalled after the failed wait
  // The poll above consumed autoA, so it is set again; the manual event is still signalled from
  // the first round.
  autoA.Set();

  waiter = std::thread([&] { result = thr::WaitAll({manual, autoA, autoB}, thr::INFINITE); });
  clock.AwaitWaiters(1);
  autoB.Set();
  waiter.join();
  EXPECT_TRUE(result);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_FALSE(autoA.Wait(0));
  EXPECT_FALSE(autoB.Wait(0));
}

}  // namespace

TEST(EventFd, PollsReadableExactlyWhileSignalled) {
  const thr::Event_t manual(true, false);
  const thr::Event_t automatic(false, true);
  auto readable = [](const thr::Event_t& e) {
    pollfd p{e.GetWaitFd(), POLLIN, 0};
    // A zero time-out returns at once, with 1 if the descriptor is readable and 0 if not.
    return ::poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(readable(manual));
  manual.Set();
  EXPECT_TRUE(readable(manual));
  EXPECT_TRUE(readable(manual)) << "polling consumes nothing";
  manual.Reset();
  EXPECT_FALSE(readable(manual));
  // The descriptor is made by this first call, long after the event was signalled, and must take
  // over that state.
  EXPECT_TRUE(readable(automatic)) << "made while already signalled";
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(readable(automatic)) << "the wait that consumed it clears it";
}
