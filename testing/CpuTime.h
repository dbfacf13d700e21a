// Bounds on what a piece of work in a test takes, and waits for what
// another's work brings about. The work is bounded by the processor time
// this process spends, in all its threads: a busy machine stretches a wall
// clock's seconds, not these, so the bound can be tight. A wait that blocks
// (a connect that hangs, a lock never given back) takes no processor time:
// the wall clock bounds it, at an absolute figure far above what the work
// takes on any loaded machine, since a share of the wall clock is what a
// loaded machine takes away. A wait for an event of another's work lasts
// for as long as that work moves, and ends only once nothing moved for
// that long.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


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

  static double ProcessSeconds() { return Read(CLOCK_PROCESS_CPUTIME_ID); }
  static double WallSeconds() { return Read(CLOCK_MONOTONIC); }

 private:
  static double Read(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

  Clock_t m_cpu;
  Clock_t m_wall;
  double m_cpuStart;
  double m_wallStart;
};

namespace impl {

inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (folder == nullptr) return children;
  while (const dirent* e = ::readdir(folder)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream list(tasks + "/" + e->d_name + "/children");
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  ::closedir(folder);
  return children;
}

// A live process's processor seconds, with those of the children it has
// collected.
inline double LiveSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // "pid (name) state ...": the name may hold anything, so count after its last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  double ticks = 0;
  // Fields 3 to 17: utime, stime, cutime and cstime are the last four.
  for (int n = 3; n <= 17 && fields >> field; ++n) {
    if (n >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace impl

// Processor seconds of this process and of every process it started, live
// or collected: the work a test waits for may be a child's.
inline double ProcessTreeSeconds() {
  double seconds = CpuTimer_t::ProcessSeconds();
  rusage collected{};
  if (::getrusage(RUSAGE_CHILDREN, &collected) == 0) {
    seconds += static_cast<double>(collected.ru_utime.tv_sec + collected.ru_stime.tv_sec) +
               static_cast<double>(collected.ru_utime.tv_usec + collected.ru_stime.tv_usec) / 1e6;
  }
  std::vector<pid_t> live = impl::ChildrenOf(::getpid());
  for (std::size_t i = 0; i < live.size() && i < 1024; ++i) {
    seconds += impl::LiveSeconds(live[i]);
    const std::vector<pid_t> more = impl::ChildrenOf(live[i]);
    live.insert(live.end(), more.begin(), more.end());
  }
  return seconds;
}

// Processor time that shows the awaited work still moving: a span of
// kBlockedWaitSeconds in which this process spent less moved nothing (a
// thread that only waits spends a thousandth of it in that span).
constexpr double kMovingCpuSeconds = 0.5;

// How long one look at the awaited event may wait.
constexpr int kAwaitSliceMs = 200;

// Waits for an event that another's work (a thread's, a child's) brings
// about: happened(ms) waits at most that long for it and says whether it
// came. The wait lasts for as long as the work moves, however slowly a
// crowded machine lets it; it ends false only after a span of
// kBlockedWaitSeconds in which this process and its children spent under
// kMovingCpuSeconds of processor time, a wait that blocked. The clocks are
// for the helper's own test.
template <class Happened_t>
bool AwaitWhileWorking(Happened_t&& happened, CpuTimer_t::Clock_t cpu = ProcessTreeSeconds,
                       CpuTimer_t::Clock_t wall = CpuTimer_t::WallSeconds) {
  CpuTimer_t span(cpu, wall);
  for (;;) {
    if (happened(kAwaitSliceMs)) return true;
    const Spent_t spent = span.Spent();
    if (spent.cpu >= kMovingCpuSeconds) {
      span = CpuTimer_t(cpu, wall);
    } else if (spent.wall >= kBlockedWaitSeconds) {
      return false;
    }
  }
}

}  // namespace tst
