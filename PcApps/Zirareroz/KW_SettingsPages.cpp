/*
 * Takes the user from choosing an input folder, units and mode to setting alerts file by file,
 * then starts the build. The folder page checks and scans the folder on a worker, stores the
 * choices in the registry and hands the found files to the sheet. Express mode builds straight
 * from there; otherwise a single page walks through the files, reloading itself for each. That
 * page edits the entries of the sheet's VlxFile_t in place, so its data exchange must have saved
 * the current file before the build starts.
 */
#include "AFX_MessageBox.h"
#include "GLO_Exception.h"
#include "KW_Pages.h"
#include "KW_WizardSheet.h"
#include "MAT_UnitConverter.h"
#include "POI_Alert.h"
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "WIN_Error.h"
#include "WIN_FoundFile.h"
#include "WIN_ResString.h"

#include <cmath>
#include <memory>
#include <vector>

namespace kw {

namespace {

enum : int {
  kUnitsList = 1025,
  kBrowse = 1027,
  kModeList = 1028,
  kFolderEdit = 1029,
  kHeading = 1030,
  kProximity = 1019,
  kIgnore = 1042,
  kKindGroup = 1038,
  kSpeedAlert = 1032,
  kDistanceAlert = 1033,
  kSpeedLabel = 1039,
  kSpeed = 1034,
  kSpeedUnit = 1035,
  kDistanceLabel = 1040,
  kDistance = 1036,
  kDistanceUnit = 1037,
};

// Whether a search finds a file with data.
bool AnyDataIn(const std::wstring& pattern) {
  for (win::FoundFile_t f(pattern); f.IsValid(); f.Next()) {
    if (!f.IsDirectory() && f.GetSize() > 0) return true;
  }
  return false;
}

// The heading names the file in full when it fits its lines; a name too long
// for them loses its middle to "...", keeping its start and its extension.
void ShowHeading(ui::Window_t heading, const std::wstring& path) {
  const auto text = [](const std::wstring& name) { return win::ResString_t(2016, GLO_HERE).Format(name, GLO_HERE); };
  const auto shortened = [&path](std::size_t keep) {
    // Two thirds of the kept characters come from the end: with keep 10, the tail is 6 and the
    // head 4.
    const std::size_t tail = keep * 2 / 3;
    return path.substr(0, keep - tail) + L"..." + path.substr(path.size() - tail);
  };
  heading.SetWindowText(text(path));
  const int room = heading.GetClientRect().Height();
  if (heading.GetTextHeight() <= room) return;
  std::size_t low = 0;
  // A shortened name drops at least one character, as the full one is already known not to fit.
  std::size_t high = path.size() - 1;
  while (low < high) {
    // Rounding up keeps the search moving: with low 4 and high 5 it tries 5, where rounding down
    // would try 4 again and never end.
    const std::size_t keep = (low + high + 1) / 2;
    heading.SetWindowText(text(shortened(keep)));
    if (heading.GetTextHeight() <= room) {
      low = keep;
    } else {
      high = keep - 1;
    }
  }
  // The last length tried may have been too long, so the best one is set again.
  heading.SetWindowText(text(shortened(low)));
}

unsigned Round(double value) { return static_cast<unsigned>(std::llround(std::max(0.0, value))); }

}  // namespace

GlobalSettingsPage_t::GlobalSettingsPage_t()
    : WizardPage_t(kGlobalSettingsPage),
      m_folder(poi::Registry_t::Instance().GetDirectoryValue().Get()),
      m_units(poi::Registry_t::Instance().GetUnitsValue().Get()),
      m_mode(poi::Registry_t::Instance().GetLevelValue().Get()) {
  OnCommandDo(kFolderEdit, ui::EN_CHANGE, [this] { OnFolderChange(); });
  OnCommandDo(kBrowse, ui::BN_CLICKED, [this] { OnBrowse(); });
}

bool GlobalSettingsPage_t::OnInitDialog() {
  afx::InitControlMember(*this, kFolderEdit, m_edit);
  const ui::Window_t units = afx::GetDlgItem(*this, kUnitsList);
  // The order of the strings matters: the index chosen is later cast to DistUnitsTypes_t, and that
  // of the mode list to PromptLevel_t.
  units.AddString(Text(2031));
  units.AddString(Text(2032));
  units.SetDroppedWidth(afx::FitDroppedWidth(units));
  const ui::Window_t mode = afx::GetDlgItem(*this, kModeList);
  mode.AddString(Text(2035));
  mode.AddString(Text(2036));
  mode.SetDroppedWidth(afx::FitDroppedWidth(mode));
  return WizardPage_t::OnInitDialog();
}

void GlobalSettingsPage_t::DoDataExchange(ui::DataExchange_t& dx) {
  WizardPage_t::DoDataExchange(dx);
  afx::DDX_CBIndex(dx, kUnitsList, m_units);
  afx::DDX_CBIndex(dx, kModeList, m_mode);
  afx::DDX_Text(dx, kFolderEdit, m_folder);
}

bool GlobalSettingsPage_t::OnSetActive() {
  if (!WizardPage_t::OnSetActive()) return false;
  SetFolderButtons(m_folder);
  return true;
}

// Reads the edit control itself, because m_folder is not updated until the page's data is saved.
void GlobalSettingsPage_t::OnFolderChange() { SetFolderButtons(m_edit.GetWindowText()); }

void GlobalSettingsPage_t::OnBrowse() { BrowseInto(m_edit, 2015); }

int GlobalSettingsPage_t::OnWizardBack() {
  return Sheet().GetOutputMode() == WizardSheet_t::kToFolder ? kFolderPage
                                                             : Sheet().ExistingPage(kUnitSelectionPage, -1);
}

// Looks in the folder and one level below it. A search error in the folder's own two patterns
// leaves this method, while one in listing its sub-folders counts as no data.
bool GlobalSettingsPage_t::HasDataFiles(const std::wstring& folder) {
  if (AnyDataIn(folder + L"/*.csv") || AnyDataIn(folder + L"/*.gpx")) return true;
  try {
    for (win::FoundFile_t entry(folder + L"/*"); entry.IsValid(); entry.Next()) {
      const std::wstring& name = entry.GetName();
      // Without this, "." would search the folder again and ".." its parent.
      if (!entry.IsDirectory() || name == L"." || name == L"..") continue;
      try {
        const std::wstring sub = folder + L"/" + name + L"/*";
        if (AnyDataIn(sub + L".csv") || AnyDataIn(sub + L".gpx")) return true;
      } catch (const win::Error_t&) {
        // One sub-folder that cannot be searched leaves the others.
      }
    }
  } catch (const win::Error_t&) {
  }
  return false;
}

// Returning -1 keeps the wizard on this page, 0 moves on to the next one.
int GlobalSettingsPage_t::OnWizardNext() {
  if (!UpdateData(true)) return -1;
  // The input folder may lie on a card that stops answering: its checks and
  // its scan run beside the window, and hand over what they found.
  struct Look_t {
    std::uint32_t problem = 0;
    bool hasData = false;
    std::vector<std::wstring> files;
  };
  // Shared with the worker, which may go on writing here after a stop has returned control to this
  // method. For the same reason the lambda takes copies and not the page.
  const auto look = std::make_shared<Look_t>();
  const std::wstring folder = m_folder;
  const bool looked = RunBesideWindow(
      [look, folder] {
        look->problem = FolderProblem(folder);
        if (look->problem != 0) return;
        look->hasData = HasDataFiles(folder);
        if (look->hasData) look->files = poi::VlxFile_t::FindInputFiles(folder);
      },
      folder);
  // The user stopped the wait: the worker may still be filling the result, so it must not be read.
  if (!looked) return -1;
  if (look->problem != 0) {
    afx::MessageBoxOk(Text(look->problem));
    return -1;
  }
  if (!look->hasData) {
    afx::MessageBoxOk(Text(2019));
    return -1;
  }
  // Nothing is stored until the folder has passed its checks, so a rejected one does not replace
  // the saved setting.
  poi::Registry_t& settings = poi::Registry_t::Instance();
  settings.GetDirectoryValue().Set(m_folder);
  settings.GetUnitsValue().Set(static_cast<mat::DistUnitsTypes_t>(m_units));
  settings.GetLevelValue().Set(static_cast<poi::Registry_t::PromptLevel_t>(m_mode));
  Sheet().SetInputFolder(m_folder, look->files);
  if (m_mode != poi::Registry_t::Express) {
    // The sheet now holds a new file list, so the file page must not resume at its old position.
    Sheet().RestartFileWalk();
    return 0;
  }
  return BuildAndDeliver();
}

FileSettingsPage_t::FileSettingsPage_t() : WizardPage_t(kFileSettingsPage) {
  for (int id : {kProximity, kSpeedAlert, kDistanceAlert, kIgnore}) {
    OnCommandDo(id, ui::BN_CLICKED, [this] { OnSettingClicked(); });
  }
}

void FileSettingsPage_t::DoDataExchange(ui::DataExchange_t& dx) {
  WizardSheet_t& sheet = Sheet();
  // The request is used up by the first exchange after it, before m_current serves as an index;
  // left standing, it would send each later exchange back to the first file.
  if (sheet.IsFileWalkRestart()) {
    m_current = 0;
    sheet.ClearFileWalkRestart();
  }
  WizardPage_t::DoDataExchange(dx);
  std::vector<poi::InputFile_t>& files = sheet.GetVlxFile().GetFiles();
  if (m_current >= files.size()) return;  // nothing to set: Next builds at once
  poi::InputFile_t& file = files[m_current];
  afx::DDX_Check(dx, kProximity, file.hasAlerts);
  // The index in the radio group: 0 is the speed alert, 1 the distance alert.
  int kind = file.alertKind;
  afx::DDX_Radio(dx, kSpeedAlert, kind);
  file.alertKind = kind;
  afx::DDX_Check(dx, kIgnore, file.ignore);

  const auto units = poi::Registry_t::Instance().GetUnitsValue().Get();
  const mat::UnitConverterIntf_t& speed = mat::UnitConverterTable_t::Instance().GetSpeedConverter(units);
  const mat::UnitConverterIntf_t& distance = mat::UnitConverterTable_t::Instance().GetDistanceConverter(units);
  unsigned shownSpeed = Round(speed.BaseToLarge(file.alertSpeed));
  afx::DDX_Text(dx, kSpeed, shownSpeed);
  // Limits apply to the chosen kind alone, so a number in the greyed field cannot hold the user
  // back. The radio buttons were read above, so this is the new choice.
  if (dx.IsSaving() && file.alertKind == 0) {
    // The small addition absorbs conversion error: a bound that comes out as 99.9999999999 still
    // allows 100.
    afx::DDV_MinMaxDouble(dx, shownSpeed, 0, std::floor(speed.BaseToLarge(poi::kUpperSpeedBound) + 1e-9));
  }
  // Runs when loading too, so merely showing a file rounds its stored speed to the whole number
  // displayed, 13.6 becoming 14 in the shown unit. The distance below behaves the same way.
  file.alertSpeed = speed.LargeToBase(shownSpeed);
  unsigned shownDistance = Round(distance.BaseToSmall(file.alertDistance));
  afx::DDX_Text(dx, kDistance, shownDistance);
  if (dx.IsSaving() && file.alertKind == 1) {
    afx::DDV_MinMaxDouble(dx, shownDistance, 0, units == mat::Metric ? 65000 : 200000);
  }
  file.alertDistance = distance.SmallToBase(shownDistance);
  if (!dx.IsSaving()) {
    ShowHeading(afx::GetDlgItem(*this, kHeading), file.path);
    UpdateControlStates();
    afx::GetDlgItem(*this, kSpeedUnit).SetWindowText(speed.GetLargeUnitName());
    afx::GetDlgItem(*this, kDistanceUnit).SetWindowText(distance.GetSmallUnitName());
  }
}

bool FileSettingsPage_t::OnSetActive() {
  if (!WizardPage_t::OnSetActive()) return false;
  SetButtons(ui::PSWIZB_BACK | ui::PSWIZB_NEXT);
  UpdateData(false);
  // An input folder without input files has nothing to set: on to the build.
  if (Sheet().GetVlxFile().GetFiles().empty()) Sheet().GetWindow().PostMessage(ui::PSM_PRESSBUTTON, ui::PSBTN_NEXT);
  return true;
}

// Stores the three choices directly instead of saving the whole page, so a click does not check a
// number that is still being typed.
void FileSettingsPage_t::OnSettingClicked() {
  std::vector<poi::InputFile_t>& files = Sheet().GetVlxFile().GetFiles();
  if (m_current >= files.size()) return;
  poi::InputFile_t& file = files[m_current];
  file.hasAlerts = GetDlgItem(kProximity).GetCheck() == ui::BST_CHECKED;
  file.alertKind = GetDlgItem(kSpeedAlert).GetCheck() == ui::BST_CHECKED ? 0 : 1;
  file.ignore = GetDlgItem(kIgnore).GetCheck() == ui::BST_CHECKED;
  UpdateControlStates();
}

void FileSettingsPage_t::EnableControls(std::initializer_list<int> ids, bool enable) {
  for (int id : ids) {
    const ui::Window_t control = afx::GetDlgItem(*this, id);
    // A greyed control hands its focus on along the tab order, which can end
    // on < Back, where the next Enter walks back. The default button takes it,
    // so Enter goes on moving forward.
    if (!enable && control.HasFocus()) {
      if (const ui::Window_t next = Sheet().GetDefaultButton(); next && next.IsWindowEnabled()) next.SetFocus();
    }
    control.EnableWindow(enable);
  }
}

// Ignore greys all but itself. Otherwise the alert check box governs the kind buttons, and the
// kind decides which number can be edited: kind 0 opens the speed fields and greys the distance
// fields.
void FileSettingsPage_t::UpdateControlStates() {
  const std::vector<poi::InputFile_t>& files = Sheet().GetVlxFile().GetFiles();
  if (m_current >= files.size()) return;
  const poi::InputFile_t& file = files[m_current];
  const std::initializer_list<int> kindGroup = {kSpeedAlert, kDistanceAlert, kKindGroup};
  const std::initializer_list<int> speedGroup = {kSpeedLabel, kSpeed, kSpeedUnit};
  const std::initializer_list<int> distanceGroup = {kDistanceLabel, kDistance, kDistanceUnit};
  const bool alerts = !file.ignore && file.hasAlerts;
  EnableControls({kProximity}, !file.ignore);
  EnableControls(kindGroup, alerts);
  EnableControls(speedGroup, alerts && file.alertKind == 0);
  EnableControls(distanceGroup, alerts && file.alertKind == 1);
}

int FileSettingsPage_t::OnWizardNext() {
  if (!UpdateData(true)) return -1;
  const std::size_t count = Sheet().GetVlxFile().GetFiles().size();
  // Stays on the page while files remain: with three files, positions 0 and 1 advance and position
  // 2 builds. Adding to m_current instead of subtracting from count keeps an empty list from
  // wrapping around.
  if (m_current + 1 < count) {
    ++m_current;
    UpdateData(false);
    return -1;
  }
  return BuildAndDeliver();
}

int FileSettingsPage_t::OnWizardBack() {
  // Going back saves the current file as well, so input that fails the exchange blocks Back just
  // as it blocks Next.
  if (!UpdateData(true)) return -1;
  // From the first file, 0 lets the wizard leave for the previous page; later files step back
  // within this one.
  if (m_current == 0) return 0;
  --m_current;
  UpdateData(false);
  return -1;
}

}  // namespace kw
