// The runner of CTest entries (zr_suite_run) where the test must take a
// hand: on a case that hangs, the entry's limit ends it, and what the
// runner says names the case it hung in and the cases it kept from running
// (the limit's alarm is sent by the test once the case has begun, so that
// no row depends on how fast a loaded machine starts the program); a
// process the entry left that does not end when killed is named, and the
// runner ends; a process that took the number of one the entry left, and
// is not the entry's, is not killed.
#include "ChildRole.h"
#include "CpuTime.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// What the runner writes, up to the first line holding `until` (the whole
// output when empty). Each read waits for the runner's next words, and no
// longer than a minute: only a runner that says nothing at all meets it.
std::string ReadUntil(int fd, std::string& seen, const std::string& until) {
  char buffer[4096];
  for (;;) {
    if (!until.empty() && seen.find(until) != std::string::npos) return seen;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) return seen;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return seen;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
}

// Starts the runner on the probe's cases the filter gives, its output to a
// pipe the caller reads; input: what the probe reads, where not -1.
pid_t StartRunner(const std::string& cases, int& output, int input = -1) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::string runner = ZR_SUITE_RUN;
  std::string probe = ZR_SUITE_PROBE;
  std::string limit = "--limit", seconds = "3600", dashes = "--", filter = "--gtest_filter=" + cases;
  char* argv[] = {runner.data(), limit.data(), seconds.data(), dashes.data(), probe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  output = out[0];
  return pid;
}

// A process in a session of its own is out of reach of the signal the
// limit sends the test's process group: it is ended all the same.
TEST(SuiteRun, TheLimitEndsAProcessInASessionOfItsOwn) {
  int out = -1;
  const pid_t runner = StartRunner("HangsBesideASession.*", out);
  ASSERT_GT(runner, 0);
  std::string seen;
  ReadUntil(out, seen, " in a session of its own\n");
  const std::size_t at = seen.find("session child ");
  ASSERT_NE(at, std::string::npos) << seen;
  const pid_t left = static_cast<pid_t>(std::strtol(seen.c_str() + at + 14, nullptr, 10));
  ASSERT_GT(left, 0) << seen;
  ::kill(runner, SIGALRM);
  ReadUntil(out, seen, "");
  ::close(out);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
  EXPECT_NE(seen.find("the time limit of 3600 s ended the entry in HangsBesideASession.Forever\n"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("the entry left processes running, now killed (1):\n  " + std::to_string(left) + " sleep 600\n"),
            std::string::npos)
      << seen;
  const bool gone = ::kill(left, 0) != 0 && errno == ESRCH;
  EXPECT_TRUE(gone) << "the process in a session of its own outlived its entry";
  if (!gone) ::kill(left, SIGKILL);
}

TEST(SuiteRun, AHangEndsAtTheLimitNamingItsCase) {
  const struct {
    const char* what;
    int signal;        // sent to the runner once the case has begun
    const char* says;  // what the runner says then
  } rows[] = {
      {"the limit's alarm", SIGALRM, "zr_suite_run: the time limit of 3600 s ended the entry in Hangs.Forever\n"},
      {"a stop from outside", SIGTERM, "zr_suite_run: stopped by signal 15 in Hangs.Forever\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::string runner = ZR_SUITE_RUN;
    std::string probe = ZR_SUITE_PROBE;
    std::string limit = "--limit", seconds = "3600", dashes = "--", filter = "--gtest_filter=Hangs.*";
    char* argv[] = {runner.data(), limit.data(), seconds.data(), dashes.data(), probe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string seen;
    ReadUntil(out[0], seen, "[ RUN      ] Hangs.Forever\n");
    ASSERT_NE(seen.find("[ RUN      ] Hangs.Forever\n"), std::string::npos) << seen;
    ::kill(pid, row.signal);
    // The end of the output: the runner and everything it started are gone.
    ReadUntil(out[0], seen, "");
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << seen;
    EXPECT_EQ(WEXITSTATUS(status), 1) << seen;
    EXPECT_NE(seen.find(std::string(row.says) + "zr_suite_run: did not run (1 of 2):\n  Hangs.AfterTheHang\n"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("[ RUN      ] Hangs.AfterTheHang"), std::string::npos) << seen;
  }
}

// The number the probe says after `what`, once its line is whole; -1 when
// the output ends, or a minute passes, before.
pid_t NumberSaid(int fd, std::string& seen, const std::string& what) {
  for (;;) {
    const std::size_t at = seen.find(what);
    if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
      return static_cast<pid_t>(std::strtol(seen.c_str() + at + what.size(), nullptr, 10));
    }
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    if (::poll(&p, 1, 60'000) <= 0) return -1;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return -1;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
}

// A process the entry left that does not end when killed (held here in its
// exit, as a tracer may hold it, or a device's wait) does not keep the
// runner from ending: once none of what is left ended or worked for a
// while, the runner names it and fails the entry.
TEST(SuiteRun, AProcessThatDoesNotEndWhenKilledIsNamedAndTheRunnerEnds) {
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  int out = -1;
  const pid_t runner = StartRunner("LeavesAChildUntilTold.*", out, in[0]);
  ::close(in[0]);
  ASSERT_GT(runner, 0);
  std::string seen;
  const pid_t held = NumberSaid(out, seen, "left child ");
  ASSERT_GT(held, 0) << seen;
  // Stopped as it exits, until let go.
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, held, nullptr, PTRACE_O_TRACEEXIT), 0) << std::strerror(errno);
  ASSERT_EQ(::write(in[1], "x", 1), 1);
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(held, &status, __WALL), held);
  EXPECT_EQ(status >> 8, SIGTRAP | (PTRACE_EVENT_EXIT << 8)) << "killed, it stops as it exits";

  ReadUntil(out, seen, "");
  ::close(out);
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, runner, 0));
  ASSERT_GE(handle, 0);
  const bool runnerEnded = tst::AwaitWhileWorking(
      [handle](int ms) {
        pollfd p{handle, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
      },
      tst::ChildrenWork());
  ::close(handle);
  EXPECT_TRUE(runnerEnded) << "the runner waits on for the process held\n" << seen;
  if (!runnerEnded) ::kill(runner, SIGKILL);
  int ended = 0;
  ::waitpid(runner, &ended, 0);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 1) << seen;
  EXPECT_NE(seen.find("zr_suite_run: processes of the entry did not end when killed, none of them ending or "
                      "working for 10 s (1):\n  " + std::to_string(held) + " sleep 600 (state t)\n"),
            std::string::npos)
      << seen;
  ::ptrace(PTRACE_DETACH, held, nullptr, nullptr);
}

// The runner kills what the entry left by handles taken while each process
// is known to be the entry's: here, once it has looked at the two the probe
// left (a shell and its child) and is about to kill the first, the child
// ends, its parent collects it, and a process of the test takes its number.
// In a namespace of its own, where the test gives out the numbers.
constexpr char kInANamespace[] = "ZR_SUITE_RUN_IN_A_NAMESPACE";

TEST(SuiteRunInANamespace, NoProcessThatTookTheNumberOfOneItLeftIsKilled) {
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const tst::TempDir_t dir;
  const std::string said = dir.Path("said").string();
  tst::Environment_t environment(tst::EnvChanges_t{{kInANamespace, "1"}});
  std::string unshare = "unshare", flags = "-Urpf", proc = "--mount-proc", program = self,
              filter = "--gtest_filter=SuiteRunInANamespace.ChildRoleKillsOnlyWhatItLeft";
  char* argv[] = {unshare.data(), flags.data(), proc.data(), program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, unshare.c_str(), &actions, nullptr, argv, environment.Get());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) GTEST_SKIP() << "no unshare here: " << std::strerror(spawned);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string text = tst::ReadFile(said);
  if (text.find("[ RUN      ]") == std::string::npos && text.find("unshare failed") != std::string::npos) {
    GTEST_SKIP() << "no namespaces of a user's own here: " << text;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

ZR_CHILD_ROLE(SuiteRunInANamespace, ChildRoleKillsOnlyWhatItLeft, SuiteRunInANamespace,
              NoProcessThatTookTheNumberOfOneItLeftIsKilled);
TEST(SuiteRunInANamespace, ChildRoleKillsOnlyWhatItLeft) {
  if (std::getenv(kInANamespace) == nullptr) {
    GTEST_SKIP() << "run by SuiteRunInANamespace.NoProcessThatTookTheNumberOfOneItLeftIsKilled";
  }
  ASSERT_EQ(::getpid(), 1) << "the first process of a namespace of its own";
  const tst::TempDir_t dir;
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  int out = -1;
  const pid_t runner = StartRunner("LeavesANumberUntilTold.*", out);
  ASSERT_GT(runner, 0);
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, runner, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0)
      << std::strerror(errno);
  ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, runner, nullptr, nullptr), 0);
  // Its first signal that kills.
  bool atKill = false;
  for (int status = 0; !atKill;) {
    ASSERT_EQ(::waitpid(runner, &status, __WALL), runner);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the runner ended before it killed anything: " << status;
    int pass = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      ASSERT_GT(::ptrace(PTRACE_GET_SYSCALL_INFO, runner, sizeof info, &info), 0);
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const auto& a = info.entry.args;
        atKill = ((info.entry.nr == SYS_kill || info.entry.nr == SYS_pidfd_send_signal) && a[1] == SIGKILL) ||
                 (info.entry.nr == SYS_tgkill && a[2] == SIGKILL);
      }
    } else if (status >> 16 == 0) {
      pass = WSTOPSIG(status);  // a signal of its own, passed on
    }
    if (!atKill) {
      ASSERT_EQ(::ptrace(PTRACE_SYSCALL, runner, nullptr, pass), 0);
    }
  }
  // The parent the probe left is the first the runner kills; its child
  // ends now, its parent collects it, and its number goes to a process of
  // this test's.
  const pid_t number = static_cast<pid_t>(std::stol(tst::ReadFile(dir.Path("child.number"))));
  ASSERT_GT(number, 1);
  std::ofstream(dir.Path("told")) << "end\n";
  ASSERT_EQ(tst::ReadFile(dir.Path("collected")), "collected\n");
  std::ofstream(("/proc/sys/kernel/ns_last_pid")) << number - 1 << std::flush;
  const pid_t other = ::fork();
  if (other == 0) {
    for (;;) ::pause();
  }
  ASSERT_EQ(other, number) << "the number went to another";
  ::ptrace(PTRACE_DETACH, runner, nullptr, nullptr);

  std::string seen;
  ReadUntil(out, seen, "");
  ::close(out);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  const bool alive = ::waitpid(other, &status, WNOHANG) == 0;
  EXPECT_TRUE(alive) << "the runner killed " << other
                     << ", which took the number of a process the entry left and is none of its own\n"
                     << seen;
  if (alive) {
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);
  }
}

}  // namespace
