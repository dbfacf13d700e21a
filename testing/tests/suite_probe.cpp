// Cases that end their process early, crash, skip, fail or hang, for the
// tests of how CTest entries are registered and judged
// (suite_registration_test.cmake, suite_run_test.cpp). Never an entry of
// its own: most of its cases fail on purpose.
#include "ChildRole.h"
#include "ScopedEnv.h"
#include "SelfRun.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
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

// Leaves a child that works on past the program's end and then ends by
// itself: no process left running. The child waits for the end of a pipe
// that only the program holds, so its work begins as the program ends.
TEST(LeavesAChildThatEnds, StartsOneAndGoes) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[0], 0);
    ::execl("/bin/sh", "sh", "-c", "cat > /dev/null; i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(ends[0]);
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

// This program once more on the cases the filter names, as a parent runs
// its child roles; role: whether it tells them they are run as such.
int RunChild(const std::string& filter, bool role) {
  static int n = 0;
  tst::Environment_t environment(
      tst::EnvChanges_t{{"ZR_PROBE_CHILD", role ? std::optional<std::string>("1") : std::nullopt}});
  pid_t child = -1;
  if (tst::StartThisProgram(child, filter, environment, Left(("child-" + std::to_string(++n)).c_str())) != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool RunAsChild() { return std::getenv("ZR_PROBE_CHILD") != nullptr; }

// Cases other cases run in a process of their own: each skips in its
// entry, and its parent has it run. A suite of child roles only has an
// entry of its own, which passes.
TEST(WithAChildRole, One) { EXPECT_EQ(RunChild("WithAChildRole.ChildRoleOfOne", true), 0); }
ZR_CHILD_ROLE(WithAChildRole, ChildRoleOfOne, WithAChildRole, One);
TEST(WithAChildRole, ChildRoleOfOne) {
  if (!RunAsChild()) GTEST_SKIP() << "run by WithAChildRole.One";
}
TEST(WithAChildRole, Two) { EXPECT_EQ(RunChild("OnlyChildRoles.*", true), 0); }
ZR_CHILD_ROLE(OnlyChildRoles, ChildRoleAlone, WithAChildRole, Two);
TEST(OnlyChildRoles, ChildRoleAlone) {
  if (!RunAsChild()) GTEST_SKIP() << "run by WithAChildRole.Two";
}

// What no parent runs checks nothing: a real check named a child role
// (alone in its suite, or beside others), a role its parent does not run,
// one it runs where the role skips, one whose parent is gone.
TEST(Typo, ChildRoleSomething) { FAIL() << "a real check, named a child role by mistake"; }
TEST(Mixed, Passes) { SUCCEED(); }
TEST(Mixed, ChildRoleForgotten) { FAIL() << "a real check, named a child role by mistake"; }
TEST(OrphanRole, Parent) { SUCCEED(); }
ZR_CHILD_ROLE(OrphanRole, ChildRoleOfNoOne, OrphanRole, Parent);
TEST(OrphanRole, ChildRoleOfNoOne) {
  if (!RunAsChild()) GTEST_SKIP() << "run by OrphanRole.Parent";
}
TEST(RoleSkipsInItsChild, Parent) { EXPECT_EQ(RunChild("RoleSkipsInItsChild.ChildRoleNotTold", false), 0); }
ZR_CHILD_ROLE(RoleSkipsInItsChild, ChildRoleNotTold, RoleSkipsInItsChild, Parent);
TEST(RoleSkipsInItsChild, ChildRoleNotTold) {
  if (!RunAsChild()) GTEST_SKIP() << "run by RoleSkipsInItsChild.Parent";
}
ZR_CHILD_ROLE(GoneParent, ChildRoleOfAGoneCase, GoneParent, Gone);
TEST(GoneParent, ChildRoleOfAGoneCase) {
  if (!RunAsChild()) GTEST_SKIP() << "run by GoneParent.Gone";
}

// The case report, made by the runner in TMPDIR, deleted or replaced as a
// case that clears the temporary folder may: the entry is still judged by
// its cases, and fails naming what the case did.
void EachReport(void (*what)(const std::string& path)) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr ? tmp : "/tmp";
  DIR* d = ::opendir(folder.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "zr-cases-", 9) == 0) what(folder + "/" + e->d_name);
  }
  ::closedir(d);
}
TEST(DeletesTheReport, Deletes) {
  // Not the file ReplacesTheReport put in a report's place.
  EachReport([](const std::string& path) {
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    if (first != "another's") ::unlink(path.c_str());
  });
}
TEST(DeletesTheReport, AfterIt) { SUCCEED(); }
TEST(ReplacesTheReport, Replaces) {
  EachReport([](const std::string& path) {
    std::ofstream(path + ".new") << "another's\n";
    ::rename((path + ".new").c_str(), path.c_str());
  });
}

// Leaves a child that says its number and waits: the test holds it once
// killed (suite_run_test.cpp), or reuses the number of its child.
TEST(LeavesAChildUntilTold, StartsOne) {
  std::printf("left child %d\n", static_cast<int>(StartSleeper(false, true)));
  std::fflush(stdout);
  char c;
  ASSERT_EQ(::read(0, &c, 1), 1);
}
// A parent and its child; the child ends once told through a pipe, and the
// parent says so once it collected it. Both say their numbers, and both
// are there before the case ends, so that the runner finds the two.
TEST(LeavesANumberUntilTold, StartsTwo) {
  ASSERT_EQ(::mkfifo(Left("told").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Left("collected").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Left("started").c_str(), 0600), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c",
            "(read x < ./told) & echo $! > ./child.number; echo started > ./started; wait;"
            " echo collected > ./collected; exec sleep 600",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  Tell("parent.number", pid);
  std::ifstream started(Left("started"));
  std::string said;
  ASSERT_TRUE(std::getline(started, said));
}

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
