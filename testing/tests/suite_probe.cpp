// Cases that end their process early, crash, skip, fail or hang, for the
// tests of how CTest entries are registered and judged
// (suite_registration_test.cmake, suite_run_test.cpp). Never an entry of
// its own: most of its cases fail on purpose.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(Passes, One) { SUCCEED(); }
TEST(Passes, Two) { SUCCEED(); }

// exit(0) in a case: GoogleTest's own exit code says nothing went wrong.
TEST(EndsEarly, LeavesTheProcess) { std::exit(0); }
TEST(EndsEarly, WouldFail) { FAIL() << "runs only when the case before did not end the process"; }

// _exit(0), as a forked road that returns into the program may take it:
// no exit handler runs at all.
TEST(QuitsAtOnce, LeavesWithoutExitHandlers) { ::_exit(0); }
TEST(QuitsAtOnce, WouldFail) { FAIL() << "runs only when the case before did not end the process"; }

TEST(Crashes, Aborts) { std::abort(); }
TEST(Crashes, WouldPass) { SUCCEED(); }

TEST(Skips, Passes) { SUCCEED(); }
TEST(Skips, NeedsWhatIsMissing) { GTEST_SKIP() << "no such tool here"; }

TEST(FailsAndSkips, Skips) { GTEST_SKIP() << "no such tool here"; }
TEST(FailsAndSkips, Fails) { FAIL() << "a failed case fails its entry, skipped cases or not"; }

// Registered one process a case (the test's ALONE list).
TEST(AloneSkips, Skips) { GTEST_SKIP() << "no such tool here"; }
TEST(AloneSkips, Passes) { SUCCEED(); }

// A file of the folder the test runs the cases in, where it finds what a
// case left.
std::string Left(const char* name) { return std::string("./") + name; }

void Tell(const char* name, pid_t pid) { std::ofstream(Left(name)) << pid << "\n"; }

// A process that outlives the case unless someone ends it. In a session of
// its own it is out of reach of a signal to the test's process group.
pid_t StartSleeper(bool ownSession, bool quiet) {
  // Told once it is the sleeper: the end of a pipe that the start closes.
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (ownSession) ::setsid();
    if (quiet) {
      const int null = ::open("/dev/null", O_RDWR);
      for (const int fd : {0, 1, 2}) ::dup2(null, fd);
    }
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(started[1]);
  char c;
  while (::read(started[0], &c, 1) > 0) {
  }
  ::close(started[0]);
  return pid;
}

// Leaves its child running, holding the output the test reads: CTest waits
// for the output to end.
TEST(LeavesAChild, Passes) { SUCCEED(); }
TEST(LeavesAChild, StartsOneAndGoes) { Tell("child.pid", StartSleeper(false, false)); }

// Leaves a child that works a while longer and ends by itself: no process
// left running.
TEST(LeavesAChildThatEnds, StartsOneAndGoes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", "i=0; while [ $i -lt 30000 ]; do i=$((i+1)); done", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
}

// Leaves a child of a session of its own, its output elsewhere.
TEST(LeavesASessionChild, StartsOneAndGoes) { Tell("session.pid", StartSleeper(true, true)); }

// Closes every descriptor it did not open itself, as a program that starts
// others clean may, and opens files of its own in their place; the next
// case finds in them only what this one wrote.
int g_own = -1;
TEST(ClosesEveryDescriptor, AndOpensItsOwnFiles) {
  ::close_range(3, ~0U, 0);
  g_own = ::open(Left("own").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(g_own, 0);
  ASSERT_EQ(::write(g_own, "mine\n", 5), 5);
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != g_own) ::dup2(g_own, fd);
  }
}
TEST(ClosesEveryDescriptor, ItsFileHoldsOnlyWhatItWrote) {
  ASSERT_GE(g_own, 0);
  std::ifstream in(Left("own"));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text, "mine\n");
}

// A case another case runs in a process of its own: no case of the entry.
TEST(WithAChildRole, One) { SUCCEED(); }
TEST(WithAChildRole, ChildRoleOfOne) {
  if (std::getenv("ZR_PROBE_CHILD") == nullptr) GTEST_SKIP() << "run by WithAChildRole.One";
}
TEST(WithAChildRole, Two) { SUCCEED(); }

// A suite of child roles only has no entry.
TEST(OnlyChildRoles, ChildRoleAlone) { GTEST_SKIP() << "run by another"; }

// Waits until it is killed.
TEST(Hangs, Forever) {
  for (;;) ::pause();
}
TEST(Hangs, AfterTheHang) { SUCCEED(); }

// Hangs beside a child of a session of its own, and says its number.
TEST(HangsBesideASession, Forever) {
  std::printf("session child %d in a session of its own\n", static_cast<int>(StartSleeper(true, true)));
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace
