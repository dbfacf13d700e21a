// The storage-location chooser.
#include "PPD_SettingsDialog.h"

#include "WIN_ResString.h"

#include <cstdio>

namespace ppd {

// Rounds to the nearest kilobyte, and uses that figure only to pick the unit and the number of
// decimals; megabytes come from the unrounded bytes. So 1023488 bytes count as 1000 KB and already
// show as 0.98 MB, and from 10000 KB on one decimal is left instead of two.
std::wstring FormatSize(unsigned long long bytes) {
  const unsigned long long kb = (bytes + 512) / 1024;
  if (kb < 1000) return win::ResString_t(8217, GLO_HERE).Format(std::to_wstring(kb), GLO_HERE);
  wchar_t text[64];
  std::swprintf(text, 64, kb < 10000 ? L"%.2f" : L"%.1f", static_cast<double>(bytes) / 1048576.0);
  return win::ResString_t(8218, GLO_HERE).Format(text, GLO_HERE);
}

std::wstring LocationRowText(const LocationIntf_t& location, bool showFreeSpace) {
  std::wstring size;
  if (!showFreeSpace) {
    size = FormatSize(location.GetUsedSpace());
  } else {
    const glo::Optional_t<unsigned long long> free = location.GetFreeSpace();
    // An unset free space leaves size empty, so the row is the name alone. Otherwise 70000 free
    // and 4096 used bytes make 74096, shown as 72 KB.
    if (free.IsSet()) size = FormatSize(free.Get() + location.GetUsedSpace());
  }
  return size.empty() ? location.GetName() : location.GetName() + L"  " + size;
}

SettingsDialog_t::SettingsDialog_t(const ui::Window_t& parent, const std::vector<const LocationIntf_t*>& locations,
                                   bool showFreeSpace, const std::wstring& rememberedName)
    : ui::Dialog_t(kTemplate), m_locations(locations), m_showFreeSpace(showFreeSpace),
      m_rememberedName(rememberedName) {
  if (!Create(parent)) throw glo::Assert_t(GLO_HERE);
  GetWindow().SetDlgCtrlID(static_cast<int>(kTemplate));
}

SettingsDialog_t::~SettingsDialog_t() {
  // An exception that leaves a destructor ends the program, so a failing DestroyWindow is
  // swallowed.
  try {
    DestroyWindow();
  } catch (...) {
    // The window is gone with its parent already.
  }
}

glo::Optional_t<int> SettingsDialog_t::GetSelectedIndex() const {
  const ui::Window_t list = GetWindow().GetDlgItem(kList);
  if (list.GetCount() == 0) return {};
  const int selected = list.GetCurSel();
  // Rows without a selection count as the first row; only an empty list, as ClearList leaves it,
  // gives an unset value.
  return selected < 0 ? 0 : selected;
}

void SettingsDialog_t::FillList() {
  const ui::Window_t list = GetWindow().GetDlgItem(kList);
  list.ResetContent();
  if (m_locations.empty()) {
    list.EnableWindow(false);
    return;
  }
  // With no match the first row stays chosen, and of several equal names the last one wins. The
  // index into m_locations is used as the row number, so the list has to keep the order in which
  // rows are added.
  int selected = 0;
  for (std::size_t i = 0; i < m_locations.size(); ++i) {
    list.AddString(LocationRowText(*m_locations[i], m_showFreeSpace));
    // The remembered name matches with its case.
    if (m_locations[i]->GetName() == m_rememberedName) selected = static_cast<int>(i);
  }
  list.EnableWindow(true);
  list.SetCurSel(selected);
  list.SetFocus();
}

void SettingsDialog_t::ClearList() {
  const ui::Window_t list = GetWindow().GetDlgItem(kList);
  list.ResetContent();
  list.EnableWindow(false);
}

bool SettingsDialog_t::IsListEnabled() const { return GetWindow().GetDlgItem(kList).IsWindowEnabled(); }

std::wstring SettingsDialog_t::GetSizeHeading() const {
  return win::ResString_t(m_showFreeSpace ? 8211 : 8213, GLO_HERE).Get();
}

}  // namespace ppd
