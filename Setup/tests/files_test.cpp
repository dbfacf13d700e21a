// Setup's file helpers: text encodings, copies, folder walks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Files.h"
#include "PartialCopyNames.h"
#include "TempDir.h"
#include "WithoutProc.h"
#include "WriteStages.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

struct ReadCase {
  const char* name;
  std::string bytes;
  std::wstring text;
};

TEST(SetupFiles, ReadTextFileByLeadingBytes) {
  const ReadCase cases[] = {
      // UTF-16: every mark goes, a surrogate pair becomes one character.
      {"utf16", std::string("\xFF\xFE" "A\0\xFF\xFE" "b\0=\xD8\x00\xDE", 12), L"Ab\U0001F600"},
      {"utf16-odd", std::string("\xFF\xFE" "A\0B", 5), L"A"},
      {"utf8", "\xEF\xBB\xBF" "Lizenz \xC3\xA9", L"Lizenz \u00E9"},
      {"ansi", "Licence \xE9t\xE9", L"Licence \u00E9t\u00E9"},
      {"one-byte", "\xFF", L"\u00FF"},
      {"ansi-zero", std::string("ab\0cd", 5), L"ab"},
      {"empty", "", L""},
  };
  tst::TempDir_t dir;
  for (const auto& c : cases) {
    const auto path = dir.Write(c.name, c.bytes);
    std::wstring text = L"old";
    ASSERT_TRUE(ReadTextFile(path.string(), text)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  std::wstring text;
  EXPECT_FALSE(ReadTextFile(dir.Path("missing").string(), text));
}

TEST(SetupFiles, WriteTextFileKeepsEncodingWithoutStrayBytes) {
  tst::TempDir_t dir;
  const std::string ansi = dir.Path("new.txt").string();
  ASSERT_TRUE(WriteTextFile(ansi, L"caf\u00E9", false));
  EXPECT_EQ(tst::ReadFile(ansi), "caf\xE9");
  ASSERT_TRUE(WriteTextFile(ansi, L"!", true));
  EXPECT_EQ(tst::ReadFile(ansi), "caf\xE9!");

  // UTF-16: the mark once at the start, none on append.
  const std::string wide = dir.Write("w.txt", std::string("\xFF\xFE" "x\0", 4)).string();
  ASSERT_TRUE(WriteTextFile(wide, L"ab", false));
  EXPECT_EQ(tst::ReadFile(wide), std::string("\xFF\xFE" "a\0b\0", 6));
  ASSERT_TRUE(WriteTextFile(wide, L"c", true));
  EXPECT_EQ(tst::ReadFile(wide), std::string("\xFF\xFE" "a\0b\0c\0", 8));

  // UTF-8 appends carry no terminating zero.
  const std::string utf8 = dir.Write("u.txt", "\xEF\xBB\xBF" "a").string();
  ASSERT_TRUE(WriteTextFile(utf8, L"\u00E9", true));
  ASSERT_TRUE(WriteTextFile(utf8, L"z", true));
  EXPECT_EQ(tst::ReadFile(utf8), "\xEF\xBB\xBF" "a\xC3\xA9z");

  EXPECT_FALSE(WriteTextFile(dir.Path("no/such/folder.txt").string(), L"x", false));
}

TEST(SetupFiles, SizeVersionAndBackups) {
  tst::TempDir_t dir;
  std::uint32_t size = 7;
  EXPECT_TRUE(GetFileSizeLow(dir.Write("s", "12345").string(), size));
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(GetFileSizeLow(dir.Path("none").string(), size));
  EXPECT_EQ(size, 0u);

  const struct {
    const char* content;
    std::uint32_t version;
  } versions[] = {
      {"# Daviza USB rules\n# version 2.3.9.9\nSUBSYSTEM==\"usb\"\n", 0x00020003},
      {"# Version: 10.0\r\n", 0x000A0000},
      {"SUBSYSTEM==\"usb\"\n", 0},
      {"# version 70000.1\n", 0},
      {"", 0},
  };
  int i = 0;
  for (const auto& v : versions)
    EXPECT_EQ(GetFileVersionMS(dir.Write("v" + std::to_string(i++), v.content).string()), v.version) << v.content;
  EXPECT_EQ(GetFileVersionMS(dir.Path("absent.sys").string()), 0u);

  dir.Write("x.log", "now");
  dir.Write("x.lo1", "one");
  dir.Write("x.lo2", "two");
  EXPECT_TRUE(MakeBackupCopies(dir.Path("x.log").string(), 3));
  EXPECT_EQ(tst::ReadFile(dir.Path("x.lo3")), "two");
  EXPECT_EQ(tst::ReadFile(dir.Path("x.lo2")), "one");
  EXPECT_EQ(tst::ReadFile(dir.Path("x.lo1")), "now");
  EXPECT_EQ(tst::ReadFile(dir.Path("x.log")), "now");
}

TEST(SetupFiles, CopyFileWithProgress) {
  tst::TempDir_t dir;
  const std::string big(0x20000 * 2 + 17, 'q');
  const std::string src = dir.Write("src.bin", big).string();

  // Without overwrite an existing destination stays and the copy fails.
  const std::string kept = dir.Write("kept.bin", "precious").string();
  EXPECT_FALSE(CopyFileWithProgress(src, kept, nullptr, false, nullptr));
  EXPECT_EQ(tst::ReadFile(kept), "precious");
  EXPECT_TRUE(CopyFileWithProgress(src, kept, nullptr, true, nullptr));
  EXPECT_EQ(tst::ReadFile(kept), big);

  // A missing folder is made; each block is reported and pumped.
  std::vector<std::uint32_t> blocks;
  int pumps = 0;
  const std::string deep = dir.Path("a/b/copy.bin").string();
  EXPECT_TRUE(CopyFileWithProgress(src, deep, nullptr, false,
                                   [&](std::uint32_t n) { blocks.push_back(n); }, [&] { ++pumps; }));
  EXPECT_EQ(blocks, (std::vector<std::uint32_t>{0x20000, 0x20000, 17}));
  EXPECT_EQ(pumps, 3);
  EXPECT_EQ(tst::ReadFile(deep), big);

  // Cancelled halfway: nothing partial is left.
  std::atomic<int> cancel = 0;
  const std::string partial = dir.Path("partial.bin").string();
  EXPECT_FALSE(CopyFileWithProgress(src, partial, &cancel, false, [&](std::uint32_t) { cancel = 1; }));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(CopyFileWithProgress(src, partial, &cancel, false, nullptr));  // set before the start
  EXPECT_FALSE(CopyFileWithProgress(dir.Path("none").string(), partial, nullptr, false, nullptr));
  EXPECT_FALSE(fs::exists(partial));
}

// The result says whether the folder is there afterwards, however many
// levels had to be made for it.
TEST(SetupFiles, CreateDirectoryChain) {
  tst::TempDir_t dir;
  EXPECT_TRUE(IsDotEntry(".") && IsDotEntry("..") && !IsDotEntry("...") && !IsDotEntry(".a"));
  dir.Write("file", "a file, not a folder");
  const struct {
    const char* path;  // below the test's folder; "" the folder itself
    int depth;         // levels of parents that may be made
    bool made;
  } cases[] = {
      {"", 0, true},             // there already
      {"one", 0, true},          // made, its parent there
      {"udev/rules.d", 1, true}, // made with its parent
      {"a/b/c", 3, true},
      {"x/y/z", 1, false},       // two parents missing, one may be made
      {"file", 3, false},        // a file has the name
      {"file/below", 3, false},
  };
  for (const auto& c : cases) {
    const fs::path path = std::string(c.path).empty() ? dir.Path() : dir.Path(c.path);
    errno = 0;
    EXPECT_EQ(CreateDirectoryChain(path.string(), c.depth), c.made) << c.path;
    EXPECT_EQ(fs::is_directory(path), c.made) << c.path;
    if (!c.made) {
      EXPECT_NE(errno, 0) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(dir.Path("x/y")));
  CreateDirectoryChain(dir.Path("file").string(), 0);
  EXPECT_EQ(errno, ENOTDIR);
}

// What identifies a file the product wrote: the standard's own examples,
// and lengths at the edges of the padding block, against sums the system's
// own tool made.
TEST(SetupFiles, Sha256OfBytes) {
  const struct {
    std::string bytes;
    const char* sum;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
      {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
      {std::string(63, 'x'), "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
      {std::string(119, 'x'), "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.bytes), c.sum) << c.bytes.size() << " bytes";
}

TEST(SetupFiles, DeleteFolderTreeExaminesEveryEntryAndFollowsNoLink) {
  tst::TempDir_t dir;
  dir.Write("tree/a.txt", "a");
  dir.Write("tree/sub/deeper/b.txt", "b");
  const auto readOnly = dir.Write("tree/sub/ro.txt", "r");
  ::chmod(readOnly.c_str(), 0444);
  dir.Write("outside/keep.txt", "k");
  fs::create_directory_symlink(dir.Path("outside"), dir.Path("tree/link"));
  EXPECT_TRUE(DeleteFolderTree(dir.Path("tree").string()));
  EXPECT_FALSE(fs::exists(dir.Path("tree")));
  EXPECT_EQ(tst::ReadFile(dir.Path("outside/keep.txt")), "k");
  EXPECT_FALSE(DeleteFolderTree(dir.Path("tree").string()));

  // Only the named sub-folders may be there; files do not matter.
  dir.Write("known/Amd64/x.sys", "x");
  dir.Write("known/I386/x.sys", "x");
  dir.Write("known/readme.txt", "x");
  dir.Write("known/Other/x", "x");
  EXPECT_FALSE(DeleteFolderIfOnlyKnownSubfolders(dir.Path("known").string(), {"Amd64", "I386"}));
  EXPECT_TRUE(fs::exists(dir.Path("known/Other/x")));
  EXPECT_FALSE(DeleteFolderIfOnlyKnownSubfolders(dir.Path("known").string(), {"Amd64", "i386", "Other"}));
  EXPECT_TRUE(DeleteFolderIfOnlyKnownSubfolders(dir.Path("known").string(), {"Amd64", "I386", "Other"}));
  EXPECT_FALSE(fs::exists(dir.Path("known")));
}

TEST(SetupFiles, CountAndListFolders) {
  tst::TempDir_t dir;
  dir.Write("r/one.txt", "123");
  dir.Write("r/x/two.txt", "12345");
  dir.Write("r/x/y/three.txt", "1");
  dir.Write("r/.hidden/skipped.txt", "999999");
  std::uint64_t total = 99;
  std::vector<std::string> list{"stale"};
  const std::string root = dir.Path("r").string();
  EXPECT_EQ(CountFiles(root, true, total, &list), 3);
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(list, (std::vector<std::string>{root + "/one.txt", root + "/x/two.txt", root + "/x/y/three.txt"}));
  EXPECT_EQ(CountFiles(root, false, total, nullptr), 1);
  EXPECT_EQ(total, 3u);

  std::vector<std::string> folders{"stale"};
  EXPECT_EQ(ListSubfolders(root, folders), 2);
  EXPECT_EQ(folders, (std::vector<std::string>{root + "/x", root + "/x/y"}));
  EXPECT_EQ(ListSubfolders(dir.Path("none").string(), folders), 0);
  EXPECT_TRUE(folders.empty());
}

TEST(SetupFiles, CopyFolderFiles) {
  tst::TempDir_t dir;
  dir.Write("pkg/a.sys", "A");
  dir.Write("pkg/b.inf", "B");
  dir.Write("pkg/noext", "N");
  dir.Write("pkg/Amd64/c.sys", "C");
  const std::string src = dir.Path("pkg").string();
  EXPECT_TRUE(CopyFolderFiles(src, dir.Path("all/deep/").string(), ""));
  EXPECT_EQ(tst::ReadFile(dir.Path("all/deep/noext")), "N");
  EXPECT_EQ(tst::ReadFile(dir.Path("all/deep/Amd64/c.sys")), "C");
  EXPECT_TRUE(CopyFolderFiles(src + "/", dir.Path("sys").string(), "*.sys"));
  EXPECT_TRUE(fs::exists(dir.Path("sys/a.sys")));
  EXPECT_FALSE(fs::exists(dir.Path("sys/b.inf")));
  EXPECT_FALSE(CopyFolderFiles(dir.Path("none").string(), dir.Path("out").string(), ""));
  EXPECT_FALSE(fs::exists(dir.Path("out")));
}

}  // namespace

namespace {

// The writers beside a file of Setup, run as root: in a folder held open
// (the driver cache) and by a path (a rule).
const struct {
  const char* name;
  std::function<int(const fs::path& folder, const std::string& name, const std::string& bytes)> replace;
} kRootWriters[] = {
    {"in an open folder",
     [](const fs::path& folder, const std::string& name, const std::string& bytes) {
       const int fd = OpenOwnFolder(folder.string(), false);
       const int error = ReplaceFileAt(fd, name, bytes, 0644);
       ::close(fd);
       return error;
     }},
    {"by its path",
     [](const fs::path& folder, const std::string& name, const std::string& bytes) {
       return ReplaceFileBeside((folder / name).string(), bytes, 0644);
     }},
};

// Each stage of root's write beside a file failing in turn: the error is
// told, the older file stands whole (or, its folder's sync failing after
// the rename, the new one), and no copy is left beside it. A write that
// succeeds syncs the folder after its rename. (The driver cache's writer
// synced no folder: a power cut could bring back the older driver or none.)
TEST(SetupFiles, AWriteBesideAFileFailingAtAnyStageLeavesTheOlderFile) {
  const std::string bytes(64 << 10, 'd');
  for (const auto& writer : kRootWriters) {
    tst::TempDir_t dir;
    const fs::path folder = dir.Path("cache");
    fs::create_directories(folder);
    const fs::path target = folder / "trvxusb.sys";
    {
      const tst::WriteStages_t stages(folder);
      ASSERT_EQ(writer.replace(folder, target.filename().string(), "older"), 0) << writer.name;
      EXPECT_EQ(stages.foldersSynced, std::vector<std::string>{fs::canonical(folder).string()}) << writer.name;
    }
    for (const auto& row : tst::kWriteStages) {
      SCOPED_TRACE(std::string(writer.name) + ", failing at " + row.name);
      int error = 0;
      bool renamed = false;
      {
        const tst::WriteStages_t stages(folder, row.stage);
        error = writer.replace(folder, target.filename().string(), bytes);
        EXPECT_TRUE(stages.Reached());
        renamed = stages.Renamed();
      }
      EXPECT_NE(error, 0);
      EXPECT_EQ(tst::ReadFile(target), renamed ? bytes : "older");
      EXPECT_TRUE(tst::CopiesBeside(target).empty());
      if (renamed) {
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
        ASSERT_EQ(writer.replace(folder, target.filename().string(), "older"), 0);
      }
    }
  }
}

// Where /proc is not mounted (a chroot, an image being built) root's
// writers beside a file still replace it whole, with its mode, and leave
// no copy. (Each failed with no such file.)
TEST(SetupFiles, AWriteBesideAFileWorksWithoutProc) {
  for (const auto& writer : kRootWriters) {
    SCOPED_TRACE(writer.name);
    tst::TempDir_t dir;
    const fs::path folder = dir.Path("cache");
    fs::create_directories(folder);
    const fs::path target = folder / "trvxusb.sys";
    dir.Write("cache/trvxusb.sys", "older");
    const tst::WithoutProcRun_t run =
        tst::RunWithoutProc([&] { return writer.replace(folder, target.filename().string(), "driver"); });
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(tst::ReadFile(target), run.result == 0 ? "driver" : "older");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0644));
    EXPECT_TRUE(tst::CopiesBeside(target).empty());
  }
}

// Root's writers beside a file (a driver file in a cache others can write
// to, a rule) leave, when killed midway, a copy of the program's mark
// beside it; the next write of that file takes each such copy no writer
// holds, and keeps a live writer's copy, the copies of other files and
// every name that only looks like one: the shape of earlier versions
// (".<name>.<six letters>", no check, no lock: a user's file may have it),
// a wrong check, another ending, and a link of a copy's name. Nothing
// half-written stays after a write. (Each copy a killed writer left stayed
// for good.)
TEST(SetupFiles, AWriteBesideAFileTakesTheCopiesKilledWritersLeft) {
  for (const auto& writer : kRootWriters) {
    SCOPED_TRACE(writer.name);
    tst::TempDir_t dir;
    const fs::path folder = dir.Path("cache");
    fs::create_directories(folder);
    const std::string target = "trvxusb.sys";
    const auto copyOf = [](const std::string& name, const char* random) { return tst::PartialCopyName(name, random); };
    std::string wrongCheck = copyOf(target, "0a1b2c3d");
    wrongCheck[wrongCheck.size() - 5] = wrongCheck[wrongCheck.size() - 5] == '0' ? '1' : '0';
    const std::vector<std::string> taken = {copyOf(target, "0a1b2c3d"), copyOf(target, "zz00yy11")};
    const std::vector<std::string> kept = {
        ".trvxusb.sys.abc123",       // an earlier version's shape
        ".trvxusb.sys.backup.tmp",   // a user's name
        wrongCheck,                  // the check fails
        copyOf("trvxgen.sys", "0a1b2c3d"),  // another file's copy
        copyOf(target, "0a1b2c3d").substr(0, 25) + ".bak",
    };
    for (const std::string& name : taken) dir.Write("cache/" + name, "left");
    for (const std::string& name : kept) dir.Write("cache/" + name, "the user's");
    dir.Write("mine", "kept");
    const std::string linked = copyOf(target, "99999999");
    fs::create_symlink(dir.Path("mine"), folder / linked);
    // A writer at work on the same file: its copy is held locked.
    const std::string live = copyOf(target, "11111111");
    dir.Write("cache/" + live, "live");
    const int held = ::open((folder / live).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    ASSERT_EQ(writer.replace(folder, target, "driver"), 0);
    std::set<std::string> want(kept.begin(), kept.end());
    want.insert({target, linked, live});
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, want);
    EXPECT_EQ(tst::ReadFile(folder / target), "driver");
    for (const std::string& name : kept) EXPECT_EQ(tst::ReadFile(folder / name), "the user's") << name;
    EXPECT_EQ(tst::ReadFile(folder / live), "live");
    EXPECT_EQ(tst::ReadFile(dir.Path("mine")), "kept");
    // Its writer gone, the copy goes at the next write.
    ::close(held);
    ASSERT_EQ(writer.replace(folder, target, "driver 2"), 0);
    want.erase(live);
    left.clear();
    for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, want);
    EXPECT_EQ(tst::ReadFile(folder / target), "driver 2");
  }
}

}  // namespace
