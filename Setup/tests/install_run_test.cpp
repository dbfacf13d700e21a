// The installation run over a scripted engine: the installer's messages as
// the page shows them, the order driver rules → product (an older product
// upgraded in place), the target and its settings value, cancel before and
// after the package went in, failure and the missing fixed drive.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "DpkgRoot.h"
#include "GLO_Exception.h"
#include "InstallRun.h"
#include "Pages.h"
#include "ProcessStart.h"
#include "Resources.h"
#include "ScriptedEngine.h"
#include "SettingsCleanup.h"
#include "System.h"
#include "TempDir.h"
#include "Traces.h"
#include "WIN_StructuredException.h"
#include "tests/QtApp.h"

#include <QApplication>
#include <QTimer>

using namespace setup;
using setup::test::ScriptedEngine_t;

namespace {

// Records what the run does to the page's controls, one line per call.
class RecordingControls_t : public InstallControls_t {
 public:
  std::vector<std::wstring> log;
  std::wstring action, percent, status;
  int lower = -1, upper = -1, pos = -1;
  bool cancelShown = false, barShown = false;
  struct Box_t {
    std::wstring text, caption;
    unsigned style;
  };
  std::vector<Box_t> boxes;
  int boxAnswer = 1;
  std::function<void()> onPump;
  std::function<void()> onTakeInput;

  void SetStatusText(const std::wstring& t) override { status = t; }
  void ShowCancel(bool s) override { cancelShown = s; }
  void SetCancelText(const std::wstring& t) override { log.push_back(L"cancel text " + t); }
  void SetActionText(const std::wstring& t) override {
    action = t;
    log.push_back(L"action " + t);
  }
  void SetPercentText(const std::wstring& t) override {
    percent = t;
    log.push_back(L"percent " + t);
  }
  void ShowPercent(bool) override {}
  void SetBarRange(int l, int u) override {
    lower = l;
    upper = u;
    log.push_back(L"range " + std::to_wstring(l) + L"-" + std::to_wstring(u));
  }
  void SetBarPos(int p) override { pos = p; }
  void ShowBar(bool s) override { barShown = s; }
  void UpdateNow() override {}
  void WaitCursor(bool) override {}
  // Where set, the box is shown by it (a real one), after it is recorded.
  std::function<int(const std::wstring&, unsigned)> showBox;
  int MessageBox(const std::wstring& t, const std::wstring& c, unsigned s, unsigned) override {
    boxes.push_back({t, c, s});
    return showBox ? showBox(t, s) : boxAnswer;
  }
  void Beep(unsigned) override {}
  void PumpWaiting() override {
    if (onPump) onPump();
  }
  void TakeInput() override {
    if (onTakeInput) onTakeInput();
  }
};

std::wstring Text(std::uint32_t id) {
  switch (id) {
    case 180: return L"ENU";
    case 194: return L"zirareroz";
    case 228: return L"Copying files";
    case 230: return L"Copying %1$@";
    case 231: return L"Writing settings";
    case 232: return L"Making shortcuts";
    case 233: return L"Rolling back";
    case 236: return L"Installing";
    case 242: return L"Cancelled; %1$@ stays";
    default: return L"#" + std::to_wstring(id);
  }
}

class SetupInstallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallState() = InstallState_t{};
    InstallState().controls = &controls;
    InstallState().strings = Text;
    test::ForgetInstallKeys();
    // A stand-in for dpkg that notes how it was called (the test's root
    // aside), answers a status query with the file "status" and empties it
    // on a removal or purge.
    const std::string log = dir.Path("calls").string();
    const auto script = dir.Write("dpkg", "#!/bin/sh\nfor a; do shift; case \"$a\" in --root=*) ;; *) set -- \"$@\" \"$a\" ;; "
                                          "esac; done\necho \"dpkg $*\" >> '" + log +
                                              "'\ncase \"$*\" in *--status*) cat '" + dir.Path("status").string() +
                                              "' 2>/dev/null ;; *--remove*|*--purge*) : > '" +
                                              dir.Path("status").string() + "' ;; esac\n");
    ::chmod(script.c_str(), 0755);
    engine.LogTo(log);
    env.engine = &engine;
    env.dpkg.dpkg = script.string();
    // A machine of the test's own, whose package system no other program
    // holds: the machine's own may be held, or closed to this user.
    env.dpkg.root = dir.Path("machine").string();
    env.moduleFolder = dir.Path().string() + "/";
    env.wow64 = true;
    env.drives = CDriveInfo(DriveSource_t{[this] { return mounts; }, dir.Path("sys").string(), ""});
    env.messageBox = [this](std::uint32_t id, unsigned type) {
      boxIds.push_back({id, type});
      return 1;
    };
    env.finish = [this] { ++finished; };
    env.requestReboot = [this] { ++reboots; };
    env.installDrivers = [log](bool) {
      std::ofstream(log, std::ios::app) << "drivers\n";
      return true;
    };
    mounts = {{"/srv/usb", "/dev/sdz1", "iso9660", 8, 1}, {"/srv/fixed", "/dev/sdy1", "ext4", 8, 17}};
  }
  void TearDown() override {
    test::ForgetInstallKeys();
    InstallState() = InstallState_t{};
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::ifstream in(dir.Path("calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Product() const { return env.moduleFolder + "zirareroz.deb"; }
  // The failures they find, one line each on the error output.
  int EndedWhileTheRunWorks();
  int BoxesWaitingAfterASignal();
  // What the stand-in dpkg says of the product from now on.
  void Status(const std::string& state, const std::string& version = "1.0") {
    dir.Write("status", state.empty() ? "" : "Package: zirareroz\nStatus: install ok " + state + "\nVersion: " + version + "\n");
  }

  tst::TempDir_t dir;
  RecordingControls_t controls;
  ScriptedEngine_t engine;
  InstallEnvironment_t env;
  std::vector<vol::Mount_t> mounts;
  std::vector<std::pair<std::uint32_t, unsigned>> boxIds;
  int finished = 0, reboots = 0;
};

int Handle(unsigned type, const wchar_t* text) { return InstallUIHandler(nullptr, type, text); }

TEST(SetupInstallRecords, ProgressAndCommonDataRecordsParse) {
  struct Case_t {
    const wchar_t* text;
    bool ok;
    int f[4];
  } cases[] = {
      {L"1: 0 2: 70000 3: 0 4: 1 ", true, {0, 70000, 0, 1}},
      {L"1: 2 2: 250 3: 9 ", true, {2, 250, 0, 0}},   // a report ends at field 2
      {L"1: 1 2: 5 3: 1 4: 7 ", true, {1, 5, 1, 0}},  // action info ends at field 3
      {L"1: 0 2: -40 ", true, {0, -40, 0, 0}},
      {L"", false, {0, 0, 0, 0}},
      {L"1: x 2: 1 ", false, {0, 0, 0, 0}},
      {L"5: 1 ", false, {0, 0, 0, 0}},
      {L"1: 3", true, {3, 0, 0, 0}},
  };
  for (const Case_t& c : cases) {
    int f[4] = {0, 0, 0, 0};
    EXPECT_EQ(ParseProgressRecord(c.text, f), c.ok) << c.text;
    if (c.ok) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], c.f[i]) << c.text << " field " << i + 1;
    }
  }
  int g[2] = {0, 0};
  EXPECT_TRUE(ParseCommonDataRecord(L"1: 0 2: 1031 ", g));
  EXPECT_EQ(g[1], 1031);
  EXPECT_FALSE(ParseCommonDataRecord(L"1: 1 2: Caption ", g));  // the caption record is not ours
  EXPECT_FALSE(ParseCommonDataRecord(L"3: 1 ", g));
}

TEST_F(SetupInstallRun, ProgressResetReportAndRollback) {
  EXPECT_EQ(Handle(INSTALLMESSAGE_PROGRESS, L"1: 0 2: 70000 3: 0 4: 0 "), 1);
  EXPECT_EQ(controls.upper, 4464);  // the bar takes only the low 16 bits of the total
  Handle(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 17500 ");
  EXPECT_EQ(controls.upper, 100);
  EXPECT_EQ(controls.pos, 25);
  EXPECT_EQ(controls.percent, L"25%");
  Handle(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 90000 ");  // beyond the total stays at 100
  EXPECT_EQ(controls.percent, L"100%");

  // A rollback runs backward from the full bar and says so for every item.
  Handle(INSTALLMESSAGE_PROGRESS, L"1: 0 2: 1000 3: 1 ");
  Handle(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 300 ");
  EXPECT_EQ(controls.percent, L"70%");
  Handle(INSTALLMESSAGE_ACTIONDATA, L"File: a.dll,  Directory: /p/,  Size: 1024");
  EXPECT_EQ(controls.action, L"Rolling back...");
}

TEST_F(SetupInstallRun, ActionTexts) {
  Handle(INSTALLMESSAGE_ACTIONSTART, L"Action 10:00:00: InstallFiles. Copying new files");
  EXPECT_EQ(controls.action, L"Copying new files...");
  Handle(INSTALLMESSAGE_ACTIONSTART, L"no full stop here");
  EXPECT_EQ(controls.action, L"Copying new files...");  // left as it was
  const std::wstring longStart = L"Action 1: A. " + std::wstring(60, L'x');
  Handle(INSTALLMESSAGE_ACTIONSTART, longStart.c_str());
  EXPECT_EQ(controls.action, std::wstring(45, L'x') + L"...");

  Handle(INSTALLMESSAGE_ACTIONDATA, L"File: a.dll,  Directory: /p/,  Size: 1024");
  EXPECT_EQ(controls.action, std::wstring(45, L'x') + L"...");  // no progress known yet: nothing
  Handle(INSTALLMESSAGE_PROGRESS, L"1: 0 2: 100 3: 0 ");
  struct Case_t {
    const wchar_t* data;
    const wchar_t* shown;
  } cases[] = {
      {L"File: a.dll,  Directory: /p/,  Size: 1024", L"Copying a.dll..."},
      {L"File: readme.txt", L"Copying files..."},
      {L"File: noextension", L"File: noextension..."},
      {L"Feature: Maps, Component: x", L"Feature: Maps..."},
      {L"Key: \\Software\\Daviza, Name: x", L"Writing settings..."},
      {L"Shortcut: Zirareroz", L"Making shortcuts..."},
      {L"Something else that is rather long, longer than the limit", L"Something else that is rather long..."},
      {L"Already ending...", L"Already ending..."},
  };
  for (const Case_t& c : cases) {
    Handle(INSTALLMESSAGE_ACTIONDATA, c.data);
    EXPECT_EQ(controls.action, c.shown) << c.data;
  }
}

TEST_F(SetupInstallRun, HandlerAnswersByKind) {
  controls.boxAnswer = 4;
  EXPECT_EQ(Handle(INSTALLMESSAGE_ERROR | 0x10, L"disk broke"), 4);
  ASSERT_EQ(controls.boxes.size(), 1u);
  EXPECT_EQ(controls.boxes[0].caption, L"Error");
  EXPECT_EQ(controls.boxes[0].style, 0x10u);
  EXPECT_EQ(Handle(INSTALLMESSAGE_FATALEXIT | 0x10, L"end"), 4);
  EXPECT_EQ(controls.boxes.back().caption, L"FatalError");
  EXPECT_EQ(Handle(INSTALLMESSAGE_FILESINUSE, L"busy"), 0);
  EXPECT_EQ(Handle(INSTALLMESSAGE_INFO, L"info"), 1);
  EXPECT_EQ(Handle(INSTALLMESSAGE_RESOLVESOURCE, L"x"), 0);
  EXPECT_EQ(Handle(INSTALLMESSAGE_TERMINATE, L"x"), 1);
  EXPECT_EQ(Handle(0x1F000000u, L"x"), 0);
  EXPECT_EQ(Handle(INSTALLMESSAGE_ERROR, nullptr), 0);
  EXPECT_EQ(controls.boxes.size(), 3u);

  Handle(INSTALLMESSAGE_COMMONDATA, L"1: 0 2: 1031 ");
  EXPECT_EQ(InstallState().messageLanguage, 1031u);
  Handle(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 ");
  EXPECT_TRUE(controls.cancelShown);
  EXPECT_TRUE(controls.barShown);
  Handle(INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 0 ");
  EXPECT_FALSE(controls.cancelShown);

  // Once the cancel is confirmed, the next progress message says so, also
  // one that does not parse.
  EXPECT_EQ(Handle(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1 "), 1);
  InstallState().cancel = 1;
  EXPECT_EQ(Handle(INSTALLMESSAGE_PROGRESS, L"1: 2 2: 1 "), 2);
  EXPECT_EQ(Handle(INSTALLMESSAGE_PROGRESS, L"garbage"), 2);
}

TEST_F(SetupInstallRun, PercentCallbackClampsAndNamesPhases) {
  const int got = SetProgressPercent(0, 2);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(controls.action, L"#218");
  EXPECT_EQ(controls.percent, L"1%");
  controls.percent.clear();
  EXPECT_EQ(SetProgressPercent(-5, 2), 1);  // raised to 1 while at 1: nothing more
  EXPECT_EQ(controls.percent, L"");
  EXPECT_EQ(SetProgressPercent(150, 99), 100);
  EXPECT_EQ(controls.percent, L"100%");
  EXPECT_EQ(controls.action, L"#218");  // phase 99 shows nothing

  ResetProgress(400);
  EXPECT_EQ(AddProgressBytes(100), 25);
  EXPECT_EQ(controls.percent, L"25%");
  EXPECT_EQ(AddProgressBytes(300), 100);
  HideProgress();
  EXPECT_EQ(controls.action, L"");
  EXPECT_EQ(AddProgressBytes(10), 100);  // without a byte total nothing moves
}

TEST(SetupInstallCommandLine, DriveRootAtTheEnd) {
  EXPECT_EQ(GetCommandLineDrive({"--x", "/media/card/"}), "/media/card/");
  EXPECT_EQ(GetCommandLineDrive({"/media/card"}), "");
  EXPECT_EQ(GetCommandLineDrive({"media/card/"}), "");
  EXPECT_EQ(GetCommandLineDrive({"/media/../etc/"}), "");
  EXPECT_EQ(GetCommandLineDrive({}), "");
}

ScriptedEngine_t::Script_t GoodProduct() {
  return {{{INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 "},
           {INSTALLMESSAGE_PROGRESS, L"1: 0 2: 70000 3: 0 4: 0 "},
           {INSTALLMESSAGE_ACTIONSTART, L"Action 10:00:00: InstallFiles. Copying new files"},
           {INSTALLMESSAGE_ACTIONDATA, L"File: zirareroz,  Directory: /opt/,  Size: 1024"},
           {INSTALLMESSAGE_PROGRESS, L"1: 2 2: 35000 "},
           {INSTALLMESSAGE_PROGRESS, L"1: 2 2: 35000 "}},
          ERROR_SUCCESS};
}

// The driver rules follow the product: a run that ends without it never
// wrote them.
TEST_F(SetupInstallRun, TheProductThenDriverRulesUpgradingTheOlderInPlace) {
  Status("installed", "2.0.1");
  engine.Script(Product(), GoodProduct());
  EXPECT_TRUE(Install(env));

  // The older product is only looked at: dpkg replaces it in place.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"dpkg --status zirareroz", "install " + Product(), "drivers"}));
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].commandLine, L"TARGETDIR=\"/srv/fixed/\" LANG=ENU");
  EXPECT_EQ(engine.UiLevel(), 0x102u);

  // What the page showed while the product went in.
  const auto& log = controls.log;
  const auto has = [&](const std::wstring& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
  EXPECT_TRUE(has(L"range 0-4464"));
  EXPECT_TRUE(has(L"action Copying new files..."));
  EXPECT_TRUE(has(L"action Copying zirareroz..."));
  EXPECT_TRUE(has(L"percent 50%"));
  EXPECT_TRUE(has(L"percent 100%"));
  // While dpkg works the cancel says it waits for it, and says Cancel again after.
  EXPECT_TRUE(has(L"cancel text #237"));
  EXPECT_TRUE(std::find(log.begin(), log.end(), L"cancel text #237") <
              std::find(log.begin(), log.end(), L"cancel text #234"));
  EXPECT_EQ(controls.status, L"Installing");
  EXPECT_FALSE(controls.cancelShown);
  EXPECT_EQ(controls.action, L"");  // emptied at the end

  std::wstring folder;
  EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", folder));
  EXPECT_EQ(folder, L"/srv/fixed/Daviza");
  EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, kApplicationKey, L"InstallDir", folder));
  EXPECT_EQ(folder, L"/opt/Daviza/Zirareroz/");
  EXPECT_EQ(InstallState().outcomeMessageId, -1);
  EXPECT_EQ(reboots, 0);
  EXPECT_EQ(finished, 0);
}

TEST_F(SetupInstallRun, ExistingFolderKeptAndPackageFromTheGivenDrive) {
  registry::HKEY k = nullptr;
  ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, kProductKey, registry::KEY_ALL_ACCESS, &k), 0u);
  registry::CloseKey(k);
  ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", L"/data/Elsewhere"));
  env.wow64 = false;
  const std::string card = dir.Path("card").string() + "/";
  env.arguments = {card};
  engine.Script(card + "bin/zirareroz.deb", GoodProduct());
  EXPECT_TRUE(Install(env));
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].package, card + "bin/zirareroz.deb");
  EXPECT_EQ(engine.calls[0].commandLine, L"TARGETDIR=\"/srv/fixed/\" LANG=ENU");
  std::wstring folder;
  EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", folder));
  EXPECT_EQ(folder, L"/data/Elsewhere");
}

TEST_F(SetupInstallRun, CancelConfirmedDuringTheProductEndsWith1602) {
  engine.Script(Product(), GoodProduct());
  engine.beforeMessage = [](std::size_t i) {
    if (i == 4) InstallState().cancel = 1;  // the user said Yes to the cancel question
  };
  EXPECT_FALSE(Install(env));
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].result, ERROR_INSTALL_USEREXIT);
  EXPECT_EQ(engine.calls[0].answers.back(), 2);
  EXPECT_EQ(InstallState().outcomeMessageId, IDS_CANCELLED_NOT_INSTALLED);
  std::wstring folder;
  EXPECT_FALSE(ReadRegString(registry::HKEY_LOCAL_MACHINE, kApplicationKey, L"InstallDir", folder));
  // The next run starts without the old cancel.
  engine.beforeMessage = nullptr;
  EXPECT_TRUE(Install(env));
}

// What a cancel or a failure leaves, by what dpkg says of the product before
// and after the engine ran: a package that this run's dpkg put on a machine
// without the product goes again, purged (no record of it stays) or removed
// back to the record dpkg kept of an earlier one; one that replaced an
// earlier version, even a broken one, stays, and the user is told; a fresh
// one that failed half-way, or left a record, is taken out. Where dpkg never ran (a cancel before it, a package file that
// cannot be opened) nothing is removed, whatever the product's state. The
// finish text says what the machine holds afterwards.
TEST_F(SetupInstallRun, CancelOrFailureNeverLeavesAnInterruptedOrMissingProduct) {
  const struct {
    const char* name;
    const char* before;  // the product's state before the run, "" none
    const char* after;   // and once the engine has run
    const char* afterVersion;
    unsigned result;     // of the engine
    int cancel;          // 1 confirmed while the engine ran, 2 before it started
    bool engineRuns;
    const char* removal;  // "" none, "purge", "remove"
    bool tooLateShown, installed;
    int outcome;         // the finish text's id, -1 the product's own
  } cases[] = {
      {"fresh, cancelled once in", "", "installed", "2.1", ERROR_SUCCESS, 1, true, "purge", false, false,
       IDS_CANCELLED_NOT_INSTALLED},
      {"removed earlier, cancelled once in", "config-files", "installed", "2.1", ERROR_SUCCESS, 1, true, "remove",
       false, false, IDS_CANCELLED_NOT_INSTALLED},
      {"upgrade, cancelled once in", "installed", "installed", "2.1", ERROR_SUCCESS, 1, true, "", true, true, -1},
      {"broken older, cancelled once in", "half-configured", "installed", "2.1", ERROR_SUCCESS, 1, true, "", true,
       true, -1},
      {"fresh, failed half-way", "", "half-configured", "2.1", ERROR_INSTALL_FAILURE, 0, true, "purge", false, false,
       kFailedInstallMessageId},
      {"fresh, failed leaving a record", "", "config-files", "2.1", ERROR_INSTALL_FAILURE, 0, true, "purge", false,
       false, kFailedInstallMessageId},
      {"fresh, failed cleanly", "", "", "", ERROR_INSTALL_FAILURE, 0, true, "", false, false,
       kFailedInstallMessageId},
      {"upgrade, failed and rolled back", "installed", "installed", "1.0", ERROR_INSTALL_FAILURE, 0, true, "", false,
       false, IDS_FAILED_PRODUCT_STAYS},
      {"fresh, cancelled as dpkg was to start", "", "", "", ERROR_INSTALL_USEREXIT, 1, true, "", false, false,
       IDS_CANCELLED_NOT_INSTALLED},
      {"fresh, cancelled before dpkg", "", "", "", ERROR_SUCCESS, 2, false, "", false, false,
       IDS_CANCELLED_NOT_INSTALLED},
      {"upgrade, cancelled before dpkg", "installed", "", "", ERROR_SUCCESS, 2, false, "", false, false,
       IDS_CANCELLED_PRODUCT_STAYS},
      {"half-configured older, cancelled before dpkg", "half-configured", "", "", ERROR_SUCCESS, 2, false, "", false,
       false, IDS_CANCELLED_LEFT_UNFINISHED},
      {"unpacked older, package cannot be opened", "unpacked", "unpacked", "1.0", ERROR_INSTALL_PACKAGE_OPEN_FAILED, 0,
       true, "", false, false, IDS_FAILED_LEFT_UNFINISHED},
  };
  // The driver step records the rule it adds, as the real one does; what
  // the record held before the run stays in it.
  const std::string log = dir.Path("calls").string();
  env.installDrivers = [log](bool) {
    std::ofstream(log, std::ios::app) << "drivers\n";
    return RecordAdded(kAddedRules, L"70-zirareroz-trvxusb.rules");
  };
  const auto recorded = [](const wchar_t* kind, const wchar_t* name) {
    std::wstring text;
    return ReadRegString(registry::HKEY_LOCAL_MACHINE, std::wstring(kAddedKey) + L"\\" + kind, name, text);
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.Path("calls"));
    boxIds.clear();
    engine.calls.clear();
    InstallState().outcomeMessageId = -1;
    ASSERT_TRUE(RecordAdded(kAddedMapFolders, L"/srv/Maps/Lotrena"));
    Status(c.before);
    ScriptedEngine_t::Script_t script{{{INSTALLMESSAGE_INFO, L"dpkg at work"}}, c.result};
    engine.Script(Product(), script);
    engine.beforeMessage = [&](std::size_t) {
      Status(c.after, c.afterVersion);
      // Confirmed where no progress message follows: the engine runs on.
      if (c.cancel == 1) InstallState().cancel = 1;
    };
    // A click waiting when the run looks for one.
    controls.onTakeInput = [&] {
      if (c.cancel == 2) InstallState().cancel = 1;
    };
    EXPECT_EQ(Install(env), c.installed) << c.name;
    EXPECT_EQ(engine.calls.size(), c.engineRuns ? 1u : 0u) << c.name;
    const std::vector<std::string> calls = Calls();
    const std::string removal = c.removal;
    for (const char* kind : {"purge", "remove"}) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("dpkg --force-remove-reinstreq --") + kind + " zirareroz"),
                removal == kind ? 1 : 0)
          << c.name << ": " << kind;
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "drivers"), c.installed ? 1 : 0) << c.name;
    const bool tooLate = std::find(boxIds.begin(), boxIds.end(), std::pair<std::uint32_t, unsigned>{239, 0x40}) !=
                         boxIds.end();
    EXPECT_EQ(tooLate, c.tooLateShown) << c.name;
    EXPECT_EQ(InstallState().outcomeMessageId, c.outcome) << c.name;
    // Setup's settings only beside a product that is in.
    std::wstring folder;
    EXPECT_EQ(ReadRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", folder), c.installed) << c.name;
    EXPECT_EQ(ReadRegString(registry::HKEY_LOCAL_MACHINE, kApplicationKey, L"InstallDir", folder), c.installed)
        << c.name;
    EXPECT_EQ(recorded(kAddedRules, L"70-zirareroz-trvxusb.rules"), c.installed) << c.name;
    EXPECT_TRUE(recorded(kAddedMapFolders, L"/srv/Maps/Lotrena")) << c.name;
    test::ForgetInstallKeys();
  }
  // The finish text names the version that stays.
  Status("installed", "1.0");
  engine.beforeMessage = nullptr;
  controls.onTakeInput = [] { InstallState().cancel = 1; };
  EXPECT_FALSE(Install(env));
  EXPECT_EQ(InstallState().outcomeText, L"Cancelled; 1.0 stays");
}

// A hang-up (the terminal that started Setup was closed), an interrupt or a
// request to end that comes while the run works is a cancel: Setup lives on
// until the run has left the machine sound (a product this run put there
// taken out, one it upgraded left in), shows no box that would wait for
// somebody, and says which signal is to end it; a write to a pipe nobody
// reads ends nothing. A signal that came ignored (nohup, a background job
// of a script) stays ignored and is no cancel: the run goes on as if it had
// not come. Afterwards each signal's disposition is the one the run found.
// Run in a process of its own, started with the dispositions given: on a
// fault the signal ends that process.
int SetupInstallRun::EndedWhileTheRunWorks() {
  const struct {
    int signal;
    const char* before;  // the product's state before the run
    bool installed;
    const char* removal;
    bool lockWait;       // comes while the engine waits for another program's lock
  } cases[] = {
      {SIGHUP, "", false, "purge", false},
      {SIGTERM, "", false, "purge", false},
      {SIGINT, "", false, "purge", false},
      {SIGHUP, "installed", true, "", false},
      {SIGTERM, "installed", true, "", false},
      {SIGPIPE, "", true, "", false},
      // dpkg never starts: nothing to take out, and the older version stays.
      {SIGTERM, "", false, "", true},
      {SIGHUP, "installed", false, "", true},
  };
  int failures = 0;
  const auto check = [&](bool holds, int signal, const char* before, const char* what) {
    if (holds) return;
    ++failures;
    std::fprintf(stderr, "signal %d, before \"%s\": %s\n", signal, before, what);
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.Path("calls"));
    boxIds.clear();
    controls.boxes.clear();
    Status(c.before);
    struct sigaction found{};
    ::sigaction(c.signal, nullptr, &found);
    const bool ignored = found.sa_handler == SIG_IGN;
    if (c.lockWait) {
      engine.Script(Product(), {{{INSTALLMESSAGE_ACTIONSTART, std::wstring(L"Action 10:00:00: ") + kLockWaitAction + L". Waiting"},
                                 {INSTALLMESSAGE_PROGRESS, L"1: 3 2: 0 "},
                                 {INSTALLMESSAGE_PROGRESS, L"1: 0 2: 4000 3: 0 4: 0 "},
                                 {INSTALLMESSAGE_INFO, L"dpkg at work"}},
                                ERROR_SUCCESS});
      engine.beforeMessage = [&](std::size_t i) {
        if (i == 1) std::raise(c.signal);
        if (i == 3) Status("installed", "2.1");
      };
    } else {
      engine.Script(Product(), {{{INSTALLMESSAGE_INFO, L"dpkg at work"}}, ERROR_SUCCESS});
      engine.beforeMessage = [&](std::size_t) {
        Status("installed", "2.1");
        std::raise(c.signal);
      };
    }
    // Answered Yes, were the question asked.
    controls.boxAnswer = 6;
    const bool installed = Install(env);
    check(installed == (c.installed || ignored), c.signal, c.before, "installed");
    const std::vector<std::string> calls = Calls();
    const std::string removal = ignored ? "" : c.removal;
    check(std::count(calls.begin(), calls.end(), "dpkg --force-remove-reinstreq --purge zirareroz") ==
              (removal == "purge" ? 1 : 0),
          c.signal, c.before, "purged");
    check(boxIds.empty() && controls.boxes.empty(), c.signal, c.before, "no box");
    const bool ends = c.signal != SIGPIPE && !ignored;
    check(InstallState().endSignal == (ends ? c.signal : 0), c.signal, c.before, "end signal");
    const int cancelled = std::string(c.before) == "installed" ? IDS_CANCELLED_PRODUCT_STAYS : IDS_CANCELLED_NOT_INSTALLED;
    check(InstallState().outcomeMessageId == (installed ? -1 : cancelled), c.signal, c.before, "outcome");
    struct sigaction now{};
    ::sigaction(c.signal, nullptr, &now);
    check(now.sa_handler == found.sa_handler, c.signal, c.before, "disposition given back");
    InstallState().outcomeMessageId = -1;
    test::ForgetInstallKeys();
  }
  return failures;
}

// Started as a terminal starts it, under nohup (the hang-up ignored), and as
// a background job of a script (the interrupt ignored), whatever this test
// program was started with.
TEST_F(SetupInstallRun, EndedWhileTheRunWorksItCancelsAndSaysSo) {
  const struct {
    const char* name;
    std::vector<int> ignored;
  } starts[] = {{"from a terminal", {}}, {"under nohup", {SIGHUP}}, {"as a script's background job", {SIGINT, SIGQUIT}}};
  for (const auto& start : starts) {
    struct sigaction given[4]{};
    const int held[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
    for (int i = 0; i < 4; ++i) {
      struct sigaction set{};
      const bool ignore = std::find(start.ignored.begin(), start.ignored.end(), held[i]) != start.ignored.end();
      set.sa_handler = ignore ? SIG_IGN : SIG_DFL;
      ::sigaction(held[i], &set, &given[i]);
    }
    SCOPED_TRACE(start.name);
    ZR_EXPECT_STARTED(EndedWhileTheRunWorks());
    for (int i = 0; i < 4; ++i) ::sigaction(held[i], &given[i], nullptr);
  }
}

// While the engine waits for another program's lock on the package system,
// the page says so instead of "Installing", the bar shows work of unknown
// length, and the cancel means what it means before dpkg: the run ends at
// once, dpkg never having started. Once the wait is over the page says it
// installs and the cancel waits for dpkg again. A lock still held when the
// wait is over is told, and the run ends without dpkg.
TEST_F(SetupInstallRun, AWaitForAnotherProgramsLockIsSaidAndACancelEndsItAtOnce) {
  const std::wstring waitStarts = std::wstring(L"Action 10:00:00: ") + kLockWaitAction + L". Waiting";
  const struct {
    const char* name;
    bool cancelled;   // the user said Yes to the cancel question during the wait
    unsigned result;  // of the engine
    bool installed;
    int outcome;
  } cases[] = {
      {"the other program ends", false, ERROR_SUCCESS, true, -1},
      {"cancelled meanwhile", true, ERROR_SUCCESS, false, IDS_CANCELLED_NOT_INSTALLED},
      {"held for good", false, ERROR_INSTALL_ALREADY_RUNNING, false, kFailedInstallMessageId},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.Path("calls"));
    controls.boxes.clear();
    controls.log.clear();
    InstallState().outcomeMessageId = -1;
    ScriptedEngine_t::Script_t script{{{INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 "},
                                       {INSTALLMESSAGE_ACTIONSTART, waitStarts},
                                       {INSTALLMESSAGE_PROGRESS, L"1: 3 2: 0 "},
                                       {INSTALLMESSAGE_PROGRESS, L"1: 3 2: 0 "},
                                       {INSTALLMESSAGE_PROGRESS, L"1: 0 2: 4000 3: 0 4: 0 "},
                                       {INSTALLMESSAGE_ACTIONSTART, L"Action 10:00:01: Unpack. Unpacking zirareroz"},
                                       {INSTALLMESSAGE_PROGRESS, L"1: 2 2: 4000 "}},
                                      c.result};
    if (c.result != ERROR_SUCCESS) script.messages.resize(4);
    engine.Script(Product(), script);
    std::wstring statusWhileWaiting;
    bool busyWhileWaiting = true, busyOnceDpkgRuns = false;
    int rangeWhileWaiting = -1;
    engine.beforeMessage = [&](std::size_t i) {
      if (i == 3) {
        statusWhileWaiting = controls.status;
        busyWhileWaiting = InstallState().packageSystemBusy;
        rangeWhileWaiting = controls.upper;
        if (c.cancelled) InstallState().cancel = 1;
      }
      if (i == 5) busyOnceDpkgRuns = InstallState().packageSystemBusy;
    };
    EXPECT_EQ(Install(env), c.installed) << c.name;
    EXPECT_EQ(statusWhileWaiting, L"#" + std::to_wstring(IDS_WAITING_FOR_PACKAGE_LOCK)) << c.name;
    EXPECT_FALSE(busyWhileWaiting) << c.name;
    EXPECT_EQ(rangeWhileWaiting, 0) << c.name;
    // The cancel said Cancel while Setup waited.
    const auto& log = controls.log;
    const auto waitSaid = std::find(log.begin(), log.end(), L"cancel text #234");
    EXPECT_NE(waitSaid, log.end()) << c.name;
    EXPECT_TRUE(std::find(log.begin(), waitSaid, L"cancel text #237") != waitSaid) << c.name;
    ASSERT_EQ(engine.calls.size(), 1u) << c.name;
    if (c.cancelled) {
      EXPECT_EQ(engine.calls[0].result, ERROR_INSTALL_USEREXIT) << c.name;
      EXPECT_EQ(engine.calls[0].answers.size(), 4u) << c.name;  // the next question the engine asked
    }
    if (c.installed) {
      EXPECT_TRUE(busyOnceDpkgRuns) << c.name;
      EXPECT_EQ(controls.status, L"Installing") << c.name;
    }
    // Told where the lock was kept; nothing to take out where dpkg never ran.
    const bool told = !controls.boxes.empty() &&
                      controls.boxes[0].text == L"#" + std::to_wstring(IDS_PACKAGE_SYSTEM_STILL_BUSY);
    EXPECT_EQ(told, c.result == ERROR_INSTALL_ALREADY_RUNNING) << c.name;
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& l) { return l.find("--purge") != std::string::npos; }), 0)
        << c.name;
    EXPECT_EQ(InstallState().outcomeMessageId, c.outcome) << c.name;
    EXPECT_FALSE(InstallState().lockWait) << c.name;
    engine.calls.clear();
    test::ForgetInstallKeys();
  }
}

// The boxes a run left open, and the boxes it showed once a request to end
// had come, in a run over an earlier version (too late to go back: the
// driver step runs after the signal). Failures are told on the error output.
int SetupInstallRun::BoxesWaitingAfterASignal() {
  test::EnsureQtApp();
  QtMessageBoxes_t qtBoxes;
  int stuck = 0;
  // Any box still open after a while is closed, and counted: nobody answers here.
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (QWidget* open = QApplication::activeModalWidget()) {
      ++stuck;
      open->close();
    }
  });
  guard.start(15000);
  controls.showBox = [&](const std::wstring& text, unsigned style) { return qtBoxes.Show(text, L"", style); };
  Status("installed", "1.0");
  // A question of dpkg's open when the request to end comes.
  engine.Script(Product(), {{{INSTALLMESSAGE_ERROR | 0x24, L"dpkg asks something"}}, ERROR_SUCCESS});
  engine.beforeMessage = [&](std::size_t) {
    Status("installed", "2.1");
    QTimer::singleShot(200, [] { std::raise(SIGTERM); });
  };
  int driverBoxes = 0;
  env.installDrivers = [&](bool) {
    ++driverBoxes;
    qtBoxes.Show(L"a rule could not be written", L"", 0x10);
    return true;
  };
  const bool installed = Install(env);
  int failures = 0;
  const auto check = [&](bool holds, const char* what) {
    if (holds) return;
    ++failures;
    std::fprintf(stderr, "%s\n", what);
  };
  check(installed, "installed");
  check(InstallState().endSignal == SIGTERM, "end signal");
  check(controls.boxes.size() == 1, "dpkg's question shown");
  check(driverBoxes == 1, "driver step ran");
  check(stuck == 0, "a box waited for an answer");
  return failures;
}

// A box open when a request to end comes closes, and none shown afterwards
// (the driver step's) waits: Setup is to end, and nobody may keep it alive
// by leaving a box unanswered.
TEST_F(SetupInstallRun, NoBoxWaitsOnceASignalCame) {
  struct sigaction given{}, set{};
  set.sa_handler = SIG_DFL;
  ::sigaction(SIGTERM, &set, &given);
  ZR_EXPECT_STARTED(BoxesWaitingAfterASignal());
  ::sigaction(SIGTERM, &given, nullptr);
}

TEST_F(SetupInstallRun, FailureIsShownAndRestartPassedOn) {
  engine.Script(Product(), {{{INSTALLMESSAGE_ERROR | 0x10, L"zirareroz: broken archive"}}, ERROR_INSTALL_FAILURE});
  EXPECT_FALSE(Install(env));
  ASSERT_EQ(controls.boxes.size(), 1u);
  EXPECT_EQ(controls.boxes[0].text, L"zirareroz: broken archive");
  EXPECT_EQ(InstallState().outcomeMessageId, kFailedInstallMessageId);

  InstallState().outcomeMessageId = -1;
  engine.Script(Product(), {{}, ERROR_SUCCESS_REBOOT_REQUIRED});
  EXPECT_TRUE(Install(env));
  EXPECT_EQ(reboots, 1);
}

// At its start Setup removes the copy folders an earlier Setup left when it
// ended without its own end: its own ("setup-" and six letters), which no
// running Setup holds. One held, one kept after a failed upgrade, names
// that only look alike, a link, and anything in a folder others may change
// stay; and everything while a dpkg works, which may read from a folder of
// a Setup that has gone.
TEST(SetupStaleCopies, OnlyLeftOnesOfSetupsOwnGo) {
  tst::TempDir_t dir;
  const std::filesystem::path work = dir.Path("work");
  const std::filesystem::path admin = dir.Path("admin");
  dir.Write("admin/lock", "");
  for (const char* copy : {"setup-Ab12Cd", "setup-Hd34Ef", "kept-Kp56Gh", "setup-Ab12C", "setup-Ab12Cd7", "Kirnavel"}) {
    dir.Write(std::string("work/") + copy + "/zirareroz.deb", "a copy\n");
  }
  dir.Write("work/setup-Fi12le", "a file\n");
  dir.Write("elsewhere/zirareroz.deb", "not Setup's\n");
  std::filesystem::create_directory_symlink(dir.Path("elsewhere"), work / "setup-Ln12kk");
  ::chmod(work.c_str(), 0755);
  const int held = ::open((work / "setup-Hd34Ef").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> all = left();

  // In a folder others may change, a name proves nothing.
  ::chmod(work.c_str(), 0777);
  RemoveStaleCopies(work.string(), ::getuid(), admin.string());
  EXPECT_EQ(left(), all);
  ::chmod(work.c_str(), 0755);
  RemoveStaleCopies(work.string(), ::getuid() + 1, admin.string());
  EXPECT_EQ(left(), all);
  {
    test::LockHolder_t dpkg((admin / "lock").string());
    ASSERT_TRUE(dpkg.Holds());
    RemoveStaleCopies(work.string(), ::getuid(), admin.string());
    EXPECT_EQ(left(), all);
  }

  RemoveStaleCopies(work.string(), ::getuid(), admin.string());
  EXPECT_EQ(left(), (std::vector<std::string>{"Kirnavel", "kept-Kp56Gh", "setup-Ab12C", "setup-Ab12Cd7", "setup-Fi12le",
                                              "setup-Hd34Ef", "setup-Ln12kk"}));
  EXPECT_EQ(tst::ReadFile(dir.Path("elsewhere/zirareroz.deb")), "not Setup's\n");
  ::close(held);
  // Let go, it is one left behind too.
  RemoveStaleCopies(work.string(), ::getuid(), admin.string());
  EXPECT_FALSE(std::filesystem::exists(work / "setup-Hd34Ef"));
}

// The copy of the older version is made beside the page. What the copy
// throws as a failure of its own (a full disk) ends the copy alone: the run
// goes on without one. A fault (a translated crash, a failed assertion)
// goes on from the page's thread, as though the copy had run there, rather
// than passing for a copy that could not be made.
TEST(SetupRunAside, AFailureEndsTheWorkAFaultGoesOn) {
  EXPECT_NO_THROW(RunAside([] { throw std::runtime_error("no space left on the device"); }, {}));
  EXPECT_NO_THROW(RunAside(
      [] {
        throw std::filesystem::filesystem_error("copy", std::make_error_code(std::errc::no_space_on_device));
      },
      {}));
  win::StructuredExceptionInfo_t info;
  info.code = win::EXCEPTION_ACCESS_VIOLATION;
  EXPECT_THROW(RunAside([&] { throw win::StructuredException_t(info, nullptr, nullptr); }, {}),
               win::StructuredException_t);
  EXPECT_THROW(RunAside([] { GLO_ASSERT(false); }, {}), glo::Assert_t);
  // The page is served while the work goes on.
  std::atomic<int> idles{0};
  RunAside(
      [&] {
        while (idles.load() < 2) std::this_thread::yield();
      },
      [&] { ++idles; });
  EXPECT_GE(idles.load(), 2);
}

TEST_F(SetupInstallRun, NoFixedDriveEndsSetup) {
  mounts = {{"/srv/usb", "/dev/sdz1", "iso9660", 8, 1}, {"/run", "tmpfs", "tmpfs", 0, 20}};
  EXPECT_FALSE(Install(env));
  EXPECT_TRUE(engine.calls.empty());
  ASSERT_EQ(boxIds.size(), 1u);
  EXPECT_EQ(boxIds[0].first, 170u);
  EXPECT_EQ(boxIds[0].second, 0x40u);
  EXPECT_EQ(finished, 1);
}

}  // namespace
