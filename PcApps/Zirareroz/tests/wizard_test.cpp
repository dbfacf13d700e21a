// Walks through the real wizard pages offscreen, as a user would, and keeps
// a picture of every page.
#include "AFX_Resources.h"
#include "KW_WizardSheet.h"
#include "POI_Registry.h"
#include "PageLayout.h"
#include "ScriptedMessageBox.h"
#include "Screenshots.h"
#include "ScriptedServices.h"
#include "TempDir.h"
#include "WIN_ResString.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

class WizardTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    // Each walk starts from the default road, whatever an earlier one chose.
    poi::Registry_t::Instance().GetLevelValue().Set(poi::Registry_t::Express);
    m_data.Write("Shops.csv", "1,1,Shop one\n2,2,Shop two\n");
    m_data.Write("Speed 50.csv", "3,3,Camera\n");
  }
  void TearDown() override { ui::PumpMessages(); }

  kw::WizardSheet_t& Open() {
    EXPECT_TRUE(m_frame.Create({}));
    ui::PumpMessages();
    return m_frame.GetSheet();
  }
  int Page() { return static_cast<int>(m_frame.GetSheet().GetActivePage()->GetTemplateId()); }
  ui::Window_t Item(int id) { return m_frame.GetSheet().GetActivePage()->GetDlgItem(id); }
  // Types into an edit as a user would: the page hears of it before the next key.
  void Type(int id, const std::wstring& text) {
    Item(id).SetWindowText(text);
    ui::PumpMessages();
  }
  void Press(unsigned button) {
    m_frame.GetSheet().PressButton(button);
    ui::PumpMessages();
  }
  bool Enabled(int id) { return m_frame.GetSheet().GetDlgItem(id).IsWindowEnabled(); }
  // A picture of the page, whose layout is checked on the way.
  void Shot(const char* name) {
    ui::PumpMessages();
    EXPECT_TRUE(kwtest::ShownPageLayoutHolds(m_frame)) << name;
    EXPECT_TRUE(m_frame.GetWindow().Grab().SavePng(kwtest::ScreenshotPath(name)));
  }
  // From the welcome or output-choice page to the global settings page by the folder road.
  void ToGlobalSettings() {
    if (Page() == kw::kWelcomePage) Press(ui::PSBTN_NEXT);
    Item(2047).Click();
    Press(ui::PSBTN_NEXT);
    ASSERT_EQ(Page(), kw::kFolderPage);
    Type(2055, m_out.Path().wstring());
    Press(ui::PSBTN_NEXT);
    ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  }

  // Installs a folder of stops beside two shops, Yes to any question: the
  // only question is about the mistyped point on the given line (none for
  // 0), and the finish page counts every good point.
  void InstallStops(const std::string& stops, std::size_t mistyped) {
    Open();
    ToGlobalSettings();
    m_stops.Write("Stops.csv", stops + "8.54,47.37,Bravo\n8.55,47.38,Charlie\n8.56,47.39,Delta\n");
    m_stops.Write("Shops.csv", "1,1,Shop one\n2,2,Shop two\n");
    m_boxes.Answer(afx::IDYES);
    Type(1029, m_stops.Path().wstring());
    Press(ui::PSBTN_NEXT);
    EXPECT_EQ(Page(), kw::kFinishPage);
    std::vector<std::wstring> asked;
    if (mistyped > 0) {
      asked.push_back(L"The file " + m_stops.WPath("Stops.csv") + L" is invalid. Do you want to continue?\n\nLine " +
                      std::to_wstring(mistyped) + L": " + Text(11337));
    }
    std::vector<std::wstring> shown;
    for (const auto& box : m_boxes.Shown()) shown.push_back(box.text);
    EXPECT_EQ(shown, asked);
    EXPECT_EQ(Item(1041).GetWindowText(),
              L"Congratulations! You have successfully installed 5 Points Of Interest to your computer.");
  }

  tst::TempDir_t m_data;
  tst::TempDir_t m_stops;
  tst::TempDir_t m_out;
  tst::ScriptedMessageBox_t m_boxes;
  tst::ScriptedFolderBrowser_t m_browser;
  kw::WizardFrame_t m_frame;
};

TEST_F(WizardTest, ExpressToAFolder) {
  kw::WizardSheet_t& sheet = Open();
  EXPECT_EQ(sheet.GetPageCount(), 8);
  EXPECT_EQ(Page(), kw::kWelcomePage);
  Shot("page-welcome.png");
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Page(), kw::kOutputChoicePage);
  EXPECT_EQ(Item(2045).GetCheck(), ui::BST_CHECKED);
  Shot("page-output.png");
  Item(2047).Click();
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Page(), kw::kFolderPage);
  EXPECT_EQ(sheet.GetOutputMode(), kw::WizardSheet_t::kToFolder);
  EXPECT_FALSE(Enabled(ui::ID_WIZNEXT));  // no folder yet
  Type(2055, m_out.Path().wstring());
  EXPECT_TRUE(Enabled(ui::ID_WIZNEXT));
  Shot("page-folder.png");
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
  EXPECT_EQ(sheet.GetOutputPath(), m_out.Path().wstring() + L"/Poi.vlx");

  Type(1029, m_data.Path().wstring());
  Item(1025).SetCurSel(1);
  Item(1028).SetCurSel(0);
  Shot("page-settings.png");
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_TRUE(std::filesystem::exists(m_out.Path("Poi.vlx")));
  EXPECT_EQ(Item(1041).GetWindowText(),
            L"Congratulations! You have successfully installed 3 Points Of Interest to your computer.");
  EXPECT_FALSE(Enabled(ui::IDCANCEL));
  Shot("page-finish.png");
  poi::Registry_t& settings = poi::Registry_t::Instance();
  settings.GetDirectoryValue().Read();
  EXPECT_EQ(settings.GetDirectoryValue().Get(), m_data.Path().wstring());
  EXPECT_EQ(settings.GetUnitsValue().Get(), mat::Metric);
  EXPECT_EQ(settings.GetLevelValue().Get(), poi::Registry_t::Express);
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(WizardTest, FolderChecksStayOnThePage) {
  Open();
  ToGlobalSettings();
  struct Case {
    std::wstring folder;
    std::uint32_t message;
  } const cases[] = {
      {m_data.WPath("missing"), 2062},
      {m_data.WPath("Shops.csv"), 2062},
      {m_out.Path().wstring(), 2019},
  };
  for (const Case& c : cases) {
    Type(1029, c.folder);
    Press(ui::PSBTN_NEXT);
    EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
    ASSERT_FALSE(m_boxes.Shown().empty());
    EXPECT_EQ(m_boxes.Shown().back().text, Text(c.message));
  }
  // Data one level down counts; an empty first match does not hide a later one.
  tst::TempDir_t nested;
  nested.Write("sub/a.csv", "");
  nested.Write("sub/b.csv", "1,1,x\n");
  Type(1029, nested.Path().wstring());
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Page(), kw::kFinishPage);
}

TEST_F(WizardTest, ManualWalksEveryFile) {
  Open();
  ToGlobalSettings();
  Type(1029, m_data.Path().wstring());
  Item(1025).SetCurSel(1);  // metres and km/h
  Item(1028).SetCurSel(1);  // Manual
  Press(ui::PSBTN_NEXT);
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Shops.csv");
  EXPECT_FALSE(Item(1034).IsWindowEnabled());  // no proximity points: no alert settings
  Shot("page-file.png");
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Speed 50.csv");
  EXPECT_EQ(Item(1034).GetWindowText(), L"50");
  EXPECT_EQ(Item(1035).GetWindowText(), L"km/h");
  EXPECT_TRUE(Item(1034).IsWindowEnabled());

  Type(1034, L"201");
  Press(ui::PSBTN_NEXT);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, L"Enter a number between 0 and 200.");
  Type(1034, L"fast");
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(m_boxes.Shown().back().text, L"Enter a positive integer.");
  Type(1034, L"60");
  Item(1033).Click();  // a distance alert: the speed is no longer checked against its range
  Type(1036, L"65001");
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(m_boxes.Shown().back().text, L"Enter a number between 0 and 65000.");
  Type(1036, L"300");
  Press(ui::PSBTN_BACK);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Shops.csv");
  Press(ui::PSBTN_BACK);
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
  EXPECT_DOUBLE_EQ(m_frame.GetSheet().GetVlxFile().GetFiles()[1].alertDistance, 300);
  EXPECT_NEAR(m_frame.GetSheet().GetVlxFile().GetFiles()[1].alertSpeed, 60 / 3.6, 1e-9);
}

TEST_F(WizardTest, BackSkipsPagesByTheRoadTaken) {
  Open();
  Press(ui::PSBTN_NEXT);
  Press(ui::PSBTN_NEXT);  // device road
  EXPECT_EQ(Page(), kw::kUnitSelectionPage);
  EXPECT_FALSE(Enabled(ui::ID_WIZNEXT));  // no unit found
  Shot("page-units.png");
  Press(ui::PSBTN_BACK);
  EXPECT_EQ(Page(), kw::kOutputChoicePage);
  ToGlobalSettings();
  Press(ui::PSBTN_BACK);
  EXPECT_EQ(Page(), kw::kFolderPage);
  Press(ui::PSBTN_BACK);
  EXPECT_EQ(Page(), kw::kOutputChoicePage);
}

TEST_F(WizardTest, BuildFailureShowsItsTextOnTheFinishPage) {
  Open();
  ToGlobalSettings();
  tst::TempDir_t bad;
  bad.Write("bad.csv", "a\nb\nc\nd\ne\nf\n");
  m_boxes.Answer(afx::IDNO);
  Type(1029, bad.Path().wstring());
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_EQ(Item(1041).GetWindowText(), Text(11305));
  Press(ui::PSBTN_FINISH);
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDOK);
}

// A GPX file damaged in one name, beside a good CSV file: the user is asked
// about it, told where and why, before the build goes on; No ends the build
// on the finish page, where no success is claimed.
TEST_F(WizardTest, DamagedGpxFileIsAskedAboutWithItsCause) {
  Open();
  ToGlobalSettings();
  tst::TempDir_t data;
  data.Write("Stops.gpx",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><gpx xmlns=\"http://www.topografix.com/GPX/1/1\" "
             "version=\"1.1\" creator=\"Velmora\"><wpt lat=\"1\" lon=\"2\"><name>Quay</name></wpt>"
             "<wpt lat=\"1\" lon=\"2\"><name>Fish & Chips</name></wpt></gpx>");
  data.Write("Shops.csv", "1,1,Shop one\n");
  m_boxes.Answer(afx::IDNO);
  Type(1029, data.Path().wstring());
  Press(ui::PSBTN_NEXT);
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_EQ(Item(1041).GetWindowText(), Text(11305));
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  const std::wstring asked =
      L"The file " + data.WPath("Stops.gpx") + L" is invalid. Do you want to continue?\n\nLine 1: ";
  EXPECT_EQ(m_boxes.Shown()[0].text.substr(0, asked.size()), asked);
  EXPECT_GT(m_boxes.Shown()[0].text.size(), asked.size());
}

// A point file with a header line and a mistyped point on the next line,
// beside another: the user is asked about the mistyped line, with its line
// and why; Yes installs every good point, which the finish page counts.
TEST_F(WizardTest, APointRefusedAfterTheHeaderIsAskedAbout) {
  InstallStops("Longitude,Latitude,Name\n7.1,146.01,Alpha typo\n", 2);
}

// The mistyped point on the first line of a file without a header is asked
// about all the same.
TEST_F(WizardTest, APointRefusedOnTheFirstLineIsAskedAbout) { InstallStops("7.1,146.01,Alpha typo\n", 1); }

// A title line, then the column names: header lines, which ask nothing.
TEST_F(WizardTest, ATitleAndTheColumnNamesAskNothing) {
  InstallStops("Coast stops by ferry\nLongitude,Latitude,Name\n", 0);
}

}  // namespace
