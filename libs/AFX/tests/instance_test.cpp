// The single-instance lock seen from a second process.
#include "AFX_InstanceChecker.h"
#include "CpuTime.h"
#include "ScopedEnv.h"
#include "SystemFolders.h"
#include "TempDir.h"
#include "WIN_FoldersTesting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using tst::ScopedEnv_t;

struct Probe_t {
  int exitCode = -1;  // 1: it saw another copy running
  std::string tempFolder;
};

// Changes to the environment a started probe gets: a variable set, or
// (without a value) taken away.
using tst::EnvChanges_t;
using tst::Environment_t;

// Starts a program that takes the lock, in an environment changed so; it
// tells what it saw, and its temporary folder.
Probe_t RunProbe(const std::wstring& name, const EnvChanges_t& changes = {}) {
  std::string narrow(name.begin(), name.end());
  Probe_t probe;
  Environment_t environment(changes);
  std::string program = AFX_INSTANCE_PROBE;
  std::string option = "--temp-folder";
  char* argv[] = {program.data(), narrow.data(), option.data(), nullptr};
  int out[2];
  if (pipe(out) != 0) return probe;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    execve(argv[0], argv, environment.Get());
    _exit(127);
  }
  close(out[1]);
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    probe.tempFolder.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  probe.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return probe;
}

int OtherProcessSeesRunning(const std::wstring& name, const EnvChanges_t& changes = {}) {
  return RunProbe(name, changes).exitCode;
}

TEST(InstanceChecker, SecondCopySeesTheFirst) {
  EXPECT_EQ(OtherProcessSeesRunning(L"Application_t"), 0);
  {
    afx::InstanceChecker_t first(L"Application_t");
    EXPECT_FALSE(first.IsAlreadyRunning());
    EXPECT_NE(first.GetLockPath().find(L"Application_t.lock"), std::wstring::npos);
    EXPECT_EQ(OtherProcessSeesRunning(L"Application_t"), 1);
    EXPECT_EQ(OtherProcessSeesRunning(L"Other_t"), 0);
  }
  EXPECT_EQ(OtherProcessSeesRunning(L"Application_t"), 0);  // released with the first
}

TEST(InstanceChecker, NameStaysInTheRuntimeFolder) {
  afx::InstanceChecker_t odd(L"../Global/x");
  EXPECT_FALSE(odd.IsAlreadyRunning());
  EXPECT_EQ(odd.GetLockPath().find(L"../"), std::wstring::npos);
}

// A start from the desktop's menu has the login's XDG_RUNTIME_DIR; one that
// Setup makes for the user, or one from "su", has another or none. Each sees
// the other all the same.
TEST(InstanceChecker, OneLockWhateverRuntimeFolderTheStartWasGiven) {
  const std::filesystem::path own = std::filesystem::path(std::getenv("ZR_TEST_TMP")) / "login-runtime";
  std::filesystem::create_directories(own);
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  const ScopedEnv_t login("XDG_RUNTIME_DIR", own.c_str());
  const afx::InstanceChecker_t menu(L"Application_t");
  ASSERT_FALSE(menu.IsAlreadyRunning());
  const EnvChanges_t variants[] = {
      {{"XDG_RUNTIME_DIR", std::nullopt}},
      {{"XDG_RUNTIME_DIR", ""}},
      {{"XDG_RUNTIME_DIR", std::getenv("ZR_TEST_TMP")}},
  };
  for (const auto& variant : variants) EXPECT_EQ(OtherProcessSeesRunning(L"Application_t", variant), 1);
}

// Without the tests' own folder, the lock lies where only the user id leads:
// the login's runtime folder (<runtime folders>/<uid>) when it is the user's
// private folder, else the user's private folder under the shared temporary
// folder (<tmp>/zirareroz-<uid>). Here both are the test main's, inside the
// test's own folder: no test takes a lock in the user's own.
TEST(InstanceChecker, LockFolderFollowsFromTheUserId) {
  const std::string runUser = tst::NamedSystemFolders().runUser;
  const std::string tmp = tst::NamedSystemFolders().tmp;
  const std::string root = tst::ProcessTempRoot().string() + "/";
  ASSERT_EQ(runUser.rfind(root, 0), 0u) << runUser;
  ASSERT_EQ(tmp.rfind(root, 0), 0u) << tmp;
  const std::string login = runUser + "/" + std::to_string(getuid());
  const std::string name = "instance test " + std::to_string(getpid());
  const ScopedEnv_t noTestFolder("DAVIZA_LOCK_DIR", nullptr);
  const ScopedEnv_t noLogin("XDG_RUNTIME_DIR", nullptr);
  for (const bool hasLogin : {false, true}) {
    SCOPED_TRACE(hasLogin ? "a login's runtime folder" : "no login's runtime folder");
    if (hasLogin) {
      ASSERT_EQ(::mkdir(login.c_str(), 0700), 0);
    }
    const std::string expected = (hasLogin ? login : tmp + "/zirareroz-" + std::to_string(getuid())) + "/";
    {
      const afx::InstanceChecker_t checker(std::wstring(name.begin(), name.end()));
      EXPECT_FALSE(checker.IsAlreadyRunning());
      const std::wstring path = checker.GetLockPath();
      EXPECT_EQ(std::string(path.begin(), path.end()), expected + name + ".lock");
      EXPECT_EQ(OtherProcessSeesRunning(std::wstring(name.begin(), name.end()),
                                        {{"XDG_RUNTIME_DIR", std::getenv("ZR_TEST_TMP")}}),
                1);
    }
    std::filesystem::remove(expected + name + ".lock");
  }
  std::filesystem::remove(login);
}

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The system's runtime and shared temporary folders moved into a test's own,
// for as long as the object lives.
class SystemFolders_t {
 public:
  explicit SystemFolders_t(const fs::path& top)
      : m_runUser(top / "run-user"), m_tmp(top / "tmp"), m_home(top / "home") {
    fs::create_directories(m_runUser);
    fs::create_directories(m_tmp);
    fs::permissions(m_tmp, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directories(m_home);
    fs::permissions(m_home, fs::perms::owner_all);
    win::SetSystemFoldersForTests(m_runUser.string(), m_tmp.string(), m_home.string());
  }
  ~SystemFolders_t() { win::SetSystemFoldersForTests("", ""); }
  SystemFolders_t(const SystemFolders_t&) = delete;
  SystemFolders_t& operator=(const SystemFolders_t&) = delete;

  const fs::path& Tmp() const { return m_tmp; }
  const fs::path& Home() const { return m_home; }
  fs::path Usual() const { return m_tmp / ("zirareroz-" + std::to_string(getuid())); }
  // For a program started: the same folders, and no login's runtime folder.
  EnvChanges_t ForProgram() const {
    return {{"ZR_TEST_SYSTEM_FOLDERS", m_runUser.string() + ":" + m_tmp.string() + ":" + m_home.string()},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"DAVIZA_LOCK_DIR", std::nullopt}};
  }

 private:
  fs::path m_runUser;
  fs::path m_tmp;
  fs::path m_home;
};

// A folder of this user's alone: a real folder, not a link, mode 0700.
bool IsOwnPrivateFolder(const fs::path& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0777) == 0700;
}

// Without a login's runtime folder (after "su", or ssh without a login
// manager) the lock and the temporary folder lie in /tmp/zirareroz-<uid>.
// Another user may have put something there first: a link to a private
// folder of the user's, a folder or a file of their own. It is never used,
// nor does it end the program: every process of the user meets in a fresh
// private folder beside it, with the one-instance check on.
TEST(InstanceChecker, ANameTakenUnderTmpIsNeitherUsedNorFatal) {
  const struct {
    const char* name;
    // Puts something in the usual folder's place; false when this user cannot.
    std::function<bool(const fs::path& usual, const fs::path& secret)> plant;
    bool usualServes;
  } cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) { return true; }, true},
      {"the user's own folder",
       [](const fs::path& usual, const fs::path&) { return mkdir(usual.c_str(), 0700) == 0; }, true},
      {"another user's link to a private folder of the user's",
       [](const fs::path& usual, const fs::path& secret) {
         fs::create_symlink(secret, usual);
         return lchown(usual.c_str(), kNobody, kNobody) == 0;
       },
       false},
      {"another user's private folder",
       [](const fs::path& usual, const fs::path&) {
         return mkdir(usual.c_str(), 0700) == 0 && chown(usual.c_str(), kNobody, kNobody) == 0;
       },
       false},
      {"another user's open folder",
       [](const fs::path& usual, const fs::path&) {
         return mkdir(usual.c_str(), 0777) == 0 && chmod(usual.c_str(), 0777) == 0 &&
                chown(usual.c_str(), kNobody, kNobody) == 0;
       },
       false},
      {"another user's file",
       [](const fs::path& usual, const fs::path&) {
         std::ofstream(usual) << "not a folder";
         return chown(usual.c_str(), kNobody, kNobody) == 0;
       },
       false},
      {"the user's own folder open to others",
       [](const fs::path& usual, const fs::path&) {
         return mkdir(usual.c_str(), 0777) == 0 && chmod(usual.c_str(), 0777) == 0;
       },
       false},
  };
  const ScopedEnv_t noTestFolder("DAVIZA_LOCK_DIR", nullptr);
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tst::TempDir_t top;
    const SystemFolders_t system(top.Path());
    const fs::path usual = system.Tmp() / ("zirareroz-" + std::to_string(getuid()));
    const fs::path secret = top.Path("home/.secret");
    fs::create_directories(secret);
    fs::permissions(secret, fs::perms::owner_all);
    if (!c.plant(usual, secret)) {
      skipped = true;
      continue;
    }
    const fs::file_status planted = fs::symlink_status(usual);

    const afx::InstanceChecker_t first(L"Application_t");
    ASSERT_FALSE(first.GetLockPath().empty());
    const fs::path folder = fs::path(first.GetLockPath()).parent_path();
    EXPECT_TRUE(IsOwnPrivateFolder(folder)) << folder;
    EXPECT_EQ(folder.parent_path(), system.Tmp());
    if (c.usualServes) {
      EXPECT_EQ(folder, usual);
    } else {
      EXPECT_NE(folder, usual);
      EXPECT_EQ(fs::symlink_status(usual).type(), planted.type());
      EXPECT_EQ(fs::symlink_status(usual).permissions(), planted.permissions());
    }
    EXPECT_TRUE(fs::is_empty(secret));
    // A second start sees the first, and keeps its temporary files in the same folder.
    const Probe_t second = RunProbe(L"Application_t", system.ForProgram());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.tempFolder, folder.string() + "/");
  }
  if (skipped) GTEST_SKIP() << "this user cannot give files to another: the cases of another user's were left out";
}

// A started probe whose choice of its folder the test steps: it stops at
// each step of the choice, and once it has checked, until told to go on.
class SteppedProbe_t {
 public:
  explicit SteppedProbe_t(EnvChanges_t changes) {
    changes.emplace_back("ZR_TEST_CHOICE_STEPS", "100:101");
    Environment_t environment(changes);
    std::string program = AFX_INSTANCE_PROBE;
    std::string name = "Application_t";
    std::string option = "--temp-folder";
    char* argv[] = {program.data(), name.data(), option.data(), nullptr};
    int toTest[2], toProbe[2], out[2];
    if (pipe2(toTest, O_CLOEXEC) != 0 || pipe2(toProbe, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      // Numbers no pipe of the test's has; dup2 leaves them open across exec.
      if (dup2(toTest[1], 100) < 0 || dup2(toProbe[0], 101) < 0 || dup2(out[1], STDOUT_FILENO) < 0) _exit(126);
      execve(argv[0], argv, environment.Get());
      _exit(127);
    }
    close(toTest[1]);
    close(toProbe[0]);
    close(out[1]);
    m_steps = toTest[0];
    m_go = toProbe[1];
    m_out = out[0];
  }
  ~SteppedProbe_t() {
    for (const int fd : {m_steps, m_go, m_out}) {
      if (fd >= 0) close(fd);
    }
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  SteppedProbe_t(const SteppedProbe_t&) = delete;
  SteppedProbe_t& operator=(const SteppedProbe_t&) = delete;

  // The step it stopped at ("scanned <path>", "checked <exit code>"); empty
  // when it ended, or gave none while nothing moved for the span of a
  // blocked wait.
  std::string Next() {
    std::string line;
    for (char c = 0; c != '\n';) {
      pollfd ready{m_steps, POLLIN, 0};
      if (!tst::AwaitWhileWorking([&](int ms) { return poll(&ready, 1, ms) == 1; }, tst::ChildrenWork()) ||
          read(m_steps, &c, 1) != 1) {
        return {};
      }
      if (c != '\n') line += c;
    }
    return line;
  }
  void Go() const { (void)!write(m_go, "g", 1); }
  // Lets it end: what it saw, and its temporary folder.
  Probe_t Finish() {
    Go();
    close(m_go);
    m_go = -1;
    Probe_t probe;
    char buffer[512];
    for (ssize_t n; (n = read(m_out, buffer, sizeof buffer)) > 0;) probe.tempFolder.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    probe.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return probe;
  }

 private:
  pid_t m_pid = -1;
  int m_steps = -1;
  int m_go = -1;
  int m_out = -1;
};

// Steps the probe on to its check; a folder it makes is renamed to the
// given six characters (as random names may come), to come first or last
// by name. The check's line.
std::string RunToCheck(SteppedProbe_t& probe, const fs::path& usual, const std::string& renamed) {
  for (std::string step;;) {
    probe.Go();
    step = probe.Next();
    if (step.empty() || step.rfind("checked ", 0) == 0) return step;
    if (step.rfind("made ", 0) == 0) fs::rename(step.substr(5), usual.string() + "-" + renamed);
  }
}

// Two starts at once when /tmp/zirareroz-<uid> is not the user's: the first
// is stopped once it has found no folder of the user's there, the second
// starts then, and the first makes its folder and takes its lock before the
// second goes on. They meet in one folder, and the second sees the first:
// one program runs.
TEST(InstanceChecker, TwoStartsInATakenTmpGiveOneProgram) {
  const struct {
    const char* name;
    std::function<bool(const fs::path& usual)> plant;
  } cases[] = {
      {"the user's own folder open to others",
       [](const fs::path& usual) { return mkdir(usual.c_str(), 0777) == 0 && chmod(usual.c_str(), 0777) == 0; }},
      {"another user's private folder",
       [](const fs::path& usual) { return mkdir(usual.c_str(), 0700) == 0 && chown(usual.c_str(), kNobody, kNobody) == 0; }},
  };
  const ScopedEnv_t noTestFolder("DAVIZA_LOCK_DIR", nullptr);
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tst::TempDir_t top;
    const SystemFolders_t system(top.Path());
    if (!c.plant(system.Usual())) {
      skipped = true;
      continue;
    }
    SteppedProbe_t first(system.ForProgram());
    ASSERT_EQ(first.Next().rfind("scanned ", 0), 0u);
    SteppedProbe_t second(system.ForProgram());
    // Either choosing too, or waiting for the first to have chosen.
    ASSERT_FALSE(second.Next().empty());
    EXPECT_EQ(RunToCheck(first, system.Usual(), "zzzzzz"), "checked 0");
    EXPECT_EQ(RunToCheck(second, system.Usual(), "000000"), "checked 1");
    const Probe_t one = first.Finish();
    const Probe_t two = second.Finish();
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(two.exitCode, 1);
    EXPECT_EQ(two.tempFolder, one.tempFolder);
    EXPECT_EQ(fs::path(one.tempFolder).parent_path().parent_path(), system.Tmp());
  }
  if (skipped) GTEST_SKIP() << "this user cannot give files to another: the cases of another user's were left out";
}

// The lock the choice is made under lies in the user's home. A home that is
// not the user's alone, or none, leaves the choice unlocked, never the
// program without a folder or a one-instance check.
TEST(InstanceChecker, AHomeThatCannotHoldTheChoiceLockIsNotFatal) {
  const struct {
    const char* name;
    std::function<void(const fs::path& home)> spoil;
  } cases[] = {
      {"a home open to others", [](const fs::path& home) { fs::permissions(home, fs::perms::all); }},
      {"no home", [](const fs::path& home) { fs::remove(home); }},
      {"a link where the cache folder belongs",
       [](const fs::path& home) { fs::create_directory_symlink(home.parent_path() / "elsewhere", home / ".cache"); }},
  };
  const ScopedEnv_t noTestFolder("DAVIZA_LOCK_DIR", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tst::TempDir_t top;
    const SystemFolders_t system(top.Path());
    fs::create_directory(top.Path("elsewhere"));
    ASSERT_EQ(mkdir(system.Usual().c_str(), 0777), 0);
    ASSERT_EQ(chmod(system.Usual().c_str(), 0777), 0);
    c.spoil(system.Home());
    const afx::InstanceChecker_t first(L"Application_t");
    EXPECT_FALSE(first.IsAlreadyRunning());
    EXPECT_TRUE(first.HoldsLock());
    const fs::path folder = fs::path(first.GetLockPath()).parent_path();
    EXPECT_TRUE(IsOwnPrivateFolder(folder)) << folder;
    EXPECT_NE(folder, system.Usual());
    const Probe_t second = RunProbe(L"Application_t", system.ForProgram());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.tempFolder, folder.string() + "/");
    EXPECT_TRUE(fs::is_empty(top.Path("elsewhere")));
  }
}

}  // namespace
