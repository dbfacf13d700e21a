// The wizard: a sheet of pages holding what they share (the POI build
// controller, the unit chosen on the command line, the output choice and the
// texts for the finish page), inside the program's main window.
#pragma once

#include "GDX_Device.h"
#include "GLO_NonCopyable.h"
#include "GLO_Optional.h"
#include "KW_Pages.h"
#include "POI_VlxFile.h"
#include "ui.h"

namespace dio {
class Thread_t;
}

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace kw {

class WizardSheet_t : public ui::PropertySheet_t, public glo::NonCopyable_t {
 public:
  enum OutputMode_t : std::int32_t { kToDevice = 0, kToFolder = 2 };

  // With a unit id from the command line, a USB unit of that id (able to
  // take POIs) is chosen here and the unit-selection page is left out.
  explicit WizardSheet_t(const glo::Optional_t<unsigned long>& unitId = {});
  ~WizardSheet_t() override;

  // With the folder's scan (poi::VlxFile_t::FindInputFiles), made beside
  // the window.
  void SetInputFolder(const std::wstring& folder, const std::vector<std::wstring>& found) {
    m_vlx.SetInputFolder(folder, found);
  }
  void Build() { m_vlx.Build(); }
  bool SaveToFolder(const std::wstring& path) { return m_vlx.SaveToFolder(path); }
  // The send and the removal of installed POIs run on a worker of the unit
  // beside the window, whose Cancel and close stay live meanwhile (as while
  // saving: SetSaving). Each is the build controller's (VlxFile_t), run
  // on the worker. A stop gives the window back at the 3000 ms stop limit,
  // the worker let go if it is still at work. A writer that has ended is
  // judged by its own result; one still at work is true once its file was
  // whole on the unit (the claim its), else false with the older file kept.
  // False otherwise after the user was told why. A send to a unit an
  // earlier writer still has waits for it.
  bool SendToDevice();
  bool RemoveFromDevice();
  // Whether the last send or removal took the unit's installed POIs before
  // the new file was whole there (a GPS unit's erase), as far as its write
  // has come: one stopped then leaves the unit without them.
  bool IsUnitErased() const { return m_unitErased && m_unitErased->load(); }
  // Other work on a folder that may lie on a card or a unit that stops
  // answering, on a worker beside the window as a send is: Cancel and the
  // window's close stay live (the caller greys the page), a stop gives the
  // window back at the 3000 ms stop limit with the worker let go if it is
  // still at work. True once the work has ended, what it threw rethrown
  // here; false when the stop came first. The work owns all it uses: a
  // worker let go outlives the sheet. Nothing of `place` is looked at here.
  bool RunBesideWindow(std::function<void()> work, const std::wstring& place);
  // The command line's unit, else the picker's choice; null when none.
  gdx::Device_t* GetSelectedDevice();
  std::int32_t GetPoiCount() const { return m_vlx.GetPoiCount(); }
  poi::VlxFile_t& GetVlxFile() { return m_vlx; }

  void SetOutputMode(std::int32_t mode) { m_outputMode = mode; }
  std::int32_t GetOutputMode() const { return m_outputMode; }
  void SetOutputPath(const std::wstring& path) { m_outputPath = path; }
  std::wstring GetOutputPath() const { return m_outputPath; }
  void SetFailureText(const std::wstring& text) { m_failureText = text; }
  const glo::Optional_t<std::wstring>& GetFailureText() const { return m_failureText; }
  void SetRemovalText(const std::wstring& text) { m_removalText = text; }
  const glo::Optional_t<std::wstring>& GetRemovalText() const { return m_removalText; }
  void RestartFileWalk() { m_restartFileWalk = true; }
  bool IsFileWalkRestart() const { return m_restartFileWalk; }
  void ClearFileWalkRestart() { m_restartFileWalk = false; }
  bool HasPreselectedUnit() const { return m_preselected != nullptr; }
  // While the POI file is saved or delivered beside the UI thread, Cancel
  // and the window's close only stop the save or the unit's write: how it
  // ended decides how the wizard ends, a file put in place being reported
  // and never left behind a cancelled wizard.
  void SetSaving(bool saving) { m_saving = saving; }
  bool IsSaving() const { return m_saving; }
  // The page id itself when the sheet holds it, else the nearest page it
  // holds in that direction (+1 forward, -1 back) from that page's place.
  int ExistingPage(int id, int direction) const;

  // Enter presses the focused push button or check box, else the page's
  // default button; not with Ctrl or Shift held.
  bool PreTranslateMessage(const ui::Message_t& message) override;
  // The active page's default button (its own or the sheet's Next or
  // Finish); empty without an active page or a default id.
  ui::Window_t GetDefaultButton() const;

 private:
  void FindPreselectedUnit(unsigned long unitId);
  bool Deliver(bool removal);
  // The delivery on a worker of its unit, the window's Cancel and close live
  // meanwhile.
  bool RunBesideWindow(std::unique_ptr<poi::Delivery_t> delivery);
  // Waits for a worker beside the window, as a save: true once it ended,
  // false when it was let go at the stop limit.
  bool AwaitBesideWindow(std::unique_ptr<dio::Thread_t>& worker);

  WelcomePage_t m_welcome;
  InitialSavePage_t m_outputChoice;
  UserDirectorySavePage_t m_folder;
  UnitSelectionPage_t m_unitSelection;
  OverrideSettingsPage_t m_override;
  GlobalSettingsPage_t m_globalSettings;
  FileSettingsPage_t m_fileSettings;
  FinishPage_t m_finish;
  glo::Optional_t<std::wstring> m_failureText;
  glo::Optional_t<std::wstring> m_removalText;
  bool m_restartFileWalk = true;
  bool m_saving = false;
  std::unique_ptr<gdx::Device_t> m_preselected;
  std::shared_ptr<const std::atomic<bool>> m_unitErased;
  poi::VlxFile_t m_vlx;
  std::int32_t m_outputMode = kToDevice;
  std::wstring m_outputPath;
};

// The main window: the sheet inside, the About box and the update check on
// the system menu.
class WizardFrame_t : public ui::Dialog_t, public glo::NonCopyable_t {
 public:
  static constexpr std::uint32_t kTemplateId = 129;
  enum : unsigned { kAboutCommand = 16, kUpdateCommand = 32 };
  // Where the sheet sits in the frame, in dialog units.
  static constexpr int kSheetLeft = 3;
  static constexpr int kSheetTop = 18;

  explicit WizardFrame_t(const glo::Optional_t<unsigned long>& unitId = {});
  WizardSheet_t& GetSheet() { return m_sheet; }

 protected:
  bool OnInitDialog() override;
  void OnSysCommand(unsigned id, std::intptr_t lParam) override;
  // The window's close ends the wizard as Cancel does, a build in progress with it.
  void OnCancel() override;

 private:
  WizardSheet_t m_sheet;
};

}  // namespace kw
