#include "GLO_Exception.h"
#include "FileSizeLimit.h"
#include "FolderFiles.h"
#include "GLO_RefCounter.h"
#include "PartialCopyNames.h"
#include "TempDir.h"
#include "WIN_Bitmap.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_Random.h"
#include "WIN_RandomTesting.h"
#include "WIN_SiblingTempFile.h"
#include "WIN_SmartTempFile.h"
#include "syserr.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(Folders, FormatByteSizeTable) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* text;
  } const cases[] = {
      {0, L"0 KB"},
      {511, L"0 KB"},
      {512, L"1 KB"},
      {1023487, L"999 KB"},
      {1023488, L"0.98 MB"},
      {10240000, L"9.8 MB"},
      {5ull << 30, L"5120.0 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(win::FormatByteSize(c.bytes), c.text) << c.bytes;
}

// Two sizes that differ read differently, in the unit each would be told in
// alone.
TEST(Folders, FormatByteSizesTellDifferentSizesApart) {
  struct Case {
    std::uint64_t first;
    std::uint64_t second;
    const wchar_t* firstText;
    const wchar_t* secondText;
  } const cases[] = {
      {2048, 1024, L"2 KB", L"1 KB"},
      {1048576, 1048576, L"1.00 MB", L"1.00 MB"},
      {600, 700, L"0.6 KB", L"0.7 KB"},
      {1048577ull * 1024, 1048576ull * 1024, L"1024.001 MB", L"1024.000 MB"},
      {5000000000, 4999999000, L"4768.372 MB", L"4768.371 MB"},
      {5000000001, 5000000000, L"4768.371583 MB", L"4768.371582 MB"},
      {1100000, 1099000, L"1.049 MB", L"1.048 MB"},
      {1024000, 1023000, L"0.98 MB", L"999 KB"},
  };
  for (const Case& c : cases) {
    const auto [first, second] = win::FormatByteSizes(c.first, c.second);
    EXPECT_EQ(first, c.firstText) << c.first;
    EXPECT_EQ(second, c.secondText) << c.second;
  }
}

TEST(Folders, CreateFolderRules) {
  tst::TempDir_t dir;
  const std::wstring folder = dir.WPath("new") + L"/";
  EXPECT_TRUE(win::CreateFolder(folder));
  EXPECT_FALSE(win::CreateFolder(folder));  // already there
  EXPECT_TRUE(win::CreateFolder(L"/"));     // a root needs nothing
  EXPECT_THROW(win::CreateFolder(L""), glo::Assert_t);

  dir.Write("occupied", "user data");
  EXPECT_THROW(win::CreateFolder(dir.WPath("occupied")), win::FileError_t);
  std::ifstream kept(dir.Path("occupied"));
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "user data");  // a file in the way is never deleted
}

TEST(Folders, CreateFoldersChecksBeforeCreating) {
  tst::TempDir_t dir;
  EXPECT_TRUE(win::CreateFolders(dir.WPath("a") + L"/b/"));
  EXPECT_TRUE(fs::is_directory(dir.Path("a/b")));
  EXPECT_FALSE(win::CreateFolders(dir.WPath("a") + L"/b/"));
  EXPECT_THROW(win::CreateFolders(dir.WPath("c") + L"/d"), glo::Assert_t);
  EXPECT_FALSE(fs::exists(dir.Path("c")));  // nothing made before the refusal
  EXPECT_THROW(win::CreateFolders(L"relative/x/"), glo::Assert_t);
}

TEST(Folders, DataAndTemporaryFolders) {
  const std::wstring sub = win::GetAppDataFolder(L"Sub");
  EXPECT_EQ(sub, fs::path(std::getenv("XDG_DATA_HOME")).wstring() + L"/DAVIZA/Sub/");
  EXPECT_TRUE(fs::is_directory(sub));
  const std::wstring common = win::GetCommonAppDataFolder(L"Maps");
  EXPECT_EQ(common, fs::path(std::getenv("DAVIZA_COMMON_DATA_DIR")).wstring() + L"/DAVIZA/Maps/");

  const std::wstring temp = win::GetTempFolder();
  struct stat st {};
  ASSERT_EQ(stat(fs::path(temp).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::wstring product = win::GetProductTempFolder();
  EXPECT_EQ(product, temp + L"Zirareroz/");
  fs::remove_all(product);
  EXPECT_EQ(win::GetProductTempFolder(), product);  // made again when deleted
  EXPECT_TRUE(fs::is_directory(product));
}

// Where the system gives no random bytes (an old kernel, a sandbox that
// refuses them), the names that need them are drawn all the same, each
// unlike the others, and nothing is thrown.
TEST(Folders, NamesAreDrawnWhereTheSystemGivesNoRandomBytes) {
  struct Restore_t {
    win::RandomSource_t source;
    ~Restore_t() { win::SetRandomSourceForTests(source); }
  } restore{win::SetRandomSourceForTests([](void*, std::size_t) { return false; })};
  std::set<std::string> draws;
  for (int i = 0; i < 1000; ++i) {
    char bytes[8];
    win::DrawRandom(bytes, sizeof bytes);
    draws.emplace(bytes, sizeof bytes);
  }
  EXPECT_EQ(draws.size(), 1000u);

  std::set<std::wstring> folders;
  for (int i = 0; i < 50; ++i) {
    EXPECT_NO_THROW(folders.insert(win::MakeOwnTempFolder(win::own_temp::kMapSetFolder)));
  }
  EXPECT_EQ(folders.size(), 50u);
  for (const std::wstring& folder : folders) fs::remove(folder);

  tst::TempDir_t dir;
  win::PartialCopy_t first;
  win::PartialCopy_t second;
  ASSERT_EQ(first.Make(dir.Path("poi.vlx").string()), 0);
  ASSERT_EQ(second.Make(dir.Path("poi.vlx").string()), 0);
  EXPECT_NE(first.GetPath(), second.GetPath());
}

// A writer killed while it wrote beside a temporary file of the program's
// (a map-set image, user data or a unit's data on its way, each written
// beside its own temporary target) leaves its partial copy there, as large
// as the image. The start's sweep takes each copy by its mark whose target
// bears one of the program's own temporary names, with the target; it
// keeps a copy a writer still holds, and every name that only looks like
// one: a copy of a name of no file of ours, a wrong check, a copy of an
// earlier shape, another ending, and a link or folder of a copy's name.
// (The sweep took the targets alone: each copy stayed until logout.)
TEST(Folders, AStartTakesThePartialCopiesKilledWritersLeftBesideItsFiles) {
  const fs::path temp = win::FileSystemPath(win::GetProductTempFolder());
  const auto copyOf = [](const std::string& target) { return tst::PartialCopyName(target, "0a1b2c3d"); };
  std::string wrongCheck = copyOf("img-Qw3rT9.tmp");
  wrongCheck[wrongCheck.size() - 5] = wrongCheck[wrongCheck.size() - 5] == '0' ? '1' : '0';
  const std::set<std::string> taken = {
      copyOf("img-Qw3rT9.tmp"), copyOf("adm-Ab12Cd.tmp"), copyOf("tmp-Ln4kEr.tmp"),
      copyOf("gpx-Ab12Cd.tmp"), copyOf("poi.vlx"),        "img-Qw3rT9.tmp",
  };
  const std::set<std::string> kept = {
      copyOf("photo.jpg"),                           // a copy, but beside no file of ours
      copyOf("img-Qw3rT.tmp"),                       // five letters: no name of ours
      copyOf("img-Qw3rT9.jpg"),                      // nor of that ending
      wrongCheck,                                    // the check fails
      ".img-Qw3rT9.tmp.abc123",                      // an earlier shape: six letters, no check
      ".img-Qw3rT9.tmp.backup.tmp",                  // a user's name
      ".img-Qw3rT9.tmp.0A1B2C3D" + copyOf("img-Qw3rT9.tmp").substr(24),  // capitals
      "notes.txt",
  };
  for (const std::string& name : taken) std::ofstream(temp / name) << "left";
  for (const std::string& name : kept) std::ofstream(temp / name) << "the user's";
  // Of a copy's name, but a link (to a file of the user's) and a folder.
  tst::TempDir_t outside;
  outside.Write("mine", "kept");
  fs::create_symlink(outside.Path("mine"), temp / copyOf("adm-Kp09Lm.tmp"));
  fs::create_directory(temp / copyOf("doc-Kp09Lm.tmp"));
  // A writer at work beside a file of ours: its copy is held locked.
  const std::string live = copyOf("mps-Zx81Yq.tmp");
  std::ofstream(temp / live) << "live";
  const int held = ::open((temp / live).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  std::set<std::string> want = kept;
  want.insert({copyOf("adm-Kp09Lm.tmp"), copyOf("doc-Kp09Lm.tmp"), live});
  const auto left = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(temp)) names.insert(e.path().filename().string());
    return names;
  };
  win::RemoveStaleTempFiles();
  EXPECT_EQ(left(), want);
  EXPECT_EQ(tst::ReadFile(outside.Path("mine")), "kept");
  for (const std::string& name : kept) EXPECT_EQ(tst::ReadFile(temp / name), "the user's") << name;
  EXPECT_EQ(tst::ReadFile(temp / live), "live");
  // Its writer gone, the copy goes at the next start.
  ::close(held);
  want.erase(live);
  win::RemoveStaleTempFiles();
  EXPECT_EQ(left(), want);
  for (const auto& e : fs::directory_iterator(temp)) fs::remove_all(e.path());
}

TEST(Folders, TemporaryFilesGoWithTheirOwner) {
  std::wstring name;
  {
    glo::SmartPtr_t<win::SmartTempFile_t> file(new win::SmartTempFile_t(win::own_temp::kUnitCopy));
    name = file->GetName();
    // The prefix, six letters or digits and the suffix of its kind.
    EXPECT_EQ(name.rfind(win::GetProductTempFolder() + L"tmp-", 0), 0u);
    EXPECT_EQ(name.size(), win::GetProductTempFolder().size() + 14);
    EXPECT_EQ(name.substr(name.size() - 4), L".tmp");
    EXPECT_TRUE(fs::exists(name));
    glo::SmartPtr_t<win::SmartTempFile_t> second(new win::SmartTempFile_t(win::own_temp::kUnitCopy));
    EXPECT_NE(second->GetName(), name);
  }
  EXPECT_FALSE(fs::exists(name));

  tst::TempDir_t dir;
  win::SmartTempFileList_t list;
  const std::wstring a = list.Create(dir.Path().wstring(), L"zdlx");
  const std::wstring b = list.Create(dir.Path().wstring() + L"/", L"zdl");
  EXPECT_EQ(fs::path(a).filename().string().substr(0, 3), "zdl");
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  list.Clear();
  EXPECT_FALSE(fs::exists(a) || fs::exists(b));
  EXPECT_THROW(list.Create(dir.WPath("missing"), L"zdl"), win::Error_t);
}

TEST(Folders, DrivesAndSpace) {
  EXPECT_TRUE(win::IsRootPath(L"/"));
  EXPECT_TRUE(win::IsRootPath(L"/proc/"));
  EXPECT_FALSE(win::IsRootPath(win::GetTempFolder()));
  EXPECT_GT(win::GetFreeDiskSpace(win::GetTempFolder()), 0u);
  EXPECT_GT(win::GetFreeDiskSpaceOfDrive(win::GetTempFolder() + L"no-such-file"), 0u);
  EXPECT_THROW(win::GetFreeDiskSpace(L"/no/such/folder"), win::Error_t);
  EXPECT_NO_THROW(win::FlushVolume(win::GetTempFolder()));  // not removable: nothing to do
  EXPECT_FALSE(win::DeleteFile(L"/no/such/file"));
}

TEST(Bitmap, RoundTripAndRefusals) {
  tst::TempDir_t dir;
  const std::vector<std::uint8_t> header(40, 7), pixels(64, 9);
  win::WriteBitmapFile(dir.WPath("a.bmp"), header, pixels);
  EXPECT_EQ(fs::file_size(dir.Path("a.bmp")), 14u + 40 + 64);
  std::vector<std::uint8_t> h, p;
  win::ReadBitmapFile(dir.WPath("a.bmp"), h, p);
  EXPECT_EQ(h, header);
  EXPECT_EQ(p, pixels);

  auto fileHeader = [](std::uint32_t total, std::uint32_t offset) {
    std::string s = "BM";
    for (std::uint32_t v : {total, 0u, offset}) {
      for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } const bad[] = {
      {"short", "BM\x10"},
      {"notbmp", "XY" + std::string(60, '\0')},
      {"offset-small", fileHeader(60, 4) + std::string(46, '\0')},
      {"offset-huge", fileHeader(60, 0xFFFFFFF0) + std::string(46, '\0')},
      {"total-lies", fileHeader(0x7FFFFFFF, 54) + std::string(46, '\0')},
      {"total-below-offset", fileHeader(20, 54) + std::string(46, '\0')},
  };
  for (const Case& c : bad) {
    dir.Write(c.name, c.bytes);
    EXPECT_THROW(win::ReadBitmapFile(dir.WPath(c.name), h, p), glo::FileError_t) << c.name;
  }
}

// A picture that cannot be written whole (a full disk, here a limit of the
// file's size) is told by its name and leaves the older picture of that
// name as it was, or none, and nothing beside it. (It was opened emptied
// and left cut short.)
TEST(Bitmap, APictureThatCannotBeWrittenWholeLeavesTheOlderOneOrNone) {
  tst::TempDir_t dir;
  const std::vector<std::uint8_t> header(40, 7), pixels(4096, 9);
  const std::wstring path = dir.WPath("out/shot.bmp");
  fs::create_directories(dir.Path("out"));
  const std::string older(6000, 'o');
  const rlim_t size = 14 + 40 + 4096;
  for (const bool olderThere : {true, false}) {
    for (const rlim_t limit : {rlim_t{1}, size / 2, size - 1}) {
      SCOPED_TRACE(std::to_string(limit) + (olderThere ? " over an older picture" : ""));
      fs::remove(dir.Path("out/shot.bmp"));
      if (olderThere) dir.Write("out/shot.bmp", older);
      try {
        const tst::FileSizeLimit_t full(limit);
        win::WriteBitmapFile(path, header, pixels);
        ADD_FAILURE() << "written";
      } catch (const win::FileError_t& e) {
        EXPECT_EQ(e.GetPath(), path);
        EXPECT_EQ(e.GetCode(), syserr::FromErrno(EFBIG));
      }
      using Files_t = std::map<std::string, std::string>;
      const Files_t want = olderThere ? Files_t{{"shot.bmp", tst::Held(older)}} : Files_t{};
      EXPECT_EQ(tst::FolderFiles(dir.Path("out")), want);
    }
  }
  win::WriteBitmapFile(path, header, pixels);
  EXPECT_EQ(fs::file_size(dir.Path("out/shot.bmp")), size);
  EXPECT_EQ(tst::FolderFiles(dir.Path("out")).size(), 1u);
}

}  // namespace
