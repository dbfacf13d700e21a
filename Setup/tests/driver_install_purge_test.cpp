// The purge: entries two products share, without python3, cut short,
// older records, and without its store.

#include "driver_install_support.h"

namespace {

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

}  // namespace
