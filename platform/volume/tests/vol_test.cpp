/*
 * Checks the volume functions on three kinds of input: a fixed mountinfo text, a small imitation
 * of the sysfs tree, and real folders under the test's temp folder. The parsed text serves the
 * parsing, path lookup and removable tests, which therefore do not depend on the machine's own
 * mounts. Registered folder drives are process-wide state, so the test that sets them also clears
 * them at its end.
 */
#include "vol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <fstream>

namespace {

// The second and third rows differ only by an escaped blank and what follows it, so one mount
// point is a text prefix of the other. The last row has too few fields and must be dropped.
const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 8:17 / /media/user/MY\\040CARD rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
    "41 22 0:45 / /media/user/MY rw - tmpfs tmpfs rw\n"
    "50 22 0:5 / /proc rw - proc proc rw\n"
    "bad line\n";

TEST(Volumes, ParsesMountInfoWithEscapes) {
  const auto mounts = vol::ParseMountInfo(kMountInfo);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[1].path, "/media/user/MY CARD");
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].fsType, "vfat");
  EXPECT_EQ(mounts[1].major, 8u);
  EXPECT_EQ(mounts[1].minor, 17u);
}

TEST(Volumes, FindsTheMountHoldingAPath) {
  const auto mounts = vol::ParseMountInfo(kMountInfo);
  // The first case has three mounts that match as text; the longest whole-component match must
  // win.
  struct Case {
    const char* path;
    const char* mount;
  } const cases[] = {
      {"/media/user/MY CARD/daviza/poi/poi.vlx", "/media/user/MY CARD"},
      {"/media/user/MY CARD", "/media/user/MY CARD"},
      {"/media/user/MY", "/media/user/MY"},
      {"/media/user/MYX/a", "/"},  // a prefix must end at a component
      {"/home/a", "/"},
  };
  for (const Case& c : cases) {
    vol::Mount_t m;
    ASSERT_TRUE(vol::FindMount(mounts, c.path, m)) << c.path;
    EXPECT_EQ(m.path, c.mount) << c.path;
  }
}

TEST(Volumes, RemovableFlagOfDiskOrPartition) {
  std::string tmpl = testing::TempDir() + "vol-XXXXXX";  // other runs may share the temp folder
  // mkdtemp replaces the X's in place, hence the writable buffer.
  const std::filesystem::path sys = std::filesystem::path(mkdtemp(tmpl.data())) / "sysfs";
  std::filesystem::create_directories(sys / "devices/sdb/sdb1");
  std::filesystem::create_directories(sys / "devices/sda/sda1");
  std::filesystem::create_directories(sys / "dev/block");
  std::ofstream(sys / "devices/sdb/removable") << "1\n";
  std::ofstream(sys / "devices/sda/removable") << "0\n";
  // The link leads to the partition's folder, which has no removable file, so the answer must come
  // from sdb one level up.
  std::filesystem::create_directory_symlink(sys / "devices/sdb/sdb1", sys / "dev/block/8:17");
  std::filesystem::create_directory_symlink(sys / "devices/sda/sda1", sys / "dev/block/8:1");
  const auto mounts = vol::ParseMountInfo(kMountInfo);
  EXPECT_TRUE(vol::IsRemovable(mounts[1], sys.string()));
  EXPECT_FALSE(vol::IsRemovable(mounts[0], sys.string()));
  EXPECT_FALSE(vol::IsRemovable(mounts[2], sys.string()));  // no block device
  std::filesystem::remove_all(sys.parent_path());
}

TEST(Volumes, FreeSpaceAndSyncOnARealFolder) {
  std::uint64_t bytes = 0;
  EXPECT_TRUE(vol::FreeSpace(testing::TempDir(), bytes));
  EXPECT_GT(bytes, 0u);
  EXPECT_TRUE(vol::SyncFileSystem(testing::TempDir()));
  EXPECT_FALSE(vol::FreeSpace("/no/such/folder", bytes));
  EXPECT_FALSE(vol::ListMounts().empty());
}

// Folders registered as drives answer free space and flush as set, a
// reader without its card fails both, and the innermost folder wins.
TEST(Volumes, FolderDrivesAnswerAsRegistered) {
  const std::string root = testing::TempDir() + "vol_folders";
  std::filesystem::create_directories(root + "/card/inner");
  // The trailing slash is there on purpose: registering strips it, and the lookups below use the
  // path without it.
  vol::FolderDrive_t card{root + "/card/", "TRAILCARD", true, true, 4096, 0};
  vol::FolderDrive_t inner{root + "/card/inner", "", true, true, {}, EIO};
  vol::FolderDrive_t empty{root + "/empty", "", true, false, {}, 0};
  vol::SetFolderDrives({card, inner, empty});

  std::uint64_t bytes = 0;
  // This file does not exist; the number comes from the registered drive without asking the file
  // system.
  EXPECT_TRUE(vol::FreeSpace(root + "/card/sub/file", bytes));
  EXPECT_EQ(bytes, 4096u);
  // The drive is ready and has no flush error set, so this flushes the real folder created above.
  EXPECT_TRUE(vol::SyncFileSystem(root + "/card"));
  vol::FolderDrive_t found;
  ASSERT_TRUE(vol::FindFolderDrive(root + "/card/inner/x", found));
  EXPECT_EQ(found.path, root + "/card/inner");
  EXPECT_FALSE(vol::FindFolderDrive(root + "/cardboard", found));
  errno = 0;
  EXPECT_FALSE(vol::SyncFileSystem(root + "/card/inner"));
  EXPECT_EQ(errno, EIO);
  // The folder was never created; the drive that is not ready answers first, with its own errno.
  EXPECT_FALSE(vol::FreeSpace(root + "/empty", bytes));
  EXPECT_EQ(errno, ENOMEDIUM);

  // Registering an empty list still counts as set, so the environment is not consulted afterwards.
  vol::SetFolderDrives({});
  EXPECT_TRUE(vol::GetFolderDrives().empty());
  std::filesystem::remove_all(root);
}

}  // namespace
