#include "ChangingInput.h"
#include "GLO_Exception.h"
#include "WIN_CommitClaim.h"
#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "TempDir.h"
#include "WIN_InputFile.h"
#include "syserr.h"
#include "WIN_MappedFile.h"
#include "WIN_SiblingTempFile.h"
#include "WIN_SiblingTempFileTesting.h"
#include "WIN_StructuredException.h"
#include "PartialCopyNames.h"
#include "ProcessStart.h"
#include "WithoutProc.h"
#include "WriteStages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zr-win-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::wstring Path(const char* name) const { return (m_dir / name).wstring(); }
  std::filesystem::path m_dir;
};

// A replacement ends with its rename and a sync of the folder that holds
// the target: the rename is a change of the folder, which must reach the
// medium too. A sync that fails fails the replacement with its error (the
// target is replaced by then); a rename that fails asks for no sync. The
// temporary file beside a target moves in the same way, and the real sync
// works on an ordinary folder.
TEST_F(FileTest, RenameIntoPlaceSyncsTheTargetsFolder) {
  const auto write = [&](const char* name, const char* text) { std::ofstream(m_dir / name) << text; };
  const auto read = [&](const char* name) {
    std::ifstream in(m_dir / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::vector<std::string> synced;
  int failWith = 0;
  win::SetFolderSyncForTests([&](const std::string& folder) {
    synced.push_back(folder);
    return failWith;
  });
  struct Restore_t {
    ~Restore_t() { win::SetFolderSyncForTests(nullptr); }
  } restore;
  const std::vector<std::string> folder{m_dir.string()};
  write("a", "old");
  write("a.new", "new");
  EXPECT_TRUE(win::RenameIntoPlace((m_dir / "a.new").string(), (m_dir / "a").string()));
  EXPECT_EQ(read("a"), "new");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "a.new"));
  EXPECT_EQ(synced, folder);

  synced.clear();
  failWith = EIO;
  write("b.new", "new");
  errno = 0;
  EXPECT_FALSE(win::RenameIntoPlace((m_dir / "b.new").string(), (m_dir / "b").string()));
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(synced, folder);

  synced.clear();
  failWith = 0;
  EXPECT_FALSE(win::RenameIntoPlace((m_dir / "gone").string(), (m_dir / "c").string()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(synced.empty());

  {
    win::SiblingTempFile_t temp(Path("d"));
    std::ofstream(std::filesystem::path(temp.GetPath())) << "moved";
    temp.MoveTo(Path("d"));
  }
  EXPECT_EQ(read("d"), "moved");
  EXPECT_EQ(synced, folder);

  win::SetFolderSyncForTests(nullptr);
  write("e.new", "real");
  EXPECT_TRUE(win::RenameIntoPlace((m_dir / "e.new").string(), (m_dir / "e").string()));
  EXPECT_EQ(read("e"), "real");
}

// Every replacement syncs the new file before its rename: at the sync the
// older file still lies at the name and the new one is whole beside it,
// and a sync that fails stops the rename with its error, the older file as
// it was and the new one left to its writer, with no folder synced. So it
// goes for a file renamed by its path, a partial copy (synced through its
// own open file) and a temporary file beside its target. (Only the folder
// was synced, after the rename: a power cut then could lose both files.)
TEST_F(FileTest, AReplacementSyncsTheNewFileBeforeItsRename) {
  const auto write = [&](const std::string& path, const char* text) { std::ofstream(path) << text; };
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::vector<std::string> folders;
  win::SetFolderSyncForTests([&](const std::string& folder) {
    folders.push_back(folder);
    return 0;
  });
  struct Restore_t {
    ~Restore_t() {
      win::SetFolderSyncForTests(nullptr);
      win::SetFileSyncForTests(nullptr);
    }
  } restore;
  const struct {
    const char* name;
    // Writes "new" beside the target and puts it in place; the path it was
    // written under, and whether it was put in place.
    std::function<bool(const std::string& target, std::string& written)> replace;
  } cases[] = {
      {"renamed by its path",
       [&](const std::string& target, std::string& written) {
         written = target + ".new";
         write(written, "new");
         return win::RenameIntoPlace(written, target);
       }},
      {"a partial copy",
       [&](const std::string& target, std::string& written) {
         win::PartialCopy_t copy;
         if (copy.Make(target) != 0 || copy.Write("new", 3) != 0) return false;
         written = copy.GetPath();
         errno = copy.Commit();
         return errno == 0;
       }},
      {"a temporary file beside its target",
       [&](const std::string& target, std::string& written) {
         win::SiblingTempFile_t temp(win::FromFileSystemPath(target));
         written = win::FileSystemPath(temp.GetPath());
         write(written, "new");
         try {
           temp.MoveTo(win::FromFileSystemPath(target));
           return true;
         } catch (const win::FileError_t& e) {
           errno = e.GetCode() == syserr::FromErrno(EIO) ? EIO : 0;
           return false;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = (m_dir / "a").string();
    write(target, "old");
    struct Seen_t {
      std::string file, atTarget, synced;
    };
    std::vector<Seen_t> seen;
    int failWith = 0;
    win::SetFileSyncForTests([&](int fd, const std::string& file) {
      char bytes[16] = {};
      const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
      seen.push_back({file, read(target), std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0)});
      return failWith;
    });
    folders.clear();
    std::string written;
    EXPECT_TRUE(c.replace(target, written));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].file, written);
    EXPECT_EQ(seen[0].atTarget, "old");
    EXPECT_EQ(seen[0].synced, "new");
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(folders, std::vector<std::string>{m_dir.string()});

    write(target, "old");
    seen.clear();
    folders.clear();
    failWith = EIO;
    errno = 0;
    EXPECT_FALSE(c.replace(target, written));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(read(target), "old");
    EXPECT_TRUE(folders.empty());
    std::filesystem::remove(written);
    win::SetFileSyncForTests(nullptr);
  }
}

// A replacement given a claim renames only once it has won it, after the
// new file's sync: a cancel that came first, during that sync too (the slow
// step on a card, where the user presses Cancel), keeps the older file, and
// no later replacement of the same job claims after it. A cancel that comes
// once the claim was won is told so: the new file stands. So it goes for a
// file renamed by its path, a partial copy and a temporary file beside its
// target.
TEST_F(FileTest, AReplacementRenamesOnlyOnceItHasWonTheCancelsClaim) {
  const auto write = [&](const std::string& path, const char* text) { std::ofstream(path) << text; };
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct Restore_t {
    ~Restore_t() { win::SetFileSyncForTests(nullptr); }
  } restore;
  const struct {
    const char* name;
    // Writes "new" beside the target and puts it in place under the claim.
    std::function<bool(const std::string& target, const win::CommitClaim_t& claim)> replace;
  } cases[] = {
      {"renamed by its path",
       [&](const std::string& target, const win::CommitClaim_t& claim) {
         write(target + ".new", "new");
         const bool moved = win::RenameIntoPlace(target + ".new", target, &claim);
         std::filesystem::remove(target + ".new");
         return moved;
       }},
      {"a partial copy",
       [&](const std::string& target, const win::CommitClaim_t& claim) {
         win::PartialCopy_t copy;
         if (copy.Make(target) != 0 || copy.Write("new", 3) != 0) return false;
         errno = copy.Commit(win::ClaimOf(&claim));
         return errno == 0;
       }},
      {"a temporary file beside its target",
       [&](const std::string& target, const win::CommitClaim_t& claim) {
         win::SiblingTempFile_t temp(win::FromFileSystemPath(target));
         write(win::FileSystemPath(temp.GetPath()), "new");
         try {
           temp.MoveTo(win::FromFileSystemPath(target), &claim);
           return true;
         } catch (const glo::Terminate_t&) {
           errno = ECANCELED;
           return false;
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = (m_dir / "poi.vlx").string();
    write(target, "old");
    {
      // Cancelled while the new file is synced.
      const win::CommitClaim_t claim;
      bool cancelStood = false;
      win::SetFileSyncForTests([&](int, const std::string&) {
        cancelStood = claim.Cancel();
        return 0;
      });
      errno = 0;
      EXPECT_FALSE(c.replace(target, claim));
      EXPECT_EQ(errno, ECANCELED);
      EXPECT_TRUE(cancelStood);
      EXPECT_EQ(read(target), "old");
      EXPECT_FALSE(claim.IsCommitted());
      // Nothing of the job comes after: not even another file of it.
      win::SetFileSyncForTests(nullptr);
      EXPECT_FALSE(c.replace(target, claim));
      EXPECT_EQ(read(target), "old");
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1) << "a copy was left";
    }
    {
      // Won before the cancel: the new file is in place, and the cancel learns so.
      const win::CommitClaim_t claim;
      EXPECT_TRUE(c.replace(target, claim));
      EXPECT_EQ(read(target), "new");
      EXPECT_FALSE(claim.Cancel());
      EXPECT_TRUE(claim.IsCommitted());
    }
  }
}

// A writer killed midway leaves its partial copy beside the target; the
// next copy of that target removes it, and nothing else: not the copy of a
// writer still at work, nor any file, folder or link of another name, nor
// a file of the shape copies had before they bore a check. A copy its
// owner may write but not read goes too: its lock is asked for on a
// descriptor open for writing, which a network file system requires.
TEST_F(FileTest, APartialCopyNoWriterHasGoesAtTheNextCopyOfItsTarget) {
  const std::string target = (m_dir / "poi.vlx").string();
  const auto partials = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
      const std::string name = e.path().filename().string();
      if (tst::IsPartialCopyName(name, "poi.vlx") && std::filesystem::is_regular_file(e.symlink_status())) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  win::PartialCopy_t live;
  ASSERT_EQ(live.Make(target), 0);
  const std::vector<std::string> liveOnly = partials();
  ASSERT_EQ(liveOnly.size(), 1u);
  const auto leaveAKilledCopy = [&](bool writeOnly) {
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
      win::PartialCopy_t copy;
      const bool made = copy.Make(target) == 0 && copy.Write("half", 4) == 0 &&
                        (!writeOnly || ::chmod(copy.GetPath().c_str(), 0200) == 0);
      ::_exit(made ? 0 : 1);  // as a kill ends it: nothing cleared
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(partials().size(), 2u);
  };

  // The check of a copy's name with one digit changed.
  std::string badCheck = tst::PartialCopyName("poi.vlx", "k3j9x0qa");
  badCheck[badCheck.size() - 5] = badCheck[badCheck.size() - 5] == 'z' ? 'y' : 'z';
  // A user's files, a folder and a link of shapes near a partial copy's,
  // and copies of the shape of earlier versions.
  const std::string others[] = {"poi.vlx.backup",
                                "poi.vlx.Ab12Cd",
                                ".poi.vlx.Ab12Cd",
                                "poi.vlx.Ab12Cd.tmp",
                                ".poi.vlx.Ab12Cd.tmp",
                                ".poi.vlx.backup.tmp",
                                ".poi.vlx.k3j9x0.tmp",
                                ".poi.vlx.Ab12C.tmp",
                                ".poi.vlx.Ab_2Cd.tmp",
                                ".poi.vlx.Ab12Cd.tmpx",
                                ".other.vlx.Ab12Cd.tmp",
                                ".poi.vlx.Ab12Cde.tmp",
                                badCheck,
                                tst::PartialCopyName("other.vlx", "k3j9x0qa"),
                                tst::PartialCopyName("poi.vlx", "k3j9x0qa") + ".tmp"};
  for (const std::string& name : others) std::ofstream(m_dir / name) << "the user's";
  const std::string folder = tst::PartialCopyName("poi.vlx", "zx81yq00");
  std::filesystem::create_directory(m_dir / folder);
  std::ofstream(m_dir / folder / "inside") << "the user's";
  std::ofstream(m_dir / "elsewhere") << "the user's";
  const std::string link = tst::PartialCopyName("poi.vlx", "ln4ker00");
  std::filesystem::create_symlink(m_dir / "elsewhere", m_dir / link);

  const struct {
    const char* name;
    bool byACopy;
    bool writeOnly;
  } rows[] = {
      {"the next copy", true, false},
      {"a removal", false, false},
      {"a removal of a copy its owner may only write", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(leaveAKilledCopy(row.writeOnly));
    win::PartialCopy_t next;
    if (row.byACopy) {
      ASSERT_EQ(next.Make(target), 0);
    } else {
      win::RemovePartialCopies(target);
    }
    std::vector<std::string> expected = liveOnly;
    if (row.byACopy) expected.push_back(std::filesystem::path(next.GetPath()).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(partials(), expected);
    for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(m_dir / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(m_dir / folder / "inside"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir / link));
    EXPECT_TRUE(std::filesystem::exists(m_dir / "elsewhere"));
  }
  // The copy of the writer still at work is whole and becomes the target.
  ASSERT_EQ(live.Write("whole", 5), 0);
  ASSERT_EQ(live.Commit(), 0);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "whole");
  EXPECT_TRUE(partials().empty());
}

// Writers of the same target, each sweeping before it makes its copy, and
// a sweep that never stops beside them (two users saving into one shared
// folder): no copy is taken from its writer, whatever the moment the sweep
// comes between its making and its lock.
TEST_F(FileTest, ASweepRacingCopiesBeingMadeTakesNone) {
  const std::string target = (m_dir / "shared.gpx").string();
  constexpr int kWriters = 3;
  constexpr int kCopiesEach = 1000;
  std::atomic<bool> done{false};
  std::atomic<int> lost{0};
  std::thread sweep([&] {
    while (!done) win::RemovePartialCopies(target);
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kCopiesEach; ++i) {
        win::PartialCopy_t copy;
        struct stat held {};
        struct stat named {};
        const bool kept = copy.Make(target) == 0 && copy.Write("x", 1) == 0 && ::fstat(copy.Fd(), &held) == 0 &&
                          ::lstat(copy.GetPath().c_str(), &named) == 0 && named.st_ino == held.st_ino &&
                          named.st_size == 1;
        if (!kept) ++lost;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  done = true;
  sweep.join();
  EXPECT_EQ(lost, 0) << "copies lost of " << kWriters * kCopiesEach;
}

// A sweep that comes between a copy's making and its lock (another writer
// of the same target, the start's sweep of the program's files) finds no
// copy it could take: the copy is locked before it has its name. (Made
// under its name and locked after, it was taken, and its writer made
// another; a writer that went on with the one taken lost what it wrote.)
TEST_F(FileTest, ACopyIsLockedBeforeAnySweepCanSeeIt) {
  const std::string target = (m_dir / "poi.vlx").string();
  const struct {
    const char* name;
    std::function<int(win::PartialCopy_t& copy)> make;
  } forms[] = {
      {"by its path", [&](win::PartialCopy_t& copy) { return copy.Make(target); }},
      {"in an open folder",
       [&](win::PartialCopy_t& copy) {
         const int folder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         const int error = copy.MakeAt(folder, "poi.vlx");
         ::close(folder);
         return error;
       }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    int made = 0;
    win::SetCopyMadeForTests([&](int folder, const std::string& name) {
      ++made;
      win::RemovePartialCopies(target);
      for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
        win::RemoveAbandonedCopyAt(folder, e.path().filename().string());
      }
      EXPECT_EQ(name, "poi.vlx");
      return 0;
    });
    struct Restore_t {
      ~Restore_t() { win::SetCopyMadeForTests(nullptr); }
    } restore;
    win::PartialCopy_t copy;
    ASSERT_EQ(form.make(copy), 0);
    EXPECT_EQ(made, 1);
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(::fstat(copy.Fd(), &held), 0);
    ASSERT_EQ(::fstatat(AT_FDCWD, (m_dir / std::filesystem::path(copy.GetPath()).filename()).c_str(), &named, 0), 0);
    EXPECT_EQ(named.st_ino, held.st_ino);
    ASSERT_EQ(copy.Write("kept", 4), 0);
    ASSERT_EQ(copy.Commit(), 0);
    EXPECT_EQ(tst::ReadFile(target), "kept");
    EXPECT_TRUE(tst::CopiesBeside(target).empty());
  }
}

// Each stage of a write beside a file failing in turn, by its path and in
// an open folder: the error comes back, the older file stands (the whole
// new one once renamed, its folder's sync failing), and no copy is left.
TEST_F(FileTest, AWriteFailingAtAnyStageLeavesTheOlderFileAndNoCopy) {
  const std::filesystem::path target = m_dir / "maps.img";
  const std::string bytes(64 << 10, 'n');
  const struct {
    const char* name;
    std::function<int(win::PartialCopy_t& copy)> make;
  } forms[] = {
      {"by its path", [&](win::PartialCopy_t& copy) { return copy.Make(target.string()); }},
      {"in an open folder",
       [&](win::PartialCopy_t& copy) {
         const int folder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         const int error = copy.MakeAt(folder, "maps.img", 0640);
         ::close(folder);
         return error;
       }},
  };
  const std::map<tst::WriteStage_t, int> expected = {
      {tst::WriteStage_t::kMake, EIO},   {tst::WriteStage_t::kWrite, EFBIG},
      {tst::WriteStage_t::kSync, EIO},   {tst::WriteStage_t::kRename, ENOENT},
      {tst::WriteStage_t::kFolderSync, EIO},
  };
  for (const auto& form : forms) {
    for (const auto& row : tst::kWriteStages) {
      SCOPED_TRACE(std::string(form.name) + ", failing at " + row.name);
      std::ofstream(target, std::ios::binary | std::ios::trunc) << "older";
      int error = 0;
      bool placed = false;
      {
        const tst::WriteStages_t stages(m_dir, row.stage);
        win::PartialCopy_t copy;
        error = form.make(copy);
        if (error == 0) error = copy.Write(bytes.data(), bytes.size());
        if (error == 0) error = copy.Commit();
        placed = copy.Placed();
        EXPECT_TRUE(stages.Reached());
        EXPECT_EQ(placed, stages.Renamed());
      }
      EXPECT_EQ(error, expected.at(row.stage));
      EXPECT_EQ(tst::ReadFile(target), placed ? bytes : "older");
      EXPECT_TRUE(tst::CopiesBeside(target).empty());
    }
  }
}

// Where /proc is not mounted (a chroot, a sandbox, an image being built)
// the copy made without a name cannot be named through it: a copy is made
// under its name instead, whether the writer has the target's path, an
// open folder or only a path to write to. The write goes through, the
// older file is replaced with the mode asked, and neither a copy nor a
// descriptor is left. (Each failed with no such file, the older file kept.)
TEST_F(FileTest, AWriteBesideAFileWorksWithoutProc) {
  const std::filesystem::path target = m_dir / "maps.img";
  const std::string bytes(64 << 10, 'p');
  constexpr int kLeftOpen = 200;
  const struct {
    const char* name;
    std::function<int()> write;
    std::filesystem::perms mode;
  } forms[] = {
      {"by its path",
       [&] {
         win::PartialCopy_t copy;
         int error = copy.Make(target.string(), 0604);
         if (error == 0) error = copy.Write(bytes.data(), bytes.size());
         return error != 0 ? error : copy.Commit();
       },
       std::filesystem::perms(0604)},
      {"in an open folder",
       [&] {
         const int folder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         win::PartialCopy_t copy;
         int error = copy.MakeAt(folder, "maps.img", 0640);
         ::close(folder);
         if (error == 0) error = copy.Write(bytes.data(), bytes.size());
         return error != 0 ? error : copy.Commit();
       },
       std::filesystem::perms(0640)},
      {"by a writer with a path only",
       [&] {
         try {
           win::SiblingTempFile_t temp(target.wstring());
           std::ofstream(std::filesystem::path(temp.GetPath()), std::ios::binary) << bytes;
           temp.MoveTo(target.wstring());
           return 0;
         } catch (const win::Error_t& e) {
           return static_cast<int>(std::clamp<std::uint32_t>(e.GetCode(), 1, kLeftOpen - 1));
         }
       },
       std::filesystem::perms(0644)},
  };
  struct Umask_t {
    const mode_t was = ::umask(022);
    ~Umask_t() { ::umask(was); }
  } umask;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "older";
    const tst::WithoutProcRun_t run = tst::RunWithoutProc([&] {
      // Counted one by one: /proc/self/fd is not there to list them.
      const auto openCount = [] {
        int count = 0;
        for (int fd = 0; fd < 4096; ++fd) count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
        return count;
      };
      const int before = openCount();
      const int error = form.write();
      return error != 0 ? error : openCount() == before ? 0 : kLeftOpen;
    });
    if (!run.ran) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0) << (run.result == kLeftOpen ? "a descriptor left open" : "the error number");
    const bool written = run.result == 0 || run.result == kLeftOpen;
    EXPECT_TRUE(tst::ReadFile(target) == (written ? bytes : "older")) << "the older file " << (written ? "kept" : "lost");
    EXPECT_EQ(std::filesystem::status(target).permissions(), form.mode);
    EXPECT_TRUE(tst::CopiesBeside(target).empty());
  }
}

// The last step may be refused between the copy's sync and its rename (a
// cancel that won over the commit): the copy is on the medium by then, the
// older file still in place, and refused, the copy goes and the older file
// stands, with no folder synced; a claim won lets the rename go on. So it
// goes for a copy reached by its path too.
TEST_F(FileTest, AClaimRefusedAfterTheSyncKeepsTheOlderFile) {
  const std::filesystem::path target = m_dir / "poi.vlx";
  for (const bool won : {false, true}) {
    SCOPED_TRACE(won ? "won" : "refused");
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "older";
    const tst::WriteStages_t stages(m_dir);
    std::size_t syncedWhenAsked = 0;
    std::string atTargetWhenAsked;
    const auto claim = [&] {
      syncedWhenAsked = stages.synced.size();
      atTargetWhenAsked = tst::ReadFile(target);
      return won;
    };
    {
      win::PartialCopy_t copy;
      ASSERT_EQ(copy.Make(target.string()), 0);
      ASSERT_EQ(copy.Write("newer", 5), 0);
      EXPECT_EQ(copy.Commit(claim), won ? 0 : ECANCELED);
    }
    EXPECT_EQ(syncedWhenAsked, 1u);
    EXPECT_EQ(atTargetWhenAsked, "older");
    EXPECT_EQ(tst::ReadFile(target), won ? "newer" : "older");
    EXPECT_EQ(stages.foldersSynced.size(), won ? 1u : 0u);
    EXPECT_TRUE(tst::CopiesBeside(target).empty());

    std::ofstream(target, std::ios::binary | std::ios::trunc) << "older";
    win::SiblingTempFile_t temp(target.wstring());
    std::ofstream(std::filesystem::path(temp.GetPath()), std::ios::binary) << "by path";
    const win::CommitClaim_t cancel;
    if (won) {
      temp.MoveTo(target.wstring(), &cancel);
    } else {
      EXPECT_TRUE(cancel.Cancel());
      EXPECT_THROW(temp.MoveTo(target.wstring(), &cancel), glo::Terminate_t);
    }
    EXPECT_EQ(tst::ReadFile(target), won ? "by path" : "older");
    EXPECT_TRUE(tst::CopiesBeside(target).empty());
  }
}

// A file under a new name of its own (errors kept beside a log) never
// takes the place of one that lies there already: that one stays whole
// and the copy goes. Put in place, the file is still locked by its writer.
TEST_F(FileTest, ANewNameNeverTakesAnotherFilesPlace) {
  const std::filesystem::path target = m_dir / ".kept-Ab12Cd";
  std::ofstream(target, std::ios::binary) << "another's";
  {
    win::PartialCopy_t copy;
    ASSERT_EQ(copy.Make(target.string(), 0600), 0);
    ASSERT_EQ(copy.Write("mine", 4), 0);
    EXPECT_EQ(copy.Commit({}, win::PartialCopy_t::Over_t::kNeverReplace), EEXIST);
    EXPECT_FALSE(copy.Placed());
    EXPECT_EQ(copy.Release(), -1);
  }
  EXPECT_EQ(tst::ReadFile(target), "another's");
  EXPECT_TRUE(tst::CopiesBeside(target).empty());

  std::filesystem::remove(target);
  win::PartialCopy_t copy;
  ASSERT_EQ(copy.Make(target.string(), 0600), 0);
  ASSERT_EQ(copy.Write("mine", 4), 0);
  ASSERT_EQ(copy.Commit({}, win::PartialCopy_t::Over_t::kNeverReplace), 0);
  const int kept = copy.Release();
  ASSERT_GE(kept, 0);
  EXPECT_EQ(tst::ReadFile(target), "mine");
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0600));
  const int other = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(kept);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

// A target's name too long to take the mark beside it is cut in its copy's
// name, between characters, and the mark kept whole: the copy is made, and
// swept once left, and a copy of another long name that begins alike stays.
TEST_F(FileTest, ACopyOfALongNameIsCutToKeepItsMark) {
  const std::string e = "\xC3\xA9";  // two bytes
  const struct {
    const char* name;
    std::string target;
  } rows[] = {
      {"short enough", std::string(234, 'a')},
      {"a byte too long", std::string(235, 'b')},
      {"as long as a name may be", std::string(255, 'c')},
      {"a character across the cut", std::string(233, 'd') + e + std::string(20, 'd')},
      {"two-byte characters, one across the cut", [&] {
         std::string t = "a";
         while (t.size() < 253) t += e;
         return t;
       }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path folder = m_dir / std::to_string(&row - rows);
    std::filesystem::create_directory(folder);
    const std::string target = (folder / row.target).string();
    std::string sibling = row.target;
    sibling.back() = sibling.back() == 'x' ? 'y' : 'x';
    const std::string siblings = tst::PartialCopyName(sibling, "s1b11ng0");
    std::ofstream(folder / siblings) << "another target's copy";
    ASSERT_TRUE(std::filesystem::exists(folder / siblings));

    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
      win::PartialCopy_t copy;
      ::_exit(copy.Make(target) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_EQ(status, 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name != siblings) left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(tst::IsPartialCopyName(left[0], row.target)) << left[0];

    win::PartialCopy_t copy;
    ASSERT_EQ(copy.Make(target), 0);
    EXPECT_TRUE(tst::IsPartialCopyName(std::filesystem::path(copy.GetPath()).filename().string(), row.target));
    EXPECT_FALSE(std::filesystem::exists(folder / left[0]));
    EXPECT_TRUE(std::filesystem::exists(folder / siblings));
    ASSERT_EQ(copy.Commit(), 0);
    EXPECT_TRUE(std::filesystem::exists(target));
  }
}

TEST_F(FileTest, MissingFileGivesCodeTwoAndPath) {
  const std::wstring path = Path("missing.bin");
  try {
    win::File_t f(path, win::GENERIC_READ, win::OPEN_EXISTING);
    FAIL();
  } catch (const win::FileError_t& e) {
    EXPECT_EQ(e.GetCode(), 2u);
    EXPECT_EQ(e.GetPath(), path);
    EXPECT_EQ(e.GetMessage(),
              L"Windows Error Code: 2\nThe system cannot find the file specified.\r\nPath: " + path);
  }
}

TEST_F(FileTest, CreationDispositions) {
  const std::wstring path = Path("a.bin");
  {
    win::File_t f(path, win::GENERIC_WRITE, win::CREATE_NEW);
    EXPECT_EQ(f.Write("0123456789", 10), 10u);
  }
  EXPECT_THROW(win::File_t(path, win::GENERIC_WRITE, win::CREATE_NEW), win::FileError_t);
  {
    win::File_t f(path, win::GENERIC_READ, win::OPEN_ALWAYS);
    EXPECT_EQ(f.GetSize(), 10u);
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 10u);  // short read is not an error
    EXPECT_STREQ(buf, "0123456789");
  }
  {
    win::File_t f(path, win::GENERIC_READ | win::GENERIC_WRITE, win::OPEN_EXISTING);
    f.Truncate();
    EXPECT_EQ(f.GetSize(), 0u);
    f.Write("x", 1);
    EXPECT_EQ(f.GetSize(), 1u);  // written at the start
  }
  { win::File_t f(path, win::GENERIC_WRITE, win::CREATE_ALWAYS); }
  EXPECT_EQ(std::filesystem::file_size(m_dir / "a.bin"), 0u);
  EXPECT_THROW(win::File_t(m_dir.wstring(), win::GENERIC_READ, win::OPEN_EXISTING), win::FileError_t);
}

TEST_F(FileTest, WriteNeedsWriteAccess) {
  const std::wstring path = Path("r.bin");
  std::ofstream(m_dir / "r.bin") << "abc";
  win::File_t f(path, win::GENERIC_READ, win::OPEN_EXISTING);
  EXPECT_THROW(f.Write("x", 1), glo::Assert_t);
  EXPECT_THROW(f.Flush(), glo::Assert_t);
  EXPECT_EQ(std::filesystem::file_size(m_dir / "r.bin"), 3u);
}

TEST_F(FileTest, HandleCopiesAreIndependent) {
  std::ofstream(m_dir / "h.bin") << "abc";
  win::File_t f(Path("h.bin"), win::GENERIC_READ, win::OPEN_EXISTING);
  win::Handle_t original(win::Handle_t::Duplicate(f.GetHandle()));
  win::Handle_t copy(original);
  EXPECT_NE(copy.Get(), original.Get());
  original.Close();
  EXPECT_FALSE(original.IsValid());
  char c = 0;
  EXPECT_EQ(pread(copy.Get(), &c, 1, 1), 1);
  EXPECT_EQ(c, 'b');
}

TEST_F(FileTest, MappedViewReadsWholeFile) {
  std::ofstream(m_dir / "m.bin") << "mapped text";
  win::File_t f(Path("m.bin"), win::GENERIC_READ, win::OPEN_EXISTING);
  win::MappedFile_t mapping(f);
  win::MappedFileView_t view;
  view.Map(mapping, win::FILE_MAP_READ, 0, 0, 0);
  EXPECT_EQ(std::string(static_cast<const char*>(view.GetAddress()), view.GetSize()), "mapped text");
  EXPECT_THROW(view.Map(mapping, win::FILE_MAP_READ, 0, 0, 0), glo::Assert_t);
  view.Unmap();
  EXPECT_EQ(view.GetAddress(), nullptr);

  std::ofstream(m_dir / "empty.bin");
  win::File_t empty(Path("empty.bin"), win::GENERIC_READ, win::OPEN_EXISTING);
  win::MappedFile_t emptyMapping(empty);
  EXPECT_THROW(view.Map(emptyMapping, win::FILE_MAP_READ, 0, 0, 0), win::Error_t);
}

// Another process cuts a mapped file short: the pages past its new end read
// as zeros, on the thread that reads them, never as a bus error that ends
// the program, and the mapping says it found them. Pages still in the file
// read as the file has them.
TEST_F(FileTest, AMappedFileCutShortReadsZerosAndSaysSo) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string bytes(3 * page + 10, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  for (const std::size_t cutTo : {page, std::size_t{0}, 3 * page - 1, bytes.size()}) {
    SCOPED_TRACE(cutTo);
    std::ofstream(m_dir / "m.bin", std::ios::binary) << bytes;
    win::File_t f(Path("m.bin"), win::GENERIC_READ, win::OPEN_EXISTING);
    win::MappedFile_t mapping(f);
    win::MappedFileView_t view;
    view.Map(mapping, win::FILE_MAP_READ, 0, 0, 0);
    ASSERT_EQ(::truncate((m_dir / "m.bin").c_str(), static_cast<off_t>(cutTo)), 0);
    std::string seen;
    std::thread reader([&] { seen.assign(static_cast<const char*>(view.GetAddress()), view.GetSize()); });
    reader.join();
    // Up to the end of the page the file now ends in, its bytes (zeros
    // past the end within that page); beyond, zeros.
    const std::size_t kept = (cutTo + page - 1) / page * page;
    std::string expected = bytes.substr(0, cutTo);
    expected.resize(bytes.size(), '\0');
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(view.WasCut(), kept < bytes.size());
  }
  // A later mapping of the same pages reads the file again.
  std::ofstream(m_dir / "m.bin", std::ios::binary) << bytes;
  win::File_t f(Path("m.bin"), win::GENERIC_READ, win::OPEN_EXISTING);
  const win::GuardedMapping_t whole(f.GetHandle(), 0, bytes.size());
  ASSERT_TRUE(whole.IsMapped());
  EXPECT_EQ(std::string(static_cast<const char*>(whole.GetAddress()), whole.GetSize()), bytes);
  EXPECT_FALSE(whole.WasCut());
}

// The handlers for bus errors keep a disposition the program started with
// (or set itself before them): a bus error another process sends to a
// program started with it ignored stays ignored, whichever of the fault
// translator and the mapping guard came first, and a cut mapping still
// reads zeros.
TEST_F(FileTest, ASentBusErrorIgnoredAtStartStaysIgnored) {
  const std::filesystem::path path = m_dir / "m.bin";
  const auto sentThenCut = [&path](bool translatorFirst) {
    if (translatorFirst) win::InstallStructuredExceptionTranslator();
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::ofstream(path, std::ios::binary) << std::string(2 * page, 'x');
    win::File_t f(path.wstring(), win::GENERIC_READ, win::OPEN_EXISTING);
    const win::GuardedMapping_t mapping(f.GetHandle(), 0, 2 * page);
    ::kill(::getpid(), SIGBUS);
    [[maybe_unused]] const int cut = ::truncate(path.c_str(), 0);
    const char last = static_cast<const volatile char*>(mapping.GetAddress())[2 * page - 1];
    return last == 0 && mapping.WasCut() ? 0 : 1;
  };
  for (const bool translatorFirst : {false, true}) {
    SCOPED_TRACE(translatorFirst ? "the translator first" : "the guard alone");
    {
      tst::StartShape_t start;
      start.Ignoring(SIGBUS);
      ZR_EXPECT_STARTED(sentThenCut(translatorFirst));
    }
    ZR_EXPECT_STARTED((::signal(SIGBUS, SIG_IGN), sentThenCut(translatorFirst)));
  }
}

// Outside input is opened without waiting and taken only as a regular file
// within its bound.
TEST_F(FileTest, InputFilesAreRegularAndBounded) {
  std::ofstream(m_dir / "ok.txt") << "12345";
  EXPECT_EQ(win::ReadInputFile(Path("ok.txt"), 5), "12345");
  std::filesystem::create_symlink(m_dir / "ok.txt", m_dir / "link.txt");
  EXPECT_EQ(win::ReadInputFile(Path("link.txt"), 100), "12345");
  ASSERT_EQ(mkfifo((m_dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", m_dir / "zero");
  std::filesystem::create_directory(m_dir / "folder");
  struct Case {
    const char* name;
    std::uint64_t bound;
    std::uint32_t code;
  } const cases[] = {
      {"ok.txt", 4, syserr::kInvalidData},        // larger than the bound
      {"pipe", 100, syserr::kAccessDenied},       // would wait for a writer
      {"zero", 100, syserr::kAccessDenied},       // a device behind a link: never ends
      {"folder", 100, syserr::kAccessDenied},
      {"missing", 100, syserr::kFileNotFound},
  };
  for (const Case& c : cases) {
    try {
      win::ReadInputFile(Path(c.name), c.bound);
      ADD_FAILURE() << c.name;
    } catch (const win::FileError_t& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.name;
      EXPECT_EQ(e.GetPath(), Path(c.name));
    }
  }
  EXPECT_THROW(win::OpenInputFile(Path("pipe"), 100), win::FileError_t);
}

std::size_t FilesIn(const std::wstring& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(win::FileSystemPath(folder))) ++n;
  return n;
}

// A file another program writes while it is read is told as changed once
// the read is over, however it was written and whether the write came
// before the last read or after it; one renamed away, replaced under its
// name or given other rights keeps what was read whole.
TEST_F(FileTest, AFileWrittenWhileItIsReadIsTold) {
  const std::string old = "1,2,old\n3,4,old\n";
  const std::filesystem::path path = m_dir / "points.csv";
  struct Case {
    const char* name;
    std::function<void()> change;
    bool changed;
  } const cases[] = {
      {"same size in place, times set back", [&] { tst::WriteInPlace(path, "5,6,new\n7,8,new\n"); }, true},
      {"one byte in place", [&] { tst::WriteInPlace(path, "9"); }, true},
      {"cut", [&] { tst::CutTo(path, old.size() / 2); }, true},
      {"emptied", [&] { tst::CutTo(path, 0); }, true},
      {"appended", [&] { tst::Append(path, "5,6,new\n"); }, true},
      {"not written", [] {}, false},
      {"renamed away, another saved in its place",
       [&] {
         std::filesystem::rename(path, m_dir / "points.bak");
         std::ofstream(path) << "5,6,new\n7,8,new\n";
       },
       false},
      {"other rights", [&] { std::filesystem::permissions(path, std::filesystem::perms::owner_read); }, false},
  };
  for (const Case& c : cases) {
    for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{old.size()}}) {
      SCOPED_TRACE(std::string(c.name) + (from == 0 ? ", after the first read" : ", after the last read"));
      std::filesystem::remove(m_dir / "points.bak");
      std::filesystem::remove(path);
      std::ofstream(path) << old;
      const tst::ChangingInput_t file(path.wstring(), 1000, from, c.change);
      std::string read;
      char block[4];
      for (std::size_t n = 0; (n = file.ReadAt(block, sizeof block, read.size())) > 0;) read.append(block, n);
      ASSERT_TRUE(file.HasChangedTheFile());
      EXPECT_EQ(file.HasChanged(), c.changed);
      EXPECT_EQ(file.HasChanged(), c.changed) << "asked again";
      if (!c.changed) {
        EXPECT_EQ(read, old);
      }
      // The whole file in one read goes through the same check.
      std::filesystem::remove(path);
      std::ofstream(path) << old;
      const tst::ChangingInput_t whole(path.wstring(), 1000, from, c.change);
      try {
        EXPECT_EQ(win::ReadInputFile(whole), old);
        EXPECT_FALSE(c.changed);
      } catch (const win::FileError_t& e) {
        EXPECT_TRUE(c.changed);
        EXPECT_EQ(e.GetCode(), syserr::kSharingViolation);
        EXPECT_EQ(e.GetPath(), path.wstring());
      }
      // So does a copy made to be read at leisure; none stays of a changed file.
      std::filesystem::remove(path);
      std::ofstream(path) << old;
      const tst::ChangingInput_t copied(path.wstring(), 1000, from, c.change);
      const std::size_t before = FilesIn(win::GetProductTempFolder());
      try {
        const std::unique_ptr<win::SmartTempFile_t> copy = win::CopyInputFile(copied);
        EXPECT_EQ(tst::ReadFile(win::FileSystemPath(copy->GetName())), old);
        EXPECT_FALSE(c.changed);
      } catch (const win::FileError_t& e) {
        EXPECT_TRUE(c.changed);
        EXPECT_EQ(e.GetCode(), syserr::kSharingViolation);
      }
      EXPECT_EQ(FilesIn(win::GetProductTempFolder()), before);
    }
  }
}

TEST(WinErrors, KindsCarryTheirDetail) {
  const win::DeviceNotReadyError_t nr(GLO_HERE, L"/media/card", 21);
  EXPECT_EQ(nr.GetPath(), L"/media/card");
  EXPECT_EQ(nr.GetMessage(), L"Windows Error Code: 21\nThe device is not ready.\r\nPath: /media/card");
  const win::FileNotFound_t nf(GLO_HERE, L"/x/y.csv");
  EXPECT_EQ(nf.GetMessage(), L"/x/y.csv");
  EXPECT_TRUE(nf.GetSubId().empty());
  const win::RegException_t re(GLO_HERE, L"Units");
  EXPECT_EQ(re.GetMessage(), L"Reg name: 'Units'; ");
}

}  // namespace
