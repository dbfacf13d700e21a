/*
 * Exercises connection counting, remote file and folder calls and error texts against a simulated
 * handheld whose storage is the folder "hh" in a temporary directory. Both fixtures install that
 * handheld for the whole process before a test and take it out afterwards. A ConnectionPtr_t is
 * one counted use: the tests hold one while they call the free functions, and its scope decides
 * when the count falls. Tests that need no device at all clear both the installed handheld and the
 * environment variable.
 */
#include "PPD_Rapi.h"
#include "TempDir.h"
#include "rapi.h"

#include <gtest/gtest.h>

namespace {

class Ppd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_handheld = std::make_shared<rapi::SimulatedHandheld_t>(m_dir.Path() / "hh");
    // The tests create files directly in /Daviza, so the folder has to exist beforehand; this also
    // makes "hh" itself.
    std::filesystem::create_directories(m_dir.Path() / "hh" / "Daviza");
    rapi::SetHandheldForTesting(m_handheld);
  }
  void TearDown() override { rapi::SetHandheldForTesting(nullptr); }

  tst::TempDir_t m_dir;
  std::shared_ptr<rapi::SimulatedHandheld_t> m_handheld;
};

}  // namespace

TEST_F(Ppd, ConnectionIsCountedAndNamesTheHandheld) {
  ppd::Connection_t connection;
  // No use has been taken yet, so there is no handheld to hand out; the same holds again once both
  // uses below have ended.
  EXPECT_THROW(connection.GetHandheld(), ppd::InitializationError_t);
  {
    ppd::ConnectionPtr_t first(connection);
    ppd::ConnectionPtr_t second(connection);
    EXPECT_EQ(L"Pocket PC", connection.GetDeviceName());
    EXPECT_NO_THROW(connection.GetHandheld());
  }
  EXPECT_THROW(connection.GetHandheld(), ppd::InitializationError_t);
  rapi::SetHandheldForTesting(nullptr);
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  EXPECT_THROW(ppd::ConnectionPtr_t{connection}, ppd::InitializationError_t);
}

TEST_F(Ppd, FilesFoldersAndFreeSpace) {
  ppd::ConnectionPtr_t use;
  // True means something was created: here "Storage Card" and the folders below it are all missing
  // at first.
  EXPECT_TRUE(ppd::CreateFolders(L"/Storage Card/Daviza/POI"));
  // The trailing separator names the folder just made, so nothing is left to create and the answer
  // is false, not an error.
  EXPECT_FALSE(ppd::CreateFolders(L"/Storage Card/Daviza/POI/"));
  EXPECT_FALSE(ppd::CreateFolders(L"NoSeparator"));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path() / "hh" / "Storage Card" / "Daviza" / "POI"));

  ppd::RapiHandle_t missing;
  EXPECT_THROW(missing.Open(L"/Daviza/none", ppd::kGenericRead, ppd::kOpenExisting, ppd::kFileAttributeNormal, 0),
               ppd::FileNotFound_t);
  try {
    // Creating a file in a missing folder is a FileError_t but must not be FileNotFound_t, so the
    // handler for the latter stands first and fails the test.
    missing.Open(L"/Nowhere/x", ppd::kGenericWrite, ppd::kCreateAlways, ppd::kFileAttributeNormal, 0);
    ADD_FAILURE();
  } catch (const ppd::FileNotFound_t&) {
    ADD_FAILURE() << "only an existing file to open is not found";
  } catch (const ppd::FileError_t& e) {
    EXPECT_NE(std::wstring::npos, std::wstring(e.GetMessage()).find(L"Pocket PC"));
  }

  ppd::RapiHandle_t file;
  file.Open(L"/Daviza/a.bin", ppd::kGenericWrite, ppd::kCreateAlways, ppd::kFileAttributeNormal, 0);
  EXPECT_EQ(4u, file.Write("1234", 4));
  file.Close();
  ppd::RapiFind_t find;
  // The file was written as a.bin: names are matched without regard to case, whatever the host's
  // file system does.
  find.FindFirst(L"/daviza/A.BIN");
  EXPECT_TRUE(find.Found());
  EXPECT_EQ(4u, find.GetSizeLow());
  find.FindFirst(L"/Daviza\\");
  EXPECT_TRUE(find.Found() && find.IsFolder());
  // A path that climbs above the storage root is reported as not found and does not reach the
  // host's folders.
  find.FindFirst(L"/../etc");
  EXPECT_FALSE(find.Found());

  // Free space is unset, rather than zero, until a figure is given for the folder.
  EXPECT_FALSE(ppd::GetDiskFreeSpace(L"/Daviza").IsSet());
  m_handheld->SetFreeSpace(L"/Daviza", 77);
  EXPECT_EQ(77u, ppd::GetDiskFreeSpace(L"/Daviza").Get());
  EXPECT_THROW(ppd::CreateProcess(L"/Daviza/Zel.exe", L"-exitgpx"), ppd::Error_t);
}

namespace {

// Counts the starts of the connection.
class CountingHandheld_t : public rapi::SimulatedHandheld_t {
 public:
  using rapi::SimulatedHandheld_t::SimulatedHandheld_t;
  // Records the call and then defers to the base, so an answer given with SetStartAnswer still
  // decides the outcome.
  rapi::StartAnswer_t AwaitStart(std::uint32_t milliseconds) override {
    ++starts;
    waited = milliseconds;
    return rapi::SimulatedHandheld_t::AwaitStart(milliseconds);
  }
  int starts = 0;
  std::uint32_t waited = 0;
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_dir.Path() / "hh");
    rapi::SetHandheldForTesting(m_handheld);
  }
  void TearDown() override { rapi::SetHandheldForTesting(nullptr); }

  // Must stay ahead of m_handheld, whose initializer uses this path: members are built in the
  // order of their declaration.
  tst::TempDir_t m_dir;
  std::shared_ptr<CountingHandheld_t> m_handheld = std::make_shared<CountingHandheld_t>(m_dir.Path() / "hh");
};

}  // namespace

TEST_F(Session, UsesShareOneStartAndARestartStartsAgain) {
  ppd::Connection_t connection;
  {
    ppd::ConnectionPtr_t first(connection);
    ppd::ConnectionPtr_t second(connection);
    // The second use joins the running connection, so the handheld is started once for both.
    EXPECT_EQ(m_handheld->starts, 1);
    EXPECT_EQ(m_handheld->waited, 2000u);
    EXPECT_EQ(connection.GetUseCount(), 2);
  }
  EXPECT_EQ(connection.GetUseCount(), 0);
  EXPECT_THROW(connection.GetHandheld(), ppd::InitializationError_t);

  // One use outstanding and the flag set: the next use starts again.
  ppd::ConnectionPtr_t held(connection);
  // A name the handheld does not report, so that finding "Pocket PC" again below proves that the
  // restart read it afresh.
  connection.SetDeviceName(L"Zel Unit");
  connection.SetRestart();
  {
    ppd::ConnectionPtr_t again(connection);
    // One start for the first block, one for "held" after the count had dropped to 0, and one for
    // the restart.
    EXPECT_EQ(m_handheld->starts, 3);
    EXPECT_EQ(connection.GetUseCount(), 2);
    EXPECT_FALSE(connection.GetRestart());
    EXPECT_EQ(connection.GetDeviceName(), L"Pocket PC");
  }

  // A restart that fails leaves the count as it was.
  connection.SetRestart();
  m_handheld->SetStartAnswer({rapi::StartOutcome_t::kTimedOut, 0});
  // Connect is called directly because it throws: no use is added, and the one left is that of
  // "held".
  EXPECT_THROW(connection.Connect(), ppd::InitializationError_t);
  EXPECT_EQ(connection.GetUseCount(), 1);
}

TEST_F(Session, EveryFailedStartIsAnInitializationError) {
  struct Case_t {
    rapi::StartOutcome_t outcome;
    std::uint32_t result;
    const wchar_t* message;
  };
  // A wait that fails is no start either.
  const Case_t cases[] = {
      {rapi::StartOutcome_t::kTimedOut, 0, L"Pocket PC"},
      {rapi::StartOutcome_t::kRefused, 21, L"Pocket PC\nResult: 21"},
      {rapi::StartOutcome_t::kWaitFailed, 0, L"Pocket PC"},
  };
  // One connection serves all the cases, which also shows that a failed start does not spoil the
  // next attempt.
  ppd::Connection_t connection;
  for (const Case_t& c : cases) {
    m_handheld->SetStartAnswer({c.outcome, c.result});
    try {
      connection.Connect();
      ADD_FAILURE() << static_cast<int>(c.outcome);
    } catch (const ppd::InitializationError_t& e) {
      // A result of 0 leaves only the device name; another value adds a line, as 21 gives "Result:
      // 21".
      EXPECT_EQ(std::wstring(e.GetMessage()), c.message);
      EXPECT_EQ(e.GetDeviceName(), L"Pocket PC");
    }
    EXPECT_EQ(connection.GetUseCount(), 0);
  }
  // Each later use tries again.
  m_handheld->SetStartAnswer({});
  connection.Connect();
  // Three failed starts and this one make 4.
  EXPECT_EQ(m_handheld->starts, 4);
  EXPECT_EQ(connection.GetUseCount(), 1);
  // A bare Connect has no scope object to end its use, so it is paired by hand; the next Connect
  // then begins from a count of 0.
  connection.Disconnect();

  // Nothing connected at all: the connection's own error code as result.
  rapi::SetHandheldForTesting(nullptr);
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  try {
    connection.Connect();
    ADD_FAILURE();
  } catch (const ppd::InitializationError_t& e) {
    EXPECT_EQ(std::wstring(e.GetMessage()), L"Pocket PC\nResult: 1167");
  }
}

TEST_F(Session, ErrorsReadTheHeldNameAndNeverStartAConnection) {
  rapi::SetHandheldForTesting(nullptr);
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  ppd::GetConnection().SetDeviceName(L"Kivu Zel");
  // No handheld: building the error takes no use, so nothing can throw.
  const ppd::Error_t error(GLO_HERE, 2);
  EXPECT_EQ(ppd::GetConnection().GetUseCount(), 0);
  // rfind with position 0 tests for a prefix; the text after the name is not compared.
  EXPECT_EQ(std::wstring(error.GetMessage()).rfind(L"Kivu Zel\n", 0), 0u);
  EXPECT_EQ(error.GetSubId(), "2");
  EXPECT_EQ(error.GetDeviceName(), L"Kivu Zel");
  EXPECT_EQ(std::wstring(ppd::MemoryOverflow_t(GLO_HERE).GetMessage()), L"Kivu Zel");
  EXPECT_EQ(std::wstring(ppd::UnknownApiVersion_t(GLO_HERE, 120).GetMessage()), L"Kivu Zel\nVersion: 120");
  const ppd::FileNotFound_t missing(GLO_HERE, 2, L"\nmore");
  // The extra text closes the message: a newline and four letters are the last 5 characters.
  EXPECT_EQ(std::wstring(missing.GetMessage()).substr(std::wstring(missing.GetMessage()).size() - 5), L"\nmore");
}

TEST_F(Session, FolderPathsAreMadeOneStepAtATime) {
  ppd::ConnectionPtr_t use;
  EXPECT_TRUE(ppd::CreateFolders(L"\\Storage\\Daviza\\poi"));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path() / "hh" / "Storage" / "Daviza" / "poi"));
  EXPECT_FALSE(ppd::CreateFolder(L"\\Storage"));
  EXPECT_TRUE(ppd::CreateFolders(L"\\A\\B\\"));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path() / "hh" / "A" / "B"));
  // CreateFolder makes the last step only, so a missing parent is an error here, where
  // CreateFolders would make it.
  EXPECT_THROW(ppd::CreateFolder(L"\\Nowhere\\deeper"), ppd::Error_t);
}
