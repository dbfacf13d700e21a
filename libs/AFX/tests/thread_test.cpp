// The worker thread of dialogs: the start block, the stop rule and a thread
// that outlives its owner.
#include "AFX_Thread.h"
#include "FakeClock.h"
#include "GLO_Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

struct Seen_t {
  std::atomic<int> runs{0};
  std::thread::id creator;
  void* argument = nullptr;
  bool stopSeen = false;
};

unsigned WaitForStop(afx::Thread_t::Block_t& block) {
  auto* seen = static_cast<Seen_t*>(block.argument);
  seen->creator = block.creator;
  seen->argument = block.argument;
  seen->stopSeen = block.stop.Wait(thr::INFINITE);
  ++seen->runs;
  return 0;
}

TEST(Thread, StopSignalsTheProcedureAndWaitsForIt) {
  Seen_t seen;
  {
    afx::Thread_t thread(&WaitForStop, &seen, false);
    EXPECT_FALSE(thread.HasEnded());
    EXPECT_TRUE(thread.Stop(thr::INFINITE));
    EXPECT_TRUE(thread.GetStopEvent().Wait(0));
  }
  EXPECT_EQ(seen.runs, 1);
  EXPECT_TRUE(seen.stopSeen);
  EXPECT_EQ(seen.creator, std::this_thread::get_id());
  EXPECT_EQ(seen.argument, &seen);
}

unsigned ReturnAtOnce(afx::Thread_t::Block_t& block) {
  block.event.Set();
  return 0;
}

TEST(Thread, AnEndedThreadIsReapedWithoutSignallingStop) {
  tst::ScopedFakeClock_t clock;
  afx::Thread_t thread(&ReturnAtOnce, nullptr, false);
  ASSERT_TRUE(thread.GetEvent().Wait(thr::INFINITE));
  ASSERT_TRUE(thread.GetThread().Wait(thr::INFINITE));
  EXPECT_TRUE(thread.Stop(3000));  // no clock waiter: nothing waited
  EXPECT_FALSE(thread.GetStopEvent().Wait(0));
}

TEST(Thread, ASuspendedThreadNeverResumedDoesNotRunItsProcedure) {
  Seen_t seen;
  {
    afx::Thread_t thread(&WaitForStop, &seen, true);
    EXPECT_TRUE(thread.Stop(thr::INFINITE));
  }
  EXPECT_EQ(seen.runs, 0);
}

unsigned Quit(afx::Thread_t::Block_t&) { throw glo::Terminate_t(GLO_HERE); }

TEST(Thread, ATerminateEndsTheThreadQuietly) {
  afx::Thread_t thread(&Quit, nullptr, false);
  EXPECT_TRUE(thread.GetThread().Wait(thr::INFINITE));
}

// Ignores the stop event until the test lets it go, then uses its block.
struct Stubborn_t {
  thr::Event_t release{true, false};
  int value = 7;
};
std::atomic<bool> g_stubbornDone{false};

unsigned Stubborn(afx::Thread_t::Block_t& block) {
  auto* s = static_cast<Stubborn_t*>(block.argument);
  s->release.Wait(thr::INFINITE);
  // The owner is gone by now; its block and the shared argument are not.
  block.event.Set();
  g_stubbornDone = s->value == 7 && block.stop.Wait(0);
  return 0;
}

TEST(Thread, AThreadThatOutlivesItsOwnerStillFindsItsBlock) {
  tst::ScopedFakeClock_t clock;
  auto stubborn = std::make_shared<Stubborn_t>();
  std::thread advancer([&clock] {
    clock.AwaitWaiters(2);  // the worker on its release, the owner on the stop
    clock.Advance(3000);
  });
  {
    afx::Thread_t thread(&Stubborn, stubborn, false);
    clock.AwaitWaiters(1);
  }  // returns after 3000 ms of the process clock, the thread still running
  advancer.join();
  const thr::Event_t release = stubborn->release;
  std::weak_ptr<Stubborn_t> watch = stubborn;
  stubborn.reset();
  EXPECT_FALSE(watch.expired());  // kept by the thread
  release.Set();
  while (!watch.expired()) std::this_thread::yield();
  EXPECT_TRUE(g_stubbornDone);
}

}  // namespace
