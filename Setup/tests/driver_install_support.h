// What the driver installation's tests share: a driver step over a
// temporary package, cache and rules folder, with the udev commands
// recorded instead of run.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <tuple>

#include "Command.h"
#include "DriverInstall.h"
#include "Files.h"
#include "Security.h"
#include "SettingsCleanup.h"
#include "System.h"
#include "SharedTempDir.h"
#include "Traces.h"
#include "TempDir.h"
#include "WIN_SiblingTempFile.h"
#include "WriteStages.h"

namespace fs = std::filesystem;
using namespace setup;

namespace setup::test {

// Answers no to every question and keeps the texts in the order asked, so a test can compare the
// whole list afterwards.
class Answers_t : public Questions_t {
 public:
  std::vector<std::wstring> asked;
  bool AskYesNo(const std::wstring& question) override {
    asked.push_back(question);
    return false;
  }
};

// The USB ids set for every user.
inline void SetMachineIds(const std::wstring& ids) {
  registry::HKEY key = nullptr;
  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test carries
  // on.
  ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", registry::KEY_ALL_ACCESS,
                                &key),
            0u);
  registry::CloseKey(key);
  ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", L"UsbDeviceIds", ids));
}

// The install step works on folders below dir, and its callbacks write into this fixture's own
// lists. They capture this, so install must not be used after the fixture is gone.
class DriverInstall : public ::testing::Test {
 public:
  tst::TempDir_t dir;
  DriverInstall_t install;
  std::vector<Command_t> commands;
  std::vector<std::wstring> debug;
  // Read at each command, so a test can switch it midway; a command that fails is still recorded.
  bool commandsSucceed = true;

  void SetUp() override {
    // What the step records as added lies in the registry, not below dir, so a fresh folder alone
    // would not clear it.
    test::ForgetInstallKeys();
    install.folders.package = FromUtf8(dir.Path("pkg").string());
    install.folders.cache = FromUtf8(dir.Path("cache").string());
    install.folders.system = FromUtf8(dir.Path("rules").string());
    install.folders.cacheOwner = ::getuid();
    install.folders.wow64 = true;
    // A class on which the step runs and leaves oem copies alone; the tests set 4 to have it
    // refused and 10 to have the copies removed.
    install.osClass = 13;
    install.usbDevices = dir.Path("usb").string();
    install.run = [this](const Command_t& c) {
      commands.push_back(c);
      return commandsSucceed;
    };
    install.debug = [this](const std::wstring& text) { debug.push_back(text); };
    Put("pkg/Amd64/", "trvxusb.sys", "2.3");
    Put("pkg/Amd64/", "trvxgen.sys", "2.3");
    // Worded differently from the cached inf and cat, so that reading the cache shows whether it
    // was refreshed.
    dir.Write("pkg/trvxusb.inf", "package inf");
    dir.Write("pkg/trvxusb.cat", "package cat");
  }
  void Put(const std::string& folder, const std::string& file, const std::string& version) {
    // The version is read back from this line: "2.3" gives 0x00020003.
    dir.Write(folder + file, "# Daviza USB rules\n# version " + version + "\n");
  }
  // A complete cache, no older than the package.
  void FillCache(const std::string& version = "2.3") {
    // Call this after the package is written: a cached file older than its package file causes a
    // refresh, even at equal versions.
    Put("cache/Amd64/", "trvxusb.sys", version);
    Put("cache/Amd64/", "trvxgen.sys", version);
    dir.Write("cache/trvxusb.inf", "cached inf");
    dir.Write("cache/trvxusb.cat", "cached cat");
    ::chmod(dir.Path("cache").c_str(), 0755);
  }
  void TearDown() override { test::ForgetInstallKeys(); }
  std::string Rule() { return tst::ReadFile(dir.Path("rules/70-zirareroz-trvxusb.rules")); }
  // The product's own rule as the product wrote it: the file and its record.
  void PutOwnRule(const std::string& text) {
    dir.Write("rules/70-zirareroz-trvxusb.rules", text);
    // The record holds the hash of exactly this text, so file and record must be written from the
    // same string.
    ASSERT_TRUE(RecordAdded(kAddedRules, L"70-zirareroz-trvxusb.rules", FromUtf8(Sha256Hex(text))));
  }
  std::wstring MachineIds() {
    std::wstring ids = L"<none>";
    ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", L"UsbDeviceIds", ids);
    return ids;
  }
  // A rule's lines below its head.
  static std::string Units(const std::string& rule) {
    // Cuts at the first SUBSYSTEM, dropping the description and version lines; a rule without one
    // gives an empty string.
    const std::size_t at = rule.find("SUBSYSTEM");
    return at == std::string::npos ? std::string() : rule.substr(at);
  }
  static std::string Line(const char* vendor, const char* product) {
    // Ids go in as the rule spells them, in lower case: VID_2F1A becomes 2f1a. The closing newline
    // lets lines be joined and compared with Units.
    return std::string("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"") + vendor + "\", ATTR{idProduct}==\"" + product +
           "\", TAG+=\"uaccess\"\n";
  }
};

}  // namespace setup::test

using setup::test::Answers_t;
using setup::test::DriverInstall;
using setup::test::Output;
using setup::test::SetMachineIds;
