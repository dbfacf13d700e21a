// The main of every system module's tests: a private environment (settings,
// data and runtime folders, locale, time zone) so that tests never touch the
// user's own files and give the same results everywhere.
#include "RemoveTree.h"
#include "TempDir.h"
#include "WIN_ResString.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

void SetEnvFolder(const char* name, const char* sub) {
  const std::filesystem::path p = tst::ProcessTempRoot() / sub;
  std::filesystem::create_directories(p);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  setenv(name, p.c_str(), 1);
}

class Cleanup_t : public testing::Environment {
 public:
  void TearDown() override { tst::RemoveTree(tst::ProcessTempRoot()); }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  SetEnvFolder("DAVIZA_REGISTRY_DIR", "registry");
  SetEnvFolder("XDG_CONFIG_HOME", "config");
  SetEnvFolder("XDG_DATA_HOME", "data");
  SetEnvFolder("XDG_RUNTIME_DIR", "runtime");
  SetEnvFolder("XDG_CACHE_HOME", "cache");
  SetEnvFolder("HOME", "home");
  SetEnvFolder("DAVIZA_COMMON_DATA_DIR", "common");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  unsetenv("DAVIZA_ANSI_CODEPAGE");
  setenv("TZ", "UTC", 1);
  tzset();
  win::SetResourceModule(nullptr);
  testing::AddGlobalTestEnvironment(new Cleanup_t);
  return RUN_ALL_TESTS();
}
