// The device picker's window on the offscreen desktop: the controls the
// behaviour drives, the first search on the timer, the messages of "Find
// Device", the panel under the list and the Enter key.
#include "AFX_Resources.h"
#include "FakeClock.h"
#include "GDX_DeviceDialog.h"
#include "GDX_DeviceSettings.h"
#include "ScriptedMessageBox.h"
#include "TestDevices.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using gdxtest::Unit;

// Passed to Create when the picker is built; the ids below it are looked up inside the picker with
// GetDlgItem.
constexpr int kPlaceholder = 1021;
constexpr int kList = 8414;
constexpr int kFind = 8415;
constexpr int kMarker = 8416;
constexpr int kGroup = 8417;

// A unit whose settings panel is a real child dialog.
class PanelUnit_t : public gdxtest::TestUnit_t {
 public:
  // The unit offers CapCustomPoi, the capability Picker_t searches for, so it passes the picker's
  // filter and gets into the list.
  explicit PanelUnit_t(const std::wstring& name) : gdxtest::TestUnit_t(name, {gdx::CapCustomPoi}) {
    WithPanel(0, 0);
  }
  // Builds the panel on the first call and returns the same one afterwards, so a later call's
  // parent has no effect. The unit keeps ownership through m_panel; the caller gets a plain
  // pointer that ends with the unit.
  ui::Dialog_t* CreateSettingsWindow(const std::set<int>& capabilities, const ui::Window_t& parent) override {
    GLO_ASSERT(SupportsCapabilities(capabilities));
    if (!m_panel) {
      m_panel = std::make_unique<ui::Dialog_t>(9402);
      m_panel->Create(parent);
    }
    return m_panel.get();
  }
  // Null until CreateSettingsWindow has run, so a test can tell from it whether the picker asked
  // for the panel.
  ui::Dialog_t* Panel() const { return m_panel.get(); }

 private:
  std::unique_ptr<ui::Dialog_t> m_panel;
};

// A picker whose searches are scripted: each call of CreateFinders takes the oldest queued batch,
// and with no batch left the search finds no unit.
class Picker_t : public gdx::DeviceDialog_t {
 public:
  Picker_t() : gdx::DeviceDialog_t(gdx::CapCustomPoi) {}
  // The queue holds raw pointers and deletes none of them. A batch must be used up by a search, or
  // its units stay alive and the count in TearDown fails.
  void NextSearchFinds(std::vector<gdx::Device_t*> units) { m_batches.push_back(std::move(units)); }
  gdx::FindersPtr_t CreateFinders(bool) override {
    ++searches;
    gdx::FindersPtr_t finders(new gdx::Finders_t);
    std::vector<gdx::Device_t*> batch;
    if (!m_batches.empty()) {
      batch = std::move(m_batches.front());
      m_batches.erase(m_batches.begin());
    }
    finders->Add(gdxtest::Appending(std::move(batch)));
    // The hook runs as a finder of its own, added after the one with the batch, so it looks at the
    // window while the search is still going on.
    if (duringSearch) finders->Add(gdxtest::ScriptFinder_t(L"", nullptr, [this](auto&) { duringSearch(); }));
    return finders;
  }
  int searches = 0;
  std::function<void()> duringSearch;

 private:
  std::vector<std::vector<gdx::Device_t*>> m_batches;
};

// Notes the picker's selection at each notification. The call carries no device, so the name is
// read back from the picker, and a null selection is noted as "(none)".
class Page_t : public gdx::DeviceDialogListener_t {
 public:
  explicit Page_t(const Picker_t& picker) : m_picker(picker) {}
  void OnDeviceChanged() override {
    const gdx::Device_t* d = m_picker.GetSelectedDevice();
    chosen.push_back(d ? d->GetName() : L"(none)");
  }
  std::vector<std::wstring> chosen;

 private:
  const Picker_t& m_picker;
};

class DeviceDialog : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    // The remembered name outlives a test; clearing it keeps one test's choice from deciding the
    // preselection in the next.
    gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"");
    ASSERT_TRUE(m_host.Create({}));
  }
  void TearDown() override {
    ui::PumpMessages();
    // The pickers are locals of the test bodies and are gone by now, so a unit still counted here
    // was not deleted by its owner.
    EXPECT_EQ(gdxtest::g_liveUnits, 0);
  }

  // Shows the picker and lets its first search run.
  void ShowAndSearch(Picker_t& picker) {
    // A failed ASSERT leaves this helper only; the test that called it carries on.
    ASSERT_TRUE(picker.Create(kPlaceholder, m_host));
    // The timer message is sent by hand once the fake clock has reached the delay. SendMessage
    // returns after the handling, so the search is over when this helper returns.
    m_clock.Advance(gdx::DevicePicker_t::kFirstSearchDelay);
    picker.GetWindow().SendMessage(ui::WM_TIMER, 1);
  }
  static void Choose(Picker_t& picker, int index) {
    // As in Windows, setting the selection from code sends no CBN_SELCHANGE, so the notification a
    // user's choice would cause follows by hand.
    picker.GetDlgItem(kList).SetCurSel(index);
    picker.GetWindow().SendMessage(ui::WM_COMMAND, ui::MakeWParam(kList, ui::CBN_SELCHANGE));
  }
  static ui::Rect_t InPicker(const Picker_t& picker, const ui::Window_t& w) {
    // Window rectangles are in screen coordinates; converting them to the picker's client area
    // lets the positions of its children be compared.
    return picker.GetWindow().ScreenToClient(w.GetWindowRect());
  }

  tst::ScopedFakeClock_t m_clock;
  tst::ScriptedMessageBox_t m_boxes;
  ui::Dialog_t m_host{9401};
};

TEST_F(DeviceDialog, FirstSearchPreselectsTheRememberedUnitAndTellsThePage) {
  // Written in capitals while the unit found is "orvela 200", so the preselection has to match
  // names without regard to case.
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"ORVELA 200");
  Picker_t picker;
  // "Card" lacks the wanted capability and is left out of the list, which moves "orvela 200" from
  // place 2 of the batch to index 1.
  picker.NextSearchFinds({Unit(L"Pimmet 705"), Unit(L"Card", {0, 1}), Unit(L"orvela 200")});
  Page_t page(picker);
  picker.AddListener(&page);
  ASSERT_TRUE(picker.Create(kPlaceholder, m_host));
  const ui::Window_t list = picker.GetDlgItem(kList);
  // Between creation and the first search there is nothing to choose, so both controls start out
  // disabled.
  EXPECT_FALSE(list.IsWindowEnabled());
  EXPECT_FALSE(picker.GetDlgItem(kFind).IsWindowEnabled());

  // One tick short of the delay: a timer message by itself does not start the search, the clock
  // must have got there too.
  m_clock.Advance(gdx::DevicePicker_t::kFirstSearchDelay - 1);
  picker.GetWindow().SendMessage(ui::WM_TIMER, 1);
  EXPECT_EQ(picker.searches, 0);
  m_clock.Advance(1);
  picker.GetWindow().SendMessage(ui::WM_TIMER, 1);
  picker.GetWindow().SendMessage(ui::WM_TIMER, 1);  // the timer is done with
  EXPECT_EQ(picker.searches, 1);

  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetLBText(0), L"Pimmet 705");
  EXPECT_EQ(list.GetLBText(1), L"orvela 200");
  EXPECT_EQ(list.GetCurSel(), 1);
  EXPECT_TRUE(list.IsWindowEnabled());
  EXPECT_TRUE(picker.GetDlgItem(kFind).IsWindowEnabled());
  EXPECT_GE(list.GetDroppedWidth(), list.MeasureText(L"Pimmet 705"));

  Choose(picker, 0);
  // Three notifications in order: one with nothing selected, one for the preselected unit and one
  // for the choice made by hand.
  EXPECT_EQ(page.chosen, (std::vector<std::wstring>{L"(none)", L"orvela 200", L"Pimmet 705"}));
  picker.RememberSelectedDevice();
  EXPECT_EQ(win::GetProductSettingsKey().QueryString(L"LastDevice"), L"Pimmet 705");
  EXPECT_TRUE(m_boxes.Shown().empty());
}

// A search holds the window for seconds: meanwhile the wait cursor shows,
// and "Find Device" and the list are greyed; afterwards all is as before.
TEST_F(DeviceDialog, SearchShowsItIsRunning) {
  struct Seen_t {
    int waitCursors;
    bool findEnabled;
    bool listEnabled;
  };
  std::vector<Seen_t> seen;
  Picker_t picker;
  // Set before the first search, so the same hook records the search on the timer and the one
  // started by the button.
  picker.duringSearch = [&] {
    seen.push_back({ui::GetWaitCursorDepth(), picker.GetDlgItem(kFind).IsWindowEnabled(),
                    picker.GetDlgItem(kList).IsWindowEnabled()});
  };
  picker.NextSearchFinds({Unit(L"Pimmet 705")});
  ShowAndSearch(picker);
  picker.NextSearchFinds({Unit(L"Pimmet 705")});
  picker.GetDlgItem(kFind).Click();  // by the user, with the list live
  // One snapshot per search. Without this check an empty vector would let the loop below pass with
  // nothing tested.
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen_t& s : seen) {
    EXPECT_GT(s.waitCursors, 0);
    EXPECT_FALSE(s.findEnabled);
    EXPECT_FALSE(s.listEnabled);
  }
  // Back at zero, so each wait cursor that was put up has been taken down again.
  EXPECT_EQ(ui::GetWaitCursorDepth(), 0);
  EXPECT_TRUE(picker.GetDlgItem(kFind).IsWindowEnabled());
  EXPECT_TRUE(picker.GetDlgItem(kList).IsWindowEnabled());
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(DeviceDialog, FindDeviceExplainsAnEmptyList) {
  Picker_t picker;
  picker.NextSearchFinds({Unit(L"Card", {0, 1})});
  ShowAndSearch(picker);
  EXPECT_TRUE(m_boxes.Shown().empty());  // not after the first search
  EXPECT_FALSE(picker.GetDlgItem(kList).IsWindowEnabled());

  picker.NextSearchFinds({Unit(L"Card", {0, 1})});
  // The first click takes the queued batch, whose one unit lacks the capability; the second finds
  // the queue empty. That gives two different messages, in this order.
  picker.GetDlgItem(kFind).Click();
  picker.GetDlgItem(kFind).Click();  // finds nothing
  ASSERT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_EQ(m_boxes.Shown()[0].text.substr(0, 52), L"Some devices were found; however, none have the nece");
  EXPECT_EQ(m_boxes.Shown()[1].text.substr(0, 25), L"No devices were found. Pl");
  EXPECT_EQ(m_boxes.Shown()[1].type, afx::MB_OK);

  // Enter on the focused button clicks it.
  picker.NextSearchFinds({Unit(L"Pimmet 705")});
  ui::Message_t enter;
  enter.window = picker.GetDlgItem(kFind);
  enter.message = ui::WM_KEYDOWN;
  enter.wParam = ui::VK_RETURN;
  // True means the key was consumed. The click and its search run inside this call, so the list
  // can be checked straight after.
  EXPECT_TRUE(picker.PreTranslateMessage(enter));
  EXPECT_EQ(picker.GetDlgItem(kList).GetCount(), 1);
  EXPECT_TRUE(picker.GetDlgItem(kList).IsWindowEnabled());
}

TEST_F(DeviceDialog, PanelSitsUnderTheListAndThePickerFollowsIt) {
  Picker_t picker;
  // Kept as a plain pointer for the checks below; ownership goes with the batch, and the search's
  // owner deletes the unit.
  auto* handheld = new PanelUnit_t(L"Handheld");
  picker.NextSearchFinds({handheld, Unit(L"Pimmet 705")});
  ASSERT_TRUE(picker.Create(kPlaceholder, m_host));
  // Measured before the first search, while no panel is showing; the sizes below are all compared
  // with this one.
  const ui::Rect_t own = picker.GetWindow().GetWindowRect();
  m_clock.Advance(gdx::DevicePicker_t::kFirstSearchDelay);
  picker.GetWindow().SendMessage(ui::WM_TIMER, 1);
  const ui::Rect_t marker = InPicker(picker, picker.GetDlgItem(kMarker));
  // No name is remembered, so the first unit of the list is selected, and selecting it made the
  // picker ask for its panel.
  ASSERT_NE(handheld->Panel(), nullptr);
  const ui::Window_t panel = handheld->Panel()->GetWindow();
  const ui::Rect_t at = InPicker(picker, panel);

  EXPECT_TRUE(panel.IsWindowVisible());
  EXPECT_EQ(at.left, marker.left);
  EXPECT_EQ(at.top, marker.bottom);
  const ui::Rect_t grown = picker.GetWindow().GetWindowRect();
  // The height grows by marker and panel together: a marker 2 high and a panel 50 high turn 100
  // into 152. In the width the panel takes the marker's place, so only their difference is added.
  EXPECT_EQ(grown.Height(), own.Height() + marker.Height() + at.Height());
  EXPECT_EQ(grown.Width(), own.Width() + at.Width() - marker.Width());
  // The group box stretches along, keeping its distances to the edges.
  const ui::Rect_t group = InPicker(picker, picker.GetDlgItem(kGroup));
  // In dialog units the group box ends at 155 by 79 in a client area of 156 by 80, one unit from
  // either edge. MapDialogRect turns both into pixels, and those distances must survive the
  // growth.
  const ui::Rect_t designed = picker.MapDialogRect({0, 0, 155, 79});
  const ui::Rect_t client = picker.MapDialogRect({0, 0, 156, 80});
  EXPECT_EQ(picker.GetWindow().GetClientRect().right - group.right, client.right - designed.right);
  EXPECT_EQ(picker.GetWindow().GetClientRect().bottom - group.bottom, client.bottom - designed.bottom);

  // The second unit has no panel, so the first one's is hidden and the height it added is given
  // back.
  Choose(picker, 1);
  EXPECT_FALSE(panel.IsWindowVisible());
  EXPECT_EQ(picker.GetWindow().GetWindowRect().Height(), own.Height());
  EXPECT_EQ(picker.GetWindow().GetWindowRect().Width(), grown.Width());  // never narrower
}

}  // namespace
