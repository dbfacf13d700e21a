#include "CpuTime.h"

#include <gtest/gtest.h>

namespace {

double g_cpu = 0;
double g_wall = 0;
double Cpu() { return g_cpu; }
double Wall() { return g_wall; }

// A bound of two seconds, as the refusals have: it holds for the work on
// an idle or a crowded machine, and fails for work past it or for a wait
// that blocks, which takes no processor time.
TEST(CpuTimer, ABoundHoldsForTheWorkAndFailsForABlockedWait) {
  const struct {
    const char* what;
    double cpu;
    double wall;
    bool within;
  } rows[] = {
      {"the work on an idle machine", 1.5, 1.6, true},
      {"the work among four other programs on one core", 1.5, 7.4, true},
      {"work past the bound", 2.5, 2.6, false},
      {"ten connects that each hang 2.5 s", 0.3, 25.3, false},
  };
  for (const auto& row : rows) {
    g_cpu = 100;
    g_wall = 5000;
    const tst::CpuTimer_t timer(Cpu, Wall);
    g_cpu += row.cpu;
    g_wall += row.wall;
    EXPECT_EQ(timer.Seconds() < 2.0, row.within) << row.what << ": " << timer.Seconds();
  }
}

}  // namespace
