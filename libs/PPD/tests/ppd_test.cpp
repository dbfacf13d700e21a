#include "PPD_Rapi.h"
#include "TempDir.h"
#include "rapi.h"

#include <gtest/gtest.h>

namespace {

class Ppd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_handheld = std::make_shared<rapi::SimulatedHandheld_t>(m_dir.Path() / "hh");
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
  EXPECT_TRUE(ppd::CreateFolders(L"/Storage Card/Daviza/POI"));
  EXPECT_FALSE(ppd::CreateFolders(L"/Storage Card/Daviza/POI/"));
  EXPECT_FALSE(ppd::CreateFolders(L"NoSeparator"));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path() / "hh" / "Storage Card" / "Daviza" / "POI"));

  ppd::RapiHandle_t missing;
  EXPECT_THROW(missing.Open(L"/Daviza/none", ppd::kGenericRead, ppd::kOpenExisting, ppd::kFileAttributeNormal, 0),
               ppd::FileNotFound_t);
  try {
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
  find.FindFirst(L"/daviza/A.BIN");
  EXPECT_TRUE(find.Found());
  EXPECT_EQ(4u, find.GetSizeLow());
  find.FindFirst(L"/Daviza\\");
  EXPECT_TRUE(find.Found() && find.IsFolder());
  find.FindFirst(L"/../etc");
  EXPECT_FALSE(find.Found());

  EXPECT_FALSE(ppd::GetDiskFreeSpace(L"/Daviza").IsSet());
  m_handheld->SetFreeSpace(L"/Daviza", 77);
  EXPECT_EQ(77u, ppd::GetDiskFreeSpace(L"/Daviza").Get());
  EXPECT_THROW(ppd::CreateProcess(L"/Daviza/Zel.exe", L"-exitgpx"), ppd::Error_t);
}
