// A walk through Setup's pages as a user makes it, offscreen: welcome →
// licence (the accept box gates Next) → install (a scripted engine) →
// finish, with a picture of every page; then a cancelled and a failed
// installation, and the finish that starts the installed program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>

#include "ChildRole.h"
#include "OtherScreens.h"
#include "Pages.h"
#include "Pictures.h"
#include "PlacedBox.h"
#include "RecordingTasks.h"
#include "Resources.h"
#include "ScriptedEngine.h"
#include "SettingsCleanup.h"
#include "TempDir.h"
#include "tests/QtApp.h"

using namespace setup;
using setup::test::RecordingTasks_t;
using setup::test::ScriptedEngine_t;

namespace {

class ScriptedBoxes_t : public MessageBoxes_t {
 public:
  struct Shown_t {
    std::wstring text, caption;
    unsigned style;
  };
  std::vector<Shown_t> shown;
  std::deque<int> answers;
  int Show(const std::wstring& text, const std::wstring& caption, unsigned style) override {
    shown.push_back({text, caption, style});
    if (answers.empty()) return IDOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
};

class FakeBootstrap_t : public CBootstrap {
 public:
  FakeBootstrap_t(bool rebootNeeded, int* reboots) : CBootstrap(Settings_t{}), m_reboots(reboots) {
    m_rebootNeeded = rebootNeeded;
  }
  void InstallWindowsInstaller() override { ++checks; }
  bool Reboot() override {
    ++*m_reboots;
    return true;
  }
  int checks = 0;

 private:
  int* m_reboots;
};

// A click on a widget the page must have.
void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  setup::test::Click(w);
}

void DropValue(const wchar_t* key) {
  registry::HKEY k = nullptr;
  if (registry::OpenKey(registry::HKEY_LOCAL_MACHINE, key, registry::KEY_ALL_ACCESS, &k) == 0) {
    registry::DeleteValue(k, L"InstallDir");
    registry::CloseKey(k);
  }
}

// A picture of a page, kept with the build's other pictures for a person to
// look at ("setup-<name>.png"), in the user's own folder of them.
void KeepPicture(const QImage& image, const std::string& name) {
  const std::filesystem::path folder = tst::PictureFolder(ZR_SCREENSHOT_DIR);
  ASSERT_FALSE(folder.empty()) << "no folder of this user's own for pictures in " << ZR_SCREENSHOT_DIR;
  EXPECT_TRUE(image.save(QString::fromStdString((folder / ("setup-" + name + ".png")).string()))) << name;
}

// The room a text takes in a label, wrapped to its width in its font.
QRect RoomFor(CBrowserMenuItem& label, const std::wstring& text) {
  return QFontMetrics(label.TextFont())
      .boundingRect(QRect(0, 0, label.width(), 10 * label.height()), Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
                    QString::fromStdWString(text));
}

class SetupPages : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureQtApp();
    CDialogSK::SetDpiOverride(96);
    SetApplicationTitle(LoadText(IDS_APPLICATION_TITLE));
    test::ForgetInstallKeys();
    InstallState() = InstallState_t{};
    dir.Write("licence.txt", "\xEF\xBB\xBFThe licence of the test.\n");
    const std::string log = dir.Path("calls").string();
    const auto dpkg = dir.Write("dpkg", "#!/bin/sh\necho \"dpkg $*\" >> '" + log + "'\n");
    ::chmod(dpkg.c_str(), 0755);
    engine.LogTo(log);
    env.engine = &engine;
    env.dpkg.dpkg = dpkg.string();
    // A machine of the test's own, whose package system no other program holds.
    env.dpkg.root = dir.Path("machine").string();
    env.moduleFolder = dir.Path().string() + "/";
    env.drives = CDriveInfo(DriveSource_t{[] {
                                            return std::vector<vol::Mount_t>{{"/srv/fixed", "/dev/sdy1", "ext4", 8, 17}};
                                          },
                                          dir.Path("sys").string(), ""});

    controller = std::make_unique<CBrowserController>(bootstrap = new FakeBootstrap_t(false, &reboots));
    controller->boxes = &boxes;
    controller->quit = [this] { ++quits; };
    env.messageBox = [this](std::uint32_t id, unsigned type) { return boxes.Show(LoadText(id), L"", type); };
    env.finish = [this] { controller->Finish(); };
    env.requestReboot = [this] { controller->RequestReboot(); };
    licence.moduleFolder = env.moduleFolder;
    install.environment = &env;
    install.finishPage = &finish;
    // The program is started as the user behind Setup, through the user's
    // task, which records what it would start.
    tasks.states = {TaskState_t::Running};
    launcher.tasks = &tasks;
    launcher.user = [] { return 4321u; };
    finish.launcher = &launcher;
    int number = 1;
    for (CTemplatePage* page : std::initializer_list<CTemplatePage*>{&welcome, &licence, &finish, &install}) {
      page->SetController(controller.get());
      ASSERT_TRUE(page->Create());
      controller->AddPage(number++, page);
    }
  }
  void TearDown() override {
    test::ForgetInstallKeys();
    InstallState() = InstallState_t{};
    CDialogSK::SetDpiOverride(0);
  }
  void Shot(QWidget& page, const char* name) {
    const QImage image = page.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(500, 400)) << name;
    // The skin's band runs along the top of every page, its frame round it.
    EXPECT_EQ(image.pixelColor(490, 5), QColor(196, 214, 232)) << name;
    EXPECT_EQ(image.pixelColor(0, 200), QColor(42, 63, 85)) << name;
    KeepPicture(image, name);
  }
  std::wstring TextOf(CTemplatePage& page, int id) { return page.Label(id) ? page.Label(id)->Text() : L"<none>"; }
  void WalkToTheLicence() {
    controller->ShowPage(1);
    Click(welcome.Label(1015));
    ASSERT_TRUE(licence.isVisible());
  }
  void Accept() {
    Click(licence.Check(1013));
    ASSERT_TRUE(licence.Label(1003)->isEnabled());
  }
  ScriptedEngine_t::Script_t Product() {
    return {{{INSTALLMESSAGE_COMMONDATA, L"1: 2 2: 1 "},
             {INSTALLMESSAGE_PROGRESS, L"1: 0 2: 70000 3: 0 4: 0 "},
             {INSTALLMESSAGE_ACTIONSTART, L"Action 10:00:00: InstallFiles. Copying new files"},
             {INSTALLMESSAGE_PROGRESS, L"1: 2 2: 35000 "},
             {INSTALLMESSAGE_ACTIONDATA, L"File: zirareroz,  Directory: /opt/,  Size: 1024"},
             {INSTALLMESSAGE_PROGRESS, L"1: 2 2: 35000 "}},
            ERROR_SUCCESS};
  }
  std::string ProductPath() const { return env.moduleFolder + "zirareroz.deb"; }

  // The pages below need the application before they are made.
  struct App_t {
    App_t() { test::EnsureQtApp(); }
  } app;
  tst::TempDir_t dir;
  ScriptedEngine_t engine;
  InstallEnvironment_t env;
  ScriptedBoxes_t boxes;
  RecordingTasks_t tasks;
  Launcher_t launcher;
  FakeBootstrap_t* bootstrap = nullptr;
  std::unique_ptr<CBrowserController> controller;
  int quits = 0, reboots = 0;
  CGenericDlg welcome;
  CEulaDlg licence;
  CFinishDlg finish;
  CInstallMSIProgressDlg install;
};

TEST_F(SetupPages, WalkFromWelcomeToFinish) {
  EXPECT_EQ(bootstrap->checks, 1);
  controller->ShowPage(1);
  EXPECT_TRUE(welcome.isVisible());
  EXPECT_FALSE(licence.isVisible());
  EXPECT_EQ(welcome.windowTitle(), QString("Daviza Zirareroz"));
  EXPECT_EQ(TextOf(welcome, 1008), LoadText(208));
  EXPECT_EQ(TextOf(welcome, 1015), LoadText(131));
  EXPECT_EQ(welcome.Label(1015)->FontSize(), 12);
  Shot(welcome, "welcome");
  // Every page opens at one place, the middle of the screen.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint centred(area.x() + (area.width() - welcome.width()) / 2,
                       area.y() + (area.height() - welcome.height()) / 2);
  EXPECT_EQ(welcome.pos(), centred);

  Click(welcome.Label(1015));
  EXPECT_FALSE(welcome.isVisible());
  ASSERT_TRUE(licence.isVisible());
  EXPECT_EQ(licence.pos(), centred);
  EXPECT_EQ(TextOf(licence, 1004), LoadText(136));
  EXPECT_EQ(licence.Check(1013)->Text(), LoadText(153));
  EXPECT_EQ(licence.LicenceEdit()->toPlainText(), QString("The licence of the test.\n"));  // without the mark
  CBrowserMenuItem* next = licence.Label(1003);
  EXPECT_FALSE(next->isEnabled());
  Click(next);  // disabled: nothing happens
  EXPECT_TRUE(licence.isVisible());
  Accept();
  Click(licence.Check(1013));  // unchecking disables Next again
  EXPECT_FALSE(next->isEnabled());
  Accept();
  Shot(licence, "licence");

  engine.Script(ProductPath(), Product());
  bool shotTaken = false;
  engine.beforeMessage = [&](std::size_t i) {
    if (i != 5) return;
    // Half-way through the product package.
    EXPECT_TRUE(install.isVisible());
    EXPECT_EQ(install.pos(), centred);
    EXPECT_EQ(TextOf(install, 1018), LoadText(236));
    EXPECT_EQ(TextOf(install, 1043), L"Copying zirareroz...");
    EXPECT_EQ(TextOf(install, 1044), L"50%");
    EXPECT_EQ(qobject_cast<QProgressBar*>(install.Control(1046))->value(), 50);
    EXPECT_TRUE(install.Control(1042)->isVisible());
    EXPECT_EQ(TextOf(install, 1042), LoadText(IDS_CANCEL_AFTER_STEP));  // the package system is at work
    EXPECT_EQ(install.Label(1048)->ImageId(), 218);
    Shot(install, "install");
    shotTaken = true;
  };
  Click(next);  // the installation runs inside this click
  EXPECT_TRUE(shotTaken);
  EXPECT_FALSE(next->isEnabled());
  EXPECT_FALSE(install.isVisible());
  ASSERT_TRUE(finish.isVisible());
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].package, ProductPath());
  EXPECT_EQ(finish.Check(1019)->GetCheck(), 1);
  EXPECT_TRUE(finish.Check(1019)->isEnabled());
  EXPECT_EQ(TextOf(finish, 1024), LoadText(158));
  EXPECT_EQ(TextOf(finish, 1026), LoadText(1026));
  EXPECT_EQ(finish.pos(), centred);
  // Finish opens no release notes, so none are offered.
  EXPECT_FALSE(finish.Check(1022)->isVisible());
  Shot(finish, "finish");
  EXPECT_EQ(quits, 0);
}

TEST_F(SetupPages, LicenceCancelAsksFirst) {
  WalkToTheLicence();
  boxes.answers = {IDCANCEL, IDOK};
  Click(licence.Label(1000));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, LoadText(161));
  EXPECT_EQ(boxes.shown[0].style, MB_ICONQUESTION | MB_OKCANCEL);
  EXPECT_TRUE(licence.isVisible());
  EXPECT_EQ(quits, 0);
  Click(licence.Label(1000));
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(controller->Bootstrap(), nullptr);
  EXPECT_TRUE(engine.calls.empty());
}

TEST_F(SetupPages, CancelDuringTheInstallationShowsTheFailure) {
  WalkToTheLicence();
  Accept();
  engine.Script(ProductPath(), Product());
  engine.beforeMessage = [&](std::size_t i) {
    if (i != 2) return;
    boxes.answers = {IDNO, IDYES};
    Click(install.Label(1042));  // No: nothing changes
    EXPECT_FALSE(install.CancelConfirmed());
    Click(install.Label(1042));
    EXPECT_TRUE(install.CancelConfirmed());
    // The button says the cancel waits for dpkg, and asks nothing again.
    EXPECT_EQ(install.Label(1042)->Text(), LoadText(IDS_CANCEL_PENDING));
    Click(install.Label(1042));
  };
  Click(licence.Label(1003));
  ASSERT_EQ(engine.calls.size(), 1u);
  EXPECT_EQ(engine.calls[0].result, ERROR_INSTALL_USEREXIT);
  ASSERT_EQ(boxes.shown.size(), 2u);
  // The engine was at work: the question says the cancel waits for it.
  EXPECT_EQ(boxes.shown[1].text, LoadText(IDS_CANCEL_AFTER_STEP_QUESTION));
  EXPECT_EQ(boxes.shown[1].caption, L"Daviza Zirareroz");
  EXPECT_EQ(boxes.shown[1].style, MB_ICONQUESTION | MB_YESNO);
  ASSERT_TRUE(finish.isVisible());
  // Nothing was installed: nothing is offered to start.
  EXPECT_EQ(finish.Check(1019)->GetCheck(), 0);
  EXPECT_FALSE(finish.Check(1019)->isEnabled());
  EXPECT_EQ(TextOf(finish, 1026), LoadText(IDS_CANCELLED_NOT_INSTALLED));
}

TEST_F(SetupPages, FailedPackageReportsItsErrorThenFinishStartsNothing) {
  WalkToTheLicence();
  Accept();
  engine.Script(ProductPath(), {{{INSTALLMESSAGE_ERROR | 0x10, L"zirareroz: trying to overwrite a file"}}, 1603});
  Click(licence.Label(1003));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, L"zirareroz: trying to overwrite a file");
  // Under the name every page bears; the icon says it is an error.
  EXPECT_EQ(boxes.shown[0].caption, L"Daviza Zirareroz");
  EXPECT_EQ(boxes.shown[0].style, 0x10u);
  ASSERT_TRUE(finish.isVisible());
  Click(finish.Label(1024));
  EXPECT_FALSE(finish.LaunchFlag());
  EXPECT_EQ(quits, 1);
}

// Where the program lies as the finish page finds it: the registered folder.
void RegisterProgramFolder(const std::wstring& folder) {
  registry::HKEY k = nullptr;
  ASSERT_EQ(registry::CreateKey(registry::HKEY_LOCAL_MACHINE, kApplicationKey, registry::KEY_ALL_ACCESS, &k), 0u);
  registry::CloseKey(k);
  ASSERT_TRUE(WriteRegString(registry::HKEY_LOCAL_MACHINE, kApplicationKey, L"InstallDir", folder));
}

bool Started(const RecordingTasks_t& tasks, const std::string& program) {
  return std::find(tasks.calls.begin(), tasks.calls.end(), "path " + program) != tasks.calls.end() &&
         std::find(tasks.calls.begin(), tasks.calls.end(), "register 4321") != tasks.calls.end();
}

TEST_F(SetupPages, FinishStartsTheRegisteredProgramThenAsksBeforeRestarting) {
  RegisterProgramFolder(dir.WPath("app") + L"/");

  WalkToTheLicence();
  Accept();
  engine.Script(ProductPath(), {{}, ERROR_SUCCESS_REBOOT_REQUIRED});
  Click(licence.Label(1003));
  ASSERT_TRUE(finish.isVisible());
  EXPECT_EQ(controller->RebootRequested(), 1);

  boxes.answers = {IDNO};
  Click(finish.Label(1024));
  EXPECT_TRUE(finish.LaunchFlag());
  // As the user behind Setup, the program alone.
  EXPECT_TRUE(Started(tasks, dir.Path("app/zirareroz").string()));
  EXPECT_NE(std::find(tasks.calls.begin(), tasks.calls.end(), "args"), tasks.calls.end());
  // The restart was asked for and refused.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, LoadText(IDS_RESTART_QUESTION));
  EXPECT_EQ(reboots, 0);
  EXPECT_EQ(quits, 1);
  controller->Finish();  // a later finish finds no bootstrap
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// The start box offers a program that works (the new version, or after a
// failed upgrade the older one, which stays) to the user behind Setup, and
// never as root: with nobody behind Setup it is greyed and the note says
// where the program lies, for the user to start it.
TEST_F(SetupPages, FinishOffersAWorkingProgramToItsUserOnly) {
  RegisterProgramFolder(dir.WPath("app") + L"/");
  const std::wstring stays = L"The installation did not complete. Zirareroz 2.0.0 stays installed and works as before.";
  const std::wstring gone = LoadText(kFailedInstallMessageId);
  std::wstring yourself = LoadText(IDS_START_AS_YOUR_USER);
  yourself.replace(yourself.find(L"%1$@"), 4, dir.WPath("app/zirareroz"));
  const struct {
    const char* name;
    bool failed;
    std::wstring outcome;
    bool olderWorks;
    unsigned user;
    bool offered;
    std::wstring where;  // below the start box
  } cases[] = {
      {"installed", false, LoadText(1026), false, 4321, true, L""},
      {"installed, nobody behind root", false, LoadText(1026), false, 0, false, yourself},
      {"failed, nothing works", true, gone, false, 4321, false, L""},
      {"failed, nothing works, nobody behind root", true, gone, false, 0, false, L""},
      {"failed upgrade, the older version stays", true, stays, true, 4321, true, L""},
      {"failed upgrade, nobody behind root", true, stays, true, 0, false, yourself},
  };
  for (const auto& c : cases) {
    finish.SetInstallFailed(c.failed, c.failed ? c.outcome : L"", c.olderWorks);
    launcher.user = [u = c.user] { return u; };
    controller->ShowPage(3);
    ASSERT_TRUE(finish.isVisible()) << c.name;
    EXPECT_EQ(finish.Check(1019)->GetCheck(), c.offered ? 1 : 0) << c.name;
    EXPECT_EQ(finish.Check(1019)->isEnabled(), c.offered) << c.name;
    EXPECT_EQ(TextOf(finish, 1026), c.outcome) << c.name;
    EXPECT_EQ(TextOf(finish, 1028), c.where) << c.name;
    if (c.user == 0 && !c.failed) Shot(finish, "finish-nobody-behind-root");
    tasks.calls.clear();
    Click(finish.Label(1024));
    EXPECT_EQ(finish.LaunchFlag(), c.offered) << c.name;
    EXPECT_EQ(Started(tasks, dir.Path("app/zirareroz").string()), c.offered) << c.name;
    if (!c.offered) {
      EXPECT_TRUE(tasks.calls.empty()) << c.name;
    }
  }
}

TEST_F(SetupPages, RestartAgreedAndNothingStartedWithoutARegisteredFolder) {
  WalkToTheLicence();
  Accept();
  engine.Script(ProductPath(), {{}, ERROR_SUCCESS_REBOOT_INITIATED});
  Click(licence.Label(1003));
  DropValue(kApplicationKey);  // as if the value were lost
  boxes.answers = {IDYES};
  Click(finish.Label(1024));
  EXPECT_TRUE(finish.LaunchFlag());
  EXPECT_TRUE(tasks.calls.empty());
  EXPECT_EQ(reboots, 1);
  EXPECT_EQ(quits, 1);
}

TEST_F(SetupPages, ControllerKeepsTheFirstPageOfANumberAndTheLicenceDropsItsSelection) {
  CGenericDlg stranger;
  stranger.SetController(controller.get());
  ASSERT_TRUE(stranger.Create());
  controller->AddPage(1, &stranger);
  EXPECT_FALSE(stranger.isVisible());
  controller->ShowPage(1);
  EXPECT_TRUE(welcome.isVisible());
  EXPECT_FALSE(stranger.isVisible());
  EXPECT_TRUE(controller->HasPage(4));
  EXPECT_FALSE(controller->HasPage(5));

  QPlainTextEdit* edit = licence.LicenceEdit();
  edit->selectAll();
  ASSERT_TRUE(edit->textCursor().hasSelection());
  QFocusEvent focus(QEvent::FocusIn);
  QCoreApplication::sendEvent(edit, &focus);
  EXPECT_FALSE(edit->textCursor().hasSelection());
}

TEST_F(SetupPages, FinishLabelDrivesTheStatusLineAndPagesStayOnEnter) {
  controller->ShowPage(3);
  CBrowserMenuItem* link = finish.Label(1024);
  link->grab();
  for (int i = 0; i < 2; ++i) {
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), link->mapToGlobal(QPointF(3, 3)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(link, &move);
  }
  EXPECT_EQ(TextOf(finish, 1001), LoadText(159));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&finish, &enter);
  EXPECT_TRUE(finish.isVisible());
  EXPECT_EQ(quits, 0);
}

// The status line says whole what it has to say, the wait for another
// program's lock the longest of it, within the page's header band, at a
// desktop's default text size and at 150%: the page and its texts grow alike.
// So does the finish page's account of a kept copy.
TEST(SetupPagesAtTextSizes, TheStatusLineShowsItsWholeTextInTheHeaderBand) {
  for (const int dpi : {96, 144}) {
    EXPECT_TRUE(tst::RunOnScreens("SetupPagesAtATextSize.*", {{"Screen", 0, 0, 1920, 1080, dpi}})) << dpi;
  }
}

ZR_CHILD_ROLE(SetupPagesAtATextSize, ChildRoleTheStatusLineShowsItsWholeText, SetupPagesAtTextSizes,
              TheStatusLineShowsItsWholeTextInTheHeaderBand);
TEST(SetupPagesAtATextSize, ChildRoleTheStatusLineShowsItsWholeText) {
  if (!tst::OnConfiguredScreens()) GTEST_SKIP() << "run by SetupPagesAtTextSizes.TheStatusLineShowsItsWholeTextInTheHeaderBand";
  test::EnsureQtApp();
  CDialogSK::SetDpiOverride(0);
  CInstallMSIProgressDlg page;
  ASSERT_TRUE(page.Create());
  CBrowserMenuItem* status = page.Label(1018);
  ASSERT_NE(status, nullptr);
  // The band's lower edge lies 70 of the skin's 400 rows down.
  const int band = page.height() * 70 / 400;
  EXPECT_LE(status->geometry().bottom(), band);
  for (const std::uint32_t id : {236u, static_cast<std::uint32_t>(IDS_WAITING_FOR_PACKAGE_LOCK)}) {
    page.SetStatusText(LoadText(id));
    const QRect needs = RoomFor(*status, LoadText(id));
    EXPECT_LE(needs.height(), status->height()) << id << " at " << status->devicePixelRatio() << " device pixels a pixel";
    EXPECT_LE(needs.width(), status->width()) << id;
  }
}

// After an upgrade whose older version could not be put back, the finish
// page shows whole, at a desktop's default text size and at 150%, both what
// happened (in the header band, two lines) and, below the start box, where
// the older version's copy is kept, the command that installs it and the
// folder to delete, with the longest paths a kept copy has.
ZR_CHILD_ROLE(SetupPagesAtATextSize, ChildRoleTheFinishPageShowsTheKeptCopyWhole, SetupPagesAtTextSizes,
              TheStatusLineShowsItsWholeTextInTheHeaderBand);
TEST(SetupPagesAtATextSize, ChildRoleTheFinishPageShowsTheKeptCopyWhole) {
  if (!tst::OnConfiguredScreens()) GTEST_SKIP() << "run by SetupPagesAtTextSizes.TheStatusLineShowsItsWholeTextInTheHeaderBand";
  test::EnsureQtApp();
  CDialogSK::SetDpiOverride(0);
  CFinishDlg page;
  ASSERT_TRUE(page.Create());
  const auto fill = [](std::wstring text, const std::vector<std::wstring>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::wstring place = L"%" + std::to_wstring(i + 1) + L"$@";
      for (std::size_t at; (at = text.find(place)) != std::wstring::npos;) text.replace(at, place.size(), values[i]);
    }
    return text;
  };
  const std::wstring outcome = fill(LoadText(IDS_FAILED_LEFT_UNFINISHED), {L"10.10.10"});
  const std::wstring kept = fill(LoadText(IDS_OLDER_COPY_KEPT), {L"10.10.9", L"/var/cache/Daviza/kept-Ab12Cd/zirareroz.deb",
                                                                 L"/var/cache/Daviza/kept-Ab12Cd"});
  page.SetInstallFailed(true, outcome, false, kept);
  page.show();
  page.OnPageShown();
  const int band = page.height() * 70 / 400;
  CBrowserMenuItem* status = page.Label(1001);
  ASSERT_NE(status, nullptr);
  for (const auto& [id, text] : {std::pair{1026, outcome}, std::pair{1028, kept}}) {
    CBrowserMenuItem* label = page.Label(id);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Text(), text) << id;
    EXPECT_TRUE(label->isVisible()) << id;
    const QRect needs = RoomFor(*label, text);
    EXPECT_LE(needs.height(), label->height()) << id << " at " << label->devicePixelRatio() << " device pixels a pixel";
    EXPECT_LE(needs.width(), label->width()) << id;
    EXPECT_LE(label->geometry().bottom(), id == 1026 ? band : status->geometry().top()) << id;
  }
  const QImage image = page.grab().toImage();
  ASSERT_FALSE(image.isNull());
  KeepPicture(image, "finish-kept-copy-" + std::to_string(std::lround(page.devicePixelRatioF() * 100)));
}

// Where the older version's copy is kept and the command that installs it
// name paths a user copies: the finish page never breaks one across lines.
TEST(SetupPagesAtATextSize, TheFinishPageKeepsEachPathOnOneLine) {
  test::EnsureQtApp();
  CDialogSK::SetDpiOverride(96);
  CFinishDlg page;
  ASSERT_TRUE(page.Create());
  const std::wstring copy = L"/var/cache/Daviza/kept-Ab12Cd/zirareroz.deb", folder = L"/var/cache/Daviza/kept-Ab12Cd";
  std::wstring kept = LoadText(IDS_OLDER_COPY_KEPT);
  for (const auto& [place, value] : {std::pair{L"%1$@", L"10.10.9"}, std::pair{L"%2$@", copy.c_str()},
                                     std::pair{L"%3$@", folder.c_str()}}) {
    for (std::size_t at; (at = kept.find(place)) != std::wstring::npos;) kept.replace(at, std::wcslen(place), value);
  }
  page.SetInstallFailed(true, L"", false, kept);
  page.show();
  page.OnPageShown();
  CBrowserMenuItem* label = page.Label(1028);
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(label->Text(), kept);
  // At every width a text size or a translation may leave the label, down
  // to the longest path's own.
  const int narrowest = QFontMetrics(label->TextFont()).horizontalAdvance(QString::fromStdWString(copy + L"\"")) + 1;
  ASSERT_GT(label->width(), narrowest);
  for (int width = label->width(); width >= narrowest; width -= 3) {
    label->resize(width, label->height());
    const std::vector<std::wstring> lines = label->DrawnLines();
    ASSERT_GT(lines.size(), 1u);
    std::wstring joined;
    for (const std::wstring& line : lines) joined += line;
    EXPECT_EQ(joined, kept);
    for (const std::wstring& path : {copy, folder}) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::wstring& line) { return line.find(path) != std::wstring::npos; }))
          << QString::fromStdWString(path).toStdString() << " at " << width << " pixels";
    }
  }
}

// Pages on two screens side by side, the right one larger and lower: each
// page takes the place of the one shown before, on that page's screen, as
// the user dragged it; the first opens on the primary screen.
TEST(SetupPagesTwoScreens, EachPageTakesThePlaceOfTheOneBefore) {
  EXPECT_TRUE(tst::RunOnScreens("SetupPagesOnTwoScreens.*", {{"Left", 0, 0, 800, 600}, {"Right", 800, 150, 1024, 768}}));
}

class SetupPagesOnTwoScreens : public SetupPages {};

ZR_CHILD_ROLE(SetupPagesOnTwoScreens, ChildRolePagesFollowThePageBefore, SetupPagesTwoScreens,
              EachPageTakesThePlaceOfTheOneBefore);
TEST_F(SetupPagesOnTwoScreens, ChildRolePagesFollowThePageBefore) {
  if (!tst::OnConfiguredScreens()) GTEST_SKIP() << "run by SetupPagesTwoScreens.EachPageTakesThePlaceOfTheOneBefore";
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  ASSERT_EQ(QGuiApplication::primaryScreen()->name(), QStringLiteral("Left"));
  controller->ShowPage(1);
  EXPECT_EQ(welcome.pos(), QPoint((800 - welcome.width()) / 2, (600 - welcome.height()) / 2)) << "the first page";

  struct Row_t {
    const char* name;
    QPoint movedTo;  // where the user dragged the page shown
    QPoint expected;  // where the next page opens
  };
  const int w = welcome.width();
  const int h = welcome.height();
  const Row_t rows[] = {
      {"onto the right screen", {1100, 300}, {1100, 300}},
      {"across the edge, most of it on the right", {700, 200}, {800, 200}},
      {"across the edge, most of it on the left", {800 - w * 3 / 4, 300}, {800 - w, 600 - h}},
      {"half below the right screen", {1300, 917 - h / 2}, {1300, 918 - h}},
      {"into the corner above the right screen, on no screen", {1200, -h}, {1200, 150}},
  };
  CTemplatePage* pages[] = {&welcome, &licence};
  int shown = 0;
  for (const Row_t& row : rows) {
    SCOPED_TRACE(row.name);
    pages[shown]->move(row.movedTo);
    ASSERT_EQ(pages[shown]->pos(), row.movedTo);
    shown = 1 - shown;
    controller->ShowPage(shown + 1);
    ASSERT_TRUE(pages[shown]->isVisible());
    EXPECT_EQ(pages[shown]->pos(), row.expected);
  }
  // The page shown once more stays where it is.
  pages[shown]->move(1200, 400);
  controller->ShowPage(shown + 1);
  EXPECT_EQ(pages[shown]->pos(), QPoint(1200, 400));
}

// The outer rectangle of one of Setup's own message boxes once it has been
// placed (after a few rounds of its loop).
QRect QtBoxPlace() {
  return tst::PlacedBoxFrame([] {
    QtMessageBoxes_t boxes;
    boxes.Show(L"Something to say.", L"", MB_OK);
  });
}

ZR_CHILD_ROLE(SetupPagesOnTwoScreens, ChildRoleBoxesGoOverThePageOnItsScreen, SetupPagesTwoScreens,
              EachPageTakesThePlaceOfTheOneBefore);
TEST_F(SetupPagesOnTwoScreens, ChildRoleBoxesGoOverThePageOnItsScreen) {
  if (!tst::OnConfiguredScreens()) GTEST_SKIP() << "run by SetupPagesTwoScreens.EachPageTakesThePlaceOfTheOneBefore";
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  const QRect left = QGuiApplication::screens()[0]->availableGeometry();
  const QRect right = QGuiApplication::screens()[1]->availableGeometry();
  // Before any page: the middle of the primary screen.
  const QRect alone = QtBoxPlace();
  EXPECT_TRUE(left.contains(alone)) << alone.x() << "," << alone.y();
  EXPECT_LE(std::abs(alone.center().x() - left.center().x()), 1);
  controller->ShowPage(1);
  for (const QPoint at : {QPoint(1100, 300), QPoint(1300, 917 - welcome.height() / 2), QPoint(500, 100)}) {
    welcome.move(at);
    const QRect page = welcome.frameGeometry();
    const QRect screen = page.center().x() < 800 ? left : right;
    const QRect box = QtBoxPlace();
    EXPECT_TRUE(screen.contains(box)) << at.x() << "," << at.y() << ": box at " << box.x() << "," << box.y();
    // Centred over the page, unless held against its screen's edge.
    EXPECT_TRUE(std::abs(box.center().x() - page.center().x()) <= 1 || box.right() == screen.right())
        << at.x() << "," << at.y() << ": box at " << box.x() << "," << box.y();
    EXPECT_TRUE(std::abs(box.center().y() - page.center().y()) <= 1 || box.bottom() == screen.bottom())
        << at.x() << "," << at.y() << ": box at " << box.x() << "," << box.y();
  }
}

}  // namespace
