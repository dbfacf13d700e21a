/*
 * Exercises suspended starts, priorities, fault reports, stopping of workers and delays that an
 * event can cut short. Tests about time run on a fake clock: a helper thread blocks, the test
 * waits until the clock counts it as a waiter, then moves time forward by hand. Gates hold threads
 * at a known point meanwhile. Thread functions reach a test's locals through untyped pointers, so
 * those locals must outlive the threads' use of them.
 */
#include "FakeClock.h"
#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "THR_Delay.h"
#include "THR_OsThread.h"
#include "THR_WorkerThread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Holds a thread back without the clock, so that it does not count as a
// clock waiter.
class Gate_t {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate lets a thread through even when Open came first; once open, the gate stays
    // open.
    m_opened.wait(lock, [this] { return m_open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_opened;
  bool m_open = false;
};

void Count(void* counter) { ++*static_cast<std::atomic<int>*>(counter); }

TEST(OsThread, SuspendedThreadRunsOnlyAfterResume) {
  tst::ScopedFakeClock_t clock;
  std::atomic<int> calls{0};
  thr::OsThread_t thread(&Count, &calls, true);
  EXPECT_FALSE(thread.Wait(0));
  EXPECT_FALSE(thread.GetFinishedEvent().Wait(0));
  EXPECT_EQ(calls, 0);
  thread.Resume();
  EXPECT_TRUE(thread.Wait(thr::INFINITE));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(thr::WaitAll({thread.GetFinishedEvent()}, 0));  // stays signalled
}

struct NiceProbe_t {
  Gate_t gate;
  int nice = 0;
};

// Reads the nice value by thread id, which on Linux is kept per thread, and only after the gate,
// so the test can change the priority first.
void ReadNice(void* parameter) {
  auto* probe = static_cast<NiceProbe_t*>(parameter);
  probe->gate.Pass();
  probe->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(OsThread, PriorityIsKeptAndLoweringTakesEffect) {
  NiceProbe_t before, during;
  thr::OsThread_t suspended(&ReadNice, &before, true);
  suspended.SetPriority(thr::kPriorityLowest);
  suspended.Resume();
  thr::OsThread_t running(&ReadNice, &during, false);
  // Raising may be refused by the system, but is not an error.
  EXPECT_NO_THROW(running.SetPriority(thr::kPriorityTimeCritical));
  EXPECT_EQ(running.GetPriority(), thr::kPriorityTimeCritical);
  running.SetPriority(thr::kPriorityIdle);
  try {
    // A refused value must leave the priority as it was, which the check for idle below confirms.
    running.SetPriority(3);
    ADD_FAILURE();
  } catch (const win::Error_t& e) {
    EXPECT_EQ(e.GetCode(), 87u);
  }
  EXPECT_EQ(running.GetPriority(), thr::kPriorityIdle);
  before.gate.Open();
  during.gate.Open();
  ASSERT_TRUE(suspended.Wait(thr::INFINITE));
  ASSERT_TRUE(running.Wait(thr::INFINITE));
  EXPECT_GE(before.nice, 10);
  // A higher nice value means a lower priority; 19 is the weakest.
  EXPECT_EQ(during.nice, 19);
}

// Without the sanitizer the division itself faults, and the volatile operands keep the compiler
// from working it out beforehand.
__attribute__((no_sanitize("undefined"), noinline)) void DivideByZero(void*) {
  volatile int x = 1, y = 0;
  x = x / y;
}

TEST(OsThreadDeathTest, ThreadsReportFaults) {
  // Runs the statement in a freshly started test process instead of a bare fork, as it creates
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        thr::OsThread_t thread(&DivideByZero, nullptr, false);
        thread.Wait(thr::INFINITE);
      },
      "Fatal error: Integer divide by zero at program address");
}

void WatchStop(const thr::WorkerThread_t::StartBlock_t& block) {
  block.stop.Wait(thr::INFINITE);
  // Comes before the event is set, so whoever sees the event also finds the count raised.
  ++*static_cast<int*>(block.context);
  block.event.Set();
}

TEST(WorkerThread, StopSignalsTheThreadAndWaitsForIt) {
  tst::ScopedFakeClock_t clock;
  int stopped = 0;
  thr::WorkerThread_t worker(&WatchStop, &stopped, false);
  EXPECT_FALSE(worker.GetStopEvent().Wait(0));
  EXPECT_TRUE(worker.Stop(1000));
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(worker.GetEvent().Wait(0));
  EXPECT_TRUE(worker.Stop(0));  // ended already
}

void IgnoreStop(const thr::WorkerThread_t::StartBlock_t& block) {
  static_cast<Gate_t*>(block.context)->Pass();
  // The owner is gone by now; the start block must still be there.
  EXPECT_TRUE(block.stop.Wait(0));
  block.event.Set();
}

TEST(WorkerThread, OwnerGivesUpOnAThreadThatIgnoresStop) {
  tst::ScopedFakeClock_t clock;
  Gate_t gate;
  auto worker = std::make_unique<thr::WorkerThread_t>(&IgnoreStop, &gate, false);
  const thr::Event_t done = worker->GetEvent();

  bool stopped = true;
  std::thread owner([&] { stopped = worker->Stop(500); });
  // Advancing before Stop waits would start its 500 from the later time, and the join would hang.
  clock.AwaitWaiters(1);
  clock.Advance(500);
  owner.join();
  EXPECT_FALSE(stopped);

  std::atomic<bool> destroyed{false};
  owner = std::thread([&] {
    worker.reset();
    destroyed = true;
  });
  clock.AwaitWaiters(1);
  // The destructor waits 3000 for the thread: still blocked at 2999, it gives up one step later.
  clock.Advance(2999);
  EXPECT_EQ(clock.Waiters(), 1u);
  EXPECT_FALSE(destroyed);
  clock.Advance(1);
  owner.join();
  EXPECT_TRUE(destroyed);

  gate.Open();
  // Also keeps the gate alive until the thread has passed it.
  EXPECT_TRUE(done.Wait(thr::INFINITE));
}

TEST(Delay, SignalledEventThrowsAtOnce) {
  tst::ScopedFakeClock_t clock;
  const thr::Event_t terminate(true, true);
  EXPECT_THROW(thr::Delay_t(5000, terminate), glo::Terminate_t);
}

TEST(Delay, EndsAfterItsTimeOrWhenTerminated) {
  tst::ScopedFakeClock_t clock;
  const thr::Event_t terminate(true, false);
  std::thread sleeper([&] { EXPECT_NO_THROW(thr::Delay_t(500, terminate)); });
  clock.AwaitWaiters(1);
  clock.Advance(499);
  EXPECT_EQ(clock.Waiters(), 1u);
  clock.Advance(1);
  sleeper.join();

  sleeper = std::thread([&] { EXPECT_THROW(thr::Delay_t(thr::INFINITE, terminate), glo::Terminate_t); });
  // An endless delay counts as a clock waiter too, though only the event can end it.
  clock.AwaitWaiters(1);
  terminate.Set();
  sleeper.join();
}

}  // namespace
