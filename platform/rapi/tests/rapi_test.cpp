/*
 * Exercises the simulated handheld and its installed library against real temporary folders,
 * comparing what the handheld interface reports with what lies on disk. Each test builds its own
 * folder, fills it directly through the local file system and then acts through handheld paths.
 * Failures are compared as error codes by way of CodeOf, or as InvokeError_t for library calls.
 * The tests that use Connect set an environment variable, which is shared by the whole process,
 * and unset it again.
 */
#include "rapi.h"
#include "zel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Owns a temporary folder and deletes it with its contents. Declare it before the handheld, so
// that it is destroyed last.
class Folder_t {
 public:
  Folder_t() {
    std::string pattern = (fs::temp_directory_path() / "rapi-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, which is why the pattern is a modifiable
    // string.
    m_path = ::mkdtemp(pattern.data());
  }
  ~Folder_t() { fs::remove_all(m_path); }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

// Creates missing parent folders as well. The temporary stream closes within the statement, so the
// bytes are on disk for the next call.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file reads as an empty string.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns 0 when nothing was thrown. InvokeError_t is caught too, as it derives from Error_t;
// other exceptions pass through and fail the test.
std::uint32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const rapi::Error_t& e) {
    return e.GetCode();
  }
  return 0;
}

}  // namespace

// Takes files through creating, writing, reading, moving and deleting, mostly under a different
// spelling than the one on disk.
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
  // Neither "/a" nor "/a/b" exists, and CreateDirectory makes only one level.
  EXPECT_NE(0u, CodeOf([&] { handheld.CreateDirectory(L"/a/b"); }));

  {
    auto file = handheld.CreateFile(L"/storage card/poi.vlx", rapi::kGenericWrite, rapi::kCreateAlways, 0);
    EXPECT_EQ(5u, file->Write("abcde", 5));
  }
  EXPECT_EQ("abcde", Read(folder.Path() / "Storage Card" / "poi.vlx"));
  handheld.SetWriteBudget(3);
  {
    auto file = handheld.CreateFile(L"/Storage Card/full.bin", rapi::kGenericWrite, rapi::kCreateAlways, 0);
    // The budget of 3 cuts the first write to 3 bytes and leaves nothing for the second, which
    // reports 0 without throwing.
    EXPECT_EQ(3u, file->Write("abcde", 5));
    EXPECT_EQ(0u, file->Write("abcde", 5));
  }
  handheld.SetWriteBudget(std::nullopt);
  {
    auto file = handheld.CreateFile(L"/Storage Card/POI.VLX", rapi::kGenericRead, rapi::kOpenExisting, 0);
    char buffer[8] = {};
    EXPECT_EQ(5u, file->GetSize());
    EXPECT_EQ(2u, file->Seek(2, 0));
    // From position 2 of "abcde" only 3 bytes remain, so a request for 8 returns 3 and the next
    // one 0.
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
  // The file really exists outside the handheld's root "hh", so a path that reached it would open
  // and CodeOf would return 0.
  Write(folder.Path() / "outside.txt", "secret");
  fs::create_directories(folder.Path() / "hh" / "Daviza");
  // The link sits in the middle of the tested path, where O_NOFOLLOW has no effect; Resolve has to
  // refuse it.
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

  // A refused start must leave no record: GetProcesses below expects just the two later ones.
  EXPECT_EQ(rapi::kFileNotFound, CodeOf([&] { handheld.CreateProcess(L"/Daviza/Zel.exe", L"-exitgpx"); }));
  // An empty file will do, because CreateProcess checks for the program but doesn't execute it.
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
  // The variable is now set, but the folder has no "handhelds" in it yet.
  EXPECT_EQ(rapi::kNotConnected + 0u, CodeOf([] { rapi::Connect(); }));
  // "b-unit" is created first, to show that the name decides and not the order of creation.
  Write(folder.Path() / "handhelds" / "b-unit" / "Daviza" / "x", "1");
  Write(folder.Path() / "handhelds" / "a-unit" / "Daviza" / "y", "12");
  const auto handheld = rapi::Connect();
  EXPECT_TRUE(handheld->FindFirstFile(L"/Daviza/y"));
  EXPECT_FALSE(handheld->FindFirstFile(L"/Daviza/x"));
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
}

TEST(SimulatedZel, InstalledFromItsFileAndWritesIntoTheLocation) {
  Folder_t folder;
  Write(folder.Path() / "handhelds" / "Kelo" / "Storage" / ".keep", "");
  // Must be written before Connect, since the handheld loads its library while being constructed.
  Write(folder.Path() / "handhelds" / "Kelo.zel",
        "# a handheld of version 100\n"
        "version 100\n"
        "unit 17 305 4242 Kelo Zel Unit\n"
        "protocol A100 D109 Dx B99999\n"
        "location 2 10 5000 Main Memory\n"
        "location 1 0 9000 Card|\\SD Card\\Maps\n"
        "location 2 0 1 Escape|\\..\\out\n");
  ::setenv("DAVIZA_SIMULATED_DEVICES", folder.Path().c_str(), 1);
  const std::shared_ptr<rapi::Handheld_t> handheld = rapi::Connect();
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  // Connect returns the general interface; the installed application is reachable only through the
  // simulated type.
  auto* simulated = dynamic_cast<rapi::SimulatedHandheld_t*>(handheld.get());
  ASSERT_NE(simulated, nullptr);
  auto zel = std::dynamic_pointer_cast<rapi::SimulatedZel_t>(simulated->GetApplication());
  ASSERT_NE(zel, nullptr);
  EXPECT_EQ(zel->apiVersion, 100u);
  EXPECT_EQ(zel->description, "Kelo Zel Unit");
  EXPECT_EQ(zel->unitId, 4242u);
  // Two of the four words on the protocol line are expected to be kept.
  EXPECT_EQ(zel->protocols.size(), 2u);
  ASSERT_EQ(zel->locations.size(), 3u);
  EXPECT_EQ(zel->locations[1].path, L"\\SD Card\\Maps");

  // Both library names reach the application; another does not.
  EXPECT_EQ(handheld->Invoke(L"ZelRAPI", L"GetZelRAPIVersion", {}), (std::vector<std::uint8_t>{100, 0, 0, 0}));
  // Numbers come back as 4 little-endian bytes: 4242 is 0x1092, so 92 10 00 00.
  EXPECT_EQ(handheld->Invoke(L"zelrapi.dll", L"GetUnitId", {}), (std::vector<std::uint8_t>{0x92, 0x10, 0, 0}));
  EXPECT_THROW(handheld->Invoke(L"Other", L"GetUnitId", {}), rapi::InvokeError_t);
  EXPECT_THROW(handheld->Invoke(L"ZelRAPI", L"NoSuchCall", {}), rapi::InvokeError_t);

  // A version-100 location request: kind, value, UTF-16 name.
  std::vector<std::uint8_t> request(72, 0);
  request[0] = 2;
  request[4] = 3;
  const std::u16string name = u"Main Memory";
  for (std::size_t i = 0; i < name.size(); ++i) request[8 + 2 * i] = static_cast<std::uint8_t>(name[i]);
  std::unique_ptr<rapi::Stream_t> stream = handheld->InvokeStream(L"ZelRAPI", L"OpenLocationForWrite", request);
  // The value 3 in the request limits the stream: of 6 bytes offered, 3 are taken.
  EXPECT_EQ(stream->Write("abcdef", 6), 3u);
  stream->Release();
  EXPECT_EQ(Read(folder.Path() / "handhelds" / "Kelo" / "Main Memory" / "ZelWrite.bin"), "abc");
  // A released stream accepts no more data.
  EXPECT_THROW(stream->Write("x", 1), rapi::InvokeError_t);

  // A location that would climb out of the handheld's folder is refused.
  const std::u16string escape = u"Escape";
  // Clears the old name first; otherwise the shorter one would read "Escapeemory". Kind and value
  // stay as they were.
  std::fill(request.begin() + 8, request.end(), 0);
  for (std::size_t i = 0; i < escape.size(); ++i) request[8 + 2 * i] = static_cast<std::uint8_t>(escape[i]);
  EXPECT_THROW(handheld->InvokeStream(L"ZelRAPI", L"OpenLocationForWrite", request), rapi::InvokeError_t);
}
