// The wizard's frame as a user walks it, which the tests of its pages, its
// roads to each kind of unit and its stops share, and the units' files.
#pragma once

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
#include "UnitDescriptions.h"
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

namespace kwtest {

inline std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// The frame's own widget, as the desktop has it.
inline QWidget* FrameWidget(ui::Dialog_t& frame) {
  const QString title = QString::fromStdWString(frame.GetWindow().GetWindowText());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

// A POI file without its header's time, the build's: the walks build again
// to save what the unit got (the delivery took the built file), and two
// builds of the same input differ there alone.
inline std::string Unstamped(std::string file) {
  if (file.size() >= 20) file.replace(16, 4, 4, '\0');
  return file;
}

// How the user stops the wizard while it works.
enum class StopBy_t { kCancel, kWindowClose };

inline const char* StopName(StopBy_t by) { return by == StopBy_t::kCancel ? "Cancel" : "WindowClose"; }

inline std::string StopParamName(const testing::TestParamInfo<StopBy_t>& info) { return StopName(info.param); }

inline void PrintTo(StopBy_t by, std::ostream* out) { *out << StopName(by); }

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
  // From the welcome page to the folder page.
  void ToFolderPage() {
    Click(Button(ui::ID_WIZNEXT));
    Click(Item(2047));
    Click(Button(ui::ID_WIZNEXT));
    ASSERT_EQ(Page(), kw::kFolderPage);
  }
  void ToGlobalSettings(const std::wstring& output) {
    ASSERT_NO_FATAL_FAILURE(ToFolderPage());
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
  // After a delivery, whose built file went with it: the same input built
  // again and saved to a folder, the bytes the unit should now hold.
  void SaveTheSameToAFolder(std::string& saved) {
    EXPECT_EQ(BuiltFiles(), std::vector<std::string>{});  // gone with the delivery
    Sheet().Build();
    ASSERT_TRUE(Sheet().SaveToFolder(m_out.WPath("poi.vlx")));
    saved = tst::ReadFile(m_out.Path("poi.vlx"));
    ASSERT_FALSE(saved.empty());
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

// What the window showed when it served a stop.
struct Seen_t {
  bool pageEnabled = true;
  bool nextEnabled = true;
  bool cancelEnabled = false;
};

// The wizard on a folder or a unit whose work the test holds: once held,
// the window is asked (by a message it must serve) to stop the wizard, and
// the work comes back only once the test lets it go.
class HeldWorkTest : public UserWalkTest {
 protected:
  // The message that asks the window to stop the wizard.
  static constexpr unsigned kHeldMessage = ui::WM_APP + 42;

  // Lets the held work go and waits for every worker, before a test's own
  // clean-up.
  void EndHolds() {
    m_letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
    m_pump.Stop();
    m_clock.reset();
  }
  // The hold: the stop is asked for (once), the clock moving from now on.
  void Held() {
    if (m_held.exchange(true)) return;
    if (m_clock) {
      m_heldAt = m_clock->TickMilliseconds();
      // The work's ten minutes lie past the ceiling: only the stop limit passes.
      m_pump.Start(*m_clock, m_heldAt + 10000);
    }
    m_frame.GetWindow().PostMessage(kHeldMessage);
  }
  // The same, and the work comes back only once the test lets it go.
  void Hold() {
    Held();
    m_letGo.Wait(600000);
  }
  // Clicks the button with the stop served by `by` once the work is held:
  // what the clock ran from the hold to the click's return, -1 when the
  // work was never held or the stop never served. From the hold, not from
  // the stop the window served: a window that waits for the work itself
  // serves the stop only once the work is back, and would look quick from
  // there.
  std::int64_t ClickAndStop(ui::Window_t button, StopBy_t by) {
    m_clock.emplace();
    bool served = false;
    m_frame.OnMessageDo(kHeldMessage, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
      served = true;
      m_seen.pageEnabled = Sheet().GetActivePage()->GetWindow().IsWindowEnabled();
      m_seen.nextEnabled = Button(ui::ID_WIZNEXT).IsWindowEnabled();
      m_seen.cancelEnabled = Button(ui::IDCANCEL).IsWindowEnabled();
      Stop(by);
      return 0;
    });
    // The clock moves from the hold on (m_pump).
    Click(button);
    m_pump.Stop();
    EXPECT_GE(m_heldAt, 0) << "the work was never held";
    EXPECT_TRUE(served) << "the stop was never served";
    return m_heldAt < 0 || !served ? -1 : m_clock->TickMilliseconds() - m_heldAt;
  }
  std::int64_t NextAndStop(StopBy_t by) { return ClickAndStop(Button(ui::ID_WIZNEXT), by); }
  void LetGo() {
    m_letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
  }

  std::optional<tst::ScopedFakeClock_t> m_clock;
  tst::PumpFromHold_t m_pump;
  thr::Event_t m_letGo{true, false};
  std::atomic<bool> m_held{false};
  std::atomic<std::int64_t> m_heldAt{-1};
  Seen_t m_seen;
};

// The description file of a mass-storage unit that takes custom POIs.
inline const std::string kHikeDescription = tst::HikeDescription("/Daviza/POI/");

// The description file of the Windows Mobile handheld "Kelo 5", which takes
// custom POIs in each folder given.
inline std::string KeloDescription(std::initializer_list<const char*> poiFolders) {
  std::string files;
  for (const char* folder : poiFolders) {
    files += std::string("<File><Specification><Identifier>VLX0.0</Identifier></Specification><Location><Path>") +
             folder +
             "</Path><BaseName>poi</BaseName><FileExtension>vlx</FileExtension>"
             "</Location><TransferDirection>InputToUnit</TransferDirection></File>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Device xmlns=\"http://www.daviza.com/xmlschemas/DavizaDevice/v2\">\n"
         "<Model><PartNumber>KEL-00500-01</PartNumber><SoftwareVersion>310</SoftwareVersion>"
         "<Description>Kelo 5</Description></Model><Id>4242</Id>\n"
         "<MassStorageMode><DataType><Name>CustomPOI</Name>\n" +
         files +
         "</DataType><UpdateFile><PartNumber>KEL-00500-01</PartNumber>"
         "<Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile></MassStorageMode></Device>\n";
}

// The status document the README shows for a Palm handheld that takes POI
// files.
inline std::string ReadmePdaStatus() {
  std::ifstream readme(ZR_README);
  std::string document;
  for (std::string line; std::getline(readme, line);) {
    if (document.empty() && line.find("<PdaStatus ") == std::string::npos) continue;
    document += line + "\n";
    if (line.find("</PdaStatus>") != std::string::npos) break;
  }
  return document;
}

}  // namespace kwtest

using kwtest::FrameWidget;
using kwtest::HeldWorkTest;
using kwtest::kHikeDescription;
using kwtest::KeloDescription;
using kwtest::ReadmePdaStatus;
using kwtest::StopBy_t;
using kwtest::StopParamName;
using kwtest::Text;
using kwtest::Unstamped;
using kwtest::UserWalkTest;
