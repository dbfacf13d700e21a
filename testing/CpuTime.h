// Bounds on what a piece of work in a test takes, and waits for what
// another's work brings about. The work is bounded by the processor time
// this process spends, in all its threads: a busy machine stretches a wall
// clock's seconds, not these, so the bound can be tight. A wait that blocks
// (a connect that hangs, a lock never given back) takes no processor time:
// the wall clock bounds it, at an absolute figure far above what the work
// takes on any loaded machine, since a share of the wall clock is what a
// loaded machine takes away. A wait for an event of another's work lasts
// for as long as that work moves, and ends once it did not move for that
// long, or at a ceiling however it moves.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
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

// Processor seconds of every process this one started, and theirs, live
// or collected.
inline double ChildrenSeconds() {
  double seconds = 0;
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

// Processor time of the awaited work that shows it still moving: a span
// of kBlockedWaitSeconds in which it spent less moved nothing.
constexpr double kMovingCpuSeconds = 0.5;

// How long one look at the awaited event may wait.
constexpr int kAwaitSliceMs = 200;

// However the awaited work moves, a wait ends here: under the shortest
// limit of a CTest entry (1,200 s), so that a hang, even one that spins,
// leaves the entry's later cases their turn.
constexpr double kAwaitCeilingSeconds = 600.0;

// The awaited work, in a measure only it moves: its processor seconds, or
// a count of its steps. `moving` is what it must do in a span of
// kBlockedWaitSeconds to be taken as moving.
struct Work_t {
  std::function<double()> done;
  double moving = kMovingCpuSeconds;
};

// The work of the programs this process started, and of theirs: their
// processor seconds, live or collected. This process's own threads are
// not counted.
inline Work_t ChildrenWork() {
  return {ChildrenSeconds, kMovingCpuSeconds};
}

// The work of one thread of this process, by its processor clock: what it
// spent until it ended, once it has.
inline Work_t ClockWork(clockid_t clock) {
  auto last = std::make_shared<double>(0.0);
  return {[clock, last] {
            timespec t{};
            if (::clock_gettime(clock, &t) == 0) {
              *last = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
            }
            return *last;
          },
          kMovingCpuSeconds};
}

inline Work_t ThreadWork(pthread_t thread) {
  clockid_t clock{};
  if (::pthread_getcpuclockid(thread, &clock) != 0) return {[] { return 0.0; }, kMovingCpuSeconds};
  return ClockWork(clock);
}

// The work of the calling thread, for another thread to await.
inline Work_t ThisThreadWork() { return ThreadWork(::pthread_self()); }

// Work that moves a count as it goes: any step shows it moving.
template <class Count_t>
Work_t CountedWork(const Count_t& count) {
  return {[&count] { return static_cast<double>(count); }, 1.0};
}

// Waits for an event that another's work (a thread's, a child's) brings
// about: happened(ms) waits at most that long for it and says whether it
// came. The wait lasts for as long as that work moves, however slowly a
// crowded machine lets it, and no longer than kAwaitCeilingSeconds; it
// ends false once the work did less than work.moving in a span of
// kBlockedWaitSeconds, a wait that blocked. Only the awaited work counts:
// another thread of the process that ticks or spins keeps no wait going.
// The wall clock is for the helper's own test.
template <class Happened_t>
bool AwaitWhileWorking(Happened_t&& happened, const Work_t& work,
                       CpuTimer_t::Clock_t wall = CpuTimer_t::WallSeconds) {
  const double start = wall();
  double markWall = start;
  double markDone = work.done();
  for (;;) {
    if (happened(kAwaitSliceMs)) return true;
    const double now = wall();
    if (now - start >= kAwaitCeilingSeconds) {
      std::fprintf(stderr, "tst::AwaitWhileWorking: no event within the ceiling of %.0f s, the work moving or not\n",
                   kAwaitCeilingSeconds);
      return false;
    }
    const double done = work.done();
    if (done - markDone >= work.moving) {
      markDone = done;
      markWall = now;
    } else if (now - markWall >= kBlockedWaitSeconds) {
      return false;
    }
  }
}

}  // namespace tst
