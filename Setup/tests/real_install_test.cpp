// Setup as a user meets it, against real packages: the program's own
// assembly walked from the welcome page to the finish page, the real dpkg
// installing into a temporary root, and the driver package beside Setup
// installed into a temporary rules folder with udev's commands recorded.
// Then a cancel at each moment of the run (before dpkg starts, while it
// unpacks, while it configures, once it has ended, while the driver rules
// are written) and a failing package, on a machine with and without an
// earlier version: dpkg's database is sound after each, the product is the
// earlier or the new version, never none where there was one, and a run
// that ends without the product leaves no rule, cache, setting or dpkg
// record of it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "ChildRole.h"
#include "CpuTime.h"
#include "DpkgRoot.h"
#include "DriverInstall.h"
#include "Files.h"
#include "Pictures.h"
#include "Resources.h"
#include "SettingsCleanup.h"
#include "ScopedEnv.h"
#include "SelfRun.h"
#include "SetupApp.h"
#include "System.h"
#include "TempDir.h"
#include "Traces.h"
#include "tests/QtApp.h"

#include <QProgressBar>
#include <QScreen>
#include <QTimer>

using namespace setup;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// What a label last showed on the screen.
class PaintWatch_t : public QObject {
 public:
  explicit PaintWatch_t(CBrowserMenuItem* label) : m_label(label) { label->installEventFilter(this); }
  std::wstring drawn;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) drawn = m_label->Text();
    return false;
  }

 private:
  CBrowserMenuItem* m_label;
};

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

// A file with its folders, anywhere below the test's own folder.
void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Whether a map folder is listed for every user in the maker's key that its
// products share; with list, listed first.
bool MapFolder(const std::wstring& folder, bool list = false) {
  const wchar_t* maps = L"Software\\Daviza\\Common\\Maps";
  registry::HKEY key = nullptr;
  if (list && registry::CreateKey(registry::HKEY_LOCAL_MACHINE, maps, registry::KEY_ALL_ACCESS, &key) == 0) {
    registry::CloseKey(key);
    if (!WriteRegString(registry::HKEY_LOCAL_MACHINE, maps, folder, L"")) return false;
  }
  std::wstring text;
  return ReadRegString(registry::HKEY_LOCAL_MACHINE, maps, folder, text);
}

// The driver step on a test root's machine: its cache and rule folders,
// the cache owned by whoever runs the test, and no command run for real.
void OnTheRootsMachine(DriverInstall_t& drivers, const std::wstring& package, const fs::path& cache,
                       const fs::path& rules) {
  drivers.folders.package = package;
  drivers.folders.cache = cache.wstring();
  drivers.folders.system = rules.wstring();
  drivers.folders.cacheOwner = ::getuid();
  drivers.folders.wow64 = IsWow64();
  drivers.osClass = 13;
  drivers.run = [](const Command_t&) { return true; };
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
  std::function<void()> beforeDpkg, afterDpkg;
  unsigned InstallProduct(const std::string& package, const std::wstring& commandLine) override {
    if (beforeDpkg) beforeDpkg();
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
    // With the product's own removal script: dpkg keeps a record of a
    // package that was removed rather than purged, and a purge takes what
    // the product put beside it. Its configure script uses the module of
    // the product's commands, which the package brings where it does.
    const std::string newer = builder->MakePackage(
        "zirareroz", "2.0",
        {{"preinst", gate->Script("unpack")},
         {"postinst", gate->Script("configure", "sh '" ZR_PRODUCT_POSTINST "' \"$@\" || exit 1\n")},
         {"postrm", tst::ReadFile(ZR_PRODUCT_POSTRM)}},
        "", {{"opt/Daviza/Zirareroz/settings_store.py", tst::ReadFile(ZR_SCRIPTS_DIR "/settings_store.py")}});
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
    std::wstring finishNote;  // below the start box
    std::wstring actionDrawnAtRules;  // on the screen as the driver step began
    std::vector<QPoint> pagePlaces;  // where each page showed, in turn
    std::function<void(CSetupApp&)> started;  // once Setup has put itself together
    std::function<void()> beforeDpkg;         // once the product's dpkg is to start
    std::vector<std::string> arguments;       // Setup's command line
    QSize pageSize;
  };
  // Walks welcome → licence → install → finish in a new Setup; cancels at
  // the moment named ("", "before", "unpack", "configure", "after",
  // "rules") by a click on Cancel, or by closing the install page's window.
  void Walk(test::DpkgRoot_t& root, const std::string& cancelAt, Walk_t& walk, bool byClose = false) {
    DpkgSettings_t settings = root.Settings();
    if (!dpkgProgram.empty()) settings.dpkg = dpkgProgram;
    Engine_t engine(settings);
    CSetupApp* app = nullptr;
    const auto cancel = [&] {
      // Given as the window system gives it: taken when Setup next looks.
      if (byClose) {
        test::PostClose(app->InstallPage());
      } else {
        test::PostClick(app->InstallPage()->Label(1042));
      }
    };
    // The driver folders of the root's machine, where its purge looks; the
    // machine has its udev rules folder and its cache folder.
    fs::create_directories(root.Rules());
    fs::create_directories(root.Root() / "var/cache");
    DriverInstall_t drivers;
    OnTheRootsMachine(drivers, dir.WPath("setup/USB_Drivers"), root.Cache(), root.Rules());
    std::unique_ptr<PaintWatch_t> action;
    drivers.run = [&](const Command_t& command) {
      walk.udev.push_back(command);
      if (walk.udev.size() == 1) {
        walk.actionDrawnAtRules = action->drawn;
        if (cancelAt == "rules") cancel();
      }
      return true;
    };
    std::string phase;
    bool released = false;
    std::function<void()> step;
    // A walk that fails while a script waits lets the script go at once:
    // dpkg would otherwise wait at the gate while its end is waited for.
    engine.idle = [&] {
      try {
        step();
      } catch (...) {
        gate->Arm("");
        gate->Release();
        released = true;
        throw;
      }
    };
    step = [&] {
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
    engine.beforeDpkg = walk.beforeDpkg;
    engine.afterDpkg = [&] {
      if (cancelAt == "after") cancel();
    };
    NoReboot_t rebooter;
    CSetupApp::Options_t o;
    o.bootstrap = new CBootstrap({{"debian", "", "12"}, "/usr/bin/dpkg", &rebooter});
    o.engine = &engine;
    o.dpkg = settings;
    o.drivers = &drivers;
    o.boxes = &walk.boxes;
    o.moduleFolder = dir.Path("setup").string() + "/";
    o.closeLauncher = false;
    o.runsAsRoot = [] { return true; };  // dpkg works on the test's own root
    o.invokingUser = [] { return 4321u; };  // as behind sudo
    o.aptGet = aptGet;
    o.arguments = walk.arguments;
    CSetupApp setupApp(o);
    app = &setupApp;
    ASSERT_TRUE(setupApp.InitInstance());
    if (walk.started) walk.started(setupApp);
    action = std::make_unique<PaintWatch_t>(setupApp.InstallPage()->Label(1043));
    ASSERT_TRUE(setupApp.Welcome()->isVisible());
    walk.pagePlaces.push_back(setupApp.Welcome()->pos());
    walk.pageSize = setupApp.Welcome()->size();
    Click(setupApp.Welcome()->Label(1015));
    ASSERT_TRUE(setupApp.Licence()->isVisible());
    walk.pagePlaces.push_back(setupApp.Licence()->pos());
    Click(setupApp.Licence()->Check(1013));
    // Given as the run begins, taken at its first look.
    if (cancelAt == "before") cancel();
    Click(setupApp.Licence()->Label(1003));  // the installation runs inside this click
    walk.finished = setupApp.Finish()->isVisible();
    walk.offersStart =
        setupApp.Finish()->Check(1019)->GetCheck() == 1 && setupApp.Finish()->Check(1019)->isEnabled();
    walk.finishText = setupApp.Finish()->Label(1026)->Text();
    walk.finishNote = setupApp.Finish()->Label(1028)->Text();
    walk.pagePlaces.push_back(setupApp.Finish()->pos());
    if (cancelAt.empty()) Shot(*setupApp.Finish(), "real-finish");
  }
  // Setup starts on the root's machine and is left on its first page.
  void SetupStarts(test::DpkgRoot_t& root) {
    DriverInstall_t drivers;
    OnTheRootsMachine(drivers, dir.WPath("setup/USB_Drivers"), root.Cache(), root.Rules());
    NoReboot_t rebooter;
    YesBoxes_t boxes;
    CSetupApp::Options_t o;
    o.bootstrap = new CBootstrap({{"debian", "", "12"}, "/usr/bin/dpkg", &rebooter});
    o.dpkg = root.Settings();
    o.drivers = &drivers;
    o.boxes = &boxes;
    o.moduleFolder = dir.Path("setup").string() + "/";
    o.closeLauncher = false;
    o.runsAsRoot = [] { return true; };
    o.aptGet = aptGet;
    CSetupApp setupApp(o);
    ASSERT_TRUE(setupApp.InitInstance());
    EXPECT_TRUE(setupApp.Welcome()->isVisible());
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
    // The user's own folder of pictures: another user's run may have left
    // pictures of these names in the shared one.
    const fs::path folder = tst::PictureFolder(ZR_SCREENSHOT_DIR);
    ASSERT_FALSE(folder.empty()) << "no folder of this user's own for pictures in " << ZR_SCREENSHOT_DIR;
    EXPECT_TRUE(image.save(QString::fromStdString((folder / (std::string("setup-") + name + ".png")).string())));
  }

  tst::TempDir_t dir;
  // The package tool Setup may use for missing dependencies; none here
  // unless a test gives one, as apt cannot serve a root of the test's own.
  std::string aptGet = "/nonexistent/apt-get";
  // dpkg's program, whose folder holds the tools beside it; none: the system's.
  std::string dpkgProgram;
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
  // The driver step said what it does on the screen before it began.
  EXPECT_EQ(walk.actionDrawnAtRules, LoadText(221));

  // The rule, in the package's name and version, for the driver's own units
  // and those the program looks for, readable by everyone, written by root.
  const std::string packaged = tst::ReadFile(dir.Path("setup/USB_Drivers") / (IsWow64() ? "Amd64" : "I386") / "trvxusb.sys");
  const std::uint32_t version = GetFileVersionMS(
      (dir.Path("setup/USB_Drivers") / (IsWow64() ? "Amd64" : "I386") / "trvxusb.sys").string());
  ASSERT_NE(version, 0u);
  const std::string rule = (root.Rules() / "70-zirareroz-trvxusb.rules").string();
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
// finish page says what the machine holds. The driver rule, the driver cache
// and Setup's settings are there once the new product is; a run that ends
// without it leaves none of them, nor a record in dpkg's database, and what
// was there before it stays as it was: on every machine another of the
// maker's products keeps a map folder, a card programmer's rule and a driver
// file in the cache, which the product's purge leaves alone.
TEST_F(SetupRealInstall, CancelOrFailureAtEachMomentLeavesDpkgSound) {
  const std::string broken = builder->MakePackage("zirareroz", "0.9", {{"postinst", "#!/bin/sh\nexit 1\n"}});
  ASSERT_FALSE(broken.empty());
  const struct {
    const char* cancelAt;  // "" no cancel
    bool byClose;          // the window closed instead of Cancel clicked
    const char* mode;      // of the package's maintainer scripts
    const char* earlier;   // "" none, "1.0", "unpacked" (1.0), "half-configured" (0.9)
    bool missingPackage;   // Setup's folder holds no product package
    bool earlierTraces;    // a rule and unit ids from before the run
    const char* state;     // dpkg's state and version afterwards, "" none: no record
    bool offersStart, tooLate;
    std::uint32_t finishText;
    bool rule, cache;      // the product's rule and driver files afterwards
    const char* values;    // Setup's values afterwards: "dir", "app", "ids"
  } cases[] = {
      {"before", false, "", "", false, false, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false, false, ""},
      {"unpack", false, "block-unpack", "", false, false, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false, false,
       ""},
      {"configure", false, "block-configure", "", false, false, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false,
       false, ""},
      {"after", false, "", "", false, false, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false, false, ""},
      {"rules", false, "", "", false, false, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false, false, ""},
      {"rules", false, "", "", false, true, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false, false, "ids"},
      {"", false, "fail-unpack", "", false, false, "", false, false, kFailedInstallMessageId, false, false, ""},
      {"", false, "fail-configure", "", false, false, "", false, false, kFailedInstallMessageId, false, false, ""},
      {"", false, "fail-configure", "", false, true, "", false, false, kFailedInstallMessageId, false, false, "ids"},
      {"before", false, "", "1.0", false, false, "installed 1.0", true, false, IDS_CANCELLED_PRODUCT_STAYS, false,
       false, ""},
      {"unpack", false, "block-unpack", "1.0", false, false, "installed 2.0", true, true, 1026, true, true,
       "dir app ids"},
      {"configure", false, "block-configure", "1.0", false, false, "installed 2.0", true, true, 1026, true, true,
       "dir app ids"},
      {"after", false, "", "1.0", false, false, "installed 2.0", true, true, 1026, true, true, "dir app ids"},
      {"rules", false, "", "1.0", false, false, "installed 2.0", true, true, 1026, true, true, "dir app ids"},
      // The older version works: it is offered to start.
      {"", false, "fail-unpack", "1.0", false, false, "installed 1.0", true, false, IDS_FAILED_PRODUCT_STAYS, false,
       false, ""},
      {"", false, "fail-configure", "1.0", false, false, "installed 1.0", true, false, IDS_FAILED_PRODUCT_STAYS,
       false, false, ""},
      // A close of the window is the same cancel.
      {"before", true, "", "", false, false, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false, false, ""},
      {"configure", true, "block-configure", "", false, false, "", false, false, IDS_CANCELLED_NOT_INSTALLED, false,
       false, ""},
      {"unpack", true, "block-unpack", "1.0", false, false, "installed 2.0", true, true, 1026, true, true,
       "dir app ids"},
      // What an earlier run left is left to dpkg, never removed by Setup.
      {"before", false, "", "half-configured", false, false, "half-configured 0.9", false, false,
       IDS_CANCELLED_LEFT_UNFINISHED, false, false, ""},
      {"before", false, "", "unpacked", false, false, "unpacked 1.0", false, false, IDS_CANCELLED_LEFT_UNFINISHED,
       false, false, ""},
      {"", false, "", "unpacked", true, false, "unpacked 1.0", false, false, IDS_FAILED_LEFT_UNFINISHED, false, false,
       ""},
      {"", false, "", "half-configured", true, false, "half-configured 0.9", false, false, IDS_FAILED_LEFT_UNFINISHED,
       false, false, ""},
  };
  const std::string earlierRule = "# a rule from before\n";
  const std::string otherRule = "# Daviza USB Data Card Programmer, as another product installed it\n";
  const std::string otherDriver = "# Daviza USB Data Card Programmer (install)\n# version 1.4\n";
  const wchar_t* otherMaps = L"/srv/Kirnavel/Maps";
  int n = 0;
  for (const auto& c : cases) {
    const std::string earlier = c.earlier;
    const std::string name = std::string(c.cancelAt) + (c.byClose ? " by close" : "") + "/" + c.mode +
                             (earlier.empty() ? "" : " over " + earlier) + (c.missingPackage ? ", no package" : "") +
                             (c.earlierTraces ? ", earlier rule and ids" : "");
    test::DpkgRoot_t root(dir, "root" + std::to_string(n++));
    if (earlier == "1.0") root.Dpkg("--install " + older);
    if (earlier == "unpacked") root.Dpkg("--unpack " + older);
    if (earlier == "half-configured") root.Dpkg("--install " + broken);
    const std::string before = root.State("zirareroz");
    ASSERT_EQ(before, earlier.empty() ? "" : earlier == "1.0" ? "installed 1.0" : earlier == "unpacked" ? "unpacked 1.0"
                                                                                                        : "half-configured 0.9")
        << name;
    test::ForgetInstallKeys();
    Put(root.Rules() / "70-trvx0200.rules", otherRule);
    Put(root.Cache() / "I386/trvx0200.sys", otherDriver);
    ASSERT_TRUE(MapFolder(otherMaps, true)) << name;
    if (c.earlierTraces) {
      Put(root.Rules() / "70-trvxusb.rules", earlierRule);
      registry::HKEY key = nullptr;
      ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices",
                                    registry::KEY_ALL_ACCESS, &key),
                0u);
      registry::CloseKey(key);
      ASSERT_TRUE(
          WriteRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", L"UsbDeviceIds", L"d1a5:0c07"));
    }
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
    EXPECT_EQ(walk.boxes.Showed(235), at == "before" || at == "rules") << name;
    if (at == "unpack" || at == "configure") {
      EXPECT_EQ(walk.cancelTextOnceConfirmed, LoadText(IDS_CANCEL_PENDING)) << name;
    }
    // What the run put beside the package, or what was there before it.
    EXPECT_EQ(fs::exists(root.Rules() / "70-zirareroz-trvxusb.rules"), c.rule) << name;
    if (c.earlierTraces) {
      EXPECT_EQ(tst::ReadFile(root.Rules() / "70-trvxusb.rules"), earlierRule) << name;
    }
    const std::string sub = IsWow64() ? "Amd64" : "I386";
    for (const std::string& file : {sub + "/trvxusb.sys", sub + "/trvxgen.sys", std::string("trvxusb.inf")}) {
      EXPECT_EQ(fs::exists(root.Cache() / file), c.cache) << name << ": " << file;
    }
    // What the maker's other product keeps stays as it was.
    EXPECT_EQ(tst::ReadFile(root.Rules() / "70-trvx0200.rules"), otherRule) << name;
    EXPECT_EQ(tst::ReadFile(root.Cache() / "I386/trvx0200.sys"), otherDriver) << name;
    EXPECT_TRUE(MapFolder(otherMaps)) << name;
    std::string values;
    std::wstring text;
    for (const auto& [key, value, shortName] :
         {std::tuple{kProductKey, L"InstallDir", "dir"}, std::tuple{kApplicationKey, L"InstallDir", "app"},
          std::tuple{L"Software\\Daviza\\Devices", L"UsbDeviceIds", "ids"}}) {
      if (ReadRegString(registry::HKEY_LOCAL_MACHINE, key, value, text)) values += (values.empty() ? "" : " ") + std::string(shortName);
    }
    EXPECT_EQ(values, c.values) << name;
    // Nor the keys that held them, with the security recorded for them.
    if (values.empty() && !c.earlierTraces) {
      for (const wchar_t* key : {L"Software\\Daviza\\Zirareroz", L"Software\\Daviza\\Applications",
                                 L"Software\\Daviza\\Devices", L".KeySecurity\\Software\\Daviza\\Zirareroz",
                                 L".KeySecurity\\Software\\Daviza\\Applications",
                                 L".KeySecurity\\Software\\Daviza\\Devices"}) {
        registry::HKEY k = nullptr;
        EXPECT_NE(registry::OpenKey(registry::HKEY_LOCAL_MACHINE, key, registry::KEY_READ, &k), 0u) << name;
        if (k != nullptr) registry::CloseKey(k);
      }
    }
    if (c.earlierTraces) {
      ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Devices", L"UsbDeviceIds", text);
      EXPECT_EQ(text, L"d1a5:0c07") << name;
    }
    std::string version = c.state;
    version = version.substr(version.find(' ') + 1);
    std::wstring finish = LoadText(c.finishText);
    const std::size_t place = finish.find(L"%1$@");
    if (place != std::wstring::npos) finish.replace(place, 4, FromUtf8(version));
    EXPECT_EQ(walk.finishText, finish) << name;
  }
}

// A display of the test's own, which it can take away as a broken X
// connection does.
class Display_t {
 public:
  Display_t() {
    int number[2];
    if (::pipe2(number, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, number[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("/usr/bin/Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("800x600x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(number[1]);
    // The number comes once the server takes clients.
    std::string text;
    pollfd p{number[0], POLLIN, 0};
    char buf[16];
    while (m_pid > 0 && text.find('\n') == std::string::npos &&
           tst::AwaitWhileWorking([&](int ms) { return ::poll(&p, 1, ms) == 1; }, tst::ChildrenWork())) {
      const ssize_t got = ::read(number[0], buf, sizeof buf);
      if (got <= 0) break;
      text.append(buf, static_cast<std::size_t>(got));
    }
    ::close(number[0]);
    if (text.find('\n') != std::string::npos) name = ":" + text.substr(0, text.find('\n'));
  }
  ~Display_t() { Break(); }
  Display_t(const Display_t&) = delete;
  Display_t& operator=(const Display_t&) = delete;
  void Break() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::string name;  // ":N", empty when no server came

 private:
  pid_t m_pid = -1;
};

// Setup ends while dpkg works: the terminal that started it is closed (a
// hang-up to its whole process group, as the terminal gives it), it is
// asked to end, it is killed, or its display goes away (the window system's
// library then ends the process at once). It ends while the product's
// configuration runs, or while the package's first script runs, before dpkg
// has read what it unpacks; a later Setup starts meanwhile. dpkg runs to its
// end all the same: its database is sound afterwards, and the product is the
// older or the new version, never half of one, nor none where dpkg was left
// alone. Setup, where it lives on, takes the signal as a cancel, then ends as
// the signal asked instead of showing its finish page. What a Setup that
// ended at once left of its own (the folder of the package's name, the copy
// of the older version) goes at the next Setup's start once dpkg is done.
TEST_F(SetupRealInstall, SetupEndingWhileDpkgWorksLeavesDpkgSound) {
  const struct {
    const char* end;  // "hangup", "terminate", "kill", "display"
    const char* at;   // the script that waits as Setup ends: "unpack" (the preinst), "configure"
    bool earlier;     // 1.0 installed before
    const char* state;
  } cases[] = {
      {"hangup", "configure", false, ""},                // taken out, as on a cancel
      {"hangup", "configure", true, "installed 2.0"},    // too late to go back
      {"terminate", "configure", false, ""},
      {"terminate", "configure", true, "installed 2.0"},
      {"display", "configure", false, "installed 2.0"},  // Setup is gone: dpkg finishes alone
      {"display", "configure", true, "installed 2.0"},
      {"terminate", "unpack", false, ""},
      {"terminate", "unpack", true, "installed 2.0"},
      {"kill", "unpack", false, "installed 2.0"},
      {"kill", "unpack", true, "installed 2.0"},
      {"display", "unpack", false, "installed 2.0"},
      {"display", "unpack", true, "installed 2.0"},
  };
  const char* store = std::getenv("DAVIZA_REGISTRY_DIR");
  ASSERT_NE(store, nullptr);
  int n = 0;
  for (const auto& c : cases) {
    const std::string end = c.end;
    const std::string name = end + " at " + c.at + (c.earlier ? " over 1.0" : "");
    std::unique_ptr<Display_t> display;
    if (end == "display") {
      display = std::make_unique<Display_t>();
      if (display->name.empty()) {
        ADD_FAILURE() << name << ": no virtual X server could be started";
        continue;
      }
    }
    test::DpkgRoot_t root(dir, "end" + std::to_string(n++));
    if (c.earlier) root.Dpkg("--install " + older);
    gate->Arm(std::string("block-") + c.at);

    // Setup as its own process, in a process group of its own as a
    // terminal's command is.
    tst::EnvChanges_t changes{{"ZR_SETUP_END_CHILD", dir.Path().string()},
                              {"ZR_SETUP_END_ROOT", root.Root().string()},
                              {"ZR_SETUP_END_STORE", std::string(store)},
                              {"QT_QPA_PLATFORM", display ? "xcb" : "offscreen"}};
    if (display) changes.emplace_back("DISPLAY", display->name);
    tst::Environment_t environment(changes);
    const std::string out = dir.Path("child-" + std::to_string(n)).string();
    // With the hang-up and the request to end at their defaults, as a
    // terminal's command has them, however this test program was started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    ASSERT_EQ(tst::StartThisProgram(child, "SetupEndChild.*", environment, out, &attributes), 0) << name;
    posix_spawnattr_destroy(&attributes);

    const std::string phase = gate->WaitReached(120000);
    if (phase != c.at) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      FAIL() << name << ": dpkg never reached the product's " << c.at << "\n" << tst::ReadFile(out);
    }
    int status = 0;
    const bool gone = end == "display" || end == "kill";
    if (gone) {
      // Gone before dpkg says another word.
      if (display) {
        display->Break();
      } else {
        ::kill(child, SIGKILL);
      }
      ASSERT_EQ(::waitpid(child, &status, 0), child) << name;
      if (display) {
        // The window system's library ended it, as on a user's desktop.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << name << ": " << status << "\n"
                                                                   << tst::ReadFile(out);
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << name << ": " << status;
      }
      // A later Setup's start, while dpkg still waits, leaves what dpkg reads.
      SetupStarts(root);
      gate->Release();
    } else {
      ::kill(end == "hangup" ? -child : child, end == "hangup" ? SIGHUP : SIGTERM);
      gate->Release();
      ASSERT_EQ(::waitpid(child, &status, 0), child) << name;
      // Setup lived on until the run was over, then ended as asked.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == (end == "hangup" ? SIGHUP : SIGTERM))
          << name << ": " << status << "\n"
          << tst::ReadFile(out);
    }
    // dpkg, on its own, is done once it lets go of its lock.
    const int lock = ::open((root.Root() / "var/lib/dpkg/lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0) << name;
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(lock, F_SETLKW, &whole) != 0 && errno == EINTR) {
    }
    ::close(lock);
    EXPECT_EQ(root.Audit(), "") << name << "\n" << tst::ReadFile(out);
    EXPECT_EQ(root.State("zirareroz"), c.state) << name;
    // The package began the record Setup could not: the next Setup takes
    // this install for one from before the record only over 1.0, which kept
    // none.
    if (gone) {
      EXPECT_TRUE(RecordBegun()) << name;
      EXPECT_EQ(RecordBegunOverAnEarlierVersion(), c.earlier) << name;
    }
    test::ForgetInstallKeys();
    // What a Setup that ended at once left goes at the next Setup's start;
    // one a running Setup holds stays, and so do a kept copy and what is not
    // Setup's.
    const fs::path work = root.Cache().parent_path();
    std::vector<fs::path> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work, ec)) {
      const std::string named = entry.path().filename().string();
      if (named.rfind("setup-", 0) == 0 || named.rfind("kept-", 0) == 0) left.push_back(entry.path());
    }
    if (!gone) {
      EXPECT_TRUE(left.empty()) << name << ": " << (left.empty() ? "" : left[0].string());
      continue;
    }
    // The package's name, and the older version's copy where there was one.
    if (left.size() != (c.earlier ? 2u : 1u)) {
      ADD_FAILURE() << name << ": " << left.size() << " folders of Setup's left";
      continue;
    }
    int copies = 0;
    for (const fs::path& folder : left) {
      EXPECT_TRUE(fs::is_symlink(folder / "zirareroz.deb") || fs::is_regular_file(folder / "zirareroz.deb"))
          << name << ": " << folder;
      copies += fs::is_regular_file(fs::symlink_status(folder / "zirareroz.deb"));
    }
    EXPECT_EQ(copies, c.earlier ? 1 : 0) << name;
    for (const char* other : {"setup-Hd34Ef/zirareroz.deb", "kept-Kp56Gh/zirareroz.deb", "setup-notes/zirareroz.deb",
                              "USB_Drivers/I386/trvx0200.sys"}) {
      Put(work / other, "kept\n");
    }
    const int held = ::open((work / "setup-Hd34Ef").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    SetupStarts(root);
    ::close(held);
    for (const fs::path& folder : left) EXPECT_FALSE(fs::exists(folder)) << name << ": " << folder;
    for (const char* other : {"setup-Hd34Ef/zirareroz.deb", "kept-Kp56Gh/zirareroz.deb", "setup-notes/zirareroz.deb",
                              "USB_Drivers/I386/trvx0200.sys"}) {
      EXPECT_TRUE(fs::exists(work / other)) << name << ": " << other;
    }
  }
}

// Setup as SetupEndingWhileDpkgWorksLeavesDpkgSound starts it: the program's
// own assembly, with Setup's own dpkg engine, walked to the install page.
ZR_CHILD_ROLE(SetupEndChild, ChildRoleWalksUntilItIsEnded, SetupRealInstall, SetupEndingWhileDpkgWorksLeavesDpkgSound);
TEST(SetupEndChild, ChildRoleWalksUntilItIsEnded) {
  const char* folder = std::getenv("ZR_SETUP_END_CHILD");
  if (folder == nullptr) GTEST_SKIP() << "run by SetupEndingWhileDpkgWorksLeavesDpkgSound";
  ::setenv("DAVIZA_REGISTRY_DIR", std::getenv("ZR_SETUP_END_STORE"), 1);
  test::EnsureQtApp();
  CDialogSK::SetDpiOverride(96);
  const fs::path dir(folder);
  DriverInstall_t drivers;
  // The driver folders of the root's machine, as a walk has them.
  const fs::path root(std::getenv("ZR_SETUP_END_ROOT"));
  fs::create_directories(root / "etc/udev/rules.d");
  fs::create_directories(root / "var/cache");
  OnTheRootsMachine(drivers, (dir / "setup/USB_Drivers").wstring(), root / "var/cache/Daviza/USB_Drivers",
                    root / "etc/udev/rules.d");
  NoReboot_t rebooter;
  YesBoxes_t boxes;
  CSetupApp::Options_t o;
  o.bootstrap = new CBootstrap({{"debian", "", "12"}, "/usr/bin/dpkg", &rebooter});
  o.dpkg = {"/usr/bin/dpkg", std::getenv("ZR_SETUP_END_ROOT"),
            {"--force-not-root", "--force-script-chrootless", "--log=/dev/null"}};
  o.drivers = &drivers;
  o.boxes = &boxes;
  o.moduleFolder = (dir / "setup").string() + "/";
  o.closeLauncher = false;
  o.runsAsRoot = [] { return true; };
  o.aptGet = "/nonexistent/apt-get";
  CSetupApp setupApp(o);
  ASSERT_TRUE(setupApp.InitInstance());
  Click(setupApp.Welcome()->Label(1015));
  Click(setupApp.Licence()->Check(1013));
  Click(setupApp.Licence()->Label(1003));  // the installation runs inside this click
}

// The names of an "ar" archive's members (a package file's parts), in order.
std::vector<std::string> ArchiveMembers(const std::string& bytes) {
  std::vector<std::string> names;
  if (bytes.compare(0, 8, "!<arch>\n") != 0) return names;
  std::size_t at = 8;
  while (at + 60 <= bytes.size()) {
    std::string name = bytes.substr(at, 16);
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty() && name.back() == '/') name.pop_back();
    names.push_back(name);
    const std::size_t size = std::strtoul(bytes.substr(at + 48, 10).c_str(), nullptr, 10);
    at += 60 + size + (size % 2);
  }
  return names;
}

// An upgrade first keeps a copy of the working version. It is made beside
// the page, which meanwhile says so on the screen and takes a cancel (the
// machine then stays as it was); it is packed without compression, as it
// lives for minutes; and it keeps the version's configuration files as
// such, so that an upgrade that fails puts them back as configuration
// files, with the administrator's changes.
TEST_F(SetupRealInstall, UpgradeKeepsACopyBesideALivePage) {
  // dpkg's tools as Setup finds them beside dpkg; the one that packs the
  // copy keeps it, and waits at the gate when told to.
  fs::create_directories(dir.Path("tools"));
  fs::create_symlink("/usr/bin/dpkg", dir.Path("tools/dpkg"));
  fs::create_symlink("/usr/bin/dpkg-query", dir.Path("tools/dpkg-query"));
  const std::string g = dir.Path("gate").string();
  const auto packer = dir.Write(
      "tools/dpkg-deb",
      "#!/bin/sh\ncase \" $* \" in *\" --build \"*)\n  echo \"$@\" > '" + dir.Path("copy-args").string() +
          "'\n  if [ \"$(cat '" + g + "/mode')\" = block-copy ]; then\n    echo copy > '" + g +
          "/reached'\n    read go < '" + g + "/go'\n  fi\n  /usr/bin/dpkg-deb \"$@\" || exit $?\n  for last; do :; done\n"
          "  cp \"$last\" '" + dir.Path("copy.deb").string() + "'\n  exit 0 ;;\nesac\nexec /usr/bin/dpkg-deb \"$@\"\n");
  ::chmod(packer.c_str(), 0755);
  dpkgProgram = dir.Path("tools/dpkg").string();

  const std::map<std::string, std::string> conffiles{{"conffiles", "/etc/tiny/zirareroz.conf\n"}};
  const std::map<std::string, std::string> conf{{"etc/tiny/zirareroz.conf", "speed=1\n"}};
  const std::string olderWithConf = builder->MakePackage("zirareroz", "1.0", conffiles, "", conf);
  std::map<std::string, std::string> scripts = conffiles;
  scripts.insert({{"preinst", gate->Script("unpack")}, {"postinst", gate->Script("configure")}});
  const std::string newerWithConf = builder->MakePackage("zirareroz", "2.0", scripts, "", conf);
  ASSERT_FALSE(olderWithConf.empty());
  ASSERT_FALSE(newerWithConf.empty());
  SetupPackage_t package(dir, newerWithConf);

  // A cancel while the copy is made. The page is looked at from its own
  // thread once the packer waits; the packer goes on once the page has
  // answered (or, should it never, after a while, so the test ends).
  {
    test::DpkgRoot_t root(dir, "copy-cancel");
    root.Dpkg("--install " + olderWithConf);
    ASSERT_EQ(root.Version("zirareroz"), "1.0");
    std::ofstream(root.Root() / "etc/tiny/zirareroz.conf", std::ios::trunc) << "speed=7\n";
    gate->Arm("block-copy");
    std::mutex mutex;
    std::condition_variable answer;
    bool copying = false, answered = false;
    std::thread packerWatch([&] {
      const bool reached = gate->WaitReached(60000) == "copy";
      std::unique_lock<std::mutex> lock(mutex);
      copying = reached;
      answer.wait_for(lock, std::chrono::seconds(30), [&] { return answered; });
      lock.unlock();
      gate->Release();
    });
    std::unique_ptr<PaintWatch_t> action;
    std::wstring drawnWhileCopying;
    int barMaximumWhileCopying = -1;
    QTimer look;
    look.setInterval(5);
    Walk_t walk;
    walk.started = [&](CSetupApp& app) {
      action = std::make_unique<PaintWatch_t>(app.InstallPage()->Label(1043));
      QObject::connect(&look, &QTimer::timeout, [&, page = app.InstallPage()] {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!copying || answered) return;
        drawnWhileCopying = action->drawn;
        barMaximumWhileCopying = qobject_cast<QProgressBar*>(page->Control(1046))->maximum();
        test::PostClick(page->Label(1042));
        answered = true;
        answer.notify_one();
      });
      look.start();
    };
    Walk(root, "", walk);
    packerWatch.join();
    look.stop();
    ASSERT_TRUE(walk.finished);
    EXPECT_EQ(drawnWhileCopying, LoadText(IDS_KEEPING_OLDER));
    EXPECT_EQ(barMaximumWhileCopying, 0);  // busy, no percentage
    // Asked as before dpkg, and taken: 1.0 stays as it was.
    EXPECT_TRUE(walk.boxes.Showed(235));
    EXPECT_EQ(root.State("zirareroz"), "installed 1.0");
    EXPECT_EQ(root.Audit(), "");
    EXPECT_EQ(walk.finishText, Fill(LoadText(IDS_CANCELLED_PRODUCT_STAYS), L"1.0"));
    // Packed, not compressed; with its configuration file; gone at the end.
    EXPECT_NE(tst::ReadFile(dir.Path("copy-args")).find("-Znone"), std::string::npos);
    const std::vector<std::string> members = ArchiveMembers(tst::ReadFile(dir.Path("copy.deb")));
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[2], "data.tar");
    EXPECT_EQ(test::CommandOutput("/usr/bin/dpkg-deb --info '" + dir.Path("copy.deb").string() + "' conffiles"),
              "/etc/tiny/zirareroz.conf\n");
    // With the folder made for it.
    EXPECT_FALSE(fs::exists(root.Cache().parent_path()));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root.Cache().parent_path(), ec)) {
      EXPECT_NE(entry.path().filename().string().rfind("setup-", 0), 0u) << entry.path();
    }
  }

  // An upgrade that fails puts the copy back: the configuration file is one
  // again, as the administrator left it.
  {
    test::DpkgRoot_t root(dir, "copy-back");
    root.Dpkg("--install " + olderWithConf);
    std::ofstream(root.Root() / "etc/tiny/zirareroz.conf", std::ios::trunc) << "speed=7\n";
    gate->Arm("fail-configure");
    Walk_t walk;
    Walk(root, "", walk);
    ASSERT_TRUE(walk.finished);
    EXPECT_EQ(root.State("zirareroz"), "installed 1.0");
    EXPECT_EQ(root.Audit(), "");
    EXPECT_EQ(tst::ReadFile(root.Root() / "etc/tiny/zirareroz.conf"), "speed=7\n");
    const std::string recorded =
        test::CommandOutput("/usr/bin/dpkg-query --root='" + root.Root().string() + "' -W -f='${Conffiles}' zirareroz");
    EXPECT_NE(recorded.find("/etc/tiny/zirareroz.conf "), std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("obsolete"), std::string::npos) << recorded;
    // Back, the copy has done its work.
    EXPECT_FALSE(fs::exists(root.Cache().parent_path()));
  }

  // An upgrade that fails, and whose older version then does not come back
  // either (its own script refuses now): the copy is the only way back, so
  // it stays, where a later Setup leaves it, and the finish page says where
  // it lies and how it goes back in.
  {
    const std::string g = dir.Path("gate").string();
    std::map<std::string, std::string> refusing = conffiles;
    refusing["preinst"] = "#!/bin/sh\nif [ \"$1\" = upgrade ] && [ \"$(cat '" + g +
                          "/mode')\" = fail-configure ]; then exit 1; fi\nexit 0\n";
    const std::string olderRefusing = builder->MakePackage("zirareroz", "1.0", refusing, "", conf);
    ASSERT_FALSE(olderRefusing.empty());
    test::DpkgRoot_t root(dir, "copy-kept");
    root.Dpkg("--install " + olderRefusing);
    ASSERT_EQ(root.Version("zirareroz"), "1.0");
    std::ofstream(root.Root() / "etc/tiny/zirareroz.conf", std::ios::trunc) << "speed=7\n";
    gate->Arm("fail-configure");
    Walk_t walk;
    Walk(root, "", walk);
    ASSERT_TRUE(walk.finished);
    const std::string state = root.State("zirareroz");
    ASSERT_EQ(state.rfind("installed ", 0), std::string::npos) << state;
    EXPECT_FALSE(walk.offersStart);
    const fs::path work = root.Cache().parent_path();
    std::vector<fs::path> kept;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work, ec)) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    const fs::path copy = kept[0] / "zirareroz.deb";
    EXPECT_EQ(kept[0].filename().string().rfind("kept-", 0), 0u) << kept[0];
    ASSERT_TRUE(fs::is_regular_file(copy));
    std::wstring finish = LoadText(IDS_FAILED_LEFT_UNFINISHED);
    finish.replace(finish.find(L"%1$@"), 4, FromUtf8(state.substr(state.find(' ') + 1)));
    std::wstring note = LoadText(IDS_OLDER_COPY_KEPT);
    note.replace(note.find(L"%1$@"), 4, L"1.0");
    for (std::size_t at; (at = note.find(L"%2$@")) != std::wstring::npos;) note.replace(at, 4, copy.wstring());
    for (std::size_t at; (at = note.find(L"%3$@")) != std::wstring::npos;) note.replace(at, 4, kept[0].wstring());
    EXPECT_EQ(walk.finishText, finish);
    EXPECT_EQ(walk.finishNote, note);
    // It names what is to be deleted once the copy is no longer needed.
    EXPECT_NE(walk.finishNote.find(L"delete the folder that holds it, " + kept[0].wstring()), std::wstring::npos);
    // A later Setup leaves it; from it the older version goes back in.
    SetupStarts(root);
    EXPECT_TRUE(fs::is_regular_file(copy));
    gate->Arm("");
    root.Dpkg("--install '" + copy.string() + "'");
    EXPECT_EQ(root.State("zirareroz"), "installed 1.0");
    EXPECT_EQ(root.Audit(), "");
    EXPECT_EQ(tst::ReadFile(root.Root() / "etc/tiny/zirareroz.conf"), "speed=7\n");
  }
}

// A product package whose dependencies the machine lacks, or whose
// maintainer script fails, on a fresh machine and over 1.0: dpkg's database
// is sound afterwards, the product is 1.0 or none, the box names each missing
// package (dpkg itself would only say "dependency problems"), and the finish
// page says what the machine holds. A library the machine has only for
// another architecture is missing too, as dpkg counts it. Where the system's
// package tool can serve, Setup asks it for the missing ones first, and goes
// on when it brought them, or shows its words when it could not. The tool
// upgrades a package whose configuration file the administrator changed
// without a question nobody could answer, and the packages it brought for the
// product alone, of which dpkg had no record, are marked as installed
// automatically; one the user had put there, even one left unpacked, stays
// theirs. Where the run stops before dpkg, Setup wrote nothing, and says it
// changed nothing only where the tool did not run.
TEST_F(SetupRealInstall, UnmetDependencyOrFailingScriptLeavesTheOlderVersionOrNone) {
  const std::string sound = builder->MakePackage("tiny-sound", "1.0", {{"conffiles", "/etc/tiny/sound.conf\n"}}, "",
                                                 {{"etc/tiny/sound.conf", "volume=1\n"}});
  const std::string newSound = builder->MakePackage("tiny-sound", "2.0", {{"conffiles", "/etc/tiny/sound.conf\n"}},
                                                    "", {{"etc/tiny/sound.conf", "volume=2\n"}});
  const std::string cups = builder->MakePackage("tiny-cups", "1.0");
  const std::string base = builder->MakePackage("tiny-base", "3.1", {}, "Provides: tiny-base-api (= 3)\n");
  const std::string needing = builder->MakePackage(
      "zirareroz", "2.0", {}, "Depends: tiny-sound (>= 2.0), tiny-base-api (>= 3), tiny-cups | tiny-printing\n");
  ASSERT_FALSE(needing.empty());
  // A library of two architectures, and a product that needs it.
  const std::string native = test::NativeArchitecture();
  const std::string foreign = native == "i386" ? "amd64" : "i386";
  const auto library = [&](const std::string& arch) {
    return builder->MakePackage("tiny-lib", "1.0", {}, "Architecture: " + arch + "\nMulti-Arch: same\n");
  };
  const std::string nativeLib = library(native);
  const std::string foreignLib = library(foreign);
  const std::string needingLib = builder->MakePackage("zirareroz", "2.0", {}, "Depends: tiny-lib\n");
  ASSERT_FALSE(needingLib.empty());
  const struct {
    bool earlier;
    const char* needs;  // "sound": tiny-sound and more; "library": tiny-lib, which the machine has for foreign alone; "" none, the configure script fails
    const char* apt;    // the package tool: "" none, "brings" them, "fails"
    bool cupsUnpacked;  // tiny-cups sat unpacked before, as the user left it
    const char* state;
    std::uint32_t finishText;
  } cases[] = {
      {false, "sound", "", false, "", kFailedInstallMessageId},
      {true, "sound", "", false, "installed 1.0", IDS_FAILED_PRODUCT_STAYS},
      {false, "", "", false, "", kFailedInstallMessageId},
      {true, "", "", false, "installed 1.0", IDS_FAILED_PRODUCT_STAYS},
      {false, "sound", "brings", false, "installed 2.0", 1026},
      {true, "sound", "brings", false, "installed 2.0", 1026},
      {false, "sound", "brings", true, "installed 2.0", 1026},
      {true, "sound", "fails", false, "installed 1.0", IDS_FAILED_PRODUCT_STAYS},
      {false, "library", "", false, "", kFailedInstallMessageId},
      {false, "library", "brings", false, "installed 2.0", 1026},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string apt = c.apt;
    const std::string needs = c.needs;
    const std::string name = std::string(needs.empty() ? "failing script" : "unmet dependency on " + needs) +
                             (c.earlier ? " over 1.0" : "") + (apt.empty() ? "" : ", package tool " + apt) +
                             (c.cupsUnpacked ? ", tiny-cups unpacked" : "");
    test::DpkgRoot_t root(dir, "deps" + std::to_string(n++));
    root.Dpkg("--install " + sound + " " + base);
    ASSERT_EQ(root.Version("tiny-base"), "3.1") << name;
    // The administrator's own setting, which the new version's file would replace.
    std::ofstream(root.Root() / "etc/tiny/sound.conf", std::ios::trunc) << "volume=9\n";
    if (c.earlier) root.Dpkg("--install " + older);
    if (c.cupsUnpacked) root.Dpkg("--unpack " + cups);
    // The library for the foreign architecture alone, as a 32-bit game leaves it.
    if (needs == "library") {
      root.Dpkg("--add-architecture " + foreign);
      root.Dpkg("--install " + foreignLib);
      ASSERT_EQ(root.Version("tiny-lib:" + foreign), "1.0") << name;
    }
    test::ForgetInstallKeys();
    // A stand-in for apt-get that notes its arguments and installs what a
    // machine's sources would give, passing on the options meant for dpkg,
    // or says it cannot; and one for apt-mark beside it.
    aptGet = "/nonexistent/apt-get";
    std::error_code ec;
    fs::remove(dir.Path("apt-args"), ec);
    fs::remove(dir.Path("apt-mark-args"), ec);
    if (!apt.empty()) {
      std::string dpkgCommand = "/usr/bin/dpkg --root='" + root.Root().string() + "'";
      for (const std::string& o : root.Settings().options) dpkgCommand += " " + o;
      const std::string brought = needs == "library" ? "'" + nativeLib + "'" : "'" + newSound + "' '" + cups + "'";
      const std::string tools = "apt-" + std::to_string(n);
      const auto script = dir.Write(
          tools + "/apt-get",
          "#!/bin/sh\necho \"$@ $DEBIAN_FRONTEND\" > '" + dir.Path("apt-args").string() + "'\n" +
              (apt == "brings" ? "options=\nfor a in \"$@\"; do case \"$a\" in Dpkg::Options::=*) options=\"$options "
                                 "${a#Dpkg::Options::=}\" ;; esac; done\n" +
                                     dpkgCommand + " $options --install " + brought + "\n"
                               : std::string("echo 'E: Unable to locate package tiny-cups' >&2\nexit 100\n")));
      ::chmod(script.c_str(), 0755);
      const auto mark = dir.Write(tools + "/apt-mark", "#!/bin/sh\necho \"$@\" > '" + dir.Path("apt-mark-args").string() + "'\n");
      ::chmod(mark.c_str(), 0755);
      aptGet = script.string();
    }
    gate->Arm(needs.empty() ? "fail-configure" : "");
    InstallState() = InstallState_t{};
    // A machine without the settings store: a run that installs nothing makes none.
    const fs::path storeDir = dir.Path("store-" + std::to_string(n));
    const tst::ScopedEnv_t freshStore("DAVIZA_REGISTRY_DIR", storeDir.c_str());
    Walk_t walk;
    {
      std::unique_ptr<SetupPackage_t> package;
      if (!needs.empty()) package = std::make_unique<SetupPackage_t>(dir, needs == "library" ? needingLib : needing);
      Walk(root, "", walk);
    }
    ASSERT_TRUE(walk.finished) << name;
    EXPECT_EQ(root.Audit(), "") << name;
    EXPECT_EQ(root.State("zirareroz"), c.state) << name;
    EXPECT_EQ(walk.offersStart, std::string(c.state).rfind("installed ", 0) == 0) << name;
    const std::wstring missing = needs == "library" ? L"tiny-lib" : L"tiny-sound (>= 2.0)\ntiny-cups | tiny-printing";
    const std::string names = needs == "library" ? "tiny-lib" : "tiny-sound tiny-cups";
    if (!apt.empty()) {
      // Asked first, naming what is missing; the tool gets the first of
      // each alternative, asks nothing and removes nothing.
      ASSERT_FALSE(walk.boxes.shown.empty()) << name;
      EXPECT_EQ(walk.boxes.shown[0], Fill(LoadText(IDS_INSTALL_PACKAGES_QUESTION), missing)) << name;
      // A changed configuration file stays as the administrator left it,
      // and a lock an automatic upgrade holds is waited for.
      EXPECT_EQ(tst::ReadFile(dir.Path("apt-args")),
                "install --yes --no-remove -o Dpkg::Use-Pty=0 -o Dpkg::Options::=--force-confdef -o "
                "Dpkg::Options::=--force-confold -o DPkg::Lock::Timeout=60 " + names + " noninteractive\n")
          << name;
    }
    if (apt == "brings") {
      EXPECT_EQ(walk.boxes.shown.size(), 1u) << name;
      if (needs == "library") {
        EXPECT_EQ(root.Version("tiny-lib:" + native), "1.0") << name;
        EXPECT_EQ(tst::ReadFile(dir.Path("apt-mark-args")), "auto tiny-lib\n") << name;
        continue;
      }
      EXPECT_EQ(root.Version("tiny-sound"), "2.0") << name;
      EXPECT_EQ(tst::ReadFile(root.Root() / "etc/tiny/sound.conf"), "volume=9\n") << name;
      // tiny-sound was there before: only tiny-cups came for the product,
      // unless the user had put it there already.
      if (c.cupsUnpacked) {
        EXPECT_FALSE(fs::exists(dir.Path("apt-mark-args"))) << name;
      } else {
        EXPECT_EQ(tst::ReadFile(dir.Path("apt-mark-args")), "auto tiny-cups\n") << name;
      }
      continue;
    }
    EXPECT_FALSE(fs::exists(dir.Path("apt-mark-args"))) << name;
    // Nothing of Setup's own before dpkg has done its part.
    std::wstring folder;
    EXPECT_FALSE(ReadRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", folder)) << name;
    EXPECT_FALSE(fs::exists(root.Rules() / "70-zirareroz-trvxusb.rules")) << name;
    // Not even the store a look into the machine's settings would make.
    EXPECT_FALSE(fs::exists(storeDir)) << name;
    ASSERT_EQ(walk.boxes.shown.size(), apt.empty() ? 1u : 2u) << name;
    const std::wstring& box = walk.boxes.shown.back();
    if (!needs.empty()) {
      // Each missing one as the package names it, and nothing it has.
      EXPECT_NE(box.find(missing + L"\n"), std::wstring::npos) << name;
      EXPECT_NE(box.find(L"sudo apt install " + FromUtf8(names)), std::wstring::npos) << name;
      EXPECT_EQ(box.find(L"tiny-base"), std::wstring::npos) << name;
      // The tool's own words, where it tried; where it did, it may have
      // changed the machine.
      EXPECT_EQ(box.find(L"E: Unable to locate package tiny-cups") != std::wstring::npos, apt == "fails") << name;
      EXPECT_EQ(box.find(L"changed nothing") != std::wstring::npos, apt.empty()) << name;
    } else {
      // dpkg's own words.
      EXPECT_NE(box.find(L"zirareroz"), std::wstring::npos) << name;
    }
    EXPECT_EQ(walk.finishText, Fill(LoadText(c.finishText), L"1.0")) << name;
  }
}

// The descriptors of this process open on files in memory of that name.
int MemoryFilesNamed(const std::string& name) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().rfind("/memfd:" + name + " ", 0) == 0) ++count;
  }
  return count;
}

// Setup given a folder (as "sudo zirareroz-setup /media/stick/") installs,
// as root, the package of that folder: the very bytes it read and checked,
// even where the file on the stick is swapped before dpkg runs. The copy it
// read them into is gone at the end, with nothing left on disk.
TEST_F(SetupRealInstall, DpkgInstallsTheVeryFileThatWasChecked) {
  test::DpkgRoot_t root(dir, "swapped");
  const fs::path onStick = dir.Path("stick/bin/zirareroz.deb");
  fs::create_directories(onStick.parent_path());
  fs::copy_file(dir.Path("setup/zirareroz.deb"), onStick);
  const std::string swapped = builder->MakePackage("zirareroz", "6.6", {}, "Depends: tiny-none\n",
                                                   {{"opt/Tiny/swapped", "swapped in\n"}});
  ASSERT_FALSE(swapped.empty());
  const int before = MemoryFilesNamed("package");
  Walk_t walk;
  walk.arguments = {dir.Path("stick").string() + "/"};
  walk.beforeDpkg = [&] { fs::copy_file(swapped, onStick, fs::copy_options::overwrite_existing); };
  Walk(root, "", walk);
  ASSERT_TRUE(walk.finished);
  EXPECT_EQ(tst::ReadFile(onStick), tst::ReadFile(swapped));  // swapped it was
  EXPECT_EQ(root.State("zirareroz"), "installed 2.0");
  EXPECT_FALSE(fs::exists(root.Root() / "opt/Tiny/swapped"));
  EXPECT_EQ(root.Audit(), "");
  EXPECT_TRUE(walk.boxes.shown.empty());
  EXPECT_EQ(MemoryFilesNamed("package"), before);

  // What dpkg says of a file it cannot read as a package names the file by
  // the package's name, not by a descriptor of Setup's.
  test::DpkgRoot_t broken(dir, "broken");
  dir.Write("stick/bin/zirareroz.deb", "no package at all\n");
  Walk_t refused;
  refused.arguments = walk.arguments;
  Walk(broken, "", refused);
  ASSERT_TRUE(refused.finished);
  EXPECT_EQ(broken.State("zirareroz"), "");
  ASSERT_EQ(refused.boxes.shown.size(), 1u);
  const std::wstring& said = refused.boxes.shown[0];
  EXPECT_NE(said.find(L"/zirareroz.deb"), std::wstring::npos) << ToUtf8(said);
  EXPECT_EQ(said.find(L"/proc/"), std::wstring::npos) << ToUtf8(said);
  EXPECT_EQ(said.find(L"/dev/fd/"), std::wstring::npos) << ToUtf8(said);
}

// A walk whose check fails while dpkg waits at the gate (here the folder for
// its pictures cannot be made) ends at once, as a failure, and dpkg with it.
TEST_F(SetupRealInstall, AWalkThatFailsWhileDpkgWaitsEndsAtOnce) {
  const std::string out = dir.Path("failing-walk").string();
  dir.Write("not-a-folder", "a file\n");
  tst::EnvChanges_t changes{{"ZR_WALK_MADE_TO_FAIL", "1"},
                            {"ZR_SCREENSHOT_DIR", dir.Path("not-a-folder/pictures").string()}};
  tst::Environment_t environment(changes);
  pid_t child = -1;
  ASSERT_EQ(tst::StartThisProgram(child, "SetupRealInstall.ChildRoleWalkMadeToFail", environment, out), 0);
  const int ends = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(ends, 0);
  pollfd p{ends, POLLIN, 0};
  // A walk takes seconds; a walk left at the gate, until ctest gives up.
  const bool ended = ::poll(&p, 1, 120000) == 1;
  ::close(ends);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(ended) << tst::ReadFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status << "\n" << tst::ReadFile(out);
  EXPECT_NE(tst::ReadFile(out).find("[  FAILED  ] SetupRealInstall.ChildRoleWalkMadeToFail"), std::string::npos)
      << tst::ReadFile(out);
}

// The walk AWalkThatFailsWhileDpkgWaitsEndsAtOnce makes fail.
ZR_CHILD_ROLE(SetupRealInstall, ChildRoleWalkMadeToFail, SetupRealInstall, AWalkThatFailsWhileDpkgWaitsEndsAtOnce);
TEST_F(SetupRealInstall, ChildRoleWalkMadeToFail) {
  if (std::getenv("ZR_WALK_MADE_TO_FAIL") == nullptr) GTEST_SKIP() << "run by AWalkThatFailsWhileDpkgWaitsEndsAtOnce";
  test::DpkgRoot_t root(dir, "failing");
  gate->Arm("block-configure");
  Walk_t walk;
  Walk(root, "", walk);
}

// Every program dpkg starts holds the package Setup checked (dpkg reads it
// through them), and none holds the lock of Setup's folder: one of them
// could let it go, and a later Setup's start take the folder from a Setup
// still at work. An upgrade, so that the older version's copy is there too.
TEST_F(SetupRealInstall, ProgramsDpkgStartsHoldThePackageAndNotSetupsLock) {
  test::DpkgRoot_t root(dir, "descriptors");
  root.Dpkg("--install " + older);
  const fs::path seen = dir.Path("descriptors-seen");
  const std::string looking = builder->MakePackage(
      "zirareroz", "3.0",
      {{"postinst", "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" + seen.string() + "'\nexit 0\n"}});
  SetupPackage_t package(dir, looking);
  Walk_t walk;
  Walk(root, "", walk);
  ASSERT_TRUE(walk.finished);
  ASSERT_EQ(root.State("zirareroz"), "installed 3.0");
  std::istringstream held(tst::ReadFile(seen));
  bool checked = false;
  for (std::string target; std::getline(held, target);) {
    checked = checked || target.rfind("/memfd:package", 0) == 0;
    const std::size_t slash = target.rfind('/');
    const std::string name = target.substr(slash + 1);
    EXPECT_FALSE(name.size() == 12 && name.rfind("setup-", 0) == 0) << target;
  }
  EXPECT_TRUE(checked) << tst::ReadFile(seen);
}

// Another program (an automatic upgrade) holds the package system as the
// run reaches dpkg, or reaches apt-get for a package the product needs: the
// page says that Setup waits for it, with a bar of unknown length, and a
// cancel meanwhile is asked as one before dpkg and ends the run at once,
// neither dpkg nor apt-get having started, while the other program still
// holds its lock.
TEST_F(SetupRealInstall, AWaitForAnotherProgramsLockIsSaidAndACancelEndsItAtOnce) {
  const std::string needing = builder->MakePackage("zirareroz", "2.0", {}, "Depends: tiny-none\n");
  ASSERT_FALSE(needing.empty());
  for (const bool beforeApt : {false, true}) {
    const std::string name = beforeApt ? "before apt-get" : "before dpkg";
    test::DpkgRoot_t root(dir, beforeApt ? "locked-apt" : "locked");
    const std::string lock = (root.Root() / "var/lib/dpkg/lock").string();
    std::ofstream(lock).flush();
    test::LockHolder_t other(lock);
    ASSERT_TRUE(other.Holds()) << name;
    std::unique_ptr<SetupPackage_t> package;
    aptGet = "/nonexistent/apt-get";
    if (beforeApt) {
      package = std::make_unique<SetupPackage_t>(dir, needing);
      const auto script = dir.Write("apt-locked/apt-get", "#!/bin/sh\necho \"$@\" > '" + dir.Path("apt-ran").string() + "'\n");
      ::chmod(script.c_str(), 0755);
      aptGet = script.string();
    }
    InstallState() = InstallState_t{};
    std::wstring statusWhileWaiting;
    int barMaximumWhileWaiting = -1;
    std::chrono::steady_clock::time_point clicked{};
    QTimer look;
    look.setInterval(5);
    Walk_t walk;
    walk.started = [&](CSetupApp& app) {
      QObject::connect(&look, &QTimer::timeout, [&, page = app.InstallPage()] {
        if (!statusWhileWaiting.empty() || page->Label(1018)->Text() != LoadText(IDS_WAITING_FOR_PACKAGE_LOCK)) return;
        statusWhileWaiting = page->Label(1018)->Text();
        barMaximumWhileWaiting = qobject_cast<QProgressBar*>(page->Control(1046))->maximum();
        clicked = std::chrono::steady_clock::now();
        test::PostClick(page->Label(1042));
      });
      look.start();
    };
    Walk(root, "", walk);
    const auto ended = std::chrono::steady_clock::now();
    look.stop();
    package.reset();
    aptGet = "/nonexistent/apt-get";
    ASSERT_TRUE(walk.finished) << name;
    EXPECT_EQ(statusWhileWaiting, LoadText(IDS_WAITING_FOR_PACKAGE_LOCK)) << name;
    EXPECT_EQ(barMaximumWhileWaiting, 0) << name;  // busy, no percentage
    // Asked as a cancel before dpkg, and taken at once, not once the minute
    // the wait would last has run out: before dpkg that end is told in a
    // box; before apt-get the cancel, looked at first, ends the run as
    // silently then as at once, so there the run's end after the click is
    // timed, a span of moments, not the whole walk's.
    EXPECT_EQ(walk.boxes.Showed(235), true) << name;
    EXPECT_FALSE(walk.boxes.Showed(IDS_CANCEL_AFTER_STEP_QUESTION)) << name;
    EXPECT_FALSE(walk.boxes.Showed(IDS_PACKAGE_SYSTEM_STILL_BUSY)) << name;
    EXPECT_LT(ended - clicked, std::chrono::seconds(50)) << name;
    EXPECT_EQ(walk.finishText, LoadText(IDS_CANCELLED_NOT_INSTALLED)) << name;
    EXPECT_TRUE(IsWindowsInstallerBusy((root.Root() / "var/lib/dpkg").string())) << name;
    EXPECT_FALSE(fs::exists(dir.Path("apt-ran"))) << name;
    other.Release();
    EXPECT_EQ(root.State("zirareroz"), "") << name;
    EXPECT_EQ(root.Audit(), "") << name;
    EXPECT_FALSE(fs::exists(dir.Path("rules/70-zirareroz-trvxusb.rules"))) << name;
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

// After Setup's install a purge of the product takes away what Setup and
// the product's own commands put beside it, as the product's removal script
// does it: the rule, the driver files and Setup's values in the settings for
// every user, the values the commands set there, and Setup's copies of the
// product that no running Setup holds. What the maker's other products keep
// stays as it was, in the keys and folders they share: their map folder
// (listed again by the command beside the product's), their unit id, a card
// programmer's rule, a driver file in the cache, the update key all the
// maker's products read, and a copy a running Setup holds. So does the
// product's rule, driver file, map folder or unit id where another product
// rewrote the file since, or records it as its own too. An install of an
// earlier version that kept no record, upgraded by Setup, is purged of its
// rule and driver files (in that version's text); the map folder and unit
// ids its commands then set stay, as do another product's it never
// recorded: nothing tells them apart. An install by dpkg alone begins the
// record, and Setup over it takes nothing of another product's for its own.
TEST_F(SetupRealInstall, PurgeTakesAwayWhatSetupPutThere) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  const std::string sub = IsWow64() ? "Amd64" : "I386";
  const std::string otherRule = "# Daviza USB Data Card Programmer, as another product installed it\n";
  const std::string otherDriver = "# Daviza USB Data Card Programmer (install)\n# version 1.4\n";
  const std::string rewrittenRule = "# Daviza USB GPS, as another product keeps it\n";
  const std::string rewrittenDriver = "# Daviza USB GPS (another product's)\n# version 9.1\n";
  const wchar_t* devices = L"Software\\Daviza\\Devices";
  // What another product records as its own, as this one does.
  const auto theirs = [](const wchar_t* kind, const std::wstring& name) {
    const std::wstring key = std::wstring(L"Software\\Daviza\\Kirnavel\\Added\\") + kind;
    registry::HKEY k = nullptr;
    ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, key, registry::KEY_ALL_ACCESS, &k), 0u);
    registry::CloseKey(k);
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, key, name, L""));
  };
  // A text as a build of an earlier version wrote it: other version lines,
  // other sums in a catalogue.
  const auto earlierBuild = [](const fs::path& file) {
    std::istringstream in(tst::ReadFile(file));
    std::string text;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# version ", 0) == 0) line = "# version 0.9";
      if (line.size() > 66 && line.compare(64, 2, "  ") == 0) line = std::string(64, 'f') + line.substr(64);
      text += line + "\n";
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  };
  const struct {
    const char* name;
    bool rewritten;         // another product wrote the rule and a driver file with its own text since
    bool recordedByOthers;  // another product records the rule, a driver file, the map folder and a unit id too
    bool beforeTheRecord;   // an earlier version, with no record, upgraded by Setup
    bool dpkgAlone;         // the product first installed by dpkg alone
    bool undigested;        // recorded without digests, the rule at the shared name, as an earlier
                            // version did, then Setup again
  } cases[] = {
      {"as Setup and the commands put it", false, false, false, false, false},
      {"rewritten by another product", true, false, false, false, false},
      {"recorded by another product too", false, true, false, false, false},
      {"an earlier version without a record, upgraded", false, false, true, false, false},
      {"installed by dpkg alone, then by Setup", false, false, false, true, false},
      {"recorded without digests, then Setup again", false, false, false, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DpkgRoot_t root(dir, "purge" + std::to_string(n++));
    test::ForgetInstallKeys();
    Put(root.Rules() / "70-trvx0200.rules", otherRule);
    Put(root.Cache() / "I386/trvx0200.sys", otherDriver);
    ASSERT_TRUE(MapFolder(L"/srv/Kirnavel/Maps", true));
    registry::HKEY key = nullptr;
    ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, devices, registry::KEY_ALL_ACCESS, &key), 0u);
    registry::CloseKey(key);
    ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, devices, L"UsbDeviceIds", L"0b0c:0d0e"));
    // Set for every user with the product's own commands, udev a stand-in.
    ::chmod(dir.Write("bin/udevadm", "#!/bin/sh\nexit 0\n").c_str(), 0755);
    const std::string commands = "DAVIZA_UDEV_RULES_DIR='" + root.Rules().string() + "' PATH='" +
                                 dir.Path("bin").string() + ":/usr/bin:/bin' /usr/bin/python3 '" ZR_SCRIPTS_DIR "/";
    std::wstring text;
    if (c.beforeTheRecord) {
      // The earlier version by its Setup, whose record is taken away; its
      // files as that build wrote them; the map folder and the unit ids as
      // its commands set them, each list replaced whole. The other product's
      // folder and unit id came later, recorded as its own.
      {
        SetupPackage_t package(dir, older);
        Walk_t earlier;
        Walk(root, "", earlier);
        ASSERT_TRUE(earlier.finished);
      }
      ASSERT_EQ(root.Version("zirareroz"), "1.0");
      ASSERT_TRUE(DeleteRegistryTree(registry::HKEY_LOCAL_MACHINE, kAddedKey));
      for (const auto& entry : fs::recursive_directory_iterator(root.Cache())) {
        if (entry.is_regular_file() && entry.path().filename() != "trvx0200.sys") earlierBuild(entry.path());
      }
      ASSERT_TRUE(MapFolder(L"/srv/Maps/Lotrena", true));
      ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, devices, L"UsbDeviceIds",
                                 L"2f1a:0003 d1a5:0c07 0b0c:0d0e"));
      // Its rule lay at the shared name, as it wrote it for those units.
      fs::remove(root.Rules() / "70-zirareroz-trvxusb.rules");
      std::string earlierRule = "# Daviza USB GPS\n# version 0.9\n";
      for (const char* product : {"2f1a\", ATTR{idProduct}==\"0003", "d1a5\", ATTR{idProduct}==\"0c07",
                                  "0b0c\", ATTR{idProduct}==\"0d0e"}) {
        earlierRule += std::string("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"") + product + "\", TAG+=\"uaccess\"\n";
      }
      Put(root.Rules() / "70-trvxusb.rules", earlierRule);
    }
    if (c.dpkgAlone) {
      root.Dpkg("--install '" + dir.Path("setup/zirareroz.deb").string() + "'");
      ASSERT_EQ(root.Version("zirareroz"), "2.0");
    }

    Walk_t walk;
    Walk(root, "", walk);
    ASSERT_TRUE(walk.finished);
    ASSERT_EQ(root.Version("zirareroz"), "2.0");
    if (!c.beforeTheRecord) {
      for (const char* setting : {"setting' --machine WebServer updates.example.invalid",
                                  "setting' --machine ServerPort 8080",
                                  "setting' --machine UpdatePublicKeyFile /srv/keys/update.pem",
                                  "setting' --machine MapFolders /srv/Kirnavel/Maps /srv/Maps/Lotrena",
                                  "usb-ids' --machine 0b0c:0d0e d1a5:0c07"}) {
        ASSERT_EQ(std::system((commands + setting).c_str()), 0) << setting;
      }
    } else {
      ASSERT_EQ(std::system((commands + "setting' --machine UpdatePublicKeyFile /srv/keys/update.pem").c_str()), 0);
    }
    if (c.undigested) {
      for (const wchar_t* kind : {kAddedRules, kAddedDriverFiles}) {
        std::vector<std::wstring> names;
        ASSERT_EQ(registry::OpenKey(registry::HKEY_LOCAL_MACHINE, std::wstring(kAddedKey) + L"\\" + kind,
                                    registry::KEY_READ, &key), 0u);
        std::wstring name;
        for (std::uint32_t i = 0; registry::EnumValue(key, i, name) == 0; ++i) names.push_back(name);
        registry::CloseKey(key);
        ASSERT_FALSE(names.empty());
        for (const std::wstring& each : names) ASSERT_TRUE(RecordAdded(kind, each));
      }
      // An earlier version kept its rule at the shared name, recorded
      // without a digest: taken over where it is exactly that version's.
      fs::rename(root.Rules() / "70-zirareroz-trvxusb.rules", root.Rules() / "70-trvxusb.rules");
      ForgetAdded(kAddedRules, L"70-zirareroz-trvxusb.rules");
      ASSERT_TRUE(RecordAdded(kAddedRules, L"70-trvxusb.rules"));
      Walk_t again;
      Walk(root, "", again);
      ASSERT_TRUE(again.finished);
    }
    ASSERT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, devices, L"UsbDeviceIds", text));
    ASSERT_EQ(text, c.beforeTheRecord ? L"2f1a:0003 d1a5:0c07 0b0c:0d0e" : L"2f1a:0003 0b0c:0d0e d1a5:0c07");
    ASSERT_TRUE(fs::exists(root.Rules() / "70-zirareroz-trvxusb.rules"));
    ASSERT_TRUE(fs::exists(root.Cache() / sub / "trvxusb.sys"));
    if (c.rewritten) {
      Put(root.Rules() / "70-zirareroz-trvxusb.rules", rewrittenRule);
      Put(root.Cache() / sub / "trvxusb.sys", rewrittenDriver);
    }
    if (c.recordedByOthers) {
      theirs(kAddedRules, L"70-zirareroz-trvxusb.rules");
      theirs(kAddedDriverFiles, FromUtf8(sub + "/trvxusb.sys"));
      theirs(kAddedMapFolders, L"/srv/Maps/Lotrena");
      theirs(kAddedUnitIds, L"d1a5:0c07");
    }
    // Copies Setup kept of an earlier version: one a Setup that ended left, one
    // kept after a failed upgrade, one a running Setup holds.
    const fs::path work = root.Cache().parent_path();
    for (const char* copy : {"setup-Ab12Cd", "kept-Kp56Gh", "setup-Hd34Ef"}) Put(work / copy / "zirareroz.deb", "a copy\n");
    const int held = ::open((work / "setup-Hd34Ef").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    root.Dpkg("--remove zirareroz");
    EXPECT_TRUE(fs::exists(root.Rules() / "70-zirareroz-trvxusb.rules"));  // a removal keeps settings
    const std::string purged = root.Dpkg("--purge zirareroz");
    ::close(held);
    // What it keeps because it changed, it says.
    EXPECT_EQ(purged.find("70-zirareroz-trvxusb.rules stays: it was changed since the product wrote it") != std::string::npos,
              c.rewritten)
        << purged;
    EXPECT_EQ(root.Audit(), "");
    EXPECT_EQ(root.State("zirareroz"), "");
    // The product's own, unless another product wrote it since or records it too.
    const bool kept = c.rewritten || c.recordedByOthers;
    EXPECT_EQ(fs::exists(root.Rules() / "70-zirareroz-trvxusb.rules"), kept);
    EXPECT_EQ(fs::exists(root.Cache() / sub / "trvxusb.sys"), kept);
    if (c.rewritten) {
      EXPECT_EQ(tst::ReadFile(root.Rules() / "70-zirareroz-trvxusb.rules"), rewrittenRule);
      EXPECT_EQ(tst::ReadFile(root.Cache() / sub / "trvxusb.sys"), rewrittenDriver);
    }
    // An earlier version's rule at the shared name was taken over.
    EXPECT_FALSE(fs::exists(root.Rules() / "70-trvxusb.rules"));
    EXPECT_FALSE(fs::exists(root.Cache() / sub / "trvxgen.sys"));
    EXPECT_FALSE(fs::exists(root.Cache() / "trvxusb.inf"));
    EXPECT_FALSE(fs::exists(work / "setup-Ab12Cd"));
    EXPECT_FALSE(fs::exists(work / "kept-Kp56Gh"));
    for (const auto& [path, name] : {std::pair{kProductKey, L"InstallDir"}, std::pair{kApplicationKey, L"InstallDir"},
                                     std::pair{kProductKey, L"WebServer"}, std::pair{kProductKey, L"ServerPort"}}) {
      EXPECT_FALSE(ReadRegString(registry::HKEY_LOCAL_MACHINE, path, name, text)) << name;
    }
    for (const wchar_t* path : {kProductKey, kApplicationKey, L".KeySecurity\\Software\\Daviza\\Zirareroz"}) {
      EXPECT_NE(registry::OpenKey(registry::HKEY_LOCAL_MACHINE, path, registry::KEY_READ, &key), 0u) << path;
    }
    // Where the commands' lists were set before any record, nothing tells
    // them from another product's: they stay.
    EXPECT_EQ(MapFolder(L"/srv/Maps/Lotrena"), c.recordedByOthers || c.beforeTheRecord);
    // The maker's other product's, and the maker's own.
    EXPECT_EQ(tst::ReadFile(root.Rules() / "70-trvx0200.rules"), otherRule);
    EXPECT_EQ(tst::ReadFile(root.Cache() / "I386/trvx0200.sys"), otherDriver);
    EXPECT_TRUE(fs::exists(work / "setup-Hd34Ef/zirareroz.deb"));
    EXPECT_TRUE(MapFolder(L"/srv/Kirnavel/Maps"));
    EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, devices, L"UsbDeviceIds", text));
    EXPECT_EQ(text, c.beforeTheRecord ? L"2f1a:0003 d1a5:0c07 0b0c:0d0e"
                    : c.recordedByOthers ? L"0b0c:0d0e d1a5:0c07"
                                         : L"0b0c:0d0e");
    EXPECT_TRUE(ReadRegString(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", L"UpdatePublicKeyFile", text));
    EXPECT_EQ(text, L"/srv/keys/update.pem");
    if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza", registry::KEY_ALL_ACCESS, &key) == 0) {
      registry::DeleteValue(key, L"UpdatePublicKeyFile");
      registry::CloseKey(key);
    }
  }
  test::ForgetInstallKeys();
}

}  // namespace
