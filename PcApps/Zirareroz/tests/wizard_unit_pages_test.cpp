// The wizard's pages that touch a folder or a unit that stops answering:
// the looks at the output folder and at the input folder and the unit
// search run beside the window, and a send stopped once a GPS unit erased
// its POIs says so.
#include "UserWalk.h"
#include "WIN_FoundFileTesting.h"

namespace {

// The wizard's pages with their work held.
class UnitPagesTest : public HeldWorkTest {
 protected:
  void SetUp() override {
    HeldWorkTest::SetUp();
    spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
  }
  void TearDown() override {
    EndHolds();
    win::SetCopyMadeForTests(nullptr);
    win::SetFolderSearchForTests(nullptr);
    vol::SetFolderDrives({});
    HeldWorkTest::TearDown();
  }

  kw::UnitSelectionPage_t& UnitPage() { return dynamic_cast<kw::UnitSelectionPage_t&>(*Sheet().GetActivePage()); }

  // The hold of work that must run beside the window: held on the window's
  // thread it would hang the window and the test with it, so it is only
  // noted there (ExpectGivenBack fails on it).
  void HoldBesideTheWindow() {
    if (ui::IsRunningUiThread()) {
      m_onWindowThread = true;
      return;
    }
    Hold();
  }
  // Work held beside the window (HoldBesideTheWindow), stopped after it
  // took `took`: the window answered greyed with Cancel live, came back at
  // the stop limit, and the wizard ended as cancelled without a word.
  void ExpectGivenBack(std::int64_t took) {
    EXPECT_FALSE(m_onWindowThread) << "the work ran on the window's thread";
    EXPECT_GE(took, 0);
    EXPECT_LE(took, 3000) << "the window waited for the work";
    EXPECT_FALSE(m_seen.pageEnabled);
    EXPECT_FALSE(m_seen.nextEnabled);
    EXPECT_TRUE(m_seen.cancelEnabled);
    EXPECT_TRUE(m_frame.HasEnded());
    EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
    EXPECT_TRUE(m_boxes.Shown().empty());
  }

  std::atomic<bool> m_onWindowThread{false};
};

class FolderLookStopTest : public UnitPagesTest, public testing::WithParamInterface<StopBy_t> {};

// The folder page looks at the output folder by making the save's copy
// there: a folder on a card that hangs in that look leaves the window
// answering (greyed, Cancel live), gives it back at the stop limit with the
// look let go, and the wizard ends as cancelled; the look's copy goes once
// the card answers, the folder as it was.
TEST_P(FolderLookStopTest, AFolderThatHangsInTheLookGivesTheWindowBack) {
  m_out.Write("Poi.vlx", "the POIs of last year");
  Open();
  ASSERT_NO_FATAL_FAILURE(ToFolderPage());
  Type(2055, m_out.Path().wstring());
  win::SetCopyMadeForTests([&](int, const std::string& name) {
    if (name == "Poi.vlx") HoldBesideTheWindow();
    return 0;
  });
  ExpectGivenBack(NextAndStop(GetParam()));
  LetGo();
  EXPECT_EQ(tst::ReadFile(m_out.Path("Poi.vlx")), "the POIs of last year");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out.Path()), {}), 1);  // the look's copy went
}

INSTANTIATE_TEST_SUITE_P(Stops, FolderLookStopTest, testing::Values(StopBy_t::kCancel, StopBy_t::kWindowClose),
                         StopParamName);

class InputLookStopTest : public UnitPagesTest, public testing::WithParamInterface<StopBy_t> {};

// The settings page checks the input folder and lists its files: a folder
// on a card that hangs there leaves the window answering (greyed, Cancel
// live), gives it back at the stop limit with the look let go, and the
// wizard ends as cancelled with nothing built or saved.
TEST_P(InputLookStopTest, AnInputFolderThatHangsGivesTheWindowBack) {
  Open();
  ASSERT_NO_FATAL_FAILURE(ToGlobalSettings(m_out.Path().wstring()));
  Type(1029, m_data.Path().wstring());
  // The folder's own check reads the folder that holds it.
  const std::string data = m_data.Path().string();
  const std::string holder = m_data.Path().parent_path().string();
  win::SetFolderSearchForTests([&](const std::string& folder) {
    if (folder == holder || folder.rfind(data, 0) == 0) HoldBesideTheWindow();
  });
  ExpectGivenBack(NextAndStop(GetParam()));
  LetGo();
  EXPECT_TRUE(Sheet().GetVlxFile().GetFiles().empty()) << "a let-go look handed its files over";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out.Path()), {}), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, InputLookStopTest, testing::Values(StopBy_t::kCancel, StopBy_t::kWindowClose),
                         StopParamName);

class UnitSearchStopTest : public UnitPagesTest, public testing::WithParamInterface<StopBy_t> {};

// "Find Device" asks every drive, card and unit: a card that hangs there
// leaves the window answering (greyed, Cancel live), gives it back at the
// stop limit with the search let go, and the wizard ends as cancelled,
// without a word of units not found.
TEST_P(UnitSearchStopTest, ACardThatHangsInTheSearchGivesTheWindowBack) {
  tst::TempDir_t card;
  card.Write("Daviza/POI/poi.vlx", "the POIs of last year");
  vol::SetFolderDrives({{card.Path().string(), "TRAIL", true, true, {}, 0}});
  // The first search ends by itself and offers the card.
  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  const std::string drive = card.Path().string();
  win::SetFolderSearchForTests([&](const std::string& folder) {
    if (folder.rfind(drive, 0) == 0) HoldBesideTheWindow();
  });
  ExpectGivenBack(ClickAndStop(UnitPage().GetPicker().GetWindow().GetDlgItem(8415), GetParam()));
  EXPECT_EQ(UnitPage().GetPicker().GetSelectedDevice(), nullptr);
  LetGo();
  EXPECT_EQ(tst::ReadFile(card.Path("Daviza/POI/poi.vlx")), "the POIs of last year");
}

INSTANTIATE_TEST_SUITE_P(Stops, UnitSearchStopTest, testing::Values(StopBy_t::kCancel, StopBy_t::kWindowClose),
                         StopParamName);

// A look that ends by itself, beside the window, tells on the page what
// it found and lets the user go on from there: a folder with a folder in
// the file's place, then a path that is no folder, then a good folder.
TEST_F(UnitPagesTest, TheFolderPagesLookTellsWhatItFound) {
  Open();
  ASSERT_NO_FATAL_FAILURE(ToFolderPage());
  tst::TempDir_t taken;
  taken.Write("Poi.vlx/old.txt", "kept");
  Type(2055, taken.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(Page(), kw::kFolderPage);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text.rfind(L"The POI file could not be saved as " + taken.WPath("Poi.vlx") + L".", 0),
            0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(taken.Path()), {}), 1);
  EXPECT_TRUE(Button(ui::ID_WIZNEXT).IsWindowEnabled());
  EXPECT_TRUE(Item(2055).IsWindowEnabled());

  Type(2055, taken.Path("Poi.vlx/old.txt").wstring());
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(Page(), kw::kFolderPage);
  ASSERT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_EQ(m_boxes.Shown()[1].text, Text(2062));

  Type(2055, m_out.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
  EXPECT_EQ(Sheet().GetOutputPath(), m_out.WPath("Poi.vlx"));
  EXPECT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_FALSE(m_frame.HasEnded());
}

// A GPS unit erases its POI region before the new file is written into
// it: a Cancel while the data goes ends the wizard as cancelled, and the
// user is told the unit's POIs were erased and must be sent again.
TEST_F(UnitPagesTest, ACancelAfterAGpsUnitErasedItsPoisSaysSo) {
  m_data.Write("Shops.csv", [] {
    std::string csv;
    for (int i = 0; i < 200; ++i) csv += std::to_string(7 + i * 0.001) + ",46,Stop " + std::to_string(i) + "\n";
    return csv;
  }());
  tst::SimFixture_t fixture;
  fixture.description = "Brackenridge Nav 2 Software";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimCore_t core(fixture);
  std::atomic<int> dataPackets{0};
  // The first block of data hangs in the unit: the erase is behind it.
  core.SetAnswer(36, [&](const iol::Frame_t&) {
    if (++dataPackets == 1) Hold();
    return std::vector<iol::Frame_t>{};
  });
  tst::PtyUnit_t pty(core);
  // The unit is let go before it goes, however the test ends.
  struct LetGoFirst_t {
    thr::Event_t letGo;
    ~LetGoFirst_t() { letGo.Set(); }
  } const letGoFirst{m_letGo};
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Brackenridge Nav 2 (" + pty.GetPortName() + L")");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  Click(Button(ui::ID_WIZNEXT));
  for (int step = 0; step < 4 && Page() != kw::kGlobalSettingsPage; ++step) Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  Type(1029, m_data.Path().wstring());
  EXPECT_LE(NextAndStop(StopBy_t::kCancel), 3000);
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Text(2071));
  LetGo();  // the unit's answer holds it until then
  bool erased = false;
  for (const iol::Frame_t& frame : core.Received()) erased = erased || frame.GetId() == 75;
  EXPECT_TRUE(erased);
  EXPECT_GE(dataPackets, 1);
  serial.GetDoSerial().Set(false);
  serial.GetSerialPort().Set(L"");
}

}  // namespace
