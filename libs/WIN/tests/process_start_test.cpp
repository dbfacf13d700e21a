// The raise of the soft limit of open files that a program makes at its
// start, and the limit recorded before it.
#include "WIN_ProcessStart.h"
#include "WIN_ProcessStartTesting.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

// The raise itself, in the shapes machines start programs in: a desktop's
// 1,024 below a far higher hard limit, a hard limit as low as the soft one
// (nothing to raise) and one a little above it. The start's soft limit is
// recorded before the raise.
TEST(ProcessStart, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 128) GTEST_SKIP() << "a hard limit of open files too low to raise from";
  const rlim_t desktop = std::min<rlim_t>(1024, limit.rlim_max / 2);
  const std::pair<rlim_t, rlim_t> shapes[] = {{desktop, limit.rlim_max}, {desktop, desktop}, {32, 64}};
  for (const auto& [soft, hard] : shapes) {
    SCOPED_TRACE(std::to_string(soft) + "/" + std::to_string(hard));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A hard limit once lowered cannot be raised again: in a child of its own.
      const rlimit lowered{soft, hard};
      if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(2);
      const std::uint64_t raised = win::RaiseDescriptorLimit();
      rlimit now{};
      ::getrlimit(RLIMIT_NOFILE, &now);
      ::_exit(raised == hard && now.rlim_cur == hard && now.rlim_max == hard ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  // This process was started at its soft limit now, and has not raised it.
  EXPECT_EQ(win::StartDescriptorLimit(), limit.rlim_cur);
}

}  // namespace
