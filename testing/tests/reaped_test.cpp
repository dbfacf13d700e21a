// The wait for the program's collection of a child (tst::AwaitReaped): it
// holds once another collected the child, refuses a process that is no
// child of the test's, and fails without waiting on where the child does
// not end or nobody collects it.
#include "Reaped.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// A wall clock that runs a minute and more at each look: a wait that no
// work moves ends at its second look.
double g_wall = 0;
double RunningWall() { return g_wall += 61; }

// A shell child running the command; its output to `out` where not -1.
pid_t Start(const std::string& command, int out = -1) {
  std::string shell = "/bin/sh", dash = "-c", line = command;
  char* argv[] = {shell.data(), dash.data(), line.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t pid = -1;
  if (::posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(AwaitReaped, HoldsOnceAnotherCollectedTheChild) {
  const pid_t pid = Start("exit 3");
  ASSERT_GT(pid, 0);
  std::thread collector([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  });
  EXPECT_TRUE(tst::AwaitReaped(pid));
  collector.join();
}

TEST(AwaitReaped, FailsWithoutWaitingOnWhereNothingMoves) {
  const struct {
    const char* what;
    const char* command;
    bool ended;  // has ended before the call
    const char* says;
  } rows[] = {
      {"a child that never ends", "exec sleep 600", false, "did not end"},
      {"a child that ends and nobody collects", "exit 0", true, "nobody collected it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const pid_t pid = Start(row.command);
    ASSERT_GT(pid, 0);
    if (row.ended) {
      // Its end awaited here, uncollected: the helper's first look sees it
      // ended however long a busy machine took to run the shell.
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0) << std::strerror(errno);
    }
    const testing::AssertionResult reaped = tst::AwaitReaped(pid, RunningWall);
    EXPECT_FALSE(reaped);
    EXPECT_NE(std::string(reaped.message()).find(row.says), std::string::npos) << reaped.message();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

// The shell's child is its to collect: that says nothing of this process.
TEST(AwaitReaped, RefusesAProcessThatIsNoChildOfTheTests) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t shell = Start("sleep 600 & echo $!; exec 1>&-; wait", out[1]);
  ::close(out[1]);
  ASSERT_GT(shell, 0);
  std::string said;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') said += c;
  ::close(out[0]);
  const pid_t grandchild = static_cast<pid_t>(std::strtol(said.c_str(), nullptr, 10));
  ASSERT_GT(grandchild, 0) << said;
  const testing::AssertionResult reaped = tst::AwaitReaped(grandchild);
  EXPECT_FALSE(reaped);
  EXPECT_NE(std::string(reaped.message()).find("is no child of the test's process"), std::string::npos)
      << reaped.message();
  ::kill(grandchild, SIGKILL);
  int status = 0;
  ::waitpid(shell, &status, 0);
}

}  // namespace
