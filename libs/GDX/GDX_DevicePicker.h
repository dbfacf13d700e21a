// What the device picker does, apart from its widgets: when it searches, which
// units it lists and preselects, which settings panel it shows and how far
// it grows for it, and whom it tells about the choice. The picker's window
// (DeviceDialog_t) does the drawing through DevicePickerViewIntf_t.
#pragma once

#include "GDX_DeviceFinder.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "ui.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gdx {

// Told after every change of the choice, and once when added.
class DeviceDialogListener_t {
 public:
  virtual ~DeviceDialogListener_t() = default;
  virtual void OnDeviceChanged() = 0;
};

// The picker's window as the logic sees it. Positions are in the picker's
// client coordinates; sizes are window sizes.
class DevicePickerViewIntf_t {
 public:
  virtual ~DevicePickerViewIntf_t() = default;

  virtual void EnableDeviceList(bool enable) = 0;
  virtual void EnableFindButton(bool enable) = 0;
  virtual void ClearDeviceList() = 0;
  // Appends an entry at the end of the list (never sorted in); false when
  // the list cannot take it.
  virtual bool AppendDeviceEntry(const std::wstring& name) = 0;
  // -1 when no entry is selected.
  virtual int GetDeviceSelection() const = 0;
  virtual void SelectDevice(int index) = 0;
  // Makes the drop-down wide enough for the widest entry.
  virtual void FitDropDownWidth() = 0;
  // The hidden frame whose bottom-left corner is where a panel goes.
  virtual ui::Rect_t GetPanelMarker() const = 0;
  // Shows the unit's settings panel with its top-left corner at (x, y),
  // keeping its size, and returns that size.
  virtual ui::Size_t ShowPanel(Device_t& unit, const std::set<int>& capabilities, int x, int y) = 0;
  virtual void HidePanel(Device_t& unit, const std::set<int>& capabilities) = 0;
  virtual ui::Size_t GetPickerSize() const = 0;
  // Resizes without moving, reordering or activating.
  virtual void ResizePicker(const ui::Size_t& size) = 0;
  // Repaints the hint text above the button.
  virtual void RepaintHint() = 0;
  // A search takes seconds and holds the window: while it runs the user
  // sees the wait cursor, and "Find Device" and the list greyed, drawn so
  // before the search starts. False gives "Find Device" back.
  virtual void ShowSearching(bool searching) = 0;
};

class DevicePicker_t : public glo::NonCopyable_t {
 public:
  // The first search runs this long after the picker is shown, so that the
  // page is painted before the search blocks it.
  static constexpr std::int64_t kFirstSearchDelay = 50;

  // Lists the units that have the capability; with a unit id, the unit with
  // that id is preselected.
  DevicePicker_t(DevicePickerViewIntf_t& view, int capability,
                 const glo::Optional_t<std::uint32_t>& unitId = glo::Optional_t<std::uint32_t>());
  virtual ~DevicePicker_t();

  // Where a search runs, it and the questions to the units it found: the
  // runner is given the search and answers true once it has ended (what it
  // threw rethrown), false when the window was stopped meanwhile, the search
  // then let go with its units and nothing listed. A window that must stay
  // live while a unit does not answer runs it beside itself. Without a
  // runner the search runs on the caller's thread.
  using SearchRunner_t = std::function<bool(std::function<void()> search)>;
  void SetSearchRunner(SearchRunner_t runner) { m_runner = std::move(runner); }

  void AddListener(DeviceDialogListener_t* listener);
  // The chosen unit, owned here until the next search; null when none.
  Device_t* GetSelectedDevice() const;
  // Stores the chosen unit's name as "LastDevice"; nothing without a choice.
  void RememberSelectedDevice();

  // Whether a unit is listed: it shares a capability with the required ones.
  virtual bool AcceptDevice(Device_t* device);
  virtual FindersPtr_t CreateFinders(bool quickDetection);

  const std::set<int>& GetRequiredCapabilities() const { return m_required; }

 protected:
  // The window calls these on its events.

  // The window exists with its initial size: list and button are disabled
  // until the first search, which is due kFirstSearchDelay ms from now on
  // the process clock.
  void Start(const ui::Size_t& initialSize);
  // Whether the first search is pending and its time has come.
  bool FirstSearchDue() const;
  // The first search, quick and silent about an empty list.
  void RunFirstSearch();
  // "Find Device": searches again and explains an empty list.
  void OnFindDevice();
  // The user chose another entry (also run after every search).
  void OnSelectionChange();

 private:
  struct Entry_t {
    Device_t* device;
    std::wstring name;
  };

  // Returns how many units the search found, listed or not; nothing when
  // the window was stopped meanwhile.
  std::optional<std::size_t> RefreshList();
  Device_t* EntryDevice(int index) const;

  DevicePickerViewIntf_t& m_view;
  glo::Optional_t<ui::Size_t> m_initialSize;
  // The last search's units; a search in progress owns its own.
  std::unique_ptr<DeviceFinder_t> m_finder;
  SearchRunner_t m_runner;
  std::set<int> m_required;
  bool m_searchedOnce = false;
  glo::Optional_t<std::int64_t> m_firstSearchDue;
  std::set<DeviceDialogListener_t*> m_listeners;
  int m_panelIndex = -1;
  glo::Optional_t<std::uint32_t> m_unitId;
  std::vector<Entry_t> m_entries;  // parallel to the list's entries
};

}  // namespace gdx
