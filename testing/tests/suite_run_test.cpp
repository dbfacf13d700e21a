// The runner of CTest entries (zr_suite_run) on a case that hangs: the
// entry's limit ends it, and what the runner says names the case it hung in
// and the cases it kept from running. The limit's alarm is sent by the test
// once the case has begun, so that no row depends on how fast a loaded
// machine starts the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
// pipe the caller reads.
pid_t StartRunner(const std::string& cases, int& output) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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

}  // namespace
