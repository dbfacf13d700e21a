// Test folders: each is removed whole, whatever rights a test left inside it,
// and a shared one can be reached by every user wherever the checkout lies.
#include "SharedTempDir.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Takes away the owner's rights at a few depths, as a failed test may leave them.
void LockInside(const fs::path& root) {
  fs::create_directories(root / "a" / "b" / "c");
  std::ofstream(root / "a" / "b" / "c" / "file") << "x";
  std::ofstream(root / "a" / "file") << "x";
  fs::permissions(root / "a" / "b" / "c", fs::perms::none);
  fs::permissions(root / "a" / "b", fs::perms::owner_read);
  fs::permissions(root / "a", fs::perms::owner_read | fs::perms::owner_exec);
}

TEST(TestFolders, AreRemovedWholeWithLockedFoldersInside) {
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // makes a folder, locks its inside and returns its path
  } const cases[] = {
      {"private", [] {
         const tst::TempDir_t dir;
         LockInside(dir.Path());
         return dir.Path();
       }},
      {"shared", [] {
         const tst::SharedTempDir_t dir;
         LockInside(dir.Path());
         return dir.Path();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path gone = c.make();
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  }
}

TEST(TestFolders, SharedFolderIsReachableByEveryUser) {
  const tst::SharedTempDir_t a, b;
  EXPECT_NE(a.Path(), b.Path());
  EXPECT_EQ(fs::status(a.Path()).permissions() & fs::perms::all, fs::perms(0755));
  // Every folder on the way can be passed by others, not only the last.
  for (fs::path p = a.Path(); p != p.root_path(); p = p.parent_path()) {
    SCOPED_TRACE(p.string());
    EXPECT_NE(fs::status(p).permissions() & fs::perms::others_exec, fs::perms::none);
  }
  // The private folders stay closed to others.
  EXPECT_EQ(fs::status(tst::ProcessTempRoot()).permissions() & fs::perms::others_all, fs::perms::none);
}

}  // namespace
