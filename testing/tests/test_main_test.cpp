// What the test main sets up for every test of a system module: here, that
// the settings a test writes never wait for the disk, while the program's
// own stores still do, and that the folders a process of the tests falls
// back to lie inside the test's own.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "MachineStoreWrites.h"
#include "ScopedEnv.h"
#include "SystemFolders.h"
#include "TempDir.h"
#include "WIN_Folders.h"
#include "registry.h"
#include "registry_testing.h"

namespace {

// Calls that wait for the disk, counted and passed on: a busy disk makes
// each cost what the machine's other writers have pending.
std::atomic<int> g_syncs{0};

template <class Call_t>
Call_t Real(const char* name) {
  return reinterpret_cast<Call_t>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  ++g_syncs;
  static const auto real = Real<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  ++g_syncs;
  static const auto real = Real<int (*)(int)>("fdatasync");
  return real(fd);
}

namespace {

// Writes a value of each store (the machine's, the user's) in a store
// folder of its own, as a fresh start of a program would; the calls that
// waited for the disk meanwhile.
int SyncsOfWrites(const tst::TempDir_t& dir, const std::string& folder) {
  tst::ScopedEnv_t stores("DAVIZA_REGISTRY_DIR", dir.Path(folder).c_str());
  std::filesystem::create_directories(dir.Path(folder));
  tst::MachineStoreWrites_t asRoot;
  const int before = g_syncs;
  for (registry::HKEY root : {registry::HKEY_LOCAL_MACHINE, registry::HKEY_CURRENT_USER}) {
    registry::HKEY key = nullptr;
    EXPECT_EQ(registry::CreateKey(root, L"Software\\Daviza\\Probe", registry::KEY_ALL_ACCESS, &key), 0u);
    const std::uint32_t value = 7;
    EXPECT_EQ(registry::SetValue(key, L"Seven", registry::REG_DWORD, &value, sizeof value), 0u);
    std::uint32_t read = 0, size = sizeof read;
    EXPECT_EQ(registry::QueryValue(key, L"Seven", nullptr, &read, &size), 0u);
    EXPECT_EQ(read, value);
    registry::CloseKey(key);
  }
  return g_syncs - before;
}

TEST(TestMain, ATestsSettingsNeverWaitForTheDiskWhileAProgramsDo) {
  tst::TempDir_t dir;
  // The counter sees what the stores call.
  EXPECT_EQ(::fdatasync(-1), -1);
  EXPECT_EQ(g_syncs, 1);
  EXPECT_EQ(SyncsOfWrites(dir, "test"), 0);
  ASSERT_FALSE(registry::detail::StoreSyncForTests());
  registry::detail::SetStoreSyncForTests(true);
  const int program = SyncsOfWrites(dir, "program");
  registry::detail::SetStoreSyncForTests(false);
  EXPECT_GT(program, 0);
}

// The runtime folder a process finds from the user id alone, where the
// test's own are not taken (the one-instance lock's, a probe's given no
// runtime folder): in a test, inside the test's own folder, never the
// user's /run/user/<uid> or /tmp/zirareroz-<uid>; and the programs it
// starts are told the same folders.
TEST(TestMain, TheFoldersATestFallsBackToAreItsOwn) {
  const std::string root = tst::ProcessTempRoot().string() + "/";
  const std::string runtime = std::filesystem::path(win::GetUserRuntimeFolder()).string();
  EXPECT_EQ(runtime.rfind(root, 0), 0u) << runtime;
  const tst::SystemFolders_t named = tst::NamedSystemFolders();
  for (const std::string& folder : {named.runUser, named.tmp, named.home}) {
    EXPECT_EQ(folder.rfind(root, 0), 0u) << folder;
  }
}

}  // namespace
