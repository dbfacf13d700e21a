// What Setup reads from dpkg's database before dpkg runs, against the real
// dpkg in a temporary root: the dependencies a package file lacks there
// (versions, virtual packages, alternatives, packages not configured, copies
// for other architectures), and a copy of an installed package that installs
// as the package did.
#include <gtest/gtest.h>

#include <filesystem>

#include "DpkgRoot.h"
#include "PackageChecks.h"
#include "TempDir.h"

using namespace setup;
namespace fs = std::filesystem;

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class SetupPackageChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::DpkgAvailable()) GTEST_SKIP() << "no dpkg here";
    root = std::make_unique<test::DpkgRoot_t>(dir, "root");
  }
  tst::TempDir_t dir;
  std::unique_ptr<test::DpkgRoot_t> root;
};

TEST_F(SetupPackageChecks, UnmetDependenciesAsThePackageWritesThem) {
  // On the machine: tiny-a 1.5; tiny-b only unpacked; tiny-c providing a
  // versioned and an unversioned virtual package.
  root->Dpkg("--install " + root->MakePackage("tiny-a", "1.5"));
  root->Dpkg("--unpack " + root->MakePackage("tiny-b", "2.0"));
  root->Dpkg("--install " + root->MakePackage("tiny-c", "1.0", {}, "Provides: tiny-virt (= 4), tiny-plain\n"));
  ASSERT_EQ(root->State("tiny-b"), "unpacked 2.0");
  ASSERT_EQ(root->Version("tiny-c"), "1.0");
  // A machine of two architectures: tiny-lib installed for the native one,
  // its foreign copy removed with its configuration kept (as a 32-bit game
  // leaves it); tiny-two installed, its foreign copy only unpacked. dpkg
  // lists the foreign copies after the native ones.
  const std::string native = Trimmed(test::CommandOutput("/usr/bin/dpkg --print-architecture"));
  const std::string foreign = native == "i386" ? "amd64" : "i386";
  root->Dpkg("--add-architecture " + foreign);
  const auto library = [&](const std::string& name, const std::string& arch) {
    return root->MakePackage(name, "1.0", {{"conffiles", "/opt/Tiny/" + name + ".txt\n"}},
                             "Architecture: " + arch + "\nMulti-Arch: same\n");
  };
  root->Dpkg("--install " + library("tiny-lib", native) + " " + library("tiny-lib", foreign));
  root->Dpkg("--remove tiny-lib:" + foreign);
  root->Dpkg("--install " + library("tiny-two", native));
  root->Dpkg("--unpack " + library("tiny-two", foreign));
  ASSERT_EQ(root->State("tiny-lib:" + foreign), "config-files 1.0");
  ASSERT_EQ(root->State("tiny-two:" + foreign), "unpacked 1.0");
  ASSERT_EQ(root->Version("tiny-lib:" + native), "1.0");
  ASSERT_EQ(root->Version("tiny-two:" + native), "1.0");

  const struct {
    const char* entry;
    bool met;
  } cases[] = {
      {"tiny-a", true},
      {"tiny-a (>= 1.5)", true},
      {"tiny-a (>> 1.5)", false},
      {"tiny-a (<< 2)", true},
      {"tiny-a (= 1.5)", true},
      {"tiny-a (<= 1.4)", false},
      {"tiny-a:any (>= 1)", true},
      {"tiny-b", false},  // unpacked is not installed
      {"tiny-virt (>= 4)", true},
      {"tiny-virt (>= 5)", false},
      {"tiny-plain", true},
      {"tiny-plain (>= 1)", false},  // an unversioned provide meets no version
      {"tiny-x | tiny-a", true},
      {"tiny-x | tiny-y (>= 3)", false},
      {"tiny-none", false},
      // Any configured copy serves, whatever the others' state.
      {"tiny-lib", true},
      {"tiny-lib (>= 1.0)", true},
      {"tiny-lib:any", true},
      {"tiny-two (= 1.0)", true},
  };
  std::string depends;
  std::vector<std::string> expected{"tiny-pre (>= 1)"};
  for (const auto& c : cases) {
    depends += (depends.empty() ? "" : ", ") + std::string(c.entry);
    if (!c.met) expected.push_back(c.entry);
  }
  const std::string deb = root->MakePackage("zirareroz", "2.0", {},
                                            "Pre-Depends: tiny-pre (>= 1)\nDepends: " + depends + "\n");
  ASSERT_FALSE(deb.empty());
  std::vector<std::string> unmet;
  ASSERT_TRUE(FindUnmetDependencies(root->Settings(), deb, unmet));
  EXPECT_EQ(unmet, expected);
  EXPECT_EQ(FirstNames({"tiny-x | tiny-y (>= 3)", "tiny-a:any (>= 1)", "tiny-b"}),
            (std::vector<std::string>{"tiny-x", "tiny-a", "tiny-b"}));

  // A package without dependencies lacks nothing; an unreadable one cannot
  // be checked, and dpkg is left to say what is wrong with it.
  ASSERT_TRUE(FindUnmetDependencies(root->Settings(), root->MakePackage("tiny-d", "1.0"), unmet));
  EXPECT_TRUE(unmet.empty());
  EXPECT_FALSE(FindUnmetDependencies(root->Settings(), dir.Path("none.deb").string(), unmet));
  dir.Write("broken.deb", "not a package\n");
  EXPECT_FALSE(FindUnmetDependencies(root->Settings(), dir.Path("broken.deb").string(), unmet));
}

TEST_F(SetupPackageChecks, CopyOfTheInstalledPackageInstallsAsItDid) {
  const std::string postinst = "#!/bin/sh\necho configured > \"$DPKG_ROOT/opt/Tiny/configured\"\nexit 0\n";
  const std::string deb = root->MakePackage("zirareroz", "1.3", {{"postinst", postinst}},
                                            "Depends: tiny-a | tiny-b\nHomepage: https://example.invalid/\n");
  root->Dpkg("--force-depends --install " + deb);
  ASSERT_EQ(root->State("zirareroz"), "installed 1.3");

  fs::create_directories(dir.Path("keep"));
  std::string copy;
  ASSERT_TRUE(RepackInstalled(root->Settings(), "zirareroz", dir.Path("keep").string(), copy));
  EXPECT_EQ(copy, dir.Path("keep/zirareroz.deb").string());
  EXPECT_FALSE(fs::exists(dir.Path("keep/tree")));  // only the file stays

  // The control fields as the package had them, nothing of dpkg's own.
  const std::string fields = test::CommandOutput("/usr/bin/dpkg-deb --field '" + copy + "'");
  EXPECT_NE(fields.find("Version: 1.3\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Depends: tiny-a | tiny-b\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("Homepage: https://example.invalid/\n"), std::string::npos) << fields;
  EXPECT_EQ(fields.find("Status:"), std::string::npos) << fields;

  // Installed on another machine it brings the same files and script.
  test::DpkgRoot_t other(dir, "other");
  other.Dpkg("--force-depends --install " + copy);
  EXPECT_EQ(other.State("zirareroz"), "installed 1.3");
  EXPECT_EQ(other.Audit(), "");
  EXPECT_EQ(tst::ReadFile(other.Root() / "opt/Tiny/zirareroz.txt"), "1.3\n");
  EXPECT_EQ(tst::ReadFile(other.Root() / "var/lib/dpkg/info/zirareroz.postinst"), postinst);
  EXPECT_EQ(tst::ReadFile(other.Root() / "opt/Tiny/configured"), "configured\n");  // the script ran

  // Nothing to copy of a package the machine does not have.
  EXPECT_FALSE(RepackInstalled(root->Settings(), "tiny-none", dir.Path("keep").string(), copy));
  EXPECT_TRUE(copy.empty());
}

}  // namespace
