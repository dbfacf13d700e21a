// The device picker's controls, wired to its behaviour.
#include "GDX_DeviceDialog.h"

#include "AFX_Controls.h"

namespace gdx {

namespace {

// Puts real window controls behind the picker's logic. The DevicePicker_t base decides what to
// search, list and show and calls back into this class as its view, while the button, the list and
// the timer pass their events on to that base. Life begins in OnInitDialog, which calls Start and
// sets a timer; the first tick past the delay runs the first search. Controls are looked up by id
// at each use, so the view calls need the window to exist.
constexpr int kGroup = 8417;
constexpr int kHint = 8418;
constexpr int kFindDevice = 8415;
constexpr int kDeviceList = 8414;
constexpr int kPanelMarker = 8416;
constexpr unsigned kStartTimer = 1;

// Anchors: 0 keeps the distance to the left or top, 2 stretches, 3 centres.
constexpr int kKeep = 0;
constexpr int kStretch = 2;
constexpr int kCentre = 3;

}  // namespace

// The picker base only stores the view reference it is given here. It must not call through it
// yet, as this object is still being built.
DeviceDialog_t::DeviceDialog_t(int capability, const glo::Optional_t<std::uint32_t>& unitId)
    : DevicePicker_t(static_cast<DevicePickerViewIntf_t&>(*this), capability, unitId) {
  OnCommandDo(kFindDevice, ui::BN_CLICKED, [this] { OnFindDevice(); });
  OnCommandDo(kDeviceList, ui::CBN_SELCHANGE, [this] { OnSelectionChange(); });
}

DeviceDialog_t::~DeviceDialog_t() = default;

bool DeviceDialog_t::Create(int placeholderId, ui::Window_t parent) {
  return afx::EmbeddedDialog_t::Create(kTemplateId, placeholderId, parent);
}

bool DeviceDialog_t::OnInitDialog() {
  const bool result = afx::EmbeddedDialog_t::OnInitDialog();
  AddControl(kGroup, kStretch, kStretch);
  AddControl(kHint, kStretch, kKeep);
  AddControl(kFindDevice, kCentre, kKeep);
  AddControl(kDeviceList, kStretch, kKeep);
  // Start keeps this size as the base for every later resize, so it has to run before a selection
  // change, which asserts that the size is set.
  Start(GetPickerSize());
  // Polled, so that the search waits on the process clock.
  GetWindow().SetTimer(kStartTimer, static_cast<unsigned>(kFirstSearchDelay));
  return result;
}

void DeviceDialog_t::OnTimer(unsigned id) {
  if (id != kStartTimer) {
    afx::EmbeddedDialog_t::OnTimer(id);
    return;
  }
  if (!FirstSearchDue()) return;
  // Stopped before the search, so that a search that throws or shows a message box leaves no timer
  // ticking.
  GetWindow().KillTimer(kStartTimer);
  RunFirstSearch();
}

bool DeviceDialog_t::PreTranslateMessage(const ui::Message_t& message) {
  if (afx::ClickOnEnter(message, message.window, ui::Window_t())) return true;
  return afx::EmbeddedDialog_t::PreTranslateMessage(message);
}

ui::Window_t DeviceDialog_t::Item(int id) const { return afx::GetDlgItem(GetWindow(), id); }

void DeviceDialog_t::EnableDeviceList(bool enable) { Item(kDeviceList).EnableWindow(enable); }

void DeviceDialog_t::EnableFindButton(bool enable) { Item(kFindDevice).EnableWindow(enable); }

void DeviceDialog_t::ClearDeviceList() { Item(kDeviceList).ResetContent(); }

// A negative result is the combo box's error code; the picker turns false into an out-of-memory
// error. List indexes serve directly as entry indexes, so entries must stay in the order they were
// appended.
bool DeviceDialog_t::AppendDeviceEntry(const std::wstring& name) { return Item(kDeviceList).AddString(name) >= 0; }

int DeviceDialog_t::GetDeviceSelection() const {
  // A listener may ask before the window is made.
  return HasWindow() ? Item(kDeviceList).GetCurSel() : -1;
}

void DeviceDialog_t::SelectDevice(int index) { Item(kDeviceList).SetCurSel(index); }

void DeviceDialog_t::FitDropDownWidth() {
  const ui::Window_t list = Item(kDeviceList);
  list.SetDroppedWidth(afx::FitDroppedWidth(list));
}

ui::Rect_t DeviceDialog_t::GetPanelMarker() const {
  return GetWindow().ScreenToClient(Item(kPanelMarker).GetWindowRect());
}

ui::Size_t DeviceDialog_t::ShowPanel(Device_t& unit, const std::set<int>& capabilities, int x, int y) {
  // HidePanel makes the same call to reach the panel, so both rely on a repeated call giving back
  // the same window.
  ui::Dialog_t* panel = unit.CreateSettingsWindow(capabilities, GetWindow());
  GLO_ASSERT(panel != nullptr);
  const ui::Window_t window = panel->GetWindow();
  window.ShowWindow(true);
  const ui::Rect_t r = window.GetWindowRect();
  window.SetWindowPos(ui::Window_t(), x, y, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
  // The picker adds this height to the marker's: a marker 10 high and a panel 200 high make it
  // grow by 210.
  return {r.Width(), r.Height()};
}

void DeviceDialog_t::HidePanel(Device_t& unit, const std::set<int>& capabilities) {
  ui::Dialog_t* panel = unit.CreateSettingsWindow(capabilities, GetWindow());
  GLO_ASSERT(panel != nullptr);
  panel->GetWindow().ShowWindow(false);
}

ui::Size_t DeviceDialog_t::GetPickerSize() const {
  const ui::Rect_t r = GetWindow().GetWindowRect();
  return {r.Width(), r.Height()};
}

void DeviceDialog_t::ResizePicker(const ui::Size_t& size) {
  GetWindow().SetWindowPos(ui::Window_t(), 0, 0, size.cx, size.cy,
                           ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
}

void DeviceDialog_t::RepaintHint() { Item(kHint).Invalidate(); }

void DeviceDialog_t::ShowSearching(bool searching) {
  if (!searching) {
    // The list is left disabled here; RefreshList enables it later, and only if it has entries.
    m_searching.reset();
    EnableFindButton(true);
    return;
  }
  m_searching.emplace();
  EnableFindButton(false);
  EnableDeviceList(false);
  // The search holds the UI thread: what the user is to see is drawn first.
  GetWindow().UpdateWindow();
}

}  // namespace gdx
