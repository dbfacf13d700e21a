// Driver installation over a temporary package, cache and rules folder, with
// the udev commands recorded instead of run.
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

namespace {

class Answers_t : public Questions_t {
 public:
  std::vector<std::wstring> asked;
  bool AskYesNo(const std::wstring& question) override {
    asked.push_back(question);
    return false;
  }
};

class DriverInstall : public ::testing::Test {
 public:
  tst::TempDir_t dir;
  DriverInstall_t install;
  std::vector<Command_t> commands;
  std::vector<std::wstring> debug;
  bool commandsSucceed = true;

  void SetUp() override {
    test::ForgetInstallKeys();
    install.folders.package = FromUtf8(dir.Path("pkg").string());
    install.folders.cache = FromUtf8(dir.Path("cache").string());
    install.folders.system = FromUtf8(dir.Path("rules").string());
    install.folders.cacheOwner = ::getuid();
    install.folders.wow64 = true;
    install.osClass = 13;
    install.usbDevices = dir.Path("usb").string();
    install.run = [this](const Command_t& c) {
      commands.push_back(c);
      return commandsSucceed;
    };
    install.debug = [this](const std::wstring& text) { debug.push_back(text); };
    Put("pkg/Amd64/", "trvxusb.sys", "2.3");
    Put("pkg/Amd64/", "trvxgen.sys", "2.3");
    dir.Write("pkg/trvxusb.inf", "package inf");
    dir.Write("pkg/trvxusb.cat", "package cat");
  }
  void Put(const std::string& folder, const std::string& file, const std::string& version) {
    dir.Write(folder + file, "# Daviza USB rules\n# version " + version + "\n");
  }
  // A complete cache, no older than the package.
  void FillCache(const std::string& version = "2.3") {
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
    ASSERT_TRUE(RecordAdded(kAddedRules, L"70-zirareroz-trvxusb.rules", FromUtf8(Sha256Hex(text))));
  }
  void SetMachineIds(const std::wstring& ids) {
    registry::HKEY key = nullptr;
    ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", registry::KEY_ALL_ACCESS,
                                  &key),
              0u);
    registry::CloseKey(key);
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", L"UsbDeviceIds", ids));
  }
  std::wstring MachineIds() {
    std::wstring ids = L"<none>";
    ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", L"UsbDeviceIds", ids);
    return ids;
  }
  // A rule's lines below its head.
  static std::string Units(const std::string& rule) {
    const std::size_t at = rule.find("SUBSYSTEM");
    return at == std::string::npos ? std::string() : rule.substr(at);
  }
  static std::string Line(const char* vendor, const char* product) {
    return std::string("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"") + vendor + "\", ATTR{idProduct}==\"" + product +
           "\", TAG+=\"uaccess\"\n";
  }
};

using setup::test::Output;

TEST_F(DriverInstall, CacheRefreshDecision) {
  const struct {
    const char* name;
    std::function<void(DriverInstall&)> prepare;
    bool refreshed;
  } cases[] = {
      {"complete and current", [](DriverInstall&) {}, false},
      {"newer cache version", [](DriverInstall& t) { t.Put("cache/Amd64/", "trvxusb.sys", "2.4"); }, false},
      {"catalogue missing", [](DriverInstall& t) { fs::remove(t.dir.Path("cache/trvxusb.cat")); }, true},
      {"second record missing", [](DriverInstall& t) { fs::remove(t.dir.Path("cache/Amd64/trvxgen.sys")); }, true},
      {"older cache version", [](DriverInstall& t) { t.Put("cache/Amd64/", "trvxgen.sys", "2.2"); }, true},
      {"package file written later",
       [](DriverInstall& t) {
         const auto older = fs::last_write_time(t.dir.Path("pkg/trvxusb.inf")) - std::chrono::hours(1);
         fs::last_write_time(t.dir.Path("cache/trvxusb.inf"), older);
       },
       true},
      {"cache writable by others", [](DriverInstall& t) { ::chmod(t.dir.Path("cache").c_str(), 0777); }, true},
      {"its Amd64 folder writable by others", [](DriverInstall& t) { ::chmod(t.dir.Path("cache/Amd64").c_str(), 0777); },
       true},
  };
  for (const auto& c : cases) {
    // A cache of its own each: nothing recorded of the one before.
    test::ForgetInstallKeys();
    fs::remove_all(dir.Path("cache"));
    fs::remove_all(dir.Path("rules"));
    FillCache();
    c.prepare(*this);
    EXPECT_TRUE(InstallUsbDrivers(install, 1)) << c.name;
    // A refresh copies every file of every record again.
    EXPECT_EQ(tst::ReadFile(dir.Path("cache/trvxusb.inf")), c.refreshed ? "package inf" : "cached inf") << c.name;
    EXPECT_EQ(tst::ReadFile(dir.Path("cache/trvxusb.cat")), c.refreshed ? "package cat" : "cached cat") << c.name;
    if (c.refreshed) {
      EXPECT_EQ(GetFileVersionMS(dir.Path("cache/Amd64/trvxgen.sys").string()), 0x00020003u) << c.name;
      for (const char* folder : {"cache", "cache/Amd64"}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.Path(folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name << " " << folder;
      }
    }
  }
}

// What the driver step adds to what the maker's products share (a rule, a
// file in the cache, the unit id for every user) is recorded as the
// product's, for its purge; what was there before may be another
// product's, and is not, even where the step writes it anew.
TEST_F(DriverInstall, WhatTheStepAddsIsRecordedAsTheProducts) {
  const auto record = [](const wchar_t* kind) {
    std::vector<std::pair<std::string, std::string>> values;
    EnumRegStringValues(registry::HKEY_LOCAL_MACHINE, std::wstring(kAddedKey) + L"\\" + kind, values);
    std::vector<std::string> names;
    for (const auto& [name, text] : values) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(record(kAddedRules), (std::vector<std::string>{"70-zirareroz-trvxusb.rules"}));
  EXPECT_EQ(record(kAddedDriverFiles),
            (std::vector<std::string>{"Amd64/trvxgen.sys", "Amd64/trvxusb.sys", "trvxusb.cat", "trvxusb.inf"}));
  EXPECT_EQ(record(kAddedUnitIds), (std::vector<std::string>{"2f1a:0003"}));

  // Another product's rule at the shared name, cache and ids, older than
  // the package's: the product's rule is its own, and the other's stays.
  test::ForgetInstallKeys();
  fs::remove_all(dir.Path("cache"));
  fs::remove_all(dir.Path("rules"));
  FillCache("2.2");
  dir.Write("rules/70-trvxusb.rules", "# Daviza USB GPS\n# version 2.2\n");
  SetMachineIds(L"0b0c:0d0e");
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(tst::ReadFile(dir.Path("cache/trvxusb.inf")), "package inf");
  EXPECT_NE(Rule().find("version 2.3"), std::string::npos);
  EXPECT_EQ(tst::ReadFile(dir.Path("rules/70-trvxusb.rules")), "# Daviza USB GPS\n# version 2.2\n");
  EXPECT_EQ(record(kAddedRules), (std::vector<std::string>{"70-zirareroz-trvxusb.rules"}));
  EXPECT_TRUE(record(kAddedDriverFiles).empty());
  EXPECT_TRUE(record(kAddedUnitIds).empty());
}

// Each file the driver cache and the rules folder take is synced, renamed
// into place, and its folder synced after the rename, so that a power cut
// brings back the older file or the new one, never none. (The cache's
// folders were synced after none of their renames.)
TEST_F(DriverInstall, EveryFileWrittenIntoPlaceHasItsFolderSynced) {
  const tst::WriteStages_t stages(dir.Path("cache"));
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  const auto count = [&](const fs::path& folder) {
    return std::count(stages.foldersSynced.begin(), stages.foldersSynced.end(), fs::canonical(folder).string());
  };
  EXPECT_EQ(stages.synced.size(), 5u);
  EXPECT_EQ(count(dir.Path("cache")), 2);
  EXPECT_EQ(count(dir.Path("cache/Amd64")), 2);
  EXPECT_EQ(count(dir.Path("rules")), 1);
  EXPECT_EQ(stages.foldersSynced.size(), 5u);
}

// A rule or driver file is the product's while it holds what the product
// wrote: its record keeps the SHA-256 of that. A driver file another
// product rewrote since stays as it stands, its record with it, for the
// purge to name it; so does a rule at the shared name that another wrote.
// Where the product was installed before its record began, the earlier
// version's rule at the shared name is taken over where it is exactly what
// that version wrote for the units, and the driver files that are
// recognisably its own are recorded, and nothing else: not another
// product's text, nor a file another product records as its own.
TEST_F(DriverInstall, AFileIsTheProductsWhileItHoldsWhatTheProductWrote) {
  const auto digests = [](const wchar_t* kind) {
    std::map<std::string, std::string> found;
    std::vector<std::pair<std::string, std::string>> values;
    EnumRegStringValues(registry::HKEY_LOCAL_MACHINE, std::wstring(kAddedKey) + L"\\" + kind, values);
    for (const auto& [name, text] : values) found[name] = text;
    return found;
  };
  const auto sum = [this](const std::string& path) { return Sha256Hex(tst::ReadFile(dir.Path(path))); };
  const std::string sums = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  Amd64/trvxusb.sys\n";
  dir.Write("pkg/trvxusb.cat", "# Catalogue of trvxusb\n# version 2.3\n" + sums);
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  const std::string written = sum("rules/70-zirareroz-trvxusb.rules");
  EXPECT_EQ(digests(kAddedRules), (std::map<std::string, std::string>{{"70-zirareroz-trvxusb.rules", written}}));
  const std::map<std::string, std::string> files{{"Amd64/trvxgen.sys", sum("cache/Amd64/trvxgen.sys")},
                                                 {"Amd64/trvxusb.sys", sum("cache/Amd64/trvxusb.sys")},
                                                 {"trvxusb.cat", sum("cache/trvxusb.cat")},
                                                 {"trvxusb.inf", sum("cache/trvxusb.inf")}};
  EXPECT_EQ(digests(kAddedDriverFiles), files);

  // Another product writes the shared rule and rewrites a driver file with
  // its own text; the step, on a newer package, leaves both as they stand.
  const std::string theirRule = "# Daviza USB GPS\nSUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\", MODE=\"0666\"\n";
  const std::string theirDriver = "# Daviza USB rules, as another product keeps them\n# version 2.3\n";
  dir.Write("rules/70-trvxusb.rules", theirRule);
  dir.Write("cache/Amd64/trvxusb.sys", theirDriver);
  Put("pkg/Amd64/", "trvxusb.sys", "2.4");
  Put("pkg/Amd64/", "trvxgen.sys", "2.4");
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(tst::ReadFile(dir.Path("cache/Amd64/trvxusb.sys")), theirDriver);
  EXPECT_EQ(GetFileVersionMS(dir.Path("cache/Amd64/trvxgen.sys").string()), 0x00020004u);
  EXPECT_EQ(tst::ReadFile(dir.Path("rules/70-trvxusb.rules")), theirRule);
  // Their rule names the maker's units by vendor: the product's gives them access all the same.
  EXPECT_NE(Rule().find(Line("2f1a", "0003")), std::string::npos);
  EXPECT_EQ(digests(kAddedRules),
            (std::map<std::string, std::string>{{"70-zirareroz-trvxusb.rules", sum("rules/70-zirareroz-trvxusb.rules")}}));
  EXPECT_EQ(digests(kAddedDriverFiles),
            (std::map<std::string, std::string>{{"Amd64/trvxgen.sys", sum("cache/Amd64/trvxgen.sys")},
                                                {"Amd64/trvxusb.sys", files.at("Amd64/trvxusb.sys")},
                                                {"trvxusb.cat", sum("cache/trvxusb.cat")},
                                                {"trvxusb.inf", sum("cache/trvxusb.inf")}}));

  // An install from before the record: the earlier version's rule and cache,
  // another product's setup information, and a driver file another product
  // records as its own. Taken as the product's only where the run says the
  // install is from before the record; else the rule at the shared name
  // stays beside the product's own, which names every unit.
  const std::string earlierRule = "# Daviza USB GPS\n# version 2.2\n" + Line("2f1a", "0003") + Line("0b0c", "0d0e");
  const auto earlierInstall = [&] {
    test::ForgetInstallKeys();
    fs::remove_all(dir.Path("cache"));
    fs::remove_all(dir.Path("rules"));
    SetMachineIds(L"2f1a:0003 0b0c:0d0e");
    dir.Write("rules/70-trvxusb.rules", earlierRule);
    FillCache("2.2");
    dir.Write("cache/trvxusb.cat", "# Catalogue of trvxusb\n# version 2.2\n"
              "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210  Amd64/trvxusb.sys\n");
    dir.Write("cache/trvxusb.inf", "another product's inf");
    registry::HKEY key = nullptr;
    ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Kirnavel\\Added\\DriverFiles",
                                  registry::KEY_ALL_ACCESS, &key),
              0u);
    registry::CloseKey(key);
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Kirnavel\\Added\\DriverFiles",
                               L"Amd64/trvxgen.sys", L""));
  };
  earlierInstall();
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(tst::ReadFile(dir.Path("rules/70-trvxusb.rules")), earlierRule);
  EXPECT_EQ(Rule(), "# Daviza USB GPS\n# version 2.4\n" + Line("2f1a", "0003") + Line("0b0c", "0d0e"));
  EXPECT_EQ(digests(kAddedRules), (std::map<std::string, std::string>{{"70-zirareroz-trvxusb.rules", sum("rules/70-zirareroz-trvxusb.rules")}}));
  EXPECT_TRUE(digests(kAddedDriverFiles).empty());
  earlierInstall();
  install.fromBeforeTheRecord = true;
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_FALSE(fs::exists(dir.Path("rules/70-trvxusb.rules")));
  EXPECT_EQ(Rule(), "# Daviza USB GPS\n# version 2.4\n" + Line("2f1a", "0003") + Line("0b0c", "0d0e"));
  EXPECT_EQ(digests(kAddedRules), (std::map<std::string, std::string>{{"70-zirareroz-trvxusb.rules", sum("rules/70-zirareroz-trvxusb.rules")}}));
  EXPECT_EQ(digests(kAddedDriverFiles),
            (std::map<std::string, std::string>{{"Amd64/trvxusb.sys", sum("cache/Amd64/trvxusb.sys")},
                                                {"trvxusb.cat", sum("cache/trvxusb.cat")}}));
  // Where the cache is as new as the package, the step copies nothing: what
  // lies there is taken all the same (no other product records any of it now).
  test::ForgetInstallKeys();
  SetMachineIds(L"2f1a:0003 0b0c:0d0e");
  FillCache("2.4");
  const std::string cached = tst::ReadFile(dir.Path("cache/Amd64/trvxusb.sys"));
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(tst::ReadFile(dir.Path("cache/Amd64/trvxusb.sys")), cached);
  EXPECT_EQ(digests(kAddedDriverFiles),
            (std::map<std::string, std::string>{{"Amd64/trvxgen.sys", sum("cache/Amd64/trvxgen.sys")},
                                                {"Amd64/trvxusb.sys", sum("cache/Amd64/trvxusb.sys")}}));
}

// The product's rule is its own while it holds what the product wrote. One
// another hand changed (a unit line in the product's words, a comment at
// its head, a re-save with CRLF, a narrowing to a group) or turned off (a
// link to /dev/null, an empty file) stays as it stands, whether Setup or
// the unit-id command writes next, and each says so in a line; the purge
// leaves it and names it. The same hands at the shared name, on the rule an
// earlier version wrote there: it stays, the product's own rule gives every
// unit access beside it (none at all where it turns the rule off), and the
// purge takes the product's rule alone and names the other.
TEST_F(DriverInstall, ARuleAnotherHandChangedStaysAsItStands) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path machine = dir.Path("machine");
  const fs::path rules = machine / "etc/udev/rules.d";
  const fs::path shared = rules / "70-trvxusb.rules";
  const fs::path own = rules / "70-zirareroz-trvxusb.rules";
  install.folders.system = rules.wstring();
  std::vector<std::wstring> warnings;
  install.showError = [&warnings](const std::wstring& text, const std::wstring&) { warnings.push_back(text); };
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" + rules.string() +
                           "' PATH='" + dir.Path("bin").string() + ":/usr/bin:/bin' ";
  // What the writer said.
  const auto write = [&](bool bySetup) {
    if (bySetup) {
      warnings.clear();
      SetMachineIds(L"2f1a:0003 0b0c:0d0e d1a5:0c07");
      EXPECT_TRUE(InstallUsbDrivers(install, 1));
      std::string said;
      for (const std::wstring& w : warnings) said += ToUtf8(w) + "\n";
      return said;
    }
    const auto [said, status] = Output(with + "/usr/bin/python3 '" ZR_SCRIPTS_DIR "/usb-ids' --machine 0b0c:0d0e d1a5:0c07");
    EXPECT_EQ(status, 0) << said;
    return said;
  };
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> edit;
    bool off;  // the rule turned off
  } edits[] = {
      {"a unit line in the product's words",
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << Line("1209", "5bf0"); }, false},
      {"a comment at the head",
       [](const fs::path& p) {
         const std::string text = tst::ReadFile(p);
         std::ofstream(p, std::ios::trunc) << "# kept as the administrator wants it\n" << text;
       }, false},
      {"a re-save with CRLF",
       [&](const fs::path& p) {
         const std::string text = tst::ReadFile(p);
         std::ofstream(p, std::ios::trunc | std::ios::binary) << replace(text, "\n", "\r\n");
       }, false},
      {"a narrowing to a group",
       [&](const fs::path& p) {
         const std::string text = tst::ReadFile(p);
         std::ofstream(p, std::ios::trunc) << replace(text, "TAG+=\"uaccess\"", "MODE=\"0660\", GROUP=\"gpsusers\"");
       }, false},
      {"a link to /dev/null",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/null", p);
       }, true},
      {"an emptied file", [](const fs::path& p) { std::ofstream(p, std::ios::trunc); }, true},
  };
  const auto content = [](const fs::path& p) {
    return fs::is_symlink(p) ? "-> " + fs::read_symlink(p).string() : tst::ReadFile(p);
  };
  for (const bool atShared : {false, true}) {
    for (const bool bySetup : {true, false}) {
      for (const auto& e : edits) {
        SCOPED_TRACE(std::string(e.name) + (atShared ? " at the shared name" : " in the product's rule") +
                     (bySetup ? ", Setup" : ", the command"));
        test::ForgetInstallKeys();
        fs::remove_all(machine);
        fs::remove_all(dir.Path("cache"));
        fs::create_directories(rules);
        SetMachineIds(L"2f1a:0003 0b0c:0d0e");
        const fs::path edited = atShared ? shared : own;
        if (atShared) {
          // An earlier version's rule, recorded with what it wrote.
          const std::string earlier = "# Daviza USB GPS\n# version 2.2\n" + Line("2f1a", "0003") + Line("0b0c", "0d0e");
          std::ofstream(shared) << earlier;
          ASSERT_TRUE(RecordAdded(kAddedRules, L"70-trvxusb.rules", FromUtf8(Sha256Hex(earlier))));
        } else {
          write(bySetup);
          ASSERT_TRUE(fs::exists(own));
        }
        e.edit(edited);
        const std::string theirs = content(edited);
        const std::string said = write(bySetup);
        EXPECT_EQ(content(edited), theirs);
        EXPECT_NE(said.find(edited.string()), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        if (atShared && !e.off) {
          // The earlier version's own, in the purge's words: changed since,
          // never "did not write it".
          EXPECT_NE(said.find("stays: it was changed since "), std::string::npos) << said;
          EXPECT_EQ(said.find("did not write it"), std::string::npos) << said;
        }
        if (atShared) {
          // Every unit, and none where the shared name is turned off.
          EXPECT_EQ(Units(tst::ReadFile(own)), e.off ? "" : Line("2f1a", "0003") + Line("0b0c", "0d0e") + Line("d1a5", "0c07"));
        }
        const auto [purged, status] = Output(with + "sh '" ZR_PRODUCT_POSTRM "' purge");
        EXPECT_EQ(status, 0) << purged;
        EXPECT_EQ(content(edited), theirs);
        EXPECT_NE(purged.find("zirareroz: " + edited.string() + " stays: "), std::string::npos) << purged;
        EXPECT_FALSE(atShared && fs::exists(own));
      }
    }
  }
  test::ForgetInstallKeys();
}

// No other rules file is read: whatever an administrator's file says of the
// units (at the shared name, of another name, turned off), the product's
// rule gives every unit access, whether Setup or the unit-id command writes
// it, and the administrator's file stays as it is. Only a file at the
// shared name is named, in one line; every other is udev's business.
TEST_F(DriverInstall, OtherRulesFilesLeaveTheProductsRuleWhole) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path rules = dir.Path("rules");
  std::vector<std::wstring> warnings;
  install.showError = [&warnings](const std::wstring& text, const std::wstring&) { warnings.push_back(text); };
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const struct {
    const char* name;
    const char* file;
    const char* rule;  // nullptr: a link to /dev/null
  } cases[] = {
      {"the maker's units narrowed at the shared name", "70-trvxusb.rules",
       "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"2f1a\", ATTRS{idProduct}==\"0003\", GROUP=\"46\", MODE=\"0660\"\n"},
      {"any USB device", "60-lab.rules", "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"?*\", MODE=\"0664\"\n"},
      {"a guard on the vendor", "65-lab.rules",
       "SUBSYSTEM!=\"usb\", GOTO=\"lab_end\"\nATTRS{idVendor}!=\"2f1a\", GOTO=\"lab_end\"\nMODE=\"0660\"\nLABEL=\"lab_end\"\n"},
      {"the seat's access taken from one unit", "72-lab.rules",
       "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"d1a5\", ATTR{idProduct}==\"0c07\", TAG-=\"uaccess\"\n"},
      {"another rule turned off", "60-lab.rules", nullptr},
  };
  for (const auto& c : cases) {
    for (const bool bySetup : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (bySetup ? ", Setup" : ", the command"));
      test::ForgetInstallKeys();
      fs::remove_all(rules);
      fs::remove_all(dir.Path("cache"));
      const fs::path theirs = rules / c.file;
      if (c.rule) {
        dir.Write("rules/" + std::string(c.file), c.rule);
      } else {
        fs::create_directories(rules);
        fs::create_symlink("/dev/null", theirs);
      }
      std::string said;
      if (bySetup) {
        warnings.clear();
        SetMachineIds(L"2f1a:0003 0b0c:0d0e d1a5:0c07");
        EXPECT_TRUE(InstallUsbDrivers(install, 1));
        for (const std::wstring& w : warnings) said += ToUtf8(w) + "\n";
      } else {
        int status = 0;
        std::tie(said, status) = Output("DAVIZA_UDEV_RULES_DIR='" + rules.string() + "' PATH='" + dir.Path("bin").string() +
                                        ":/usr/bin:/bin' /usr/bin/python3 '" ZR_SCRIPTS_DIR
                                        "/usb-ids' --machine 0b0c:0d0e d1a5:0c07");
        EXPECT_EQ(status, 0) << said;
      }
      EXPECT_EQ(Units(Rule()), Line("2f1a", "0003") + Line("0b0c", "0d0e") + Line("d1a5", "0c07"));
      if (c.rule) {
        EXPECT_EQ(tst::ReadFile(theirs), c.rule);
      } else {
        EXPECT_EQ(fs::read_symlink(theirs), "/dev/null");
      }
      if (std::string(c.file) == "70-trvxusb.rules") {
        EXPECT_EQ(said, bySetup ? theirs.string() + " stays: Zirareroz did not write it.\n"
                                : "usb-ids: " + theirs.string() + " stays: the product did not write it\n");
      } else {
        EXPECT_EQ(said, "");
      }
    }
  }
  test::ForgetInstallKeys();
}

// A run that ends without the product puts the rules and the cache back as
// they were: a rule's text and mode through a file of its own beside it (a
// link at a fixed name there is not written through), and in a cache that
// was there, the driver files it did not hold go while another's stay.
TEST_F(DriverInstall, TracesPutBackRulesAndCacheAsTheyWere) {
  PutOwnRule("# Daviza USB GPS\n# version 2.2\n");
  ::chmod(dir.Path("rules/70-zirareroz-trvxusb.rules").c_str(), 0640);
  dir.Write("victim", "not a rule\n");
  fs::create_symlink(dir.Path("victim"), dir.Path("rules/70-zirareroz-trvxusb.rules.new"));
  dir.Write("cache/I386/trvx0200.sys", "another product's\n");
  ::chmod(dir.Path("cache").c_str(), 0755);
  const DriverTraces_t before = DriverTraces_t::Note(install);
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  ASSERT_NE(Rule(), "# Daviza USB GPS\n# version 2.2\n");
  ASSERT_TRUE(fs::exists(dir.Path("cache/Amd64/trvxusb.sys")));
  commands.clear();
  before.PutBack(install);

  EXPECT_EQ(Rule(), "# Daviza USB GPS\n# version 2.2\n");
  struct stat st{};
  ASSERT_EQ(::lstat(dir.Path("rules/70-zirareroz-trvxusb.rules").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(tst::ReadFile(dir.Path("victim")), "not a rule\n");
  EXPECT_TRUE(fs::is_symlink(dir.Path("rules/70-zirareroz-trvxusb.rules.new")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("rules")), fs::directory_iterator()), 2);
  for (const char* file : {"Amd64/trvxusb.sys", "Amd64/trvxgen.sys", "trvxusb.inf", "trvxusb.cat", "Amd64"}) {
    EXPECT_FALSE(fs::exists(dir.Path("cache") / file)) << file;
  }
  EXPECT_EQ(tst::ReadFile(dir.Path("cache/I386/trvx0200.sys")), "another product's\n");
  EXPECT_EQ(commands, (std::vector<Command_t>{{"/usr/bin/udevadm", "control", "--reload"}}));

  // Beside a rule that holds another's lines, the product's own rule goes.
  fs::remove_all(dir.Path("rules"));
  dir.Write("rules/70-trvxusb.rules", "# a rule from before\n");
  const DriverTraces_t beside = DriverTraces_t::Note(install);
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  ASSERT_TRUE(fs::exists(dir.Path("rules/70-zirareroz-trvxusb.rules")));
  beside.PutBack(install);
  EXPECT_FALSE(fs::exists(dir.Path("rules/70-zirareroz-trvxusb.rules")));
  EXPECT_EQ(tst::ReadFile(dir.Path("rules/70-trvxusb.rules")), "# a rule from before\n");
}

// What a put-back restores is what was there, as it was: a rule turned off
// by a link to /dev/null comes back as that link, never as a file written
// through it with /dev/null's mode; a file comes back no wider than a rule
// is (0644), whatever mode it had.
TEST_F(DriverInstall, APutBackRestoresALinkAsALinkAndNoWiderThanARule) {
  fs::create_directories(dir.Path("rules"));
  fs::create_symlink("/dev/null", dir.Path("rules/70-zirareroz-trvxusb.rules"));
  dir.Write("rules/70-trvxusb.rules", "# Daviza USB GPS, left writable\n");
  ::chmod(dir.Path("rules/70-trvxusb.rules").c_str(), 0666);
  const DriverTraces_t before = DriverTraces_t::Note(install);
  // Both taken away and written over meanwhile.
  fs::remove(dir.Path("rules/70-zirareroz-trvxusb.rules"));
  dir.Write("rules/70-zirareroz-trvxusb.rules", Line("2f1a", "0003"));
  dir.Write("rules/70-trvxusb.rules", Line("2f1a", "0003"));
  before.PutBack(install);
  EXPECT_TRUE(fs::is_symlink(dir.Path("rules/70-zirareroz-trvxusb.rules")));
  EXPECT_EQ(fs::read_symlink(dir.Path("rules/70-zirareroz-trvxusb.rules")), "/dev/null");
  struct stat st{};
  ASSERT_EQ(::lstat(dir.Path("rules/70-trvxusb.rules").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(tst::ReadFile(dir.Path("rules/70-trvxusb.rules")), "# Daviza USB GPS, left writable\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("rules")), fs::directory_iterator()), 2);

  // A Setup run over the mask leaves it, and the put-back after it too.
  FillCache();
  const DriverTraces_t masked = DriverTraces_t::Note(install);
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  masked.PutBack(install);
  EXPECT_EQ(fs::read_symlink(dir.Path("rules/70-zirareroz-trvxusb.rules")), "/dev/null");
}

// A rule is written beside its place under a name of its own: a link left
// at the name it used to take is not written through, nor its target's mode changed.
TEST_F(DriverInstall, ARuleIsNeverWrittenThroughALinkBesideIt) {
  FillCache();
  dir.Write("victim.txt", "kept");
  ::chmod(dir.Path("victim.txt").c_str(), 0600);
  fs::create_directories(dir.Path("rules"));
  fs::create_symlink(dir.Path("victim.txt"), dir.Path("rules/70-zirareroz-trvxusb.rules.new"));
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(tst::ReadFile(dir.Path("victim.txt")), "kept");
  struct stat st{};
  ASSERT_EQ(::stat(dir.Path("victim.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Rule().rfind("# Daviza USB GPS\n", 0), 0u);
  EXPECT_TRUE(fs::is_symlink(dir.Path("rules/70-zirareroz-trvxusb.rules.new")));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("rules")), {}), 2);  // the rule and the link alone
}

TEST_F(DriverInstall, DueListAgainstInstalledRules) {
  const struct {
    const char* installed;  // version in the rules folder, nullptr: none
    bool due;
  } cases[] = {{nullptr, true}, {"2.2", true}, {"2.3", true}, {"2.4", false}, {"3.0", false}};
  for (const auto& c : cases) {
    fs::remove_all(dir.Path("rules"));
    FillCache();
    if (c.installed) PutOwnRule("# Daviza USB GPS\n# version " + std::string(c.installed) + "\n");
    commands.clear();
    EXPECT_TRUE(InstallUsbDrivers(install, 1)) << c.installed;
    EXPECT_EQ(commands.size(), c.due ? 2u : 0u) << c.installed;
    EXPECT_EQ(GetFileVersionMS(dir.Path("rules/70-zirareroz-trvxusb.rules").string()), c.due ? 0x00020003u : (c.installed[0] == '2' ? 0x00020004u : 0x00030000u));
  }
  // What a due record leaves behind: its rule and the reload with a trigger for its ids.
  fs::remove_all(dir.Path("rules"));
  commands.clear();
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(Rule(), std::string("# Daviza USB GPS\n# version 2.3\nSUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\", "
                                "ATTR{idProduct}==\"0003\", TAG+=\"uaccess\"\n"));
  EXPECT_FALSE(fs::exists(dir.Path("rules/70-trvxgen.rules")));  // the record without a description installs nothing
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (Command_t{"/usr/bin/udevadm", "control", "--reload"}));
  EXPECT_EQ(commands[1], (Command_t{"/usr/bin/udevadm", "trigger", "--action=add", "--subsystem-match=usb",
                                    "--attr-match=idVendor=2f1a", "--attr-match=idProduct=0003"}));
  struct stat st{};
  ASSERT_EQ(::stat(dir.Path("rules/70-zirareroz-trvxusb.rules").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The GPS units' rule covers the ids the program looks for, set for every
// user (the driver's own id is written there when none are), and follows
// them when scripts/usb-ids changes them.
TEST_F(DriverInstall, GpsRuleCoversTheMachineIdsAndFollowsTheirChange) {
  FillCache();
  const std::string head = "# Daviza USB GPS\n# version 2.3\n";
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(MachineIds(), L"2f1a:0003");
  EXPECT_EQ(Rule(), head + Line("2f1a", "0003"));

  // Set by hand: malformed and repeated pairs count once or not at all.
  SetMachineIds(L"d1a5:0c07, 1B2C:3D4E;d1a5:0c07 bogus 2f1a:0003");
  commands.clear();
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(Rule(), head + Line("2f1a", "0003") + Line("d1a5", "0c07") + Line("1b2c", "3d4e"));
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], (Command_t{"/usr/bin/udevadm", "control", "--reload"}));
  EXPECT_EQ(commands[3], (Command_t{"/usr/bin/udevadm", "trigger", "--action=add", "--subsystem-match=usb",
                                    "--attr-match=idVendor=1b2c", "--attr-match=idProduct=3d4e"}));
  // Chosen as none: nothing is written over it.
  SetMachineIds(L"");
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(MachineIds(), L"");
  EXPECT_EQ(Rule(), head + Line("2f1a", "0003"));

  // The script that sets the ids for every user rewrites the installed rule
  // the same way and lets udev apply it; the maker's own id always stays, in
  // the setting as in the rule.
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const std::string udevLog = dir.Path("udevadm.log").string();
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\necho \"$*\" >> '" + udevLog + "'\n").c_str(), 0755);
  const std::string command = "DAVIZA_UDEV_RULES_DIR='" + dir.Path("rules").string() + "' PATH='" +
                              dir.Path("bin").string() + ":/usr/bin:/bin' /usr/bin/python3 '" ZR_SCRIPTS_DIR
                              "/usb-ids' --machine 0A0B:0c0d 2f1a:0003 0a0b:0c0d";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(MachineIds(), L"2f1a:0003 0a0b:0c0d");
  EXPECT_EQ(Rule(), head + Line("2f1a", "0003") + Line("0a0b", "0c0d"));
  struct stat st{};
  ASSERT_EQ(::stat(dir.Path("rules/70-zirareroz-trvxusb.rules").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(tst::ReadFile(udevLog),
            "control --reload\n"
            "trigger --action=add --subsystem-match=usb --attr-match=idVendor=2f1a --attr-match=idProduct=0003\n"
            "trigger --action=add --subsystem-match=usb --attr-match=idVendor=0a0b --attr-match=idProduct=0c0d\n");
  // The next installation keeps to the same ids.
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(Rule(), head + Line("2f1a", "0003") + Line("0a0b", "0c0d"));

  // Ids of other units alone still keep the maker's.
  ASSERT_EQ(std::system((command.substr(0, command.find(" --machine")) + " --machine d1a5:0c07").c_str()), 0);
  EXPECT_EQ(MachineIds(), L"2f1a:0003 d1a5:0c07");
  EXPECT_EQ(Rule(), head + Line("2f1a", "0003") + Line("d1a5", "0c07"));
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(Rule(), head + Line("2f1a", "0003") + Line("d1a5", "0c07"));
}

// Installed with apt alone the package brings no rule: the script writes it
// as Setup writes it, its folder too, and has udev apply it. Without Setup's
// version line it is older than Setup's own, which Setup's next run puts in
// its place for the same ids.
TEST_F(DriverInstall, IdsScriptWritesTheRuleWhereNoneIs) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const std::string udevLog = dir.Path("udevadm.log").string();
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\necho \"$*\" >> '" + udevLog + "'\n").c_str(), 0755);
  const fs::path rules = dir.Path("udev/rules.d");
  ASSERT_EQ(std::system(("DAVIZA_UDEV_RULES_DIR='" + rules.string() + "' PATH='" + dir.Path("bin").string() +
                         ":/usr/bin:/bin' /usr/bin/python3 '" ZR_SCRIPTS_DIR "/usb-ids' --machine d1a5:0c07")
                            .c_str()),
            0);
  EXPECT_EQ(MachineIds(), L"2f1a:0003 d1a5:0c07");
  EXPECT_EQ(tst::ReadFile(rules / "70-zirareroz-trvxusb.rules"), "# Daviza USB GPS\n" + Line("2f1a", "0003") + Line("d1a5", "0c07"));
  struct stat st{};
  ASSERT_EQ(::stat((rules / "70-zirareroz-trvxusb.rules").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(tst::ReadFile(udevLog),
            "control --reload\n"
            "trigger --action=add --subsystem-match=usb --attr-match=idVendor=2f1a --attr-match=idProduct=0003\n"
            "trigger --action=add --subsystem-match=usb --attr-match=idVendor=d1a5 --attr-match=idProduct=0c07\n");

  FillCache();
  install.folders.system = FromUtf8(rules.string());
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(tst::ReadFile(rules / "70-zirareroz-trvxusb.rules"),
            "# Daviza USB GPS\n# version 2.3\n" + Line("2f1a", "0003") + Line("d1a5", "0c07"));
}

// The unit-id command writes the rule as Setup does: beside it in a copy of
// the program's mark, synced, renamed over the rule, and the folder synced.
// A copy its killed writer left bears the mark Setup's sweep knows and goes
// at Setup's next write; the command's next write takes one a killed Setup
// left. A copy a live writer holds, or a file of another shape, stays.
TEST_F(DriverInstall, IdsScriptWritesTheRuleAsSetupDoes) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const fs::path rules = dir.Path("rules");
  const fs::path rule = rules / "70-zirareroz-trvxusb.rules";
  fs::create_directories(rules);
  // The command, with its syncs and renames written to its errors; "kill"
  // kills it where it would rename.
  dir.Write("watch.py", R"(import os, runpy, signal, sys
kill = sys.argv[1] == "kill"
seen = []
def fsync(fd, real=os.fsync):
    seen.append("fsync " + os.readlink(f"/proc/self/fd/{fd}"))
    return real(fd)
def watched(real):
    def move(a, b, **kw):
        if kill:
            os.kill(os.getpid(), signal.SIGKILL)
        seen.append(f"rename {a} {b}")
        return real(a, b, **kw)
    return move
os.fsync, os.rename, os.replace = fsync, watched(os.rename), watched(os.replace)
sys.argv = sys.argv[2:]
try:
    runpy.run_path(sys.argv[0], run_name="__main__")
finally:
    sys.stderr.write("".join(line + "\n" for line in seen))
)");
  const auto command = [&](const char* mode, const char* ids) {
    return Output("DAVIZA_UDEV_RULES_DIR='" + rules.string() + "' PATH='" + dir.Path("bin").string() +
                  ":/usr/bin:/bin' /usr/bin/python3 '" + dir.Path("watch.py").string() + "' " + mode +
                  " '" ZR_SCRIPTS_DIR "/usb-ids' --machine " + ids);
  };
  const auto entries = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(rules)) names.insert(e.path().filename().string());
    return names;
  };

  const auto [said, status] = command("watch", "0b0c:0d0e");
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(Units(Rule()), Line("2f1a", "0003") + Line("0b0c", "0d0e"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex("fsync " + rules.string() + "/(\\.[^\n/]+)\nrename (\\S+) (\\S+)\nfsync " +
                                                   rules.string() + "\n")))
      << said;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(win::PartialCopyTarget(m[1].str()), "70-zirareroz-trvxusb.rules");
  EXPECT_EQ(m[3], "70-zirareroz-trvxusb.rules");
  EXPECT_EQ(entries(), std::set<std::string>{"70-zirareroz-trvxusb.rules"});

  // Killed before its rename: the rule stays as it was, beside a copy of the mark.
  const std::string before = Rule();
  command("kill", "d1a5:0c07");
  EXPECT_EQ(Rule(), before);
  std::set<std::string> left = entries();
  left.erase("70-zirareroz-trvxusb.rules");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(win::PartialCopyTarget(*left.begin()), "70-zirareroz-trvxusb.rules") << *left.begin();
  FillCache();
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(entries(), std::set<std::string>{"70-zirareroz-trvxusb.rules"});

  // Setup killed midway, a Setup at work, and a user's files beside the rule.
  dir.Write("rules/" + tst::PartialCopyName("70-zirareroz-trvxusb.rules", "k1l1ed00"), "half\n");
  win::PartialCopy_t held;
  ASSERT_EQ(held.Make(rule.string()), 0);
  dir.Write("rules/.70-zirareroz-trvxusb.rules.a1B2c3", "kept\n");
  dir.Write("rules/70-zirareroz-trvxusb.rules.bak", "kept\n");
  const auto [again, done] = command("watch", "d1a5:0c07");
  EXPECT_EQ(done, 0) << again;
  EXPECT_EQ(Units(Rule()), Line("2f1a", "0003") + Line("d1a5", "0c07"));
  EXPECT_EQ(entries(), (std::set<std::string>{"70-zirareroz-trvxusb.rules", fs::path(held.GetPath()).filename().string(),
                                              ".70-zirareroz-trvxusb.rules.a1B2c3", "70-zirareroz-trvxusb.rules.bak"}));
}

// The ids for every user are the maker's: the script replaces only those it
// set itself, and keeps the maker's units, the ids another product set
// there, and one of its own that another product records as its own too.
// The rule it wrote is the product's while it holds what it wrote.
TEST_F(DriverInstall, IdsScriptReplacesOnlyTheIdsItSet) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string script = "DAVIZA_UDEV_RULES_DIR='" + dir.Path("rules").string() + "' PATH='" +
                             dir.Path("bin").string() + ":/usr/bin:/bin' /usr/bin/python3 '" ZR_SCRIPTS_DIR "/usb-ids' ";
  const auto recorded = [](const wchar_t* kind) {
    std::vector<std::pair<std::string, std::string>> values;
    EnumRegStringValues(registry::HKEY_LOCAL_MACHINE, std::wstring(kAddedKey) + L"\\" + kind, values);
    std::map<std::string, std::string> found(values.begin(), values.end());
    return found;
  };
  const auto record = [](const wchar_t* key, const wchar_t* name) {
    registry::HKEY k = nullptr;
    ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, key, registry::KEY_ALL_ACCESS, &k), 0u);
    registry::CloseKey(k);
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, key, name, L""));
  };
  SetMachineIds(L"091e:0003 1d6b:0104");
  ASSERT_EQ(std::system((script + "--machine 2f1a:0003 0fcf:1008").c_str()), 0);
  EXPECT_EQ(MachineIds(), L"2f1a:0003 091e:0003 1d6b:0104 0fcf:1008");
  EXPECT_EQ(Rule(), "# Daviza USB GPS\n" + Line("2f1a", "0003") + Line("091e", "0003") + Line("1d6b", "0104") +
                        Line("0fcf", "1008"));
  EXPECT_EQ(recorded(kAddedUnitIds),
            (std::map<std::string, std::string>{{"0fcf:1008", "brought in"}, {"2f1a:0003", "brought in"}}));
  EXPECT_EQ(recorded(kAddedRules), (std::map<std::string, std::string>{{"70-zirareroz-trvxusb.rules", Sha256Hex(Rule())}}));

  record(L"Software\\Daviza\\Kirnavel\\Added\\UsbDeviceIds", L"0fcf:1008");
  ASSERT_EQ(std::system((script + "--machine d1a5:0c07").c_str()), 0);
  EXPECT_EQ(MachineIds(), L"2f1a:0003 091e:0003 1d6b:0104 0fcf:1008 d1a5:0c07");
  EXPECT_EQ(recorded(kAddedUnitIds),
            (std::map<std::string, std::string>{{"2f1a:0003", "brought in"}, {"d1a5:0c07", "brought in"}}));
  EXPECT_EQ(recorded(kAddedRules), (std::map<std::string, std::string>{{"70-zirareroz-trvxusb.rules", Sha256Hex(Rule())}}));

  // Another product writes the rule with its own text: it is no longer the
  // product's, and stays as it stands, its record with what the product wrote.
  const std::string mine = Sha256Hex(Rule());
  dir.Write("rules/70-zirareroz-trvxusb.rules", "# Daviza USB GPS, as another product keeps it\n");
  const auto [said, done] = Output(script + "--machine 2f1a:0003");
  EXPECT_EQ(done, 0) << said;
  EXPECT_EQ(said, "usb-ids: " + dir.Path("rules/70-zirareroz-trvxusb.rules").string() +
                      " stays: it was changed since the product wrote it\n");
  EXPECT_EQ(Rule(), "# Daviza USB GPS, as another product keeps it\n");
  EXPECT_EQ(MachineIds(), L"2f1a:0003 091e:0003 1d6b:0104 0fcf:1008");
  // Shown without ids, the rule that stays is told too, as the other commands tell it.
  const auto [shown, shownStatus] = Output(script + "--machine");
  EXPECT_EQ(shownStatus, 0) << shown;
  EXPECT_NE(shown.find("usb-ids: " + dir.Path("rules/70-zirareroz-trvxusb.rules").string() +
                       " stays: it was changed since the product wrote it\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("2f1a:0003 091e:0003 1d6b:0104 0fcf:1008\n"), std::string::npos) << shown;
  EXPECT_EQ(recorded(kAddedUnitIds), (std::map<std::string, std::string>{{"2f1a:0003", "brought in"}}));
  EXPECT_EQ(recorded(kAddedRules), (std::map<std::string, std::string>{{"70-zirareroz-trvxusb.rules", mine}}));
  // Its usage says so.
  const auto [usage, status] = Output(script + "-h");
  EXPECT_NE(status, 0);
  EXPECT_NE(usage.find("another product set stay"), std::string::npos) << usage;
}

// Another of the maker's products whose commands work as this product's do
// (here they are this product's, under the other's name) sets the same map
// folder and unit id as this one, before or after it: the purge of either
// product leaves both, as the other still lists them. Where the product
// that set them first is purged first, they stay after both purges, and
// the second says so.
TEST_F(DriverInstall, AnEntryBothProductsSetOutlivesEitherPurge) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path machine = dir.Path("machine");
  const fs::path theirs = dir.Path("kirnavel");
  fs::create_directories(theirs);
  for (const char* script : {"setting", "usb-ids"}) fs::copy_file(ZR_SCRIPTS_DIR "/" + std::string(script), theirs / script);
  std::string store = tst::ReadFile(ZR_SCRIPTS_DIR "/settings_store.py");
  const std::string product = "\"Zirareroz\", \"Added\"";
  ASSERT_NE(store.find(product), std::string::npos);
  store.replace(store.find(product), product.size(), "\"Kirnavel\", \"Added\"");
  std::ofstream(theirs / "settings_store.py") << store;
  // Their purge is this product's under their name.
  std::string purge = tst::ReadFile(ZR_PRODUCT_POSTRM);
  for (std::size_t at; (at = purge.find("zirareroz")) != std::string::npos;) purge.replace(at, 9, "kirnavel");
  std::ofstream(theirs / "postrm") << purge;
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" +
                           (machine / "etc/udev/rules.d").string() + "' PATH='" + dir.Path("bin").string() +
                           ":/usr/bin:/bin' ";
  const auto set = [&](const std::string& folder) {
    for (const char* command : {"setting' --machine MapFolders /srv/Maps/Velstra", "usb-ids' --machine 0b0c:0d0e"}) {
      ASSERT_EQ(std::system((with + "/usr/bin/python3 '" + folder + "/" + command).c_str()), 0) << folder << command;
    }
  };
  const struct {
    bool oursFirst;
    bool oursPurged;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.oursFirst ? "this product first" : "the other first") +
                 (c.oursPurged ? ", this one purged" : ", the other purged"));
    test::ForgetInstallKeys();
    set(c.oursFirst ? ZR_SCRIPTS_DIR : theirs.string());
    set(c.oursFirst ? theirs.string() : ZR_SCRIPTS_DIR);
    const std::string postrm = c.oursPurged ? std::string(ZR_PRODUCT_POSTRM) : (theirs / "postrm").string();
    ASSERT_EQ(std::system((with + "sh '" + postrm + "' purge").c_str()), 0);
    std::wstring text;
    EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Common\\Maps", L"/srv/Maps/Velstra", text));
    EXPECT_NE(MachineIds().find(L"0b0c:0d0e"), std::wstring::npos) << ToUtf8(MachineIds());
    const std::string second = c.oursPurged ? (theirs / "postrm").string() : std::string(ZR_PRODUCT_POSTRM);
    const auto [said, status] = Output(with + "sh '" + second + "' purge");
    EXPECT_EQ(status, 0) << said;
    const bool stay = c.oursFirst == c.oursPurged;
    EXPECT_EQ(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Common\\Maps", L"/srv/Maps/Velstra", text), stay);
    EXPECT_EQ(MachineIds().find(L"0b0c:0d0e") != std::wstring::npos, stay) << ToUtf8(MachineIds());
    for (const char* entry : {"/srv/Maps/Velstra stays", "0b0c:0d0e stays"}) {
      EXPECT_EQ(said.find(entry) != std::string::npos, stay) << said;
    }
  }
  test::ForgetInstallKeys();
}

// A purge may count on essential packages only. Without python3 the files
// and Setup's copies are taken with the shell and coreutils; where the store
// holds the product's values and cannot be cleaned, the purge fails in
// words that name what it needs, and leaves the store and the rule as they
// were for the purge that can; so does a purge whose store cannot be cleaned.
// A store that holds nothing of the product's needs no python3.
TEST_F(DriverInstall, APurgeWithoutPython3FailsInWordsWhereTheStoreHoldsValues) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path machine = dir.Path("machine");
  const fs::path rule = machine / "etc/udev/rules.d/70-zirareroz-trvxusb.rules";
  const fs::path copy = machine / "var/cache/Daviza/setup-Qw12Er";
  // The shell and the essential tools the purge may use, and no python3.
  const fs::path essential = dir.Path("essential");
  fs::create_directories(essential);
  for (const char* tool : {"sh", "stat", "sha256sum", "cut", "rm", "rmdir", "sort", "flock", "cat", "readlink"}) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
      if (::access((folder + std::string(tool)).c_str(), X_OK) == 0) {
        fs::create_symlink(folder + std::string(tool), essential / tool);
        break;
      }
    }
  }
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" + rule.parent_path().string() +
                           "' PATH='" + dir.Path("bin").string() + ":/usr/bin:/bin' ";
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "the store holds the product's values" : "no store");
    test::ForgetInstallKeys();
    fs::remove_all(machine);
    if (stored) {
      ASSERT_EQ(std::system((with + "/usr/bin/python3 '" ZR_SCRIPTS_DIR "/usb-ids' --machine 0b0c:0d0e").c_str()), 0);
      ASSERT_TRUE(fs::exists(rule));
    }
    dir.Write("machine/var/cache/Daviza/setup-Qw12Er/zirareroz.deb", "a copy\n");
    const auto [said, status] = Output("DPKG_ROOT='" + machine.string() + "' PATH='" + essential.string() + "' sh '" +
                                       ZR_PRODUCT_POSTRM "' purge");
    if (stored) {
      EXPECT_NE(status, 0) << said;
      EXPECT_NE(said.find("the purge needs python3"), std::string::npos) << said;
      EXPECT_TRUE(fs::exists(rule));
      EXPECT_NE(MachineIds().find(L"0b0c:0d0e"), std::wstring::npos);
      // Once python3 is there, the purge takes it all.
      const auto [again, done] = Output(with + "sh '" ZR_PRODUCT_POSTRM "' purge");
      EXPECT_EQ(done, 0) << again;
      EXPECT_FALSE(fs::exists(rule));
      EXPECT_EQ(MachineIds().find(L"0b0c:0d0e"), std::wstring::npos);
    } else {
      EXPECT_EQ(status, 0) << said;
      EXPECT_EQ(said, "");
    }
    EXPECT_FALSE(fs::exists(copy));
  }
  // A store python3 cannot clean fails the purge too, where it once said a
  // line and reported the purge done.
  dir.Write("broken/HKLM.db", "not a settings store\n");
  const auto [said, status] = Output(with + "DAVIZA_REGISTRY_DIR='" + dir.Path("broken").string() + "' sh '" +
                                     ZR_PRODUCT_POSTRM "' purge");
  EXPECT_NE(status, 0) << said;
  EXPECT_NE(said.find("could not be taken out of the settings store " + dir.Path("broken/HKLM.db").string()),
            std::string::npos)
      << said;
  // Its words say how to get past it.
  EXPECT_NE(said.find("move it aside (mv " + dir.Path("broken/HKLM.db").string()), std::string::npos) << said;

  // The store the package made for its record alone holds nothing of the
  // product's: it goes without python3, unless something wrote to it since.
  const fs::path product = machine / "opt/Daviza/Zirareroz";
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "written to since" : "as the package made it");
    fs::remove_all(machine);
    fs::remove_all(dir.Path("fresh"));
    fs::create_directories(product);
    fs::copy_file(ZR_SCRIPTS_DIR "/settings_store.py", product / "settings_store.py");
    const std::string fresh = with + "DAVIZA_REGISTRY_DIR='" + dir.Path("fresh").string() + "' ";
    ASSERT_EQ(std::system((fresh + "sh '" ZR_PRODUCT_POSTINST "' configure").c_str()), 0);
    ASSERT_TRUE(fs::exists(dir.Path("fresh/HKLM.db")));
    if (written) {
      ASSERT_EQ(std::system((fresh + "/usr/bin/python3 '" ZR_SCRIPTS_DIR "/setting' --machine ServerPort 8080").c_str()), 0);
    }
    const auto [bare, done] = Output("DPKG_ROOT='" + machine.string() + "' DAVIZA_REGISTRY_DIR='" +
                                     dir.Path("fresh").string() + "' PATH='" + essential.string() + "' sh '" +
                                     ZR_PRODUCT_POSTRM "' purge");
    EXPECT_EQ(done != 0, written) << bare;
    EXPECT_EQ(fs::exists(dir.Path("fresh/HKLM.db")), written);
    EXPECT_EQ(fs::exists(dir.Path("fresh")), written);
  }
  test::ForgetInstallKeys();
}

// The purge takes the files first and forgets each record only once its
// file is gone: one killed at its first removal (a closed terminal, a power
// cut), or one whose removal failed and said so, is finished by the next.
// A driver file in a folder whose name holds a space goes with the folder.
TEST_F(DriverInstall, APurgeCutShortIsFinishedByTheNext) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path machine = dir.Path("machine");
  const fs::path rule = machine / "etc/udev/rules.d/70-zirareroz-trvxusb.rules";
  const fs::path cache = machine / "var/cache/Daviza/USB_Drivers";
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" + rule.parent_path().string() + "' ";
  const std::string path = dir.Path("bin").string() + ":/usr/bin:/bin";
  const struct {
    const char* name;
    const char* rm;
  } cases[] = {
      {"killed at its first removal", "#!/bin/sh\nkill -9 $PPID\nexit 1\n"},
      {"a removal that fails", "#!/bin/sh\nexit 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ForgetInstallKeys();
    fs::remove_all(machine);
    ASSERT_EQ(std::system((with + "PATH='" + path + "' /usr/bin/python3 '" ZR_SCRIPTS_DIR "/usb-ids' --machine 0b0c:0d0e").c_str()), 0);
    ASSERT_TRUE(fs::exists(rule));
    const std::string driver = "# Daviza USB GPS\n# version 2.3\n";
    dir.Write("machine/var/cache/Daviza/USB_Drivers/Amd64 Extra/trvxusb.sys", driver);
    ASSERT_TRUE(RecordAdded(kAddedDriverFiles, L"Amd64 Extra/trvxusb.sys", FromUtf8(Sha256Hex(driver))));
    // A name the shell cannot take is said, never skipped in silence.
    ASSERT_TRUE(RecordAdded(kAddedDriverFiles, L"Amd64\nExtra/trvxusb.sys", FromUtf8(Sha256Hex(driver))));
    ::chmod(dir.Write("cut/rm", c.rm).c_str(), 0755);
    const auto [cut, stopped] = Output(with + "PATH='" + dir.Path("cut").string() + ":" + path + "' sh '" ZR_PRODUCT_POSTRM "' purge");
    EXPECT_NE(stopped, 0) << cut;
    ASSERT_TRUE(fs::exists(rule) || fs::exists(cache / "Amd64 Extra/trvxusb.sys"));
    if (std::string(c.name) == "a removal that fails") {
      EXPECT_NE(cut.find(" could not be removed"), std::string::npos) << cut;
    }
    const auto [said, status] = Output(with + "PATH='" + path + "' sh '" ZR_PRODUCT_POSTRM "' purge");
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "zirareroz: 'Amd64\\nExtra/trvxusb.sys' stays: its recorded name is no name the purge takes\n");
    EXPECT_FALSE(fs::exists(rule));
    EXPECT_FALSE(fs::exists(machine / "var/cache/Daviza")) << "the driver files' folders stay";
    EXPECT_EQ(MachineIds().find(L"0b0c:0d0e"), std::wstring::npos) << ToUtf8(MachineIds());
    EXPECT_FALSE(RecordBegun());
  }
  test::ForgetInstallKeys();
}

// A map folder or unit id that an older record noted without a mark (it
// noted another product's that way at an upgrade) cannot be told from
// another's: it stays through the command that sets the folders for every
// user and through the purge, which names the one it still records. One
// the product brought in goes.
TEST_F(DriverInstall, AnOlderRecordsEntryWithoutAMarkStays) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path machine = dir.Path("machine");
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" +
                           (machine / "etc/udev/rules.d").string() + "' PATH='" + dir.Path("bin").string() +
                           ":/usr/bin:/bin' ";
  test::ForgetInstallKeys();
  const auto put = [](const std::wstring& key, const std::wstring& name, const std::wstring& text) {
    registry::HKEY k = nullptr;
    ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, key, registry::KEY_ALL_ACCESS, &k), 0u);
    registry::CloseKey(k);
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, key, name, text));
  };
  put(L"Software\\Daviza\\Common\\Maps", L"/srv/Theirs", L"");
  put(std::wstring(kAddedKey) + L"\\MapFolders", L"/srv/Theirs", L"");
  SetMachineIds(L"2f1a:0003 0b0c:0d0e");
  put(std::wstring(kAddedKey) + L"\\UsbDeviceIds", L"0b0c:0d0e", L"");
  ASSERT_EQ(std::system((with + "/usr/bin/python3 '" ZR_SCRIPTS_DIR "/setting' --machine MapFolders /srv/Mine").c_str()), 0);
  std::wstring text;
  EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Common\\Maps", L"/srv/Theirs", text));
  ASSERT_EQ(std::system((with + "/usr/bin/python3 '" ZR_SCRIPTS_DIR "/setting' --machine MapFolders /srv/Other").c_str()), 0);
  EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Common\\Maps", L"/srv/Theirs", text));
  EXPECT_FALSE(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Common\\Maps", L"/srv/Mine", text));

  const auto [said, status] = Output(with + "sh '" ZR_PRODUCT_POSTRM "' purge");
  EXPECT_EQ(status, 0) << said;
  EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Common\\Maps", L"/srv/Theirs", text));
  EXPECT_FALSE(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Common\\Maps", L"/srv/Other", text));
  EXPECT_EQ(MachineIds(), L"2f1a:0003 0b0c:0d0e");
  EXPECT_NE(said.find("zirareroz: 0b0c:0d0e stays"), std::string::npos) << said;
  test::ForgetInstallKeys();
}

// After an upgrade over an earlier version that kept no record, a purge
// with no Setup between takes that version's rule where it is exactly what
// that version wrote for the units, and otherwise leaves it and says so.
TEST_F(DriverInstall, APurgeAfterAnUpgradeOverAVersionWithoutARecordTakesOrNamesItsRule) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path machine = dir.Path("machine");
  const fs::path shared = machine / "etc/udev/rules.d/70-trvxusb.rules";
  const std::string with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" + shared.parent_path().string() + "' ";
  const std::string earlier = "# Daviza USB GPS\n# version 2.2\n" + Line("2f1a", "0003") + Line("0b0c", "0d0e");
  const struct {
    const char* name;
    std::string rule;
    bool taken;
  } cases[] = {
      {"as that version wrote it", earlier, true},
      {"as the unit-id command of that version wrote it", "# Daviza USB GPS\n" + Line("2f1a", "0003") + Line("0b0c", "0d0e"), true},
      {"with an administrator's line", earlier + "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1209\", MODE=\"0660\"\n", false},
      {"for other units", "# Daviza USB GPS\n# version 2.2\n" + Line("2f1a", "0003"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ForgetInstallKeys();
    fs::remove_all(machine);
    SetMachineIds(L"2f1a:0003 0b0c:0d0e");
    registry::HKEY k = nullptr;
    ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, kAddedKey, registry::KEY_ALL_ACCESS, &k), 0u);
    registry::CloseKey(k);
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, kAddedKey, kBegunOver, L"10.10.8"));
    dir.Write("machine/etc/udev/rules.d/70-trvxusb.rules", c.rule);
    const auto [said, status] = Output(with + "sh '" ZR_PRODUCT_POSTRM "' purge");
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(fs::exists(shared), !c.taken);
    EXPECT_EQ(said.find("zirareroz: " + shared.string() + " stays: ") != std::string::npos, !c.taken) << said;
  }
  test::ForgetInstallKeys();
}

// Without its store (moved aside as damaged, or gone) the purge still takes
// what is provably the product's own: a rule at its own name that holds
// exactly what a version of it writes for the units it names, as Setup
// and the unit-id command write it, whatever units a rule at the shared
// name left to itself. Any other stays, and so do the driver files, which
// nothing tells from another's; each is named.
TEST_F(DriverInstall, APurgeWithoutItsStoreTakesTheProductsOwnRuleAndNamesWhatItLeaves) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const fs::path machine = dir.Path("machine");
  const fs::path rules = machine / "etc/udev/rules.d";
  const fs::path own = rules / "70-zirareroz-trvxusb.rules";
  const fs::path cache = machine / "var/cache/Daviza/USB_Drivers";
  install.folders.system = rules.wstring();
  install.folders.cache = cache.wstring();
  ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
  const std::string with = "DPKG_ROOT='" + machine.string() + "' DAVIZA_UDEV_RULES_DIR='" + rules.string() + "' PATH='" +
                           dir.Path("bin").string() + ":/usr/bin:/bin' ";
  const auto bySetup = [&] { EXPECT_TRUE(InstallUsbDrivers(install, 1)); };
  const auto byCommand = [&] {
    ASSERT_EQ(std::system((with + "/usr/bin/python3 '" ZR_SCRIPTS_DIR "/usb-ids' --machine 0b0c:0d0e d1a5:0c07").c_str()), 0);
  };
  const struct {
    const char* name;
    std::function<void()> write;
    std::function<void()> edit;  // another hand, afterwards
    const char* stays;           // what the purge says of the rule it leaves
  } cases[] = {
      {"as Setup wrote it", bySetup, [] {}, nullptr},
      {"as the unit-id command wrote it", byCommand, [] {}, nullptr},
      {"as Setup wrote it beside a shared rule",
       [&] {
         dir.Write("machine/etc/udev/rules.d/70-trvxusb.rules", "ATTRS{idVendor}==\"0b0c\", MODE=\"0660\"\n");
         bySetup();
       },
       [] {}, nullptr},
      {"as the command wrote it, all units left to a shared rule",
       [&] {
         dir.Write("machine/etc/udev/rules.d/70-trvxusb.rules", "ENV{ID_VENDOR_ID}==\"*\", MODE=\"0660\"\n");
         byCommand();
       },
       [] {}, nullptr},
      // A unit line in the product's words is what a version writes for the units the file then names.
      {"with a unit line in the product's words another added", bySetup,
       [&] { std::ofstream(own, std::ios::app) << Line("1209", "5bf0"); }, nullptr},
      {"with a comment another added", byCommand,
       [&] { std::ofstream(own, std::ios::app) << "# kept for the lab's units\n"; },
       "it was changed since the product wrote it"},
      {"with a unit named twice", bySetup,
       [&] { std::ofstream(own, std::ios::app) << Line("0b0c", "0d0e"); }, "it was changed since the product wrote it"},
      {"re-saved with CRLF", byCommand,
       [&] {
         std::string text = tst::ReadFile(own);
         for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\r\n");
         std::ofstream(own, std::ios::trunc | std::ios::binary) << text;
       },
       "it was changed since the product wrote it"},
      {"narrowed to a group", bySetup,
       [&] {
         std::string text = tst::ReadFile(own);
         const std::string tag = "TAG+=\"uaccess\"";
         text.replace(text.find(tag), tag.size(), "GROUP=\"46\", MODE=\"0660\"");
         std::ofstream(own, std::ios::trunc) << text;
       },
       "it was changed since the product wrote it"},
      {"turned off", bySetup,
       [&] {
         fs::remove(own);
         fs::create_symlink("/dev/null", own);
       },
       "it turns the rule off (a link to /dev/null)"},
  };
  for (const bool movedAside : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (movedAside ? ", the store moved aside" : ", no store"));
      test::ForgetInstallKeys();
      fs::remove_all(machine);
      fs::remove_all(dir.Path("store"));
      fs::create_directories(rules);
      SetMachineIds(L"2f1a:0003 0b0c:0d0e d1a5:0c07");
      c.write();
      ASSERT_TRUE(fs::exists(own));
      c.edit();
      const std::string shared = fs::exists(rules / "70-trvxusb.rules") ? tst::ReadFile(rules / "70-trvxusb.rules") : "";
      const std::string theirs = fs::is_symlink(own) ? "" : tst::ReadFile(own);
      if (movedAside) dir.Write("store/HKLM.db.damaged", "not a settings store\n");
      const auto [said, status] =
          Output(with + "DAVIZA_REGISTRY_DIR='" + dir.Path("store").string() + "' sh '" ZR_PRODUCT_POSTRM "' purge");
      EXPECT_EQ(status, 0) << said;
      EXPECT_EQ(fs::exists(fs::symlink_status(own)), c.stays != nullptr);
      if (c.stays) {
        EXPECT_NE(said.find("zirareroz: " + own.string() + " stays: " + c.stays + "\n"), std::string::npos) << said;
        if (!theirs.empty()) {
          EXPECT_EQ(tst::ReadFile(own), theirs);
        }
      } else {
        EXPECT_EQ(said.find(own.string()), std::string::npos) << said;
      }
      // The shared rule is no file of the product's own name.
      EXPECT_EQ(fs::exists(rules / "70-trvxusb.rules") ? tst::ReadFile(rules / "70-trvxusb.rules") : "", shared);
      // Setup's driver files stay, named.
      EXPECT_EQ(fs::exists(cache / "Amd64/trvxusb.sys"), said.find("zirareroz: " + cache.string() + " stays: ") != std::string::npos)
          << said;
    }
  }
  test::ForgetInstallKeys();
}

// Root's file work in a driver cache others can write to follows no link a
// user planted there: the mode a refresh gives is given on the opened file,
// a file is written beside its name and renamed over what lay there, a link
// where a folder should be is taken away for a folder, a fifo is no file to
// wait on, and a put-back removes nothing through a link. Nothing outside
// the cache changes.
TEST_F(DriverInstall, RootFollowsNoLinkPlantedInACacheOthersCanWrite) {
  const fs::path outside = dir.Path("outside");
  const auto plantVictims = [&] {
    fs::remove_all(outside);
    dir.Write("outside/victim", "not a driver\n");
    ::chmod((outside / "victim").c_str(), 0600);
    dir.Write("outside/folder/trvxusb.sys", "another's file\n");
    ::chmod((outside / "folder/trvxusb.sys").c_str(), 0600);
    ::chmod((outside / "folder").c_str(), 0700);
  };
  // Everything outside the cache, with its mode.
  const auto outsideNow = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      struct stat st{};
      ::lstat(entry.path().c_str(), &st);
      found[entry.path().string()] = std::to_string(st.st_mode & 07777) + " " +
                                     (entry.is_regular_file() ? tst::ReadFile(entry.path()) : std::string());
    }
    struct stat st{};
    ::lstat(outside.c_str(), &st);
    found["."] = std::to_string(st.st_mode & 07777);
    return found;
  };
  const fs::path cache = dir.Path("cache");
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a link at a driver file's name in Amd64/",
       [&] {
         fs::remove(cache / "Amd64/trvxusb.sys");
         fs::create_symlink(outside / "victim", cache / "Amd64/trvxusb.sys");
       }},
      {"a link at a file's name at the top",
       [&] {
         fs::remove(cache / "trvxusb.inf");
         fs::create_symlink(outside / "victim", cache / "trvxusb.inf");
       }},
      {"a link at a driver file's stale name at the top",
       [&] { fs::create_symlink(outside / "victim", cache / "trvxusb.sys"); }},
      {"Amd64/ a link to a folder outside",
       [&] {
         fs::remove_all(cache / "Amd64");
         fs::create_directory_symlink(outside / "folder", cache / "Amd64");
       }},
      {"the cache a link to a folder outside",
       [&] {
         fs::remove_all(cache);
         fs::create_directory_symlink(outside / "folder", cache);
       }},
      {"a fifo at a driver file's name",
       [&] {
         fs::remove(cache / "Amd64/trvxgen.sys");
         ASSERT_EQ(::mkfifo((cache / "Amd64/trvxgen.sys").c_str(), 0666), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ForgetInstallKeys();
    fs::remove_all(cache);
    fs::remove_all(dir.Path("rules"));
    FillCache();
    ::chmod(cache.c_str(), 0777);
    ::chmod((cache / "Amd64").c_str(), 0777);
    plantVictims();
    c.plant();
    const auto before = outsideNow();
    EXPECT_TRUE(InstallUsbDrivers(install, 1));
    EXPECT_EQ(outsideNow(), before);
    // The cache is the package's, in folders of its own, closed to others.
    for (const char* file : {"Amd64/trvxusb.sys", "Amd64/trvxgen.sys", "trvxusb.inf", "trvxusb.cat"}) {
      struct stat st{};
      ASSERT_EQ(::lstat((cache / file).c_str(), &st), 0) << file;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
      EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
      EXPECT_EQ(tst::ReadFile(cache / file), tst::ReadFile(dir.Path("pkg") / file)) << file;
    }
    for (const fs::path& folder : {cache, cache / "Amd64"}) {
      struct stat st{};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
    EXPECT_EQ(Rule().rfind("# Daviza USB GPS\n# version 2.3\n", 0), 0u);
  }

  // A put-back after a run that found a file missing removes it below the
  // cache, never through a link planted on the way since.
  test::ForgetInstallKeys();
  fs::remove_all(cache);
  FillCache();
  fs::remove(cache / "Amd64/trvxusb.sys");
  ::chmod(cache.c_str(), 0777);
  plantVictims();
  const DriverTraces_t traces = DriverTraces_t::Note(install);
  EXPECT_TRUE(InstallUsbDrivers(install, 1));
  ::chmod(cache.c_str(), 0777);
  fs::remove_all(cache / "Amd64");
  fs::create_directory_symlink(outside / "folder", cache / "Amd64");
  const auto before = outsideNow();
  traces.PutBack(install);
  EXPECT_EQ(outsideNow(), before);
  test::ForgetInstallKeys();
}

// A user who is not root sees the ids set for every user, and is told that
// only root may change them: never a traceback, and nothing changes.
TEST_F(DriverInstall, IdsScriptAsAUserShowsTheMachineIdsAndChangesNothing) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const tst::SharedTempDir_t shared;
  const fs::path bin = shared.Path() / "bin";
  fs::create_directories(bin);
  for (const char* script : {"usb-ids", "settings_store.py"}) fs::copy_file(ZR_SCRIPTS_DIR "/" + std::string(script), bin / script);
  // The machine's udev is never asked to reload.
  {
    std::ofstream(bin / "udevadm") << "#!/bin/sh\nexit 0\n";
  }
  ::chmod((bin / "udevadm").c_str(), 0755);
  const auto run = [&](const fs::path& store, const std::string& arguments, bool asUser) {
    const std::string user = !asUser || ::geteuid() != 0 ? "" : "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return Output(user + "env -i PATH='" + bin.string() + ":/usr/bin:/bin' DAVIZA_UDEV_RULES_DIR='" + dir.Path("rules").string() +
                  "' DAVIZA_REGISTRY_DIR='" + store.string() + "' /usr/bin/python3 '" + (bin / "usb-ids").string() +
                  "' " + arguments);
  };
  const fs::path store = shared.Path() / "etc" / "Daviza";
  ASSERT_EQ(run(store, "--machine d1a5:0c07", false).second, 0);
  if (::geteuid() != 0) {
    // The owner's write bits go, as a user meets root's files.
    fs::permissions(store / "HKLM.db", fs::perms::owner_write | fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(store, fs::perms::owner_write | fs::perms::group_write, fs::perm_options::remove);
  }
  const auto shown = run(store, "--machine", true);
  EXPECT_EQ(shown, std::make_pair(std::string("2f1a:0003 d1a5:0c07\n"), 0));
  const auto refused = run(store, "--machine 0a0b:0c0d", true);
  EXPECT_NE(refused.second, 0);
  EXPECT_NE(refused.first.find("only root may change"), std::string::npos) << refused.first;
  EXPECT_EQ(refused.first.find("Traceback"), std::string::npos) << refused.first;
  EXPECT_EQ(run(store, "--machine", true).first, "2f1a:0003 d1a5:0c07\n");
  // No machine store at all: nothing set, and nothing made.
  EXPECT_EQ(run(shared.Path() / "none", "--machine", true), std::make_pair(std::string(), 0));
  EXPECT_FALSE(fs::exists(shared.Path() / "none"));
  fs::permissions(store, fs::perms::owner_all);
}

TEST_F(DriverInstall, FailuresAreReportedAndTheRestIsTried) {
  FillCache();
  commandsSucceed = false;
  EXPECT_FALSE(InstallUsbDrivers(install, 1));
  EXPECT_EQ(debug, std::vector<std::wstring>{
                       L"UpdateDriverForPlugAndPlayDevices returned Error in CInstallActions::ReinstallDriver\n"});

  // A record whose cached rule is missing is never installed with version 0.
  commandsSucceed = true;
  fs::remove_all(dir.Path("rules"));
  CInstallActions actions(install);
  DriverRecord missing(L"trvxusb.sys", FromUtf8(dir.Path("nowhere/").string()), L"", L"", L"", L"",
                       L"USB\\VID_2F1A&PID_0003", L"Daviza USB GPS");
  EXPECT_FALSE(actions.ReinstallDriver(missing));
  EXPECT_FALSE(fs::exists(dir.Path("rules/70-zirareroz-trvxusb.rules")));
}

// Where the rules folder is missing with its parent (a machine without
// /etc/udev) the rule is written all the same; whatever keeps it from its
// place is told with the rule's path and the reason, and no udev command runs.
TEST_F(DriverInstall, RuleThatCannotBeWrittenIsTold) {
  const struct {
    const char* name;
    const char* folder;  // the rules folder, below the test's folder
    std::function<void(DriverInstall&)> prepare;
    const char* reason;  // "" written
  } cases[] = {
      {"folder there", "rules", [](DriverInstall& t) { fs::create_directories(t.dir.Path("rules")); }, ""},
      {"folder missing", "rules", [](DriverInstall&) {}, ""},
      {"folder and its parent missing", "udev/rules.d", [](DriverInstall&) {}, ""},
      {"two levels missing", "etc/udev/rules.d", [](DriverInstall&) {}, "No such file or directory"},
      {"a file in the folder's place", "rules", [](DriverInstall& t) { t.dir.Write("rules", "a file"); },
       "Not a directory"},
      {"a folder in the rule's place", "rules",
       [](DriverInstall& t) { fs::create_directories(t.dir.Path("rules/70-zirareroz-trvxusb.rules/x")); }, "Is a directory"},
      {"no cached rule", "rules", [](DriverInstall& t) { fs::remove_all(t.dir.Path("pkg")); fs::remove_all(t.dir.Path("cache")); },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    for (const char* stale : {"rules", "udev", "etc", "pkg", "cache"}) fs::remove_all(dir.Path(stale));
    Put("pkg/Amd64/", "trvxusb.sys", "2.3");
    Put("pkg/Amd64/", "trvxgen.sys", "2.3");
    FillCache();
    c.prepare(*this);
    install.folders.system = dir.WPath(c.folder);
    std::vector<std::vector<std::wstring>> shown;
    install.showError = [&](const std::wstring& text, const std::wstring& kind) { shown.push_back({text, kind}); };
    commands.clear();
    const std::string reason = c.reason;
    const std::string rule = dir.Path(c.folder).string() + "/70-zirareroz-trvxusb.rules";
    EXPECT_EQ(InstallUsbDrivers(install, 1), reason.empty()) << c.name;
    if (reason.empty()) {
      EXPECT_TRUE(fs::is_regular_file(rule)) << c.name;
      EXPECT_TRUE(shown.empty()) << c.name;
      EXPECT_EQ(commands.size(), 2u) << c.name;
      continue;
    }
    EXPECT_FALSE(fs::is_regular_file(rule)) << c.name;
    EXPECT_TRUE(commands.empty()) << c.name;
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(shown[0][1], L"Error") << c.name;
    const std::string text = ToUtf8(shown[0][0]);
    EXPECT_EQ(text.rfind("Setup could not write " + rule + ": ", 0), 0u) << c.name << ": " << text;
    EXPECT_NE(text.find(reason), std::string::npos) << c.name << ": " << text;
    // Nothing half-written stays beside it.
    EXPECT_FALSE(fs::exists(rule + ".new")) << c.name;
  }
}

TEST_F(DriverInstall, MarkForReinstallationTriggersMatchingUnits) {
  FillCache();
  dir.Write("usb/1-1/product", "Daviza USB GPS Trekker\n");
  dir.Write("usb/1-2/product", "Daviza USB\n");          // shorter than the description
  dir.Write("usb/1-3/product", "daviza usb gps\n");      // case counts
  dir.Write("usb/1-1:1.0/product", "Daviza USB GPS\n");  // an interface, not a unit of its own
  install.osClass = 4;
  EXPECT_FALSE(InstallGpsDrivers(install, true));
  EXPECT_TRUE(MarkForReinstallation());
  EXPECT_TRUE(commands.empty());
  install.osClass = 13;
  EXPECT_TRUE(InstallGpsDrivers(install, true));
  std::vector<std::string> changed;
  for (const auto& c : commands)
    if (c.size() == 4 && c[2] == "--action=change") changed.push_back(fs::path(c[3]).filename().string());
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"1-1"}));

  // The aviation install keeps the switch; without it nothing is marked.
  EXPECT_FALSE(InstallAviationDrivers(install));  // no aviation package
  EXPECT_TRUE(MarkForReinstallation());
  commands.clear();
  fs::remove_all(dir.Path("rules"));
  EXPECT_TRUE(InstallGpsDrivers(install, false));
  EXPECT_FALSE(MarkForReinstallation());
  EXPECT_EQ(commands.size(), 2u);

  debug.clear();
  EXPECT_TRUE(ListDeviceTree(install));
  EXPECT_EQ(debug, (std::vector<std::wstring>{L"Daviza USB GPS Trekker\n", L"Daviza USB\n", L"daviza usb gps\n"}));
  std::vector<std::wstring> shown;
  install.usbDevices = dir.Path("no-usb").string();
  install.showError = [&](const std::wstring& text, const std::wstring& title) { shown = {text, title}; };
  EXPECT_FALSE(ListDeviceTree(install));
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"Machine Connection failed, cr= 2(hex)\n", L"Error"}));
}

TEST_F(DriverInstall, StaleCopiesRemovedOnOldSystemsOnly) {
  for (int osClass : {10, 13}) {
    FillCache();
    dir.Write("rules/oem7.rules", "# trvxusb copy\n");
    dir.Write("rules/OEM8.rules", "# trvxusb\n");
    dir.Write("rules/oem9.rules", "# TRVXUSB\n");  // case counts
    dir.Write("rules/60-trvxusb.rules", "# trvxusb\n");
    install.osClass = osClass;
    EXPECT_TRUE(InstallUsbDrivers(install, 1));
    EXPECT_EQ(fs::exists(dir.Path("rules/oem7.rules")), osClass != 10);
    EXPECT_EQ(fs::exists(dir.Path("rules/OEM8.rules")), osClass != 10);
    EXPECT_TRUE(fs::exists(dir.Path("rules/oem9.rules")));
    EXPECT_TRUE(fs::exists(dir.Path("rules/60-trvxusb.rules")));
    fs::remove_all(dir.Path("rules"));
  }
  DriverRecord gen(L"trvxgen.sys", L"", L"", L"", L"", L"", L"", L"");
  EXPECT_FALSE(RemoveOemDriverCopies(install, gen));
  DriverRecord usb(L"trvxusb.sys", L"", L"trvxusb.inf", L"", L"", L"", L"", L"");
  EXPECT_FALSE(RemoveOemDriverCopies(install, usb));  // nothing found
}

TEST_F(DriverInstall, TestModeAsksOnly) {
  Answers_t answers;
  install.testMode = true;
  install.questions = &answers;
  EXPECT_FALSE(InstallGpsDrivers(install, true));
  EXPECT_FALSE(InstallAviationDrivers(install));
  EXPECT_EQ(answers.asked, (std::vector<std::wstring>{L"Did USB driver install succeed?",
                                                      L"Did USB aviation driver install succeed?"}));
  EXPECT_TRUE(commands.empty());
  EXPECT_FALSE(fs::exists(dir.Path("cache")));
}

// What udev itself does with the rule Setup writes beside an administrator's
// files (udev-view, named by ZR_UDEV_VIEW: udev 252 on a simulated unit
// below its root hub): the units it names get the seat's access (udev's
// "RUN 'uaccess'") whatever the other files say, other units none. An
// administrator takes it away the udev way: a mask (the rule emptied, or a
// link to /dev/null, which Setup leaves), or the unit's tags set anew (TAG=,
// or TAG:= which udev reads as TAG=) by a file between the rule and the
// seat's (73-). A later TAG-="uaccess" leaves it, as do MODE and GROUP,
// which change the node for everyone else.
class UdevView : public DriverInstall {};

TEST_F(UdevView, TheProductsRuleBesideAnAdministratorsFiles) {
  const char* tool = std::getenv("ZR_UDEV_VIEW");
  if (!tool || ::access(tool, X_OK) != 0) GTEST_SKIP() << "ZR_UDEV_VIEW names no udev-view here";
  const std::string own = "70-zirareroz-trvxusb.rules";
  const std::string unit = "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\", ";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> files;  // none: a link to /dev/null
    bool access;
    const char* shown;  // a line udev-view shows for the unit
  } rows[] = {
      {"the rule alone", {}, true, ""},
      {"beside a line for any USB device", {{"60-lab.rules", "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"?*\", MODE=\"0664\"\n"}},
       true, "60-lab.rules:1 MODE 0664"},
      // The root hub above the unit meets the guard: udev skips the MODE line.
      {"beside a guard on the vendor",
       {{"65-lab.rules", "SUBSYSTEM!=\"usb\", GOTO=\"lab_end\"\nATTRS{idVendor}!=\"2f1a\", GOTO=\"lab_end\"\n"
                         "MODE=\"0660\"\nLABEL=\"lab_end\"\n"}},
       true, ""},
      {"beside an administrator's rule at the shared name", {{"70-trvxusb.rules", unit + "MODE=\"0666\"\n"}}, true,
       "70-trvxusb.rules:1 MODE 0666"},
      {"masked by an empty file", {{own, ""}}, false, "Skipping empty file"},
      {"masked by a link to /dev/null", {{own, std::nullopt}}, false, ""},
      {"a later TAG-=\"uaccess\"", {{"72-lab.rules", unit + "TAG-=\"uaccess\"\n"}}, true, ""},
      {"a later MODE and GROUP", {{"99-lab.rules", unit + "MODE=\"0600\", GROUP=\"root\"\n"}}, true,
       "99-lab.rules:1 MODE 0600"},
      {"TAG:= before the rule", {{"60-lab.rules", unit + "TAG:=\"lab\"\n"}}, true, "assuming '='"},
      {"TAG:= between the rule and the seat's", {{"72-lab.rules", unit + "TAG:=\"lab\"\n"}}, false, "assuming '='"},
      {"TAG= between the rule and the seat's", {{"72-lab.rules", unit + "TAG=\"lab\"\n"}}, false, ""},
  };
  FillCache();
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].name);
    const fs::path folder = dir.Path("view" + std::to_string(r));
    fs::create_directories(folder);
    for (const auto& [name, text] : rows[r].files) {
      if (text) {
        std::ofstream(folder / name) << *text;
      } else {
        fs::create_symlink("/dev/null", folder / name);
      }
    }
    test::ForgetInstallKeys();
    SetMachineIds(L"2f1a:0003 0b0c:0d0e");
    install.folders.system = folder.wstring();
    EXPECT_TRUE(InstallUsbDrivers(install, 1));
  }
  test::ForgetInstallKeys();
  // Each view is a process of its own: they run side by side.
  const auto view = [&](std::size_t row, const std::string& id) {
    return std::async(std::launch::async, [&, row, id] {
      return Output("HUB=1 '" + std::string(tool) + "' " + id + " '" + dir.Path("view" + std::to_string(row)).string() + "'");
    });
  };
  const auto [probe, status] = view(0, "2f1a:0003").get();
  if (status != 0 || probe.find("Reading rules file: /etc/udev/rules.d/" + own) == std::string::npos) {
    GTEST_SKIP() << "udev-view cannot run here:\n" << probe;
  }
  std::vector<std::future<std::pair<std::string, int>>> maker, others;
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    maker.push_back(view(r, "2f1a:0003"));
    others.push_back(view(r, "fedc:ba98"));
  }
  auto second = view(0, "0b0c:0d0e");
  const auto access = [](const std::string& shown) { return shown.find("RUN 'uaccess'") != std::string::npos; };
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].name);
    const auto [shown, done] = maker[r].get();
    EXPECT_EQ(done, 0) << shown;
    EXPECT_EQ(access(shown), rows[r].access) << shown;
    EXPECT_NE(shown.find(rows[r].shown), std::string::npos) << shown;
    const auto [other, otherDone] = others[r].get();
    EXPECT_EQ(otherDone, 0) << other;
    EXPECT_FALSE(access(other)) << other;
  }
  const auto [shown, done] = second.get();
  EXPECT_TRUE(access(shown)) << shown;
}

TEST(SetupRegistryTree, DeletesKeyWithSubKeys) {
  registry::HKEY key = nullptr;
  ASSERT_EQ(registry::CreateKey(registry::HKEY_CURRENT_USER, L"Software\\Keep\\Gone\\A\\B", registry::KEY_ALL_ACCESS,
                                &key),
            0u);
  registry::CloseKey(key);
  ASSERT_EQ(registry::CreateKey(registry::HKEY_CURRENT_USER, L"Software\\Keep\\Gone\\C", registry::KEY_ALL_ACCESS, &key),
            0u);
  registry::CloseKey(key);
  EXPECT_TRUE(DeleteRegistryTree(registry::HKEY_CURRENT_USER, L"Software\\Keep\\Gone"));
  EXPECT_NE(registry::OpenKey(registry::HKEY_CURRENT_USER, L"Software\\Keep\\Gone", registry::KEY_READ, &key), 0u);
  ASSERT_EQ(registry::OpenKey(registry::HKEY_CURRENT_USER, L"Software\\Keep", registry::KEY_READ, &key), 0u);
  registry::CloseKey(key);
  EXPECT_TRUE(DeleteRegistryTree(registry::HKEY_CURRENT_USER, L"Software\\Keep\\Gone"));  // nothing left to delete
  EXPECT_FALSE(DeleteRegistryTree(registry::HKEY_CURRENT_USER, L"Software"));
  EXPECT_FALSE(DeleteRegistryTree(registry::HKEY_CURRENT_USER, L"\\Software"));
  EXPECT_FALSE(DeleteRegistryTree(registry::HKEY_CURRENT_USER, L"Missing\\Key"));
  registry::DeleteKey(registry::HKEY_CURRENT_USER, L"Software\\Keep");
}

}  // namespace
