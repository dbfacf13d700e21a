// Setup as a user meets it, against real packages: the program's own
// assembly walked from the welcome page to the finish page, the real dpkg
// installing into a temporary root, and the driver package beside Setup
// installed into a temporary rules folder with udev's commands recorded.
// Then a cancel at each moment of the run (before dpkg starts, while it
// unpacks, while it configures, once it has ended) and a failing package, on
// a machine with and without an earlier version: dpkg's database is sound
// after each, and the product is the earlier or the new version, never none
// where there was one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "DpkgRoot.h"
#include "Files.h"
#include "Resources.h"
#include "SettingsCleanup.h"
#include "SetupApp.h"
#include "System.h"
#include "TempDir.h"
#include "tests/QtApp.h"

#include <QProgressBar>
#include <QScreen>

using namespace setup;
namespace fs = std::filesystem;

namespace {

// Answers Yes to every question and keeps what was shown.
class YesBoxes_t : public MessageBoxes_t {
 public:
  std::vector<std::wstring> shown;
  int Show(const std::wstring& text, const std::wstring&, unsigned) override {
    shown.push_back(text);
    return IDYES;
  }
  bool Showed(std::uint32_t id) const { return std::find(shown.begin(), shown.end(), LoadText(id)) != shown.end(); }
};

class NoReboot_t : public Rebooter_t {
 public:
  bool Reboot() override { return false; }
};

// A text with its one placeholder filled.
std::wstring Fill(std::wstring text, const std::wstring& value) {
  const std::size_t place = text.find(L"%1$@");
  if (place != std::wstring::npos) text.replace(place, 4, value);
  return text;
}

// A click on a widget the page must have.
void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  setup::test::Click(w);
}

// The dpkg engine with a moment after dpkg has ended, before the run goes on.
class Engine_t : public DpkgInstallerEngine_t {
 public:
  using DpkgInstallerEngine_t::DpkgInstallerEngine_t;
  std::function<void()> afterDpkg;
  unsigned InstallProduct(const std::string& package, const std::wstring& commandLine) override {
    const unsigned result = DpkgInstallerEngine_t::InstallProduct(package, commandLine);
    if (afterDpkg) afterDpkg();
    return result;
  }
};

class SetupRealInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::DpkgAvailable()) GTEST_SKIP() << "no dpkg here";
    test::EnsureQtApp();
    CDialogSK::SetDpiOverride(96);
    test::ForgetInstallKeys();
    InstallState() = InstallState_t{};
    gate = std::make_unique<test::ScriptGate_t>(dir);
    builder = std::make_unique<test::DpkgRoot_t>(dir, "builder");
    older = builder->MakePackage("zirareroz", "1.0");
    const std::string newer = builder->MakePackage(
        "zirareroz", "2.0", {{"preinst", gate->Script("unpack")}, {"postinst", gate->Script("configure")}});
    ASSERT_FALSE(older.empty());
    ASSERT_FALSE(newer.empty());
    // Setup's folder as scripts/package lays it out.
    fs::create_directories(dir.Path("setup"));
    fs::copy_file(newer, dir.Path("setup/zirareroz.deb"));
    dir.Write("setup/licence.txt", "The licence of the test.\n");
    fs::copy(ZR_DRIVER_PACKAGE_DIR, dir.Path("setup/USB_Drivers"), fs::copy_options::recursive);
  }
  void TearDown() override {
    test::ForgetInstallKeys();
    InstallState() = InstallState_t{};
    CDialogSK::SetDpiOverride(0);
  }

  struct Walk_t {
    bool finished = false;   // the finish page came
    bool offersStart = false;
    YesBoxes_t boxes;
    std::vector<Command_t> udev;
    std::wstring cancelTextWhileDpkgWorks;
    std::wstring cancelTextOnceConfirmed;  // while dpkg still works
    std::wstring actionWhileBlocked;       // the action text while a script waits
    int barMaximumWhileBlocked = -1;
    std::wstring finishText;
    std::vector<QPoint> pagePlaces;  // where each page showed, in turn
    QSize pageSize;
  };
  // Walks welcome → licence → install → finish in a new Setup; cancels at
  // the moment named ("", "before", "unpack", "configure", "after") by a
  // click on Cancel, or by closing the install page's window.
  void Walk(test::DpkgRoot_t& root, const std::string& cancelAt, Walk_t& walk, bool byClose = false) {
    Engine_t engine(root.Settings());
    CSetupApp* app = nullptr;
    const auto cancel = [&] {
      // Given as the window system gives it: taken when Setup next looks.
      if (byClose) {
        test::PostClose(app->InstallPage());
      } else {
        test::PostClick(app->InstallPage()->Label(1042));
      }
    };
    DriverInstall_t drivers;
    drivers.folders.package = dir.WPath("setup/USB_Drivers");
    drivers.folders.cache = dir.WPath("cache");
    drivers.folders.system = dir.WPath("rules");
    drivers.folders.cacheOwner = ::getuid();
    drivers.folders.wow64 = IsWow64();
    drivers.osClass = 13;
    drivers.run = [&](const Command_t& command) {
      walk.udev.push_back(command);
      if (cancelAt == "before" && walk.udev.size() == 1) cancel();
      return true;
    };
    std::string phase;
    bool released = false;
    engine.idle = [&] {
      QCoreApplication::processEvents();
      if (released) return;
      if (phase.empty()) {
        phase = gate->Reached();
        if (phase.empty()) return;
        walk.cancelTextWhileDpkgWorks = app->InstallPage()->Label(1042)->Text();
        walk.actionWhileBlocked = app->InstallPage()->Label(1043)->Text();
        walk.barMaximumWhileBlocked = qobject_cast<QProgressBar*>(app->InstallPage()->Control(1046))->maximum();
        walk.pagePlaces.push_back(app->InstallPage()->pos());
        if (cancelAt.empty() && phase == "configure") Shot(*app->InstallPage(), "real-install");
        if (phase == cancelAt) {
          cancel();
          return;
        }
      }
      // The script goes on once Setup has looked at its events again (at the
      // top of this call), as a user's click would be taken while dpkg works on.
      if (phase == cancelAt) {
        walk.cancelTextOnceConfirmed = app->InstallPage()->Label(1042)->Text();
        if (phase == "configure" && !byClose) Shot(*app->InstallPage(), "real-cancel-pending");
      }
      if (phase == "triggers") Shot(*app->InstallPage(), "real-triggers");
      gate->Release();
      released = true;
    };
    engine.afterDpkg = [&] {
      if (cancelAt == "after") cancel();
    };
    NoReboot_t rebooter;
    CSetupApp::Options_t o;
    o.bootstrap = new CBootstrap({{"debian", "", "12"}, "/usr/bin/dpkg", &rebooter});
    o.engine = &engine;
    o.dpkg = root.Settings();
    o.drivers = &drivers;
    o.boxes = &walk.boxes;
    o.moduleFolder = dir.Path("setup").string() + "/";
    o.closeLauncher = false;
    o.runsAsRoot = [] { return true; };  // dpkg works on the test's own root
    o.invokingUser = [] { return 4321u; };  // as behind sudo
    o.aptGet = aptGet;
    CSetupApp setupApp(o);
    app = &setupApp;
    ASSERT_TRUE(setupApp.InitInstance());
    ASSERT_TRUE(setupApp.Welcome()->isVisible());
    walk.pagePlaces.push_back(setupApp.Welcome()->pos());
    walk.pageSize = setupApp.Welcome()->size();
    Click(setupApp.Welcome()->Label(1015));
    ASSERT_TRUE(setupApp.Licence()->isVisible());
    walk.pagePlaces.push_back(setupApp.Licence()->pos());
    Click(setupApp.Licence()->Check(1013));
    Click(setupApp.Licence()->Label(1003));  // the installation runs inside this click
    walk.finished = setupApp.Finish()->isVisible();
    walk.offersStart =
        setupApp.Finish()->Check(1019)->GetCheck() == 1 && setupApp.Finish()->Check(1019)->isEnabled();
    walk.finishText = setupApp.Finish()->Label(1026)->Text();
    walk.pagePlaces.push_back(setupApp.Finish()->pos());
    if (cancelAt.empty()) Shot(*setupApp.Finish(), "real-finish");
  }
  // Setup's folder holds this package for the scope's life, then the one it had.
  struct SetupPackage_t {
    SetupPackage_t(const tst::TempDir_t& dir, const std::string& deb) : m_path(dir.Path("setup/zirareroz.deb")) {
      fs::rename(m_path, m_path.string() + ".kept");
      if (!deb.empty()) fs::copy_file(deb, m_path);
    }
    ~SetupPackage_t() {
      std::error_code ec;
      fs::remove(m_path, ec);
      fs::rename(m_path.string() + ".kept", m_path, ec);
    }
    fs::path m_path;
  };
  void Shot(QWidget& page, const char* name) {
    const QImage image = page.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const char* keep = std::getenv("ZR_SCREENSHOT_DIR");
    const fs::path folder = keep ? fs::path(keep) : fs::path(ZR_SCREENSHOT_DIR);
    fs::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / (std::string("setup-") + name + ".png")).string())));
  }

  tst::TempDir_t dir;
  // The package tool Setup may use for missing dependencies; none here
  // unless a test gives one, as apt cannot serve a root of the test's own.
  std::string aptGet = "/nonexistent/apt-get";
  std::unique_ptr<test::ScriptGate_t> gate;
  std::unique_ptr<test::DpkgRoot_t> builder;
  std::string older;
};

TEST_F(SetupRealInstall, WalkInstallsTheDriverRuleAndTheProduct) {
  test::DpkgRoot_t root(dir, "root");
  registry::HKEY key = nullptr;
  ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", registry::KEY_ALL_ACCESS,
                                &key),
            0u);
  registry::CloseKey(key);
  ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", L"UsbDeviceIds", L"d1a5:0c07"));
  gate->Arm("block-configure");  // a picture of the page while dpkg works

  Walk_t walk;
  Walk(root, "", walk);
  ASSERT_TRUE(walk.finished);
  EXPECT_TRUE(walk.offersStart);
  EXPECT_EQ(walk.cancelTextWhileDpkgWorks, LoadText(IDS_CANCEL_AFTER_STEP));
  // Each page came up at one place, the middle of the screen.
  ASSERT_EQ(walk.pagePlaces.size(), 4u);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint centred(screen.x() + (screen.width() - walk.pageSize.width()) / 2,
                       screen.y() + (screen.height() - walk.pageSize.height()) / 2);
  for (const QPoint& place : walk.pagePlaces) EXPECT_EQ(place, centred);
  EXPECT_TRUE(walk.boxes.shown.empty());
  EXPECT_EQ(root.Version("zirareroz"), "2.0");
  EXPECT_EQ(root.Audit(), "");

  // The rule, in the package's name and version, for the driver's own units
  // and those the program looks for, readable by everyone, written by root.
  const std::string packaged = tst::ReadFile(dir.Path("setup/USB_Drivers") / (IsWow64() ? "Amd64" : "I386") / "trvxusb.sys");
  const std::uint32_t version = GetFileVersionMS(
      (dir.Path("setup/USB_Drivers") / (IsWow64() ? "Amd64" : "I386") / "trvxusb.sys").string());
  ASSERT_NE(version, 0u);
  const std::string rule = dir.Path("rules/70-trvxusb.rules").string();
  EXPECT_EQ(tst::ReadFile(rule), packaged.substr(0, packaged.find('\n') + 1) + "# version " +
                                     std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF) +
                                     "\nSUBSYSTEM==\"usb\", ATTR{idVendor}==\"2f1a\", ATTR{idProduct}==\"0003\", "
                                     "TAG+=\"uaccess\"\nSUBSYSTEM==\"usb\", ATTR{idVendor}==\"d1a5\", "
                                     "ATTR{idProduct}==\"0c07\", TAG+=\"uaccess\"\n");
  struct stat st{};
  ASSERT_EQ(::stat(rule.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // udev is asked to reload, then to apply the rule to units plugged in.
  ASSERT_EQ(walk.udev.size(), 3u);
  EXPECT_EQ(walk.udev[0], (Command_t{"/usr/bin/udevadm", "control", "--reload"}));
  EXPECT_EQ(walk.udev[2], (Command_t{"/usr/bin/udevadm", "trigger", "--action=add", "--subsystem-match=usb",
                                     "--attr-match=idVendor=d1a5", "--attr-match=idProduct=0c07"}));
}

// Cancel (a click, or a close of the window) at each moment, a failing
// package, and a package file that cannot be opened, on a machine without the
// product, with 1.0, and with 1.0 left unpacked or half-configured by an
// earlier run: dpkg's database is sound afterwards (or as unsound as it was),
// the product is the earlier or the new version, never none where there was
// one, a product dpkg did not put there this run is never removed, and the
// finish page says what the machine holds.
TEST_F(SetupRealInstall, CancelOrFailureAtEachMomentLeavesDpkgSound) {
  const std::string broken = builder->MakePackage("zirareroz", "0.9", {{"postinst", "#!/bin/sh\nexit 1\n"}});
  ASSERT_FALSE(broken.empty());
  const struct {
    const char* cancelAt;  // "" no cancel
    bool byClose;          // the window closed instead of Cancel clicked
    const char* mode;      // of the package's maintainer scripts
    const char* earlier;   // "" none, "1.0", "unpacked" (1.0), "half-configured" (0.9)
    bool missingPackage;   // Setup's folder holds no product package
    const char* state;     // dpkg's state and version afterwards, "" none
    bool offersStart, tooLate;
    std::uint32_t finishText;
  } cases[] = {
      {"before", false, "", "", false, "", false, false, IDS_CANCELLED_NOT_INSTALLED},
      {"unpack", false, "block-unpack", "", false, "", false, false, IDS_CANCELLED_NOT_INSTALLED},
      {"configure", false, "block-configure", "", false, "", false, false, IDS_CANCELLED_NOT_INSTALLED},
      {"after", false, "", "", false, "", false, false, IDS_CANCELLED_NOT_INSTALLED},
      {"", false, "fail-unpack", "", false, "", false, false, kFailedInstallMessageId},
      {"", false, "fail-configure", "", false, "", false, false, kFailedInstallMessageId},
      {"before", false, "", "1.0", false, "installed 1.0", true, false, IDS_CANCELLED_PRODUCT_STAYS},
      {"unpack", false, "block-unpack", "1.0", false, "installed 2.0", true, true, 1026},
      {"configure", false, "block-configure", "1.0", false, "installed 2.0", true, true, 1026},
      {"after", false, "", "1.0", false, "installed 2.0", true, true, 1026},
      // The older version works: it is offered to start.
      {"", false, "fail-unpack", "1.0", false, "installed 1.0", true, false, IDS_FAILED_PRODUCT_STAYS},
      {"", false, "fail-configure", "1.0", false, "installed 1.0", true, false, IDS_FAILED_PRODUCT_STAYS},
      // A close of the window is the same cancel.
      {"before", true, "", "", false, "", false, false, IDS_CANCELLED_NOT_INSTALLED},
      {"configure", true, "block-configure", "", false, "", false, false, IDS_CANCELLED_NOT_INSTALLED},
      {"unpack", true, "block-unpack", "1.0", false, "installed 2.0", true, true, 1026},
      // What an earlier run left is left to dpkg, never removed by Setup.
      {"before", false, "", "half-configured", false, "half-configured 0.9", false, false,
       IDS_CANCELLED_LEFT_UNFINISHED},
      {"before", false, "", "unpacked", false, "unpacked 1.0", false, false, IDS_CANCELLED_LEFT_UNFINISHED},
      {"", false, "", "unpacked", true, "unpacked 1.0", false, false, IDS_FAILED_LEFT_UNFINISHED},
      {"", false, "", "half-configured", true, "half-configured 0.9", false, false, IDS_FAILED_LEFT_UNFINISHED},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string earlier = c.earlier;
    const std::string name = std::string(c.cancelAt) + (c.byClose ? " by close" : "") + "/" + c.mode +
                             (earlier.empty() ? "" : " over " + earlier) + (c.missingPackage ? ", no package" : "");
    test::DpkgRoot_t root(dir, "root" + std::to_string(n++));
    if (earlier == "1.0") root.Dpkg("--install " + older);
    if (earlier == "unpacked") root.Dpkg("--unpack " + older);
    if (earlier == "half-configured") root.Dpkg("--install " + broken);
    const std::string before = root.State("zirareroz");
    ASSERT_EQ(before, earlier.empty() ? "" : earlier == "1.0" ? "installed 1.0" : earlier == "unpacked" ? "unpacked 1.0"
                                                                                                        : "half-configured 0.9")
        << name;
    gate->Arm(c.mode);
    InstallState() = InstallState_t{};
    Walk_t walk;
    {
      std::unique_ptr<SetupPackage_t> none;
      if (c.missingPackage) none = std::make_unique<SetupPackage_t>(dir, "");
      Walk(root, c.cancelAt, walk, c.byClose);
    }
    ASSERT_TRUE(walk.finished) << name;
    // Sound, or as it was before where an earlier run left it unsound.
    EXPECT_EQ(root.Audit().empty(), earlier != "unpacked" && earlier != "half-configured") << name;
    EXPECT_EQ(root.State("zirareroz"), c.state) << name;
    EXPECT_EQ(walk.offersStart, c.offersStart) << name;
    EXPECT_EQ(walk.boxes.Showed(IDS_CANCEL_TOO_LATE), c.tooLate) << name;
    // Once the product's dpkg has begun, the question says the cancel waits
    // for its end (dpkg's last moment included), and the button then says the
    // cancel is coming.
    const std::string at = c.cancelAt;
    const bool duringDpkg = at == "unpack" || at == "configure" || at == "after";
    EXPECT_EQ(walk.boxes.Showed(IDS_CANCEL_AFTER_STEP_QUESTION), duringDpkg) << name;
    EXPECT_EQ(walk.boxes.Showed(235), at == "before") << name;
    if (at == "unpack" || at == "configure") {
      EXPECT_EQ(walk.cancelTextOnceConfirmed, LoadText(IDS_CANCEL_PENDING)) << name;
    }
    std::string version = c.state;
    version = version.substr(version.find(' ') + 1);
    std::wstring finish = LoadText(c.finishText);
    const std::size_t place = finish.find(L"%1$@");
    if (place != std::wstring::npos) finish.replace(place, 4, FromUtf8(version));
    EXPECT_EQ(walk.finishText, finish) << name;
  }
}

// A product package whose dependencies the machine lacks, or whose
// maintainer script fails, on a fresh machine and over 1.0: dpkg's database
// is sound afterwards, the product is 1.0 or none, the box names each missing
// package (dpkg itself would only say "dependency problems"), and the finish
// page says what the machine holds. Where the system's package tool can
// serve, Setup asks it for the missing ones first, and goes on when it
// brought them, or shows its words when it could not.
TEST_F(SetupRealInstall, UnmetDependencyOrFailingScriptLeavesTheOlderVersionOrNone) {
  const std::string sound = builder->MakePackage("tiny-sound", "1.0");
  const std::string newSound = builder->MakePackage("tiny-sound", "2.0");
  const std::string cups = builder->MakePackage("tiny-cups", "1.0");
  const std::string base = builder->MakePackage("tiny-base", "3.1", {}, "Provides: tiny-base-api (= 3)\n");
  const std::string needing = builder->MakePackage(
      "zirareroz", "2.0", {}, "Depends: tiny-sound (>= 2.0), tiny-base-api (>= 3), tiny-cups | tiny-printing\n");
  ASSERT_FALSE(needing.empty());
  const struct {
    bool earlier;
    bool unmet;       // else the configure script fails
    const char* apt;  // the package tool: "" none, "brings" them, "fails"
    const char* state;
    std::uint32_t finishText;
  } cases[] = {
      {false, true, "", "", kFailedInstallMessageId},
      {true, true, "", "installed 1.0", IDS_FAILED_PRODUCT_STAYS},
      {false, false, "", "", kFailedInstallMessageId},
      {true, false, "", "installed 1.0", IDS_FAILED_PRODUCT_STAYS},
      {false, true, "brings", "installed 2.0", 1026},
      {true, true, "brings", "installed 2.0", 1026},
      {true, true, "fails", "installed 1.0", IDS_FAILED_PRODUCT_STAYS},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string apt = c.apt;
    const std::string name = std::string(c.unmet ? "unmet dependency" : "failing script") +
                             (c.earlier ? " over 1.0" : "") + (apt.empty() ? "" : ", package tool " + apt);
    test::DpkgRoot_t root(dir, "deps" + std::to_string(n++));
    root.Dpkg("--install " + sound + " " + base);
    ASSERT_EQ(root.Version("tiny-base"), "3.1") << name;
    if (c.earlier) root.Dpkg("--install " + older);
    // A stand-in for apt-get that notes its arguments and installs what a
    // machine's sources would give, or says it cannot.
    aptGet = "/nonexistent/apt-get";
    if (!apt.empty()) {
      std::string dpkgCommand = "/usr/bin/dpkg --root='" + root.Root().string() + "'";
      for (const std::string& o : root.Settings().options) dpkgCommand += " " + o;
      const auto script = dir.Write(
          "apt-get-" + std::to_string(n),
          "#!/bin/sh\necho \"$@ $DEBIAN_FRONTEND\" > '" + dir.Path("apt-args").string() + "'\n" +
              (apt == "brings" ? dpkgCommand + " --install '" + newSound + "' '" + cups + "'\n"
                               : std::string("echo 'E: Unable to locate package tiny-cups' >&2\nexit 100\n")));
      ::chmod(script.c_str(), 0755);
      aptGet = script.string();
    }
    gate->Arm(c.unmet ? "" : "fail-configure");
    InstallState() = InstallState_t{};
    Walk_t walk;
    {
      std::unique_ptr<SetupPackage_t> package;
      if (c.unmet) package = std::make_unique<SetupPackage_t>(dir, needing);
      Walk(root, "", walk);
    }
    ASSERT_TRUE(walk.finished) << name;
    EXPECT_EQ(root.Audit(), "") << name;
    EXPECT_EQ(root.State("zirareroz"), c.state) << name;
    EXPECT_EQ(walk.offersStart, std::string(c.state).rfind("installed ", 0) == 0) << name;
    if (!apt.empty()) {
      // Asked first, naming what is missing; the tool gets the first of
      // each alternative, asks nothing and removes nothing.
      ASSERT_FALSE(walk.boxes.shown.empty()) << name;
      EXPECT_EQ(walk.boxes.shown[0], Fill(LoadText(IDS_INSTALL_PACKAGES_QUESTION),
                                          L"tiny-sound (>= 2.0)\ntiny-cups | tiny-printing"))
          << name;
      EXPECT_EQ(tst::ReadFile(dir.Path("apt-args")),
                "install --yes --no-remove -o Dpkg::Use-Pty=0 tiny-sound tiny-cups noninteractive\n")
          << name;
    }
    if (apt == "brings") {
      EXPECT_EQ(walk.boxes.shown.size(), 1u) << name;
      EXPECT_EQ(root.Version("tiny-sound"), "2.0") << name;
      continue;
    }
    ASSERT_EQ(walk.boxes.shown.size(), apt.empty() ? 1u : 2u) << name;
    const std::wstring& box = walk.boxes.shown.back();
    if (c.unmet) {
      // Each missing one as the package names it, and nothing it has.
      EXPECT_NE(box.find(L"tiny-sound (>= 2.0)\ntiny-cups | tiny-printing\n"), std::wstring::npos) << name;
      EXPECT_NE(box.find(L"sudo apt install tiny-sound tiny-cups"), std::wstring::npos) << name;
      EXPECT_EQ(box.find(L"tiny-base"), std::wstring::npos) << name;
      // The tool's own words, where it tried.
      EXPECT_EQ(box.find(L"E: Unable to locate package tiny-cups") != std::wstring::npos, apt == "fails") << name;
    } else {
      // dpkg's own words.
      EXPECT_NE(box.find(L"zirareroz"), std::wstring::npos) << name;
    }
    EXPECT_EQ(walk.finishText, Fill(LoadText(c.finishText), L"1.0")) << name;
  }
}

// dpkg's triggers run after the product is in, often for a minute: the bar
// shows work of unknown length and the action says whose triggers run,
// rather than the bar standing at 100%.
TEST_F(SetupRealInstall, TriggerWorkShowsAsItself) {
  test::DpkgRoot_t root(dir, "triggers");
  const std::string index = builder->MakePackage(
      "tiny-index", "1.0", {{"postinst", gate->Script("triggers")}, {"triggers", "interest-noawait /opt/Tiny\n"}});
  ASSERT_FALSE(index.empty());
  root.Dpkg("--install " + index);
  ASSERT_EQ(root.Version("tiny-index"), "1.0");
  gate->Arm("block-triggers");
  Walk_t walk;
  Walk(root, "", walk);
  ASSERT_TRUE(walk.finished);
  EXPECT_EQ(root.Version("zirareroz"), "2.0");
  EXPECT_EQ(root.Audit(), "");
  EXPECT_EQ(walk.barMaximumWhileBlocked, 0);  // busy, no percentage
  EXPECT_EQ(walk.actionWhileBlocked, L"Processing triggers for tiny-index...");
}

// After Setup's install a purge of the product takes away what Setup put
// beside it: the udev rule, the driver files it keeps and its values in the
// settings for every user, and with them the values the product's own
// commands set there. The product's removal script does that, so the
// package of the test carries it. The walk's folders are the test's own;
// what Setup wrote there is moved to the places it has on a machine.
TEST_F(SetupRealInstall, PurgeTakesAwayWhatSetupPutThere) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 here";
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  test::DpkgRoot_t root(dir, "root");
  const std::string product =
      builder->MakePackage("zirareroz", "3.0", {{"postrm", tst::ReadFile(ZR_PRODUCT_POSTRM)}});
  ASSERT_FALSE(product.empty());
  fs::copy_file(product, dir.Path("setup/zirareroz.deb"), fs::copy_options::overwrite_existing);
  Walk_t walk;
  Walk(root, "", walk);
  ASSERT_TRUE(walk.finished);
  ASSERT_EQ(root.Version("zirareroz"), "3.0");
  // Set for every user with the product's own command.
  for (const char* setting : {"WebServer updates.example.invalid", "ServerPort 8080",
                              "UpdatePublicKeyFile /srv/keys/update.pem", "MapFolders /srv/Maps/Lotrena"}) {
    ASSERT_EQ(std::system(("/usr/bin/python3 '" ZR_SCRIPTS_DIR "/setting' --machine " + std::string(setting)).c_str()), 0)
        << setting;
  }

  const fs::path rules = root.Root() / "etc/udev/rules.d";
  const fs::path cache = root.Root() / "var/cache/Daviza/USB_Drivers";
  fs::create_directories(rules);
  fs::create_directories(cache);
  fs::copy(dir.Path("rules"), rules, fs::copy_options::recursive);
  fs::copy(dir.Path("cache"), cache, fs::copy_options::recursive);
  ASSERT_TRUE(fs::exists(rules / "70-trvxusb.rules"));
  ASSERT_FALSE(fs::is_empty(cache));
  fs::create_directories(root.Root() / "etc/Daviza");
  const std::string store = (root.Root() / "etc/Daviza/registry.db").string();
  const std::string written = std::string(std::getenv("DAVIZA_REGISTRY_DIR")) + "/HKLM.db";
  // SQLite's own copy of the store Setup wrote, its log included.
  ASSERT_EQ(std::system(("sqlite3 '" + written + "' \"VACUUM INTO '" + store + "'\"").c_str()), 0);
  const auto rows = [&](const std::string& sql) {
    return test::CommandOutput("sqlite3 -batch '" + store + "' \"" + sql + "\" 2>&1");
  };
  ASSERT_EQ(rows("SELECT name FROM vals WHERE fold IN ('installdir', 'usbdeviceids', 'webserver', 'serverport',"
                 " 'updatepublickeyfile', '/srv/maps/lotrena') ORDER BY name"),
            "/srv/Maps/Lotrena\nInstallDir\nInstallDir\nServerPort\nUpdatePublicKeyFile\nUsbDeviceIds\nWebServer\n");

  root.Dpkg("--remove zirareroz");
  EXPECT_TRUE(fs::exists(rules / "70-trvxusb.rules"));  // a removal keeps settings
  root.Dpkg("--purge zirareroz");
  EXPECT_EQ(root.Audit(), "");
  EXPECT_FALSE(fs::exists(rules / "70-trvxusb.rules"));
  EXPECT_FALSE(fs::exists(root.Root() / "var/cache/Daviza"));
  EXPECT_FALSE(fs::exists(root.Root() / "etc/Daviza")) << rows("SELECT name FROM keys") << rows("SELECT name FROM vals");
}

}  // namespace
