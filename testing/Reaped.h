// Whether a child of the test's process has been collected by someone
// else: a child left unreaped stays a zombie for the rest of the run.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tst {

// True once the child is gone for good; false while it still runs or waits
// as a zombie after the time given. Only looks: never collects it itself.
inline bool AwaitReaped(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
}

}  // namespace tst
