#include "KW_WizardSheet.h"

#include "AFX_Controls.h"
#include "AFX_Resources.h"
#include "GDX_DeviceFinder.h"
#include "KW_AboutDialog.h"
#include "KW_FoundUnits.h"
#include "WIN_BuildInfo.h"
#include "WIN_ResString.h"

namespace kw {

namespace {

constexpr int kPlaceholder = 1020;
constexpr std::uint32_t kUpdateText = 9817;
constexpr std::uint32_t kAboutText = 101;
constexpr std::uint32_t kIcon = 128;

}  // namespace

WizardSheet_t::WizardSheet_t(const glo::Optional_t<unsigned long>& unitId) : ui::PropertySheet_t(L"Zirareroz") {
  if (unitId.IsSet()) FindPreselectedUnit(unitId.Get());
  AddPage(m_welcome);
  AddPage(m_outputChoice);
  AddPage(m_folder);
  if (!m_preselected) AddPage(m_unitSelection);
  AddPage(m_override);
  AddPage(m_globalSettings);
  AddPage(m_fileSettings);
  AddPage(m_finish);
  SetHasHelp(true);
}

WizardSheet_t::~WizardSheet_t() = default;

void WizardSheet_t::FindPreselectedUnit(unsigned long unitId) {
  FoundUnits_t found;
  gdx::FindUsbDevices(found.units);
  m_preselected = TakeUnitWithId(found, unitId);
}

int WizardSheet_t::ExistingPage(int id, int direction) const {
  static constexpr int kOrder[] = {kWelcomePage,       kOutputChoicePage,  kFolderPage,      kUnitSelectionPage,
                                   kOverridePage,      kGlobalSettingsPage, kFileSettingsPage, kFinishPage};
  const auto held = [this](int page) {
    for (int i = 0; i < GetPageCount(); ++i) {
      if (GetPage(i)->GetTemplateId() == static_cast<std::uint32_t>(page)) return true;
    }
    return false;
  };
  int at = 0;
  while (at < 8 && kOrder[at] != id) ++at;
  for (int i = at; i >= 0 && i < 8; i += direction) {
    if (held(kOrder[i])) return kOrder[i];
  }
  return 0;
}

gdx::Device_t* WizardSheet_t::GetSelectedDevice() {
  return m_preselected ? m_preselected.get() : m_unitSelection.GetPicker().GetSelectedDevice();
}

bool WizardSheet_t::SendToDevice() {
  gdx::Device_t* unit = GetSelectedDevice();
  glo::Assert(unit != nullptr, GLO_HERE);
  return m_vlx.SendToDevice(*unit);
}

bool WizardSheet_t::RemoveFromDevice() {
  gdx::Device_t* unit = GetSelectedDevice();
  glo::Assert(unit != nullptr, GLO_HERE);
  return m_vlx.RemoveFromDevice(*unit);
}

WizardFrame_t::WizardFrame_t(const glo::Optional_t<unsigned long>& unitId)
    : ui::Dialog_t(kTemplateId), m_sheet(unitId) {}

bool WizardFrame_t::OnInitDialog() {
  ui::Dialog_t::OnInitDialog();
  // The program's main window: boxes and error dialogs are owned by it.
  ui::SetMainWindow(GetWindow());
  GetWindow().SetWindowText(win::BuildInfo_t::Instance().GetProductName());
  if (HasSystemMenu()) {
    // Software update is not part of this build: its command is there, greyed.
    AppendSystemMenuSeparator();
    AppendSystemMenuItem(kUpdateCommand, win::ResString_t(kUpdateText, GLO_HERE).Get(), false);
    const std::wstring about = win::ResString_t(kAboutText, GLO_HERE).Get();
    if (!about.empty()) {
      AppendSystemMenuSeparator();
      AppendSystemMenuItem(kAboutCommand, about);
    }
  }
  std::string icon;
  ui::Image_t image;
  if (afx::FindUiResource("ICON", kIcon, icon) && ui::Image_t::Decode(icon, image)) GetWindow().SetIcon(image);
  m_sheet.Create(GetWindow());
  afx::GetDlgItem(*this, kPlaceholder);
  // The frame takes exactly the sheet's size.
  const ui::Rect_t sheet = m_sheet.GetWindow().GetWindowRect();
  const ui::Rect_t frame = GetWindow().GetWindowRect();
  m_sheet.GetWindow().MoveWindow({0, 0, sheet.Width(), sheet.Height()});
  GetWindow().MoveWindow({frame.left, frame.top, frame.left + sheet.Width(), frame.top + sheet.Height()});
  m_sheet.SetActivePage(m_sheet.GetActiveIndex() < 0 ? 0 : m_sheet.GetActiveIndex());
  return true;
}

void WizardFrame_t::OnSysCommand(unsigned id, std::intptr_t lParam) {
  switch (id & 0xFFF0) {
    case kAboutCommand: {
      AboutDialog_t about;
      about.DoModal();
      GetWindow().Invalidate();
      GetWindow().UpdateWindow();
      return;
    }
    case kUpdateCommand:
      return;  // greyed out: software update is not part of this build
    default:
      ui::Dialog_t::OnSysCommand(id, lParam);
  }
}

}  // namespace kw
