// The processor time this process spends, in all its threads, from the
// timer's making: a bound on the work a refusal or a layout takes holds on
// a busy machine, where other programs stretch a wall clock's seconds.
// A wait that blocks (a connect that hangs, a lock) takes no processor
// time, so the wall clock counts too, at a share that a loaded machine
// leaves room for: Seconds() is the larger of the processor seconds and
// the wall seconds over kWallStretch, and a bound on it bounds the work
// and, generously, the wait.
#pragma once

#include <time.h>

#include <algorithm>

namespace tst {

class CpuTimer_t {
 public:
  // Five programs on one core stretch the work five times.
  static constexpr double kWallStretch = 5.0;
  using Clock_t = double (*)();

  CpuTimer_t() : CpuTimer_t(ProcessSeconds, WallSeconds) {}
  // Other clocks, for the timer's own test.
  CpuTimer_t(Clock_t cpu, Clock_t wall) : m_cpu(cpu), m_wall(wall), m_cpuStart(cpu()), m_wallStart(wall()) {}

  double Seconds() const { return std::max(m_cpu() - m_cpuStart, (m_wall() - m_wallStart) / kWallStretch); }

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
