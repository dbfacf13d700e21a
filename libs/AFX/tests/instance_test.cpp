// The single-instance lock seen from a second process.
#include "AFX_InstanceChecker.h"
#include "TempDir.h"
#include "WIN_FoldersTesting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// An environment variable set (or removed) for one test and restored after it.
class ScopedEnv_t {
 public:
  ScopedEnv_t(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv_t() {
    if (m_old) {
      setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }
  ScopedEnv_t(const ScopedEnv_t&) = delete;
  ScopedEnv_t& operator=(const ScopedEnv_t&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

struct Probe_t {
  int exitCode = -1;  // 1: it saw another copy running
  std::string tempFolder;
};

// Starts a program that takes the lock, after the child's own preparation of
// its environment; it tells what it saw, and its temporary folder.
Probe_t RunProbe(const std::wstring& name, const std::function<void()>& prepare = {}) {
  const std::string narrow(name.begin(), name.end());
  Probe_t probe;
  int out[2];
  if (pipe(out) != 0) return probe;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    if (prepare) prepare();
    execl(AFX_INSTANCE_PROBE, AFX_INSTANCE_PROBE, narrow.c_str(), "--temp-folder", static_cast<char*>(nullptr));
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

int OtherProcessSeesRunning(const std::wstring& name, const std::function<void()>& prepare = {}) {
  return RunProbe(name, prepare).exitCode;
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
  const std::function<void()> variants[] = {
      [] { unsetenv("XDG_RUNTIME_DIR"); },
      [] { setenv("XDG_RUNTIME_DIR", "", 1); },
      [] { setenv("XDG_RUNTIME_DIR", std::getenv("ZR_TEST_TMP"), 1); },
  };
  for (const auto& variant : variants) EXPECT_EQ(OtherProcessSeesRunning(L"Application_t", variant), 1);
}

// Without the tests' own folder, the lock lies where only the user id leads:
// the login's /run/user/<uid> when it is the user's private folder, else the
// user's private folder under /tmp.
TEST(InstanceChecker, LockFolderFollowsFromTheUserId) {
  const std::string runtime = "/run/user/" + std::to_string(getuid());
  struct stat st{};
  const bool login = lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
                     (st.st_mode & 077) == 0;
  const std::string expected = (login ? runtime : "/tmp/zirareroz-" + std::to_string(getuid())) + "/";
  const std::string name = "instance test " + std::to_string(getpid());
  const ScopedEnv_t noTestFolder("DAVIZA_LOCK_DIR", nullptr);
  const ScopedEnv_t noLogin("XDG_RUNTIME_DIR", nullptr);
  {
    const afx::InstanceChecker_t checker(std::wstring(name.begin(), name.end()));
    EXPECT_FALSE(checker.IsAlreadyRunning());
    const std::wstring path = checker.GetLockPath();
    EXPECT_EQ(std::string(path.begin(), path.end()), expected + name + ".lock");
    EXPECT_EQ(OtherProcessSeesRunning(std::wstring(name.begin(), name.end()),
                                      [] { setenv("XDG_RUNTIME_DIR", std::getenv("ZR_TEST_TMP"), 1); }),
              1);
  }
  std::filesystem::remove(expected + name + ".lock");
}

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The system's runtime and shared temporary folders moved into a test's own,
// for as long as the object lives.
class SystemFolders_t {
 public:
  explicit SystemFolders_t(const fs::path& top) : m_runUser(top / "run-user"), m_tmp(top / "tmp") {
    fs::create_directories(m_runUser);
    fs::create_directories(m_tmp);
    fs::permissions(m_tmp, fs::perms::all | fs::perms::sticky_bit);
    win::SetSystemFoldersForTests(m_runUser.string(), m_tmp.string());
  }
  ~SystemFolders_t() { win::SetSystemFoldersForTests("", ""); }
  SystemFolders_t(const SystemFolders_t&) = delete;
  SystemFolders_t& operator=(const SystemFolders_t&) = delete;

  const fs::path& Tmp() const { return m_tmp; }
  // For a program started: the same folders, and no login's runtime folder.
  std::function<void()> ForProgram() const {
    const std::string folders = m_runUser.string() + ":" + m_tmp.string();
    return [folders] {
      setenv("ZR_TEST_SYSTEM_FOLDERS", folders.c_str(), 1);
      unsetenv("XDG_RUNTIME_DIR");
      unsetenv("DAVIZA_LOCK_DIR");
    };
  }

 private:
  fs::path m_runUser;
  fs::path m_tmp;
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

}  // namespace
