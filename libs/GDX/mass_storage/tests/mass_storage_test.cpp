// Units on drives: folders registered as drives sorted by the drive finders,
// device folders and the status file, the mass-storage unit's answers, and
// its user-data transfers in its dialog and on a worker of the caller's,
// with their notices.
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "DIO_Thread.h"
#include "FakeClock.h"
#include "GDB_Database.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GDX_DavizaMassStorage.h"
#include "GDX_DriveFinders.h"
#include "GDX_FileTransfer.h"
#include "GDX_MSTORXferDialog.h"
#include "GDX_RemovableMedia.h"
#include "GEO_Position.h"
#include "GPD_Document.h"
#include "QuietDialogs.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "TempDir.h"
#include "TestDevices.h"
#include "THR_Event.h"
#include "UserDataFixture.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "vol.h"

#include "HeldSync.h"
#include "OkPresser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kGpx11[] = "http://www.topografix.com/GPX/1/1";

// A version 2 description file: user data as one GPX file both ways, custom
// POIs to the unit, the supplemental map set both ways.
std::string DeviceFile(const std::string& displayName = "Tervane Hike 2", const std::string& gpsIdentifier = kGpx11) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Device xmlns="http://www.daviza.com/xmlschemas/DavizaDevice/v2">
  <Model><PartNumber>TRV-00512-00</PartNumber><SoftwareVersion>310</SoftwareVersion>
    <Description>Tervane Hike</Description></Model>
  <Id>4242</Id>
  <DisplayName>)" + displayName + R"(</DisplayName>
  <MassStorageMode>
    <DataType><Name>GPSData</Name>
      <File><Specification><Identifier>)" + gpsIdentifier + R"(</Identifier></Specification>
        <Location><Path>/Daviza/GPX/</Path><BaseName>Current</BaseName><FileExtension>gpx</FileExtension></Location>
        <TransferDirection>InputOutput</TransferDirection></File>
    </DataType>
    <DataType><Name>CustomPOI</Name>
      <File><Specification><Identifier>VLX0.0</Identifier></Specification>
        <Location><Path>/Daviza/POI/</Path><BaseName>custom</BaseName><FileExtension>vlx</FileExtension></Location>
        <TransferDirection>InputToUnit</TransferDirection></File>
    </DataType>
    <DataType><Name>SupplementalMaps</Name>
      <File><Specification><Identifier>IMG</Identifier></Specification>
        <Location><Path>/Daviza/</Path><BaseName>kvexsupp</BaseName><FileExtension>img</FileExtension></Location>
        <TransferDirection>InputOutput</TransferDirection></File>
    </DataType>
    <UpdateFile><PartNumber>TRV-00512-00</PartNumber><Version><Major>3</Major><Minor>10</Minor></Version></UpdateFile>
  </MassStorageMode>
</Device>
)";
}

using gdxtest::At;
using gdxtest::Counts;
using gdxtest::UserData;

std::string CountsOfGpx(const fs::path& path) {
  gdb::Database_t db(L"WPT", 10);
  gpx::OpenGpxFile(path.wstring())->ToDatabase(db);
  return Counts(db);
}

// Every message box shown, answered with OK.
class Boxes_t : public afx::MessageBoxIntf_t {
 public:
  Boxes_t() { afx::SetMessageBoxService(this); }
  ~Boxes_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned) override {
    texts.push_back(text);
    return afx::IDOK;
  }
  std::vector<std::wstring> texts;
};

using gdxtest::Recorder_t;

// A drive whose every copy fails with the error given.
class FailingDrive_t : public gdx::MSDTransfer_t {
 public:
  FailingDrive_t(const std::wstring& root, std::function<void()> fail)
      : MSDTransfer_t(root, L"Tervane Hike 2"), m_fail(std::move(fail)) {}
  void PutFile(win::File_t&, const std::wstring&, thr::Progress_t&, const thr::Event_t&) override { m_fail(); }
  void GetFile(const std::wstring&, const std::wstring&, ioa::Progress_t&, const thr::Event_t&) override { m_fail(); }
  void GetFile(const std::wstring&, const std::wstring&, gdx::MSTORProgress_t&, const thr::Event_t&) override {
    m_fail();
  }

 private:
  std::function<void()> m_fail;
};

class FailingUnit_t : public gdx::DavizaMassStorage_t {
 public:
  FailingUnit_t(const std::wstring& root, const std::wstring& deviceFile, std::function<void()> fail)
      : DavizaMassStorage_t(L"fallback", gdx::DavizaDeviceFileFactory_t().Create(deviceFile),
                            std::make_unique<FailingDrive_t>(root, std::move(fail))) {}
};

class MassStorage : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    gdx::DriveCache_t::Instance().Reset();
  }
  void TearDown() override {
    for (gdx::Device_t* d : devices) delete d;
    vol::SetFolderDrives({});
    gdx::SetDeviceProxyFactory(nullptr);
    gdx::DriveCache_t::Instance().Reset();
  }

  // A removable folder drive holding a description file; its unit.
  gdx::DavizaMassStorage_t& Unit(const std::string& file = DeviceFile(), std::optional<std::uint64_t> free = {}) {
    dir.Write("unit/Daviza/DavizaDevice.xml", file);
    vol::SetFolderDrives({{dir.Path("unit").string(), "HIKE", true, true, free, 0}});
    gdx::FindDevices(drives, devices, true, true);
    EXPECT_EQ(devices.size(), 1u);
    auto* unit = devices.empty() ? nullptr : dynamic_cast<gdx::DavizaMassStorage_t*>(devices.front());
    EXPECT_NE(unit, nullptr);
    return *unit;
  }

  MassStorage() {
    drives.Add(gdx::DavizaMassStorageFinder_t());
    drives.Add(gdx::RemovableMediaFinder_t());
  }

  std::wstring Root() const { return win::FromFileSystemPath(dir.Path("unit").string()); }

  gdx::Finders_t drives;
  tst::TempDir_t dir;
  Boxes_t boxes;
  std::vector<gdx::Device_t*> devices;
};

// A drive with a valid file (its name spelt in another case) is a unit; one
// without a file, one without its card and one whose file is broken are
// removable-media units, the broken one told once per search.
TEST_F(MassStorage, DrivesAreSortedByTheirDescriptionFile) {
  dir.Write("unit/Daviza/davizadevice.xml", DeviceFile());
  dir.Write("broken/Daviza/DavizaDevice.XML", "<Device/>");
  fs::create_directories(dir.Path("card"));
  fs::create_directories(dir.Path("reader"));
  const auto drive = [this](const char* name, const char* label, bool ready) {
    return vol::FolderDrive_t{dir.Path(name).string(), label, true, ready, {}, 0};
  };
  vol::SetFolderDrives(
      {drive("unit", "HIKE", true), drive("broken", "BROKEN", true), drive("card", "TRAILCARD", true),
       drive("reader", "", false)});

  for (int search = 1; search <= 2; ++search) {
    gdx::FindDevices(drives, devices, true, false);
    std::vector<std::wstring> names;
    for (gdx::Device_t* d : devices) names.push_back(d->GetName());
    const auto root = [this](const char* name) { return win::FromFileSystemPath(dir.Path(name).string()); };
    const std::vector<std::wstring> expected{
        L"Tervane Hike 2",
        L"BROKEN (" + root("broken") + L"/)",
        L"TRAILCARD (" + root("card") + L"/)",
        L"Removable Disk (" + root("reader") + L"/)",
    };
    EXPECT_EQ(names, expected);
    ASSERT_EQ(devices.size(), 4u);
    for (std::size_t i = 1; i < devices.size(); ++i) {
      const auto* media = dynamic_cast<gdx::RemovableMedia_t*>(devices[i]);
      ASSERT_NE(media, nullptr);
      EXPECT_EQ(media->GetDriveLetter(), root(i == 1 ? "broken" : i == 2 ? "card" : "reader"));
    }
    ASSERT_EQ(boxes.texts.size(), static_cast<std::size_t>(search));
    EXPECT_NE(boxes.texts.back().find(L"Daviza device BROKEN (" + root("broken") + L"/)."), std::wstring::npos);
  }
  ASSERT_NE(dynamic_cast<gdx::DavizaMassStorage_t*>(devices.front()), nullptr);
}

// Sub-folders of the device folder with a valid file stand for the PC
// application; the status file counts only as the user's own regular file.
TEST_F(MassStorage, DeviceFoldersAndTheStatusFile) {
  const fs::path folder = win::FileSystemPath(gdx::GetDeviceFolder());
  const tst::TempDir_t scratch;
  fs::create_directories(folder / "Navigator");
  { std::ofstream(folder / "Navigator" / "DavizaDevice.XML") << DeviceFile("Route Planner"); }
  fs::create_directories(folder / "Broken");
  { std::ofstream(folder / "Broken" / "DavizaDevice.XML") << "<Device/>"; }
  { std::ofstream(folder / "stray.XML") << DeviceFile(); }
  // A file others may change could name any program: not offered.
  fs::create_directories(folder / "Shared");
  { std::ofstream(folder / "Shared" / "DavizaDevice.XML") << DeviceFile("Shared Planner"); }
  fs::permissions(folder / "Shared" / "DavizaDevice.XML", fs::perms::others_write, fs::perm_options::add);
  gdx::Finders_t finders;
  finders.Add(gdx::ProxyDavizaMassStorageFinder_t());
  finders.Add(gdx::QuarnProxyDeviceFinder_t());
  std::vector<std::wstring> proxies;
  gdx::SetDeviceProxyFactory([&proxies](const std::wstring& path) {
    proxies.push_back(path);
    return new gdxtest::TestUnit_t(L"proxy", {9});
  });

  const fs::path status = win::FileSystemPath(gdx::GetQuarnInfoPath());
  const fs::path elsewhere = scratch.Write("QuarnInfo.xml", "<PdaStatus/>");
  fs::remove(status);
  fs::create_symlink(elsewhere, status);
  gdx::FindDevices(finders, devices, true, false);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->GetName(), L"Route Planner");
  auto* unit = dynamic_cast<gdx::DavizaMassStorage_t*>(devices[0]);
  ASSERT_NE(unit, nullptr);
  EXPECT_NE(dynamic_cast<gdx::DNVDTransfer_t*>(&unit->GetTransfer()), nullptr);
  EXPECT_TRUE(proxies.empty());  // a link is not the product's file

  fs::remove(status);
  gdx::FindDevices(finders, devices, true, false);
  EXPECT_TRUE(proxies.empty());
  { std::ofstream(status) << "<PdaStatus/>"; }
  gdx::FindDevices(finders, devices, true, false);
  EXPECT_EQ(proxies, std::vector<std::wstring>{gdx::GetQuarnInfoPath()});
  EXPECT_EQ(devices.size(), 2u);
  EXPECT_TRUE(boxes.texts.empty());
  fs::remove(status);
  fs::remove_all(folder);
}

// The file-system finders follow the units on links and handhelds, in
// this order.
TEST(MassStorageFiles, DriveFindersTakeTheirPlaceInTheSearch) {
  const gdx::FindersPtr_t finders = gdx::CreateFinders(true);
  const auto& list = finders->GetFinders();
  std::size_t at = 0;
  while (at < list.size() && dynamic_cast<gdx::DavizaMassStorageFinder_t*>(list[at]) == nullptr) ++at;
  ASSERT_LT(at + 3, list.size());
  EXPECT_GT(at, 0u);
  EXPECT_NE(dynamic_cast<gdx::ProxyDavizaMassStorageFinder_t*>(list[at + 1]), nullptr);
  EXPECT_NE(dynamic_cast<gdx::RemovableMediaFinder_t*>(list[at + 2]), nullptr);
  EXPECT_NE(dynamic_cast<gdx::QuarnProxyDeviceFinder_t*>(list[at + 3]), nullptr);
}

TEST_F(MassStorage, UnitAnswersFromItsDescriptionFile) {
  dir.Write("unit/Daviza/kvexsupp.img", std::string(5000, 'x'));
  gdx::DavizaMassStorage_t& unit = Unit(DeviceFile(), 10000000);
  EXPECT_EQ(unit.GetName(), L"Tervane Hike 2");
  EXPECT_EQ(unit.GetUnitId(), 4242u);
  const std::set<int>& caps = unit.GetCapabilities();
  for (const int cap : {gdx::CapWaypointsToUnit, gdx::CapWaypointsFromUnit, gdx::CapCustomPoi})
    EXPECT_EQ(caps.count(cap), 1u) << cap;
  EXPECT_EQ(unit.GetDataFilePath(L"CustomPOI", L"VLX0.0", L"Daviza", L"poi", 0), Root() + L"/Daviza/POI/custom.vlx");
  EXPECT_EQ(unit.GetDataFilePath(L"CustomPOI", L"VLX0.0", L"Daviza", L"poi", 1), L"");
  // The map set the new one replaces is counted as free.
  EXPECT_EQ(unit.GetMapCapacity().Get(), 10005000u);
}

// Sent in the unit's dialog, the user data lands where the file names it
// and comes back whole.
TEST_F(MassStorage, UserDataRoundTripInTheDialog) {
  gdx::DavizaMassStorage_t& unit = Unit();
  const gdxtest::OkPresser_t presser;
  unit.SendWithDialog(*UserData(), {1, 3, 4});
  EXPECT_EQ(CountsOfGpx(dir.Path("unit/Daviza/GPX/Current.gpx")), "4/1/1");
  const gdb::Database_t& back = unit.ReceiveWithDialog({1, 3, 4});
  EXPECT_EQ(Counts(back), "4/1/1");
  EXPECT_TRUE(boxes.texts.empty());
}

// Each notice ends the dialog without "Transfer Complete", so the unit
// reports an incomplete transfer; the file on the unit is kept.
TEST_F(MassStorage, DialogNoticesEndTheTransfer) {
  const std::wstring prefix = L"There was a problem communicating with the Daviza device.\n\n";
  struct Case_t {
    const char* what;
    std::string file;
    std::optional<std::uint64_t> free;
    int direction;
    gdx::DataKindSet_t kinds;
    std::wstring text;
  };
  const std::vector<Case_t> cases{
      {"no room", DeviceFile(), 10, 0, {1, 3, 4},
       L"There is not enough free disk space on Tervane Hike 2.\nPlease free up some space and try again."},
      {"nothing there", DeviceFile(), {}, 1, {1, 4}, L"The selected device has no waypoints or tracks on it."},
      {"no known format", DeviceFile("Tervane Hike 2", "urn:example:tracks"), {}, 0, {1}, prefix},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.texts.clear();
    fs::remove_all(dir.Path("unit"));
    dir.Write("unit/Daviza/GPX/Current.gpx", "");
    if (c.direction == 1) fs::remove(dir.Path("unit/Daviza/GPX/Current.gpx"));
    gdx::DavizaMassStorage_t& unit = Unit(c.file, c.free);
    if (c.direction == 0) {
      EXPECT_THROW(unit.SendWithDialog(*UserData(), c.kinds), gdx::IncompleteTransfer_t);
      EXPECT_EQ(tst::ReadFile(dir.Path("unit/Daviza/GPX/Current.gpx")), "");
    } else {
      EXPECT_THROW(unit.ReceiveWithDialog(c.kinds), gdx::IncompleteTransfer_t);
    }
    EXPECT_EQ(boxes.texts, std::vector<std::wstring>{c.text});
  }

  // The medium's own failures: a file gone, a medium failing with its reason.
  dir.Write("unit/Daviza/GPX/Current.gpx", "kept");
  dir.Write("unit/Daviza/DavizaDevice.xml", DeviceFile());
  const std::wstring deviceFile = win::FromFileSystemPath(dir.Path("unit/Daviza/DavizaDevice.xml").string());
  FailingUnit_t gone(Root(), deviceFile, [] { throw gdx::MSTORFileNotFound_t(GLO_HERE); });
  FailingUnit_t failing(Root(), deviceFile, [] { throw gdx::MSTORTroubleCommunicating_t(GLO_HERE, L"Card pulled."); });
  boxes.texts.clear();
  EXPECT_THROW(gone.ReceiveWithDialog({1}), gdx::IncompleteTransfer_t);
  EXPECT_THROW(failing.SendWithDialog(*UserData(), {1}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(boxes.texts, (std::vector<std::wstring>{
                             prefix + L"Ensure that the device is plugged in and turned on.", prefix + L"Card pulled."}));
  EXPECT_EQ(tst::ReadFile(dir.Path("unit/Daviza/GPX/Current.gpx")), "kept");
}

// A drive that logs the session calls and the finishing step.
class LoggingDrive_t : public gdx::MSDTransfer_t {
 public:
  LoggingDrive_t(const std::wstring& root, std::vector<std::string>& log)
      : MSDTransfer_t(root, L"Tervane Hike 2"), m_log(log) {}
  void BeginSession(const gdx::DavizaDeviceFileIntf_t&, int direction) override {
    m_log.push_back("begin " + std::to_string(direction));
  }
  void EndSession() noexcept override { m_log.push_back("end"); }
  void Finish(gdx::MSTORProgress_t& progress, const thr::Event_t& cancel) override {
    m_log.push_back("finish");
    MSDTransfer_t::Finish(progress, cancel);
  }

 private:
  std::vector<std::string>& m_log;
};

class LoggingUnit_t : public gdx::DavizaMassStorage_t {
 public:
  LoggingUnit_t(const std::wstring& root, const std::wstring& deviceFile, std::vector<std::string>& log)
      : DavizaMassStorage_t(L"fallback", gdx::DavizaDeviceFileFactory_t().Create(deviceFile),
                            std::make_unique<LoggingDrive_t>(root, log)) {}
};

// Every transfer opens one session and closes it once, however it ends; a
// send always finishes, even one with nothing to move.
TEST_F(MassStorage, SessionsCloseOnceAndSendsFinish) {
  Unit();
  std::vector<std::string> log;
  LoggingUnit_t unit(Root(), win::FromFileSystemPath(dir.Path("unit/Daviza/DavizaDevice.xml").string()), log);
  const gdxtest::OkPresser_t presser;
  unit.SendWithDialog(*UserData(), {2});
  unit.SendWithDialog(*UserData(), {1});
  EXPECT_THROW(unit.ReceiveWithDialog({3}), gdx::IncompleteTransfer_t);  // nothing there: told
  const gdb::Database_t& back = unit.ReceiveWithDialog({1});
  EXPECT_EQ(Counts(back), "4/0/0");
  EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "finish", "end", "begin 0", "finish", "end", "begin 1", "end",
                                           "begin 1", "end"}));
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"The selected device has no routes on it."});
}

// A drive whose copy to the unit hangs, as a write stuck in the kernel
// does: the cancel does not reach it; only the test lets it go. Once it
// hangs, the user cancels.
class StuckDrive_t : public gdx::MSDTransfer_t {
 public:
  StuckDrive_t(const std::wstring& root, const thr::Event_t& letGo, std::int64_t& cancelled)
      : MSDTransfer_t(root, L"Tervane Hike 2"), m_letGo(letGo), m_cancelled(cancelled) {}
  void PutFile(win::File_t&, const std::wstring& path, thr::Progress_t&, const thr::Event_t&) override {
    m_cancelled = glo::GetClock().TickMilliseconds();
    ui::CallOnUiThread(
        [] { ui::GetActiveOwner().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0); });
    // Ten minutes, so that a dialog that waits for it fails rather than hangs.
    m_letGo.Wait(600000);
    // Still the drive's, whoever has gone meanwhile.
    m_paths.push_back(path);
  }

 private:
  thr::Event_t m_letGo;
  std::int64_t& m_cancelled;
  std::vector<std::wstring> m_paths;
};

class StuckUnit_t : public gdx::DavizaMassStorage_t {
 public:
  StuckUnit_t(const std::wstring& root, const std::wstring& deviceFile, const thr::Event_t& letGo,
              std::int64_t& cancelled)
      : DavizaMassStorage_t(L"fallback", gdx::DavizaDeviceFileFactory_t().Create(deviceFile),
                            std::make_unique<StuckDrive_t>(root, letGo, cancelled)) {}
};

// Cancel while the unit's write hangs gives the window back at the stop
// limit (3000 ms from the cancel, on a clock that moves only while every
// thread waits); the unit object may go then, and the worker, let go, still
// has its drive, its description file and its copy of the data when the
// write comes back.
TEST_F(MassStorage, ACancelWhileTheWriteHangsGivesTheWindowBackAtTheStopLimit) {
  Unit();
  const std::wstring deviceFile = win::FromFileSystemPath(dir.Path("unit/Daviza/DavizaDevice.xml").string());
  tst::ScopedFakeClock_t clock;
  std::int64_t cancelled = -1;
  const thr::Event_t letGo(true, false);
  {
    tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 60000);
    auto unit = std::make_unique<StuckUnit_t>(Root(), deviceFile, letGo, cancelled);
    auto data = UserData();
    EXPECT_THROW(unit->SendWithDialog(*data, {1}), gdx::IncompleteTransfer_t);
    ASSERT_GE(cancelled, 0);
    EXPECT_LE(clock.TickMilliseconds() - cancelled, 3000) << "the window waited for a write that hangs";
    EXPECT_FALSE(dio::AwaitUnitWorkers(0)) << "the worker was not let go";
    // The unit and the caller's data go while the worker still writes.
    unit.reset();
    data.reset();
  }
  letGo.Set();
  EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
  EXPECT_TRUE(boxes.texts.empty());
}

using gdxtest::HeldSync_t;

// Cancel while the send hangs in the new file's last sync (the slow step
// on a card, where users press it) gives the window back at the stop
// limit, and the writer, let go, never puts its file in place once the
// sync comes back: the user was told the send was cancelled.
TEST_F(MassStorage, ACancelDuringTheLastSyncKeepsTheOldFileThoughTheWriterIsLetGo) {
  dir.Write("unit/Daviza/GPX/Current.gpx", "the waypoints of last year");
  gdx::DavizaMassStorage_t& unit = Unit();
  tst::ScopedFakeClock_t clock;
  const thr::Event_t letGo(true, false);
  {
    HeldSync_t held(dir.Path("unit"), letGo);
    {
      tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 60000);
      EXPECT_THROW(unit.SendWithDialog(*UserData(), {1}), gdx::IncompleteTransfer_t);
    }
    ASSERT_GE(held.heldAt, 0);
    EXPECT_LE(clock.TickMilliseconds() - held.heldAt, 3000) << "the window waited for a sync that hangs";
    EXPECT_FALSE(dio::AwaitUnitWorkers(0)) << "the writer was not let go";
    letGo.Set();
    EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
  }
  EXPECT_EQ(tst::ReadFile(dir.Path("unit/Daviza/GPX/Current.gpx")), "the waypoints of last year");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("unit/Daviza/GPX")), {}), 1) << "a copy was left";
  EXPECT_TRUE(boxes.texts.empty());
}

// The card's writer holds in the last sync of its new file, where it asks
// the dialog shown to cancel, until the test lets it go (or ten minutes of
// the clock pass); the first sync of a file below any other drive is noted
// with whether the card's writer was held then.
class CardHeldOthersNoted_t {
 public:
  struct Noted_t {
    thr::Event_t synced{true, false};
    std::atomic<bool> whileHeld{false};
  };
  CardHeldOthersNoted_t(const fs::path& card, const thr::Event_t& letGo)
      : m_card(card.string() + "/"), m_letGo(letGo) {
    win::SetFileSyncForTests([this](int, const std::string& file) {
      if (file.rfind(m_card, 0) == 0 && !m_held.exchange(true)) {
        ui::CallOnUiThread(
            [] { ui::GetActiveOwner().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0); });
        m_letGo.Wait(600000);
        m_back = true;
        return 0;
      }
      Noted_t* last = nullptr;
      for (auto& [below, noted] : m_others) {
        if (noted != nullptr) last = noted.get();
        if (file.rfind(below, 0) != 0 || last->synced.Wait(0)) continue;
        last->whileHeld = m_held && !m_back;
        last->synced.Set();
      }
      return 0;
    });
  }
  // Only once the writers it held have ended.
  ~CardHeldOthersNoted_t() { win::SetFileSyncForTests(nullptr); }
  CardHeldOthersNoted_t(const CardHeldOthersNoted_t&) = delete;
  CardHeldOthersNoted_t& operator=(const CardHeldOthersNoted_t&) = delete;

  // Before any write below it. A drive that is the card by another path is
  // noted by the card's own too: its writer may name the card either way.
  Noted_t& Note(const fs::path& drive, bool theCard = false) {
    Noted_t& noted = *m_others.emplace_back(drive.string() + "/", std::make_unique<Noted_t>()).second;
    if (theCard) m_others.emplace_back(m_card, nullptr);
    return noted;
  }
  bool Held() const { return m_held; }
  bool Back() const { return m_back; }

 private:
  std::string m_card;
  thr::Event_t m_letGo;
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_back{false};
  std::vector<std::pair<std::string, std::unique_ptr<Noted_t>>> m_others;
};

// Two units of one model (the same description file on two cards) are two
// units to the wait of their workers: while the writer of one, let go, still
// hangs in its card, a send to the other goes on at once. One card by two
// drive paths is one: the send by its other path waits for that writer to
// end, and only then writes.
TEST_F(MassStorage, TwoUnitsOfOneModelAreTwoUnitsToTheirWorkers) {
  dir.Write("unit/Daviza/DavizaDevice.xml", DeviceFile());
  dir.Write("unit/Daviza/GPX/Current.gpx", "the waypoints of last year");
  dir.Write("twin/Daviza/DavizaDevice.xml", DeviceFile());
  fs::create_directory_symlink(dir.Path("unit"), dir.Path("unit again"));
  vol::SetFolderDrives({{dir.Path("unit").string(), "HIKE", true, true, {}, 0},
                        {dir.Path("twin").string(), "HIKE", true, true, {}, 0},
                        {dir.Path("unit again").string(), "HIKE", true, true, {}, 0}});
  gdx::FindDevices(drives, devices, true, true);
  const auto by = [&](const std::string& drive) -> gdx::DavizaMassStorage_t* {
    for (gdx::Device_t* d : devices) {
      auto* unit = dynamic_cast<gdx::DavizaMassStorage_t*>(d);
      if (unit != nullptr && unit->GetUnit() == win::FromFileSystemPath(dir.Path(drive).string())) return unit;
    }
    return nullptr;
  };
  gdx::DavizaMassStorage_t* unit = by("unit");
  gdx::DavizaMassStorage_t* twin = by("twin");
  gdx::DavizaMassStorage_t* again = by("unit again");
  ASSERT_TRUE(unit != nullptr && twin != nullptr && again != nullptr);
  EXPECT_EQ(unit->GetName(), twin->GetName());
  EXPECT_NE(dio::UnitKey(unit->GetUnit()), dio::UnitKey(twin->GetUnit()));
  EXPECT_EQ(dio::UnitKey(unit->GetUnit()), dio::UnitKey(unit->GetUnit() + L"/"));

  tst::ScopedFakeClock_t clock;
  const thr::Event_t letGo(true, false);
  CardHeldOthersNoted_t card(dir.Path("unit"), letGo);
  struct LetGo_t {
    thr::Event_t letGo;
    ~LetGo_t() {
      letGo.Set();
      EXPECT_TRUE(dio::AwaitUnitWorkers(thr::INFINITE));
    }
  } const atTheEnd{letGo};
  CardHeldOthersNoted_t::Noted_t& toTwin = card.Note(dir.Path("twin"));
  CardHeldOthersNoted_t::Noted_t& byOtherPath = card.Note(dir.Path("unit again"), true);
  {
    tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 60000);
    EXPECT_THROW(unit->SendWithDialog(*UserData(), {1}), gdx::IncompleteTransfer_t);
  }
  ASSERT_TRUE(card.Held());
  ASSERT_FALSE(dio::AwaitUnitWorkers(0)) << "the card's writer was not let go";

  {
    const gdxtest::OkPresser_t presser(toTwin.synced);
    // A wait for the card's writer would run to its ten minutes, past the
    // ceiling.
    tst::ClockPump_t pump(clock, clock.TickMilliseconds() + 60000);
    twin->SendWithDialog(*UserData(), {1});
  }
  EXPECT_TRUE(toTwin.whileHeld) << "the send to the other unit of the model waited for the card's writer";
  EXPECT_EQ(CountsOfGpx(dir.Path("twin/Daviza/GPX/Current.gpx")), "4/0/0");
  EXPECT_FALSE(card.Back());

  {
    const gdxtest::OkPresser_t presser(byOtherPath.synced);
    // Runs the card's writer's ten minutes out once every thread rests.
    tst::ClockPump_t pump(clock);
    again->SendWithDialog(*UserData(), {1});
  }
  EXPECT_TRUE(card.Back());
  EXPECT_TRUE(byOtherPath.synced.Wait(0));
  EXPECT_FALSE(byOtherPath.whileHeld) << "the send by the card's other path wrote beside its writer";
  EXPECT_EQ(CountsOfGpx(dir.Path("unit/Daviza/GPX/Current.gpx")), "4/0/0");
  EXPECT_TRUE(boxes.texts.empty());
}

// A map set whose map list cannot be read brings no maps, and the user data
// still comes.
TEST_F(MassStorage, DamagedMapListStillBringsTheUserData) {
  dir.Write("unit/Daviza/kvexsupp.img", std::string(3000, '\x5a'));
  gdx::DavizaMassStorage_t& unit = Unit();
  const gdxtest::OkPresser_t presser;
  unit.SendWithDialog(*UserData(), {1, 3, 4});
  const gdb::Database_t& back = unit.ReceiveWithDialog({0, 1, 3, 4});
  EXPECT_EQ(Counts(back), "4/1/1");
  EXPECT_TRUE(back.GetMaps().empty());
  EXPECT_TRUE(boxes.texts.empty());
}

// The unit's worker-level operations, on a worker of the caller's.
TEST_F(MassStorage, WorkerLevelSendAndReceive) {
  gdx::DavizaMassStorage_t& unit = Unit();
  const thr::Event_t cancel(true, false);
  Recorder_t recorder;
  unit.Send(*UserData(), {3}, recorder, recorder, cancel);
  // Only the route and the waypoints it uses.
  EXPECT_EQ(CountsOfGpx(dir.Path("unit/Daviza/GPX/Current.gpx")), "3/1/0");
  std::unique_ptr<gdb::Database_t> back(unit.Receive({1, 3, 4}, recorder, recorder, cancel));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Counts(*back), "3/1/0");
  EXPECT_TRUE(recorder.texts.empty());

  // Kinds without a file of their own move nothing and tell nothing.
  unit.Send(*UserData(), {2}, recorder, recorder, cancel);
  EXPECT_TRUE(recorder.texts.empty());
  EXPECT_THROW(unit.Receive({2}, recorder, recorder, cancel), glo::ExitThread_t);
  EXPECT_TRUE(recorder.texts.empty());

  fs::remove(dir.Path("unit/Daviza/GPX/Current.gpx"));
  EXPECT_THROW(unit.Receive({0, 1, 3, 4}, recorder, recorder, cancel), glo::ExitThread_t);
  EXPECT_EQ(recorder.texts,
            std::vector<std::wstring>{L"The selected device has no maps, waypoints, routes, or tracks on it."});

  recorder.texts.clear();
  const std::wstring deviceFile = win::FromFileSystemPath(dir.Path("unit/Daviza/DavizaDevice.xml").string());
  FailingUnit_t failing(Root(), deviceFile, [] { throw gdx::MSTORTroubleCommunicating_t(GLO_HERE, L"Card pulled."); });
  EXPECT_THROW(failing.Send(*UserData(), {1}, recorder, recorder, cancel), glo::ExitThread_t);
  EXPECT_EQ(recorder.texts.size(), 1u);
  EXPECT_EQ(recorder.closed, 1);

  // A cancel ends both quietly.
  FailingUnit_t cancelled(Root(), deviceFile, [] { throw glo::Terminate_t(GLO_HERE); });
  dir.Write("unit/Daviza/GPX/Current.gpx", "<gpx/>");
  EXPECT_NO_THROW(cancelled.Send(*UserData(), {1}, recorder, recorder, cancel));
  EXPECT_EQ(cancelled.Receive({1}, recorder, recorder, cancel), nullptr);
  EXPECT_EQ(recorder.texts.size(), 1u);
}

TEST(MassStorageFiles, UserDataGpxKeepsTheAskedKinds) {
  const tst::TempDir_t dir;
  const std::unique_ptr<gdb::Database_t> db = UserData();
  const std::vector<std::pair<gdx::DataKindSet_t, std::string>> cases{
      {{4}, "0/0/1"}, {{3}, "3/1/0"}, {{1}, "4/0/0"}, {{1, 3, 4}, "4/1/1"}, {{3, 4}, "3/1/1"}};
  for (const auto& [kinds, counts] : cases) {
    const fs::path path = dir.Path("out.gpx");
    gdx::WriteSelectedUserDataGpx(*db, kinds, path.wstring());
    EXPECT_EQ(CountsOfGpx(path), counts) << counts;
  }
  EXPECT_EQ(Counts(*db), "4/1/1");
}

TEST(MassStorageFiles, GpsDataFormatFromTheDescriptionFile) {
  const tst::TempDir_t dir;
  const auto choose = [&dir](const std::string& identifiers) {
    std::string file = DeviceFile();
    const std::string gpx = std::string("<Identifier>") + kGpx11 + "</Identifier>";
    file.replace(file.find(gpx), gpx.size(), identifiers);
    dir.Write("DavizaDevice.xml", file);
    const auto reader = gdx::DavizaDeviceFileFactory_t().Create(dir.WPath("DavizaDevice.xml"));
    try {
      return std::to_wstring(gdx::MSTORXferThread_t::ChooseGpsDataFormat(*reader, 0));
    } catch (const glo::CommunicationsError_t& e) {
      return std::wstring(e.GetMessage());
    }
  };
  EXPECT_EQ(choose(std::string("<Identifier>") + kGpx11 + "</Identifier>"), L"0");
  EXPECT_EQ(choose("<Identifier>ADM 1.1 Default</Identifier>"), L"1");
  EXPECT_EQ(choose("<Identifier>urn:x</Identifier>"), L"Unknown identifer: urn:x");
}

}  // namespace
