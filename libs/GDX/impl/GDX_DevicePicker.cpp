// The device picker's behaviour, independent of its widgets.
#include "GDX_DevicePicker.h"

#include "AFX_MessageBox.h"
#include "GDX_DeviceSettings.h"
#include "GLO_Clock.h"
#include "GLO_NoCase.h"
#include "GLO_WinError.h"
#include "WIN_Locale.h"
#include "WIN_ResString.h"
#include "syserr.h"

#include <algorithm>

namespace gdx {

namespace {

// What a list control reports when it has no room for another entry.
}  // namespace

DevicePicker_t::DevicePicker_t(DevicePickerViewIntf_t& view, int capability,
                               const glo::Optional_t<std::uint32_t>& unitId)
    : m_view(view), m_required{capability}, m_unitId(unitId) {}

DevicePicker_t::~DevicePicker_t() = default;

void DevicePicker_t::Start(const ui::Size_t& initialSize) {
  m_initialSize = initialSize;
  m_view.EnableDeviceList(false);
  m_view.EnableFindButton(false);
  GLO_ASSERT(!m_firstSearchDue.IsSet());
  m_firstSearchDue = glo::GetClock().TickMilliseconds() + kFirstSearchDelay;
}

bool DevicePicker_t::FirstSearchDue() const {
  return m_firstSearchDue.IsSet() && glo::GetClock().TickMilliseconds() >= m_firstSearchDue.Get();
}

void DevicePicker_t::RunFirstSearch() {
  GLO_ASSERT(m_firstSearchDue.IsSet());
  m_firstSearchDue = glo::Optional_t<std::int64_t>();
  m_view.EnableFindButton(true);
  RefreshList();
  m_searchedOnce = true;
}

void DevicePicker_t::OnFindDevice() {
  m_panelIndex = -1;  // its panel goes with the old units
  const std::size_t found = RefreshList();
  if (!m_entries.empty()) return;
  afx::MessageBoxOk(win::ResString_t(found > 0 ? 8411 : 8410, GLO_HERE).Get());
}

std::size_t DevicePicker_t::RefreshList() {
  const FindersPtr_t finders = CreateFinders(!m_searchedOnce);
  // The search deletes the units the entries point to.
  m_entries.clear();
  {
    struct Searching_t {
      DevicePickerViewIntf_t& view;
      explicit Searching_t(DevicePickerViewIntf_t& v) : view(v) { view.ShowSearching(true); }
      ~Searching_t() { view.ShowSearching(false); }
    } searching(m_view);
    m_finder.Find(finders, true, false);
  }
  m_view.ClearDeviceList();

  const std::vector<Device_t*>& found = m_finder.GetDevices();
  m_entries.reserve(found.size());
  int preselect = -1;
  for (Device_t* device : found) {
    GLO_ASSERT(device != nullptr);
    try {
      if (!AcceptDevice(device)) continue;
      // Everything that talks to the unit comes before the entry is made, so
      // a unit that cannot answer leaves no entry behind.
      std::wstring name = device->GetName();
      const bool wanted =
          m_unitId.IsSet() && device->HasCapability(CapUnitId) && device->GetUnitId() == m_unitId.Get();
      if (!m_view.AppendDeviceEntry(name)) throw win::Error_t(GLO_HERE, syserr::kNotEnoughMemory);
      if (wanted) preselect = static_cast<int>(m_entries.size());
      m_entries.push_back({device, std::move(name)});
    } catch (const glo::CommunicationsError_t&) {
      // A unit that cannot tell its name or id is not offered.
    }
  }

  int select = preselect;
  if (select < 0) {
    const std::wstring lastDevice = DeviceSettings_t::Instance().GetLastDevice().Get();
    const glo::NoCaseEqual_t equal(win::GetUserLocale());
    const auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry_t& e) { return equal(e.name, lastDevice); });
    if (it != m_entries.end()) select = static_cast<int>(it - m_entries.begin());
  }
  if (select < 0 && !m_entries.empty()) select = 0;
  if (select >= 0) m_view.SelectDevice(select);
  m_view.FitDropDownWidth();
  OnSelectionChange();
  m_view.EnableDeviceList(!m_entries.empty());
  return found.size();
}

Device_t* DevicePicker_t::EntryDevice(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return nullptr;
  return m_entries[static_cast<std::size_t>(index)].device;
}

void DevicePicker_t::OnSelectionChange() {
  if (m_panelIndex != -1) {
    Device_t* shown = EntryDevice(m_panelIndex);
    if (shown && shown->SupportsCapabilities(m_required)) m_view.HidePanel(*shown, m_required);
    m_panelIndex = -1;
  }

  ui::Size_t extra;
  const int selected = m_view.GetDeviceSelection();
  Device_t* device = EntryDevice(selected);
  if (device && device->SupportsCapabilities(m_required)) {
    m_panelIndex = selected;
    const ui::Rect_t marker = m_view.GetPanelMarker();
    const ui::Size_t panel = m_view.ShowPanel(*device, m_required, marker.left, marker.bottom);
    extra.cy = marker.Height() + panel.cy;
    extra.cx = std::max(0, panel.cx - marker.Width());
  }

  GLO_ASSERT(m_initialSize.IsSet());
  const ui::Size_t& initial = m_initialSize.Get();
  const ui::Size_t current = m_view.GetPickerSize();
  // Grows and shrinks in height with the panel, never gets narrower.
  m_view.ResizePicker({std::max(initial.cx + extra.cx, current.cx), initial.cy + extra.cy});
  m_view.RepaintHint();

  const std::set<DeviceDialogListener_t*> listeners = m_listeners;  // a listener may add another
  for (DeviceDialogListener_t* listener : listeners) listener->OnDeviceChanged();
}

void DevicePicker_t::AddListener(DeviceDialogListener_t* listener) {
  GLO_ASSERT(listener != nullptr);
  m_listeners.insert(listener);
  listener->OnDeviceChanged();
}

Device_t* DevicePicker_t::GetSelectedDevice() const { return EntryDevice(m_view.GetDeviceSelection()); }

void DevicePicker_t::RememberSelectedDevice() {
  Device_t* device = GetSelectedDevice();
  if (!device) return;
  DeviceSettings_t::Instance().GetLastDevice().Set(device->GetName());
}

bool DevicePicker_t::AcceptDevice(Device_t* device) {
  GLO_ASSERT(device != nullptr);
  return std::any_of(m_required.begin(), m_required.end(), [&](int id) { return device->HasCapability(id); });
}

FindersPtr_t DevicePicker_t::CreateFinders(bool quickDetection) { return gdx::CreateFinders(quickDetection); }

}  // namespace gdx
