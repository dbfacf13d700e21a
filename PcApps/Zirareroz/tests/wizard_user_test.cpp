// The wizard as a user meets it: keys, mouse clicks that come fast, a build
// that takes its time, a folder that cannot be written, the window menu, the
// frame's place, long file names and the finish texts.
#include "AFX_DesktopServices.h"
#include "AFX_Resources.h"
#include "CpuTime.h"
#include "FakeClock.h"
#include "GDX_DeviceSettings.h"
#include "GDX_Handhelds.h"
#include "KW_Pages.h"
#include "DIO_Thread.h"
#include "KW_WizardSheet.h"
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "POI_VlxFileTesting.h"
#include "PageLayout.h"
#include "PtyUnit.h"
#include "SPO_SerialSettings.h"
#include "ScriptedMessageBox.h"
#include "ScriptedServices.h"
#include "Screenshots.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_SiblingTempFileTesting.h"
#include "WIN_SmartTempFile.h"
#include "WIN_ResString.h"
#include "X11Pointer.h"
#include "registry.h"
#include "vol.h"
#include "x11_hints.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// The frame's own widget, as the desktop has it.
QWidget* FrameWidget(ui::Dialog_t& frame) {
  const QString title = QString::fromStdWString(frame.GetWindow().GetWindowText());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

// A POI file without its header's time, the build's: the walks build again
// to save what the unit got (the delivery took the built file), and two
// builds of the same input differ there alone.
std::string Unstamped(std::string file) {
  if (file.size() >= 20) file.replace(16, 4, 4, '\0');
  return file;
}

// How the user stops the wizard while it works.
enum class StopBy_t { kCancel, kWindowClose };

const char* StopName(StopBy_t by) { return by == StopBy_t::kCancel ? "Cancel" : "WindowClose"; }

std::string StopParamName(const testing::TestParamInfo<StopBy_t>& info) { return StopName(info.param); }

void PrintTo(StopBy_t by, std::ostream* out) { *out << StopName(by); }

class UserWalkTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    poi::Registry_t::Instance().GetLevelValue().Set(poi::Registry_t::Express);
    m_data.Write("Shops.csv", "1,1,Shop one\n2,2,Shop two\n");
    m_data.Write("Speed 50.csv", "3,3,Camera\n");
  }
  void TearDown() override {
    ui::PumpMessages();
    // Walks that turn the serial search off leave it as a new user has it.
    spo::SerialSettings_t::Instance().GetDoSerial().Set(true);
  }

  kw::WizardSheet_t& Open() {
    EXPECT_TRUE(m_frame.Create({}));
    ui::PumpMessages();
    return m_frame.GetSheet();
  }
  kw::WizardSheet_t& Sheet() { return m_frame.GetSheet(); }
  // A sheet of the given pages beside the wizard's own, each page made
  // active once so that all are laid out; the wizard's frame is opened.
  void OpenEveryPage(ui::PropertySheet_t& sheet, std::vector<std::unique_ptr<ui::PropertyPage_t>>& pages,
                     std::initializer_list<std::uint32_t> ids) {
    for (const std::uint32_t id : ids) {
      pages.push_back(std::make_unique<ui::PropertyPage_t>(id));
      sheet.AddPage(*pages.back());
    }
    Open();
    ASSERT_TRUE(sheet.Create(m_frame.GetWindow()));
    for (int i = 0; i < sheet.GetPageCount(); ++i) ASSERT_TRUE(sheet.SetActivePage(i)) << i;
    ui::PumpMessages();
  }
  // A picture of the page, whose layout is checked on the way.
  void Shot(const char* name) {
    EXPECT_TRUE(kwtest::ShownPageLayoutHolds(m_frame)) << name;
    EXPECT_TRUE(m_frame.GetWindow().Grab().SavePng(kwtest::ScreenshotPath(name)));
  }
  int Page() { return static_cast<int>(Sheet().GetActivePage()->GetTemplateId()); }
  ui::Window_t Item(int id) { return Sheet().GetActivePage()->GetDlgItem(id); }
  ui::Window_t Button(int id) { return Sheet().GetDlgItem(id); }
  void Type(int id, const std::wstring& text) {
    Item(id).SetWindowText(text);
    ui::PumpMessages();
  }
  // A click of the mouse, as the user gives it: nothing pumped before it.
  void Click(ui::Window_t w) {
    ui::SendClick(w);
    ui::PumpMessages();
  }
  void Enter(ui::Window_t w = {}, bool shift = false, bool control = false) {
    ui::SendKey(w, ui::VK_RETURN, shift, control);
    ui::PumpMessages();
  }
  void ToGlobalSettings(const std::wstring& output) {
    Click(Button(ui::ID_WIZNEXT));
    Click(Item(2047));
    Click(Button(ui::ID_WIZNEXT));
    ASSERT_EQ(Page(), kw::kFolderPage);
    Type(2055, output);
    Click(Button(ui::ID_WIZNEXT));
    ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  }
  // A stand-in for the sound converter that finishes only once `release`
  // exists (or after a few seconds, when nobody releases it).
  void WaitingConverter() {
    m_tools.Write("sox", "#!/bin/sh\nfor last; do :; done\ni=0\nwhile [ ! -e \"" + m_tools.Path("release").string() +
                             "\" ] && [ $i -lt 400 ]; do i=$((i+1)); sleep 0.01; done\n"
                             "printf 'RIFF\\004\\000\\000\\000WAVE' > \"$last\"\n");
    std::filesystem::permissions(m_tools.Path("sox"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    m_oldPath = path ? path : "";
    setenv("PATH", (m_tools.Path().string() + ":" + m_oldPath).c_str(), 1);
    m_data.Write("Shops.wav", "RIFF");
  }
  void Release() { m_tools.Write("release", ""); }
  // Express to the unit page; the picker searches once the page is painted
  // and selects the remembered unit.
  void ToUnitPage(gdx::Device_t*& selected) {
    Open();
    Click(Button(ui::ID_WIZNEXT));
    ASSERT_EQ(Page(), kw::kOutputChoicePage);
    Click(Item(2045));
    Click(Button(ui::ID_WIZNEXT));
    ASSERT_EQ(Page(), kw::kUnitSelectionPage);
    auto* page = dynamic_cast<kw::UnitSelectionPage_t*>(Sheet().GetActivePage());
    ASSERT_NE(page, nullptr);
    for (int i = 0; i < 500 && page->GetPicker().GetSelectedDevice() == nullptr; ++i) {
      ui::PumpMessages();
      thr::Event_t(true, false).Wait(10);
    }
    selected = page->GetPicker().GetSelectedDevice();
    ASSERT_NE(selected, nullptr);
  }
  // From the unit page past the unit's own pages to the finish page, with
  // the data folder as the input.
  void ToFinishPage() {
    Click(Button(ui::ID_WIZNEXT));
    for (int step = 0; step < 4 && Page() != kw::kGlobalSettingsPage; ++step) Click(Button(ui::ID_WIZNEXT));
    ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
    Type(1029, m_data.Path().wstring());
    Click(Button(ui::ID_WIZNEXT));
    ASSERT_EQ(Page(), kw::kFinishPage);
  }
  void RestorePath() {
    if (!m_oldPath.empty()) setenv("PATH", m_oldPath.c_str(), 1);
  }
  // The built files in the product's temporary folder (a tmpfs: memory),
  // and the one the build controller holds: none once the wizard's
  // delivery has ended, however it ended.
  std::vector<std::string> BuiltFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(win::GetProductTempFolder())) {
      if (e.path().filename().string().rfind("poi-", 0) == 0) names.push_back(e.path().filename().string());
    }
    if (!poi::VlxFileTesting_t::GetBuiltFilePath(Sheet().GetVlxFile()).empty()) {
      names.emplace_back("held by the build controller");
    }
    return names;
  }
  void Stop(StopBy_t by) {
    if (by == StopBy_t::kCancel) {
      ui::SendClick(Button(ui::IDCANCEL));
      return;
    }
    const QString title = QString::fromStdWString(m_frame.GetWindow().GetWindowText());
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->windowTitle() == title) top->close();  // as the window's close box does
    }
  }

  // Before the frame, whose settings page reads the mode when it is made.
  const bool m_express = [] {
    poi::Registry_t::Instance().GetLevelValue().Set(poi::Registry_t::Express);
    return true;
  }();
  tst::TempDir_t m_data;
  tst::TempDir_t m_out;
  tst::TempDir_t m_tools;
  std::string m_oldPath;
  tst::ScriptedMessageBox_t m_boxes;
  tst::ScriptedFolderBrowser_t m_browser;
  tst::ScriptedHelp_t m_help;
  kw::WizardFrame_t m_frame;
};

TEST_F(UserWalkTest, EnterFollowsTheWizardsRule) {
  Open();
  // The welcome page has nothing to type into: Enter presses Next.
  Enter();
  ASSERT_EQ(Page(), kw::kOutputChoicePage);
  // On a radio button Enter presses Next, not the button.
  Click(Item(2047));
  Enter(Item(2047));
  ASSERT_EQ(Page(), kw::kFolderPage);
  EXPECT_EQ(Sheet().GetOutputMode(), kw::WizardSheet_t::kToFolder);
  Type(2055, m_out.Path().wstring());
  // With Shift or Ctrl held Enter is no one's.
  Enter(Item(2055), true);
  Enter(Item(2055), false, true);
  EXPECT_EQ(Page(), kw::kFolderPage);
  Enter(Item(2055));
  ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  Type(1029, m_data.Path().wstring());
  Item(1028).SetCurSel(1);  // Manual
  Enter(Item(1028));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  // A check box with the focus is pressed itself.
  Enter(Item(1042));
  EXPECT_EQ(Item(1042).GetCheck(), ui::BST_CHECKED);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Shops.csv");
  Click(Button(ui::ID_WIZNEXT));
  Click(Button(ui::ID_WIZNEXT));  // the last file: the build, with the mouse
  ASSERT_EQ(Page(), kw::kFinishPage);
  // Finish is the default button and has the focus, whatever was clicked last.
  EXPECT_TRUE(Button(ui::ID_WIZFINISH).HasFocus());
  Enter();
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDOK);
  EXPECT_TRUE(m_boxes.Shown().empty());  // no "Failed to launch help."
  EXPECT_TRUE(m_help.opened.empty());
}

// In Manual mode Enter from the distance of one file's alert brings the next
// file, whose alert has no distance: the edit that had the focus is greyed,
// and the next Enter still moves on, never back to the first file.
TEST_F(UserWalkTest, EnterMovesOnWhenTheNextFileGreysTheFocusedEdit) {
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  Item(1028).SetCurSel(1);  // Manual
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Shops.csv");
  Click(Item(1019));  // proximity alerts
  Click(Item(1033));  // by distance
  ASSERT_TRUE(Item(1036).IsWindowEnabled());
  Type(1036, L"250");
  Enter(Item(1036));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  EXPECT_EQ(Item(1030).GetWindowText(), L"Please choose the settings for the file Speed 50.csv");
  EXPECT_FALSE(Item(1036).IsWindowEnabled());
  EXPECT_FALSE(Button(ui::ID_WIZBACK).HasFocus());
  Enter();
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_TRUE(std::filesystem::exists(m_out.Path("Poi.vlx")));
}

// A folder that cannot take the file is told on the page where it is chosen,
// before the build; one that goes bad after that is told by the save, and the
// wizard stays usable either way.
TEST_F(UserWalkTest, UnwritableOutputFolderKeepsTheWizard) {
  const std::wstring told = L"The POI file could not be saved as ";
  Open();
  m_out.Write("Poi.vlx/old.txt", "kept");  // the file's name is taken by a folder
  Click(Button(ui::ID_WIZNEXT));
  Click(Item(2047));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFolderPage);
  Type(2055, m_out.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(Page(), kw::kFolderPage);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text.rfind(told + m_out.WPath("Poi.vlx") + L".", 0), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out.Path()), {}), 1);  // nothing left by the check

  tst::TempDir_t later;
  Type(2055, later.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  later.Write("Poi.vlx/old.txt", "kept");
  Type(1029, m_data.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_FALSE(m_frame.HasEnded());
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
  ASSERT_EQ(m_boxes.Shown().size(), 2u);
  EXPECT_EQ(m_boxes.Shown()[1].text.rfind(told + later.WPath("Poi.vlx") + L".", 0), 0u);
  EXPECT_EQ(tst::ReadFile(later.Path("Poi.vlx/old.txt")), "kept");
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // the next try builds again
  EXPECT_TRUE(Button(ui::ID_WIZNEXT).IsWindowEnabled());  // the page is usable again
  EXPECT_TRUE(Item(1029).IsWindowEnabled());
  // Another folder then takes the file.
  tst::TempDir_t other;
  Click(Button(ui::ID_WIZBACK));
  ASSERT_EQ(Page(), kw::kFolderPage);
  Type(2055, other.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_TRUE(std::filesystem::exists(other.Path("Poi.vlx")));
  EXPECT_EQ(m_boxes.Shown().size(), 2u);
}

TEST_F(UserWalkTest, BuildRunsBesideAWindowThatKeepsPainting) {
  WaitingConverter();
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  struct Seen_t {
    int waitCursors = 0;
    bool pageEnabled = true;
    bool nextEnabled = true;
    bool cancelEnabled = false;
    bool painted = false;
  };
  Seen_t seen;
  int tries = 0;
  m_frame.OnMessageDo(ui::WM_APP + 30, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (ui::GetWaitCursorDepth() == 0 && ++tries < 100) {  // not building yet
      m_frame.GetWindow().PostMessage(ui::WM_APP + 30);
      return 0;
    }
    seen.waitCursors = ui::GetWaitCursorDepth();
    seen.pageEnabled = Sheet().GetActivePage()->GetWindow().IsWindowEnabled();
    seen.nextEnabled = Button(ui::ID_WIZNEXT).IsWindowEnabled();
    seen.cancelEnabled = Button(ui::IDCANCEL).IsWindowEnabled();
    const ui::Image_t picture = m_frame.GetWindow().Grab();
    seen.painted = picture.SavePng(kwtest::ScreenshotPath("page-building.png"));
    Release();
    return 0;
  });
  m_frame.GetWindow().PostMessage(ui::WM_APP + 30);
  Click(Button(ui::ID_WIZNEXT));
  RestorePath();
  EXPECT_GT(seen.waitCursors, 0);
  EXPECT_FALSE(seen.pageEnabled);
  EXPECT_FALSE(seen.nextEnabled);
  EXPECT_TRUE(seen.cancelEnabled);
  EXPECT_TRUE(seen.painted);
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_EQ(ui::GetWaitCursorDepth(), 0);
  EXPECT_TRUE(std::filesystem::exists(m_out.Path("Poi.vlx")));
  EXPECT_TRUE(m_boxes.Shown().empty());
  // Saved, no copy stays while the finish page is up.
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

TEST_F(UserWalkTest, CancelWhileBuildingEndsTheWizardWithNothingSaved) {
  WaitingConverter();
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  m_frame.OnMessageDo(ui::WM_APP + 31, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    Click(Button(ui::IDCANCEL));
    Release();
    return 0;
  });
  m_frame.GetWindow().PostMessage(ui::WM_APP + 31);
  Click(Button(ui::ID_WIZNEXT));
  RestorePath();
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  EXPECT_NE(Page(), kw::kFinishPage);
  EXPECT_FALSE(std::filesystem::exists(m_out.Path("Poi.vlx")));
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

TEST_F(UserWalkTest, FastClicksMeetTheButtonsTheirPageSet) {
  Open();
  // Welcome, output choice, folder: each click right after the last.
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::SendClick(Item(2047));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::PumpMessages();
  ASSERT_EQ(Page(), kw::kFolderPage);
  Type(2055, m_out.Path().wstring());
  // Back twice in a row: the output-choice page has no Back, even for a click
  // that comes before the page's own buttons were set.
  ui::SendClick(Button(ui::ID_WIZBACK));
  ui::SendClick(Button(ui::ID_WIZBACK));
  ui::PumpMessages();
  EXPECT_EQ(Page(), kw::kOutputChoicePage);
  ui::SendClick(Item(2047));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ui::PumpMessages();
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
}

TEST_F(UserWalkTest, AboutOpensFromTheFramesOwnMenu) {
  Open();
  kw::WizardFrame_t& frame = m_frame;
  std::vector<std::wstring> about;
  int step = 0;
  int waits = 0;
  const auto activeBy = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool askedFocus = false;
  const auto next = [&frame] { frame.GetWindow().PostMessage(ui::WM_APP + 32); };
  // Each step is a posted message, served by whichever loop runs then: the
  // menu's, the About box's, or the test's own pumping.
  frame.OnMessageDo(ui::WM_APP + 32, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    const int now = step++;
    if (now == 0 || now == 3) {  // a right click on the page, then Shift+F10
      next();
      const ui::Window_t page = frame.GetSheet().GetActivePage()->GetWindow();
      if (now == 0) {
        ui::SendContextMenu(page, {200, 120});
      } else {
        ui::SendKey(page, ui::VK_F10, true);
      }
    } else if (now == 1 || now == 4) {
      if (!ui::IsMenuOpen() && ++waits < 100) {  // not open yet
        --step;
      } else if (!ui::ChooseMenuItem(L"&About Zirareroz...")) {
        ADD_FAILURE() << "no About command in the menu";
        ui::CloseMenu();
      }
      next();
    } else if (now == 2 || now == 5) {
      ui::Dialog_t* box = ui::GetActiveOwner().GetDialog();
      QWidget* boxWindow = box ? FrameWidget(*box) : nullptr;
      if (now == 5 && boxWindow && QApplication::activeWindow() != boxWindow &&
          std::chrono::steady_clock::now() < activeBy) {
        // A key goes to the active window: the user sees the box take the
        // focus first (or clicks on it, when a busy window manager leaves it without).
        if (!askedFocus && std::chrono::steady_clock::now() > activeBy - std::chrono::seconds(10)) {
          askedFocus = true;
          boxWindow->activateWindow();
        }
        --step;
        next();
      } else if (box != nullptr && box != &frame) {
        about.push_back(box->GetWindow().GetWindowText());
        // The first is closed by OK, the second by Escape, which closes the
        // box alone and never cancels the wizard behind it.
        if (now == 2) {
          box->EndDialog(ui::IDOK);
        } else {
          ui::SendKey(box->GetDlgItem(ui::IDOK), ui::VK_ESCAPE);
        }
        next();
      } else if (++waits < 100) {
        --step;  // the box is not up yet
        next();
      }
    } else if (now == 6) {
      ui::Dialog_t* box = ui::GetActiveOwner().GetDialog();
      if (box != nullptr && box != &frame) {
        ADD_FAILURE() << "Escape left the About box open";
        box->EndDialog(ui::IDOK);
      }
    }
    return 0;
  });
  next();
  for (int i = 0; i < 1000 && step < 7; ++i) ui::PumpMessages();
  while (step < 7 && std::chrono::steady_clock::now() < activeBy) ui::PumpMessages();
  EXPECT_EQ(about, (std::vector<std::wstring>{L"About Zirareroz", L"About Zirareroz"}));
  EXPECT_FALSE(m_frame.HasEnded());
}

// Inside a text field of a page a right click, the context-menu key or
// Shift+F10 opens the field's own menu with the window menu's commands after
// it: About opens from there.
TEST_F(UserWalkTest, AboutOpensFromATextFieldsMenu) {
  Open();
  Click(Button(ui::ID_WIZNEXT));
  Click(Item(2047));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFolderPage);
  kw::WizardFrame_t& frame = m_frame;
  std::vector<QStringList> menus;
  std::vector<std::wstring> boxes;
  bool stepping = false;
  const auto next = [&frame] { frame.GetWindow().PostMessage(ui::WM_APP + 33); };
  // Served by whichever loop runs: the menu's, the About box's, the test's.
  frame.OnMessageDo(ui::WM_APP + 33, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (!stepping) return 0;
    ui::Dialog_t* box = ui::GetActiveOwner().GetDialog();
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      QStringList texts;
      for (QAction* a : menu->actions()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
      menus.push_back(texts);
      if (!ui::ChooseMenuItem(L"&About Zirareroz...")) ui::CloseMenu();
    } else if (box != nullptr && box != &frame) {
      boxes.push_back(box->GetWindow().GetWindowText());
      box->EndDialog(ui::IDOK);
      return 0;
    }
    next();
    return 0;
  });
  const auto openIn = [&](int field, bool byKey) {
    const std::size_t before = boxes.size();
    stepping = true;
    next();
    if (byKey) {
      ui::SendKey(Item(field), ui::VK_F10, true);
    } else {
      ui::SendContextMenu(Item(field), {5, 5});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (boxes.size() == before && std::chrono::steady_clock::now() < deadline) ui::PumpMessages();
    stepping = false;  // what is left of the steps does nothing
    ui::PumpMessages();
  };
  openIn(2055, false);
  openIn(2055, true);
  Type(2055, m_out.Path().wstring());
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kGlobalSettingsPage);
  openIn(1029, false);
  openIn(1029, true);
  EXPECT_EQ(boxes, std::vector<std::wstring>(4, L"About Zirareroz"));
  ASSERT_EQ(menus.size(), 4u);
  for (const QStringList& texts : menus) {
    EXPECT_TRUE(texts.contains(QStringLiteral("Select All"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("&About Zirareroz..."))) << texts.join(QLatin1Char('|')).toStdString();
  }
  EXPECT_FALSE(m_frame.HasEnded());
  EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
}

TEST_F(UserWalkTest, FrameHoldsTheSheetOffsetAndSitsCentred) {
  Open();
  const ui::Window_t frame = m_frame.GetWindow();
  const ui::Rect_t margin = m_frame.MapDialogRect({0, 0, kw::WizardFrame_t::kSheetLeft, kw::WizardFrame_t::kSheetTop});
  const ui::Rect_t sheet = frame.ScreenToClient(Sheet().GetWindow().GetWindowRect());
  EXPECT_GT(margin.Width(), 0);
  EXPECT_EQ(sheet.left, margin.Width());
  EXPECT_EQ(sheet.top, margin.Height());
  const ui::Rect_t client = frame.GetClientRect();
  EXPECT_EQ(client.Width(), sheet.Width() + margin.Width());
  EXPECT_EQ(client.Height(), sheet.Height() + margin.Height());
  // On a busy machine the window manager may not have framed the window yet,
  // and the program hears of the frame only after the server has it: the
  // outer rectangle it reads is then the server's.
  if (uitest::X11_t::OnX()) {
    uitest::X11_t x;
    if (x.ManagerRuns()) {
      const auto id = static_cast<xcb_window_t>(FrameWidget(m_frame)->winId());
      EXPECT_TRUE(x.AwaitFramed(id));
      EXPECT_TRUE(x.AwaitHeard(id, [&] {
        const ui::Rect_t r = frame.GetWindowRect();
        return QRect(r.left, r.top, r.Width(), r.Height());
      })) << "the frame's outer rectangle is not the one the server shows";
      ui::PumpMessages();
    }
  }
  const ui::Rect_t outer = frame.GetWindowRect();
  const ui::Rect_t desktop = ui::GetDesktopWindowRect();
  // A window manager frames the window after it was placed: its title bar
  // and borders may shift it by their size.
  const int slackX = 2 + outer.Width() - client.Width();
  const int slackY = 2 + outer.Height() - client.Height();
  EXPECT_LE(std::abs((outer.left + outer.right) - (desktop.left + desktop.right)), slackX);
  EXPECT_LE(std::abs((outer.top + outer.bottom) - (desktop.top + desktop.bottom)), slackY);
}

// The frame has a fixed size: the window manager is told so, and is given
// nothing to maximise.
TEST_F(UserWalkTest, FrameOffersTheDesktopNothingToMaximize) {
  if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  Open();
  uitest::ExpectFixedWithoutMaximize(FrameWidget(m_frame), "wizard frame");
}

TEST_F(UserWalkTest, LongFileNamesStayInsideTheirHeading) {
  tst::TempDir_t data;
  const std::string words = "Campsites and picnic places along the old northern coast road with all their opening hours";
  const std::string word = "Campsites_and_picnic_places_along_the_old_northern_coast_road_with_all_their_opening_hours_too";
  data.Write(words + ".csv", "1,1,A\n");
  data.Write(word + ".csv", "2,2,B\n");
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, data.Path().wstring());
  Item(1028).SetCurSel(1);  // Manual
  Click(Button(ui::ID_WIZNEXT));
  for (int file = 0; file < 2; ++file) {
    ASSERT_EQ(Page(), kw::kFileSettingsPage);
    const ui::Window_t heading = Item(1030);
    EXPECT_LE(heading.GetTextHeight(), heading.GetClientRect().Height()) << file;
    EXPECT_LE(heading.GetWindowRect().bottom, Item(1042).GetWindowRect().top) << file;
    const std::wstring text = heading.GetWindowText();
    EXPECT_EQ(text.rfind(L"Please choose the settings for the file ", 0), 0u) << file;
    EXPECT_EQ(text.substr(text.size() - 4), L".csv") << file;
    if (file == 0) Click(Button(ui::ID_WIZNEXT));
  }
  Shot("page-file-long-name.png");
}

TEST_F(UserWalkTest, FinishTextsByRoadAndUnit) {
  class Zelpad_t : public gdx::Palm_t {
   public:
    const std::wstring& GetName() const override { return m_name; }
    const std::set<int>& GetCapabilities() const override { return m_caps; }

   private:
    std::wstring m_name = L"Ann's Zelpad";
    std::set<int> m_caps;
  };
  class Unit_t : public gdx::Device_t {
   public:
    const std::wstring& GetName() const override { return m_name; }
    const std::set<int>& GetCapabilities() const override { return m_caps; }

   private:
    std::wstring m_name = L"Trail 20";
    std::set<int> m_caps;
  };
  const Zelpad_t palm;
  const Unit_t unit;
  const std::wstring installed25 = win::ResString_t(2037, GLO_HERE).Format(L"25", GLO_HERE);
  const glo::Optional_t<std::wstring> none;
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, none, kw::WizardSheet_t::kToDevice, 25, &palm),
            installed25 + L"\n\n" + Text(5774));
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, none, kw::WizardSheet_t::kToDevice, 25, &unit), installed25);
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, none, kw::WizardSheet_t::kToFolder, 7, nullptr),
            L"Congratulations! You have successfully installed 7 Points Of Interest to your computer.");
  EXPECT_EQ(kw::FinishPage_t::ResultText(glo::Optional_t<std::wstring>(L"broken"), glo::Optional_t<std::wstring>(L"gone"),
                                         kw::WizardSheet_t::kToDevice, 25, &palm),
            L"broken");
  EXPECT_EQ(kw::FinishPage_t::ResultText(none, glo::Optional_t<std::wstring>(Text(2050)), kw::WizardSheet_t::kToDevice,
                                         25, &palm),
            L"Congratulations! You have successfully removed all custom POI's from your device.");
}

}  // namespace

namespace {

// Express to a GPS unit on a serial port: the unit's POI region ends up
// holding exactly the file a save to a folder writes from the same input.
TEST_F(UserWalkTest, ExpressToASerialGpsUnitWritesItsPoiRegion) {
  tst::SimFixture_t fixture;
  fixture.description = "Brackenridge Nav 2 Software";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimCore_t core(fixture);
  tst::PtyUnit_t pty(core);
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());
  const std::wstring unitName = L"Brackenridge Nav 2 (" + pty.GetPortName() + L")";
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(unitName);

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_EQ(selected->GetName(), unitName);
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  Shot("page-finish-gps-unit.png");
  EXPECT_TRUE(m_boxes.Shown().empty());

  // The same input saved to a folder.
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // gone with the delivery
  Sheet().Build();
  ASSERT_TRUE(Sheet().SaveToFolder(m_out.WPath("poi.vlx")));
  const std::string saved = tst::ReadFile(m_out.Path("poi.vlx"));
  ASSERT_FALSE(saved.empty());
  const std::vector<std::uint8_t> region = core.Region(46);
  EXPECT_EQ(Unstamped(std::string(region.begin(), region.end())), Unstamped(saved));
  Enter();
  serial.GetDoSerial().Set(false);
  serial.GetSerialPort().Set(L"");
}

}  // namespace

namespace {

// The description file of a mass-storage unit that takes custom POIs.
constexpr const char* kHikeDescription = R"(<?xml version="1.0" encoding="UTF-8"?>
<Device xmlns="http://www.daviza.com/xmlschemas/DavizaDevice/v2">
  <Model><PartNumber>TRV-00512-00</PartNumber><SoftwareVersion>310</SoftwareVersion>
    <Description>Tervane Hike</Description></Model>
  <Id>4242</Id>
  <DisplayName>Tervane Hike 2</DisplayName>
  <MassStorageMode>
    <DataType><Name>CustomPOI</Name>
      <File><Specification><Identifier>VLX0.0</Identifier></Specification>
        <Location><Path>/Daviza/POI/</Path><BaseName>custom</BaseName><FileExtension>vlx</FileExtension></Location>
        <TransferDirection>InputToUnit</TransferDirection></File>
    </DataType>
    <UpdateFile><PartNumber>TRV-00512-00</PartNumber><Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile>
  </MassStorageMode>
</Device>
)";

// Express to a mass-storage unit, a folder registered as a removable drive
// with a description file: the POI file lands where that file names it and
// holds exactly what a save to a folder writes from the same input.
TEST_F(UserWalkTest, ExpressToADriveWritesThePathItsDescriptionNames) {
  const tst::TempDir_t drive;
  drive.Write("Daviza/DavizaDevice.xml", kHikeDescription);
  drive.Write("Daviza/POI/custom.vlx", "the POIs of last week");
  vol::SetFolderDrives({{drive.Path().string(), "HIKE", true, true, {}, 0}});
  spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Tervane Hike 2");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_EQ(selected->GetName(), L"Tervane Hike 2");
  Shot("page-unit-drive.png");
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  Shot("page-finish-drive.png");
  EXPECT_TRUE(m_boxes.Shown().empty());

  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // gone with the delivery
  Sheet().Build();
  ASSERT_TRUE(Sheet().SaveToFolder(m_out.WPath("poi.vlx")));
  const std::string saved = tst::ReadFile(m_out.Path("poi.vlx"));
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(Unstamped(tst::ReadFile(drive.Path("Daviza/POI/custom.vlx"))), Unstamped(saved));
  Enter();
  vol::SetFolderDrives({});
}

}  // namespace

namespace {

// Express to a Windows Mobile handheld on the simulated connection: the
// finder makes the unit from its description file, the chooser offers
// "Memory" and the storage card, and the built file lands in the card's POI
// folder while the navigation application imports.
TEST_F(UserWalkTest, ExpressToAWindowsMobileHandheldFillsItsChosenLocation) {
  tst::TempDir_t sim;
  const std::filesystem::path root = sim.Path() / "handhelds" / "Kelo 5";
  sim.Write("handhelds/Kelo 5/Daviza/Zel.exe", "");
  sim.Write("handhelds/Kelo 5/Daviza/DavizaDevice.XML",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Device xmlns=\"http://www.daviza.com/xmlschemas/DavizaDevice/v2\">\n"
            "<Model><PartNumber>KEL-00500-01</PartNumber><SoftwareVersion>310</SoftwareVersion>"
            "<Description>Kelo 5</Description></Model><Id>4242</Id>\n"
            "<MassStorageMode><DataType><Name>CustomPOI</Name>\n"
            "<File><Specification><Identifier>VLX0.0</Identifier></Specification>"
            "<Location><Path>/Daviza/POI/</Path><BaseName>poi</BaseName><FileExtension>vlx</FileExtension>"
            "</Location><TransferDirection>InputToUnit</TransferDirection></File>\n"
            "<File><Specification><Identifier>VLX0.0</Identifier></Specification>"
            "<Location><Path>/SD Card/Daviza/POI/</Path><BaseName>poi</BaseName><FileExtension>vlx</FileExtension>"
            "</Location><TransferDirection>InputToUnit</TransferDirection></File>\n"
            "</DataType><UpdateFile><PartNumber>KEL-00500-01</PartNumber>"
            "<Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile></MassStorageMode></Device>\n");
  sim.Write("handhelds/Kelo 5/SD Card/Daviza/POI/poi.vlx", "old");
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo 5 (Unit ID 4242)");
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"SD Card");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_NE(dynamic_cast<gdx::WindowsMobileDevice_t*>(selected), nullptr);
  // The picker, grown for the handheld's settings, stays on the page.
  auto* unitPage = dynamic_cast<kw::UnitSelectionPage_t*>(Sheet().GetActivePage());
  ASSERT_NE(unitPage, nullptr);
  EXPECT_LE(unitPage->GetPicker().GetWindow().GetWindowRect().bottom,
            Sheet().GetActivePage()->GetWindow().GetWindowRect().bottom);
  Shot("page-units-handheld.png");
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  EXPECT_TRUE(m_boxes.Shown().empty());

  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // gone with the delivery
  Sheet().Build();
  ASSERT_TRUE(Sheet().SaveToFolder(m_out.WPath("poi.vlx")));
  const std::string saved = tst::ReadFile(m_out.Path("poi.vlx"));
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(Unstamped(tst::ReadFile(root / "SD Card/Daviza/POI/poi.vlx")), Unstamped(saved));
  EXPECT_FALSE(std::filesystem::exists(root / "Daviza/POI/poi.vlx"));
  EXPECT_EQ(tst::ReadFile(sim.Path() / "handhelds/Kelo 5.processes"),
            "/Daviza/Zel.exe\t-entergpximport\n/Daviza/Zel.exe\t-exitgpx\n");
  Enter();
  unsetenv("DAVIZA_SIMULATED_DEVICES");
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"");
}

// The status document the README shows for a Palm handheld that takes POI
// files.
std::string ReadmePdaStatus() {
  std::ifstream readme(ZR_README);
  std::string document;
  for (std::string line; std::getline(readme, line);) {
    if (document.empty() && line.find("<PdaStatus ") == std::string::npos) continue;
    document += line + "\n";
    if (line.find("</PdaStatus>") != std::string::npos) break;
  }
  return document;
}

// Express to a Palm handheld whose HotSync desktop is set up as the README
// tells and no more (no key of the maker's in the machine's settings): the
// finder makes the user's unit, and the built file waits, whole, in the
// user's install queue for the next HotSync.
TEST_F(UserWalkTest, ExpressToAPalmHandheldQueuesItForTheNextHotSync) {
  tst::TempDir_t sim;
  for (const char* library : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) sim.Write(std::string("palm/") + library, "");
  sim.Write("palm/users.txt", "7\tAnn Orrin\tAnnO\n");
  sim.Write("palm/conduits.txt", "ZPST\tPdaStatus\tPdaStatus.xml\n");
  const std::string status = ReadmePdaStatus();
  ASSERT_NE(status.find("Id=\"917\""), std::string::npos) << status;
  sim.Write("palm/data/AnnO/PdaStatus/PdaStatus.xml", status);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Zelpad (Ann Orrin)");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_NE(dynamic_cast<gdx::Palm_t*>(selected), nullptr);
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  EXPECT_TRUE(m_boxes.Shown().empty());

  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // gone with the delivery
  Sheet().Build();
  ASSERT_TRUE(Sheet().SaveToFolder(m_out.WPath("poi.vlx")));
  const std::string saved = tst::ReadFile(m_out.Path("poi.vlx"));
  ASSERT_FALSE(saved.empty());
  ASSERT_LE(saved.size(), 4096u);  // one record of the stream database
  const std::string queued = tst::ReadFile(sim.Path() / "palm/data/AnnO/Install/POI.VLX.PDB");
  ASSERT_GT(queued.size(), saved.size());
  EXPECT_EQ(queued.substr(0, 8), std::string("POI.VLX\0", 8));
  EXPECT_EQ(Unstamped(queued.substr(queued.size() - saved.size())), Unstamped(saved));
  registry::HKEY key = nullptr;
  EXPECT_EQ(registry::OpenKey(registry::HKEY_LOCAL_MACHINE, L"Software\\Daviza\\Zelpad", registry::KEY_READ, &key),
            2u);
  Enter();
  unsetenv("DAVIZA_SIMULATED_DEVICES");
  spo::SerialSettings_t::Instance().GetDoSerial().Set(true);
}

// Express to a Pocket PC on the simulated connection: a handheld without a
// description file whose navigation application answers is a Pocket PC
// unit; its chooser offers the POI location, and the built file is written
// into it through the application.
TEST_F(UserWalkTest, ExpressToAPocketPcWritesItsPoiLocation) {
  tst::TempDir_t sim;
  sim.Write("handhelds/Kelo Pocket 2/Storage/readme.txt", "");
  sim.Write("handhelds/Kelo Pocket 2.zel",
            "version 110\nunit 7 310 4711 Kelo Pocket 2\nprotocol A100 D108 A917 D917\n"
            "location 1 0 9000000 Main Memory|\\Maps\nlocation 2 0 500000 Card|\\Card\\POI\n");
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo Pocket 2");
  gdx::DeviceSettings_t::Instance().GetPpdLocation().Set(L"");

  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  EXPECT_NE(dynamic_cast<gdx::PocketPD_t*>(selected), nullptr);
  ASSERT_NO_FATAL_FAILURE(ToFinishPage());
  EXPECT_TRUE(m_boxes.Shown().empty());

  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // gone with the delivery
  Sheet().Build();
  ASSERT_TRUE(Sheet().SaveToFolder(m_out.WPath("poi.vlx")));
  const std::string saved = tst::ReadFile(m_out.Path("poi.vlx"));
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(Unstamped(tst::ReadFile(sim.Path() / "handhelds/Kelo Pocket 2/Card/POI/ZelWrite.bin")), Unstamped(saved));
  Enter();
  unsetenv("DAVIZA_SIMULATED_DEVICES");
}

}  // namespace

namespace {

// Where the build is when the wizard is stopped, and how the user stops it.
enum class StopPoint_t { kReading, kConverting };
struct Stop_t {
  const char* name;
  StopPoint_t point;
  StopBy_t by;
};

void PrintTo(const Stop_t& stop, std::ostream* out) { *out << stop.name; }

// The processor clock of the last thread the framework started for work
// beside the UI thread: the build's, whose reading the test awaits.
std::atomic<clockid_t> g_buildClock{0};
std::atomic<bool> g_buildClockKnown{false};
ui::ThreadStartHook_t g_buildProgramHook = nullptr;

// The build thread's processor seconds, once it has started; what it spent
// once it has ended.
tst::Work_t BuildWork() {
  auto last = std::make_shared<double>(0.0);
  return {[last] {
            timespec t{};
            if (g_buildClockKnown && clock_gettime(g_buildClock, &t) == 0) {
              *last = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
            }
            return *last;
          },
          tst::kMovingCpuSeconds};
}

void BuildClockHook() {
  if (g_buildProgramHook != nullptr) g_buildProgramHook();
  clockid_t clock{};
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    g_buildClock = clock;
    g_buildClockKnown = true;
  }
}

// A folder of point files large enough that reading and writing it take a
// while, with sounds the stand-in converter never finishes converting: on
// its own the build would run for seconds. Each converter says it has
// started through a pipe the test reads.
class LargeBuildTest : public UserWalkTest, public testing::WithParamInterface<Stop_t> {
 protected:
  void LargeFolder() {
    for (int file = 0; file < 4; ++file) {
      std::string csv;
      csv.reserve(40000 * 32);
      for (int i = 0; i < 40000; ++i) {
        csv += std::to_string(5 + (i % 200) * 0.01) + "," + std::to_string(45 + (i / 200) * 0.01) + ",Stop " +
               std::to_string(i) + "\n";
      }
      m_large.Write("Trail " + std::to_string(file) + ".csv", csv);
      m_large.Write("Trail " + std::to_string(file) + ".wav", "RIFF");
    }
    ASSERT_EQ(mkfifo(m_tools.Path("started").c_str(), 0600), 0);
    // Opened before any converter runs, so that none waits for a reader.
    m_started = open(m_tools.Path("started").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_started, 0);
    // It waits 30 s in a process of one, with no child a kill would leave
    // behind, and says so when it ends by itself: a stop that waited it out
    // is told from one that killed it.
    ASSERT_EQ(mkfifo(m_tools.Path("never").c_str(), 0600), 0);
    m_tools.Write("sox", "#!/bin/bash\necho $$ >> \"" + m_tools.Path("pids").string() + "\"\necho $$ > \"" +
                             m_tools.Path("started").string() + "\"\nexec 3<> \"" + m_tools.Path("never").string() +
                             "\"\nread -t 30 -u 3\necho $$ >> \"" + m_tools.Path("ended").string() + "\"\n");
    std::filesystem::permissions(m_tools.Path("sox"), std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    m_oldPath = path ? path : "";
    setenv("PATH", (m_tools.Path().string() + ":" + m_oldPath).c_str(), 1);
  }
  void SetUp() override {
    UserWalkTest::SetUp();
    g_buildClockKnown = false;
    g_buildProgramHook = ui::GetThreadStartHook();
    ui::SetThreadStartHook(&BuildClockHook);
  }
  void TearDown() override {
    ui::SetThreadStartHook(g_buildProgramHook);
    if (m_started >= 0) close(m_started);
    UserWalkTest::TearDown();
  }
  // Whether a converter has started, waiting for that at most `ms`.
  bool ConverterStarted(int ms = 0) const {
    pollfd ready{m_started, POLLIN, 0};
    return poll(&ready, 1, ms) == 1 && (ready.revents & POLLIN) != 0;
  }
  std::vector<pid_t> Converters(const char* list = "pids") const {
    std::vector<pid_t> started;
    std::ifstream pids(m_tools.Path(list));
    for (pid_t pid; pids >> pid;) started.push_back(pid);
    return started;
  }
  tst::TempDir_t m_large;
  int m_started = -1;
};

// Stopped while the files are read, or while sounds are converted, by
// Cancel or by the window's close: the wizard is over at once, and nothing
// of the build stays.
TEST_P(LargeBuildTest, StoppingEndsTheBuildAtOnceLeavingNothing) {
  const Stop_t stop = GetParam();
  // The clock stands still until the stop, so no converter runs out of its
  // time however long the reading takes, and from then on moves only while
  // every thread waits: a stop that waited for a converter's 5 s shows them
  // on it, however busy the machine. Those 5 s are passed only once nothing
  // else ended the wait for a blocked wait's span: a stop that waits for a
  // busy display server rests too, and must not be taken for one that waits
  // for the converter.
  tst::ScopedFakeClock_t clock;
  std::optional<tst::ClockPump_t> pump;
  std::int64_t stopped = 0;
  ASSERT_NO_FATAL_FAILURE(LargeFolder());
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_large.Path().wstring());
  bool converting = false;
  int tries = 0;
  m_frame.OnMessageDo(ui::WM_APP + 40, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    if (ui::GetWaitCursorDepth() == 0 && ++tries < 1000) {  // not building yet
      m_frame.GetWindow().PostMessage(ui::WM_APP + 40);
      return 0;
    }
    // The reading comes first: the converters start once every file is read,
    // after as long as the reading takes on this machine.
    converting = stop.point == StopPoint_t::kConverting
                     ? tst::AwaitWhileWorking([this](int ms) { return ConverterStarted(ms); }, BuildWork())
                     : ConverterStarted();
    stopped = clock.TickMilliseconds();
    pump.emplace(clock, stopped + 5000);
    Stop(stop.by);
    return 0;
  });
  m_frame.GetWindow().PostMessage(ui::WM_APP + 40);
  Click(Button(ui::ID_WIZNEXT));
  const std::int64_t took = clock.TickMilliseconds() - stopped;
  pump.reset();
  RestorePath();
  // Stopped where the case says: no converter yet while reading, at least
  // one running while converting.
  EXPECT_EQ(converting, stop.point == StopPoint_t::kConverting);
  if (stop.point == StopPoint_t::kConverting) {
    EXPECT_FALSE(Converters().empty());
  }
  // A stop that waited would take the 5 s a converter is given before it is
  // killed (a read not stopped goes on into converting).
  EXPECT_LT(took, 5000) << "the stop waited for a converter's time";
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  EXPECT_NE(Page(), kw::kFinishPage);
  EXPECT_TRUE(m_boxes.Shown().empty());
  // No file of the build stays: no POI file, no converted sound, and the
  // built file holds nothing a later send could deliver.
  EXPECT_FALSE(std::filesystem::exists(m_out.Path("Poi.vlx")));
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
  for (const auto& e : std::filesystem::directory_iterator(win::GetProductTempFolder())) {
    EXPECT_NE(e.path().extension(), ".wav") << e.path();
  }
  // Every converter started was killed and reaped: none runs on, none is a
  // zombie, and none ended by itself, which a stop that waits it out would
  // show only in the wall clock.
  for (const pid_t pid : Converters()) {
    EXPECT_EQ(kill(pid, 0), -1) << pid;
    EXPECT_EQ(errno, ESRCH) << pid;
  }
  EXPECT_EQ(Converters("ended"), std::vector<pid_t>{}) << "converters the stop waited out rather than killed";
}

INSTANTIATE_TEST_SUITE_P(StopPoints, LargeBuildTest,
                         testing::Values(Stop_t{"CancelWhileReading", StopPoint_t::kReading, StopBy_t::kCancel},
                                         Stop_t{"CloseWhileReading", StopPoint_t::kReading, StopBy_t::kWindowClose},
                                         Stop_t{"CancelWhileConverting", StopPoint_t::kConverting, StopBy_t::kCancel},
                                         Stop_t{"CloseWhileConverting", StopPoint_t::kConverting,
                                                StopBy_t::kWindowClose}),
                         [](const testing::TestParamInfo<Stop_t>& info) { return std::string(info.param.name); });

// The threads the framework starts for work beside the UI thread are
// counted; the one given number runs `at` before its work.
std::atomic<int> g_workThreads{0};
int g_atThread = 0;
std::function<void()> g_at;
ui::ThreadStartHook_t g_programHook = nullptr;

void CountingHook() {
  if (g_programHook != nullptr) g_programHook();
  if (++g_workThreads == g_atThread && g_at) g_at();
}

class SaveStopTest : public UserWalkTest, public testing::WithParamInterface<StopBy_t> {
 protected:
  void SetUp() override {
    UserWalkTest::SetUp();
    g_programHook = ui::GetThreadStartHook();
    ui::SetThreadStartHook(&CountingHook);
  }
  void TearDown() override {
    ui::SetThreadStartHook(g_programHook);
    g_at = nullptr;
    UserWalkTest::TearDown();
  }
};

// Cancel (or the window's close) as the save of the POI file begins: the
// wizard ends as cancelled and the file that was there stays, never replaced
// behind a wizard that says it was cancelled.
TEST_P(SaveStopTest, StopAsTheSaveBeginsKeepsTheOldFile) {
  m_out.Write("Poi.vlx", "the POIs of last year");
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  // The build is the first thread, the save the second: the user stops the
  // wizard once the save's thread runs, before it copies.
  thr::Event_t stopped(true, false);
  m_frame.OnMessageDo(ui::WM_APP + 41, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    Stop(GetParam());
    stopped.Set();
    return 0;
  });
  g_workThreads = 0;
  g_atThread = 2;
  g_at = [&] {
    m_frame.GetWindow().PostMessage(ui::WM_APP + 41);
    stopped.Wait(30000);
  };
  Click(Button(ui::ID_WIZNEXT));
  EXPECT_EQ(g_workThreads, 2);
  EXPECT_TRUE(stopped.Wait(0));
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  EXPECT_NE(Page(), kw::kFinishPage);
  EXPECT_TRUE(m_boxes.Shown().empty());
  EXPECT_EQ(tst::ReadFile(m_out.Path("Poi.vlx")), "the POIs of last year");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out.Path()), {}), 1);  // no copy left
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stops, SaveStopTest, testing::Values(StopBy_t::kCancel, StopBy_t::kWindowClose),
                         StopParamName);

// "Remove all" on a card, the question answered in the desktop's own box:
// the finish page has Finish focused, Enter ends the wizard, and the card
// holds a POI file without points, not a file of 0 bytes.
TEST_F(UserWalkTest, EnterFinishesTheRemoveRoad) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", "the POIs of last year");
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kOverridePage);
  Shot("page-override.png");
  Click(Item(1044));

  afx::DesktopMessageBox_t desktopBoxes;
  afx::SetMessageBoxService(&desktopBoxes);
  std::wstring question;
  int tries = 0;
  m_frame.OnMessageDo(ui::WM_APP + 41, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      if (++tries < 1000) m_frame.GetWindow().PostMessage(ui::WM_APP + 41);
      return 0;
    }
    question = box->text().toStdWString();
    box->button(QMessageBox::Yes)->click();
    return 0;
  });
  m_frame.GetWindow().PostMessage(ui::WM_APP + 41);
  Click(Button(ui::ID_WIZNEXT));
  afx::SetMessageBoxService(&m_boxes);
  EXPECT_EQ(question, Text(2051));
  ASSERT_EQ(Page(), kw::kFinishPage);
  // The desktop gives the window back its focus when the box has gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (QApplication::activeWindow() == nullptr && std::chrono::steady_clock::now() < deadline) {
    ui::PumpMessages();
    std::this_thread::yield();
  }
  ui::PumpMessages();
  EXPECT_TRUE(Button(ui::ID_WIZFINISH).HasFocus());
  Shot("page-finish-removed.png");
  Enter();
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDOK);
  const std::string left = tst::ReadFile(card.Path("daviza/poi/poi.vlx"));
  EXPECT_GT(left.size(), 16u);
  EXPECT_EQ(left.substr(8, 8), "DIVEZO00");
  EXPECT_TRUE(m_help.opened.empty());
  vol::SetFolderDrives({});
}

}  // namespace

namespace {

// A file a writer opens to write and that never takes all it is given, as
// a unit that stops answering: a pipe whose reader takes nothing until the
// test lets it go (or ten minutes of the clock pass, so that a wait for it
// fails rather than hangs). Once the writer has it open, `held` runs; let
// go, the reader takes everything, which `Taken` gives.
class HeldFifo_t {
 public:
  HeldFifo_t(const std::filesystem::path& path, std::function<void()> held, const thr::Event_t& letGo)
      : m_path(path) {
    std::filesystem::create_directories(path.parent_path());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    m_thread = std::thread([this, held = std::move(held), letGo] {
      const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_closing) {
        if (fd >= 0) ::close(fd);
        return;
      }
      held();
      letGo.Wait(600000);
      char block[65536];
      for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) m_taken.append(block, static_cast<std::size_t>(n));
      ::close(fd);
    });
  }
  // Only once the writer has let go of it.
  ~HeldFifo_t() {
    // A reader still waiting for a writer that never came is let in.
    m_closing = true;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    m_thread.join();
  }
  HeldFifo_t(const HeldFifo_t&) = delete;
  HeldFifo_t& operator=(const HeldFifo_t&) = delete;

  const std::string& Taken() {
    m_closing = true;
    m_thread.join();
    m_thread = std::thread([] {});
    return m_taken;
  }

 private:
  std::filesystem::path m_path;
  std::atomic<bool> m_closing{false};
  std::string m_taken;
  std::thread m_thread;
};

// A POI file larger than a pipe takes at once.
std::string ManyPoints() {
  std::string csv;
  for (int i = 0; i < 6000; ++i) {
    csv += std::to_string(7 + (i % 100) * 0.001) + "," + std::to_string(46 + (i / 100) * 0.001) + ",Stop " +
           std::to_string(i) + "\n";
  }
  return csv;
}

// Sends through the wizard to a unit whose write is held, and stops the
// wizard there.
class SendStopTest : public UserWalkTest {
 protected:
  void SetUp() override {
    UserWalkTest::SetUp();
    spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
    g_programHook = ui::GetThreadStartHook();
    ui::SetThreadStartHook(&CountingHook);
    g_workThreads = 0;
  }
  void TearDown() override {
    m_letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
    win::SetFileSyncForTests(nullptr);
    win::SetFolderSyncForTests(nullptr);
    ui::SetThreadStartHook(g_programHook);
    g_at = nullptr;
    m_clock.reset();
    vol::SetFolderDrives({});
    unsetenv("DAVIZA_SIMULATED_DEVICES");
    UserWalkTest::TearDown();
  }

  // The writer's hold: the user stops the wizard now (once), and the write
  // comes back only once the test lets it go.
  void Held() {
    if (m_held.exchange(true)) return;
    if (m_clock) m_heldAt = m_clock->TickMilliseconds();
    m_frame.GetWindow().PostMessage(ui::WM_APP + 42);
  }
  void Hold() {
    Held();
    m_letGo.Wait(600000);
  }
  // Holds the last sync of a new file below the folder: a card that stops
  // answering there.
  void HoldSyncsBelow(const std::filesystem::path& folder) {
    const std::string below = folder.string() + "/";
    win::SetFileSyncForTests([this, below](int, const std::string& file) {
      if (file.rfind(below, 0) == 0) Hold();
      return 0;
    });
  }

  // Express to the remembered unit, whose data folder is m_data; the
  // wizard is stopped by `by` once the write is held. What the clock ran
  // from the stop the window served to its return.
  std::int64_t SendAndStop(StopBy_t by) {
    gdx::Device_t* selected = nullptr;
    ToUnitPage(selected);
    if (selected == nullptr) return -1;
    Click(Button(ui::ID_WIZNEXT));
    for (int step = 0; step < 4 && Page() != kw::kGlobalSettingsPage; ++step) Click(Button(ui::ID_WIZNEXT));
    EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
    Type(1029, m_data.Path().wstring());
    m_clock.emplace();
    std::int64_t stopped = -1;
    m_frame.OnMessageDo(ui::WM_APP + 42, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
      stopped = m_clock->TickMilliseconds();
      Stop(by);
      return 0;
    });
    {
      // The writer's ten minutes lie past the ceiling: only the stop limit passes.
      tst::ClockPump_t pump(*m_clock, m_clock->TickMilliseconds() + 10000);
      Click(Button(ui::ID_WIZNEXT));
    }
    EXPECT_GE(m_heldAt, 0) << "the write was never held";
    EXPECT_GE(stopped, 0) << "the stop was never served";
    // From the stop the window served: the clock may move on before the
    // window's thread wakes to the writer's word.
    return m_heldAt < 0 || stopped < 0 ? -1 : m_clock->TickMilliseconds() - stopped;
  }
  // The wizard ended as cancelled, nothing told.
  void ExpectCancelled() {
    EXPECT_TRUE(m_frame.HasEnded());
    EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
    EXPECT_NE(Page(), kw::kFinishPage);
    EXPECT_TRUE(m_boxes.Shown().empty());
  }
  void LetGo() {
    m_letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
  }

  std::optional<tst::ScopedFakeClock_t> m_clock;
  thr::Event_t m_letGo{true, false};
  std::atomic<bool> m_held{false};
  std::atomic<std::int64_t> m_heldAt{-1};
};

const char kLastYear[] = "the POIs of last year";

// A unit's file, or what stands there in its place when it is none (the
// pipe that held a write, moved over it).
std::string Contents(const std::filesystem::path& path) {
  const std::filesystem::file_status status = std::filesystem::symlink_status(path);
  if (status.type() == std::filesystem::file_type::not_found) return "<none>";
  if (!std::filesystem::is_regular_file(status)) return "<not a file>";
  return tst::ReadFile(path);
}

// The folders of a card the wizard writes "daviza/poi/poi.vlx" on.
std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class CardStopTest : public SendStopTest, public testing::WithParamInterface<StopBy_t> {};

// A card whose last sync of the new file hangs, stopped by Cancel or by the
// window's close: the window answers meanwhile (the stop is a message it
// serves), gives itself back at the stop limit with the writer let go, and
// the wizard ends as cancelled with the old file as it was, before and
// after the writer comes back. The writer is one of its unit's: a program
// ending then waits for it no longer than its stop limit.
TEST_P(CardStopTest, ACardThatHoldsItsLastSyncGivesTheWindowBackAndKeepsTheOldFile) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  HoldSyncsBelow(card.Path());
  const std::int64_t took = SendAndStop(GetParam());
  EXPECT_GE(took, 0);
  EXPECT_LE(took, 3000) << "the window waited for the card";
  ExpectCancelled();
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  EXPECT_FALSE(dio::AwaitUnitWorkers(0)) << "the writer was not let go";
  LetGo();
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear) << "the writer let go replaced the file";
  EXPECT_EQ(NamesIn(card.Path("daviza/poi")), std::vector<std::string>{"poi.vlx"});
  EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stops, CardStopTest, testing::Values(StopBy_t::kCancel, StopBy_t::kWindowClose),
                         StopParamName);

// "Remove all" writes the card beside the window as a send does: a card
// that hangs in the last sync of the file without points gives the window
// back at the stop limit on Cancel, the wizard ends as cancelled, and the
// card keeps its POIs, before and after the writer comes back.
TEST_F(SendStopTest, RemoveAllOnACardThatHoldsItsLastSyncKeepsThePois) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  HoldSyncsBelow(card.Path());
  gdx::Device_t* selected = nullptr;
  ASSERT_NO_FATAL_FAILURE(ToUnitPage(selected));
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kOverridePage);
  Click(Item(1044));
  m_clock.emplace();
  std::int64_t stopped = -1;
  m_frame.OnMessageDo(ui::WM_APP + 42, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    stopped = m_clock->TickMilliseconds();
    Stop(StopBy_t::kCancel);
    return 0;
  });
  {
    tst::ClockPump_t pump(*m_clock, m_clock->TickMilliseconds() + 10000);
    Click(Button(ui::ID_WIZNEXT));  // the question is answered Yes
  }
  ASSERT_GE(m_heldAt, 0) << "the removal never wrote the card";
  ASSERT_GE(stopped, 0) << "the stop was never served";
  EXPECT_LE(m_clock->TickMilliseconds() - stopped, 3000) << "the window waited for the card";
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  ASSERT_EQ(m_boxes.Shown().size(), 1u);
  EXPECT_EQ(m_boxes.Shown()[0].text, Text(2051));
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  EXPECT_FALSE(dio::AwaitUnitWorkers(0)) << "the writer was not let go";
  LetGo();
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear) << "the writer let go removed the POIs";
  EXPECT_EQ(NamesIn(card.Path("daviza/poi")), std::vector<std::string>{"poi.vlx"});
}

// A Cancel that comes once the new file has taken the old one's place (the
// card hangs in the sync of its folder, after the rename) is told as the
// send that it was: the finish page reports the points installed.
TEST_F(SendStopTest, ACancelAfterTheRenameIsToldAsASendThatFinished) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  const std::string below = card.Path().string();
  win::SetFolderSyncForTests([this, below](const std::string& folder) {
    if (folder.rfind(below, 0) == 0) Hold();
    return 0;
  });
  const std::int64_t took = SendAndStop(StopBy_t::kCancel);
  EXPECT_LE(took, 3000);
  EXPECT_FALSE(m_frame.HasEnded());
  EXPECT_EQ(Page(), kw::kFinishPage);
  EXPECT_EQ(Item(1041).GetWindowText(), win::ResString_t(2037, GLO_HERE).Format(L"3", GLO_HERE));
  EXPECT_NE(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  LetGo();
  Enter();
}

// While the writer let go still has the card, the next send to it (in a
// wizard of its own) waits for it without writing, and its own Cancel
// gives the window back at once: the card keeps its old file.
TEST_F(SendStopTest, TheNextSendToACardHeldByALetGoWriterWaitsWithItsOwnCancel) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  std::atomic<int> syncs{0};
  const std::string below = card.Path().string() + "/";
  win::SetFileSyncForTests([this, below, &syncs](int, const std::string& file) {
    if (file.rfind(below, 0) != 0) return 0;
    ++syncs;
    Hold();
    return 0;
  });
  ASSERT_LE(SendAndStop(StopBy_t::kCancel), 3000);
  ExpectCancelled();
  ASSERT_FALSE(dio::AwaitUnitWorkers(0));

  kw::WizardFrame_t next;
  ASSERT_TRUE(next.Create({}));
  ui::PumpMessages();
  kw::WizardSheet_t& sheet = next.GetSheet();
  const auto page = [&] { return static_cast<int>(sheet.GetActivePage()->GetTemplateId()); };
  const auto click = [&](int id) {
    ui::SendClick(sheet.GetDlgItem(id));
    ui::PumpMessages();
  };
  click(ui::ID_WIZNEXT);
  ui::SendClick(sheet.GetActivePage()->GetDlgItem(2045));
  click(ui::ID_WIZNEXT);
  ASSERT_EQ(page(), kw::kUnitSelectionPage);
  auto* units = dynamic_cast<kw::UnitSelectionPage_t*>(sheet.GetActivePage());
  ASSERT_NE(units, nullptr);
  // The search is due a moment after the page shows, on the clock; the
  // writer let go holds on past the pump's ceiling.
  for (int i = 0; i < 500 && units->GetPicker().GetSelectedDevice() == nullptr; ++i) {
    {
      tst::ClockPump_t pump(*m_clock, m_clock->TickMilliseconds() + 10000);
      thr::Event_t(true, false).Wait(10);
    }
    ui::PumpMessages();
  }
  ASSERT_NE(units->GetPicker().GetSelectedDevice(), nullptr);
  click(ui::ID_WIZNEXT);
  for (int step = 0; step < 4 && page() != kw::kGlobalSettingsPage; ++step) click(ui::ID_WIZNEXT);
  ASSERT_EQ(page(), kw::kGlobalSettingsPage);
  sheet.GetActivePage()->GetDlgItem(1029).SetWindowText(m_data.Path().wstring());
  ui::PumpMessages();
  // The build is the first thread beside the window, the send's wait the
  // second: the user cancels once it runs.
  std::int64_t stopped = -1;
  next.OnMessageDo(ui::WM_APP + 43, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
    stopped = m_clock->TickMilliseconds();
    ui::SendClick(sheet.GetDlgItem(ui::IDCANCEL));
    return 0;
  });
  g_workThreads = 0;
  g_atThread = 2;
  g_at = [&] { next.GetWindow().PostMessage(ui::WM_APP + 43); };
  {
    tst::ClockPump_t pump(*m_clock, m_clock->TickMilliseconds() + 10000);
    click(ui::ID_WIZNEXT);
  }
  g_at = nullptr;
  ASSERT_GE(stopped, 0);
  EXPECT_LE(m_clock->TickMilliseconds() - stopped, 3000);
  EXPECT_TRUE(next.HasEnded());
  EXPECT_EQ(next.GetEndResult(), ui::IDCANCEL);
  EXPECT_EQ(syncs, 1) << "the next send wrote the card the writer let go still had";
  LetGo();
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(Contents(card.Path("daviza/poi/poi.vlx")), kLastYear);
  EXPECT_EQ(NamesIn(card.Path("daviza/poi")), std::vector<std::string>{"poi.vlx"});
}

// Every other road the wizard writes a unit on, held where that unit stops
// answering: the window comes back at the stop limit at the latest, the
// wizard ends as cancelled, and the unit keeps what it had, before and
// after the writer comes back.
TEST_F(SendStopTest, AMassStorageUnitThatHoldsItsLastSync) {
  tst::TempDir_t drive;
  drive.Write("Daviza/DavizaDevice.xml", kHikeDescription);
  drive.Write("Daviza/POI/custom.vlx", kLastYear);
  vol::SetFolderDrives({{drive.Path().string(), "HIKE", true, true, {}, 0}});
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Tervane Hike 2");
  HoldSyncsBelow(drive.Path());
  EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
  ExpectCancelled();
  EXPECT_EQ(Contents(drive.Path("Daviza/POI/custom.vlx")), kLastYear);
  LetGo();
  EXPECT_EQ(Contents(drive.Path("Daviza/POI/custom.vlx")), kLastYear);
  EXPECT_EQ(NamesIn(drive.Path("Daviza/POI")), std::vector<std::string>{"custom.vlx"});
}

TEST_F(SendStopTest, AWindowsMobileHandheldWhoseCopyIsNeverTaken) {
  m_data.Write("Shops.csv", ManyPoints());
  tst::TempDir_t sim;
  const std::filesystem::path root = sim.Path() / "handhelds" / "Kelo 5";
  sim.Write("handhelds/Kelo 5/Daviza/Zel.exe", "");
  sim.Write("handhelds/Kelo 5/Daviza/DavizaDevice.XML",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Device xmlns=\"http://www.daviza.com/xmlschemas/DavizaDevice/v2\">\n"
            "<Model><PartNumber>KEL-00500-01</PartNumber><SoftwareVersion>310</SoftwareVersion>"
            "<Description>Kelo 5</Description></Model><Id>4242</Id>\n"
            "<MassStorageMode><DataType><Name>CustomPOI</Name>\n"
            "<File><Specification><Identifier>VLX0.0</Identifier></Specification>"
            "<Location><Path>/SD Card/Daviza/POI/</Path><BaseName>poi</BaseName><FileExtension>vlx</FileExtension>"
            "</Location><TransferDirection>InputToUnit</TransferDirection></File>\n"
            "</DataType><UpdateFile><PartNumber>KEL-00500-01</PartNumber>"
            "<Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile></MassStorageMode></Device>\n");
  sim.Write("handhelds/Kelo 5/SD Card/Daviza/POI/poi.vlx", kLastYear);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo 5 (Unit ID 4242)");
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"SD Card");
  {
    HeldFifo_t fifo(root / "SD Card/Daviza/POI/poi.vlx.zrpart", [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
    ExpectCancelled();
    EXPECT_EQ(Contents(root / "SD Card/Daviza/POI/poi.vlx"), kLastYear);
    LetGo();
  }
  EXPECT_EQ(Contents(root / "SD Card/Daviza/POI/poi.vlx"), kLastYear);
  EXPECT_EQ(NamesIn(root / "SD Card/Daviza/POI"), std::vector<std::string>{"poi.vlx"});
  gdx::DeviceSettings_t::Instance().GetWindowsMobileLocation().Set(L"");
}

TEST_F(SendStopTest, APalmHandheldWhoseQueuedFileIsNeverTaken) {
  m_data.Write("Shops.csv", ManyPoints());
  tst::TempDir_t sim;
  for (const char* library : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) sim.Write(std::string("palm/") + library, "");
  sim.Write("palm/users.txt", "7\tAnn Orrin\tAnnO\n");
  sim.Write("palm/conduits.txt", "ZPST\tPdaStatus\tPdaStatus.xml\n");
  sim.Write("palm/data/AnnO/PdaStatus/PdaStatus.xml", ReadmePdaStatus());
  sim.Write("palm/data/AnnO/Install/POI.VLX.PDB", kLastYear);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Zelpad (Ann Orrin)");
  const std::filesystem::path staged = win::FileSystemPath(win::OwnTempPath(win::own_temp::kPalmPoi));
  {
    HeldFifo_t fifo(staged, [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
    ExpectCancelled();
    LetGo();
  }
  EXPECT_EQ(Contents(sim.Path("palm/data/AnnO/Install/POI.VLX.PDB")), kLastYear);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staged)));
}

// A GPS unit that answers nothing once asked to erase its POI region: the
// link's wait ends with the Cancel, and no byte of the new file reaches the
// unit.
TEST_F(SendStopTest, AGpsUnitThatStopsAnswering) {
  tst::SimFixture_t fixture;
  fixture.description = "Brackenridge Nav 2 Software";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimCore_t core(fixture);
  core.SetAnswer(75, [this](const iol::Frame_t&) {
    Held();
    return std::vector<iol::Frame_t>{};
  });
  tst::PtyUnit_t pty(core);
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Brackenridge Nav 2 (" + pty.GetPortName() + L")");
  EXPECT_LE(SendAndStop(StopBy_t::kCancel), 3000);
  ExpectCancelled();
  EXPECT_TRUE(core.Region(46).empty());
  serial.GetDoSerial().Set(false);
  serial.GetSerialPort().Set(L"");
}

}  // namespace

namespace {

// Every radio button, check box and push button of the pages and of the
// device picker shows its whole text, and "< Back" and "Next >" do not touch.
TEST_F(UserWalkTest, ButtonsShowTheirWholeText) {
  ui::PropertySheet_t sheet(L"Every page");
  std::vector<std::unique_ptr<ui::PropertyPage_t>> pages;
  OpenEveryPage(sheet, pages, {136u, 143u, 146u, 133u, 142u, 139u, 138u, 132u, 8413u});
  if (HasFatalFailure()) return;
  int buttons = 0;
  const QString title = QString::fromStdWString(m_frame.GetWindow().GetWindowText());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowTitle() != title) continue;
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
      if (b->text().isEmpty() || b->isHidden()) continue;
      EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
      ++buttons;
    }
  }
  EXPECT_GE(buttons, 14);
  const ui::Rect_t back = sheet.GetDlgItem(ui::ID_WIZBACK).GetWindowRect();
  const ui::Rect_t next = sheet.GetDlgItem(ui::ID_WIZNEXT).GetWindowRect();
  EXPECT_LT(back.right, next.left);
  sheet.DestroyWindow();
}

// Every page of the wizard keeps the wizard's margin from the window's edge
// and shows each of its texts whole.
TEST_F(UserWalkTest, EveryPageKeepsItsMarginAndShowsItsWholeText) {
  ui::PropertySheet_t sheet(L"Every page");
  std::vector<std::unique_ptr<ui::PropertyPage_t>> pages;
  OpenEveryPage(sheet, pages,
                {kw::kWelcomePage, kw::kOutputChoicePage, kw::kFolderPage, kw::kUnitSelectionPage, kw::kOverridePage,
                 kw::kGlobalSettingsPage, kw::kFileSettingsPage, kw::kFinishPage});
  if (HasFatalFailure()) return;
  const ui::Rect_t margin = pages.front()->MapDialogRect({0, 0, 7, 7});
  int checked = 0;
  const QString title = QString::fromStdWString(m_frame.GetWindow().GetWindowText());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowTitle() != title) continue;
    for (QStackedWidget* stack : top->findChildren<QStackedWidget*>()) {
      if (stack->count() != sheet.GetPageCount()) continue;  // the wizard's own, with the first page only
      for (int i = 0; i < stack->count(); ++i) {
        EXPECT_TRUE(kwtest::PageLayoutHolds(stack->widget(i), QSize(margin.Width(), margin.Height()),
                                            "page " + std::to_string(pages[static_cast<std::size_t>(i)]->GetTemplateId())));
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 8);
  sheet.DestroyWindow();
}

}  // namespace

namespace {

// Waits until the frame is the active window. A window manager may leave a
// window that maps while the machine is busy without the focus; the user
// then clicks on it, and this asks for it the same way.
bool AwaitActive(QWidget* frame) {
  const auto waitFor = [frame](int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (QApplication::activeWindow() != frame && std::chrono::steady_clock::now() < deadline) {
      ui::PumpMessages();
      std::this_thread::yield();
    }
    return QApplication::activeWindow() == frame;
  };
  if (frame == nullptr) return false;
  if (waitFor(5)) return true;
  frame->activateWindow();
  return waitFor(10);
}

// Tab from the focused control through the page and the wizard's buttons
// back to where it started: every stop is a control the user can see and
// use, and the picture of the window changes where the focus has gone to.
void TabRoundShowsTheFocus(QWidget* frame, const char* page, int atLeast) {
  SCOPED_TRACE(page);
  QWidget* const first = QApplication::focusWidget();
  ASSERT_NE(first, nullptr);
  QImage before = frame->grab().toImage();
  int stops = 0;
  for (QWidget* focus = first; stops < 30;) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &release);
    ui::PumpMessages();
    focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ++stops;
    const QImage after = frame->grab().toImage();
    const QRect where(focus->mapTo(frame, QPoint(0, 0)), focus->size());
    const std::string what = std::string(focus->metaObject()->className()) + " at " + std::to_string(where.x()) + "," +
                             std::to_string(where.y());
    EXPECT_TRUE(focus->isVisible()) << what;
    EXPECT_TRUE(focus->isEnabled()) << what;
    EXPECT_TRUE(frame->rect().contains(where)) << what;
    EXPECT_FALSE(where.isEmpty()) << what;
    EXPECT_TRUE(before.copy(where) != after.copy(where)) << what << " shows no focus";
    before = after;
    if (focus == first) break;
  }
  EXPECT_EQ(QApplication::focusWidget(), first) << "the round does not come back";
  EXPECT_GE(stops, atLeast);
}

// Tab on the two settings pages, on a display with a window manager (only
// an active window draws its focus).
TEST_F(UserWalkTest, EveryTabStopOfTheSettingsPagesShowsTheFocus) {
  if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  Open();
  ToGlobalSettings(m_out.Path().wstring());
  Type(1029, m_data.Path().wstring());
  QWidget* frame = FrameWidget(m_frame);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(AwaitActive(frame));

  // Folder, Browse..., the two lists, < Back, Next >, Cancel, Help.
  Item(1029).SetFocus();
  ui::PumpMessages();
  TabRoundShowsTheFocus(frame, "settings", 8);
  EXPECT_TRUE(frame->grab().save(QString::fromStdString(kwtest::ScreenshotPath("page-settings-tab.png"))));

  // The two check boxes, the speed alert and its speed, and the wizard's four.
  Item(1028).SetCurSel(1);  // Manual
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kFileSettingsPage);
  Click(Item(1019));
  Item(1042).SetFocus();
  ui::PumpMessages();
  TabRoundShowsTheFocus(frame, "file settings", 8);
}

}  // namespace

namespace {

// The wait cursor of the desktop's theme may be animated: the server then
// shows frames without a name; every cursor a program sets by its name
// carries the name.
bool IsWaitCursor(const kwtest::CursorImage_t& shown, const kwtest::CursorImage_t& wait) {
  return !shown.Empty() && (shown.name == wait.name || shown.name.empty());
}

// The search for units holds the window for seconds, on the unit page when
// it opens and again on "Find Device". While it runs the X server shows the
// wait cursor over the window, and "Find Device" and the list are greyed and
// drawn so; afterwards the normal cursor is back and both are live. The
// simulated unit keeps its answer to the product request until the test has
// looked, from the unit's own thread, at what the server shows.
TEST_F(UserWalkTest, DeviceSearchShowsItIsRunning) {
  if (!uitest::X11_t::OnX()) GTEST_SKIP() << "not on an X display";
  kwtest::X11Pointer_t x;
  ASSERT_TRUE(x.Connected());
  tst::SimFixture_t fixture;
  fixture.description = "Brackenridge Nav 2 Software";
  fixture.protocols = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimCore_t answers(fixture);  // the unit's own answers, given once the test has looked
  tst::SimCore_t core(fixture);
  struct Seen_t {
    kwtest::CursorImage_t cursor;
    QImage button;
    bool findEnabled = true;
    bool listEnabled = true;
  };
  struct Hold_t {
    std::mutex mutex;
    bool armed = false;
    QRect button;      // "Find Device" on the screen
    QRect frame;       // the whole window on the screen
    QImage greyed;     // how "Find Device" looks greyed, once known
    kwtest::CursorImage_t wait;
    QWidget* find = nullptr;
    QWidget* list = nullptr;
    std::vector<Seen_t> seen;
    QImage picture;
  } hold;
  core.SetAnswer(tst::SimCore_t::kProductRequest, [&](const iol::Frame_t& request) {
    std::lock_guard<std::mutex> lock(hold.mutex);
    if (hold.armed) {
      hold.armed = false;
      // The search may have sent its request a moment before the window
      // showed it; the server is asked until it does, for a bounded time.
      kwtest::X11Pointer_t server;
      Seen_t seen;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      do {
        seen.cursor = server.Current();
        seen.button = server.Grab(hold.button.x(), hold.button.y(), hold.button.width(), hold.button.height());
        if (IsWaitCursor(seen.cursor, hold.wait) && (hold.greyed.isNull() || seen.button == hold.greyed)) break;
        std::this_thread::yield();
      } while (std::chrono::steady_clock::now() < deadline);
      // The UI thread is held in the search: its widgets keep still.
      seen.findEnabled = hold.find->isEnabled();
      seen.listEnabled = hold.list->isEnabled();
      hold.picture = server.Grab(hold.frame.x(), hold.frame.y(), hold.frame.width(), hold.frame.height());
      hold.seen.push_back(std::move(seen));
    }
    return answers.Answer(request);
  });
  tst::PtyUnit_t pty(core);
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  serial.GetSerialPort().Set(pty.GetPortName());
  // The walks after this one search no port, however this one ends.
  const std::shared_ptr<void> unsetPort(nullptr, [&serial](void*) {
    serial.GetDoSerial().Set(false);
    serial.GetSerialPort().Set(L"");
  });
  const auto screenRect = [](ui::Window_t w) {
    const ui::Rect_t r = w.GetWindowRect();
    return QRect(r.left, r.top, r.Width(), r.Height());
  };
  // Polls the server, pumping the window's messages, for a bounded time.
  const auto until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ui::PumpMessages();
      std::this_thread::yield();
    }
    return done();
  };

  // The pointer rests on "Next >"; what it shows there normally, and what
  // the wait cursor looks like.
  Open();
  // Placed by the window manager once it is active.
  ASSERT_TRUE(AwaitActive(FrameWidget(m_frame)));
  const QRect next = screenRect(Button(ui::ID_WIZNEXT));
  x.MoveTo(next.center().x(), next.center().y());
  ASSERT_TRUE(until([&] { return !x.Current().name.empty(); }));
  const kwtest::CursorImage_t normal = x.Current();
  kwtest::CursorImage_t wait;
  {
    ui::WaitCursor_t busy;
    until([&] { return x.Current() != normal; });
    wait = x.Current();
  }
  ASSERT_FALSE(wait.name.empty());
  ASSERT_FALSE(normal.name.empty());
  ASSERT_NE(wait.name, normal.name);
  ASSERT_TRUE(until([&] { return x.Current() == normal; }));

  // The unit page opens; its first search is due once the page is painted.
  Click(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kOutputChoicePage);
  Click(Item(2045));
  ui::SendClick(Button(ui::ID_WIZNEXT));
  ASSERT_EQ(Page(), kw::kUnitSelectionPage);
  auto* page = dynamic_cast<kw::UnitSelectionPage_t*>(Sheet().GetActivePage());
  ASSERT_NE(page, nullptr);
  const ui::Window_t find = page->GetPicker().GetDlgItem(8415);
  const ui::Window_t list = page->GetPicker().GetDlgItem(8414);
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    hold.button = screenRect(find);
    hold.frame = screenRect(m_frame.GetWindow());
    hold.wait = wait;
    for (QWidget* w : QApplication::allWidgets()) {
      const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
      if (w->isVisible() && r == hold.button && qobject_cast<QPushButton*>(w)) hold.find = w;
      if (w->isVisible() && r == screenRect(list) && w->inherits("QComboBox")) hold.list = w;
    }
    ASSERT_NE(hold.find, nullptr);
    ASSERT_NE(hold.list, nullptr);
    hold.armed = true;
  }
  const auto searched = [&](std::size_t n) {
    std::lock_guard<std::mutex> lock(hold.mutex);
    return hold.seen.size() >= n && ui::GetWaitCursorDepth() == 0 && find.IsWindowEnabled();
  };
  ASSERT_TRUE(until([&] { return searched(1); }));
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    EXPECT_TRUE(IsWaitCursor(hold.seen[0].cursor, wait))
        << "no wait cursor when the page opens: " << hold.seen[0].cursor.name;
  }
  EXPECT_TRUE(until([&] { return x.Current() == normal; })) << "the wait cursor stays after the search";
  EXPECT_TRUE(list.IsWindowEnabled());
  EXPECT_NE(page->GetPicker().GetSelectedDevice(), nullptr);
  const QRect button = hold.button;  // written before the searches only
  const auto findLooks = [&] { return x.Grab(button.x(), button.y(), button.width(), button.height()); };
  QImage greyed;
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    greyed = hold.seen[0].button;
  }
  EXPECT_TRUE(until([&] { return findLooks() != greyed; })) << "Find Device still drawn greyed after the search";

  // "Find Device", pressed by the user: the search runs within the click.
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    hold.greyed = greyed;
    hold.armed = true;
  }
  Click(find);
  ASSERT_TRUE(until([&] { return searched(2); }));
  EXPECT_TRUE(until([&] { return x.Current() == normal; })) << "the wait cursor stays after the search";
  EXPECT_TRUE(find.IsWindowEnabled());
  EXPECT_TRUE(list.IsWindowEnabled());

  std::vector<Seen_t> seen;
  QImage picture;
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    seen = hold.seen;
    picture = hold.picture;
  }
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen_t& s : seen) {
    EXPECT_TRUE(IsWaitCursor(s.cursor, wait)) << "no wait cursor during the search: " << s.cursor.name;
    EXPECT_FALSE(s.findEnabled);
    EXPECT_FALSE(s.listEnabled);
  }
  // Greyed as the button is drawn when disabled, not as it looks live.
  EXPECT_TRUE(seen[1].button == greyed) << "Find Device not drawn greyed during the search";
  find.EnableWindow(false);
  EXPECT_TRUE(until([&] { return findLooks() == greyed; }))
      << "the first search showed Find Device otherwise than greyed";
  find.EnableWindow(true);
  EXPECT_TRUE(picture.save(QString::fromStdString(kwtest::ScreenshotPath("page-unit-searching.png"))));
  EXPECT_TRUE(m_boxes.Shown().empty());
}

}  // namespace
