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
  };
  // Walks welcome → licence → install → finish in a new Setup; cancels at
  // the moment named ("", "before", "unpack", "configure", "after").
  void Walk(test::DpkgRoot_t& root, const std::string& cancelAt, Walk_t& walk) {
    Engine_t engine(root.Settings());
    CSetupApp* app = nullptr;
    const auto cancel = [&] { Click(app->InstallPage()->Label(1042)); };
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
    bool released = false;
    engine.idle = [&] {
      QCoreApplication::processEvents();
      if (released) return;
      const std::string phase = gate->Reached();
      if (phase.empty()) return;
      walk.cancelTextWhileDpkgWorks = app->InstallPage()->Label(1042)->Text();
      if (phase == cancelAt) cancel();
      if (cancelAt.empty() && phase == "configure") Shot(*app->InstallPage(), "real-install");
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
    CSetupApp setupApp(o);
    app = &setupApp;
    ASSERT_TRUE(setupApp.InitInstance());
    ASSERT_TRUE(setupApp.Welcome()->isVisible());
    Click(setupApp.Welcome()->Label(1015));
    ASSERT_TRUE(setupApp.Licence()->isVisible());
    Click(setupApp.Licence()->Check(1013));
    Click(setupApp.Licence()->Label(1003));  // the installation runs inside this click
    walk.finished = setupApp.Finish()->isVisible();
    walk.offersStart = setupApp.Finish()->Check(1019)->GetCheck() == 1;
    if (cancelAt.empty()) Shot(*setupApp.Finish(), "real-finish");
  }
  void Shot(QWidget& page, const char* name) {
    const QImage image = page.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const char* keep = std::getenv("ZR_SCREENSHOT_DIR");
    const fs::path folder = keep ? fs::path(keep) : fs::path(ZR_SCREENSHOT_DIR);
    fs::create_directories(folder);
    EXPECT_TRUE(image.save(QString::fromStdString((folder / (std::string("setup-") + name + ".png")).string())));
  }

  tst::TempDir_t dir;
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

TEST_F(SetupRealInstall, CancelOrFailureAtEachMomentLeavesDpkgSound) {
  const struct {
    const char* cancelAt;  // "" no cancel
    const char* mode;      // of the package's maintainer scripts
    bool earlier;          // version 1.0 installed before
    const char* version;   // installed afterwards, "" none
    bool offersStart, tooLate;
  } cases[] = {
      {"before", "", false, "", false, false},
      {"unpack", "block-unpack", false, "", false, false},
      {"configure", "block-configure", false, "", false, false},
      {"after", "", false, "", false, false},
      {"", "fail-unpack", false, "", false, false},
      {"", "fail-configure", false, "", false, false},
      {"before", "", true, "1.0", false, false},
      {"unpack", "block-unpack", true, "2.0", true, true},
      {"configure", "block-configure", true, "2.0", true, true},
      {"after", "", true, "2.0", true, true},
      {"", "fail-unpack", true, "1.0", false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = std::string(c.cancelAt) + "/" + c.mode + (c.earlier ? " over 1.0" : "");
    test::DpkgRoot_t root(dir, "root" + std::to_string(n++));
    if (c.earlier) {
      root.Dpkg("--install " + older);
      ASSERT_EQ(root.Version("zirareroz"), "1.0") << name;
    }
    gate->Arm(c.mode);
    InstallState() = InstallState_t{};
    Walk_t walk;
    Walk(root, c.cancelAt, walk);
    ASSERT_TRUE(walk.finished) << name;
    EXPECT_EQ(root.Audit(), "") << name;
    EXPECT_EQ(root.Version("zirareroz"), c.version) << name;
    EXPECT_EQ(walk.offersStart, c.offersStart) << name;
    EXPECT_EQ(walk.boxes.Showed(IDS_CANCEL_TOO_LATE), c.tooLate) << name;
    // Once the product's dpkg has begun, the question says the cancel waits
    // for its end (dpkg's last moment included).
    const bool duringDpkg = std::string(c.cancelAt) == "unpack" || std::string(c.cancelAt) == "configure" ||
                            std::string(c.cancelAt) == "after";
    EXPECT_EQ(walk.boxes.Showed(IDS_CANCEL_AFTER_STEP_QUESTION), duringDpkg) << name;
    EXPECT_EQ(walk.boxes.Showed(235), std::string(c.cancelAt) == "before") << name;
  }
}

// After Setup's install a purge of the product takes away what Setup put
// beside it: the udev rule, the driver files it keeps and its values in the
// settings for every user. The product's removal script does that, so the
// package of the test carries it. The walk's folders are the test's own;
// what Setup wrote there is moved to the places it has on a machine.
TEST_F(SetupRealInstall, PurgeTakesAwayWhatSetupPutThere) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 here";
  test::DpkgRoot_t root(dir, "root");
  const std::string product =
      builder->MakePackage("zirareroz", "3.0", {{"postrm", tst::ReadFile(ZR_PRODUCT_POSTRM)}});
  ASSERT_FALSE(product.empty());
  fs::copy_file(product, dir.Path("setup/zirareroz.deb"), fs::copy_options::overwrite_existing);
  Walk_t walk;
  Walk(root, "", walk);
  ASSERT_TRUE(walk.finished);
  ASSERT_EQ(root.Version("zirareroz"), "3.0");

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
  ASSERT_EQ(rows("SELECT name FROM vals WHERE fold IN ('installdir', 'usbdeviceids') ORDER BY name"),
            "InstallDir\nInstallDir\nUsbDeviceIds\n");

  root.Dpkg("--remove zirareroz");
  EXPECT_TRUE(fs::exists(rules / "70-trvxusb.rules"));  // a removal keeps settings
  root.Dpkg("--purge zirareroz");
  EXPECT_EQ(root.Audit(), "");
  EXPECT_FALSE(fs::exists(rules / "70-trvxusb.rules"));
  EXPECT_FALSE(fs::exists(root.Root() / "var/cache/Daviza"));
  EXPECT_FALSE(fs::exists(root.Root() / "etc/Daviza")) << rows("SELECT name FROM keys") << rows("SELECT name FROM vals");
}

}  // namespace
