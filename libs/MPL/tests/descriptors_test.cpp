// The raise of the soft limit of open files that a program makes at its
// start, in the shapes machines start programs in.
#include "MPL_Descriptors.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A desktop's 1,024 below a far higher hard limit, a hard limit as low as
// the soft one (nothing to raise), and one a little above it. Each shape
// runs in a child process of its own: a hard limit once lowered cannot be
// raised again.
TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct Shape_t {
    rlim_t soft, hard;
  };
  const Shape_t shapes[] = {{1024, limit.rlim_max}, {1024, 1024}, {32, 64}};
  for (const Shape_t& shape : shapes) {
    if (shape.hard > limit.rlim_max) continue;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit lowered{};
      lowered.rlim_cur = shape.soft;
      lowered.rlim_max = shape.hard;
      if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(2);
      const std::uint64_t raised = mpl::RaiseDescriptorLimit();
      rlimit now{};
      ::getrlimit(RLIMIT_NOFILE, &now);
      ::_exit(raised == shape.hard && now.rlim_cur == shape.hard && now.rlim_max == shape.hard ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << shape.soft << "/" << shape.hard << ": status " << status;
  }
}

}  // namespace
