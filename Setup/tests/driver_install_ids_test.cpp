// The unit-id command: the rule it writes, the ids it replaces, and what a
// user who is not root sees.

#include "driver_install_support.h"

namespace {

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

}  // namespace
