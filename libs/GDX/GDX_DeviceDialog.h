// The device picker's window: a child dialog that a wizard page embeds in
// place of a placeholder. What it does is DevicePicker_t; this class only
// connects it to the controls.
#pragma once

#include "AFX_Resizable.h"
#include "GDX_DevicePicker.h"

#include <optional>

namespace gdx {

class DeviceDialog_t : private DevicePickerViewIntf_t, public afx::EmbeddedDialog_t, public DevicePicker_t {
 public:
  static constexpr std::uint32_t kTemplateId = 8413;

  explicit DeviceDialog_t(int capability,
                          const glo::Optional_t<std::uint32_t>& unitId = glo::Optional_t<std::uint32_t>());
  ~DeviceDialog_t() override;

  // Makes the window in place of the parent's placeholder control.
  bool Create(int placeholderId, ui::Window_t parent);

  // Enter clicks the push button that has the focus.
  bool PreTranslateMessage(const ui::Message_t& message) override;

 protected:
  bool OnInitDialog() override;
  void OnTimer(unsigned id) override;

 private:
  void EnableDeviceList(bool enable) override;
  void EnableFindButton(bool enable) override;
  void ClearDeviceList() override;
  bool AppendDeviceEntry(const std::wstring& name) override;
  int GetDeviceSelection() const override;
  void SelectDevice(int index) override;
  void FitDropDownWidth() override;
  ui::Rect_t GetPanelMarker() const override;
  ui::Size_t ShowPanel(Device_t& unit, const std::set<int>& capabilities, int x, int y) override;
  void HidePanel(Device_t& unit, const std::set<int>& capabilities) override;
  ui::Size_t GetPickerSize() const override;
  void ResizePicker(const ui::Size_t& size) override;
  void RepaintHint() override;
  void ShowSearching(bool searching) override;

  ui::Window_t Item(int id) const;

  std::optional<ui::WaitCursor_t> m_searching;
};

}  // namespace gdx
