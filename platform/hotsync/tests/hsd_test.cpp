// The simulated HotSync desktop: located only from its setting, texts in
// Windows-1252, injected results, and folder names that stay in its folder.
#include "hsd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the simulated desktop against a small folder tree built anew for each test. SetUp lays out
// the libraries, the users and one user's card list under root/palm, and points the environment
// variable at root last, once the tree is there. The tests then call through hsd::Desktop() or
// hsd::Simulation() and compare the answers with those files. Injected results and call counts
// live outside the fixture, so they are cleared on both sides of a test.
class Desktop_t : public testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder, never one a run before left under the same name.
    std::string pattern = (fs::temp_directory_path() / "hsd-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a writable
    // string and is copied to root only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "palm" / "data");
    for (const char* name : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) Write("palm/" + std::string(name), "");
    // The first name is spelled in UTF-8 bytes. The letter after a hex escape must not be a hex
    // digit, or it would become part of the escape.
    Write("palm/users.txt", "7\tR\xC3\xA9mi\tRemi\n8\tEve\t..\n9\tMal\ta/b\n");
    Write("palm/data/Remi/volumes.txt", "3\tsdig\t" + std::string(300, 'V') + "\n");
    ::setenv("DAVIZA_SIMULATED_DEVICES", root.c_str(), 1);
    hsd::Simulation().ClearInjected();
  }
  void TearDown() override {
    ::unsetenv("DAVIZA_SIMULATED_DEVICES");
    hsd::Simulation().ClearInjected();
    fs::remove_all(root);
  }
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << text;
  }
  fs::path root;
};

TEST_F(Desktop_t, LibrariesLoadOnlyFromTheConfiguredFolder) {
  hsd::Desktop_t& desktop = hsd::Desktop();
  EXPECT_TRUE(desktop.Load("", "CondMgr.dll"));
  // The path leads to a file that exists, so the refusal comes from the name itself.
  EXPECT_FALSE(desktop.Load("", "../palm/CondMgr.dll"));
  EXPECT_FALSE(desktop.Load("", "Other.dll"));
  EXPECT_TRUE(desktop.Load((root / "palm").string() + "/", "UserData.dll"));
  ::unsetenv("DAVIZA_SIMULATED_DEVICES");
  EXPECT_FALSE(desktop.Load("", "CondMgr.dll"));
  char buffer[260];
  std::int32_t size = sizeof buffer;
  EXPECT_NE(desktop.GetDesktopPath(buffer, size), 0);
  EXPECT_EQ(desktop.GetUserCount(), 0);
}

TEST_F(Desktop_t, NamesCrossInWindows1252AndFoldersStayInside) {
  hsd::Desktop_t& desktop = hsd::Desktop();
  char name[21];
  std::int16_t size = sizeof name;
  ASSERT_EQ(desktop.GetUserName(7, name, size), 0);
  EXPECT_EQ(std::string(name), "R\xE9mi");
  std::uint32_t id = 0;
  EXPECT_EQ(desktop.GetUserIdFromName("R\xE9mi", id), 0);
  EXPECT_EQ(id, 7u);
  // Users whose folder would leave the data folder have none.
  std::uint16_t count = 0;
  EXPECT_EQ(desktop.GetVolumeCount(8, count), hsd::kNotFound);
  EXPECT_EQ(desktop.GetVolumeCount(9, count), hsd::kNotFound);
  Write("source.pdb", "x");
  EXPECT_EQ(desktop.Install("Eve", (root / "source.pdb").string()), hsd::kNotFound);
  // Eve's folder is "..", and data/.. is palm itself, so a queue wrongly made for Eve would appear
  // here.
  EXPECT_FALSE(fs::exists(root / "palm" / "Install"));

  // A name longer than the buffer: the size needed comes back.
  char small[256];
  std::uint32_t volumeSize = sizeof small;
  EXPECT_EQ(desktop.GetVolumeName(7, 3, small, volumeSize), hsd::kBufferTooSmall);
  // 300 letters and the terminating null.
  EXPECT_EQ(volumeSize, 301u);
}

TEST_F(Desktop_t, InjectedResultsAreAnsweredOnceEachInOrder) {
  hsd::Simulation_t& sim = hsd::Simulation();
  Write("source.pdb", "x");
  const std::string path = (root / "source.pdb").string();
  sim.Inject(hsd::Entry_t::Install, {-512, -7});
  EXPECT_EQ(sim.Install("R\xE9mi", path), -512);
  EXPECT_EQ(sim.Install("R\xE9mi", path), -7);
  EXPECT_FALSE(fs::exists(root / "palm" / "data" / "Remi" / "Install"));
  EXPECT_EQ(sim.Install("R\xE9mi", path), 0);
  EXPECT_TRUE(fs::exists(root / "palm" / "data" / "Remi" / "Install" / "source.pdb"));
  // Calls answered by an injected result count too: two injected and one real.
  EXPECT_EQ(sim.Calls(hsd::Entry_t::Install), 3);
  sim.ClearInjected();
  EXPECT_EQ(sim.Calls(hsd::Entry_t::Install), 0);
}

}  // namespace
