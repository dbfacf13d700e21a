// Whether a child of the test's process has been collected by someone
// else: a child left unreaped stays a zombie for the rest of the run.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tst {

// True once the child is gone for good; false while it still waits as a
// zombie the time given after its end. Only looks: never collects it itself.
inline bool AwaitReaped(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // Its end is waited for without taking the processor from the work that
  // ends it; a child that never ends is the entry's hang, named at its limit.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return errno == ECHILD;
  }
  // Ended: whoever collects it does so next.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
}

}  // namespace tst
