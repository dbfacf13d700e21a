// The driver table and the currency check over package, cache and installed rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DriverInfo.h"
#include "System.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

// Gives the same preset answer to each question and keeps its text, so a test can check the
// wording, the number of questions, or that none was asked.
class RecordingQuestions_t : public Questions_t {
 public:
  bool answer = true;
  std::vector<std::wstring> asked;
  bool AskYesNo(const std::wstring& question) override {
    asked.push_back(question);
    return answer;
  }
};

TEST(SetupDrivers, TableByKindAndSystem) {
  // Kind 1 has two records under wow64 and five without it, kind 0 has two either way, and kinds 2
  // and -1 have none.
  const struct {
    int kind;
    bool wow64;
    std::size_t records;
  } cases[] = {{1, true, 2}, {1, false, 5}, {0, true, 2}, {0, false, 2}, {2, false, 0}, {-1, true, 0}};
  for (const auto& c : cases) {
    const CDriverInfo info(L"/nowhere", c.kind, true, c.wow64);
    EXPECT_EQ(info.Records().size(), c.records) << c.kind << c.wow64;
    EXPECT_FALSE(info.AnyPresent());
    // False for the empty tables of kinds 2 and -1 as well, so having no records does not read as
    // having them all.
    EXPECT_FALSE(info.AllPresent());
  }

  // The third argument asks for the system's sub-folder, which is I386 when wow64 is false. The
  // inf and catalogue of the first record stay one level up.
  const CDriverInfo gps(L"/pkg", 1, true, false);
  const DriverRecord& usb = *gps.Records()[0];
  EXPECT_EQ(usb.driverFile, L"trvxusb.sys");
  EXPECT_EQ(usb.driverFolder, L"/pkg/I386/");
  EXPECT_EQ(usb.infFolder, L"/pkg/");
  EXPECT_EQ(usb.catalogueFolder, L"/pkg/");
  EXPECT_EQ(usb.hardwareId, std::wstring(L"USB\\VID_") + kUsbVendorId + L"&PID_0003");
  EXPECT_EQ(usb.description, L"Daviza USB GPS");
  const DriverRecord& gen = *gps.Records()[1];
  EXPECT_TRUE(gen.infFile.empty() && gen.infFolder.empty() && gen.catalogueFile.empty() && gen.hardwareId.empty());
  // The fifth record exists only without wow64. Unlike the first, its inf lies in the sub-folder,
  // and its inf and driver file have different numbers.
  const DriverRecord& card = *gps.Records()[4];
  EXPECT_EQ(card.driverFile, L"trvx1200.sys");
  EXPECT_EQ(card.infFile, L"trvx0400.inf");
  EXPECT_EQ(card.infFolder, L"/pkg/I386/");
  EXPECT_EQ(card.description, L"Daviza USB Data Card Programmer");

  // Without the sub-folder the given path is used as it is, and its closing slash is not doubled.
  const CDriverInfo avi(L"/sys/", 0, false, true);
  EXPECT_EQ(avi.Records()[1]->driverFolder, L"/sys/");
  EXPECT_EQ(avi.Records()[1]->catalogueFile, L"trvx0300.cat");
  EXPECT_EQ(avi.Records()[0]->description, L"Daviza Aviation USB Data Card Programmer(install)");
}

// Package, cache and installed copies in a temporary tree; the cache is
// owned by the test's own user.
class DriverCopies : public ::testing::Test {
 protected:
  tst::TempDir_t dir;
  DriverFolders_t folders;

  void SetUp() override {
    folders.package = FromUtf8(dir.Path("pkg").string());
    folders.cache = FromUtf8(dir.Path("cache").string());
    folders.system = FromUtf8(dir.Path("rules").string());
    folders.cacheOwner = ::getuid();
    folders.wow64 = true;
    for (const char* copy : {"pkg/Amd64/", "cache/Amd64/"}) {
      Put(copy, "trvxusb.sys", "2.3.9.9");
      Put(copy, "trvxgen.sys", "2.3.9.9");
    }
    // Installed copies have rule names of their own, while package and cache share the .sys names.
    Put("rules/", "70-zirareroz-trvxusb.rules", "2.3.9.9");
    Put("rules/", "70-zirareroz-trvxgen.rules", "2.3.9.9");
    ::chmod(dir.Path("cache").c_str(), 0755);
    ::chmod(dir.Path("cache/Amd64").c_str(), 0755);
  }
  // The folder must end in a slash, since the names are simply joined. The version is read from
  // the "# version" line.
  void Put(const std::string& folder, const std::string& file, const std::string& version) {
    dir.Write(folder + file, "# Daviza USB rules\n# version " + version + "\nSUBSYSTEM==\"usb\"\n");
  }
  // Runs the check outside test mode, where it must not ask anything.
  bool Current(int kind = 1) {
    RecordingQuestions_t questions;
    const bool current = AreUsbDriversCurrent(kind, folders, false, questions);
    EXPECT_TRUE(questions.asked.empty());
    return current;
  }
};

TEST_F(DriverCopies, CurrentOnlyWhenInstalledAndCachedAreAsNew) {
  EXPECT_TRUE(Current());
  const CDriverInfo system(folders.system, 1, false, true);
  EXPECT_TRUE(system.AllPresent());
  EXPECT_EQ(system.Records()[0]->version, 0x00020003u);

  Put("rules/", "70-zirareroz-trvxgen.rules", "2.3.0.0");  // only major.minor count
  EXPECT_TRUE(Current());
  Put("rules/", "70-zirareroz-trvxgen.rules", "2.2.9.9");
  EXPECT_FALSE(Current());
  // 3.0 is newer than the package's 2.3 and passes: a copy has to be at least as new, not equal.
  Put("rules/", "70-zirareroz-trvxgen.rules", "3.0");
  EXPECT_TRUE(Current());
  // One old file in the cache is enough to fail, though the installed rules are all new enough.
  Put("cache/Amd64/", "trvxusb.sys", "2.2");
  EXPECT_FALSE(Current());
  Put("cache/Amd64/", "trvxusb.sys", "2.3");
  EXPECT_TRUE(Current());

  // A file without a version line counts as missing.
  dir.Write("cache/Amd64/trvxgen.sys", "SUBSYSTEM==\"usb\"\n");
  EXPECT_FALSE(Current());
}

TEST_F(DriverCopies, MissingCopiesAndUntrustedCache) {
  fs::remove(dir.Path("rules/70-zirareroz-trvxusb.rules"));
  EXPECT_FALSE(Current());
  // The installed copy is looked for without the sub-folder.
  Put("rules/Amd64/", "trvxusb.sys", "2.3");
  EXPECT_FALSE(Current());
  Put("rules/", "70-zirareroz-trvxusb.rules", "2.3");
  EXPECT_TRUE(Current());

  ::chmod(dir.Path("cache/Amd64").c_str(), 0777);
  // The files are still 2.3 here; a cache sub-folder that others can write to is what makes the
  // answer no.
  EXPECT_FALSE(Current());
  ::chmod(dir.Path("cache/Amd64").c_str(), 0755);
  folders.cacheOwner = ::getuid() + 1;
  EXPECT_FALSE(Current());
  folders.cacheOwner = ::getuid();

  // Aviation drivers are not there at all; kind 2 has nothing to check.
  EXPECT_FALSE(Current(0));
  // An empty table counts as current here, although AllPresent is false for one.
  EXPECT_TRUE(Current(2));
  // On a 32-bit system the programmer drivers join the check.
  folders.wow64 = false;
  // The copies move to the sub-folder a 32-bit system uses, so both USB drivers are still found.
  // What fails the check is then the three further records, which have no files.
  fs::rename(dir.Path("pkg/Amd64"), dir.Path("pkg/I386"));
  fs::rename(dir.Path("cache/Amd64"), dir.Path("cache/I386"));
  EXPECT_FALSE(Current());
}

TEST_F(DriverCopies, TestModeAsksExactlyOnce) {
  // With no installed rules the real check would say no, so a yes below can come only from the
  // answer given.
  fs::remove_all(dir.Path("rules"));
  for (bool answer : {true, false}) {
    RecordingQuestions_t questions;
    questions.answer = answer;
    EXPECT_EQ(AreGpsDriversCurrent(folders, true, questions), answer);
    EXPECT_EQ(questions.asked, std::vector<std::wstring>{L"Are USB drivers at \\USB_Drivers current?"});
  }
  RecordingQuestions_t questions;
  EXPECT_TRUE(AreAviationDriversCurrent(folders, true, questions));
  EXPECT_EQ(questions.asked.size(), 1u);
}

}  // namespace
