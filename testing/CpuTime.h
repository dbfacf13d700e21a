// The processor time this process spends, in all its threads, from the
// timer's making: a bound on the work a refusal or a layout takes holds on
// a busy machine, where other programs stretch a wall clock's seconds.
#pragma once

#include <time.h>

namespace tst {

class CpuTimer_t {
 public:
  CpuTimer_t() : m_start(Now()) {}
  double Seconds() const { return Now() - m_start; }

 private:
  static double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  double m_start;
};

}  // namespace tst
