// Drives by type from mounts, a stand-in sysfs and label links.
#include "AFX_Drives.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// One mount table is queried once for each drive type, so every expectation also checks that
// mounts of the other types are left out.
TEST(Drives, ListsByTypeWithLabelOrTypeName) {
  tst::TempDir_t dir;
  const auto sys = dir.Path("sys");
  // Two block devices: 8:17 a partition of a removable disk, 8:1 a fixed disk's.
  dir.Write("sys/devices/sdb/removable", "1\n");
  // The partition's folder has no "removable" file of its own; the flag lies one level up, in the
  // disk's folder.
  dir.Write("sys/devices/sdb/sdb1/dev", "8:17\n");
  dir.Write("sys/devices/sda/removable", "0\n");
  dir.Write("sys/devices/sda/sda1/dev", "8:1\n");
  std::filesystem::create_directories(sys / "dev/block");
  // Mounts carry only major and minor numbers, so this link leads from 8:17 to sdb1, whose parent
  // sdb says 1: removable. In the same way 8:1 leads to sda and its 0: fixed.
  std::filesystem::create_directory_symlink(sys / "devices/sdb/sdb1", sys / "dev/block/8:17");
  std::filesystem::create_directory_symlink(sys / "devices/sda/sda1", sys / "dev/block/8:1");
  dir.Write("dev/sdb1", "");
  dir.Write("dev/sda1", "");
  dir.Write("dev/sdc1", "");
  dir.Write("dev/fd0", "");
  std::filesystem::create_directories(dir.Path("labels"));
  // The doubled backslash puts a literal \x20 in the link's name, and the list must show it as a
  // space: "GPS CARD".
  std::filesystem::create_symlink(dir.Path("dev/sdb1"), dir.Path("labels/GPS\\x20CARD"));
  const std::string dev = dir.Path("dev").string();

  // Card, stick and floppy share 8:17, so all three count as removable and differ only in mount
  // point and device path. The entries with major 0 have no link under dev/block, so their type
  // can't come from there.
  std::vector<vol::Mount_t> mounts = {
      {"/", dev + "/sda1", "ext4", 8, 1},
      {"/media/card", dev + "/sdb1", "vfat", 8, 17},
      {"/media/stick", dev + "/sdc1", "vfat", 8, 17},  // no label
      {"/proc", "proc", "proc", 0, 20},
      {"/run", "tmpfs", "tmpfs", 0, 25},
      {"/mnt/share", "server:/poi", "nfs4", 0, 50},
      {"/media/floppy", "/dev/fd0", "vfat", 8, 17},
  };
  const std::string labels = dir.Path("labels").string();
  // The floppy comes before the stick although the table has it last: the result does not follow
  // mount order.
  EXPECT_EQ(afx::Drives(afx::DRIVE_REMOVABLE, mounts, sys.string(), labels),
            (afx::DriveList_t{{L"/media/card", L"GPS CARD (/media/card/)"},
                              {L"/media/floppy", L"Removable Disk (/media/floppy/)"},
                              {L"/media/stick", L"Removable Disk (/media/stick/)"}}));
  // Same mounts, but the one on /dev/fd0 is dropped here.
  EXPECT_EQ(afx::RemovableDrives(mounts, sys.string(), labels),
            (afx::DriveList_t{{L"/media/card", L"GPS CARD (/media/card/)"},
                              {L"/media/stick", L"Removable Disk (/media/stick/)"}}));
  // The root's path already ends in a slash, so the text shows "/" and not "//".
  EXPECT_EQ(afx::Drives(afx::DRIVE_FIXED, mounts, sys.string(), labels),
            (afx::DriveList_t{{L"/", L"Local Disk (/)"}}));
  EXPECT_EQ(afx::Drives(afx::DRIVE_REMOTE, mounts, sys.string(), labels),
            (afx::DriveList_t{{L"/mnt/share", L"Network Drive (/mnt/share/)"}}));
  EXPECT_EQ(afx::Drives(afx::DRIVE_RAMDISK, mounts, sys.string(), labels),
            (afx::DriveList_t{{L"/run", L"RAM Disk (/run/)"}}));
  // /proc turns up in none of the lists, not even as an unknown drive.
  EXPECT_TRUE(afx::Drives(afx::DRIVE_UNKNOWN, mounts, sys.string(), labels).empty());
}

}  // namespace
