// The storage-location chooser that handheld units embed in the
// unit-selection page: one row per location with its name and its free or
// used space, the remembered location selected.
//
// The rows are a drop-down list (the toolkit has no multi-column list);
// each row reads "<name>  <size>", and row i is location i.
#pragma once

#include "GLO_Optional.h"
#include "PPD_Location.h"
#include "ui.h"

#include <string>
#include <vector>

namespace ppd {

class SettingsDialog_t : public ui::Dialog_t {
 public:
  static constexpr std::uint32_t kTemplate = 8261;
  static constexpr int kList = 8262;

  // Made as a child of parent with the control id 8261. The locations must
  // outlive the dialog.
  SettingsDialog_t(const ui::Window_t& parent, const std::vector<const LocationIntf_t*>& locations,
                   bool showFreeSpace, const std::wstring& rememberedName);
  ~SettingsDialog_t() override;

  // Empty when the list holds no row; otherwise the selected row's
  // location index, or 0 when no row is selected.
  glo::Optional_t<int> GetSelectedIndex() const;
  // Replaces the locations shown (at the next FillList); they must outlive
  // the dialog.
  void SetLocations(const std::vector<const LocationIntf_t*>& locations) { m_locations = locations; }
  // Refills the rows from the locations and enables the list (disabled when
  // there are none), selecting the remembered name, else the first row.
  void FillList();
  // Removes every row and disables the list.
  void ClearList();
  bool IsListEnabled() const;
  // The header of the size column: "Free Space" or "Used Space".
  std::wstring GetSizeHeading() const;

 private:
  std::vector<const LocationIntf_t*> m_locations;
  bool m_showFreeSpace;
  std::wstring m_rememberedName;
};

// "%1$@ KB" with the kilobytes rounded below 1000 KB; else "%1$@ MB" to two
// decimals below 10000 KB and to one from there on.
std::wstring FormatSize(unsigned long long bytes);
// The row of a location: its name and its size text (blank when the free
// space is not reported).
std::wstring LocationRowText(const LocationIntf_t& location, bool showFreeSpace);

}  // namespace ppd
