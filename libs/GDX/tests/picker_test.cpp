#include "FakeClock.h"
#include "GDX_DevicePicker.h"
#include "GDX_DeviceSettings.h"
#include "ScriptedMessageBox.h"
#include "TestDevices.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using gdxtest::TestUnit_t;
using gdxtest::Unit;

// The picker's window, reduced to what the logic sets and reads.
class FakeView_t : public gdx::DevicePickerViewIntf_t {
 public:
  void EnableDeviceList(bool enable) override { listEnabled = enable; }
  void EnableFindButton(bool enable) override { findEnabled = enable; }
  void ClearDeviceList() override {
    entries.clear();
    selection = -1;
  }
  bool AppendDeviceEntry(const std::wstring& name) override {
    if (refuseAppend) return false;
    entries.push_back(name);
    return true;
  }
  int GetDeviceSelection() const override { return selection; }
  void SelectDevice(int index) override { selection = index; }
  void FitDropDownWidth() override {}
  ui::Rect_t GetPanelMarker() const override { return {10, 150, 290, 160}; }
  ui::Size_t ShowPanel(gdx::Device_t& unit, const std::set<int>& caps, int x, int y) override {
    EXPECT_EQ(caps, std::set<int>{gdx::CapCustomPoi});
    shownPanel = unit.GetName();
    panelSpot = {x, y};
    const auto& panel = dynamic_cast<TestUnit_t&>(unit).Panel();
    return {panel->cx, panel->cy};
  }
  void HidePanel(gdx::Device_t& unit, const std::set<int>&) override {
    hidden.push_back(unit.GetName());
    shownPanel.clear();
  }
  ui::Size_t GetPickerSize() const override { return size; }
  void ResizePicker(const ui::Size_t& s) override { size = s; }
  void RepaintHint() override {}
  void ShowSearching(bool on) override { searching = on; }

  // The user picks an entry.
  template <typename Picker>
  void Choose(Picker& picker, int index) {
    selection = index;
    picker.OnSelectionChange();
  }

  bool listEnabled = true;
  bool findEnabled = true;
  bool searching = false;
  bool refuseAppend = false;
  std::vector<std::wstring> entries;
  int selection = -1;
  std::wstring shownPanel;
  std::pair<int, int> panelSpot;
  std::vector<std::wstring> hidden;
  ui::Size_t size{300, 200};
};

// Each search hands out the next batch of units.
class TestPicker_t : public gdx::DevicePicker_t {
 public:
  TestPicker_t(FakeView_t& view, const glo::Optional_t<std::uint32_t>& unitId = glo::Optional_t<std::uint32_t>())
      : gdx::DevicePicker_t(view, gdx::CapCustomPoi, unitId) {}

  using gdx::DevicePicker_t::FirstSearchDue;
  using gdx::DevicePicker_t::OnFindDevice;
  using gdx::DevicePicker_t::OnSelectionChange;
  using gdx::DevicePicker_t::RunFirstSearch;
  using gdx::DevicePicker_t::Start;

  void NextSearchFinds(std::vector<gdx::Device_t*> units) { m_batches.push_back(std::move(units)); }

  gdx::FindersPtr_t CreateFinders(bool quickDetection) override {
    quick.push_back(quickDetection);
    gdx::FindersPtr_t finders(new gdx::Finders_t);
    std::vector<gdx::Device_t*> batch;
    if (!m_batches.empty()) {
      batch = std::move(m_batches.front());
      m_batches.erase(m_batches.begin());
    }
    finders->Add(gdxtest::Appending(std::move(batch)));
    return finders;
  }

  std::vector<bool> quick;

 private:
  std::vector<std::vector<gdx::Device_t*>> m_batches;
};

class Recorder_t : public gdx::DeviceDialogListener_t {
 public:
  explicit Recorder_t(const gdx::DevicePicker_t& picker) : m_picker(picker) {}
  void OnDeviceChanged() override {
    const gdx::Device_t* d = m_picker.GetSelectedDevice();
    chosen.push_back(d ? d->GetName() : L"(none)");
  }
  std::vector<std::wstring> chosen;

 private:
  const gdx::DevicePicker_t& m_picker;
};

const std::wstring kNoneFound =
    L"No devices were found. Please make sure your device is connected to the computer and turned on, then try "
    L"again.\nYou may also need to set the interface option on your GPS to 'Daviza' or 'Host'.";
const std::wstring kNoneCapable =
    L"Some devices were found; however, none have the necessary capabilities.\nPlease make sure your device is "
    L"connected to the computer and turned on, then try again.\nYou may also need to set the interface option on "
    L"your GPS to 'Daviza' or 'Host'.";

class DevicePicker : public testing::Test {
 protected:
  void SetUp() override { gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L""); }
  void TearDown() override { EXPECT_EQ(gdxtest::g_liveUnits, 0); }

  // Shows the picker and lets the first search run.
  void ShowAndSearch(TestPicker_t& picker) {
    picker.Start(m_view.size);
    m_clock.Advance(gdx::DevicePicker_t::kFirstSearchDelay);
    ASSERT_TRUE(picker.FirstSearchDue());
    picker.RunFirstSearch();
  }

  tst::ScopedFakeClock_t m_clock;
  tst::ScriptedMessageBox_t m_boxes;
  FakeView_t m_view;
};

TEST_F(DevicePicker, FirstSearchRunsAfterTheDelayAndListsCapableUnits) {
  TestPicker_t picker(m_view);
  picker.NextSearchFinds({Unit(L"Orvela"), Unit(L"Card", {0, 1, 23}), Unit(L"Drive", {23, 24})});
  picker.Start(m_view.size);
  EXPECT_FALSE(m_view.listEnabled);
  EXPECT_FALSE(m_view.findEnabled);

  m_clock.Advance(gdx::DevicePicker_t::kFirstSearchDelay - 1);
  EXPECT_FALSE(picker.FirstSearchDue());

  m_clock.Advance(1);
  ASSERT_TRUE(picker.FirstSearchDue());
  picker.RunFirstSearch();
  EXPECT_EQ(m_view.entries, (std::vector<std::wstring>{L"Orvela", L"Drive"}));  // search order, not sorted
  EXPECT_EQ(m_view.selection, 0);
  EXPECT_TRUE(m_view.listEnabled);
  EXPECT_TRUE(m_view.findEnabled);
  EXPECT_FALSE(picker.FirstSearchDue());  // nothing more pending
  EXPECT_EQ(picker.quick, std::vector<bool>{true});

  picker.NextSearchFinds({Unit(L"Other")});
  picker.OnFindDevice();
  EXPECT_EQ(picker.quick, (std::vector<bool>{true, false}));  // only the first search is quick
  EXPECT_EQ(m_view.entries, std::vector<std::wstring>{L"Other"});
  EXPECT_EQ(gdxtest::g_liveUnits, 1);  // the first search's units are gone
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(DevicePicker, RemembersTheLastUnitWithoutRegardToCase) {
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"tolvix RAMBLER");
  TestPicker_t picker(m_view);
  picker.NextSearchFinds({Unit(L"Orvela 200"), Unit(L"Tolvix Rambler"), Unit(L"tolvix rambler 2")});
  ShowAndSearch(picker);
  EXPECT_EQ(m_view.selection, 1);
  EXPECT_EQ(picker.GetSelectedDevice()->GetName(), L"Tolvix Rambler");

  m_view.Choose(picker, 2);
  picker.RememberSelectedDevice();
  EXPECT_EQ(win::GetProductSettingsKey().QueryString(L"LastDevice"), L"tolvix rambler 2");

  // The remembered unit is gone: the first entry is chosen.
  picker.NextSearchFinds({Unit(L"Orvela 200"), Unit(L"Tolvix Rambler")});
  picker.OnFindDevice();
  EXPECT_EQ(m_view.selection, 0);
}

TEST_F(DevicePicker, UnitIdWinsOverTheRememberedName) {
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"First");
  TestPicker_t picker(m_view, std::uint32_t{3600000077u});
  picker.NextSearchFinds({Unit(L"First", {24, 9})->WithUnitId(5), Unit(L"Wanted", {24, 9})->WithUnitId(3600000077u),
                          Unit(L"No id")->WithUnitId(3600000077u)});  // lacks capability 9: never asked
  ShowAndSearch(picker);
  EXPECT_EQ(m_view.entries.size(), 3u);
  EXPECT_EQ(picker.GetSelectedDevice()->GetName(), L"Wanted");
}

TEST_F(DevicePicker, UnitsThatCannotAnswerAreLeftOut) {
  TestPicker_t picker(m_view, std::uint32_t{1});
  picker.NextSearchFinds({Unit(L"Mute")->NameFails(), Unit(L"Good"), Unit(L"No id", {24, 9})->UnitIdFails(),
                          Unit(L"Last")});
  ShowAndSearch(picker);
  EXPECT_EQ(m_view.entries, (std::vector<std::wstring>{L"Good", L"Last"}));
  m_view.Choose(picker, 1);
  EXPECT_EQ(picker.GetSelectedDevice()->GetName(), L"Last");  // entries and units stay in step

  m_view.refuseAppend = true;
  picker.NextSearchFinds({Unit(L"Any")});
  EXPECT_THROW(picker.OnFindDevice(), win::Error_t);
}

// A runner takes the search to where it runs, and every question to its
// units with it: a unit that stops answering once the runner is done is
// listed and preselected as it answered, and a unit's panel has asked its
// unit what it shows. A runner whose window was stopped
// meanwhile leaves the list empty without a word, and the search it let go
// keeps its units until it ends.
TEST_F(DevicePicker, TheRunnerTakesTheSearchAndEveryQuestionToItsUnits) {
  TestPicker_t picker(m_view, std::uint32_t{7});
  struct Counter_t : gdx::DeviceDialogListener_t {
    void OnDeviceChanged() override { ++told; }
    int told = 0;
  } counter;
  bool stopped = false;
  std::function<void()> letGo;
  TestUnit_t* mute = nullptr;
  TestUnit_t* handheld = nullptr;
  int preparedInSearch = 0;
  picker.SetSearchRunner([&](std::function<void()> search) {
    EXPECT_TRUE(m_view.searching);
    if (stopped) {
      letGo = std::move(search);
      return false;
    }
    search();
    if (mute != nullptr) mute->NameFails()->UnitIdFails();
    if (handheld != nullptr) preparedInSearch = handheld->prepared;
    return true;
  });
  mute = Unit(L"Wanted", {24, 9})->WithUnitId(7);
  handheld = Unit(L"Handheld")->WithPanel(320, 40);
  picker.NextSearchFinds({Unit(L"Orvela"), mute, handheld});
  ShowAndSearch(picker);
  EXPECT_EQ(m_view.entries, (std::vector<std::wstring>{L"Orvela", L"Wanted", L"Handheld"}));
  EXPECT_EQ(m_view.selection, 1);
  EXPECT_EQ(picker.GetSelectedDevice(), mute);
  EXPECT_EQ(preparedInSearch, 1);
  m_view.Choose(picker, 2);
  EXPECT_EQ(m_view.shownPanel, L"Handheld");
  EXPECT_EQ(handheld->prepared, 1);
  m_view.Choose(picker, 1);
  picker.AddListener(&counter);

  mute = nullptr;
  stopped = true;
  picker.NextSearchFinds({Unit(L"Later")});
  picker.OnFindDevice();
  EXPECT_TRUE(m_view.entries.empty());
  EXPECT_EQ(picker.GetSelectedDevice(), nullptr);
  EXPECT_TRUE(m_boxes.Shown().empty());
  EXPECT_FALSE(m_view.searching);
  EXPECT_EQ(counter.told, 1);  // told only when added
  EXPECT_EQ(gdxtest::g_liveUnits, 1);  // the first search's units went; "Later" waits to be found
  ASSERT_TRUE(letGo);
  letGo();
  EXPECT_EQ(gdxtest::g_liveUnits, 1);  // found, and the let-go search's own
  EXPECT_TRUE(m_view.entries.empty());
  letGo = nullptr;
  EXPECT_EQ(gdxtest::g_liveUnits, 0);
}

TEST_F(DevicePicker, EmptyListIsExplainedOnlyAfterFindDevice) {
  TestPicker_t picker(m_view);
  picker.NextSearchFinds({Unit(L"Card", {0, 1})});
  ShowAndSearch(picker);
  EXPECT_TRUE(m_boxes.Shown().empty());  // the first search stays silent
  EXPECT_FALSE(m_view.listEnabled);
  EXPECT_EQ(picker.GetSelectedDevice(), nullptr);

  picker.NextSearchFinds({Unit(L"Card", {0, 1})});
  picker.OnFindDevice();
  picker.OnFindDevice();  // finds nothing at all
  picker.NextSearchFinds({Unit(L"Orvela")});
  picker.OnFindDevice();
  ASSERT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_EQ(m_boxes.Shown()[0].text, kNoneCapable);
  EXPECT_EQ(m_boxes.Shown()[1].text, kNoneFound);
  EXPECT_EQ(m_boxes.Shown()[1].type, afx::MB_OK);
  EXPECT_TRUE(m_view.listEnabled);
}

TEST_F(DevicePicker, PanelMovesInAndThePickerGrowsForIt) {
  TestPicker_t picker(m_view);
  picker.NextSearchFinds({Unit(L"Handheld")->WithPanel(320, 40), Unit(L"Plain"), Unit(L"Palm")->WithPanel(100, 30)});
  ShowAndSearch(picker);
  // The marker frame is 280 x 10 at (10, 150): the panel's corner goes to
  // its bottom-left, the picker grows by its height plus the panel's and by
  // what the panel is wider.
  EXPECT_EQ(m_view.shownPanel, L"Handheld");
  EXPECT_EQ(m_view.panelSpot, std::make_pair(10, 160));
  EXPECT_EQ(m_view.size, (ui::Size_t{340, 250}));

  m_view.Choose(picker, 1);
  EXPECT_EQ(m_view.hidden, std::vector<std::wstring>{L"Handheld"});
  EXPECT_EQ(m_view.size, (ui::Size_t{340, 200}));  // back to its height, never narrower

  m_view.Choose(picker, 2);
  EXPECT_EQ(m_view.size, (ui::Size_t{340, 240}));

  // A new search: the old panel went with its unit and is left alone.
  picker.NextSearchFinds({Unit(L"Plain again"), Unit(L"Handheld 2")->WithPanel(200, 50)});
  m_view.hidden.clear();
  picker.OnFindDevice();
  EXPECT_TRUE(m_view.hidden.empty());
  EXPECT_EQ(m_view.size, (ui::Size_t{340, 200}));
  m_view.Choose(picker, 1);
  EXPECT_EQ(m_view.shownPanel, L"Handheld 2");
  EXPECT_EQ(m_view.size, (ui::Size_t{340, 260}));
}

TEST_F(DevicePicker, ListenersHearEveryChoice) {
  TestPicker_t picker(m_view);
  Recorder_t page(picker);
  picker.AddListener(&page);
  EXPECT_EQ(page.chosen, std::vector<std::wstring>{L"(none)"});  // told at once

  picker.NextSearchFinds({Unit(L"One"), Unit(L"Two")});
  ShowAndSearch(picker);
  m_view.Choose(picker, 1);
  EXPECT_EQ(page.chosen, (std::vector<std::wstring>{L"(none)", L"One", L"Two"}));
}

}  // namespace
