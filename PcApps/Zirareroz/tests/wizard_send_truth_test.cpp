// What the wizard tells of a send the user stops: the finish page only once
// the unit holds the whole new file, the older file kept until then, and a
// writer that has ended judged by how it ended.
#include "AFX_Resources.h"
#include "DIO_Thread.h"
#include "FakeClock.h"
#include "GDX_DeviceSettings.h"
#include "KW_Pages.h"
#include "KW_WizardSheet.h"
#include "POI_Registry.h"
#include "POI_VlxFile.h"
#include "SPO_SerialSettings.h"
#include "ScriptedMessageBox.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFileTesting.h"
#include "vol.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring Text(std::uint32_t id) { return win::ResString_t(id, GLO_HERE).Get(); }

// A POI file without its header's time: two builds of one input differ
// there alone.
std::string Unstamped(std::string file) {
  if (file.size() >= 20) file.replace(16, 4, 4, '\0');
  return file;
}

// A POI file larger than a pipe takes at once.
std::string ManyPoints() {
  std::string csv;
  for (int i = 0; i < 6000; ++i) {
    csv += std::to_string(7 + (i % 100) * 0.001) + "," + std::to_string(46 + (i / 100) * 0.001) + ",Stop " +
           std::to_string(i) + "\n";
  }
  return csv;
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

// A file the unit writes that never takes what it is given, as a unit that
// stops answering: a pipe whose reader takes nothing until the test lets it
// go (or ten minutes pass, so that a wait for it fails rather than hangs).
// Once the writer has it open, `held` runs; let go, the reader takes all.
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
    if (m_thread.joinable()) m_thread.join();
  }
  HeldFifo_t(const HeldFifo_t&) = delete;
  HeldFifo_t& operator=(const HeldFifo_t&) = delete;

  const std::string& Taken() {
    m_closing = true;
    m_thread.join();
    return m_taken;
  }

 private:
  std::filesystem::path m_path;
  std::atomic<bool> m_closing{false};
  std::string m_taken;
  std::thread m_thread;
};

const char kLastYear[] = "the POIs of last year";

// A unit's file, or what stands in its place when it is none.
std::string Contents(const std::filesystem::path& path) {
  const std::filesystem::file_status status = std::filesystem::symlink_status(path);
  if (status.type() == std::filesystem::file_type::not_found) return "<none>";
  if (!std::filesystem::is_regular_file(status)) return "<not a file>";
  return tst::ReadFile(path);
}

// Express through the wizard to the remembered unit, whose write is held
// there; the user cancels once it is.
class SendTruthTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    spo::SerialSettings_t::Instance().GetDoSerial().Set(false);
    m_data.Write("Shops.csv", ManyPoints());
  }
  void TearDown() override {
    m_letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
    win::SetFolderSyncForTests(nullptr);
    m_clock.reset();
    vol::SetFolderDrives({});
    unsetenv("DAVIZA_SIMULATED_DEVICES");
    ui::PumpMessages();
    spo::SerialSettings_t::Instance().GetDoSerial().Set(true);
  }

  kw::WizardSheet_t& Sheet() { return m_frame.GetSheet(); }
  int Page() { return static_cast<int>(Sheet().GetActivePage()->GetTemplateId()); }
  ui::Window_t Item(int id) { return Sheet().GetActivePage()->GetDlgItem(id); }
  ui::Window_t Button(int id) { return Sheet().GetDlgItem(id); }
  void Click(ui::Window_t w) {
    ui::SendClick(w);
    ui::PumpMessages();
  }

  // The writer's hold: the user cancels now (once).
  void Held() {
    if (m_held.exchange(true)) return;
    m_frame.GetWindow().PostMessage(ui::WM_APP + 42);
  }

  // Express to the remembered unit with the data folder as the input; the
  // wizard is cancelled once the write is held. What the clock ran from
  // the Cancel the window served to its return.
  std::int64_t SendAndCancel() {
    EXPECT_TRUE(m_frame.Create({}));
    ui::PumpMessages();
    Click(Button(ui::ID_WIZNEXT));
    EXPECT_EQ(Page(), kw::kOutputChoicePage);
    Click(Item(2045));
    Click(Button(ui::ID_WIZNEXT));
    EXPECT_EQ(Page(), kw::kUnitSelectionPage);
    auto* units = dynamic_cast<kw::UnitSelectionPage_t*>(Sheet().GetActivePage());
    if (units == nullptr) return -1;
    for (int i = 0; i < 500 && units->GetPicker().GetSelectedDevice() == nullptr; ++i) {
      ui::PumpMessages();
      thr::Event_t(true, false).Wait(10);
    }
    EXPECT_NE(units->GetPicker().GetSelectedDevice(), nullptr) << "the remembered unit was not found";
    if (units->GetPicker().GetSelectedDevice() == nullptr) return -1;
    Click(Button(ui::ID_WIZNEXT));
    for (int step = 0; step < 4 && Page() != kw::kGlobalSettingsPage; ++step) Click(Button(ui::ID_WIZNEXT));
    EXPECT_EQ(Page(), kw::kGlobalSettingsPage);
    Item(1029).SetWindowText(m_data.Path().wstring());
    ui::PumpMessages();
    m_clock.emplace();
    std::int64_t stopped = -1;
    m_frame.OnMessageDo(ui::WM_APP + 42, [&](std::uintptr_t, std::intptr_t) -> std::intptr_t {
      stopped = m_clock->TickMilliseconds();
      ui::SendClick(Button(ui::IDCANCEL));
      return 0;
    });
    {
      // The writer's ten minutes lie past the ceiling: only the stop limit passes.
      tst::ClockPump_t pump(*m_clock, m_clock->TickMilliseconds() + 10000);
      Click(Button(ui::ID_WIZNEXT));
    }
    EXPECT_TRUE(m_held) << "the write was never held";
    EXPECT_GE(stopped, 0) << "the Cancel was never served";
    return stopped < 0 ? -1 : m_clock->TickMilliseconds() - stopped;
  }
  // The wizard ended as cancelled, nothing told.
  void ExpectCancelled() {
    EXPECT_TRUE(m_frame.HasEnded());
    EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
    EXPECT_NE(Page(), kw::kFinishPage) << "told as sent";
    EXPECT_TRUE(m_boxes.Shown().empty());
  }
  void LetGo() {
    m_letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
  }
  // What the same input builds, as the unit should get it.
  std::string Built() {
    poi::VlxFile_t vlx;
    vlx.SetInputFolder(m_data.Path().wstring());
    vlx.Build();
    EXPECT_TRUE(vlx.SaveToFolder(m_out.WPath("poi.vlx")));
    return tst::ReadFile(m_out.Path("poi.vlx"));
  }

  // Before the frame, whose settings page reads the mode when it is made.
  const bool m_express = [] {
    poi::Registry_t::Instance().GetLevelValue().Set(poi::Registry_t::Express);
    return true;
  }();
  tst::TempDir_t m_data;
  tst::TempDir_t m_out;
  tst::ScriptedMessageBox_t m_boxes;
  std::optional<tst::ScopedFakeClock_t> m_clock;
  thr::Event_t m_letGo{true, false};
  std::atomic<bool> m_held{false};
  kw::WizardFrame_t m_frame;
};

// A Pocket PC that holds the application's first write of the file, once
// the stream has ended: the handheld holds no new file yet, so a Cancel
// then ends the wizard as cancelled, and the handheld keeps its older file
// until the new one is whole; let go, the new one lands whole.
TEST_F(SendTruthTest, APocketPcHoldingItsFirstWriteIsCancelledWithItsOlderFileKept) {
  tst::TempDir_t sim;
  sim.Write("handhelds/Kelo Pocket 2/Storage/readme.txt", "");
  sim.Write("handhelds/Kelo Pocket 2.zel",
            "version 110\nunit 7 310 4711 Kelo Pocket 2\nprotocol A100 D108 A917 D917\n"
            "location 1 0 9000000 Main Memory|\\Maps\nlocation 2 0 900000 Card|\\Card\\POI\n");
  const std::filesystem::path file = sim.Path() / "handhelds/Kelo Pocket 2/Card/POI/ZelWrite.bin";
  sim.Write("handhelds/Kelo Pocket 2/Card/POI/ZelWrite.bin", kLastYear);
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Kelo Pocket 2");
  gdx::DeviceSettings_t::Instance().GetPpdLocation().Set(L"");
  std::string taken;
  {
    std::filesystem::path part = file;
    part += ".part";
    HeldFifo_t fifo(part, [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndCancel(), 3000);
    ExpectCancelled();
    EXPECT_EQ(Contents(file), kLastYear) << "the older file was emptied";
    LetGo();
    taken = fifo.Taken();
  }
  EXPECT_EQ(Unstamped(taken), Unstamped(Built()));
}

// A Palm handheld whose HotSync queue holds the first write of the queued
// file: a Cancel then ends the wizard as cancelled, and the queue keeps
// the file it held until the new one is whole.
TEST_F(SendTruthTest, APalmQueueHoldingItsFirstWriteIsCancelledWithItsOlderFileKept) {
  tst::TempDir_t sim;
  for (const char* library : {"CondMgr.dll", "UserData.dll", "InstAide.dll"}) {
    sim.Write(std::string("palm/") + library, "");
  }
  sim.Write("palm/users.txt", "7\tAnn Orrin\tAnnO\n");
  sim.Write("palm/conduits.txt", "ZPST\tPdaStatus\tPdaStatus.xml\n");
  sim.Write("palm/data/AnnO/PdaStatus/PdaStatus.xml", ReadmePdaStatus());
  sim.Write("palm/data/AnnO/Install/POI.VLX.PDB", kLastYear);
  const std::filesystem::path queued = sim.Path("palm/data/AnnO/Install/POI.VLX.PDB");
  setenv("DAVIZA_SIMULATED_DEVICES", sim.Path().c_str(), 1);
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(L"Zelpad (Ann Orrin)");
  std::string taken;
  {
    std::filesystem::path part = queued;
    part += ".part";
    HeldFifo_t fifo(part, [this] { Held(); }, m_letGo);
    EXPECT_LE(SendAndCancel(), 3000);
    ExpectCancelled();
    EXPECT_EQ(Contents(queued), kLastYear) << "the queued file was emptied";
    LetGo();
    taken = fifo.Taken();
  }
  // Let go, the queue took the whole stream database of the new file.
  EXPECT_EQ(taken.substr(0, 8), std::string("POI.VLX\0", 8));
  EXPECT_GT(taken.size(), Built().size());
}

// A Cancel while the card flushes its new file, the flush then failing:
// the writer has ended, and is judged by how it ended. The failure is told
// (the file may not be on the card) and the wizard ends as the user asked,
// never on the finish page.
TEST_F(SendTruthTest, ACardFlushThatFailsAfterTheCancelIsToldAsAFailure) {
  tst::TempDir_t card;
  card.Write("daviza/poi/poi.vlx", kLastYear);
  vol::SetFolderDrives({{card.Path().string(), "CARD", true, true, {}, 0}});
  const std::string below = card.Path().string();
  const thr::Event_t cancelled = Sheet().GetVlxFile().GetCancelEvent();
  // The sync of the card's folder, once the new file has taken the old
  // one's place: the user cancels, and the card's last flush fails.
  win::SetFolderSyncForTests([this, below, cancelled](const std::string& folder) {
    if (folder.rfind(below, 0) != 0 || m_held) return 0;
    Held();
    cancelled.Wait(600000);
    vol::SetFolderDrives({{below, "CARD", true, true, {}, EIO}});
    return 0;
  });
  EXPECT_LE(SendAndCancel(), 3000);
  EXPECT_NE(Page(), kw::kFinishPage) << "told as sent";
  EXPECT_TRUE(m_frame.HasEnded());
  EXPECT_EQ(m_frame.GetEndResult(), ui::IDCANCEL);
  ASSERT_EQ(m_boxes.Shown().size(), 1u) << "the failed flush was not told";
  EXPECT_EQ(m_boxes.Shown()[0].text.rfind(Text(11315), 0), 0u);
}

}  // namespace
