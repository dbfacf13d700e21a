/*
 * Runs the debug trace end to end: a ShowDebug value goes into the product settings key, the
 * settings object reads it again, and trace objects then write files into the user's data folder,
 * which the tests read back as bytes. Errors and settings store notices reach Debug.txt through
 * process-wide hooks, so the tests that install hooks set them to null again. The first two tests
 * expect ShowDebug not to be true yet, while the later ones leave it set, so they need to run
 * first or on a store of their own.
 */
#include "FakeClock.h"
#include "TempDir.h"
#include "GLO_Exception.h"
#include "WIN_DebugServer.h"
#include "WIN_Folders.h"
#include "WIN_UserSettings.h"
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Returns exactly size bytes, zeros included, so that a binary value is compared over its whole
// length.
std::string Bytes(const win::RegKey_t& key, const std::wstring& name, std::uint32_t type, std::uint32_t size) {
  std::string bytes(size, '\0');
  key.QueryValue(name, type, bytes.data(), size);
  return bytes;
}

TEST(UserSettings, FreshStoreGetsItsDefaults) {
  win::UserSettings_t& settings = win::UserSettings_t::Instance();
  const win::RegKey_t& key = win::GetProductSettingsKey();
  EXPECT_EQ(Bytes(key, L"UseLocalTime", registry::REG_BINARY, 1), std::string("\x01", 1));
  EXPECT_EQ(Bytes(key, L"UserUtcOffset", registry::REG_BINARY, 8), std::string(8, '\0'));
  // No default is stored for ShowDebug: unset is a state of its own, apart from a stored false.
  EXPECT_FALSE(key.HasValue(L"ShowDebug"));
  EXPECT_FALSE(settings.GetShowDebug().IsSet());
  EXPECT_TRUE(settings.GetUseLocalTime().Get());
}

TEST(DebugServer, TraceOnlyWhileShowDebugIsTrue) {
  tst::ScopedFakeClock_t clock(1230768000 + 14 * 3600 + 3 * 60 + 9);  // 2009-01-01 14:03:09 UTC
  win::DebugServer_t off(L"Off.txt");
  off.Write(std::string("nothing\n"));
  EXPECT_FALSE(win::DebugServer_t::IsTracing());
  EXPECT_FALSE(std::filesystem::exists(win::GetAppDataFolder() + L"Off.txt"));

  const unsigned char on = 1;
  win::GetProductSettingsKey().SetValue(L"ShowDebug", registry::REG_BINARY, &on, 1);
  // The value was set through the key, past the settings object, so Read() has to fetch it before
  // the trace is made.
  win::UserSettings_t::Instance().GetShowDebug().Read();
  win::DebugServer_t trace(L"Trace.txt");
  EXPECT_TRUE(win::DebugServer_t::IsTracing());
  trace.Write(std::string("hello\n"));
  trace.Write(std::string("count "));
  // The number comes out as decimal text, "7", and not as a raw character.
  trace.Write(std::uint16_t{7});
  trace.Write(std::wstring(L" caf\u00e9\n"));
  // A time stamp opens a line, not each Write: "count ", 7 and the wide text share one. The first
  // line after the banner has none, and U+00E9 arrives as the UTF-8 bytes C3 A9.
  EXPECT_EQ(tst::ReadFile(win::GetAppDataFolder() + L"Trace.txt"),
            "14:03:09 PM:1/1/2009***************** New Run ****************************\n"
            "hello\n"
            "14:03:09 PM:count 7 caf\xC3\xA9\n");

  // Constructing an exception is enough to trace it; neither of the two below is thrown.
  win::DebugServer_t::InstallErrorTrace();
  { glo::Exception_t e("a.cpp", 5, L"boom"); }
  { glo::Exception_t e("b.cpp", 6, L"again"); }
  glo::SetErrorTraceWriter(nullptr);
  const std::string debug = tst::ReadFile(win::GetAppDataFolder() + L"Debug.txt");
  // The search starts inside the banner, which proves that the first error follows it directly,
  // without a stamp, and that the second one gets its own.
  EXPECT_NE(debug.find("New Run ****************************\nError: a.cpp 5 boom\n14:03:09 PM:Error: b.cpp 6 again\n"),
            std::string::npos)
      << debug;
}

// The trace is this user's alone: new, kept, or in place of a file that
// others could read or that led elsewhere.
TEST(DebugServer, TraceFileIsPrivateWhateverStoodInItsPlace) {
  namespace fs = std::filesystem;
  const unsigned char on = 1;
  win::GetProductSettingsKey().SetValue(L"ShowDebug", registry::REG_BINARY, &on, 1);
  win::UserSettings_t::Instance().GetShowDebug().Read();
  const fs::path folder(win::GetAppDataFolder());
  std::ofstream(folder / "Shared.txt") << "old\n";
  // Set explicitly, so that the file is readable by others whatever the umask of the process.
  fs::permissions(folder / "Shared.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::others_read);
  std::ofstream(folder / "Target.txt") << "target";
  fs::create_symlink(folder / "Target.txt", folder / "Linked.txt");
  for (const char* name : {"New.txt", "Shared.txt", "Linked.txt"}) {
    win::DebugServer_t trace(fs::path(name).wstring());
    trace.Write(std::string("line\n"));
  }
  for (const char* name : {"New.txt", "Shared.txt", "Linked.txt"}) {
    // is_symlink looks at the name itself, whereas status below follows links; without this check
    // a surviving link would be judged by its target's rights.
    EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
    EXPECT_EQ(fs::status(folder / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
    EXPECT_NE(tst::ReadFile(folder / name).find("line\n"), std::string::npos) << name;
  }
  EXPECT_EQ(tst::ReadFile(folder / "Shared.txt").rfind("old\n", 0), 0u);  // appended to, not replaced
  EXPECT_EQ(tst::ReadFile(folder / "Target.txt"), "target");
}

TEST(DebugServer, DamagedSettingsStoreIsTracedOnce) {
  tst::ScopedFakeClock_t clock(1230768000);
  const unsigned char on = 1;
  win::GetProductSettingsKey().SetValue(L"ShowDebug", registry::REG_BINARY, &on, 1);
  win::UserSettings_t::Instance().GetShowDebug().Read();
  win::DebugServer_t::Instance();
  ASSERT_TRUE(win::DebugServer_t::IsTracing());
  win::DebugServer_t::InstallStoreTrace();

  // Another store folder, whose store is not a database at all.
  const tst::TempDir_t dir;
  dir.Write("HKCU.db", std::string(3000, 'z'));
  // Copied into a string at once, because setenv may invalidate the pointer getenv returned. The
  // variable must be set beforehand.
  const std::string saved = std::getenv("DAVIZA_REGISTRY_DIR");
  setenv("DAVIZA_REGISTRY_DIR", dir.Path().c_str(), 1);
  // The first run meets the damaged store and the second the repaired one; both must succeed, and
  // together they may leave only one notice.
  for (int run = 0; run < 2; ++run) {
    registry::HKEY key = nullptr;
    EXPECT_EQ(registry::CreateKey(registry::HKEY_CURRENT_USER, L"Software", registry::KEY_ALL_ACCESS, &key), 0u);
    registry::CloseKey(key);
  }
  // The original store is back before the trace is asked for, so the other folder serves only the
  // two calls above.
  setenv("DAVIZA_REGISTRY_DIR", saved.c_str(), 1);
  registry::SetNoticeHandler(nullptr);
  win::DebugServer_t::Instance();  // the trace is asked for again: the notice is written
  win::DebugServer_t::Instance();

  const std::string debug = tst::ReadFile(win::GetAppDataFolder() + L"Debug.txt");
  const std::string line = "Settings: Registry store '" + (dir.Path() / "HKCU.db").string() + "' was damaged";
  const std::size_t at = debug.find(line);
  EXPECT_NE(at, std::string::npos) << debug;
  // The search resumes one past the first hit, so a second notice would be found. Had the first
  // search failed, at + 1 would wrap to 0 and this check would pass; the one above reports that
  // case.
  EXPECT_EQ(debug.find(line, at + 1), std::string::npos) << debug;
  EXPECT_NE(debug.find((dir.Path() / "HKCU-damaged-").string(), at), std::string::npos) << debug;
}

}  // namespace

namespace {

// A repair of the settings store is written while the user's data folder
// cannot be made (a file stands in its place): the error that makes is not
// traced into the writer busy with the notice, and no trace turns up where
// the process stands instead.
TEST(DebugServer, NoticeWithoutADataFolderNeitherWaitsOnItselfNorStrays) {
  const unsigned char on = 1;
  win::GetProductSettingsKey().SetValue(L"ShowDebug", registry::REG_BINARY, &on, 1);
  win::UserSettings_t::Instance().GetShowDebug().Read();
  win::DebugServer_t::InstallErrorTrace();
  win::DebugServer_t::InstallStoreTrace();
  ASSERT_TRUE(win::DebugServer_t::IsTracing());

  const tst::TempDir_t dir;
  dir.Write("HKCU.db", std::string(3000, 'z'));
  dir.Write("data", "a file");
  const std::string savedStore = std::getenv("DAVIZA_REGISTRY_DIR");
  const std::string savedData = std::getenv("XDG_DATA_HOME");
  const std::filesystem::path savedFolder = std::filesystem::current_path();
  // The damaged store is opened while the data folder still works; only the writing of the notice
  // meets the broken one.
  setenv("DAVIZA_REGISTRY_DIR", dir.Path().c_str(), 1);
  registry::HKEY key = nullptr;
  EXPECT_EQ(registry::CreateKey(registry::HKEY_CURRENT_USER, L"Software", registry::KEY_ALL_ACCESS, &key), 0u);
  registry::CloseKey(key);
  setenv("DAVIZA_REGISTRY_DIR", savedStore.c_str(), 1);
  // This path names a plain file, so no folder can be made beneath it.
  setenv("XDG_DATA_HOME", dir.Path("data").c_str(), 1);
  // A trace opened by a bare relative name would land here, where the last check looks for it.
  std::filesystem::current_path(dir.Path());
  // Both hooks are still installed, so the folder's error is raised while the notice is being
  // written; a writer waiting on itself would hang here instead of failing a check.
  win::DebugServer_t::Instance();  // writes the notice
  // The process leaves the temporary folder before dir goes out of scope.
  std::filesystem::current_path(savedFolder);
  setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  glo::SetErrorTraceWriter(nullptr);
  registry::SetNoticeHandler(nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("Debug.txt")));
}

}  // namespace
