// A program started to run on its own is collected once it ends.
#include "Reaped.h"
#include "WIN_ChildProcess.h"

#include <gtest/gtest.h>

#include <spawn.h>

extern char** environ;

namespace {

TEST(ChildProcess, AProgramNobodyWaitsForLeavesNoZombie) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  win::ReapWhenEnded(pid);
  EXPECT_TRUE(tst::AwaitReaped(pid));
  win::ReapWhenEnded(0);  // nothing started: nothing to wait for
}

}  // namespace
