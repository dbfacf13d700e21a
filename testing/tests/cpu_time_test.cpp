#include "CpuTime.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

double g_cpu = 0;
double g_wall = 0;
double Cpu() { return g_cpu; }
double Wall() { return g_wall; }

// A bound of two processor seconds, as the refusals have: it holds for the
// work however crowded the machine, and fails for work past it or for a
// wait that blocks, which takes no processor time; a failure names the
// clock that ran out, so that slow work and a blocked wait are told apart.
TEST(CpuTimer, ABoundHoldsForTheWorkAndFailsForABlockedWait) {
  const struct {
    const char* what;
    double cpu;
    double wall;
    const char* fails;  // what the failure names; nullptr: within
  } rows[] = {
      {"the work on an idle machine", 1.5, 1.6, nullptr},
      {"the work among four other programs on one core", 1.5, 7.4, nullptr},
      {"the work among fifty other programs on two cores", 1.9, 48.0, nullptr},
      {"work past the bound", 2.5, 2.6, "processor time"},
      {"work past the bound on a crowded machine", 2.5, 12.6, "processor time"},
      {"thirty connects that each hang 2.5 s", 0.3, 75.3, "blocked wait"},
      {"a lock never given back, until the test is stopped", 0.0, 1500.0, "blocked wait"},
  };
  for (const auto& row : rows) {
    g_cpu = 100;
    g_wall = 5000;
    const tst::CpuTimer_t timer(Cpu, Wall);
    g_cpu += row.cpu;
    g_wall += row.wall;
    const testing::AssertionResult within = timer.Spent().Within(2.0);
    EXPECT_EQ(static_cast<bool>(within), row.fails == nullptr) << row.what << ": " << within.message();
    if (row.fails != nullptr) {
      EXPECT_NE(std::string(within.message()).find(row.fails), std::string::npos) << row.what << ": " << within.message();
    }
  }
}

// A wait for another's event goes on while the work moves, however slowly,
// and ends after a minute in which it did not move, or at the ceiling
// however it moves. Each look waits its slice of the wall clock; the work
// spends what the row says meanwhile.
TEST(AwaitWhileWorking, WaitsWhileTheWorkMovesAndEndsOnlyWhenNothingMoved) {
  const struct {
    const char* what;
    double cpuPerLook;  // processor seconds the work spends in one look
    int comesAtLook;    // the look in which the event comes; 0: never
    bool came;
    double lastWall;  // wall seconds waited, at least
  } rows[] = {
      {"the event at once", 0.05, 1, true, 0.1},
      {"the reading of a minute and a half on a crowded machine", 0.02, 500, true, 99.0},
      {"the reading of nine minutes at a hundredth of a core", 0.002, 2700, true, 539.0},
      {"work that stopped: nothing moves", 0.0, 0, false, 60.0},
      {"work that barely moves", 0.0001, 0, false, 60.0},
      {"work that spins at a hundredth of a core, never bringing the event", 0.002, 0, false,
       tst::kAwaitCeilingSeconds},
      {"the event after the ceiling", 0.002, 3500, false, tst::kAwaitCeilingSeconds},
  };
  for (const auto& row : rows) {
    g_cpu = 100;
    g_wall = 5000;
    int looks = 0;
    const bool came = tst::AwaitWhileWorking(
        [&](int ms) {
          ++looks;
          g_wall += ms / 1000.0;
          g_cpu += row.cpuPerLook;
          return looks == row.comesAtLook;
        },
        tst::Work_t{Cpu}, Wall);
    EXPECT_EQ(came, row.came) << row.what;
    EXPECT_GE(g_wall - 5000, row.lastWall) << row.what;
    // A blocked wait ends a minute after the work stopped, a moving one at
    // the ceiling, not later.
    if (!row.came) {
      EXPECT_LT(g_wall - 5000, row.lastWall + 1) << row.what;
    }
  }
}

// Only the awaited work keeps a wait going: another thread of the process
// that wakes a hundred times a second, or one that spins, does not, and a
// wait for children that moved nothing ends after a blocked wait's span.
// Each look's 5 ms stand for its slice of 200 ms on the wall clock the wait
// is given, so that the minute passes in 1.5 s; the idle thread wakes as
// often in those 5 ms as in 200 ms of its own. A wait that outlasts the
// ceiling's looks is cut short and counts as one that never gave up.
TEST(AwaitWhileWorking, AThreadThatTicksOrSpinsBesideKeepsNoWaitGoing) {
  const struct {
    const char* what;
    bool spins;  // or wakes a hundred times a second
  } rows[] = {{"an idle thread that wakes a hundred times a second", false}, {"a thread that spins", true}};
  constexpr int kLooksToTheCeiling = static_cast<int>(tst::kAwaitCeilingSeconds * 1000 / tst::kAwaitSliceMs);
  for (const auto& row : rows) {
    std::atomic<bool> stop{false};
    std::thread beside([&] {
      std::mutex m;
      std::condition_variable never;
      std::unique_lock<std::mutex> lock(m);
      while (!stop) {
        if (!row.spins) never.wait_for(lock, std::chrono::microseconds(250));
      }
    });
    g_wall = 5000;
    int looks = 0;
    const bool came = tst::AwaitWhileWorking(
        [&](int ms) {
          ::poll(nullptr, 0, ms / 40);
          g_wall += ms / 1000.0;
          return ++looks > kLooksToTheCeiling;
        },
        tst::ChildrenWork(), Wall);
    stop = true;
    beside.join();
    EXPECT_FALSE(came) << row.what << ": the wait went on past its ceiling";
    EXPECT_GE(g_wall - 5000, tst::kBlockedWaitSeconds) << row.what;
    EXPECT_LT(g_wall - 5000, tst::kBlockedWaitSeconds + 1) << row.what;
  }
}

// The work of a thread and the steps of a count are measured as they move.
TEST(AwaitWhileWorking, MeasuresTheAwaitedThreadOrCount) {
  std::atomic<int> steps{0};
  const tst::Work_t counted = tst::CountedWork(steps);
  EXPECT_EQ(counted.done(), 0.0);
  steps = 3;
  EXPECT_EQ(counted.done(), 3.0);
  EXPECT_EQ(counted.moving, 1.0);

  std::atomic<bool> stop{false};
  std::thread spinning([&] {
    while (!stop) {
    }
  });
  const tst::Work_t thread = tst::ThreadWork(spinning.native_handle());
  const double before = thread.done();
  // The spinning thread spends processor time; the waiting one does not.
  const bool moved = tst::AwaitWhileWorking([&](int ms) {
    ::poll(nullptr, 0, ms / 40);
    return thread.done() > before + 0.01;
  }, tst::ThreadWork(spinning.native_handle()));
  stop = true;
  spinning.join();
  EXPECT_TRUE(moved);
  // Once it ended, what it spent stays.
  EXPECT_GT(thread.done(), before + 0.01);
}

}  // namespace
