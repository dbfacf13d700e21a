// What a run killed in the middle of the driver step leaves: a rule or
// driver file renamed into place before its record names it, and the
// partial copies of the driver cache. Setup and the unit-id command are
// killed for real (Setup in a child of the test, at the folder sync that
// follows a rename); the package's purge runs over what they left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Command.h"
#include "DriverInstall.h"
#include "Files.h"
#include "PartialCopyNames.h"
#include "SettingsCleanup.h"
#include "System.h"
#include "TempDir.h"
#include "Traces.h"
#include "WIN_SiblingTempFile.h"
#include "driver_install_support.h"
#include "WIN_SiblingTempFileTesting.h"

namespace fs = std::filesystem;
using namespace setup;
using setup::test::Output;

namespace {

constexpr const char* kOwnRule = "70-zirareroz-trvxusb.rules";

// A machine below the test's folder: its rules folder and driver cache
// where the purge looks for them, and the package beside Setup.
class DriverRuleRecord : public ::testing::Test {
 public:
  tst::TempDir_t dir;
  DriverInstall_t install;
  std::vector<std::wstring> warnings;
  fs::path machine, rules, rule, cache;
  std::string with;  // the environment of the command and the purge

  void SetUp() override {
    test::ForgetInstallKeys();
    machine = dir.Path("machine");
    rules = machine / "etc/udev/rules.d";
    rule = rules / kOwnRule;
    cache = machine / "var/cache/Daviza/USB_Drivers";
    install.folders.package = FromUtf8(dir.Path("pkg").string());
    install.folders.cache = FromUtf8(cache.string());
    install.folders.system = FromUtf8(rules.string());
    install.folders.cacheOwner = ::getuid();
    install.folders.wow64 = true;
    install.osClass = 13;
    install.usbDevices = dir.Path("usb").string();
    install.run = [](const Command_t&) { return true; };
    install.showError = [this](const std::wstring& text, const std::wstring&) { warnings.push_back(text); };
    Package("2.3");
    fs::create_directories(rules);
    ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
    with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" + rules.string() + "' PATH='" +
           dir.Path("bin").string() + ":/usr/bin:/bin' ";
    // Killed after its rename of the file of the name given.
    dir.Write("killed.py", R"(import os, runpy, signal, sys
target = sys.argv[1]
def killed_after(real):
    def move(a, b, **kw):
        real(a, b, **kw)
        if os.path.basename(b) == target:
            os.kill(os.getpid(), signal.SIGKILL)
    return move
os.rename, os.replace = killed_after(os.rename), killed_after(os.replace)
sys.argv = sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")
)");
  }
  void TearDown() override { test::ForgetInstallKeys(); }

  void Package(const std::string& version) {
    for (const char* file : {"trvxusb.sys", "trvxgen.sys"}) {
      dir.Write("pkg/Amd64/" + std::string(file), "# Daviza USB rules\n# version " + version + "\n");
    }
    dir.Write("pkg/trvxusb.inf", "package inf " + version);
    dir.Write("pkg/trvxusb.cat", "package cat " + version);
  }
  // Setup's driver step, and the warnings it showed, a line each.
  std::string BySetup() {
    warnings.clear();
    EXPECT_TRUE(InstallUsbDrivers(install, 1));
    std::string said;
    for (const std::wstring& w : warnings) said += ToUtf8(w) + "\n";
    return said;
  }
  // The unit-id command for every user, run as given ("" or the wrapper
  // that kills it): what it said and its exit status.
  std::pair<std::string, int> ByCommand(const std::string& ids, const std::string& through = "") {
    return Output(with + "/usr/bin/python3 " + through + "'" ZR_SCRIPTS_DIR "/usb-ids' --machine " + ids);
  }
  std::pair<std::string, int> Purge() {
    return Output(with + "sh '" ZR_PRODUCT_POSTRM "' purge");
  }
  // Setup's driver step in a child, killed at the nth folder sync of the
  // folder given: right after a rename into it. Its wait status.
  int KillSetupAt(const fs::path& folder, int nth = 1) {
    const std::string at = fs::canonical(folder).string();
    const pid_t child = ::fork();
    if (child == 0) {
      int seen = 0;
      win::SetFolderSyncForTests([&](const std::string& synced) {
        std::error_code ec;
        if (fs::canonical(synced, ec).string() == at && ++seen == nth) ::kill(::getpid(), SIGKILL);
        return 0;
      });
      InstallUsbDrivers(install, 1);
      ::_exit(0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return status;
  }
  static std::string Line(const char* vendor, const char* product) {
    return std::string("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"") + vendor + "\", ATTR{idProduct}==\"" + product +
           "\", TAG+=\"uaccess\"\n";
  }
  static bool Killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

// The product's rule written by Setup or the unit-id command, over none or
// over the product's own, the writer killed between the rule's rename and
// its record: the next run of either takes the rule as the product's and
// writes it, without a word, and the purge takes it, at once or after.
TEST_F(DriverRuleRecord, ARuleKilledBetweenItsRenameAndItsRecordIsTheProducts) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  enum class Next_t { kSetup, kCommand, kPurge };
  for (const bool killedSetup : {true, false}) {
    for (const bool overOwn : {false, true}) {
      for (const Next_t next : {Next_t::kSetup, Next_t::kCommand, Next_t::kPurge}) {
        SCOPED_TRACE(std::string(killedSetup ? "Setup" : "the command") + " killed" +
                     (overOwn ? " over the product's rule" : " where none was") + ", then " +
                     (next == Next_t::kSetup ? "Setup" : next == Next_t::kCommand ? "the command" : "the purge"));
        test::ForgetInstallKeys();
        fs::remove_all(machine);
        fs::create_directories(rules);
        SetMachineIds(L"2f1a:0003 0b0c:0d0e");
        if (overOwn) {
          if (killedSetup) {
            EXPECT_EQ(BySetup(), "");
          } else {
            const auto [said, status] = ByCommand("0b0c:0d0e");
            ASSERT_EQ(status, 0) << said;
          }
          ASSERT_EQ(tst::ReadFile(rule).find(Line("d1a5", "0c07")), std::string::npos);
        }
        if (killedSetup) {
          SetMachineIds(L"2f1a:0003 0b0c:0d0e d1a5:0c07");
          ASSERT_TRUE(Killed(KillSetupAt(rules)));
        } else {
          const auto [said, status] =
              ByCommand("0b0c:0d0e d1a5:0c07", "'" + dir.Path("killed.py").string() + "' " + kOwnRule + " ");
          ASSERT_EQ(status, 128 + SIGKILL) << said;  // as the shell tells a kill
        }
        // Killed once the new rule was in place.
        const std::string written = tst::ReadFile(rule);
        ASSERT_NE(written.find(Line("d1a5", "0c07")), std::string::npos) << written;

        if (next == Next_t::kSetup) {
          EXPECT_EQ(BySetup(), "");
          EXPECT_EQ(tst::ReadFile(rule),
                    "# Daviza USB GPS\n# version 2.3\n" + Line("2f1a", "0003") + Line("0b0c", "0d0e") + Line("d1a5", "0c07"));
        } else if (next == Next_t::kCommand) {
          const auto [said, status] = ByCommand("0b0c:0d0e d1a5:0c07");
          EXPECT_EQ(status, 0);
          EXPECT_EQ(said, "");
          EXPECT_EQ(tst::ReadFile(rule), written);
        }
        std::wstring record;
        if (next != Next_t::kPurge) {
          // In place, the record names the rule alone.
          EXPECT_TRUE(RecordedAdded(kAddedRules, FromUtf8(kOwnRule), &record));
          EXPECT_EQ(record, FromUtf8(Sha256Hex(tst::ReadFile(rule))));
        }
        const auto [purged, status] = Purge();
        EXPECT_EQ(status, 0) << purged;
        EXPECT_FALSE(fs::exists(fs::symlink_status(rule)));
        EXPECT_EQ(purged.find(rule.string()), std::string::npos) << purged;
      }
    }
  }
}

// A driver file of a cache the product filled, its refresh killed between
// the file's rename and its record: the next Setup takes it as the
// product's and writes it again, and the purge takes it, at once or after.
TEST_F(DriverRuleRecord, ADriverFileKilledBetweenItsRenameAndItsRecordIsTheProducts) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  for (const bool setupNext : {true, false}) {
    SCOPED_TRACE(setupNext ? "then Setup" : "then the purge");
    test::ForgetInstallKeys();
    fs::remove_all(machine);
    fs::create_directories(rules);
    Package("2.3");
    SetMachineIds(L"2f1a:0003");
    EXPECT_EQ(BySetup(), "");
    Package("2.4");
    // The catalogue is the first file the refresh puts at the cache's top.
    ASSERT_TRUE(Killed(KillSetupAt(cache)));
    ASSERT_EQ(tst::ReadFile(cache / "trvxusb.cat"), "package cat 2.4");
    ASSERT_EQ(tst::ReadFile(cache / "trvxusb.inf"), "package inf 2.3");
    if (setupNext) {
      dir.Write("pkg/trvxusb.cat", "package cat 2.5");
      EXPECT_EQ(BySetup(), "");
      EXPECT_EQ(tst::ReadFile(cache / "trvxusb.cat"), "package cat 2.5");
      std::wstring record;
      ASSERT_TRUE(RecordedAdded(kAddedDriverFiles, L"trvxusb.cat", &record));
      EXPECT_EQ(record, FromUtf8(Sha256Hex("package cat 2.5")));
    }
    const auto [purged, status] = Purge();
    EXPECT_EQ(status, 0) << purged;
    EXPECT_FALSE(fs::exists(cache / "trvxusb.cat"));
    EXPECT_EQ(purged, "");
  }
}

// A write that fails once the rule is in place (its folder's sync) tells
// the failure, and leaves the rule the product's all the same; one that
// fails before its rename leaves the record as it was.
TEST_F(DriverRuleRecord, AFailedWriteLeavesTheRecordWithTheRuleInPlace) {
  for (const int failing : {EIO, 0}) {
    SCOPED_TRACE(failing == EIO ? "the folder's sync fails" : "the copy's sync fails");
    test::ForgetInstallKeys();
    fs::remove_all(machine);
    fs::create_directories(rules);
    SetMachineIds(L"2f1a:0003 0b0c:0d0e");
    EXPECT_EQ(BySetup(), "");
    const std::string was = tst::ReadFile(rule);
    SetMachineIds(L"2f1a:0003 0b0c:0d0e d1a5:0c07");
    win::SetFolderSyncForTests([&](const std::string&) { return failing; });
    win::SetFileSyncForTests([&](int, const std::string&) { return failing == 0 ? EIO : 0; });
    warnings.clear();
    EXPECT_FALSE(InstallUsbDrivers(install, 1));
    win::SetFolderSyncForTests(nullptr);
    win::SetFileSyncForTests(nullptr);
    EXPECT_EQ(warnings.size(), 1u);
    const std::string now = tst::ReadFile(rule);
    EXPECT_EQ(now.find(Line("d1a5", "0c07")) != std::string::npos, failing == EIO);
    std::wstring record;
    ASSERT_TRUE(RecordedAdded(kAddedRules, FromUtf8(kOwnRule), &record));
    EXPECT_EQ(record, FromUtf8(Sha256Hex(failing == EIO ? now : was)));
    EXPECT_EQ(BySetup(), "");
  }
}

// Partial copies a killed Setup left in the driver cache go at Setup's
// next run, whether the cache is fresh or refreshed, and with the purge:
// every file of the mark that no writer holds, of a driver file or of a
// name the package no longer has, and nothing else (a copy a running Setup
// holds, files of other shapes, a link of the mark).
TEST_F(DriverRuleRecord, CopiesAKilledSetupLeftInTheCacheGo) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  enum class Next_t { kFresh, kRefreshed, kPurge, kPurgeWithoutStore };
  for (const Next_t next : {Next_t::kFresh, Next_t::kRefreshed, Next_t::kPurge, Next_t::kPurgeWithoutStore}) {
    SCOPED_TRACE(next == Next_t::kFresh       ? "Setup over a fresh cache"
                 : next == Next_t::kRefreshed ? "Setup refreshing the cache"
                 : next == Next_t::kPurge     ? "the purge"
                                              : "the purge without the store");
    test::ForgetInstallKeys();
    fs::remove_all(machine);
    fs::remove_all(dir.Path("store"));
    fs::create_directories(rules);
    Package("2.3");
    SetMachineIds(L"2f1a:0003");
    EXPECT_EQ(BySetup(), "");
    const std::vector<fs::path> left = {
        cache / tst::PartialCopyName("trvxusb.inf", "k1l1ed00"),
        cache / tst::PartialCopyName("trvxusb.cat", "k1l1ed01"),
        cache / "Amd64" / tst::PartialCopyName("trvxusb.sys", "k1l1ed02"),
        cache / "Amd64" / tst::PartialCopyName("trvxold.sys", "k1l1ed03"),
    };
    for (const fs::path& copy : left) std::ofstream(copy) << "half";
    win::PartialCopy_t held;
    ASSERT_EQ(held.Make((cache / "Amd64/trvxgen.sys").string(), 0600), 0);
    std::string wrongCheck = tst::PartialCopyName("trvxusb.inf", "k1l1ed04");
    wrongCheck[wrongCheck.size() - 5] = wrongCheck[wrongCheck.size() - 5] == '0' ? '1' : '0';
    const std::set<std::string> others = {".trvxusb.inf.a1B2c3", "trvxusb.inf.bak", wrongCheck,
                                          tst::PartialCopyName("trvxusb.cat", "l1nk0000")};
    for (const std::string& name : others) {
      if (name.find("l1nk") == std::string::npos) std::ofstream(cache / name) << "kept";
    }
    std::ofstream(dir.Path("outside")) << "outside";
    fs::create_symlink(dir.Path("outside"), cache / tst::PartialCopyName("trvxusb.cat", "l1nk0000"));

    if (next == Next_t::kFresh || next == Next_t::kRefreshed) {
      if (next == Next_t::kRefreshed) Package("2.4");
      EXPECT_EQ(BySetup(), "");
      EXPECT_EQ(tst::ReadFile(cache / "trvxusb.inf"), next == Next_t::kRefreshed ? "package inf 2.4" : "package inf 2.3");
    } else {
      const std::string store = next == Next_t::kPurge ? "" : "DAVIZA_REGISTRY_DIR='" + dir.Path("store").string() + "' ";
      fs::create_directories(dir.Path("store"));
      const auto [purged, status] = Output(store + with + "sh '" ZR_PRODUCT_POSTRM "' purge");
      EXPECT_EQ(status, 0) << purged;
    }
    for (const fs::path& copy : left) EXPECT_FALSE(fs::exists(copy)) << copy;
    EXPECT_TRUE(fs::exists(held.GetPath())) << held.GetPath();
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(fs::symlink_status(cache / name))) << name;
    EXPECT_EQ(tst::ReadFile(dir.Path("outside")), "outside");
  }
}

}  // namespace
