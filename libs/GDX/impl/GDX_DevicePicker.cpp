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
#include <memory>
#include <utility>

namespace gdx {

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
  const std::optional<std::size_t> found = RefreshList();
  if (!found || !m_entries.empty()) return;
  afx::MessageBoxOk(win::ResString_t(*found > 0 ? 8411 : 8410, GLO_HERE).Get());
}

namespace {

bool SharesCapability(const Device_t& device, const std::set<int>& required) {
  return std::any_of(required.begin(), required.end(), [&](int id) { return device.HasCapability(id); });
}

// A search and what its units answered, owned by whoever runs it: a search
// let go keeps its units until it ends, and deletes them then.
struct Search_t {
  // What one unit told, in search order.
  struct Answer_t {
    bool answered = false;  // false: not asked, or it could not answer
    std::wstring name;
    bool wanted = false;  // it has the unit id asked for
  };

  void Run() {
    finder->Find(finders, true, false);
    finders = FindersPtr_t();
    for (Device_t* device : finder->GetDevices()) {
      GLO_ASSERT(device != nullptr);
      Answer_t answer;
      // Only the units that may be listed are asked; the picker decides.
      try {
        if (SharesCapability(*device, required)) {
          answer.name = device->GetName();
          answer.wanted = unitId.IsSet() && device->HasCapability(CapUnitId) && device->GetUnitId() == unitId.Get();
          // What its panel shows is asked now too, not once it is chosen.
          if (device->SupportsCapabilities(required)) device->PrepareSettingsWindow(required);
          answer.answered = true;
        }
      } catch (const glo::CommunicationsError_t&) {
        // A unit that cannot tell its name or id is not offered.
      }
      answers.push_back(std::move(answer));
    }
  }

  FindersPtr_t finders;
  std::set<int> required;
  glo::Optional_t<std::uint32_t> unitId;
  std::unique_ptr<DeviceFinder_t> finder = std::make_unique<DeviceFinder_t>();
  std::vector<Answer_t> answers;
};

}  // namespace

std::optional<std::size_t> DevicePicker_t::RefreshList() {
  const auto search = std::make_shared<Search_t>();
  search->finders = CreateFinders(!m_searchedOnce);
  search->required = m_required;
  search->unitId = m_unitId;
  // The last search's units, which the entries point to, go before the next.
  m_entries.clear();
  m_finder.reset();
  bool ended = true;
  {
    struct Searching_t {
      DevicePickerViewIntf_t& view;
      explicit Searching_t(DevicePickerViewIntf_t& v) : view(v) { view.ShowSearching(true); }
      ~Searching_t() { view.ShowSearching(false); }
    } searching(m_view);
    // Everything that talks to the units runs in the search, so a unit
    // that does not answer holds only the search.
    if (m_runner) {
      ended = m_runner([search] { search->Run(); });
    } else {
      search->Run();
    }
  }
  m_view.ClearDeviceList();
  if (!ended) return std::nullopt;
  m_finder = std::move(search->finder);

  const std::vector<Device_t*>& found = m_finder->GetDevices();
  m_entries.reserve(found.size());
  int preselect = -1;
  for (std::size_t i = 0; i < found.size(); ++i) {
    Device_t* device = found[i];
    const Search_t::Answer_t& answer = search->answers[i];
    if (!AcceptDevice(device) || !answer.answered) continue;
    if (!m_view.AppendDeviceEntry(answer.name)) throw win::Error_t(GLO_HERE, syserr::kNotEnoughMemory);
    if (answer.wanted) preselect = static_cast<int>(m_entries.size());
    m_entries.push_back({device, answer.name});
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
  return SharesCapability(*device, m_required);
}

FindersPtr_t DevicePicker_t::CreateFinders(bool quickDetection) { return gdx::CreateFinders(quickDetection); }

}  // namespace gdx
