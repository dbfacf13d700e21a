// Whether a child of the test's process has been collected by someone
// else (the program's own collector): a child left unreaped stays a zombie
// for the rest of the run.
#pragma once

#include "CpuTime.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tst {

namespace impl {

// The parent of the process now at that number; 0 where there is none.
inline pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // "pid (name) state ppid ...": the name may hold anything.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return 0;
  return static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
}

// Not collected yet: still a child of this process, ended or not.
inline bool Uncollected(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace impl

// Holds once the child is gone for good. A process that is no child of
// the test's process is refused: whoever collects it, that says nothing of
// the program's collector. The wait for the child's end lasts as long as
// the children's work moves, and the wait for its collection as long as
// the work of the process's other threads, where the collector runs
// (tst::AwaitWhileWorking); neither waits on without progress. Only looks:
// never collects the child itself. wall: for the helper's own test.
inline testing::AssertionResult AwaitReaped(pid_t pid, CpuTimer_t::Clock_t wall = CpuTimer_t::WallSeconds) {
  if (pid <= 0) return testing::AssertionFailure() << "no process: " << pid;
  // Taken before the look, so that it is on the child looked at or on a
  // process that has ended.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (!impl::Uncollected(pid)) {
    if (handle >= 0) ::close(handle);
    const pid_t parent = impl::ParentOf(pid);
    if (parent != 0) {
      return testing::AssertionFailure() << pid << " is no child of the test's process " << ::getpid()
                                         << " (its parent is " << parent << ")";
    }
    return testing::AssertionSuccess() << pid << " was collected";
  }
  if (handle < 0) return testing::AssertionFailure() << "no handle on the child " << pid << ": " << errno;
  const bool ended = AwaitWhileWorking(
      [handle](int ms) {
        pollfd p{handle, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
      },
      ChildrenWork(), wall);
  ::close(handle);
  if (!ended) return testing::AssertionFailure() << "the child " << pid << " did not end, nor work";
  // Looked at every millisecond: nothing tells its collection.
  clockid_t self{};
  ::pthread_getcpuclockid(::pthread_self(), &self);
  const Work_t others{[self] {
                        timespec own{};
                        ::clock_gettime(self, &own);
                        return CpuTimer_t::ProcessSeconds() - static_cast<double>(own.tv_sec) -
                               static_cast<double>(own.tv_nsec) / 1e9;
                      },
                      kMovingCpuSeconds};
  const bool collected = AwaitWhileWorking(
      [pid](int ms) {
        for (int looked = 0; looked <= ms; ++looked) {
          if (!impl::Uncollected(pid)) return true;
          const timespec slice{0, 1000000L};
          ::nanosleep(&slice, nullptr);
        }
        return false;
      },
      others, wall);
  if (!collected) return testing::AssertionFailure() << "the child " << pid << " ended, and nobody collected it";
  return testing::AssertionSuccess() << pid << " was collected";
}

}  // namespace tst
