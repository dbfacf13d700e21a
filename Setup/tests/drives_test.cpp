// Drive and system functions: name tables, drives over a made-up mount
// table, free space after a copy, environment expansion.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "Drives.h"
#include "Security.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

TEST(SetupDrives, NameTables) {
  // A type without a name, such as 7, is told by its number.
  const std::pair<unsigned, const char*> types[] = {{0, "DRIVE_UNKNOWN"}, {2, "DRIVE_REMOVABLE"}, {3, "DRIVE_FIXED"},
                                                    {6, "DRIVE_RAMDISK"}, {7, "DRIVE TYPE 7"}};
  for (const auto& [type, name] : types) EXPECT_EQ(DriveTypeName(type), name);

  EXPECT_EQ(FileSystemFlagsText(0, ", "), "[none]");
  // The order is not that of rising bits: 0x2 is named before 0x1, and below 0x40000 before
  // 0x8000.
  EXPECT_EQ(FileSystemFlagsText(0x3, ", "), "FS_CASE_IS_PRESERVED, FS_CASE_SENSITIVE");
  // A null separator joins the names with nothing between them.
  EXPECT_EQ(FileSystemFlagsText(0x80003, nullptr), "FILE_READ_ONLY_VOLUME" "FS_CASE_IS_PRESERVED" "FS_CASE_SENSITIVE");
  EXPECT_EQ(FileSystemFlagsText(0x8000 | 0x40000, "|"), "FILE_NAMED_STREAMS|FS_VOL_IS_COMPRESSED");
  // A set bit without a name gives an empty text, while "[none]" is kept for a value of zero.
  EXPECT_EQ(FileSystemFlagsText(0x100, ", "), "");

  // The lowest bit comes first, so 5 starts 101. A space follows each group of eight, the last one
  // too.
  EXPECT_EQ(BitString(5, 8), "10100000 00000000 00000000 00000000 ");
  // A group size of 0 means no spaces at all; bits 0 and 31 are the two ends of the text.
  EXPECT_EQ(BitString(0x80000001u, 0), "10000000000000000000000000000001");
  EXPECT_EQ(BitString(3, 3).substr(0, 8), "110 000 ");

  EXPECT_TRUE(IsShorter("ab", "abc"));
  EXPECT_FALSE(IsShorter("abc", "abc"));
  EXPECT_TRUE(IsAnsiCodePage(1252));  // the tests run in an English locale
  EXPECT_EQ(GetAnsiCodePageName(), "ANSI - Latin I");
  EXPECT_FALSE(GetOsVersionText().empty());
}

TEST(SetupDrives, ExpandEnvVar) {
  ::setenv("ZR_SETUP_DIR", "  /opt/daviza ", 1);
  ::unsetenv("ZR_SETUP_NONE");
  // A bare name without percent signs is taken as the variable, and the spaces around its value
  // are trimmed.
  EXPECT_EQ(ExpandEnvVar("ZR_SETUP_DIR"), "/opt/daviza");
  // Trimming is done on the finished text, so the value's closing space stays before "/bin".
  EXPECT_EQ(ExpandEnvVar("%ZR_SETUP_DIR%/bin"), "/opt/daviza /bin");
  EXPECT_EQ(ExpandEnvVar("ZR_SETUP_NONE"), "");
  // Nothing could be replaced, so the whole text comes back empty, the letters around the
  // reference included.
  EXPECT_EQ(ExpandEnvVar("a%ZR_SETUP_NONE%b"), "");
  // Once one reference is replaced, an unset one stays as written. The two spaces before /opt are
  // now inside the text and survive the trim.
  EXPECT_EQ(ExpandEnvVar("%ZR_SETUP_NONE%%ZR_SETUP_DIR%"), "%ZR_SETUP_NONE%  /opt/daviza");
  ::unsetenv("windir");
  EXPECT_EQ(GetWindowsFolder(), "");
  // The system folder does not hang on windir, which is unset here.
  EXPECT_EQ(GetSystemFolder(), "/etc/udev");
  EXPECT_EQ(GetSystemDrive().front(), '/');
}

// Drives made of a mount table and a small sysfs tree below the test's folder, so types and lists
// do not depend on the disks of the machine.
class MadeUpDrives : public ::testing::Test {
 protected:
  tst::TempDir_t dir;
  std::vector<vol::Mount_t> mounts;
  DriveSource_t source;

  void SetUp() override {
    for (const char* d : {"root", "card", "net", "tmp", "disc"}) fs::create_directories(dir.Path(d));
    // Links are resolved, as in the kernel's own mount table, in case the temporary folder is
    // reached through one.
    const std::string base = fs::canonical(dir.Path()).string();
    // The last two numbers are the device's major and minor. They lead to the links below: 8 and
    // 17 are the card's dev/block/8:17.
    mounts = {{base + "/root", "/dev/sda2", "ext4", 8, 2},
              {"/proc", "proc", "proc", 0, 20},
              {base + "/card", "/dev/sdb1", "vfat", 8, 17},
              {base + "/net", "server:/share", "nfs4", 0, 50},
              {base + "/tmp", "tmpfs", "tmpfs", 0, 30},
              {base + "/disc", "/dev/sr0", "iso9660", 11, 0}};
    // The card's disk says it is removable.
    const fs::path sys = dir.Path("sys");
    // The link of a device leads to its partition, but the removable flag lies in the disk's
    // folder above, so the lookup has to climb from sdb1 to sdb.
    fs::create_directories(sys / "devices/usb/sdb/sdb1");
    fs::create_directories(sys / "devices/ata/sda/sda2");
    dir.Write("sys/devices/usb/sdb/removable", "1\n");
    dir.Write("sys/devices/ata/sda/removable", "0\n");
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink(sys / "devices/usb/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(sys / "devices/ata/sda/sda2", sys / "dev/block/8:2");
    // Reads the table at each call, so a test may change mounts after SetUp.
    source.mounts = [this] { return mounts; };
    source.sysRoot = sys.string();
    // This folder is never made, so no volume has a label.
    source.labelFolder = dir.Path("labels").string();
  }
};

TEST_F(MadeUpDrives, ListTypesAndVolumes) {
  const CDriveInfo drives(source);
  std::vector<std::string> list{"kept"};
  // Drives are added to what the list holds, and the result is its full length: "kept" and four
  // drives. /proc and the tmpfs are left out.
  EXPECT_EQ(drives.GetDriveList(list), 5);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", mounts[0].path, mounts[2].path, mounts[3].path, mounts[5].path}));
  // One bit for each of the four drives listed, from bit 0 up.
  EXPECT_EQ(drives.GetLogicalDrives(), 0xFu);
  // A closing slash on the root does not matter. /proc is a mount of no known drive type, while a
  // path that is not there has no root.
  const std::pair<std::string, unsigned> types[] = {
      {mounts[0].path, DRIVE_FIXED},   {mounts[2].path + "/", DRIVE_REMOVABLE}, {mounts[3].path, DRIVE_REMOTE},
      {mounts[4].path, DRIVE_RAMDISK}, {mounts[5].path, DRIVE_CDROM},           {"/proc", DRIVE_UNKNOWN},
      {dir.Path("elsewhere").string(), DRIVE_NO_ROOT_DIR}};
  for (const auto& [root, type] : types) EXPECT_EQ(drives.GetDriveType(root), type) << root;

  // The label starts as "x" to show that a volume without one clears it.
  std::string label = "x", fsName;
  std::uint32_t serial = 0, maxComponent = 0, flags = 0;
  ASSERT_TRUE(drives.GetVolumeInfo(mounts[2].path, label, serial, maxComponent, flags, fsName));
  EXPECT_EQ(fsName, "vfat");
  EXPECT_EQ(label, "");
  EXPECT_EQ(flags & 0x1u, 0u);  // not case-sensitive
  EXPECT_GT(maxComponent, 0u);
  EXPECT_FALSE(drives.GetVolumeInfo(dir.Path("elsewhere").string(), label, serial, maxComponent, flags, fsName));

  std::string found;
  // The first drive is the table's only fixed one; no drive has room for 1e12 MB.
  EXPECT_TRUE(FindFixedDriveWithSpace(0.5f, found, drives));
  EXPECT_EQ(found, mounts[0].path);
  EXPECT_FALSE(FindFixedDriveWithSpace(1e12f, found, drives));
}

TEST(SetupDrives, FreeSpaceAfterCopy) {
  tst::TempDir_t dir;
  dir.Write("src/a.bin", std::string(1048576, 'a'));
  // Only the leading source folder may be cut from the path: this file goes to dst/src/b.bin.
  // Cutting the inner "src" as well would miss the older copy there.
  dir.Write("src/src/b.bin", std::string(1048576, 'b'));  // the folder name repeats inside
  dir.Write("dst/src/b.bin", std::string(524288, 'x'));   // would be overwritten
  const std::string src = dir.Path("src").string(), dst = dir.Path("dst").string() + "/";
  // The destination's file system tells a fixed room, whatever else writes
  // to the disk meanwhile; it is asked by the root of its mount.
  DriveSource_t source;
  std::vector<std::string> asked;
  source.freeSpaceMB = [&asked](const std::string& root) {
    asked.push_back(root);
    return 1000;
  };
  const CDriveInfo drives(source);
  // Starts at a value other than zero to show that success resets it.
  int error = 5;
  // The 1000 MB free, plus 0.5 for the copy that is overwritten, less the 2 MB copied, leaves
  // 998.5.
  EXPECT_FLOAT_EQ(FreeSpaceAfterCopy(src + "/", dst, error, "", drives), 1000 + 0.5f - 2.0f);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], drives.GetMountRoot(dst));
  // A search held to position 0 tests for a prefix: the root asked for must contain the test's
  // folder.
  EXPECT_EQ(dir.Path().string().rfind(asked[0], 0), 0u);
  // 2 MB needed and 0.5 MB reused, against 1 MB for the one file.
  EXPECT_FLOAT_EQ(FreeSpaceAfterCopy(src, dst, error, "", drives), 998.5f);
  EXPECT_FLOAT_EQ(FreeSpaceAfterCopy(src, dst, error, "a.bin", drives), 999.0f);
  // When no file matches the name, the result is -1 and the error -30, so a caller can tell this
  // from a full disk by the error.
  EXPECT_FLOAT_EQ(FreeSpaceAfterCopy(src, dst, error, "none.bin", drives), -1.0f);
  EXPECT_EQ(error, -30);

  float mb = 9;
  // A missing file adds nothing and does not fail the sum; the old value 9 is replaced, not added
  // to.
  EXPECT_TRUE(SumFileSizesMB({dir.Path("src/a.bin").string(), dir.Path("none").string()}, mb));
  EXPECT_FLOAT_EQ(mb, 1.0f);
  EXPECT_EQ(GetFreeSpaceMB(dir.Path("none").string()), 0);
  // The result is false for a file already there and true for a name that was missing. This comes
  // after the checks that need "none" to be absent.
  EXPECT_FALSE(TouchFile(dir.Path("src/a.bin").string()));
  EXPECT_TRUE(TouchFile(dir.Path("none").string()));
  EXPECT_FALSE(ShellOpen("relative/path"));
}

}  // namespace

namespace {

TEST(SetupDrives, ResumeAfterRestartQuotesTheProgramAndDeletesTheValue) {
  const std::wstring runOnce = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  registry::HKEY key = nullptr;
  // The key is made first and only its handle closed, so RunOnce is there when the value is
  // written.
  ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, runOnce, registry::KEY_ALL_ACCESS, &key), 0u);
  registry::CloseKey(key);
  SetResumeAfterRestart();
  std::wstring text;
  ASSERT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, runOnce, L"DavizaInstallResume", text));
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  // The quotes keep a path with spaces together as one program. Widening the path byte by byte
  // holds for ASCII paths only.
  EXPECT_EQ(text, L"\"" + std::wstring(exe.begin(), exe.end()) + L"\"");
  ClearResumeAfterRestart();
  EXPECT_FALSE(ReadRegString(registry::HKEY_LOCAL_MACHINE, runOnce, L"DavizaInstallResume", text));
  // The keys made here go too: the store is shared by the tests of this process.
  for (const wchar_t* path : {L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                              L"Software\\Microsoft\\Windows\\CurrentVersion", L"Software\\Microsoft\\Windows",
                              L"Software\\Microsoft", L"Software"}) {
    // Goes from the deepest key up to Software, since a key that still has sub-keys is not deleted
    // by the Windows call of this kind.
    registry::DeleteKey(registry::HKEY_LOCAL_MACHINE, path);
  }
}

}  // namespace
