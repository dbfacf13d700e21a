// Driver installation: when the cache is refreshed, what the step adds and
// syncs, which units are due, failures, and the rule as udev reads it.

#include "driver_install_support.h"

namespace {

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
