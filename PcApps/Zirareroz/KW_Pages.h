// The wizard's pages, in the order the sheet holds them: welcome, output
// choice, folder, unit selection, override, global settings, file settings,
// finish. They share their state through the sheet.
#pragma once

#include "AFX_Controls.h"
#include "GDX_DeviceDialog.h"
#include "GLO_Optional.h"
#include "KW_PropertyPage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kw {

class WizardSheet_t;

// Page template ids, which OnWizardNext and OnWizardBack return to jump.
enum PageId_t : int {
  kWelcomePage = 136,
  kOutputChoicePage = 143,
  kFolderPage = 146,
  kUnitSelectionPage = 133,
  kOverridePage = 142,
  kGlobalSettingsPage = 139,
  kFileSettingsPage = 138,
  kFinishPage = 132,
};

// The pages' common duties: reaching the sheet, setting the wizard buttons.
// A text of the string table.
std::wstring Text(std::uint32_t id);

class WizardPage_t : public PropertyPage_t {
 public:
  using PropertyPage_t::PropertyPage_t;

 protected:
  WizardSheet_t& Sheet() const;
  void SetButtons(unsigned flags) const;
  // Back, and Next once a folder is typed.
  void SetFolderButtons(const std::wstring& folder) const;
  // The folder picker, titled with string titleId, fills the edit.
  void BrowseInto(afx::Ctrl_t& edit, std::uint32_t titleId) const;
  // 0 when the folder exists, else the text that says why it cannot be
  // used. It looks at the folder only, so it may run beside the window.
  static std::uint32_t FolderProblem(const std::wstring& folder);
  // Work on a folder or a unit, which may lie on a card that stops
  // answering, run beside the window (WizardSheet_t::RunBesideWindow): the
  // page greyed under the busy pointer, Cancel and the window's close live.
  // True once the work has ended (what it threw rethrown); false when a
  // stop came meanwhile, the wizard then ended as cancelled.
  bool RunBesideWindow(std::function<void()> work, const std::wstring& place);
  // Build, then save or send, for the last page of the settings: the finish
  // page on success or on a build error (its text shown there), -1 to stay.
  int BuildAndDeliver();
  // Where a save, send or removal leaves the wizard: page once delivered;
  // otherwise -1, the wizard ended when it was stopped meanwhile.
  int EndOfDelivery(bool delivered, int page);
  // Whether the wizard's frame was ended (Cancel while the build ran).
  bool IsWizardEnded() const;
  // Ends the wizard, and a build in progress with it; a save, send or
  // removal in progress is only stopped, and decides itself how the wizard
  // ends.
  bool OnQueryCancel() override;
  void OnCancel() override;
};

class WelcomePage_t : public WizardPage_t {
 public:
  WelcomePage_t() : WizardPage_t(kWelcomePage) {}
  bool OnSetActive() override;
};

class InitialSavePage_t : public WizardPage_t {
 public:
  InitialSavePage_t() : WizardPage_t(kOutputChoicePage) {}
  bool OnSetActive() override;
  int OnWizardNext() override;

 protected:
  bool OnInitDialog() override;

 private:
  afx::Ctrl_t m_device;
  afx::Ctrl_t m_folder;
};

class UserDirectorySavePage_t : public WizardPage_t {
 public:
  UserDirectorySavePage_t();
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override { return kOutputChoicePage; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange_t& dx) override;

 private:
  void OnFolderChange();
  void OnBrowse();

  std::wstring m_folder;
  afx::Ctrl_t m_edit;
};

class UnitSelectionPage_t : public WizardPage_t, public gdx::DeviceDialogListener_t {
 public:
  UnitSelectionPage_t();
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override { return kOutputChoicePage; }
  void OnDeviceChanged() override;
  gdx::DeviceDialog_t& GetPicker() { return m_picker; }

 protected:
  bool OnInitDialog() override;

 private:
  void UpdateWizardButtons();

  gdx::DeviceDialog_t m_picker;
};

class OverrideSettingsPage_t : public WizardPage_t {
 public:
  OverrideSettingsPage_t();
  int OnWizardNext() override;

 protected:
  bool OnInitDialog() override;

 private:
  std::int32_t m_removeAll = 0;
};

class GlobalSettingsPage_t : public WizardPage_t {
 public:
  GlobalSettingsPage_t();
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange_t& dx) override;

 private:
  void OnFolderChange();
  void OnBrowse();
  // Whether the folder or one sub-folder level holds a data file with data.
  static bool HasDataFiles(const std::wstring& folder);

  std::wstring m_folder;
  int m_units;
  int m_mode;
  afx::Ctrl_t m_edit;
};

class FileSettingsPage_t : public WizardPage_t {
 public:
  FileSettingsPage_t();
  bool OnSetActive() override;
  int OnWizardNext() override;
  int OnWizardBack() override;

 protected:
  void DoDataExchange(ui::DataExchange_t& dx) override;

 private:
  void OnSettingClicked();
  void UpdateControlStates();
  void EnableControls(std::initializer_list<int> ids, bool enable);

  std::size_t m_current = 0;
};

class FinishPage_t : public WizardPage_t {
 public:
  FinishPage_t() : WizardPage_t(kFinishPage) {}
  // The build failure, else the removal text, else the count saved (2061) or
  // installed (2037, with the HotSync reminder 5774 for a Palm handheld).
  static std::wstring ResultText(const glo::Optional_t<std::wstring>& failure,
                                 const glo::Optional_t<std::wstring>& removal, std::int32_t outputMode,
                                 std::int32_t count, const gdx::Device_t* device);
  bool OnSetActive() override;
  bool OnWizardFinish() override;
};

}  // namespace kw
