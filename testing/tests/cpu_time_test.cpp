#include "CpuTime.h"

#include <gtest/gtest.h>

#include <string>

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
// and ends only after a minute in which nothing moved. Each look waits its
// slice of the wall clock; the work spends what the row says meanwhile.
TEST(AwaitWhileWorking, WaitsWhileTheWorkMovesAndEndsOnlyWhenNothingMoved) {
  const struct {
    const char* what;
    double cpuPerLook;  // processor seconds the process spends in one look
    int comesAtLook;    // the look in which the event comes; 0: never
    bool came;
    double lastWall;  // wall seconds waited, at least
  } rows[] = {
      {"the event at once", 0.05, 1, true, 0.1},
      {"the reading of a minute and a half on a crowded machine", 0.02, 500, true, 99.0},
      {"the work of an hour at a hundredth of a core", 0.002, 18000, true, 3599.0},
      {"work that stopped: nothing moves", 0.0, 0, false, 60.0},
      {"only the waiting thread's own looks", 0.0001, 0, false, 60.0},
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
        Cpu, Wall);
    EXPECT_EQ(came, row.came) << row.what;
    EXPECT_GE(g_wall - 5000, row.lastWall) << row.what;
    // A blocked wait ends a minute after the work stopped, not later.
    if (!row.came) {
      EXPECT_LT(g_wall - 5000, tst::kBlockedWaitSeconds + 1) << row.what;
    }
  }
}

}  // namespace
