// Closing a program by name: the call sequence over a recording table, and
// real spawned programs that close, ignore the request, or are not there.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Processes.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace setup;

// POSIX leaves this declaration to the program; Spawn passes it on so that a child gets the test's
// own environment.
extern char** environ;

namespace {

// Stands in for the system's process table: it touches no real process and logs each call as text
// in order, so a test can compare the whole sequence, including the release of the handle.
class RecordingTable_t : public ProcessTable_t {
 public:
  std::vector<ProcessInfo_t> processes;
  bool endsInTime = true;
  bool killWorks = true;
  std::vector<std::string> calls;

  std::vector<ProcessInfo_t> List() override {
    calls.push_back("list");
    return processes;
  }
  int Open(const ProcessInfo_t& p) override {
    calls.push_back("open " + std::to_string(p.pid));
    // The handle differs from the pid on purpose: pid 12 opens as 112, so passing a pid where a
    // handle is due shows up in the log.
    return 100 + p.pid;
  }
  bool PostClose(int h) override {
    calls.push_back("close-request " + std::to_string(h));
    return true;
  }
  bool WaitExit(int h, int ms) override {
    calls.push_back("wait " + std::to_string(h) + " " + std::to_string(ms));
    return endsInTime;
  }
  bool Terminate(int h) override {
    calls.push_back("kill " + std::to_string(h));
    return killWorks;
  }
  void Close(int h) override { calls.push_back("release " + std::to_string(h)); }
};

const std::string kLauncher = "/opt/daviza/Ambrel.exe";

TEST(SetupCloseProgram, CallSequence) {
  const struct {
    const char* name;
    bool endsInTime;
    bool killWorks;
    bool result;
    // Compared as an exact list, so an extra, absent or reordered call fails. The handle must be
    // released last, even when the kill fails.
    std::vector<std::string> calls;
  } cases[] = {
      {"ends", true, true, true, {"list", "open 12", "close-request 112", "wait 112 5000", "release 112"}},
      {"ignores", false, true, true,
       {"list", "open 12", "close-request 112", "wait 112 5000", "kill 112", "release 112"}},
      {"unkillable", false, false, false,
       {"list", "open 12", "close-request 112", "wait 112 5000", "kill 112", "release 112"}},
  };
  for (const auto& c : cases) {
    RecordingTable_t table;
    table.endsInTime = c.endsInTime;
    table.killWorks = c.killWorks;
    table.processes = {
        {3, 1000, "/usr/bin/bash"},
        {7, 0, kLauncher},                       // root's: not ours to close
        {9, 1000, "/home/u/Downloads/Ambrel.exe"},  // same name, other file
        {12, 1000, kLauncher},
        {15, 1000, kLauncher},                   // only the first is handled
    };
    CProcessFinder finder(table, 1000, kLauncher);
    // The upper-case name must still match the file name in kLauncher.
    EXPECT_EQ(finder.CloseProcess("AMBREL.EXE"), c.result) << c.name;
    EXPECT_EQ(table.calls, c.calls) << c.name;
  }
}

TEST(SetupCloseProgram, NothingToClose) {
  RecordingTable_t table;
  // The launcher runs here under user 1001 while the finder works for 1000, so nothing may be
  // opened after the listing.
  table.processes = {{3, 1000, "/usr/bin/bash"}, {7, 1001, kLauncher}};
  CProcessFinder finder(table, 1000, kLauncher);
  EXPECT_FALSE(finder.CloseProcess("Ambrel.exe"));
  EXPECT_EQ(table.calls, std::vector<std::string>{"list"});
  // Name and owner now fit pid 7, so the empty expected path alone must make the search return -1.
  CProcessFinder noPath(table, 1001, "");
  int pid = 0;
  EXPECT_EQ(noPath.FindProcess("Ambrel.exe", pid), -1);
}

// A copy of a long-running system program under the launcher's name.
class SpawnedLauncher : public ::testing::Test {
 protected:
  tst::TempDir_t dir;
  std::string exe;
  // Children not yet reaped. Whoever reaps one must erase it here, or TearDown would send SIGKILL
  // to a pid the system may have given to another process.
  std::vector<pid_t> children;

  void SetUp() override {
    // Linux reports a running program's path with symbolic links resolved, so the expected path
    // must be resolved too.
    exe = (fs::canonical(dir.Path()) / "Ambrel.exe").string();
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all);
  }
  void TearDown() override {
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t Spawn(bool ignoreTerm) {
    // An ignored signal stays ignored across exec.
    struct sigaction old{}, ignore{};
    ignore.sa_handler = SIG_IGN;
    // The setting covers the whole test process, so it is changed just around the spawn and then
    // restored.
    if (ignoreTerm) ::sigaction(SIGTERM, &ignore, &old);
    const char* argv[] = {exe.c_str(), "60", nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ);
    if (ignoreTerm) ::sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(rc, 0);
    children.push_back(pid);
    return pid;
  }
  // The signal that ended a child; 0 while it runs.
  int EndSignal(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return 0;
    std::erase(children, pid);
    // A child that exited by itself gives -1, which keeps it apart from a running one.
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
};

TEST_F(SpawnedLauncher, ClosesTheFirstAndLeavesTheSecond) {
  const pid_t first = Spawn(false);
  const pid_t second = Spawn(false);
  // The test expects the lower pid to be closed, so it stops here if pid numbers wrapped between
  // the spawns.
  ASSERT_LT(first, second);
  LinuxProcessTable_t table;
  CProcessFinder finder(table, ::getuid(), exe);
  EXPECT_TRUE(finder.CloseProcess("ambrel.EXE"));
  int status = 0;
  // Blocks until the child has ended, then yields the status that names the signal.
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  std::erase(children, first);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(EndSignal(second), 0);
}

TEST_F(SpawnedLauncher, KilledWhenTheRequestIsIgnored) {
  const pid_t pid = Spawn(true);
  LinuxProcessTable_t table;
  CProcessFinder finder(table, ::getuid(), exe);
  finder.SetGraceMs(200);  // the real grace is 5000 ms; the wait is on the process itself
  EXPECT_TRUE(finder.CloseProcess("Ambrel.exe"));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::erase(children, pid);
  // SIGKILL cannot be ignored, so this status proves the fallback ran after the 200 ms grace.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(SpawnedLauncher, AbsentOrElsewhere) {
  EXPECT_FALSE(CloseProgramByName(L"Ambrel.exe", exe));  // not running
  const pid_t pid = Spawn(false);
  // The same program under another expected path is not touched.
  EXPECT_FALSE(CloseProgramByName(L"Ambrel.exe", dir.Path("other/Ambrel.exe").string()));
  // The file holds the sleep program, but matching goes by its name on disk, Ambrel.exe.
  EXPECT_FALSE(CloseProgramByName(L"sleep", exe));
  // Checked before the last call, to show that the two mismatches left the child running.
  EXPECT_EQ(EndSignal(pid), 0);
  EXPECT_TRUE(CloseProgramByName(L"Ambrel.exe", exe));
}

}  // namespace
