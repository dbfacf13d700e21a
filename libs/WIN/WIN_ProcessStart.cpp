// The state of the process at its start, taken before any constructor of the
// program (or a library it starts, such as the UI's or the transfer's) may
// change a signal's disposition.
#include "WIN_ProcessStart.h"
#include "WIN_ProcessStartTesting.h"

#include <fstream>

namespace win {

namespace {

detail::ProcessStart_t g_start;

// Before the program's own constructors (priority 101 is the first one a
// program may use); the libraries it links have run theirs, and change no
// signal there.
__attribute__((constructor(101))) void RecordProcessStart() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  g_start.softLimit = limit.rlim_cur;
  sigemptyset(&g_start.ignored);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_IGN) {
      sigaddset(&g_start.ignored, sig);
    }
  }
  sigemptyset(&g_start.blocked);
  ::pthread_sigmask(SIG_SETMASK, nullptr, &g_start.blocked);
  g_start.recorded = true;
}

}  // namespace

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
    // No process may have more than the kernel's per-process ceiling.
    std::ifstream ceiling("/proc/sys/fs/nr_open");
    rlim_t most = 0;
    if (ceiling >> most && most > limit.rlim_cur) {
      raised.rlim_cur = most;
      ::setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

std::uint64_t StartDescriptorLimit() {
  if (g_start.recorded) return g_start.softLimit;
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

bool IgnoredAtStart(int signal) { return g_start.recorded && sigismember(&g_start.ignored, signal) == 1; }

namespace detail {

const ProcessStart_t& GetProcessStart() { return g_start; }

}  // namespace detail

}  // namespace win
