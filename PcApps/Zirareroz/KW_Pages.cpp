#include "KW_Pages.h"

#include "AFX_MessageBox.h"
#include "AFX_Services.h"
#include "GDX_Handhelds.h"
#include "GLO_Exception.h"
#include "KW_WizardSheet.h"
#include "POI_FileWriter.h"
#include "POI_VlxFile.h"
#include "WIN_Error.h"
#include "WIN_FoundFile.h"
#include "WIN_ResString.h"

#include <exception>
#include <memory>

namespace kw {

namespace {

enum : int {
  kChoiceText = 1021,
  kDeviceButton = 2045,
  kFolderButton = 2047,
  kFolderEdit = 2055,
  kFolderBrowse = 2056,
  kPickerPlaceholder = 1021,
  kInstallButton = 1043,
  kRemoveButton = 1044,
  kResultText = 1041,
};

// The text of a send stopped once the unit's POIs were erased.
constexpr std::uint32_t kErasedBeforeStop = 2071;

}  // namespace

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

WizardSheet_t& WizardPage_t::Sheet() const { return GetWizardSheet<WizardSheet_t>(); }

void WizardPage_t::SetButtons(unsigned flags) const { Sheet().SetWizardButtons(flags); }

void WizardPage_t::SetFolderButtons(const std::wstring& folder) const {
  SetButtons(folder.empty() ? ui::PSWIZB_BACK : ui::PSWIZB_BACK | ui::PSWIZB_NEXT);
}

void WizardPage_t::BrowseInto(afx::Ctrl_t& edit, std::uint32_t titleId) const {
  const std::wstring chosen = afx::BrowseForFolder(GetWindow(), edit.GetWindowText(), titleId);
  if (!chosen.empty()) edit.SetWindowText(chosen);
}

std::uint32_t WizardPage_t::FolderProblem(const std::wstring& folder) {
  try {
    const win::FoundFile_t found(folder);
    return found.IsValid() && found.IsDirectory() ? 0 : 2062;
  } catch (...) {
    return 2053;
  }
}

namespace {

// While the build runs beside the UI thread the page and the wizard's buttons
// are greyed, Cancel alone stays live; everything comes back as it was.
class BusyPage_t {
 public:
  BusyPage_t(ui::Dialog_t& page, ui::Dialog_t& sheet) {
    m_controls.push_back(page.GetWindow());
    for (const int id : {ui::ID_WIZBACK, ui::ID_WIZNEXT, ui::ID_WIZFINISH, ui::IDHELP}) {
      if (const ui::Window_t w = sheet.GetDlgItem(id)) m_controls.push_back(w);
    }
    std::erase_if(m_controls, [](const ui::Window_t& w) { return !w.IsWindowEnabled(); });
    for (const ui::Window_t& w : m_controls) w.EnableWindow(false);
  }
  ~BusyPage_t() {
    for (const ui::Window_t& w : m_controls) {
      if (w.IsWindow()) w.EnableWindow(true);
    }
  }
  BusyPage_t(const BusyPage_t&) = delete;
  BusyPage_t& operator=(const BusyPage_t&) = delete;

 private:
  std::vector<ui::Window_t> m_controls;
};

}  // namespace

bool WizardPage_t::RunBesideWindow(std::function<void()> work, const std::wstring& place) {
  bool ended = false;
  {
    const ui::WaitCursor_t wait;
    const BusyPage_t busy(*this, Sheet());
    ended = Sheet().RunBesideWindow(std::move(work), place);
  }
  if (ended && !Sheet().GetVlxFile().IsCancelled()) return true;
  // Stopped meanwhile: the wizard ends, whatever the work found.
  if (!IsWizardEnded()) WizardPage_t::OnCancel();
  return false;
}

bool WizardPage_t::OnQueryCancel() {
  if (!Sheet().IsSaving()) return PropertyPage_t::OnQueryCancel();
  Sheet().GetVlxFile().Cancel();
  return false;
}

void WizardPage_t::OnCancel() {
  // A build running beside the UI thread stops first, sound conversions and all.
  Sheet().GetVlxFile().Cancel();
  PropertyPage_t::OnCancel();
}

bool WizardPage_t::IsWizardEnded() const {
  const ui::Dialog_t* frame = GetWindow().GetTopLevelParent().GetDialog();
  return frame != nullptr && frame->HasEnded();
}

int WizardPage_t::BuildAndDeliver() {
  ui::WaitCursor_t wait;
  WizardSheet_t& sheet = Sheet();
  const ui::Window_t cancel = sheet.GetDlgItem(ui::IDCANCEL);
  {
    // Reading the files and converting the sounds takes seconds: the window
    // keeps painting meanwhile and Cancel is heard.
    const BusyPage_t busy(*this, sheet);
    try {
      ui::RunInBackground([&sheet] { sheet.Build(); }, cancel);
    } catch (const poi::FileWriterError_t& e) {
      sheet.SetFailureText(e.GetMessage());
      return IsWizardEnded() ? -1 : kFinishPage;
    } catch (const glo::InvalidInput_t& e) {
      sheet.SetFailureText(e.GetInput());
      return IsWizardEnded() ? -1 : kFinishPage;
    } catch (const glo::Terminate_t&) {
      if (!sheet.GetVlxFile().IsCancelled()) throw;
      return -1;  // Cancel or the window's close stopped it: the wizard is ending
    }
    if (IsWizardEnded()) return -1;  // cancelled while building: nothing is delivered
    // Cancel meanwhile stops the copy before it replaces the file, or, come
    // too late for that, lets it finish: the wizard then ends as the save or
    // the send did, cancelled with the old file kept, or reporting the new one.
    if (sheet.GetOutputMode() != WizardSheet_t::kToFolder) {
      const bool sent = sheet.SendToDevice();
      // A stop after the unit erased its POIs (a GPS unit's region, erased
      // before it is written) leaves it without them: the user hears it as
      // the wizard ends.
      if (!sent && sheet.GetVlxFile().IsCancelled() && sheet.IsUnitErased()) {
        afx::MessageBox(Text(kErasedBeforeStop), afx::MB_OK | afx::MB_ICONWARNING);
      }
      return EndOfDelivery(sent, kFinishPage);
    }
    bool saved = false;
    const std::wstring path = sheet.GetOutputPath();
    sheet.SetSaving(true);
    try {
      ui::RunInBackground([&] { saved = sheet.SaveToFolder(path); }, cancel);
    } catch (...) {
      sheet.SetSaving(false);
      throw;
    }
    sheet.SetSaving(false);
    return EndOfDelivery(saved, kFinishPage);
  }
}

int WizardPage_t::EndOfDelivery(bool delivered, int page) {
  if (delivered) return IsWizardEnded() ? -1 : page;
  // A stop meanwhile that kept the older file ends the wizard as cancelled;
  // a failure was told, and the user stays where he is.
  if (Sheet().GetVlxFile().IsCancelled() && !IsWizardEnded()) WizardPage_t::OnCancel();
  return -1;
}

bool WelcomePage_t::OnSetActive() {
  if (!WizardPage_t::OnSetActive()) return false;
  SetButtons(ui::PSWIZB_NEXT);
  return true;
}

bool InitialSavePage_t::OnInitDialog() {
  afx::InitControlMember(*this, kDeviceButton, m_device);
  afx::InitControlMember(*this, kFolderButton, m_folder);
  m_device.SetCheck(ui::BST_CHECKED);
  return WizardPage_t::OnInitDialog();
}

bool InitialSavePage_t::OnSetActive() {
  if (!WizardPage_t::OnSetActive()) return false;
  SetButtons(ui::PSWIZB_NEXT);
  return true;
}

int InitialSavePage_t::OnWizardNext() {
  if ((m_folder.GetState() & 3) == ui::BST_CHECKED) {
    Sheet().SetOutputMode(WizardSheet_t::kToFolder);
    return kFolderPage;
  }
  if ((m_device.GetState() & 3) == ui::BST_CHECKED) {
    Sheet().SetOutputMode(WizardSheet_t::kToDevice);
    return Sheet().ExistingPage(kUnitSelectionPage, +1);
  }
  return 0;
}

UserDirectorySavePage_t::UserDirectorySavePage_t() : WizardPage_t(kFolderPage) {
  OnCommandDo(kFolderEdit, ui::EN_CHANGE, [this] { OnFolderChange(); });
  OnCommandDo(kFolderBrowse, ui::BN_CLICKED, [this] { OnBrowse(); });
}

bool UserDirectorySavePage_t::OnInitDialog() {
  afx::InitControlMember(*this, kFolderEdit, m_edit);
  return WizardPage_t::OnInitDialog();
}

void UserDirectorySavePage_t::DoDataExchange(ui::DataExchange_t& dx) {
  WizardPage_t::DoDataExchange(dx);
  afx::DDX_Text(dx, kFolderEdit, m_folder);
}

bool UserDirectorySavePage_t::OnSetActive() {
  if (!WizardPage_t::OnSetActive()) return false;
  SetFolderButtons(m_folder);
  return true;
}

void UserDirectorySavePage_t::OnFolderChange() { SetFolderButtons(m_edit.GetWindowText()); }

void UserDirectorySavePage_t::OnBrowse() { BrowseInto(m_edit, 2059); }

int UserDirectorySavePage_t::OnWizardNext() {
  if (!UpdateData(true)) return -1;
  // A folder that cannot take the file is told now, not after the build.
  // The look writes into the folder, which may lie on a card that stops
  // answering: it runs beside the window.
  struct Look_t {
    std::uint32_t problem = 0;
    std::exception_ptr refused;
  };
  const auto look = std::make_shared<Look_t>();
  const std::wstring folder = m_folder;
  const std::wstring path = m_folder + L"/Poi.vlx";
  const bool looked = RunBesideWindow(
      [look, folder, path] {
        look->problem = FolderProblem(folder);
        if (look->problem != 0) return;
        try {
          poi::VlxFile_t::CheckSaveTo(path);
        } catch (const win::Error_t&) {
          look->refused = std::current_exception();
        }
      },
      folder);
  if (!looked) return -1;
  if (look->problem != 0) {
    afx::MessageBoxOk(Text(look->problem));
    return -1;
  }
  if (look->refused) {
    try {
      std::rethrow_exception(look->refused);
    } catch (const win::Error_t& e) {
      poi::VlxFile_t::TellCannotSave(path, e);
    }
    return -1;
  }
  Sheet().SetOutputPath(path);
  return kGlobalSettingsPage;
}

UnitSelectionPage_t::UnitSelectionPage_t() : WizardPage_t(kUnitSelectionPage), m_picker(gdx::CapCustomPoi) {
  // The search asks drives, cards and units that may stop answering.
  m_picker.SetSearchRunner(
      [this](std::function<void()> search) { return RunBesideWindow(std::move(search), L"the unit search"); });
}

bool UnitSelectionPage_t::OnInitDialog() {
  m_picker.Create(kPickerPlaceholder, GetWindow());
  m_picker.AddListener(this);
  return WizardPage_t::OnInitDialog();
}

void UnitSelectionPage_t::OnDeviceChanged() {
  if (gdx::Device_t* unit = m_picker.GetSelectedDevice()) {
    unit->UpdateSettingsWindow(gdx::AllDataKinds(), m_picker.GetWindow());
  }
  UpdateWizardButtons();
}

void UnitSelectionPage_t::UpdateWizardButtons() {
  if (!HasWindow()) return;  // told at once when added, before the page is shown
  if (m_picker.GetSelectedDevice()) {
    SetButtons(ui::PSWIZB_BACK | ui::PSWIZB_NEXT);
  } else {
    SetButtons(ui::PSWIZB_BACK);
    m_picker.GetWindow().PostMessage(ui::WM_SETFOCUS);
  }
}

bool UnitSelectionPage_t::OnSetActive() {
  if (!WizardPage_t::OnSetActive()) return false;
  UpdateWizardButtons();
  return true;
}

int UnitSelectionPage_t::OnWizardNext() {
  m_picker.RememberSelectedDevice();
  return 0;
}

OverrideSettingsPage_t::OverrideSettingsPage_t() : WizardPage_t(kOverridePage) {
  const auto clicked = [this] { m_removeAll = afx::GetDlgItem(*this, kRemoveButton).GetCheck() == ui::BST_CHECKED; };
  OnCommandDo(kInstallButton, ui::BN_CLICKED, clicked);
  OnCommandDo(kRemoveButton, ui::BN_CLICKED, clicked);
}

bool OverrideSettingsPage_t::OnInitDialog() {
  afx::GetDlgItem(*this, kInstallButton).SetCheck(ui::BST_CHECKED);
  return WizardPage_t::OnInitDialog();
}

int OverrideSettingsPage_t::OnWizardNext() {
  if (!UpdateData(true)) return -1;
  if (m_removeAll == 0) return 0;
  if (afx::MessageBox(Text(2051), afx::MB_YESNO) != afx::IDYES) return -1;
  bool removed = false;
  {
    // The unit is written beside the window, as a send is.
    const ui::WaitCursor_t wait;
    const BusyPage_t busy(*this, Sheet());
    removed = Sheet().RemoveFromDevice();
  }
  if (removed) Sheet().SetRemovalText(Text(2050));
  return EndOfDelivery(removed, kFinishPage);
}

std::wstring FinishPage_t::ResultText(const glo::Optional_t<std::wstring>& failure,
                                      const glo::Optional_t<std::wstring>& removal, std::int32_t outputMode,
                                      std::int32_t count, const gdx::Device_t* device) {
  if (failure.IsSet()) return failure.Get();
  if (removal.IsSet()) return removal.Get();
  const std::wstring number = std::to_wstring(count);
  if (outputMode == WizardSheet_t::kToFolder) return win::ResString_t(2061, GLO_HERE).Format(number, GLO_HERE);
  std::wstring text = win::ResString_t(2037, GLO_HERE).Format(number, GLO_HERE);
  if (dynamic_cast<const gdx::Palm_t*>(device) != nullptr) text += L"\n\n" + Text(5774);
  return text;
}

bool FinishPage_t::OnSetActive() {
  WizardSheet_t& sheet = Sheet();
  SetButtons(ui::PSWIZB_FINISH);
  afx::GetDlgItem(sheet, ui::IDCANCEL).EnableWindow(false);
  const gdx::Device_t* device = sheet.GetOutputMode() == WizardSheet_t::kToDevice ? sheet.GetSelectedDevice() : nullptr;
  afx::GetDlgItem(*this, kResultText)
      .SetWindowText(ResultText(sheet.GetFailureText(), sheet.GetRemovalText(), sheet.GetOutputMode(),
                                sheet.GetPoiCount(), device));
  return true;
}

bool FinishPage_t::OnWizardFinish() {
  if (!UpdateData(true)) return false;
  ui::Dialog_t* frame = GetWindow().GetTopLevelParent().GetDialog();
  glo::Assert(frame != nullptr, GLO_HERE);
  frame->EndDialog(ui::IDOK);
  return false;
}

}  // namespace kw
