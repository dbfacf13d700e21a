// Bounds on what a piece of work in a test takes. The work is bounded by
// the processor time this process spends, in all its threads: a busy
// machine stretches a wall clock's seconds, not these, so the bound can be
// tight. A wait that blocks (a connect that hangs, a lock never given back)
// takes no processor time: the wall clock bounds it, at an absolute figure
// far above what the work takes on any loaded machine, since a share of
// the wall clock is what a loaded machine takes away.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

namespace tst {

// Work of two processor seconds took 18 wall seconds among fifty programs
// on eight cores: a wait past a minute is one that blocked.
constexpr double kBlockedWaitSeconds = 60.0;

// What a piece of work took.
struct Spent_t {
  double cpu = 0;   // processor seconds
  double wall = 0;  // wall seconds

  // Holds when the work took under `cpuLimit` processor seconds and did not
  // wait past kBlockedWaitSeconds; says which failed and by how much.
  testing::AssertionResult Within(double cpuLimit) const {
    if (cpu >= cpuLimit) {
      return testing::AssertionFailure() << "the work took " << cpu << " s of processor time, past its bound of "
                                         << cpuLimit << " s (" << wall << " s by the wall clock)";
    }
    if (wall >= kBlockedWaitSeconds) {
      return testing::AssertionFailure() << "the work waited: " << wall << " s by the wall clock, past the bound of "
                                         << kBlockedWaitSeconds << " s for a blocked wait (" << cpu
                                         << " s of processor time)";
    }
    return testing::AssertionSuccess() << cpu << " s of processor time, " << wall << " s by the wall clock";
  }
};

// Counts from its making.
class CpuTimer_t {
 public:
  using Clock_t = double (*)();

  CpuTimer_t() : CpuTimer_t(ProcessSeconds, WallSeconds) {}
  // Other clocks, for the timer's own test.
  CpuTimer_t(Clock_t cpu, Clock_t wall) : m_cpu(cpu), m_wall(wall), m_cpuStart(cpu()), m_wallStart(wall()) {}

  Spent_t Spent() const { return {m_cpu() - m_cpuStart, m_wall() - m_wallStart}; }

 private:
  static double Read(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  static double ProcessSeconds() { return Read(CLOCK_PROCESS_CPUTIME_ID); }
  static double WallSeconds() { return Read(CLOCK_MONOTONIC); }

  Clock_t m_cpu;
  Clock_t m_wall;
  double m_cpuStart;
  double m_wallStart;
};

}  // namespace tst
