// The main of every system module's tests: a private environment (settings,
// data and runtime folders, locale, time zone) so that tests never touch the
// user's own files and give the same results everywhere.
#include "CaseReport.h"
#include "RemoveTree.h"
#include "SystemFolders.h"
#include "TempDir.h"
#include "WIN_Folders.h"
#include "WIN_ResString.h"
#include "registry_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void SetEnvFolder(const char* name, const char* sub) {
  const std::filesystem::path p = tst::ProcessTempRoot() / sub;
  std::filesystem::create_directories(p);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  setenv(name, p.c_str(), 1);
}

// The program's start raises the soft limit of open files, and a test may
// start the program's services in its own process: the next test starts at
// the limit this one started at.
class KeptDescriptorLimit_t : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { ::getrlimit(RLIMIT_NOFILE, &m_limit); }
  void OnTestEnd(const testing::TestInfo&) override { ::setrlimit(RLIMIT_NOFILE, &m_limit); }
  rlimit m_limit{};
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  tst::ReportCases();
  testing::UnitTest::GetInstance()->listeners().Append(new KeptDescriptorLimit_t);
  // Programs this one starts, death tests' children among them, make their
  // folders inside this one's, so that its clean-up takes theirs too, even
  // of a child that ended on a signal.
  setenv("ZR_TEST_TMP", tst::ProcessTempRoot().c_str(), 1);
  SetEnvFolder("DAVIZA_REGISTRY_DIR", "registry");
  // The stores live in the folder removed at the end: their commits need
  // not wait for the disk, which a busy machine makes the cost of a test.
  registry::detail::SetStoreSyncForTests(false);
  SetEnvFolder("XDG_CONFIG_HOME", "config");
  SetEnvFolder("XDG_DATA_HOME", "data");
  SetEnvFolder("XDG_RUNTIME_DIR", "runtime");
  SetEnvFolder("DAVIZA_LOCK_DIR", "locks");
  SetEnvFolder("XDG_CACHE_HOME", "cache");
  SetEnvFolder("HOME", "home");
  SetEnvFolder("DAVIZA_COMMON_DATA_DIR", "common");
  // Where a folder above is not taken (a test takes one away, a probe is
  // given none), the process, and the probes it starts, fall back into
  // folders of this one's, never the user's own.
  tst::MoveSystemFoldersInto(tst::ProcessTempRoot() / "system", std::getenv("HOME"));
  // Folders that the programs would not take as the user's private ones
  // send every test to the folders it falls back to.
  for (const char* name : {"XDG_RUNTIME_DIR", "DAVIZA_LOCK_DIR"}) {
    if (!win::IsPrivateFolder(std::getenv(name), ::getuid())) {
      std::fprintf(stderr, "%s=%s is not taken as a private folder of this user's: no test is run\n", name,
                   std::getenv(name));
      tst::RemoveTree(tst::ProcessTempRoot());
      return 1;
    }
  }
  setenv("LC_ALL", "en_US.UTF-8", 1);
  unsetenv("DAVIZA_ANSI_CODEPAGE");
  setenv("TZ", "UTC", 1);
  tzset();
  win::SetResourceModule(nullptr);
  const int result = RUN_ALL_TESTS();
  // Here rather than in an environment's tear-down, which a run that only
  // lists the tests never reaches.
  tst::RemoveTree(tst::ProcessTempRoot());
  return result;
}
