#include "rapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class Folder_t {
 public:
  Folder_t() {
    std::string pattern = (fs::temp_directory_path() / "rapi-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~Folder_t() { fs::remove_all(m_path); }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::uint32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const rapi::Error_t& e) {
    return e.GetCode();
  }
  return 0;
}

}  // namespace

TEST(SimulatedHandheld, FilesAndFoldersWithoutRegardToCase) {
  Folder_t folder;
  rapi::SimulatedHandheld_t handheld(folder.Path());
  Write(folder.Path() / "Daviza" / "DavizaDevice.XML", "<Device/>");

  const auto found = handheld.FindFirstFile(L"\\daviza/davizadevice.xml");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->folder);
  EXPECT_EQ(9u, found->size);
  EXPECT_TRUE(handheld.FindFirstFile(L"/DAVIZA")->folder);
  EXPECT_FALSE(handheld.FindFirstFile(L"/Daviza/none.gpx"));

  EXPECT_EQ(rapi::kAlreadyExists, CodeOf([&] { handheld.CreateDirectory(L"/daviza"); }));
  handheld.CreateDirectory(L"/Storage Card");
  EXPECT_NE(0u, CodeOf([&] { handheld.CreateDirectory(L"/a/b"); }));

  {
    auto file = handheld.CreateFile(L"/storage card/poi.vlx", rapi::kGenericWrite, rapi::kCreateAlways, 0);
    EXPECT_EQ(5u, file->Write("abcde", 5));
  }
  EXPECT_EQ("abcde", Read(folder.Path() / "Storage Card" / "poi.vlx"));
  handheld.SetWriteBudget(3);
  {
    auto file = handheld.CreateFile(L"/Storage Card/full.bin", rapi::kGenericWrite, rapi::kCreateAlways, 0);
    EXPECT_EQ(3u, file->Write("abcde", 5));
    EXPECT_EQ(0u, file->Write("abcde", 5));
  }
  handheld.SetWriteBudget(std::nullopt);
  {
    auto file = handheld.CreateFile(L"/Storage Card/POI.VLX", rapi::kGenericRead, rapi::kOpenExisting, 0);
    char buffer[8] = {};
    EXPECT_EQ(5u, file->GetSize());
    EXPECT_EQ(2u, file->Seek(2, 0));
    EXPECT_EQ(3u, file->Read(buffer, 8));
    EXPECT_EQ(0u, file->Read(buffer, 8));
    EXPECT_EQ("cde", std::string(buffer, 3));
  }
  EXPECT_EQ(rapi::kFileNotFound,
            CodeOf([&] { handheld.CreateFile(L"/Daviza/x", rapi::kGenericRead, rapi::kOpenExisting, 0); }));
  handheld.MoveFile(L"/Storage Card/poi.vlx", L"/Daviza/poi.vlx");
  EXPECT_EQ("abcde", Read(folder.Path() / "Daviza" / "poi.vlx"));
  handheld.DeleteFile(L"/Daviza/POI.vlx");
  EXPECT_FALSE(fs::exists(folder.Path() / "Daviza" / "poi.vlx"));
}

TEST(SimulatedHandheld, RefusesPathsThatLeaveItsFolder) {
  Folder_t folder;
  Write(folder.Path() / "outside.txt", "secret");
  fs::create_directories(folder.Path() / "hh" / "Daviza");
  fs::create_directory_symlink(folder.Path(), folder.Path() / "hh" / "Daviza" / "link");
  rapi::SimulatedHandheld_t handheld(folder.Path() / "hh");
  for (const wchar_t* path : {L"/../outside.txt", L"/Daviza/../../outside.txt", L"/Daviza/./x", L"/Daviza/link/outside.txt",
                              L"/Daviza/a\x01"}) {
    SCOPED_TRACE(rapi::ToUtf8(path));
    EXPECT_NE(0u, CodeOf([&] { handheld.CreateFile(path, rapi::kGenericRead, rapi::kOpenExisting, 0); }));
  }
}

TEST(SimulatedHandheld, FreeSpaceAndProcesses) {
  Folder_t folder;
  rapi::SimulatedHandheld_t handheld(folder.Path() / "unit");
  fs::create_directories(folder.Path() / "unit" / "Daviza");
  handheld.SetFreeSpace(L"/Daviza", 123456);
  EXPECT_EQ(123456u, handheld.GetDiskFreeSpace(L"/daviza").value());
  EXPECT_FALSE(handheld.GetDiskFreeSpace(L"/Storage Card"));

  EXPECT_EQ(rapi::kFileNotFound, CodeOf([&] { handheld.CreateProcess(L"/Daviza/Zel.exe", L"-exitgpx"); }));
  Write(folder.Path() / "unit" / "Daviza" / "Zel.exe", "");
  std::wstring seen;
  handheld.SetProcessHook([&](const std::wstring&, const std::wstring& line) { seen = line; });
  handheld.CreateProcess(L"/Daviza/Zel.exe", L"-entergpximport");
  handheld.CreateProcess(L"/Daviza/Zel.exe", L"-exitgpx");
  EXPECT_EQ((std::vector<std::wstring>{L"/Daviza/Zel.exe\t-entergpximport", L"/Daviza/Zel.exe\t-exitgpx"}),
            handheld.GetProcesses());
  EXPECT_EQ(L"-exitgpx", seen);
}

TEST(SimulatedHandheld, ConnectsToTheFirstHandheldFolder) {
  Folder_t folder;
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  EXPECT_EQ(rapi::kNotConnected + 0u, CodeOf([] { rapi::Connect(); }));
  ::setenv("DAVIZA_SIMULATED_DEVICES", folder.Path().c_str(), 1);
  EXPECT_EQ(rapi::kNotConnected + 0u, CodeOf([] { rapi::Connect(); }));
  Write(folder.Path() / "handhelds" / "b-unit" / "Daviza" / "x", "1");
  Write(folder.Path() / "handhelds" / "a-unit" / "Daviza" / "y", "12");
  const auto handheld = rapi::Connect();
  EXPECT_TRUE(handheld->FindFirstFile(L"/Daviza/y"));
  EXPECT_FALSE(handheld->FindFirstFile(L"/Daviza/x"));
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
}
