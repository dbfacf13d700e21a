// Maps databases over hand-built image files and folders, the file medium
// with its insert-disk prompting, the openers and the reader's result codes.
#include "DSK_Directory.h"
#include "DSK_Disk.h"
#include "DSK_File.h"
#include "DSK_Media.h"
#include "DSK_Partition.h"
#include "ChangingInput.h"
#include "CountingMedia.h"
#include "CpuTime.h"
#include "DescriptorLimit.h"
#include "DiskImageBytes.h"
#include "FIL_FileError.h"
#include "MDB_Eplt.h"
#include "MPL_BundleFile.h"
#include "MPL_DescriptorsTesting.h"
#include "MPL_Exception.h"
#include "MPL_FileMedia.h"
#include "MPL_MapsDatabaseImage.h"
#include "MPL_OpenMapsDatabase.h"
#include "ScriptedMessageBox.h"
#include "TDB_Family.h"
#include "TDB_Product.h"
#include "FakeClock.h"
#include "HeapPeak.h"
#include "TempDir.h"
#include "WIN_Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::wstring>;

// ---- reader result codes ----

TEST(MdbResult, KindsDecideWhichCodesFail) {
  struct Case {
    int code, kind;
    bool throws;
  } cases[] = {{0, 0, false}, {0, 2, false}, {3, 1, false}, {4, 1, false}, {3, 0, true},
               {5, 1, true},  {2, 2, false}, {1, 2, true},  {1, 1, true},  {7, 0, true}};
  for (const Case& c : cases) {
    bool threw = false;
    try {
      mpl::CheckMdbResult(c.code, GLO_HERE, c.kind);
    } catch (const mpl::MdbException_t&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws) << "code " << c.code << " kind " << c.kind;
  }
}

TEST(MdbResult, TextNamesTheMapAndTheCode) {
  const std::uint32_t map = 7;
  try {
    mpl::CheckMdbResult(5, GLO_HERE, 0, &map);
    FAIL();
  } catch (const mpl::MdbException_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Map: 7\nError code: 5\n");
    EXPECT_EQ(e.GetSubId(), "5");
  }
}

// ---- handle ----

class CountingDb_t : public mpl::MapsDatabaseImpl_t {
 public:
  explicit CountingDb_t(std::wstring location) : m_location(std::move(location)) { ++s_alive; }
  CountingDb_t(const CountingDb_t& other) : mpl::MapsDatabaseImpl_t(), m_location(other.m_location) { ++s_alive; }
  ~CountingDb_t() override { --s_alive; }
  MapsDatabaseImpl_t* Clone() const override { return new CountingDb_t(*this); }
  void CopyFileToImage(const std::wstring&, dsk::Directory_t&) override {}
  void CopyFileOut(const std::wstring&, const std::wstring&) override {}
  bool Exists(const std::wstring& name) override { return name == L"A"; }
  Names& GetAllFiles(Names& n) override { return n; }
  Names& GetMapFiles(Names& n) override { return n; }
  Names& GetMdrFiles(Names& n) override { return n; }
  Names& GetSrtFiles(Names& n) override { return n; }
  fil::FilePtr_t Open(const std::wstring&) override { return {}; }
  const std::wstring& GetLocation() const override { return m_location; }
  std::uint8_t GetFlag() const override { return 1; }
  bool HasContainerFiles() override { return false; }
  static inline int s_alive = 0;

 private:
  std::wstring m_location;
};

TEST(MapsDatabaseHandle, CopiesAreIndependentAndEmptyHandlesAssert) {
  {
    mpl::MapsDatabase_t a{CountingDb_t(L"one")};
    EXPECT_EQ(CountingDb_t::s_alive, 1);
    auto* b = new mpl::MapsDatabase_t(a);
    EXPECT_EQ(CountingDb_t::s_alive, 2);
    delete b;
    EXPECT_EQ(a.GetLocation(), L"one");
    EXPECT_TRUE(a.Exists(L"A"));
    // Assigned to itself (through a second name, as a caller's code does).
    const mpl::MapsDatabase_t& same = a;
    a = same;
    EXPECT_EQ(CountingDb_t::s_alive, 1);
    mpl::FileLocation_t location{a, L"", 3};
    EXPECT_EQ(CountingDb_t::s_alive, 2);
    a = mpl::MapsDatabase_t();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_THROW(a.GetLocation(), glo::Assert_t);
    EXPECT_THROW(a.Exists(L"A"), glo::Assert_t);
    EXPECT_EQ(location.database.GetLocation(), L"one");
  }
  EXPECT_EQ(CountingDb_t::s_alive, 0);
}

// ---- file medium and prompting ----

struct ScriptedPrompter_t : dsk::MediaPrompterIntf_t {
  ScriptedPrompter_t(std::vector<std::pair<std::wstring, std::wstring>>* s, std::vector<int> a = {},
                     std::function<void()> ok = {})
      : seen(s), answers(std::move(a)), onOk(std::move(ok)) {}
  std::vector<std::pair<std::wstring, std::wstring>>* seen;
  std::vector<int> answers;
  std::function<void()> onOk;
  int Prompt(const std::wstring& text, const std::wstring& drive) override {
    seen->emplace_back(text, drive);
    const int answer = answers.empty() ? 2 : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    if (answer == 1 && onOk) onOk();
    return answer;
  }
};

// Every path lies on one drive of the given type.
struct DriveProbe_t {
  explicit DriveProbe_t(unsigned type, std::wstring name = L"/media/disc") {
    dsk::MediaResolver_t::SetDriveProbe([=](const std::wstring&) { return dsk::MediaResolver_t::Drive_t{name, type}; });
  }
  ~DriveProbe_t() { dsk::MediaResolver_t::SetDriveProbe(nullptr); }
};

constexpr unsigned kFixed = 3, kRemovable = 2, kCdRom = 5;

mpl::FileMedia_t* OpenMedia(const std::wstring& path, const std::wstring& prompt, ScriptedPrompter_t* prompter,
                            thr::Event_t terminate = thr::Event_t(true, false), bool readOnly = true) {
  return new mpl::FileMedia_t(mpl::FileMedia_t::Params_t{
      path, readOnly, prompt, glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(prompter), terminate});
}

TEST(FileMedia, MissingFileFailsAtOnceUnlessOnARemovableDriveWithAPrompt) {
  const tst::TempDir_t dir;
  const std::wstring path = dir.WPath("gone.img");
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  struct Case {
    unsigned type;
    std::wstring prompt;
  } failAtOnce[] = {{kFixed, L"Insert %s"}, {kCdRom, L""}, {kRemovable, L""}};
  for (const Case& c : failAtOnce) {
    DriveProbe_t probe(c.type);
    EXPECT_THROW(OpenMedia(path, c.prompt, new ScriptedPrompter_t(&seen)), win::FileNotFound_t);
  }
  EXPECT_TRUE(seen.empty());

  DriveProbe_t probe(kCdRom, L"/media/disc");
  try {
    OpenMedia(path, L"Put it in %s", new ScriptedPrompter_t(&seen, {2}));
    FAIL();
  } catch (const fil::MediaUnavailable_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Drive: /media/disc");
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, L"Put it in %s");
  EXPECT_EQ(seen[0].second, L"/media/disc");

  // OK after the disc is back: the retry opens it.
  seen.clear();
  glo::SmartPtr_t<mpl::FileMedia_t> media(
      OpenMedia(path, L"x", new ScriptedPrompter_t(&seen, {1}, [&] { dir.Write("gone.img", "abc"); })));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(media->GetSize(), 3u);
}

// A file that cannot be opened for want of descriptors is there all the
// same: nobody is asked to insert its disc, and the error says why. (The
// open and the error are met once first, with descriptors to spare, and
// the error is looked at once they are back: the sanitizers check a type
// through a pipe of their own the first time they meet it.)
TEST(FileMedia, WantOfDescriptorsIsNoMissingDisc) {
  const tst::TempDir_t dir;
  dir.Write("f.img", "0123");
  const std::wstring path = dir.WPath("f.img");
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  for (const unsigned type : {kCdRom, kFixed}) {
    DriveProbe_t probe(type);
    EXPECT_EQ(glo::SmartPtr_t<mpl::FileMedia_t>(OpenMedia(path, L"Put it in %s", new ScriptedPrompter_t(&seen)))
                  ->GetSize(),
              4u);
    EXPECT_THROW(throw mpl::OutOfDescriptors_t(GLO_HERE, path), mpl::OutOfDescriptors_t);
    const std::exception_ptr failure = mpltest::FailureWithoutDescriptors([&] {
      glo::SmartPtr_t<mpl::FileMedia_t> media(OpenMedia(path, L"Put it in %s", new ScriptedPrompter_t(&seen, {2})));
    });
    try {
      if (failure) std::rethrow_exception(failure);
      ADD_FAILURE() << "opened";
    } catch (const mpl::OutOfDescriptors_t& e) {
      EXPECT_EQ(e.GetPath(), path);
      EXPECT_EQ(e.GetMessage().find(L"The map file " + path + L" could not be opened"), 0u) << e.GetMessage();
    }
  }
  EXPECT_TRUE(seen.empty());
}

// An image rewritten in place (its size and time kept) while its descriptor
// is held, read on at the next block a reader misses: refused in the words
// of a file changed, as one opened again is, where the new bytes were read
// as the image's.
TEST(FileMedia, AnImageRewrittenInPlaceUnderItsHeldDescriptorIsToldAsChanged) {
  const tst::TempDir_t dir;
  dir.Write("f.img", "0123456789");
  const std::wstring path = dir.WPath("f.img");
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  glo::SmartPtr_t<mpl::FileMedia_t> media(OpenMedia(path, L"", new ScriptedPrompter_t(&seen)));
  char b[4] = {};
  ASSERT_EQ(media->Read(b, 4), 4u);
  const std::uint64_t opens = mpl::PooledOpens();
  tst::PassChangeTime(dir.Path("f.img"));
  tst::WriteInPlace(dir.Path("f.img"), "abcdefghij");
  media->Seek(4);
  try {
    media->Read(b, 4);
    ADD_FAILURE() << "read on: " << std::string(b, 4);
  } catch (const mpl::FileChanged_t& e) {
    EXPECT_EQ(e.GetMessage().find(L"The map file " + path + L" was replaced or changed while it was read"), 0u);
  }
  EXPECT_EQ(mpl::PooledOpens(), opens);  // through the descriptor held
  EXPECT_TRUE(seen.empty());
}

// An image whose metadata alone changed between two reads (a backup or
// indexing tool's chmod, access time or extended attribute) is read on,
// through its descriptor held or one opened again; rewritten in place, its
// size and time kept, it is refused either way. The bytes read before are
// read again once for each such change, not at every read.
TEST(FileMedia, AnImageIsToldAsChangedByItsBytesNotItsMetadata) {
  const tst::TempDir_t dir;
  dir.Write("other.img", "x");
  const std::wstring path = dir.WPath("f.img");
  const std::filesystem::path file = dir.Path("f.img");
  struct Case_t {
    const char* what;
    bool (*change)(const std::filesystem::path&);
    bool changed;
  };
  const Case_t cases[] = {
      {"its mode changed", tst::ChangeMode, false},
      {"its access time set", tst::SetAccessTime, false},
      {"an extended attribute set", tst::SetAttribute, false},
      {"rewritten in place, its size and time kept",
       [](const std::filesystem::path& f) {
         tst::WriteInPlace(f, "abcdefghij");
         return true;
       },
       true},
  };
  std::string refused;
  for (const bool held : {true, false}) {
    for (const Case_t& c : cases) {
      SCOPED_TRACE(std::string(held ? "held, " : "opened again, ") + c.what);
      dir.Write("f.img", "0123456789");
      std::vector<std::pair<std::wstring, std::wstring>> seen;
      glo::SmartPtr_t<mpl::FileMedia_t> media(OpenMedia(path, L"", new ScriptedPrompter_t(&seen)));
      char b[4] = {};
      ASSERT_EQ(media->Read(b, 4), 4u);
      if (!held) {
        // No room beside the reserve: the image's descriptor goes (three to
        // spare for the sanitizers' pipe).
        const long open = mpl::OpenDescriptors();
        ASSERT_GT(open, 0);
        const mpltest::DescriptorLimit_t limit(static_cast<rlim_t>(open) + 3);
        const mpl::BundleFile_t other(dir.WPath("other.img"));
      }
      tst::PassChangeTime(file);
      if (!c.change(file)) {
        refused = std::strerror(errno);
        continue;
      }
      try {
        media->Seek(4);
        ASSERT_EQ(media->Read(b, 4), 4u);
        EXPECT_FALSE(c.changed) << "read on";
        EXPECT_EQ(std::string(b, 4), "4567");
        media->Seek(0);
        ASSERT_EQ(media->Read(b, 4), 4u);
        EXPECT_EQ(std::string(b, 4), "0123");
      } catch (const mpl::FileChanged_t& e) {
        EXPECT_TRUE(c.changed);
        EXPECT_EQ(e.GetMessage().find(L"The map file " + path + L" was replaced or changed while it was read"), 0u);
      }
      EXPECT_TRUE(seen.empty());
    }
  }
  if (!refused.empty()) {
    std::cout << "The rows of an extended attribute tell nothing: the file system of " << dir.Path("").string()
              << " refuses one (" << refused << ")\n";
  }
}

// Bytes this process has read through the system so far (its I/O account).
std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// What the check of an image costs as a disk's reader goes through it.
struct CheckCost_t {
  std::int64_t peak = 0;        // the most heap bytes held at once
  std::uint64_t readAgain = 0;  // bytes read again by the check of a change halfway
};

// An image of `size` bytes, sparse, read through in 2 KiB reads, its
// metadata changed halfway.
CheckCost_t ReadThroughWithAChangeHalfway(const tst::TempDir_t& dir, const std::string& name, std::uint64_t size) {
  constexpr std::uint32_t kRead = 2048;
  CheckCost_t cost;
  const std::filesystem::path file = dir.Path(name);
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) {
      ADD_FAILURE() << "no image of " << size << " bytes: " << std::strerror(errno);
      return cost;
    }
  }
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  glo::SmartPtr_t<mpl::FileMedia_t> media(OpenMedia(dir.WPath(name), L"", new ScriptedPrompter_t(&seen)));
  char b[kRead];
  {
    const tst::HeapPeak_t heap;
    for (std::uint64_t at = 0; at < size; at += kRead) {
      const bool halfway = at == size / 2 / kRead * kRead;
      std::uint64_t before = 0;
      if (halfway) {
        tst::PassChangeTime(file);
        if (!tst::ChangeMode(file)) {
          ADD_FAILURE() << "no change of its mode: " << std::strerror(errno);
          break;
        }
        before = BytesReadSoFar();
        if (before == 0) {
          ADD_FAILURE() << "no I/O account to count by";
          break;
        }
      }
      if (media->Read(b, kRead) != kRead) {
        ADD_FAILURE() << "a short read at " << at << " of " << size;
        break;
      }
      if (halfway) cost.readAgain = BytesReadSoFar() - before - kRead;
    }
    cost.peak = heap.Get();
  }
  EXPECT_TRUE(seen.empty());
  return cost;
}

// An image read through in 2 KiB reads as a disk's reader goes through one:
// its check holds memory that does not grow with what was read (a digest a
// read was 128 MiB for the largest image of 4 GiB), and a change of its
// metadata halfway has it read again what the read at hand and a few
// samples need, not all that was read before. Shown by two images eight
// times apart in size: the larger holds no more at its peak and reads no
// more again than the smaller, and both stay under figures that a check
// growing with the image passes already at the smaller.
TEST(FileMedia, ALargeImageIsCheckedInMemoryThatDoesNotGrowWithIt) {
  if (!tst::HeapPeak_t::IsAvailable()) GTEST_SKIP() << "this build counts no allocations";
  const tst::TempDir_t dir;
  constexpr std::uint64_t kSmall = std::uint64_t{16} << 20;
  constexpr std::uint64_t kLarge = kSmall * 8;
  const CheckCost_t small = ReadThroughWithAChangeHalfway(dir, "small.img", kSmall);
  const CheckCost_t large = ReadThroughWithAChangeHalfway(dir, "large.img", kLarge);
  // 8,192 reads of the smaller: two bytes a read would pass this.
  EXPECT_LT(small.peak, 16 * 1024) << "bytes held at once for 16 MiB read";
  // 57,344 reads more: a bit a read would be 7 KiB more. (The look at the
  // I/O account holds as much at either size.)
  EXPECT_LT(large.peak, small.peak + 1024) << "bytes held at once for 128 MiB read, against " << small.peak
                                           << " for 16 MiB";
  // Half of the smaller is 8 MiB read before the change.
  EXPECT_LT(small.readAgain, 1u << 20) << "bytes read again by the check halfway through 16 MiB";
  // Less than one read more (the account's own text may be a digit longer).
  EXPECT_LT(large.readAgain, small.readAgain + 1024)
      << "bytes read again by the check halfway through 128 MiB, against " << small.readAgain << " for 16 MiB";
}

// The re-read of a check calls the test's step once.
std::function<void()>* g_onReread = nullptr;
void OnReread(std::uint64_t, std::size_t) {
  if (g_onReread) std::exchange(g_onReread, nullptr)->operator()();
}

class RereadHook_t {
 public:
  explicit RereadHook_t(std::function<void()>* step) {
    g_onReread = step;
    mpl::SetRereadHookForTests(OnReread);
  }
  ~RereadHook_t() {
    mpl::SetRereadHookForTests(nullptr);
    g_onReread = nullptr;
  }
  RereadHook_t(const RereadHook_t&) = delete;
  RereadHook_t& operator=(const RereadHook_t&) = delete;
};

// A check that reads an image again, its change time moved, holds up no
// other map read: another image is read through the set while the check
// is in its re-read, whether the changed image's descriptor was held or is
// opened again for the read.
TEST(FileMedia, AnotherImageIsReadWhileAChangedOneIsReadAgain) {
  const tst::TempDir_t dir;
  dir.Write("a.img", "0123456789");
  dir.Write("b.img", "abcdefghij");
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "opened again");
    std::vector<std::pair<std::wstring, std::wstring>> seen;
    glo::SmartPtr_t<mpl::FileMedia_t> a(OpenMedia(dir.WPath("a.img"), L"", new ScriptedPrompter_t(&seen)));
    glo::SmartPtr_t<mpl::FileMedia_t> b(OpenMedia(dir.WPath("b.img"), L"", new ScriptedPrompter_t(&seen)));
    char x[4] = {};
    ASSERT_EQ(a->Read(x, 4), 4u);
    if (!held) a->Close();
    tst::PassChangeTime(dir.Path("a.img"));
    ASSERT_TRUE(tst::ChangeMode(dir.Path("a.img"))) << std::strerror(errno);
    std::mutex mutex;
    std::condition_variable cv;
    std::string other;
    bool otherDone = false;
    bool reread = false;
    bool readMeanwhile = false;
    std::thread reader;
    std::function<void()> step = [&] {
      reread = true;
      reader = std::thread([&] {
        char y[4] = {};
        std::string got;
        try {
          got.assign(y, b->Read(y, 4));
        } catch (const std::exception& e) {
          got = e.what();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        other = got;
        otherDone = true;
        cv.notify_all();
      });
      readMeanwhile = tst::AwaitWhileWorking(
          [&](int ms) {
            std::unique_lock<std::mutex> lock(mutex);
            return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return otherDone; });
          },
          tst::ThreadWork(reader.native_handle()));
    };
    std::uint32_t got = 0;
    {
      const RereadHook_t hook(&step);
      a->Seek(4);
      got = a->Read(x, 4);
    }
    if (reader.joinable()) reader.join();
    EXPECT_TRUE(reread) << "no check read the image again";
    EXPECT_TRUE(readMeanwhile) << "the other image waited for the check";
    EXPECT_EQ(other, "abcd");
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(x, 4), "4567");
    EXPECT_TRUE(seen.empty());
  }
}

// An image deleted between two reads, its descriptor given back between
// them, was there when first opened: where no disc is asked for it is
// refused in the words of a file changed while it was read, where it was
// a missing file that the trim told as a damaged index. On a removable
// drive with a prompt the disc is asked for, as for a disc taken out, and
// one put back is read on.
TEST(FileMedia, AnImageDeletedBetweenTwoReadsIsToldAsChanged) {
  const tst::TempDir_t dir;
  dir.Write("other.img", "x");
  const std::wstring path = dir.WPath("f.img");
  struct Case_t {
    const char* what;
    unsigned drive;
    std::wstring prompt;
    std::vector<int> answers;  // 1 puts the image back
    const char* outcome;       // "changed", "asked", "read on"
  };
  const Case_t cases[] = {{"a fixed drive", kFixed, L"Put it in %s", {}, "changed"},
                          {"no prompt", kRemovable, L"", {}, "changed"},
                          {"a disc asked for, Cancel", kCdRom, L"Put it in %s", {2}, "asked"},
                          {"a disc asked for and put back", kCdRom, L"Put it in %s", {1}, "read on"}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("f.img", "0123456789");
    std::vector<std::pair<std::wstring, std::wstring>> seen;
    const DriveProbe_t probe(c.drive);
    glo::SmartPtr_t<mpl::FileMedia_t> media(
        OpenMedia(path, c.prompt, new ScriptedPrompter_t(&seen, c.answers, [&] { dir.Write("f.img", "0123456789"); })));
    char b[4] = {};
    ASSERT_EQ(media->Read(b, 4), 4u);
    {
      // No room beside the reserve: the image's descriptor goes (three to
      // spare for the sanitizers' pipe).
      const long open = mpl::OpenDescriptors();
      ASSERT_GT(open, 0);
      const mpltest::DescriptorLimit_t limit(static_cast<rlim_t>(open) + 3);
      const mpl::BundleFile_t other(dir.WPath("other.img"));
    }
    std::filesystem::remove(dir.Path("f.img"));
    try {
      media->Seek(4);
      ASSERT_EQ(media->Read(b, 4), 4u);
      EXPECT_EQ(std::string(c.outcome), "read on");
      EXPECT_EQ(std::string(b, 4), "4567");
    } catch (const mpl::FileChanged_t& e) {
      EXPECT_EQ(std::string(c.outcome), "changed");
      EXPECT_EQ(e.GetMessage().find(L"The map file " + path + L" was replaced or changed while it was read"), 0u);
    } catch (const fil::MediaUnavailable_t&) {
      EXPECT_EQ(std::string(c.outcome), "asked");
    }
    EXPECT_EQ(seen.size(), c.answers.size());
  }
}

TEST(FileMedia, ReadsAtTheEndAndPastItAreNoErrors) {
  const tst::TempDir_t dir;
  dir.Write("f.img", "0123456789");
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  glo::SmartPtr_t<mpl::FileMedia_t> media(OpenMedia(dir.WPath("f.img"), L"", new ScriptedPrompter_t(&seen)));
  char b[8] = {};
  media->Seek(6);
  EXPECT_EQ(media->Read(b, 8), 4u);
  EXPECT_EQ(std::string(b, 4), "6789");
  EXPECT_EQ(media->Read(b, 8), 0u);
  media->Seek(100);
  EXPECT_EQ(media->Read(b, 8), 0u);
  EXPECT_THROW(media->Write(b, 1), glo::Assert_t);
}

TEST(FileMedia, TerminateStopsTheNextOperation) {
  const tst::TempDir_t dir;
  dir.Write("f.img", "0123456789");
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  thr::Event_t terminate(true, false);
  glo::SmartPtr_t<mpl::FileMedia_t> media(
      OpenMedia(dir.WPath("f.img"), L"", new ScriptedPrompter_t(&seen), terminate));
  terminate.Set();
  char b[4];
  EXPECT_THROW(media->Read(b, 4), glo::Terminate_t);
  EXPECT_THROW(media->Seek(0), glo::Terminate_t);
  EXPECT_THROW(OpenMedia(dir.WPath("f.img"), L"", new ScriptedPrompter_t(&seen), terminate),
               glo::Terminate_t);
}

TEST(FileMedia, SizeLimitWritableCreationAndFailedWrites) {
  const tst::TempDir_t dir;
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  for (const auto& [size, fits] : {std::pair{0xFFFFFFFFull, true}, std::pair{0x100000000ull, false}}) {
    const std::filesystem::path p = dir.Path("big.img");
    std::filesystem::resize_file(dir.Write("big.img", ""), size);
    glo::SmartPtr_t<mpl::FileMedia_t> media(OpenMedia(p.wstring(), L"", new ScriptedPrompter_t(&seen)));
    if (fits) {
      EXPECT_EQ(media->GetSize(), size);
    } else {
      EXPECT_THROW(media->GetSize(), glo::OutOfRange_t);
    }
  }
  glo::SmartPtr_t<mpl::FileMedia_t> made(
      OpenMedia(dir.WPath("new.img"), L"", new ScriptedPrompter_t(&seen), thr::Event_t(true, false), false));
  EXPECT_EQ(made->GetSize(), 0u);
  made->Write("abcd", 4);
  made->Seek(1);
  made->Write("XY", 2);
  EXPECT_EQ(tst::ReadFile(dir.Path("new.img")), "aXYd");
  // A full disk must not pass for a written image.
  glo::SmartPtr_t<mpl::FileMedia_t> full(
      OpenMedia(L"/dev/full", L"", new ScriptedPrompter_t(&seen), thr::Event_t(true, false), false));
  EXPECT_THROW(full->Write("abcd", 4), win::Error_t);
}

TEST(FileMedia, TheUserIsAskedAgainOnlyAfterTwentyQuietSeconds) {
  tst::ScopedFakeClock_t clock;
  DriveProbe_t probe(kRemovable, L"/media/card");
  std::vector<std::pair<std::wstring, std::wstring>> seen;
  dsk::MediaResolver_t resolver(L"Insert %s", glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(new ScriptedPrompter_t(&seen, {1, 2})),
                                thr::Event_t(true, false));
  // A quiet retry pauses 30 ms on the clock before it tries again.
  const auto quietRetry = [&] {
    auto result = std::async(std::launch::async, [&] { return resolver.Resolve(L"/media/card/maps.img"); });
    clock.AwaitWaiters(1);
    clock.Advance(30);
    return result.get();
  };
  EXPECT_FALSE(resolver.Resolve(L"/media/card/maps.img"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, L"Insert %s");
  EXPECT_EQ(seen[0].second, L"/media/card");
  EXPECT_FALSE(quietRetry());
  clock.Advance(19900);
  EXPECT_FALSE(quietRetry());
  EXPECT_EQ(seen.size(), 1u);
  clock.Advance(100);
  try {
    resolver.Resolve(L"/media/card/maps.img");
    FAIL() << "no prompt";
  } catch (const fil::MediaUnavailable_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Drive: /media/card");
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(FileMedia, ThePrompterShowsTheTextWithTheDrive) {
  tst::ScriptedMessageBox_t boxes;
  boxes.Answer(afx::IDCANCEL);
  boxes.Answer(afx::IDOK);
  dsk::MediaPrompter_t prompter;
  EXPECT_EQ(prompter.Prompt(L"Disk into %s, then %s.", L"/media/e"), 2);
  EXPECT_EQ(prompter.Prompt(L"No drive here.", L"/media/e"), 1);
  ASSERT_EQ(boxes.Shown().size(), 2u);
  EXPECT_EQ(boxes.Shown()[0].text, L"Disk into /media/e, then %s.");
  // Asked from the worker with no window of its own: the whole program
  // waits, and the box stays on top.
  EXPECT_EQ(boxes.Shown()[0].type,
            unsigned{afx::MB_OKCANCEL | afx::MB_ICONWARNING | afx::MB_TASKMODAL | afx::MB_TOPMOST});
  EXPECT_EQ(boxes.Shown()[0].caption, L"Disk Not In Drive");
  EXPECT_EQ(boxes.Shown()[1].text, L"No drive here.");
  EXPECT_EQ(boxes.Shown()[1].caption, L"Disk Not In Drive");
}

// ---- image and folder databases ----

fixture::image::File F(const std::string& name, const std::string& ext, const std::string& text,
                       std::uint8_t flags = 0) {
  return {name, ext, Bytes(text.begin(), text.end()), flags};
}

Bytes Image(const std::vector<fixture::image::File>& files) {
  fixture::image::Header h;
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  c.partition.blocks = static_cast<std::uint16_t>(h.spt * h.heads * h.cylinders);
  c.rootBlocks = 16;
  c.files = files;
  return fixture::image::BuildImage(h, {c});
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Directory order is the order of the stored names: A before B before C.
const std::vector<fixture::image::File> kImageFiles = {
    F("A", "WDP", "container A"), F("B", "TRE", "tree B"), F("C", "RGN", "region C"),
    F("X.Y", "SRT", "sort"),      F("IDX", "MDR", "index"), F("", "WDP", "no name")};

mpl::MapsDatabase_t OpenImage(const tst::TempDir_t& dir, const std::vector<fixture::image::File>& files) {
  WriteBytes(dir.Path("maps.img"), Image(files));
  return mpl::OpenImageDatabase(dir.WPath("maps.img"), L"", glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(),
                                thr::Event_t(true, false));
}

std::string ReadAll(fil::FilePtr_t file) {
  std::string s(file->GetSize(), '\0');
  file->Read(s.data(), static_cast<std::uint32_t>(s.size()));
  return s;
}

// A file of an image read at scattered places, record by record, as the
// index trimmer's searches read an index: each 16 KiB block of it costs a
// read or two of the medium, as a bundle's file does, not a read and a
// question of the image's size for every 1 KiB image block that the
// disk's small shared cache has let go (1,788 of each here before).
// 512 KiB of bytes that differ from block to block.
constexpr std::uint32_t kIndexSize = 512 * 1024;
Bytes IndexBytes() {
  Bytes bytes(kIndexSize);
  for (std::uint32_t i = 0; i < kIndexSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 1021);
  return bytes;
}

// An image of 640 KiB in 1 KiB blocks holding FAMILY.MDR of those bytes.
void WriteIndexImage(const std::filesystem::path& path, const Bytes& bytes) {
  fixture::image::Header h;
  h.spt = 32;
  h.heads = 8;
  h.cylinders = 5;  // 640 KiB
  fixture::image::PartitionContent c;
  c.partition.label = "MAPS";
  c.partition.blockExponent = 1;
  c.partition.blocks = static_cast<std::uint16_t>(h.spt * h.heads * h.cylinders / 2);
  c.rootBlocks = 8;
  c.files = {{"FAMILY", "MDR", bytes, 0}};
  WriteBytes(path, fixture::image::BuildImage(h, {c}));
}

TEST(ImageDatabase, AFileReadAtScatteredPlacesIsReadInBlocks) {
  const tst::TempDir_t dir;
  constexpr std::uint32_t kSize = kIndexSize;
  const Bytes bytes = IndexBytes();
  WriteIndexImage(dir.Path("index.img"), bytes);
  auto* counting = new mpltest::CountingMedia_t(
      dsk::MediaPtr_t(new mpl::FileMedia_t(dir.WPath("index.img"), true, L"", thr::Event_t(true, false))));
  const glo::SmartPtr_t<dsk::Disk_t> disk(new dsk::Disk_t(dsk::MediaPtr_t(counting), 64));
  mpl::MapsDatabase_t db{mpl::MapsDatabaseImage_t(disk)};
  const fil::FilePtr_t file = db.Open(L"FAMILY.MDR");
  ASSERT_EQ(file->GetSize(), kSize);
  const std::uint64_t reads = counting->reads, sizes = counting->sizes;
  std::uint8_t record[16];
  std::uint32_t state = 12345;
  for (int n = 0; n < 2000; ++n) {
    state = state * 1103515245u + 12345u;
    const std::uint32_t place = (state >> 4) % (kSize - sizeof record);
    file->Seek(place);
    ASSERT_EQ(file->Read(record, sizeof record), sizeof record);
    ASSERT_EQ(std::memcmp(record, bytes.data() + place, sizeof record), 0) << place;
  }
  const std::uint64_t blocks = kSize / 16384;
  EXPECT_LE(counting->reads - reads, 2 * blocks + 4);
  EXPECT_LE(counting->sizes - sizes, 2 * blocks + 4);
}

// A read that must open its file again and finds no descriptor (another
// part of the program took them all, and the set of descriptors holds none
// to give back) says why, as a failed open does, rather than failing as a
// damaged map would: a bundle's file and a file of an image alike. The
// read goes on once descriptors are back. (The reads and the error are met
// once first, with descriptors to spare: the sanitizers check a type
// through a pipe of their own the first time they meet it.)
TEST(MapFileRead, AReadWithoutADescriptorSaysWhy) {
  const tst::TempDir_t dir;
  const Bytes bytes = IndexBytes();
  WriteIndexImage(dir.Path("index.img"), bytes);
  dir.Write("b/MAP.RGN", std::string(bytes.begin(), bytes.end()));
  dir.Write("b/OTHER.LBL", "other");
  mpl::MapsDatabase_t image = mpl::OpenImageDatabase(
      dir.WPath("index.img"), L"", glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(), thr::Event_t(true, false));
  struct Case_t {
    const char* what;
    std::wstring path;  // the file named in the error
    std::function<fil::FilePtr_t()> open;
  };
  const Case_t cases[] = {
      {"a bundle's file", dir.WPath("b/MAP.RGN"),
       [&] { return fil::FilePtr_t(new mpl::BundleFile_t(dir.WPath("b/MAP.RGN"))); }},
      {"a file of an image", dir.WPath("index.img"), [&] { return image.Open(L"FAMILY.MDR"); }}};
  constexpr std::uint32_t kAt = kIndexSize / 2;  // in no block read before
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const fil::FilePtr_t file = c.open();
    std::uint8_t b[16] = {};
    ASSERT_EQ(MDB_eplt_read(file, 0, b, sizeof b), 0);
    {
      // No room beside the reserve: the set gives the file's descriptor
      // back. Three to spare for the sanitizers' pipe.
      const mpltest::DescriptorLimit_t limit(static_cast<rlim_t>(mpl::OpenDescriptors()) + 3);
      const mpl::BundleFile_t other(dir.WPath("b/OTHER.LBL"));
    }
    EXPECT_THROW(throw mpl::OutOfDescriptors_t(GLO_HERE, c.path), mpl::OutOfDescriptors_t);
    int rc = -1;
    const std::exception_ptr failure =
        mpltest::FailureWithoutDescriptors([&] { rc = MDB_eplt_read(file, kAt, b, sizeof b); });
    try {
      if (failure) std::rethrow_exception(failure);
      ADD_FAILURE() << "the read gave " << rc;
    } catch (const mpl::OutOfDescriptors_t& e) {
      EXPECT_EQ(e.GetPath(), c.path);
    }
    ASSERT_EQ(MDB_eplt_read(file, kAt, b, sizeof b), 0);
    EXPECT_EQ(std::memcmp(b, bytes.data() + kAt, sizeof b), 0);
  }
}

TEST(ImageDatabase, ListsOpensAndCopiesByExactName) {
  const tst::TempDir_t dir;
  mpl::MapsDatabase_t db = OpenImage(dir, kImageFiles);
  Names names;
  EXPECT_EQ(db.GetMapFiles(names), (Names{L"A", L"B"}));
  EXPECT_EQ(db.GetMdrFiles(names), (Names{L"IDX"}));
  EXPECT_EQ(db.GetSrtFiles(names), (Names{L"X"}));
  EXPECT_EQ(db.GetAllFiles(names).size(), 6u);
  EXPECT_TRUE(db.Exists(L"B.TRE"));
  EXPECT_FALSE(db.Exists(L"b.tre"));
  EXPECT_EQ(db.GetLocation(), dir.WPath("maps.img"));
  EXPECT_EQ(ReadAll(db.Open(L"C.RGN")), "region C");
  EXPECT_THROW(db.Open(L"Z.RGN"), fil::FileNotFound_t);

  db.CopyFileOut(L"B.TRE", dir.WPath("out.tre"));
  EXPECT_EQ(tst::ReadFile(dir.Path("out.tre")), "tree B");
  db.CopyFileOut(L"NONE.TRE", dir.WPath("none.tre"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("none.tre")));

  // Into another image's root, as a map-set build does.
  glo::SmartPtr_t<dsk::MemoryMedia_t> target(new dsk::MemoryMedia_t(Image({F("OLD", "TXT", "x")})));
  {
    glo::SmartPtr_t<dsk::Disk_t> disk(new dsk::Disk_t(target, 8));
    dsk::Directory_t& root = disk->GetPartition(0)->GetRootDirectory();
    db.CopyFileToImage(L"C.RGN", root);
    db.CopyFileToImage(L"NONE.RGN", root);
    EXPECT_FALSE(root.IsFile(L"NONE.RGN"));
    dsk::File_t copy(L"C.RGN", root, dsk::File_t::eRead, disk);
    std::string s(copy.GetSize(), '\0');
    copy.Read(s.data(), copy.GetSize());
    EXPECT_EQ(s, "region C");
  }
}

TEST(ImageDatabase, ContainerFlagAndMissingMaps) {
  const tst::TempDir_t dir;
  // Only the empty-named ".WDP" entry: no map, no containers.
  mpl::MapsDatabase_t db = OpenImage(dir, {F("", "WDP", "x"), F("C", "RGN", "x")});
  EXPECT_FALSE(db.HasContainerFiles());
  Names names;
  try {
    db.GetMapFiles(names);
    FAIL();
  } catch (const mpl::MapException_t& e) {
    EXPECT_EQ(e.GetMessage(), L"No maps found in image.\nImage: " + dir.WPath("maps.img") + L"\n");
  }
  const tst::TempDir_t other;
  mpl::MapsDatabase_t both = OpenImage(other, {F("A", "WDP", "x"), F("B", "TRE", "x")});
  EXPECT_TRUE(both.HasContainerFiles());
}

TEST(FolderDatabase, ListsBothFormsWithWdpFirst) {
  const tst::TempDir_t dir;
  dir.Write("maps/B.TRE", "tree");
  dir.Write("maps/A.WDP", "container");
  dir.Write("maps/X.Y.WDP", "dotted");
  dir.Write("maps/ABC.SRT", "sort");
  dir.Write("maps/SUB/inner.txt", "x");
  mpl::MapsDatabase_t db{mpl::MapsDatabaseBundle_t(dir.WPath("maps"))};
  Names names;
  EXPECT_EQ(db.GetMapFiles(names), (Names{L"A", L"X.Y", L"B"}));
  EXPECT_FALSE(db.HasContainerFiles());  // the tree search ran last
  EXPECT_EQ(db.GetSrtFiles(names), (Names{L"ABC"}));
  EXPECT_TRUE(db.GetMdrFiles(names).empty());
  EXPECT_TRUE(db.Exists(L"SUB"));
  // Without regard to case, as the folder's search finds names.
  for (const wchar_t* name : {L"B.TRE", L"b.tre", L"abc.Srt", L"sub"}) EXPECT_TRUE(db.Exists(name)) << name;
  for (const wchar_t* name : {L"B.RGN", L"*.TRE", L"inner.txt"}) EXPECT_FALSE(db.Exists(name)) << name;
  EXPECT_EQ(db.GetAllFiles(names).size(), 4u);
  EXPECT_EQ(ReadAll(db.Open(L"ABC.SRT")), "sort");
  db.CopyFileOut(L"B.TRE", dir.WPath("copy.tre"));
  EXPECT_EQ(tst::ReadFile(dir.Path("copy.tre")), "tree");
  EXPECT_THROW(db.CopyFileOut(L"NONE.TRE", dir.WPath("n.tre")), win::Error_t);

  dir.Write("only/A.WDP", "c");
  mpl::MapsDatabase_t only{mpl::MapsDatabaseBundle_t(dir.WPath("only") + L"/")};
  EXPECT_TRUE(only.HasContainerFiles());

  dir.Write("none/readme.txt", "x");
  try {
    mpl::MapsDatabase_t none{mpl::MapsDatabaseBundle_t(dir.WPath("none"))};
    none.GetMapFiles(names);
    FAIL();
  } catch (const mpl::MapException_t& e) {
    EXPECT_EQ(e.GetMessage(), L"No maps found in image.\nImage: " + dir.WPath("none") + L"/\n");
  }
  EXPECT_THROW(mpl::MapsDatabaseBundle_t(dir.WPath("absent")), win::FileNotFound_t);
  EXPECT_THROW(mpl::MapsDatabaseBundle_t(dir.WPath("copy.tre")), win::FileNotFound_t);
}

// ---- openers ----

tdb::Product_t Product(std::int32_t kind, const std::wstring& directory) {
  tdb::Product_t p(0x00050042);
  p.kind = kind;
  p.directoryPath = directory;
  p.name = L"Orlinde Roads";
  return p;
}

TEST(OpenMapsDatabase, ImageAndFolderPathsOfAProduct) {
  const tst::TempDir_t dir;
  WriteBytes(dir.Path("Maps/00000042.img"), Image({F("00000042", "TRE", "t")}));
  dir.Write("Maps/00000042/00000042.TRE", "t");
  const auto open = [](const tdb::Product_t& p) {
    return mpl::OpenMapsDatabase(p, L"00000042", L"", glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(),
                                 thr::Event_t(true, false));
  };
  EXPECT_EQ(open(Product(0, dir.WPath("Maps"))).GetLocation(), dir.WPath("Maps/00000042.img"));
  EXPECT_EQ(open(Product(1, dir.WPath("Maps") + L"/")).GetLocation(), dir.WPath("Maps/00000042") + L"/");
  try {
    open(Product(0, dir.WPath("Nowhere")));
    FAIL();
  } catch (const mpl::MapException_t& e) {
    EXPECT_EQ(e.GetMessage(), L"File not found looking for image 00000042\nProduct id: " + std::to_wstring(0x00050042) +
                                  L"\nPath: " + dir.WPath("Nowhere") + L"\n");
  }
  EXPECT_THROW(open(Product(1, dir.WPath("Nowhere/"))), mpl::MapException_t);
  EXPECT_THROW(open(Product(2, dir.WPath("Maps"))), glo::Assert_t);

  tdb::Product_t base = Product(0, L"");
  base.baseMapPath = dir.WPath("Maps/00000042.img");
  EXPECT_EQ(mpl::OpenProductDatabase(base, L"").GetLocation(), base.baseMapPath);
}

TEST(OpenMapsDatabase, AMissingDiscIsAskedForByProductName) {
  const tst::TempDir_t dir;
  tst::ScriptedMessageBox_t boxes;
  boxes.Answer(afx::IDCANCEL);
  DriveProbe_t probe(kCdRom, L"/media/cdrom");
  try {
    mpl::OpenMapsDatabaseWithPrompt(Product(0, dir.WPath("Maps")), L"00000042", L" (disc 2)");
    FAIL();
  } catch (const fil::MediaUnavailable_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Drive: /media/cdrom");
  }
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text,
            L"Please insert the disk \" Orlinde Roads\" into drive /media/cdrom and press OK. (disc 2)");
}

TEST(OpenMdrDatabase, AMissingIndexIsNeverAskedFor) {
  const tst::TempDir_t dir;
  tst::ScriptedMessageBox_t boxes;
  DriveProbe_t probe(kRemovable);
  tdb::Family_t family(77, L"Orlinde", 0, dir.WPath("gone.img"), dir.WPath("gone.idx"));
  try {
    mpl::OpenMdrDatabase(family, thr::Event_t(true, false));
    FAIL();
  } catch (const fil::MediaUnavailable_t& e) {
    EXPECT_EQ(e.GetMessage(), L"Error finding MDR image file.\nFamily: 77\nMdr file name: " + dir.WPath("gone.img") + L"\n");
  }
  EXPECT_TRUE(boxes.Shown().empty());
  family.kind = 1;
  family.mdrPath = dir.WPath("idx");
  dir.Write("idx/00000077.MDR", "x");
  Names names;
  EXPECT_EQ(mpl::OpenMdrDatabase(family, thr::Event_t(true, false)).GetMdrFiles(names), (Names{L"00000077"}));
  family.mdrPath.Reset();
  EXPECT_THROW(mpl::OpenMdrDatabase(family, thr::Event_t(true, false)), glo::Assert_t);
}

}  // namespace
