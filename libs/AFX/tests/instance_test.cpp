// The single-instance lock seen from a second process.
#include "AFX_InstanceChecker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// Starts a program that takes the lock, after the child's own preparation of
// its environment; its exit code says what it saw.
int OtherProcessSeesRunning(const std::wstring& name, const std::function<void()>& prepare = {}) {
  const std::string narrow(name.begin(), name.end());
  const pid_t pid = fork();
  if (pid == 0) {
    if (prepare) prepare();
    execl(AFX_INSTANCE_PROBE, AFX_INSTANCE_PROBE, narrow.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace
