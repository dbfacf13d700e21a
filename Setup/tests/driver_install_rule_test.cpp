// The product's rule and driver files: the product's while they hold what
// it wrote, others' rules left whole, put back as they were, and no link
// followed.

#include "driver_install_support.h"

namespace {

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

}  // namespace
