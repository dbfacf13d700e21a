// The single-instance lock seen from a second process.
#include "AFX_InstanceChecker.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs a checker in a child process; its exit code says what it saw.
int OtherProcessSeesRunning(const std::wstring& name) {
  const pid_t pid = fork();
  if (pid == 0) {
    afx::InstanceChecker_t other(name);
    _exit(other.IsAlreadyRunning() ? 1 : 0);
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

}  // namespace
