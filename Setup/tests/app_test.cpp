// Setup's start-up: the system classes, the engine check (and Setup's end
// without a usable dpkg), the restart through its service, one Setup at a
// time, the welcome page shown, and the services the run reaches installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ChildRole.h"
#include "DpkgRoot.h"
#include "DriverInstall.h"
#include "registry_testing.h"

#include "Resources.h"
#include "SetupApp.h"
#include "ScriptedEngine.h"
#include "System.h"
#include "TempDir.h"
#include "WIN_Module.h"
#include "tests/QtApp.h"

using namespace setup;

namespace {

TEST(SetupStart, OsClassOfTheRelease) {
  struct Case_t {
    OsRelease_t release;
    int osClass;
  } cases[] = {
      {{"", "", ""}, 0},                       // no release file
      {{"fedwin", "rhelix", "39"}, 0},         // outside the family
      {{"debian", "", "9"}, 10},
      {{"debian", "", "10"}, 10},
      {{"debian", "", "11"}, 12},
      {{"debian", "", "12"}, 13},
      {{"debian", "", "13"}, 13},
      {{"debian", "", ""}, 11},                // testing has no number
      {{"kivadu", "debian", "24.04"}, 11},     // a derivative
      {{"kivadu", "mintish debian", "7"}, 11},
      {{"kivadu", "debianish", "7"}, 0},       // a word, not a member
  };
  for (const Case_t& c : cases) {
    EXPECT_EQ(GetOsClass(c.release), c.osClass) << c.release.id << " " << c.release.idLike << " " << c.release.versionId;
  }
  tst::TempDir_t dir;
  const auto file = dir.Write("os-release", "# comment\nID=debian\nVERSION_ID=\"12\"\nID_LIKE='x y'\n");
  const OsRelease_t r = ReadOsRelease(file.string());
  EXPECT_EQ(r.id, "debian");
  EXPECT_EQ(r.versionId, "12");
  EXPECT_EQ(r.idLike, "x y");
  EXPECT_EQ(GetOsClass(ReadOsRelease(dir.Path("none").string())), 0);
}

class CountingRebooter_t : public Rebooter_t {
 public:
  int calls = 0;
  bool answer = true;
  bool Reboot() override {
    ++calls;
    return answer;
  }
};

TEST(SetupStart, BootstrapLooksForDpkgAndRestartsThroughItsService) {
  tst::TempDir_t dir;
  const auto dpkg = dir.Write("dpkg", "#!/bin/sh\necho \"Debian 'dpkg' package management program version 1.21.22 (amd64).\"\n");
  ::chmod(dpkg.c_str(), 0755);
  CountingRebooter_t rebooter;
  CBootstrap bootstrap({{"debian", "", "12"}, dpkg.string(), &rebooter});
  EXPECT_EQ(bootstrap.OsClass(), 13);
  EXPECT_FALSE(bootstrap.InstallerPresent());
  bootstrap.InstallWindowsInstaller();
  EXPECT_TRUE(bootstrap.InstallerPresent());
  EXPECT_EQ(bootstrap.InstallerVersion(), (1u << 16) | 21u);
  EXPECT_TRUE(bootstrap.InstallerUsable());
  EXPECT_FALSE(bootstrap.IsRebootNeeded());  // nothing was installed beforehand
  EXPECT_TRUE(bootstrap.Reboot());
  rebooter.answer = false;
  EXPECT_FALSE(bootstrap.Reboot());
  EXPECT_EQ(rebooter.calls, 2);

  CBootstrap missing({{}, dir.Path("none").string(), &rebooter});
  missing.InstallWindowsInstaller();
  EXPECT_FALSE(missing.InstallerPresent());
  EXPECT_EQ(missing.InstallerVersion(), 0u);
  EXPECT_FALSE(missing.InstallerUsable());
}

// A dpkg that reports the given version, or none at all when it is empty.
std::string FakeDpkg(const tst::TempDir_t& dir, const std::string& version) {
  if (version.empty()) return dir.Path("no-dpkg").string();
  const auto dpkg = dir.Write("dpkg-" + version, "#!/bin/sh\necho \"Debian 'dpkg' package management program version " +
                                                     version + " (amd64).\"\n");
  ::chmod(dpkg.c_str(), 0755);
  return dpkg.string();
}

TEST(SetupStart, TextsFromTheCatalogueElseBuiltIn) {
  // Every text the pages and the run ask for exists in the built-in table.
  std::vector<std::uint32_t> ids = {101, 131, 132, 136, 137, 138, 139, 153, 158, 159, 161, 162,
                                    170, 171, 180, 188, 194, 195, 196, 208, 1026};
  for (std::uint32_t id = 214; id <= 239; ++id) ids.push_back(id);
  for (std::uint32_t id : ids) EXPECT_FALSE(LoadText(id).empty()) << id;
  EXPECT_NE(LoadText(230).find(L"%1$@"), std::wstring::npos);  // the file name's place
  std::string_view data;
  for (std::uint32_t id : {135u, 209u, 188u, 212u}) EXPECT_TRUE(LoadResource("DIALOG", id, data)) << id;
  EXPECT_TRUE(LoadResource("BITMAP", 1301, data));
  EXPECT_TRUE(LoadResource("BITMAP", 218, data));
  EXPECT_TRUE(LoadResource("ICON", 195, data));

  // A catalogue of the program's own version replaces texts id by id.
  std::string version;
  ASSERT_TRUE(rsc::ReadVersionBlock(rsc::ModuleFileName(rsc::ProgramModule()), version));
  tst::TempDir_t dir;
  const auto catalogue = [&](const std::string& name, const std::string& versionBlock) {
    return rsc::LoadCatalogue(dir.Write(name, "ZIRAREROZ-CATALOGUE 1\n[VERSION]\n" + versionBlock +
                                                  "[STRING]\n131\tWeiter >\n208\tWillkommen\n")
                                  .string());
  };
  const rsc::Module_t* other = catalogue("old.cat", "FileVersion=0.9.0.0\n");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(UseLanguageCatalogue(other));
  EXPECT_EQ(LoadText(131), L"Next >");
  const rsc::Module_t* same = catalogue("same.cat", version);
  ASSERT_NE(same, nullptr);
  EXPECT_TRUE(UseLanguageCatalogue(same));
  EXPECT_EQ(LoadText(131), L"Weiter >");
  EXPECT_EQ(LoadText(132), L"Cancel");  // not in the catalogue: built in
  EXPECT_TRUE(UseLanguageCatalogue(nullptr));
  EXPECT_EQ(LoadText(131), L"Next >");
  // No catalogue beside a program of that name.
  EXPECT_EQ(FindLanguageCatalogue(dir.WPath("other-program")), nullptr);
}

class NullBoxes_t : public MessageBoxes_t {
 public:
  std::vector<std::wstring> shown;
  std::vector<std::pair<std::wstring, unsigned>> titles;  // caption and style of each
  int Show(const std::wstring& text, const std::wstring& caption, unsigned style) override {
    shown.push_back(text);
    titles.emplace_back(caption, style);
    return IDOK;
  }
};

TEST(SetupStart, OneSetupAtATimeShowsTheWelcomePage) {
  test::EnsureQtApp();
  tst::TempDir_t dir;
  setup::test::ScriptedEngine_t engine;
  NullBoxes_t boxes;
  CountingRebooter_t rebooter;
  const auto options = [&](std::vector<std::string> arguments) {
    CSetupApp::Options_t o;
    o.arguments = std::move(arguments);
    o.bootstrap = new CBootstrap({{}, FakeDpkg(dir, "1.21.22"), &rebooter});
    o.engine = &engine;
    o.boxes = &boxes;
    o.moduleFolder = dir.Path().string() + "/";
    o.closeLauncher = false;
    o.runsAsRoot = [] { return true; };
    return o;
  };
  {
    CSetupApp first(options({" ReStart "}));
    ASSERT_TRUE(first.InitInstance());
    ASSERT_NE(first.Welcome(), nullptr);
    EXPECT_TRUE(first.Welcome()->isVisible());
    EXPECT_FALSE(first.Licence()->isVisible());
    EXPECT_TRUE(first.Controller()->HasPage(4));
    EXPECT_TRUE(first.Finish()->LaunchFlag());
    EXPECT_EQ(first.Welcome()->windowTitle(), QString("Daviza Zirareroz"));

    // A second one says that Setup runs already, and ends without a page.
    boxes.shown.clear();
    auto* second = new CSetupApp(options({}));
    EXPECT_FALSE(second->InitInstance());
    EXPECT_EQ(second->ExitCode(), 1);
    EXPECT_EQ(second->Welcome(), nullptr);
    EXPECT_EQ(second->Controller(), nullptr);
    EXPECT_EQ(boxes.shown, std::vector<std::wstring>{LoadText(IDS_ALREADY_RUNNING)});
    delete second;
  }
  // Once the first has gone, the next one runs.
  CSetupApp third(options({}));
  ASSERT_TRUE(third.InitInstance());
  EXPECT_FALSE(third.Finish()->LaunchFlag());
}

// Without dpkg, or with one older than Setup needs, Setup says so and ends
// before any page.
TEST(SetupStart, WithoutAUsableDpkgSetupSaysSoAndEnds) {
  test::EnsureQtApp();
  tst::TempDir_t dir;
  setup::test::ScriptedEngine_t engine;
  CountingRebooter_t rebooter;
  const struct {
    const char* version;  // "" none
    bool runs;
  } cases[] = {{"", false}, {"1.16.12", false}, {"1.17.0", true}, {"1.22.6", true}};
  for (const auto& c : cases) {
    NullBoxes_t boxes;
    CSetupApp::Options_t o;
    o.bootstrap = new CBootstrap({{"debian", "", "12"}, FakeDpkg(dir, c.version), &rebooter});
    o.engine = &engine;
    o.boxes = &boxes;
    o.moduleFolder = dir.Path().string() + "/";
    o.closeLauncher = false;
    o.runsAsRoot = [] { return true; };
    CSetupApp app(o);
    EXPECT_EQ(app.InitInstance(), c.runs) << c.version;
    EXPECT_EQ(app.ExitCode(), c.runs ? 0 : 1) << c.version;
    EXPECT_EQ(app.Welcome() != nullptr, c.runs) << c.version;
    EXPECT_EQ(boxes.shown, c.runs ? std::vector<std::wstring>{} : std::vector<std::wstring>{LoadText(IDS_NO_PACKAGE_SYSTEM)})
        << c.version;
  }
}

// The program's own assembly: every service the installation run reaches is
// installed, dpkg's settings reach both the engine and the removal, and the
// driver step installs from "USB_Drivers" beside Setup.
TEST(SetupStart, TheRunsServicesAreInstalledAsMainDoes) {
  test::EnsureQtApp();
  tst::TempDir_t dir;
  NullBoxes_t boxes;
  CountingRebooter_t rebooter;
  CSetupApp::Options_t o;
  o.bootstrap = new CBootstrap({{"debian", "", "12"}, FakeDpkg(dir, "1.21.22"), &rebooter});
  o.boxes = &boxes;
  o.moduleFolder = dir.Path().string() + "/";
  o.closeLauncher = false;
  o.dpkg = {"/usr/bin/dpkg", dir.Path("root").string(), {"--force-not-root"}};
  o.runsAsRoot = [] { return true; };
  CSetupApp app(o);
  ASSERT_TRUE(app.InitInstance());
  const InstallEnvironment_t& env = app.Environment();
  auto* dpkg = dynamic_cast<DpkgInstallerEngine_t*>(env.engine);
  ASSERT_NE(dpkg, nullptr);
  EXPECT_EQ(dpkg->Settings().root, dir.Path("root").string());
  EXPECT_EQ(env.dpkg.root, dir.Path("root").string());
  EXPECT_EQ(env.aptGet, "");  // apt cannot serve a root of its own
  EXPECT_NE(env.launcher, nullptr);
  EXPECT_EQ(env.moduleFolder, o.moduleFolder);
  for (const bool set : {static_cast<bool>(env.messageBox), static_cast<bool>(env.finish),
                         static_cast<bool>(env.requestReboot), static_cast<bool>(env.installDrivers),
                         static_cast<bool>(env.noteDrivers)}) {
    EXPECT_TRUE(set);
  }
  // The copy of an older version is kept in Setup's own folder, which only root changes.
  EXPECT_EQ(env.workFolder, "/var/cache/Daviza");
  EXPECT_EQ(env.workOwner, 0u);
  EXPECT_TRUE(static_cast<bool>(app.Controller()->endBySignal));
  EXPECT_NE(app.InstallPage()->environment, nullptr);
  ASSERT_NE(app.Finish()->launcher, nullptr);
  // A document no opener may show for the user: a box names its path.
  ASSERT_TRUE(static_cast<bool>(app.Finish()->launcher->showPath));
  app.Finish()->launcher->showPath("/opt/Daviza/Zirareroz/zirareroz.html");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].find(L"as root, with no user behind it"), std::wstring::npos);
  EXPECT_NE(boxes.shown[0].find(L": /opt/Daviza/Zirareroz/zirareroz.html"), std::wstring::npos);
  // The user the program is started for: the one behind sudo or pkexec.
  EXPECT_FALSE(static_cast<bool>(app.Finish()->launcher->user));
  // The driver step's boxes bear Setup's name too; their kind is the icon.
  boxes.titles.clear();
  ASSERT_TRUE(static_cast<bool>(app.Drivers().showError));
  app.Drivers().showError(L"a rule not written", L"Error");
  app.Drivers().showError(L"a setting not written", L"Warning");
  EXPECT_EQ(boxes.titles, (std::vector<std::pair<std::wstring, unsigned>>{{L"Daviza Zirareroz", MB_ICONERROR},
                                                                          {L"Daviza Zirareroz", MB_ICONWARNING}}));
  // The system's rules folder and the root-only cache, never written here.
  const DriverInstall_t& drivers = app.Drivers();
  EXPECT_EQ(drivers.folders.package, dir.WPath("USB_Drivers"));
  EXPECT_EQ(drivers.folders.system, L"/etc/udev/rules.d");
  EXPECT_EQ(drivers.folders.cache, L"/var/cache/Daviza/USB_Drivers");
  EXPECT_NE(drivers.questions, nullptr);
  EXPECT_TRUE(static_cast<bool>(drivers.run));
}

// Without root dpkg changes nothing: Setup says how to start it before any
// page, rather than dpkg once every page is done, and ends with 1.
TEST(SetupStart, WithoutRootSetupSaysSoAndEnds) {
  test::EnsureQtApp();
  tst::TempDir_t dir;
  setup::test::ScriptedEngine_t engine;
  CountingRebooter_t rebooter;
  NullBoxes_t boxes;
  CSetupApp::Options_t o;
  o.bootstrap = new CBootstrap({{"debian", "", "12"}, FakeDpkg(dir, "1.21.22"), &rebooter});
  o.engine = &engine;
  o.boxes = &boxes;
  o.moduleFolder = dir.Path().string() + "/";
  o.closeLauncher = false;
  o.runsAsRoot = [] { return false; };
  CSetupApp app(o);
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.ExitCode(), 1);
  EXPECT_EQ(app.Welcome(), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].rfind(L"Setup must run as root", 0), 0u);
  // The command on a line of its own, so the box never breaks it after "sudo /".
  const std::wstring command = L"\n\nsudo " + win::GetModuleFileName(nullptr);
  ASSERT_GE(boxes.shown[0].size(), command.size());
  EXPECT_EQ(boxes.shown[0].substr(boxes.shown[0].size() - command.size()), command) << boxes.shown[0];
}

// Without a display Qt would abort (134) telling the user to reinstall;
// Setup says it needs a desktop and ends with 1.
TEST(SetupStart, WithoutADisplaySetupSaysItNeedsADesktop) {
  tst::TempDir_t dir;
  const std::string out = dir.Path("out").string();
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR='" +
                              dir.Path().string() + "' '" ZR_SETUP_PROGRAM "' > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = tst::ReadFile(out);
  EXPECT_NE(said.find(ToUtf8(LoadText(IDS_NEEDS_DESKTOP))), std::string::npos) << said;
  EXPECT_EQ(said.find("Reinstalling"), std::string::npos) << said;
}

// A machine store Setup cannot keep, and a setting it cannot write, are told
// to the user. Run in a process of its own: a store once replaced stays so
// for the rest of the process.
TEST(SetupStart, SettingsTheStoreCannotKeepAreTold) {
  if (std::getenv("ZR_SETUP_STORE_CHILD") != nullptr) GTEST_SKIP() << "the child's own part";
  tst::TempDir_t dir;
  dir.Write("not-a-folder", "a file where the store's folder should be\n");
  const std::string out = dir.Path("out").string();
  // The child's test main chooses its own store folder; the child takes this one.
  const std::string command = "QT_QPA_PLATFORM=offscreen ZR_SETUP_STORE_CHILD='" + dir.Path("not-a-folder").string() +
                              "' /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter=SetupStoreChild.* > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string said = tst::ReadFile(out);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
}

ZR_CHILD_ROLE(SetupStoreChild, ChildRoleTellsWhatItCannotKeep, SetupStart, SettingsTheStoreCannotKeepAreTold);
TEST(SetupStoreChild, ChildRoleTellsWhatItCannotKeep) {
  const char* store = std::getenv("ZR_SETUP_STORE_CHILD");
  if (store == nullptr) GTEST_SKIP() << "run by SettingsTheStoreCannotKeepAreTold";
  ::setenv("DAVIZA_REGISTRY_DIR", store, 1);
  test::EnsureQtApp();
  tst::TempDir_t dir;
  setup::test::ScriptedEngine_t engine;
  CountingRebooter_t rebooter;
  NullBoxes_t boxes;
  CSetupApp::Options_t o;
  o.bootstrap = new CBootstrap({{"debian", "", "12"}, FakeDpkg(dir, "1.21.22"), &rebooter});
  o.engine = &engine;
  o.boxes = &boxes;
  o.moduleFolder = dir.Path().string() + "/";
  o.closeLauncher = false;
  o.runsAsRoot = [] { return true; };
  CSetupApp app(o);
  ASSERT_TRUE(app.InitInstance());
  // Setup's first look at the store finds it unusable: the user is told once,
  // however often Setup writes.
  registry::HKEY key = nullptr;
  registry::CreateKey(registry::HKEY_LOCAL_MACHINE, kProductKey, registry::KEY_ALL_ACCESS, &key);
  registry::CloseKey(key);
  WriteRegString(registry::HKEY_LOCAL_MACHINE, kProductKey, L"InstallDir", L"/srv/Daviza");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].rfind(L"The machine's settings cannot be kept in the file", 0), 0u);
  EXPECT_NE(boxes.shown[0].find(FromUtf8(store)), std::wstring::npos);

  // A write the store refuses (not root) is told, not dropped.
  registry::detail::SetMachineStoreWritableForTests(false);
  if (::geteuid() == 0) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  std::vector<std::wstring> told;
  DriverRecord gps;
  gps.hardwareId = L"USB\\VID_2F1A&PID_0003";
  MachineUnitIds(gps, [&](const std::wstring& text) { told.push_back(text); });
  if (::getuid() == 0) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(L"\"UsbDeviceIds\""), std::wstring::npos);

  // The run's own settings the same way, on the install page.
  boxes.shown.clear();
  InstallEnvironment_t env;
  // The product goes in (Setup writes its settings only then); no dpkg is
  // asked. Setup has read the package by then, as root.
  engine.Script(dir.Path("zirareroz.deb").string(), {{{INSTALLMESSAGE_INFO, L"dpkg at work"}}, ERROR_SUCCESS});
  engine.beforeMessage = [](std::size_t) {
    if (::geteuid() == 0) {
      ASSERT_EQ(::seteuid(65534), 0);
    }
  };
  env.engine = &engine;
  env.dpkg.dpkg = dir.Path("no-dpkg").string();
  env.moduleFolder = dir.Path().string() + "/";
  env.drives = CDriveInfo(DriveSource_t{[] { return std::vector<vol::Mount_t>{{"/srv/fixed", "/dev/sdy1", "ext4", 8, 17}}; },
                                        dir.Path("sys").string(), ""});
  InstallState() = InstallState_t{};
  InstallState().controls = app.InstallPage();
  InstallState().strings = LoadText;
  EXPECT_TRUE(Install(env));
  if (::getuid() == 0) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  InstallState() = InstallState_t{};
  ASSERT_FALSE(boxes.shown.empty());
  EXPECT_NE(boxes.shown[0].find(L"\"InstallDir\""), std::wstring::npos) << boxes.shown[0];
}

}  // namespace
