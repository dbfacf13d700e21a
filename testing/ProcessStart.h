// The shapes a program is started in: a desktop's soft limit of open files
// below a far higher hard one, signals ignored (nohup, a shell's background
// job) or blocked. Set in this process for as long as the object lives, so
// that a process started meanwhile (a death test's, which runs the test
// program anew) starts in them; given back at the end, so other tests run
// as before. ZR_EXPECT_STARTED runs a body in such a process.
#pragma once

#include "TempDir.h"
#include "WIN_ProcessStart.h"
#include "WIN_ProcessStartTesting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tst {

class StartShape_t {
 public:
  StartShape_t() { ::getrlimit(RLIMIT_NOFILE, &m_limit); }
  ~StartShape_t() {
    ::setrlimit(RLIMIT_NOFILE, &m_limit);
    for (auto it = m_disposed.rbegin(); it != m_disposed.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
    if (m_blocked) ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
  }
  StartShape_t(const StartShape_t&) = delete;
  StartShape_t& operator=(const StartShape_t&) = delete;

  // A desktop's 1,024, or half the hard limit where that is lower.
  static rlim_t DesktopSoftLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return std::min<rlim_t>(1024, limit.rlim_max / 2);
  }

  StartShape_t& SoftLimit(rlim_t soft) {
    rlimit lowered = m_limit;
    lowered.rlim_cur = std::min(soft, m_limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    return *this;
  }
  StartShape_t& Ignoring(int sig) { return Disposing(sig, SIG_IGN); }
  // Not ignored at the start, whatever the runner was started with (a
  // shell's background job ignores SIGINT and SIGQUIT).
  StartShape_t& Defaulting(int sig) { return Disposing(sig, SIG_DFL); }
  StartShape_t& Blocking(int sig) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_BLOCK, &one, m_blocked ? nullptr : &m_mask);
    m_blocked = true;
    return *this;
  }

 private:
  StartShape_t& Disposing(int sig, void (*handler)(int)) {
    struct sigaction disposition {}, previous {};
    disposition.sa_handler = handler;
    sigemptyset(&disposition.sa_mask);
    ::sigaction(sig, &disposition, &previous);
    m_disposed.emplace_back(sig, previous);
    return *this;
  }

  rlimit m_limit{};
  std::vector<std::pair<int, struct sigaction>> m_disposed;
  sigset_t m_mask{};
  bool m_blocked = false;
};

// A shell line a started program runs to tell, through a pipe, its soft
// limit of open files and the signals it ignores (as the kernel shows
// them), and the test's reading of it, which waits for the program without
// a clock.
class StartTold_t {
 public:
  struct Told_t {
    std::string limit;
    std::uint64_t ignored = 0;
    bool Ignores(int sig) const { return (ignored >> (sig - 1)) & 1; }
  };

  StartTold_t() : m_fifo(m_dir.Path("told")) { m_made = ::mkfifo(m_fifo.c_str(), 0600) == 0; }
  std::string Line() const {
    return "{ ulimit -Sn; while read -r key value; do [ \"$key\" = SigIgn: ] && echo \"$value\"; done"
           " < /proc/$$/status; } > '" +
           m_fifo.string() + "'\n";
  }
  // What the program told, read once it has closed the pipe. The wait ends
  // at once when it has; only a program that never tells (not started,
  // or ended before it could) is waited for a minute, so that the test
  // fails instead of hanging.
  Told_t Told() const {
    Told_t told;
    const int fd = m_made ? ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
      told.limit = "no pipe";
      return told;
    }
    // Until a writer has come, the pipe shows neither input nor its end.
    std::string text;
    bool ended = false;
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      const int n = ::poll(&ready, 1, 60000);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char bytes[256];
      const ssize_t got = ::read(fd, bytes, sizeof bytes);
      if (got > 0) {
        text.append(bytes, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ended = got == 0;
        break;
      }
    }
    ::close(fd);
    if (!ended) {
      told.limit = "nothing within a minute";
      return told;
    }
    std::istringstream lines(text);
    std::string ignored;
    std::getline(lines, told.limit);
    std::getline(lines, ignored);
    told.ignored = std::strtoull(ignored.c_str(), nullptr, 16);
    return told;
  }

 private:
  TempDir_t m_dir;
  std::filesystem::path m_fifo;
  bool m_made = false;
};

// The failures a body in a started process counts, told on its error
// output, which the death test shows when the process ends otherwise than
// with 0.
inline int Check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  return ok ? 0 : 1;
}

// The shape a program that starts others is tested in: started at a
// desktop's soft limit with SIGHUP ignored (nohup) and SIGINT not, however
// the runner was started; then, in the process
// started so (AfterTheStart), the soft limit raised as the program's start
// raises it and SIGINT ignored by the program itself.
inline void StartAsFromADesktop(StartShape_t& start) {
  start.SoftLimit(StartShape_t::DesktopSoftLimit()).Ignoring(SIGHUP).Defaulting(SIGINT);
}
inline int AfterTheStart() {
  ::signal(SIGINT, SIG_IGN);
  return Check(win::RaiseDescriptorLimit() > StartShape_t::DesktopSoftLimit(), "the soft limit raised");
}

// Whether a program started after AfterTheStart got what this process found
// at its start: the desktop's soft limit, SIGHUP ignored, SIGINT not.
inline int CheckToldStart(const StartTold_t& pipe, const std::string& who) {
  const StartTold_t::Told_t told = pipe.Told();
  const std::string desktop = std::to_string(StartShape_t::DesktopSoftLimit());
  return Check(told.limit == desktop, who + " starts at the start's soft limit " + desktop + ", not " + told.limit) +
         Check(told.Ignores(SIGHUP), who + " ignores SIGHUP, as this process did at its start") +
         Check(!told.Ignores(SIGINT), who + " takes SIGINT as the default, which this process ignored after its start");
}

}  // namespace tst

// Runs body (returning the failures it found) in the test program started
// anew in the shape set up before; the test passes when it found none.
#define ZR_EXPECT_STARTED(body)                                                \
  do {                                                                         \
    const std::string zrStyle = GTEST_FLAG_GET(death_test_style);              \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                            \
    EXPECT_EXIT(std::exit(body), testing::ExitedWithCode(0), "");              \
    GTEST_FLAG_SET(death_test_style, zrStyle);                                 \
  } while (false)
