// The phone operations over the folder-backed library: listing, file
// questions, folders, copies with progress, cancel and a busy target.
#include "PHN_PhoneApi.h"
#include "PHN_SimulatedLibrary.h"
#include "PartialCopyNames.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "THR_Progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

// Runs PhoneApi_t over a SimulatedLibrary_t on a temporary folder with two phones: P100 has the
// description file, P200 has a name but not that file. The tests bring about failures, busy files
// and block sizes through the library's knobs and then look at the results, the exceptions and the
// files on disk. Where OpenFileSystems is expected to be 0, it shows that the calls before it
// closed what they opened, also when they threw. The last two tests need no fixture: they cover
// the shared instance and SplitFolder.
class PhoneApiTest : public ::testing::Test {
 protected:
  PhoneApiTest() : m_library(m_dir.Path().wstring()) {
    m_dir.Write("P100/Daviza/DavizaDevice.xml", "<Device/>");
    m_dir.Write("P100.name", "Mira Tel 7\n");
    m_dir.Write("P200/Other/x.txt", "x");
    m_dir.Write("P200.name", "Bare Phone\n");
  }

  // Declared before the library, whose constructor takes this folder's path.
  tst::TempDir_t m_dir;
  phn::SimulatedLibrary_t m_library;
};

TEST_F(PhoneApiTest, ListsOnlyPhonesWithTheDescriptionFile) {
  phn::PhoneApi_t api(m_library);
  // Nothing is listed yet, so the default name answers although P100.name exists.
  EXPECT_EQ(api.GetPhoneName(L"P100"), L"Daviza Roamer");
  EXPECT_EQ(api.GetPhones(), std::vector<std::wstring>{L"P100"});
  EXPECT_EQ(api.GetPhoneName(L"P100"), L"Mira Tel 7");
  // P200 has a name file, but the listing skipped the phone before storing its name.
  EXPECT_EQ(api.GetPhoneName(L"P200"), L"Daviza Roamer");
  EXPECT_EQ(api.GetStorageRoot(L"P100"), L"\\\\E:");
  EXPECT_EQ(m_library.OpenFileSystems(), 0);

  // A listing that fails keeps the names already known.
  m_library.FailNext("FillPhones", 0x80000009u);
  EXPECT_THROW(api.GetPhones(), phn::Exception_t);
  EXPECT_EQ(api.GetPhoneName(L"P100"), L"Mira Tel 7");
}

TEST_F(PhoneApiTest, FileQuestions) {
  phn::PhoneApi_t api(m_library);
  // The length is what GetFileSize must return for the two paths that exist.
  m_dir.Write("P100/Daviza/Data/user.gpx", std::string(1234, 'u'));
  struct Case_t {
    const wchar_t* path;
    bool exists;
  } cases[] = {
      {L"\\\\E:\\Daviza\\Data\\user.gpx", true},
      {L"\\\\E:/Daviza/Data/user.gpx", true},          // "/" as "\"
      {L"\\\\E:\\Daviza\\Data\\missing.gpx", false},   // file not there
      {L"\\\\E:\\Daviza\\Nothing\\user.gpx", false},   // folder not there
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << std::filesystem::path(c.path).string());
    EXPECT_EQ(api.FileExists(L"P100", c.path), c.exists);
    const glo::Optional_t<std::uint64_t> size = api.GetFileSize(L"P100", c.path);
    // A missing file must give no size at all, which differs from a size of 0.
    EXPECT_EQ(size.IsSet(), c.exists);
    if (size.IsSet()) {
      EXPECT_EQ(*size, 1234u);
    }
  }
  // The phone's storage is never left.
  EXPECT_THROW(api.FileExists(L"P100", L"\\\\E:\\Daviza\\..\\..\\P200\\Other\\x.txt"), phn::Exception_t);
  // A result other than the two "not found" ones must throw and not pass for a missing file.
  m_library.FailNext("GetFileInfo", 0x80000009u);
  EXPECT_THROW(api.FileExists(L"P100", L"\\\\E:\\Daviza\\Data\\user.gpx"), phn::Exception_t);
  // An unknown phone already fails when its file system is opened, before the file is asked for.
  EXPECT_THROW(api.FileExists(L"P999", L"\\\\E:\\Daviza\\Data\\user.gpx"), phn::Exception_t);
  EXPECT_EQ(m_library.OpenFileSystems(), 0);

  // A fixed number, because the free space of the real disk changes between runs.
  m_library.SetFreeSpace(987654321);
  EXPECT_EQ(api.GetFreeSpace(L"P100"), 987654321u);
  m_library.FailNext("GetMemoryValues", 0x80000009u);
  EXPECT_THROW(api.GetFreeSpace(L"P100"), phn::Exception_t);
}

TEST_F(PhoneApiTest, CreatesEveryFolderOfThePath) {
  phn::PhoneApi_t api(m_library);
  // maps.img counts as the file name, so only Maps and Sets are made.
  EXPECT_TRUE(api.CreateFolder(L"P100", L"\\\\E:/Maps/Sets/maps.img"));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path("P100/Maps/Sets")));
  EXPECT_FALSE(api.CreateFolder(L"P100", L"\\\\E:\\Maps\\Sets\\maps.img"));
  // The file name is empty here, so the folder is the same Sets as before and already exists.
  EXPECT_FALSE(api.CreateFolder(L"P100", L"\\\\E:\\Maps\\Sets\\"));
  // Without a backslash there is no folder part, so nothing is asked of the library.
  EXPECT_FALSE(api.CreateFolder(L"P100", L"maps.img"));
  EXPECT_FALSE(api.CreateFolder(L"P100", L"\\\\E:\\maps.img"));  // the root itself is never made
  // The root is not asked for, so the first library call is the one for New, and the forced result
  // strikes it.
  m_library.FailNext("CreateFolder", 0x80000009u);
  EXPECT_THROW(api.CreateFolder(L"P100", L"\\\\E:\\New\\file"), phn::Exception_t);
  EXPECT_FALSE(std::filesystem::exists(m_dir.Path("P100/New")));
  EXPECT_EQ(m_library.OpenFileSystems(), 0);
}

TEST_F(PhoneApiTest, CopiesBothWaysWithProgress) {
  phn::PhoneApi_t api(m_library);
  // Smaller than the ten bytes, so that each copy takes several blocks and the last is a short one
  // of 2.
  m_library.SetBlockSize(4);
  const std::string bytes = "0123456789";
  const auto local = m_dir.Write("pc/send.gpx", bytes);
  const thr::Event_t cancel(true, false);
  thr::Progress_t put(100);
  // A copy does not make folders, and the fixture's P100 has no Data folder yet.
  api.CreateFolder(L"P100", L"\\\\E:\\Daviza\\Data\\user.gpx");
  api.PutFile(L"P100", local.wstring(), L"\\\\E:/Daviza/Data/user.gpx", put, cancel);
  EXPECT_EQ(tst::ReadFile(m_dir.Path("P100/Daviza/Data/user.gpx")), bytes);
  EXPECT_EQ(put.GetPosition(), 10u);

  thr::Progress_t get(12);
  api.GetFile(L"P100", L"\\\\E:\\Daviza\\Data\\user.gpx", m_dir.WPath("pc/back.gpx"), get, cancel);
  EXPECT_EQ(tst::ReadFile(m_dir.Path("pc/back.gpx")), bytes);
  // The position counts copied bytes, so it ends at the file's length whatever number the progress
  // was made with.
  EXPECT_EQ(get.GetPosition(), 10u);
  EXPECT_EQ(m_library.OpenFileSystems(), 0);
}

// A copy to the phone killed midway leaves its partial copy beside the
// target; the next copy there takes each one of the program's mark that no
// writer holds, and keeps a live writer's copy, the shape copies had before
// (the target's name and six letters, which a user's file may have) and
// other names. (A copy was left for good.)
TEST_F(PhoneApiTest, ACopyTakesTheCopiesKilledCopiesLeft) {
  phn::PhoneApi_t api(m_library);
  const auto local = m_dir.Write("pc/send.gpx", "new bytes");
  const thr::Event_t idle(true, false);
  thr::Progress_t progress(100);
  const std::string folder = "P100/Daviza/";
  const auto copyOf = [](const char* random) { return tst::PartialCopyName("user.gpx", random); };
  // None of these may be taken: two lack the mark, one has it but belongs to the target other.gpx,
  // and the last is the phone's own description file.
  const std::set<std::string> kept = {"user.gpx.Ab3dE9", ".user.gpx.backup.tmp",
                                      tst::PartialCopyName("other.gpx", "0a1b2c3d"), "DavizaDevice.xml"};
  for (const char* random : {"0a1b2c3d", "zz00yy11"}) m_dir.Write(folder + copyOf(random), "left");
  for (const std::string& name : kept) {
    // The fixture has already written the description file; only the others are made here.
    if (name != "DavizaDevice.xml") m_dir.Write(folder + name, "the user's");
  }
  const std::string live = copyOf("11111111");
  m_dir.Write(folder + live, "live");
  const int held = ::open(m_dir.Path(folder + live).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the open file and not to the process, so a writer can be played from
  // within the test's own process.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path(folder))) {
      found.insert(e.path().filename().string());
    }
    return found;
  };
  api.PutFile(L"P100", local.wstring(), L"\\\\E:\\Daviza\\user.gpx", progress, idle);
  // Both unlocked leftovers are gone, while the locked copy stays beside the new user.gpx.
  std::set<std::string> want = kept;
  want.insert({"user.gpx", live});
  EXPECT_EQ(names(), want);
  EXPECT_EQ(tst::ReadFile(m_dir.Path(folder + "user.gpx")), "new bytes");
  EXPECT_EQ(tst::ReadFile(m_dir.Path(folder + live)), "live");
  ::close(held);
  // Closing the file dropped the lock, so this second copy takes the former live one as well.
  api.PutFile(L"P100", local.wstring(), L"\\\\E:\\Daviza\\user.gpx", progress, idle);
  want.erase(live);
  EXPECT_EQ(names(), want);
}

TEST_F(PhoneApiTest, CancelBusyAndFailedCopies) {
  phn::PhoneApi_t api(m_library);
  m_library.SetBlockSize(4);
  const auto local = m_dir.Write("pc/send.gpx", "new bytes here");
  m_dir.Write("P100/Daviza/user.gpx", "old");
  thr::Progress_t progress(100);
  const thr::Event_t idle(true, false);
  // Set from the start, so the first notification, after 4 of the 14 bytes, already cancels.
  const thr::Event_t cancel(true, true);
  const std::wstring target = L"\\\\E:\\Daviza\\user.gpx";

  // A cancel leaves what stood at the target.
  EXPECT_THROW(api.PutFile(L"P100", local.wstring(), target, progress, cancel), glo::ExitThread_t);
  EXPECT_EQ(tst::ReadFile(m_dir.Path("P100/Daviza/user.gpx")), "old");
  EXPECT_THROW(api.GetFile(L"P100", target, m_dir.WPath("pc/back.gpx"), progress, cancel), glo::ExitThread_t);
  // No file stood here before, so the cancelled copy must leave none.
  EXPECT_FALSE(std::filesystem::exists(m_dir.Path("pc/back.gpx")));

  // Written with "/" while the copy uses backslashes: both sides are normalised before they are
  // compared.
  m_library.SetBusy(L"\\\\E:/Daviza/user.gpx");
  EXPECT_THROW(api.PutFile(L"P100", local.wstring(), target, progress, idle), phn::FileBusy_t);
  // The source is missing, which must give the plain exception. FileBusy_t derives from
  // Exception_t, so its handler has to stand first or the wrong type would pass unnoticed.
  try {
    api.GetFile(L"P100", L"\\\\E:\\Daviza\\gone.gpx", m_dir.WPath("pc/back.gpx"), progress, idle);
    ADD_FAILURE();
  } catch (const phn::FileBusy_t&) {
    ADD_FAILURE();
  } catch (const phn::Exception_t& e) {
    EXPECT_TRUE(e.GetMessage().empty());
  }
  // The listener's constructor throws, so the copy does not begin, and the file system opened
  // before it is still closed.
  m_library.FailNext("StartListening", 0x80000009u);
  EXPECT_THROW(api.GetFile(L"P100", target, m_dir.WPath("pc/back.gpx"), progress, idle), phn::Exception_t);
  // The copy itself succeeds here; only the explicit Stop after it throws.
  m_library.FailNext("StopListening", 0x80000009u);
  EXPECT_THROW(api.GetFile(L"P100", target, m_dir.WPath("pc/back.gpx"), progress, idle), phn::Exception_t);
  // The busy target is reported even when stopping fails too.
  m_library.FailNext("StopListening", 0x80000009u);
  EXPECT_THROW(api.PutFile(L"P100", local.wstring(), target, progress, idle), phn::FileBusy_t);
  EXPECT_EQ(m_library.OpenFileSystems(), 0);
}

TEST_F(PhoneApiTest, FailedStartIsTriedAgain) {
  m_library.FailNext("Initialise", 0x80000009u);
  EXPECT_THROW(phn::PhoneApi_t api(m_library), phn::Exception_t);
  // Initialise succeeds this time, so the constructor has to release the library before it throws.
  m_library.FailNext("OpenManagement", 0x80000009u);
  EXPECT_THROW(phn::PhoneApi_t api(m_library), phn::Exception_t);
  // Both forced results are used up, so the same library object starts normally.
  phn::PhoneApi_t api(m_library);
  EXPECT_EQ(api.GetPhones().size(), 1u);
}

TEST(PhoneLibrary, OnlyWhereSimulatedDevicesAreSwitchedOn) {
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  // The variable is removed first, so that a value from the surrounding environment does not
  // count.
  EXPECT_FALSE(phn::IsLibraryAvailable());
  tst::TempDir_t dir;
  // The phones lie in "phones" below the folder that the variable names.
  dir.Write("phones/Q1/Daviza/DavizaDevice.xml", "<Device/>");
  ::setenv("DAVIZA_SIMULATED_DEVICES", dir.Path().c_str(), 1);
  EXPECT_TRUE(phn::IsLibraryAvailable());
  // The first call fixes the folder: the shared instance keeps it after the variable is removed,
  // until ForgetPhoneApi.
  EXPECT_EQ(phn::GetPhoneApi().GetPhones(), std::vector<std::wstring>{L"Q1"});
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
}

// Covers a folder with and without a closing backslash, the storage root, a lone backslash and a
// text without any.
TEST(PhonePaths, SplitFolder) {
  struct Case_t {
    const wchar_t* folder;
    bool ok;
    const wchar_t* parent;
    const wchar_t* name;
  } cases[] = {
      {L"\\\\E:\\A\\B\\", true, L"\\\\E:\\A\\", L"B"},
      {L"\\\\E:\\A", true, L"\\\\E:\\", L"A"},
      {L"\\\\E:\\", false, L"\\", L"E:"},
      {L"\\", false, L"", L""},
      {L"AB", false, L"", L""},
  };
  for (const Case_t& c : cases) {
    std::wstring parent;
    std::wstring name;
    EXPECT_EQ(phn::SplitFolder(c.folder, parent, name), c.ok) << std::filesystem::path(c.folder).string();
    // The outputs mean something only on true; for the storage root they are written although the
    // result is false.
    if (c.ok) {
      EXPECT_EQ(parent, c.parent);
      EXPECT_EQ(name, c.name);
    }
  }
}

}  // namespace
