// Cases that end their process early, crash, skip, fail or hang, for the
// tests of how CTest entries are registered and judged
// (suite_registration_test.cmake, suite_run_test.cpp). Never an entry of
// its own: most of its cases fail on purpose.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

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

// Waits until it is killed.
TEST(Hangs, Forever) {
  for (;;) ::pause();
}
TEST(Hangs, AfterTheHang) { SUCCEED(); }

}  // namespace
