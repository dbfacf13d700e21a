// Start-up's exit paths: the command-line run with test units and a test
// build, the usage message, a second copy, and the handlers that have the
// last word on errors.
#include "AFX_InstanceChecker.h"
#include "AFX_Resources.h"
#include "ERR_LogFile.h"
#include "GDX_DeviceSettings.h"
#include "GDX_Handhelds.h"
#include "IOU_Exception.h"
#include "KW_Application.h"
#include "POI_VlxFile.h"
#include "POI_VlxFileTesting.h"
#include "POI_Registry.h"
#include "PartialCopyNames.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "err_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

template <typename Base>
class Unit_t : public Base {
 public:
  Unit_t(std::wstring name, std::set<int> capabilities, std::uint32_t unitId = 0, bool unitIdFails = false)
      : m_name(std::move(name)), m_caps(std::move(capabilities)), m_unitId(unitId), m_unitIdFails(unitIdFails) {}
  const std::wstring& GetName() const override { return m_name; }
  const std::set<int>& GetCapabilities() const override { return m_caps; }
  std::uint32_t GetUnitId() override {
    if (m_unitIdFails) throw glo::Timeout_t(GLO_HERE);
    return m_unitId;
  }

 private:
  std::wstring m_name;
  std::set<int> m_caps;
  std::uint32_t m_unitId;
  bool m_unitIdFails;
};

const std::set<int> kUsbPoi = {gdx::CapUnitId, gdx::CapCustomPoi};

struct UnitSpec_t {
  const wchar_t* name;
  std::uint32_t unitId = 0;
  bool unitIdFails = false;
  bool palm = false;
};

// Test units in place of the search, a recorded build in place of the real
// one, and a wizard that only counts its runs (or throws).
class TestApplication_t : public kw::Application_t {
 public:
  std::vector<UnitSpec_t> units;
  bool buildSucceeds = true;
  std::function<void(kw::WizardFrame_t&)> wizard;
  int searches = 0;
  int wizardRuns = 0;
  std::vector<std::wstring> sentTo;

 protected:
  void FindDevices(std::vector<gdx::Device_t*>& devices) override {
    ++searches;
    for (const UnitSpec_t& u : units) {
      if (u.palm) {
        devices.push_back(new Unit_t<gdx::Palm_t>(u.name, {}));
      } else {
        devices.push_back(new Unit_t<gdx::Device_t>(u.name, kUsbPoi, u.unitId, u.unitIdFails));
      }
    }
  }
  bool BuildAndSend(poi::VlxFile_t&, gdx::Device_t& device, const std::wstring& folder,
                    std::wstring& resultText) override {
    EXPECT_EQ(folder, L"/points");
    sentTo.push_back(device.GetName());
    resultText = L"sent to " + device.GetName();
    return buildSucceeds;
  }
  void RunWizard(kw::WizardFrame_t& frame) override {
    ++wizardRuns;
    if (wizard) wizard(frame);
  }
};

class ApplicationTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
  }
  void TearDown() override { ui::PumpMessages(); }

  tst::ScriptedMessageBox_t m_boxes;
  TestApplication_t m_app;
};

TEST_F(ApplicationTest, NoParametersOpensTheWizardWithoutASearch) {
  EXPECT_FALSE(m_app.InitInstance({}));
  EXPECT_EQ(m_app.searches, 0);
  EXPECT_EQ(m_app.wizardRuns, 1);
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(ApplicationTest, BadCommandLineOrHelpShowsTheUsageOnly) {
  for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{L"/?"}, {L"-UsbUnitId", L"abc"}, {L"42"}}) {
    tst::ScriptedMessageBox_t boxes;
    TestApplication_t app;
    EXPECT_FALSE(app.InitInstance(args));
    EXPECT_EQ(app.searches, 0) << args[0];
    EXPECT_EQ(app.wizardRuns, 0) << args[0];
    ASSERT_EQ(boxes.Shown().size(), 1u) << args[0];
    EXPECT_EQ(boxes.Shown()[0].text, kw::CommandLineInfo_t().GetUsage());
  }
}

TEST_F(ApplicationTest, ASecondCopyLeavesQuietly) {
  const afx::InstanceChecker_t first(L"Application_t");
  ASSERT_FALSE(first.IsAlreadyRunning());
  EXPECT_FALSE(m_app.InitInstance({L"/s"}));
  EXPECT_EQ(m_app.searches, 0);
  EXPECT_EQ(m_app.wizardRuns, 0);
  EXPECT_TRUE(m_boxes.Shown().empty());
}

namespace fs = std::filesystem;

// What a copy of the program that ended on a signal may have left in the
// product's temporary folder, or beside it: each name, and whether it is
// named as the program names its own files there.
struct Left_t {
  std::string name;
  bool own;
};

const std::vector<Left_t>& LeftNames() {
  static const std::vector<Left_t> names = {
      {"tmp-Qw3rT9.tmp", true},   {"temp-Ab12Cd.wav", true},  {"POI.VLX.PDB", true},
      {"poi.vlx", true},          {"KVEXSUPP.PDB", true},     {"KVEXSUPP.IMG", true},
      {"mapset-Zx81Yq.tmp", true}, {"in-Ab12Cd.tmp", true},    {"img-Qw3rT9.tmp", true},
      {"mps-Zx81Yq.tmp", true},   {"doc-Kp09Lm.tmp", true},   {"adm-Ab12Cd.tmp", true},
      {"gpx-Ab12Cd.tmp", true},   {"notes.txt", false},       {"poi-Ab12C.tmp", false},
      {"poi-Ab12Cde.tmp", false}, {"poi-Ab_2Cd.tmp", false},  {"tmp-Ab12Cd.bak", false},
      {"poi-Kp09Lm.tmp", false},  {"tmp-Ln4kEr.tmp", false},  {"in-Ab12Cde.tmp", false},
      {"gpx-Ab12Cd.gpx", false},
      // A user's own files there, of six letters and digits or a prefix
      // of the program's and six more.
      {"notes1", false},          {"mydata", false},          {"inbox123", false},
      {"documents", false},       {"tmpQw3rT9", false},       {"poi-backup", false},
      // A user's folder of the map-set builders' prefix and six letters.
      {"mapset-abcdef", false},
      // The partial copies writers killed midway left beside files of
      // ours (an image, user data, a unit's data on their way), as large
      // as what they copied; and the same mark beside a name of no file of
      // ours, and a check that fails.
      {tst::PartialCopyName("img-Qw3rT9.tmp", "0a1b2c3d"), true},
      {tst::PartialCopyName("adm-Ab12Cd.tmp", "zz00yy11"), true},
      {tst::PartialCopyName("tmp-Qw3rT9.tmp", "0a1b2c3d"), true},
      {tst::PartialCopyName("notes.txt", "0a1b2c3d"), false},
      {".img-Qw3rT9.tmp.0a1b2c3d-000000.tmp", false},
  };
  return names;
}

class StaleFilesTest : public ApplicationTest {
 protected:
  // Plants what a killed run leaves: its built file as the build named it,
  // the files of LeftNames() (a map-set folder with a file in it, a folder
  // and a link of the built file's naming), and a file of the built file's
  // naming beside the product's folder.
  void PlantLeftovers() {
    poi::Registry_t::Instance().GetLevelValue().Set(poi::Registry_t::Express);
    m_input.Write("Shops.csv", "1,1,Shop one\n");
    {
      poi::VlxFile_t killed;
      killed.SetInputFolder(m_input.Path().wstring());
      killed.Build();
      m_built = poi::VlxFileTesting_t::GetBuiltFilePath(killed);
      // A second name keeps the file past its owner's end, as a kill does.
      ASSERT_EQ(link(m_built.c_str(), m_input.Path("kept").c_str()), 0);
    }
    fs::rename(m_input.Path("kept"), m_built);
    const fs::path temp = Temp();
    for (const Left_t& left : LeftNames()) {
      if (left.name.starts_with("mapset-")) {
        fs::create_directory(temp / left.name);
        std::ofstream(temp / left.name / "00000042.img") << "part of a map set";
      } else if (left.name == "poi-Kp09Lm.tmp") {
        fs::create_directory(temp / left.name);
      } else if (left.name == "tmp-Ln4kEr.tmp") {
        fs::create_symlink(m_input.Path("Shops.csv"), temp / left.name);
      } else {
        std::ofstream(temp / left.name) << "left";
      }
    }
    std::ofstream(Temp().parent_path().parent_path() / "poi-Ab12Cd.tmp") << "beside the product's folder";
  }
  static fs::path Temp() { return fs::path(win::FileSystemPath(win::GetProductTempFolder())); }
  // Whether every leftover is where it was (mine: also the program's own).
  void ExpectLeft(bool mine) const {
    EXPECT_EQ(fs::exists(m_built), mine);
    for (const Left_t& left : LeftNames()) {
      EXPECT_EQ(fs::exists(fs::symlink_status(Temp() / left.name)), mine || !left.own) << left.name;
    }
    EXPECT_TRUE(fs::exists(Temp() / "mapset-abcdef" / "00000042.img"));
    EXPECT_TRUE(fs::exists(Temp().parent_path().parent_path() / "poi-Ab12Cd.tmp"));
    EXPECT_EQ(tst::ReadFile(m_input.Path("Shops.csv")), "1,1,Shop one\n");  // never followed
  }
  void TearDown() override {
    for (const auto& e : fs::directory_iterator(Temp())) fs::remove_all(e.path());
    fs::remove(Temp().parent_path().parent_path() / "poi-Ab12Cd.tmp");
    ApplicationTest::TearDown();
  }

  tst::TempDir_t m_input;
  fs::path m_built;
};

// A copy of the program that ended on a signal leaves its built file (a
// copy of all the points, most often in memory) and the files of its
// transfers in the product's temporary folder. The next start removes those
// of the program's own naming and nothing else; unless another copy runs,
// whose files they may be, or the start cannot tell (the lock could not be
// had).
TEST_F(StaleFilesTest, AStartRemovesWhatARunEndedOnASignalLeft) {
  ASSERT_NO_FATAL_FAILURE(PlantLeftovers());
  {
    const afx::InstanceChecker_t running(L"Application_t");
    ASSERT_TRUE(running.HoldsLock());
    TestApplication_t second;
    EXPECT_FALSE(second.InitInstance({}));
    EXPECT_EQ(second.wizardRuns, 0);
    ExpectLeft(true);
  }
  {
    const fs::path lock = fs::path(std::getenv("DAVIZA_LOCK_DIR")) / "Application_t.lock";
    fs::remove(lock);
    fs::create_directory(lock);  // no lock file can be made there
    TestApplication_t unsure;
    EXPECT_FALSE(unsure.InitInstance({}));
    EXPECT_EQ(unsure.wizardRuns, 1);
    ExpectLeft(true);
    fs::remove(lock);
  }
  EXPECT_FALSE(m_app.InitInstance({}));
  EXPECT_EQ(m_app.wizardRuns, 1);
  ExpectLeft(false);
}

TEST_F(ApplicationTest, CommandLineRuns) {
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    std::wstring directory;
    std::wstring lastDevice;
    std::vector<UnitSpec_t> units;
    bool buildSucceeds;
    std::vector<std::wstring> sentTo;
    std::wstring message;  // the box shown, if any
    unsigned type;
    bool wizard;
  } const cases[] = {
      {"unit id without silent: one search, then the wizard", {L"/UsbUnitId", L"7"}, L"/points", L"A",
       {{L"A", 7}}, true, {}, L"", 0, true},
      {"no directory", {L"/s"}, L"", L"A", {{L"A"}}, true, {}, Text(2044), afx::MB_OK, true},
      {"no units", {L"/Silent"}, L"/points", L"A", {}, true, {}, Text(2042), afx::MB_OK, true},
      {"by unit id, no icon", {L"-s", L"-UsbUnitId", L"7"}, L"/points", L"A", {{L"A", 3}, {L"B", 7}}, true,
       {L"B"}, L"sent to B", afx::MB_OK, false},
      {"a unit that does not answer is passed over", {L"/s", L"/UsbUnitId", L"7"}, L"/points", L"",
       {{L"A", 7, true}, {L"B", 7}}, true, {L"B"}, L"sent to B", afx::MB_OK, false},
      {"by unit id, the build fails", {L"/s", L"/UsbUnitId", L"7"}, L"/points", L"", {{L"B", 7}}, false, {L"B"},
       L"", 0, true},
      {"no unit of that id: the remembered one", {L"/s", L"/UsbUnitId", L"8"}, L"/points", L"B",
       {{L"A", 7}, {L"B", 3}}, true, {L"B"}, L"sent to B", afx::MB_OK | afx::MB_ICONINFORMATION, false},
      {"the first of two of that name", {L"/s"}, L"/points", L"B", {{L"A", 1}, {L"B", 2}, {L"B", 3}}, false,
       {L"B"}, L"", 0, true},
      {"names compare with case", {L"/s"}, L"/points", L"b", {{L"B"}}, true, {}, Text(2043), afx::MB_OK, true},
      {"a handheld goes to the wizard", {L"/s"}, L"/points", L"Palm", {{L"Palm", 0, false, true}}, true, {}, L"", 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poi::Registry_t::Instance().GetDirectoryValue().Set(c.directory);
    gdx::DeviceSettings_t::Instance().GetLastDevice().Set(c.lastDevice);
    tst::ScriptedMessageBox_t boxes;
    TestApplication_t app;
    app.units = c.units;
    app.buildSucceeds = c.buildSucceeds;
    EXPECT_FALSE(app.InitInstance(c.args));
    EXPECT_EQ(app.searches, 1);
    EXPECT_EQ(app.sentTo, c.sentTo);
    EXPECT_EQ(app.wizardRuns, c.wizard ? 1 : 0);
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.Shown().empty());
    } else {
      ASSERT_EQ(boxes.Shown().size(), 1u);
      EXPECT_EQ(boxes.Shown()[0].text, c.message);
      EXPECT_EQ(boxes.Shown()[0].type, c.type);
    }
  }
}

// Errors that reach the top get their message, and the main window is told
// to close.
TEST_F(ApplicationTest, HandlersShowTheirMessages) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::wstring message;
    bool closes;
  } const cases[] = {
      {"USB link", [] { throw iou::Exception_t(GLO_HERE); }, Text(11318), true},
      {"time-out", [] { throw glo::Timeout_t(GLO_HERE); }, Text(11318), true},
      {"device not ready", [] { throw win::DeviceNotReadyError_t(GLO_HERE, L"/media/unit", 21); },
       L"Unable to read from the device \"/media/unit\", please verify that the device is connected and try again.",
       true},
      {"terminate", [] { throw glo::Terminate_t(GLO_HERE); }, L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tst::ScriptedMessageBox_t boxes;
    TestApplication_t app;
    bool closed = false;
    app.wizard = [&](kw::WizardFrame_t& frame) {
      frame.OnMessageDo(ui::WM_CLOSE, [&](std::uintptr_t, std::intptr_t) {
        closed = true;
        return std::intptr_t{0};
      });
      ASSERT_TRUE(frame.Create({}));
      c.fail();
    };
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_EQ(closed, c.closes);
    if (c.message.empty()) {
      EXPECT_TRUE(boxes.Shown().empty());
    } else {
      ASSERT_EQ(boxes.Shown().size(), 1u);
      EXPECT_EQ(boxes.Shown()[0].text, c.message);
    }
    ui::SetMainWindow({});
  }
}

// Everything else is a fault of the program: it is logged and the error
// dialog shows it.
class FatalTest : public errtest::ReportTest {};

TEST_F(FatalTest, OtherErrorsEndInTheErrorDialog) {
  struct Case {
    const char* what;
    std::function<void()> fail;
    std::wstring detail;
  } const cases[] = {
      {"program error", [] { throw glo::Exception_t(GLO_HERE, L"broken invariant"); }, L"broken invariant"},
      {"standard exception", [] { throw std::runtime_error("out of range"); }, L"out of range"},
      {"anything else", [] { throw 42; }, L"KW_APPLICATION.CPP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(LogPath());
    TestApplication_t app;
    app.wizard = [&](kw::WizardFrame_t&) { c.fail(); };
    bool closed = false;
    frame.OnMessageDo(ui::WM_CLOSE, [&](std::uintptr_t, std::intptr_t) {
      closed = true;
      return std::intptr_t{0};
    });
    frame.Arm();
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_TRUE(closed);
    ASSERT_EQ(frame.shown.size(), 1u);
    EXPECT_NE(frame.shown[0].details.find(c.detail), std::wstring::npos) << frame.shown[0].details;
    EXPECT_TRUE(std::filesystem::exists(LogPath()));
    frame.shown.clear();
  }
}

}  // namespace
