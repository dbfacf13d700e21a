// What Setup reads from dpkg's database before dpkg runs, against the real
// dpkg in a temporary root: the dependencies a package file lacks there
// (versions, virtual packages, alternatives, packages not configured, copies
// for other architectures), a copy of an installed package that installs
// as the package did, and the copy of a package file that dpkg installs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "DpkgRoot.h"
#include "PackageChecks.h"
#include "TempDir.h"

using namespace setup;
namespace fs = std::filesystem;

namespace {

class SetupPackageChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::DpkgAvailable()) GTEST_SKIP() << "no dpkg here";
    root = std::make_unique<test::DpkgRoot_t>(dir, "root");
    native = test::NativeArchitecture();
    foreign = native == "i386" ? "amd64" : "i386";
  }
  // dpkg's own verdict on each entry: whether a package of the architecture
  // that depends on it alone configures. Such packages, written into dpkg's
  // records by hand as unpacked, are configured on a copy of the machine.
  std::vector<bool> DpkgMeets(const std::vector<std::string>& entries, const std::string& arch = "all") {
    const fs::path judge = dir.Path("judge-" + std::to_string(judges++));
    fs::copy(root->Root(), judge, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::string stanzas, names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      names += " zr-judge-" + std::to_string(i);
      stanzas += "Package: zr-judge-" + std::to_string(i) + "\nStatus: install ok unpacked\nArchitecture: " + arch +
                 "\nVersion: 1.0\nMaintainer: Tester <tester@invalid>\nDepends: " + entries[i] +
                 "\nDescription: a package of the test\n\n";
    }
    std::ofstream(judge / "var/lib/dpkg/status", std::ios::app) << stanzas;
    std::string dpkg = "/usr/bin/dpkg --root='" + judge.string() + "'";
    for (const std::string& o : root->Settings().options) dpkg += " " + o;
    // Those alone: an unpacked package of the machine stays unpacked.
    test::CommandOutput(dpkg + " --configure" + names + " 2>&1");
    std::vector<bool> met(entries.size(), false);
    std::istringstream states(test::CommandOutput("/usr/bin/dpkg-query --root='" + judge.string() +
                                                  "' -W -f='${Package} ${db:Status-Status}\\n' 'zr-judge-*'"));
    std::string name, state;
    while (states >> name >> state) {
      const std::size_t i = std::stoul(name.substr(name.rfind('-') + 1));
      if (i < met.size()) met[i] = state == "installed";
    }
    return met;
  }
  tst::TempDir_t dir;
  std::unique_ptr<test::DpkgRoot_t> root;
  std::string native, foreign;
  int judges = 0;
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
      {"tiny-a:any (>= 1)", false},  // only a package marked "Multi-Arch: allowed" meets ":any"
      {"tiny-b", false},  // unpacked is not installed
      {"tiny-virt (>= 4)", true},
      {"tiny-virt (>= 5)", false},
      {"tiny-plain", true},
      {"tiny-plain (>= 1)", false},  // an unversioned provide meets no version
      {"tiny-x | tiny-a", true},
      {"tiny-x | tiny-y (>= 3)", false},
      {"tiny-none", false},
      // The configured native copy serves, whatever the foreign one's state.
      {"tiny-lib", true},
      {"tiny-lib (>= 1.0)", true},
      {"tiny-lib:any", false},
      {"tiny-two (= 1.0)", true},
  };
  // As dpkg itself judges them.
  std::vector<std::string> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  const std::vector<bool> judged = DpkgMeets(entries);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(judged[i], cases[i].met) << entries[i] << ", by dpkg";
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
  // A record of any kind is one: unpacked, or configuration files kept.
  std::vector<std::string> states;
  ASSERT_TRUE(RecordedStates(root->Settings(), {"tiny-a", "tiny-b", "tiny-lib:" + foreign, "tiny-none"}, states));
  EXPECT_EQ(states, (std::vector<std::string>{"installed", "unpacked", "config-files", ""}));

  // A package without dependencies lacks nothing; an unreadable one cannot
  // be checked, and dpkg is left to say what is wrong with it.
  ASSERT_TRUE(FindUnmetDependencies(root->Settings(), root->MakePackage("tiny-d", "1.0"), unmet));
  EXPECT_TRUE(unmet.empty());
  EXPECT_FALSE(FindUnmetDependencies(root->Settings(), dir.Path("none.deb").string(), unmet));
  dir.Write("broken.deb", "not a package\n");
  EXPECT_FALSE(FindUnmetDependencies(root->Settings(), dir.Path("broken.deb").string(), unmet));
}

// On a machine of two architectures a copy counts by dpkg's Multi-Arch rule,
// for the product built for all architectures, for the native one and for
// the foreign one: a plain name wants a copy of the product's architecture
// ("all" standing for the native one) or a copy of a package marked
// "Multi-Arch: foreign"; ":any" wants a package marked "Multi-Arch:
// allowed"; a named architecture wants that copy; ":native" is only a name
// to dpkg in a package's relations, which no copy bears. Versions and
// virtual packages count by the same copies. Each row is dpkg's own verdict
// too.
TEST_F(SetupPackageChecks, CopiesOfOtherArchitecturesCountByDpkgsRule) {
  root->Dpkg("--add-architecture " + foreign);
  std::string debs;
  const auto add = [&](const std::string& name, const std::string& arch, const std::string& fields) {
    const std::string deb = root->MakePackage(name, "1.0", {}, "Architecture: " + arch + "\n" + fields);
    ASSERT_FALSE(deb.empty()) << name;
    debs += " " + deb;
  };
  add("tiny-same", foreign, "Multi-Arch: same\n");  // the foreign copy alone, as a 32-bit game leaves it
  add("tiny-both", native, "Multi-Arch: same\n");
  add("tiny-both", foreign, "Multi-Arch: same\n");
  add("tiny-tool", foreign, "Multi-Arch: foreign\nProvides: tiny-tool-api (= 2)\n");
  add("tiny-allowed", foreign, "Multi-Arch: allowed\n");
  add("tiny-old", foreign, "Provides: tiny-old-api\n");
  add("tiny-doc", "all", "");
  root->Dpkg("--install" + debs);
  for (const char* name : {"tiny-same", "tiny-both", "tiny-tool", "tiny-allowed", "tiny-old"}) {
    ASSERT_EQ(root->Version(std::string(name) + ":" + foreign), "1.0") << name;
  }
  ASSERT_EQ(root->Version("tiny-both:" + native), "1.0");
  ASSERT_EQ(root->Version("tiny-doc"), "1.0");

  const struct {
    std::string entry;
    bool met;         // for a product of "all" or the native architecture
    bool metForeign;  // for a product of the foreign one
  } cases[] = {
      {"tiny-same", false, true},
      {"tiny-same (>= 1.0)", false, true},
      {"tiny-same:" + foreign, true, true},
      {"tiny-both", true, true},
      {"tiny-both (>> 1.0)", false, false},
      {"tiny-both:" + native, true, true},
      {"tiny-both:any", false, false},
      {"tiny-both:native", false, false},
      {"tiny-tool", true, true},
      {"tiny-tool (>= 1.0)", true, true},
      {"tiny-tool:any", false, false},
      {"tiny-tool-api (>= 2)", true, true},
      {"tiny-allowed", false, true},
      {"tiny-allowed:any", true, true},
      {"tiny-allowed:any (>= 2)", false, false},
      {"tiny-old-api", false, true},
      {"tiny-doc", true, false},
      {"tiny-doc:any", false, false},
      {"tiny-same | tiny-tool", true, true},
      {"tiny-same | tiny-none", false, true},
      {"tiny-none | tiny-both (= 1.0)", true, true},
  };
  for (const std::string& arch : {std::string("all"), native, foreign}) {
    std::string depends;
    std::vector<std::string> entries, expected;
    for (const auto& c : cases) {
      depends += (depends.empty() ? "" : ", ") + c.entry;
      entries.push_back(c.entry);
      if (!(arch == foreign ? c.metForeign : c.met)) expected.push_back(c.entry);
    }
    const std::vector<bool> judged = DpkgMeets(entries, arch);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(judged[i], arch == foreign ? cases[i].metForeign : cases[i].met)
          << entries[i] << ", by dpkg for a product of " << arch;
    }
    const std::string deb =
        root->MakePackage("zirareroz", "2.0", {}, "Architecture: " + arch + "\nDepends: " + depends + "\n");
    ASSERT_FALSE(deb.empty());
    std::vector<std::string> unmet;
    ASSERT_TRUE(FindUnmetDependencies(root->Settings(), deb, unmet));
    EXPECT_EQ(unmet, expected) << "a product of " << arch;
  }

  // The package tool gets the copy each names; the state of that copy.
  EXPECT_EQ(FirstNames({"tiny-same | tiny-none", "tiny-both:any", "tiny-both:native", "tiny-same:" + foreign}),
            (std::vector<std::string>{"tiny-same", "tiny-both", "tiny-both", "tiny-same:" + foreign}));
  std::vector<std::string> states;
  ASSERT_TRUE(RecordedStates(root->Settings(), {"tiny-same", "tiny-same:" + foreign, "tiny-both", "tiny-doc", "tiny-none"},
                             states));
  EXPECT_EQ(states, (std::vector<std::string>{"", "installed", "installed", "installed", ""}));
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

// A package file is read once into a copy other programs read by its path,
// which keeps the bytes read whatever becomes of the file, and which nobody
// can change. What is no whole plain file is refused, a FIFO without
// waiting for a writer.
TEST(SetupPackageCopy, ReadOnceWholeAndFixed) {
  tst::TempDir_t dir;
  const std::string path = dir.Write("zirareroz.deb", "the bytes that were read\n").string();
  PackageCopy_t copy;
  ASSERT_TRUE(copy.Take(path));
  EXPECT_EQ(copy.Path().rfind("/proc/", 0), 0u) << copy.Path();
  dir.Write("zirareroz.deb", "swapped in afterwards\n");
  EXPECT_EQ(test::CommandOutput("cat '" + copy.Path() + "'"), "the bytes that were read\n");
  const int writer = ::open(copy.Path().c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_TRUE(writer < 0 || ::write(writer, "x", 1) < 0);
  if (writer >= 0) ::close(writer);
  EXPECT_EQ(test::CommandOutput("cat '" + copy.Path() + "'"), "the bytes that were read\n");
  EXPECT_FALSE(copy.Take(path));  // one file a copy

  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  dir.Write("empty.deb", "");
  fs::create_directories(dir.Path("folder.deb"));
  for (const char* name : {"missing.deb", "fifo", "empty.deb", "folder.deb"}) {
    PackageCopy_t refused;
    EXPECT_FALSE(refused.Take(dir.Path(name).string())) << name;
    EXPECT_TRUE(refused.Path().empty()) << name;
  }
}

}  // namespace
