// The link-protocol transfer dialogs run for real on the offscreen desktop
// against the simulated unit: user data sent and received back, the
// notices for kinds the unit lacks or has nothing of, the turn-off choice,
// and a cancel while the unit does not answer.
#include "OkPresser.h"
#include "AFX_MessageBox.h"
#include "AFX_Resources.h"
#include "BIO_Channel.h"
#include "GDB_Database.h"
#include "GDB_Route.h"
#include "GDB_Track.h"
#include "GDB_Waypoint.h"
#include "GDX_DeviceSettings.h"
#include "GDX_GpsXferDialog.h"
#include "GDX_GpsXferThread.h"
#include "GDX_SerialGps.h"
#include "GDX_UsbGps.h"
#include "GDX_Capabilities.h"
#include "FakeClock.h"
#include "PtyUnit.h"
#include "GEO_Position.h"
#include "SimImages.h"
#include "SimUnit.h"
#include "SimUsbUnit.h"
#include "TempDir.h"
#include "UserDataFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Entries = std::vector<std::pair<char, std::uint16_t>>;
using Records = std::map<std::uint16_t, std::vector<iol::Frame_t>>;

// Waypoints with categories, routes with links and tracks with headers; no maps.
const Entries kUserData{{'A', 10},  {'A', 100}, {'D', 108}, {'A', 101}, {'D', 120}, {'A', 201},
                        {'D', 202}, {'D', 108}, {'D', 210}, {'A', 301}, {'D', 312}, {'D', 302}};
// Every transfer answered with no records.
const Records kNothing{{3, {}}, {4, {}}, {6, {}}, {7, {}}, {121, {}}};

// Every message box the transfer shows, answered with OK.
class Boxes_t : public afx::MessageBoxIntf_t {
 public:
  Boxes_t() { afx::SetMessageBoxService(this); }
  ~Boxes_t() override { afx::SetMessageBoxService(nullptr); }
  int Show(const std::wstring& text, unsigned type) override {
    texts.push_back(text);
    return (type & ui::MB_YESNO) == ui::MB_YESNO ? answer : afx::IDOK;
  }
  std::vector<std::wstring> texts;
  int answer = afx::IDYES;
};

// What the user sees when the transfer is over; the dialog then presses its
// own button, as the user would.
struct Seen_t {
  std::wstring title, first, second, third, button;
  bool finished = false;
};

class UsbDialog_t : public gdx::UsbGpsXferDialog_t {
 public:
  using gdx::UsbGpsXferDialog_t::UsbGpsXferDialog_t;
  void Finished() override {
    const ui::Rect_t box = GetDlgItem(5851).GetWindowRect();
    gdx::UsbGpsXferDialog_t::Finished();
    // The check-box row is gone: the dialog ends where the box began.
    rowRemoved = GetWindow().GetWindowRect().bottom == box.top;
    if (checkLate) GetDlgItem(5851).SetCheck(1);
    seen.finished = true;
    seen.title = GetWindow().GetWindowText();
    seen.first = GetDlgItem(tui::kFirstLineId).GetWindowText();
    seen.second = GetDlgItem(tui::kSecondLineId).GetWindowText();
    seen.third = GetDlgItem(tui::kThirdLineId).GetWindowText();
    seen.button = GetDlgItem(ui::IDCANCEL).GetWindowText();
    if (pressOk) GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  }
  bool OnInitDialog() override {
    const bool result = gdx::UsbGpsXferDialog_t::OnInitDialog();
    initialTitle = GetWindow().GetWindowText();
    if (cancelAtOnce) GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
    return result;
  }
  Seen_t seen;
  bool rowRemoved = false;
  bool checkLate = false;
  std::wstring initialTitle;
  bool pressOk = true;
  bool cancelAtOnce = false;
};

tst::SimFixture_t Fixture(Entries protocols, Records records = kNothing) {
  tst::SimFixture_t f;
  f.description = "Kestrelbrook Trail 3";
  f.protocols = std::move(protocols);
  f.records = std::move(records);
  return f;
}

using gdxtest::At;

std::shared_ptr<gdb::Database_t> UserData() {
  auto db = std::make_shared<gdb::Database_t>(L"WPT", 10);
  for (const auto& [name, lat] : {std::pair{L"ALPHA", 47.5}, {L"BRAVO", 47.75}, {L"CAIRN", 48.0}}) {
    gdb::Waypoint_t w;
    w.SetPosition(At(lat, 8.25));
    db->InsertWaypoint(gdb::WaypointId_t(name), w);
  }
  gdb::Route_t route;
  for (const wchar_t* name : {L"ALPHA", L"CAIRN", L"BRAVO"}) {
    route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(name), gdb::Path_t()), gdb::Path_t());
  }
  gdb::RouteId_t loop(L"LOOP", false);
  db->InsertRoute(loop, route);
  gdb::Track_t track;
  for (int i = 0; i < 5; ++i) track.AddPoint(gdb::Trackpoint_t(At(46.0 + i * 0.01, 7.0 - i * 0.02)));
  db->InsertTrack(gdb::TrackId_t(L"Ridge"), track);
  return db;
}

// The records a unit keeps after taking the host's transfers: what stands
// between each records count and its transfer-complete packet.
Records Kept(const std::vector<iol::Frame_t>& sent) {
  Records out = kNothing;
  std::vector<iol::Frame_t> current;
  bool inside = false;
  for (const iol::Frame_t& f : sent) {
    if (f.GetId() == 27) {
      current.clear();
      inside = true;
    } else if (f.GetId() == 12 && inside) {
      const auto& b = f.GetBytes();
      out[static_cast<std::uint16_t>(b[0] | b[1] << 8)] = current;
      inside = false;
    } else if (inside) {
      current.push_back(f);
    }
  }
  return out;
}

int PowerOffs(tst::SimCore_t& core) {
  int n = 0;
  for (const iol::Frame_t& f : core.Received()) {
    if (f.GetId() == 10 && f.GetBytes().size() == 2 && f.GetBytes()[0] == 8 && f.GetBytes()[1] == 0) ++n;
  }
  return n;
}

class XferDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    gdx::DeviceSettings_t::Instance().GetTurnOff().Set(true);
  }
  void TearDown() override { gdx::DeviceSettings_t::Instance().GetTurnOff().Set(true); }
  tst::TempDir_t dir;
  Boxes_t boxes;
};

TEST_F(XferDialogTest, UserDataSentAndReceivedBackOverUsb) {
  Records kept;
  {
    tst::SimCore_t core(Fixture(kUserData));
    tst::SimUsbUnit_t usb(core);
    UsbDialog_t dlg(0, dir.WPath("image.img"), UserData(), {0, 1, 3, 4}, usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), ui::IDOK);
    EXPECT_EQ(dlg.initialTitle, L"Sending To...");
    // The unit lacks map transfer: one notice, then the rest goes.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].substr(0, 53), L"The following items cannot be transferred:\n\n1. Maps\n\n");
    EXPECT_EQ(boxes.texts[0].find(L"2."), std::wstring::npos);
    EXPECT_TRUE(dlg.seen.finished);
    EXPECT_EQ(dlg.seen.title, L"Transfer Complete");
    EXPECT_EQ(dlg.seen.second, L"The data was successfully sent.");
    EXPECT_EQ(dlg.seen.first, L"");
    EXPECT_EQ(dlg.seen.third, L"");
    EXPECT_EQ(dlg.seen.button, L"OK");
    EXPECT_TRUE(dlg.rowRemoved);
    // "TurnOff" is on: the unit is switched off once, not again on OK.
    EXPECT_TRUE(dlg.IsUnitTurnedOff());
    EXPECT_EQ(PowerOffs(core), 1);
    kept = Kept(core.Received());
  }
  boxes.texts.clear();
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  tst::SimCore_t core(Fixture(kUserData, kept));
  tst::SimUsbUnit_t usb(core);
  auto back = std::make_shared<gdb::Database_t>(L"WPT", 10);
  UsbDialog_t dlg(1, dir.WPath("maps.bin"), back, {1, 2, 3, 4}, usb.GetPath());
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_EQ(dlg.initialTitle, L"Receiving From...");
  // Proximity waypoints are never reported missing on a receive.
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(dlg.seen.title, L"Transfer Complete");
  EXPECT_EQ(dlg.seen.second, L"The data was successfully received.");
  EXPECT_EQ(back->GetWaypoints().size(), 3u);
  EXPECT_EQ(back->GetRoutes().size(), 1u);
  EXPECT_EQ(back->GetTracks().size(), 1u);
  EXPECT_EQ(PowerOffs(core), 0);
  EXPECT_FALSE(gdx::DeviceSettings_t::Instance().GetTurnOff().Get());
}

TEST_F(XferDialogTest, NoticesForKindsTheUnitLacksOrHasNothingOf) {
  struct Case_t {
    const char* name;
    std::int32_t direction;
    Entries protocols;
    gdx::DataKindSet_t kinds;
    std::vector<std::wstring> texts;
  };
  const Case_t cases[] = {
      {"nothing the unit can take", 0, {{'A', 10}}, {0, 1},
       {L"The following items cannot be transferred:\n\n1. Maps\n2. Waypoints\n\nEither the GPS does not support "
        L"the items or Zirareroz needs\nto be upgraded.\n\nPress OK to transfer the other items you selected (if any).\n"}},
      {"a unit with nothing on it", 1, kUserData, {1, 3, 4},
       {L"The selected device has no waypoints, routes, or tracks on it."}},
      {"only waypoints asked", 1, kUserData, {1}, {L"The selected device has no waypoints on it."}},
      // Proximity waypoints alone: nothing to receive and nothing to name.
      {"proximity waypoints alone", 1, {{'A', 10}, {'A', 400}, {'D', 400}}, {2}, {}},
  };
  for (const auto& c : cases) {
    boxes.texts.clear();
    tst::SimCore_t core(Fixture(c.protocols));
    tst::SimUsbUnit_t usb(core);
    UsbDialog_t dlg(c.direction, dir.WPath("t.bin"), std::make_shared<gdb::Database_t>(L"WPT", 10), c.kinds,
                    usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL) << c.name;
    EXPECT_FALSE(dlg.seen.finished) << c.name;
    EXPECT_EQ(boxes.texts, c.texts) << c.name;
    EXPECT_EQ(PowerOffs(core), 0) << c.name;
  }
}

TEST_F(XferDialogTest, BoxCheckedAfterTheEndTurnsTheUnitOffOnCloseAndIsKept) {
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  tst::SimCore_t core(Fixture(kUserData));
  tst::SimUsbUnit_t usb(core);
  UsbDialog_t dlg(0, dir.WPath("t.bin"), UserData(), {1}, usb.GetPath());
  dlg.checkLate = true;
  EXPECT_EQ(dlg.DoModal(), ui::IDOK);
  EXPECT_TRUE(dlg.IsUnitTurnedOff());
  EXPECT_EQ(PowerOffs(core), 1);
  EXPECT_TRUE(gdx::DeviceSettings_t::Instance().GetTurnOff().Get());
}

TEST_F(XferDialogTest, CancelWhileWaitingForTheUnitsRecords) {
  // The clock moves only while every thread waits: a stop that waited out
  // its 3000 ms shows them on it, however busy the machine.
  tst::ScopedFakeClock_t clock;
  tst::ClockPump_t pump(clock);
  tst::SimCore_t core(Fixture(kUserData));
  tst::SimUsbUnit_t usb(core);
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  auto db = std::make_shared<gdb::Database_t>(L"WPT", 10);
  UsbDialog_t dlg(1, dir.WPath("t.bin"), db, {1}, usb.GetPath());
  std::atomic<std::int64_t> cancelled{-1};
  // The unit announces three waypoints and sends none; the user cancels then.
  core.SetAnswer(10, [&](const iol::Frame_t& f) {
    const std::uint16_t command = static_cast<std::uint16_t>(f.GetBytes()[0] | f.GetBytes()[1] << 8);
    std::vector<iol::Frame_t> out{iol::Frame_t(27, {static_cast<std::uint8_t>(command == 7 ? 3 : 0), 0})};
    if (command == 7) {
      cancelled = clock.TickMilliseconds();
      dlg.GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
    } else {
      out.emplace_back(12, std::vector<std::uint8_t>{static_cast<std::uint8_t>(command), 0});
    }
    return out;
  });
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  ASSERT_GE(cancelled, 0);
  EXPECT_LT(clock.TickMilliseconds() - cancelled, 3000) << "the stop waited out its time";
  EXPECT_FALSE(dlg.seen.finished);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(gdx::DeviceSettings_t::Instance().GetTurnOff().Get() == false);
}

TEST_F(XferDialogTest, CancelWhileTheUnitDoesNotAnswerEndsWithinTheStopTime) {
  // The clock moves only while every thread waits: a stop that waited out
  // its 3000 ms shows them on it, however busy the machine.
  tst::ScopedFakeClock_t clock;
  tst::ClockPump_t pump(clock);
  tst::SimCore_t core(Fixture(kUserData));
  tst::SimUsbUnit_t usb(core);
  usb.Knobs().holdWrites = true;
  auto db = UserData();
  UsbDialog_t dlg(0, dir.WPath("t.bin"), db, {1, 3, 4}, usb.GetPath());
  dlg.cancelAtOnce = true;
  const std::int64_t start = clock.TickMilliseconds();
  EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
  EXPECT_LT(clock.TickMilliseconds() - start, 3000) << "the stop waited out its time";
  // A cancel is never reported, and nothing was switched off.
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_FALSE(dlg.IsUnitTurnedOff());
  EXPECT_EQ(db->GetWaypoints().size(), 3u);
  // Closing before the end leaves the setting as it was.
  EXPECT_TRUE(gdx::DeviceSettings_t::Instance().GetTurnOff().Get());
}

// The serial dialog, keeping every text of its second line.
class SerialDialog_t : public gdx::SerialGpsXferDialog_t {
 public:
  using gdx::SerialGpsXferDialog_t::SerialGpsXferDialog_t;
  void SetItemText(int item, const std::wstring& text) override {
    gdx::SerialGpsXferDialog_t::SetItemText(item, text);
    if (item == tui::kSecondLineId && !text.empty()) second.push_back(text);
  }
  void Finished() override {
    gdx::SerialGpsXferDialog_t::Finished();
    finished = true;
    GetWindow().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0);
  }
  std::vector<std::wstring> second;
  bool finished = false;
};

// Stands in for the map-set image builder: a fixed image, and what it was asked.
struct Builder_t {
  Builder_t() {
    gdx::SetMapImageBuilder([this](const gdx::MapImageRequest_t& r) {
      r.beforeIndexFiles();
      r.beforeTrafficFiles();
      r.beforeImage();
      capacity = r.capacity.Get();
      serial = r.serial;
      description = r.productDescription;
      phase = dynamic_cast<ioa::Progress_t&>(*r.progress).GetPhase();
      std::ofstream(std::string(r.path.begin(), r.path.end()), std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    });
  }
  ~Builder_t() { gdx::SetMapImageBuilder(nullptr); }
  std::vector<std::uint8_t> image = [] {
    std::vector<std::uint8_t> b(700);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
  }();
  std::uint64_t capacity = 0;
  bool serial = false;
  std::wstring description;
  ioa::Phase_t phase = ioa::ePhaseStart;
};

// Region 46, room for 2 maps in 64 KiB; status last.
std::vector<std::uint8_t> RegionInfo(std::uint8_t status, std::uint16_t maxMaps = 2) {
  return {46, 0, static_cast<std::uint8_t>(maxMaps), 0, 0, 0, 1, 0, status};
}

std::shared_ptr<gdb::Database_t> TwoMaps() {
  auto db = std::make_shared<gdb::Database_t>(L"WPT", 10);
  db->InsertMap(gdb::Map_t(1, L"Vessa Hills", 77));
  db->InsertMap(gdb::Map_t(2, L"Orrin Coast", 77));
  return db;
}

TEST_F(XferDialogTest, SerialMapSetAtTheFastRateThenBackTo9600) {
  struct Case_t {
    const char* name;
    std::int32_t rate;    // of the settings for map uploads
    int statusAfterData;  // a status in the middle of the data: the unit refuses
    int result;
    std::vector<std::wstring> second;
    std::vector<std::wstring> boxes;
  };
  const Case_t cases[] = {
      {"negotiated", 115200, -1, ui::IDOK,
       {L"Initializing...", L"Serial port baud rate is 9600", L"Negotiating baud rate...", L"Serial port baud rate is 115200",
        L"Serial port baud rate is 9600", L"The data was successfully sent."},
       {}},
      {"settings at 9600", 9600, -1, ui::IDOK,
       {L"Initializing...", L"Serial port baud rate is 9600", L"The data was successfully sent."}, {}},
      // A write the unit refuses still brings it back to 9600.
      {"refused write", 115200, 1, ui::IDCANCEL,
       {L"Initializing...", L"Serial port baud rate is 9600", L"Negotiating baud rate...", L"Serial port baud rate is 115200",
        L"Serial port baud rate is 9600"},
       {L"The GPS has returned an error status while receiving data packets.\nThis could be due to a malfunction "
        L"in the GPS or an error in this application.\n\nIf this error continues to occur, please contact DAVIZA "
        L"Technical Support."}},
  };
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  for (const auto& c : cases) {
    boxes.texts.clear();
    Builder_t builder;
    tst::ScopedFakeClock_t clock;
    tst::SimFixture_t f = Fixture({{'A', 10}, {'A', 900}, {'A', 1}});
    f.regionInfo = RegionInfo(0);
    tst::SimCore_t core(f);
    core.Faults().statusAfterData = c.statusAfterData;
    tst::PtyUnit_t unit(core);
    tst::AutoAdvance_t advance(clock, unit);
    SerialDialog_t dlg(0, dir.WPath("image.img"), TwoMaps(), {0}, unit.GetPortName(), c.rate);
    EXPECT_EQ(dlg.DoModal(), c.result) << c.name;
    EXPECT_EQ(dlg.second, c.second) << c.name;
    EXPECT_EQ(boxes.texts, c.boxes) << c.name;
    if (c.result == ui::IDOK) {
      EXPECT_EQ(core.Region(46), builder.image) << c.name;
    }
    EXPECT_EQ(builder.capacity, 65536u) << c.name;
    EXPECT_TRUE(builder.serial) << c.name;
    EXPECT_EQ(builder.description, L"Kestrelbrook Trail 3") << c.name;
    EXPECT_EQ(builder.phase, ioa::ePhaseBuildMapSet) << c.name;
    EXPECT_EQ(core.GetRate(), 9600u) << c.name;
    // The last thing the unit heard is the probe, at 9600.
    const auto frames = core.Received();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().GetId(), 10) << c.name;
    EXPECT_EQ(frames.back().GetBytes(), (std::vector<std::uint8_t>{58, 0})) << c.name;
    // Frozen time cuts the dialog's bounded waits for its threads short:
    // let them leave the clock before it goes.
    for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(XferDialogTest, MapRegionAnswersAndTheItemLimit) {
  const std::wstring preprogrammed = L"You are about to erase map data that was\npre-programmed by Daviza.";
  struct Case_t {
    const char* name;
    std::int32_t direction;
    std::uint8_t status;
    std::uint16_t maxMaps;
    int answer;
    int result;
    std::vector<std::wstring> boxes;  // each box's start
    bool erased;
  };
  const Case_t cases[] = {
      {"exactly at the limit", 0, 0, 2, afx::IDYES, ui::IDOK, {}, true},
      {"one map too many", 0, 0, 1, afx::IDYES, ui::IDCANCEL,
       {L"The map set contains 1 too many items to fit in the GPS."}, false},
      {"no map transfer", 0, 1, 2, afx::IDYES, ui::IDCANCEL, {L"Your GPS does not support map transfer."}, false},
      {"no map memory", 0, 3, 2, afx::IDYES, ui::IDCANCEL,
       {L"The required memory for storing maps is missing from your GPS.\n\nIf your GPS uses a programmable data "
        L"card, check to make sure it is inserted properly."},
       false},
      {"maker's maps kept", 0, 4, 2, afx::IDNO, ui::IDCANCEL, {preprogrammed}, false},
      {"maker's maps erased", 0, 4, 2, afx::IDYES, ui::IDOK, {preprogrammed}, true},
      // A receive never asks; the unit's map list is absent, so nothing came.
      {"receive from a preprogrammed unit", 1, 4, 2, afx::IDYES, ui::IDCANCEL,
       {L"The selected device has no maps on it."}, false},
  };
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  for (const auto& c : cases) {
    boxes.texts.clear();
    boxes.answer = c.answer;
    Builder_t builder;
    tst::SimFixture_t f = Fixture({{'A', 10}, {'A', 900}});
    f.regionInfo = RegionInfo(c.status, c.maxMaps);
    tst::SimCore_t core(f);
    tst::SimUsbUnit_t usb(core);
    UsbDialog_t dlg(c.direction, dir.WPath("image.img"), TwoMaps(), {0}, usb.GetPath());
    EXPECT_EQ(dlg.DoModal(), c.result) << c.name;
    ASSERT_EQ(boxes.texts.size(), c.boxes.size()) << c.name;
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(boxes.texts[i].substr(0, c.boxes[i].size()), c.boxes[i]) << c.name;
    }
    if (c.status == 4 && c.direction == 0) {
      EXPECT_NE(boxes.texts[0].find(L"https://www.daviza.example/maps.\n\nDo you wish to continue?"), std::wstring::npos);
    }
    bool erased = false;
    for (const iol::Frame_t& frame : core.Received()) erased = erased || frame.GetId() == 75;
    EXPECT_EQ(erased, c.erased) << c.name;
    if (c.result == ui::IDOK) {
      EXPECT_EQ(core.Region(46), builder.image) << c.name;
      EXPECT_FALSE(builder.serial) << c.name;
    }
  }
}

TEST_F(XferDialogTest, SerialReturnGivesUpWhenTheUnitNoLongerAnswers) {
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  Builder_t builder;
  tst::ScopedFakeClock_t clock;
  tst::SimFixture_t f = Fixture({{'A', 10}, {'A', 900}, {'A', 1}});
  f.regionInfo = RegionInfo(0);
  tst::SimCore_t core(f);
  // The unit takes the whole map set, then hears nothing more.
  std::int64_t written = -1;
  // Where the probes begin among the bytes the unit heard.
  tst::PtyUnit_t* line = nullptr;
  std::size_t heardBefore = 0;
  core.SetAnswer(45, [&](const iol::Frame_t&) {
    written = clock.TickMilliseconds();
    heardBefore = line->BytesFromHost().size();
    core.Faults().silent = true;
    return std::vector<iol::Frame_t>{};
  });
  std::int64_t told = -1;
  struct Timed_t : afx::MessageBoxIntf_t {
    std::function<void()> onShow;
    std::vector<std::wstring> texts;
    int Show(const std::wstring& text, unsigned) override {
      onShow();
      texts.push_back(text);
      return afx::IDOK;
    }
  } timed;
  timed.onShow = [&] { told = clock.TickMilliseconds(); };
  afx::SetMessageBoxService(&timed);
  int probes = 0;
  {
    tst::PtyUnit_t unit(core);
    line = &unit;
    tst::AutoAdvance_t advance(clock, unit);
    SerialDialog_t dlg(0, dir.WPath("image.img"), TwoMaps(), {0}, unit.GetPortName(), 115200);
    EXPECT_EQ(dlg.DoModal(), ui::IDCANCEL);
    EXPECT_EQ(core.Region(46), builder.image);
    ASSERT_FALSE(dlg.second.empty());
    EXPECT_EQ(dlg.second.back(), L"Serial port baud rate is 9600");
    for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<std::uint8_t> heard = unit.BytesFromHost();
    const std::vector<std::uint8_t> probe = tst::PtyUnit_t::Encode(iol::Frame_t(10, {58, 0}));
    auto at = heard.begin() + static_cast<std::ptrdiff_t>(heardBefore);
    while ((at = std::search(at, heard.end(), probe.begin(), probe.end())) != heard.end()) {
      ++probes;
      ++at;
    }
  }
  afx::SetMessageBoxService(&boxes);
  // 800 ms, then a probe at 9600 again and again until more than 10 s have
  // gone by: the last ends within one probe round (a 200 ms pause, three
  // tries of 200 ms) of that. The notice follows once the dialog has stopped
  // the progress thread, which it waits for 3 s at most. The clock moves only
  // while every thread waits, so this holds on a busy machine as well.
  ASSERT_GE(written, 0);
  ASSERT_GE(told, 0);
  EXPECT_GT(probes, 1);
  EXPECT_GT(told - written, 10800);
  EXPECT_LT(told - written, 10800 + 800 + 3000);
  ASSERT_EQ(timed.texts.size(), 1u);
  EXPECT_EQ(timed.texts[0].substr(0, 50), L"There was an error communicating with your device.");
}

}  // namespace

namespace {

using gdxtest::OkPresser_t;

// The user cancels the transfer dialog under way.
void CancelActiveDialog() {
  ui::CallOnUiThread([] { ui::GetActiveOwner().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0); });
}

// Counts three waypoints and sends none of them, then the user cancels;
// other transfers are empty.
std::vector<iol::Frame_t> CancelDuringWaypoints(const iol::Frame_t& f) {
  const std::uint16_t command = static_cast<std::uint16_t>(f.GetBytes()[0] | f.GetBytes()[1] << 8);
  std::vector<iol::Frame_t> out{iol::Frame_t(27, {static_cast<std::uint8_t>(command == 7 ? 3 : 0), 0})};
  if (command == 7) {
    CancelActiveDialog();
  } else {
    out.emplace_back(12, std::vector<std::uint8_t>{static_cast<std::uint8_t>(command), 0});
  }
  return out;
}

// The units' own dialogs: a send goes out whole, a receive is kept, and a
// receive cancelled half-way leaves the database of the last one as it was.
TEST_F(XferDialogTest, UnitsRunTheirDialogsAndKeepOnlyACompletedReceive) {
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  const gdx::CapabilitiesFinderList_t& finders = gdx::CapabilitiesFinderList_t::Instance();
  Records kept;
  {
    tst::SimCore_t core(Fixture(kUserData));
    tst::SimUsbUnit_t usb(core);
    gdx::UsbGps_t unit(usb.GetPath(), finders);
    const OkPresser_t presser;
    const std::shared_ptr<gdb::Database_t> source = UserData();
    unit.SendWithDialog(*source, {1, 3, 4});
    kept = Kept(core.Received());
    EXPECT_EQ(kept[7].size(), 3u);
    EXPECT_EQ(source->GetWaypoints().size(), 3u);
  }
  tst::SimCore_t core(Fixture(kUserData, kept));
  tst::SimUsbUnit_t usb(core);
  gdx::UsbGps_t unit(usb.GetPath(), finders);
  const OkPresser_t presser;
  gdb::Database_t& first = unit.ReceiveWithDialog({1, 3, 4});
  EXPECT_EQ(first.GetWaypoints().size(), 3u);
  EXPECT_EQ(first.GetRoutes().size(), 1u);
  EXPECT_EQ(first.GetTracks().size(), 1u);

  core.SetAnswer(10, CancelDuringWaypoints);
  EXPECT_THROW(unit.ReceiveWithDialog({1, 3, 4}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(first.GetWaypoints().size(), 3u);
  EXPECT_EQ(first.GetRoutes().size(), 1u);
  EXPECT_EQ(first.GetTracks().size(), 1u);
  EXPECT_TRUE(boxes.texts.empty());

  // A receive that ends with OK takes the place of the last one.
  core.SetAnswer(10, nullptr);
  gdb::Database_t& second = unit.ReceiveWithDialog({4});
  EXPECT_EQ(second.GetWaypoints().size(), 0u);
  EXPECT_EQ(second.GetTracks().size(), 1u);
}

TEST_F(XferDialogTest, SerialUnitSendsAndReceivesInItsDialogs) {
  gdx::DeviceSettings_t::Instance().GetTurnOff().Set(false);
  tst::ScopedFakeClock_t clock;
  const auto detected = [](const std::wstring& port) {
    xfr::SerialDetector_t::Result_t r;
    r.portName = port;
    r.displayName = L"Kestrelbrook Trail 3";
    for (const auto& [tag, number] : kUserData) r.protocols.push_back({tag, number});
    return r;
  };
  const gdx::CapabilitiesFinderList_t& finders = gdx::CapabilitiesFinderList_t::Instance();
  Records kept;
  {
    tst::SimCore_t core(Fixture(kUserData));
    tst::PtyUnit_t pty(core);
    tst::AutoAdvance_t advance(clock, pty);
    gdx::SerialGps_t unit(detected(pty.GetPortName()), finders);
    {
      const OkPresser_t presser;
      unit.SendWithDialog(*UserData(), {1, 3, 4});
    }
    kept = Kept(core.Received());
    for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tst::SimCore_t core(Fixture(kUserData, kept));
  tst::PtyUnit_t pty(core);
  tst::AutoAdvance_t advance(clock, pty);
  gdx::SerialGps_t unit(detected(pty.GetPortName()), finders);
  {
    const OkPresser_t presser;
    const gdb::Database_t& back = unit.ReceiveWithDialog({1, 3, 4});
    EXPECT_EQ(back.GetWaypoints().size(), 3u);
    EXPECT_EQ(back.GetRoutes().size(), 1u);
    EXPECT_EQ(back.GetTracks().size(), 1u);
  }
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(core.GetRate(), 9600u);
  for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Two images on the unit: a 4-bit one of 2 rows of 3 and a 1-bit one of
// 2 rows of 8; definitions and palettes as the unit sends them.
tst::SimImageState_t TwoImages() {
  using B = std::vector<std::uint8_t>;
  const auto def = [](std::uint8_t bpp, std::uint8_t rows, std::uint8_t columns) {
    return B{0x11, bpp, 0, 0x22, rows, 0, columns, 0, 4, 0, 1, 2, 3, 4, 5, 6};
  };
  tst::SimImageState_t state;
  B palette4(64, 0);
  palette4[0] = 0x10, palette4[1] = 0x20, palette4[2] = 0x30;
  state.images = {{3, 0, 0, "Lantern", def(4, 2, 3), palette4, {0x21, 0x03, 0, 0, 0x54, 0x06, 0, 0}},
                  {4, 0, 0, "Ferrule", def(1, 2, 8), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, {0xA5, 0, 0, 0, 0x5A, 0, 0, 0}}};
  state.sendChunk = 3;
  return state;
}

// The units' image operations: the list over a short link, a folder and
// single files through the image dialogs, and a refused file that sends
// nothing and ends the operation as incomplete.
TEST_F(XferDialogTest, UnitsMoveTheirImagesThroughTheImageDialogs) {
  tst::SimCore_t core(Fixture(kUserData));
  const std::shared_ptr<tst::SimImageState_t> images = tst::InstallSimImages(core, TwoImages());
  const tst::SimImageState_t original = *images;
  tst::SimUsbUnit_t usb(core);
  gdx::UsbGps_t unit(usb.GetPath(), gdx::CapabilitiesFinderList_t::Instance());
  std::vector<bio::ImageInfo_t> list{bio::ImageInfo_t{}};
  unit.GetImageList(list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, L"Lantern");
  EXPECT_EQ(list[1].name, L"Ferrule");

  const std::wstring folder = dir.WPath("images");
  std::filesystem::create_directories(folder);
  unit.ReceiveImages(list, folder);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "Lantern.bmp"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "Ferrule.bmp"));
  for (auto& image : images->images) image.pixels.assign(image.pixels.size(), 0xEE);
  unit.SendImages(list, folder);
  for (std::size_t i = 0; i < original.images.size(); ++i) {
    EXPECT_EQ(images->images[i].pixels, original.images[i].pixels) << i;
  }

  const std::wstring file = dir.WPath("one.bmp");
  unit.ReceiveImage(list[1], file);
  images->images[1].pixels.assign(8, 0);
  unit.SendImage(list[1], file);
  EXPECT_EQ(images->images[1].pixels, original.images[1].pixels);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_FALSE(images->protocolError);

  // The 1-bit file does not fit the 4-bit image: told, nothing sent.
  images->images[0].pixels.assign(images->images[0].pixels.size(), 0x77);
  EXPECT_THROW(unit.SendImage(list[0], file), gdx::IncompleteTransfer_t);
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(images->images[0].pixels, std::vector<std::uint8_t>(original.images[0].pixels.size(), 0x77));
}

// The serial unit runs its image dialogs at the chosen rate (the default
// without a panel); a refused send ends as incomplete with the port at 9600.
TEST_F(XferDialogTest, SerialUnitRunsItsImageDialogsOnItsPort) {
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core(Fixture(kUserData));
  tst::PtyUnit_t pty(core);
  tst::AutoAdvance_t advance(clock, pty);
  xfr::SerialDetector_t::Result_t detected;
  detected.portName = pty.GetPortName();
  detected.displayName = L"Kestrelbrook Trail 3";
  for (const auto& [tag, number] : kUserData) detected.protocols.push_back({tag, number});
  {
    gdx::SerialGps_t unit(detected, gdx::CapabilitiesFinderList_t::Instance());
    bio::ImageInfo_t image;
    image.name = L"Lantern";
    EXPECT_THROW(unit.SendImage(image, dir.WPath("none.bmp")), gdx::IncompleteTransfer_t);
    EXPECT_THROW(unit.SendImages({image}, dir.WPath("none")), gdx::IncompleteTransfer_t);
  }
  EXPECT_EQ(boxes.texts.size(), 2u);
  int rates = 0;
  for (const iol::Frame_t& f : core.Received()) rates += f.GetId() == 48;
  EXPECT_EQ(rates, 4);
  EXPECT_EQ(core.GetRate(), 9600u);
  for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// With T001 in its protocols the serial unit lists its images and moves a
// folder of them both ways as large packets, ending at 9600.
TEST_F(XferDialogTest, SerialUnitMovesItsImagesAsLargePackets) {
  tst::ScopedFakeClock_t clock;
  Entries protocols = kUserData;
  protocols.push_back({'T', 1});
  tst::SimCore_t core(Fixture(protocols));
  const std::shared_ptr<tst::SimImageState_t> images = tst::InstallSimImages(core, TwoImages());
  const tst::SimImageState_t original = *images;
  {
    tst::PtyUnit_t pty(core);
    tst::AutoAdvance_t advance(clock, pty);
    xfr::SerialDetector_t::Result_t detected;
    detected.portName = pty.GetPortName();
    detected.displayName = L"Kestrelbrook Trail 3";
    for (const auto& [tag, number] : protocols) detected.protocols.push_back({tag, number});
    gdx::SerialGps_t unit(detected, gdx::CapabilitiesFinderList_t::Instance());
    std::vector<bio::ImageInfo_t> list;
    unit.GetImageList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, L"Ferrule");
    const std::wstring folder = dir.WPath("images");
    std::filesystem::create_directories(folder);
    unit.ReceiveImages(list, folder);
    for (auto& image : images->images) image.pixels.assign(image.pixels.size(), 0xEE);
    unit.SendImages(list, folder);
    for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::size_t i = 0; i < original.images.size(); ++i) {
    EXPECT_EQ(images->images[i].pixels, original.images[i].pixels) << i;
  }
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_FALSE(images->protocolError);
  EXPECT_EQ(core.GetRate(), 9600u);
}

// A one-bit unit (product 48, or 47 that cannot send its screen) with a
// 3 x 2 screen: description, then its two rows.
tst::SimFixture_t ScreenUnit(std::uint16_t productId) {
  using B = std::vector<std::uint8_t>;
  tst::SimFixture_t f = Fixture(kUserData);
  f.productId = productId;
  f.screen = {iol::Frame_t(69, B{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 3, 0, 2, 0}),
              iol::Frame_t(69, B{1, 0, 0, 0, 0, 0, 0x01}), iol::Frame_t(69, B{1, 0, 1, 0, 0, 0, 0x06})};
  return f;
}

// That screen as a DIB, by hand: header, two colours, two bottom-up rows.
const std::vector<std::uint8_t> kScreenInfo{40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                            0xFF, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kScreenPixels{0x60, 0, 0, 0, 0x80, 0, 0, 0};

// The units' screenshot operation: the DIB for a unit that can send its
// screen; for one that cannot, the notice and an incomplete transfer.
TEST_F(XferDialogTest, UsbUnitReceivesItsScreenThroughItsDialog) {
  const gdx::CapabilitiesFinderList_t& finders = gdx::CapabilitiesFinderList_t::Instance();
  {
    tst::SimCore_t core(ScreenUnit(48));
    tst::SimUsbUnit_t usb(core);
    gdx::UsbGps_t unit(usb.GetPath(), finders);
    EXPECT_TRUE(unit.HasCapability(13));
    std::vector<std::uint8_t> info, pixels;
    unit.ReceiveScreenShot(info, pixels);
    EXPECT_EQ(info, kScreenInfo);
    EXPECT_EQ(pixels, kScreenPixels);
    EXPECT_TRUE(boxes.texts.empty());
  }
  tst::SimCore_t core(ScreenUnit(47));
  tst::SimUsbUnit_t usb(core);
  gdx::UsbGps_t unit(usb.GetPath(), finders);
  EXPECT_FALSE(unit.HasCapability(13));
  std::vector<std::uint8_t> info, pixels;
  EXPECT_THROW(unit.ReceiveScreenShot(info, pixels), gdx::IncompleteTransfer_t);
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"Your unit does not support screen download."});
  EXPECT_TRUE(info.empty());
  EXPECT_TRUE(pixels.empty());
}

// The serial unit takes its screen at the chosen rate and ends at 9600.
TEST_F(XferDialogTest, SerialUnitReceivesItsScreenAtTheChosenRate) {
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core(ScreenUnit(48));
  {
    tst::PtyUnit_t pty(core);
    tst::AutoAdvance_t advance(clock, pty);
    xfr::SerialDetector_t::Result_t detected;
    detected.portName = pty.GetPortName();
    detected.displayName = L"Kestrelbrook Trail 3";
    detected.productData = ioa::ProductData_t(48, 320, {L"Kestrelbrook Trail 3"});
    for (const auto& [tag, number] : kUserData) detected.protocols.push_back({tag, number});
    gdx::SerialGps_t unit(detected, gdx::CapabilitiesFinderList_t::Instance());
    EXPECT_TRUE(unit.HasCapability(13));
    std::vector<std::uint8_t> info, pixels;
    unit.ReceiveScreenShot(info, pixels);
    EXPECT_EQ(info, kScreenInfo);
    EXPECT_EQ(pixels, kScreenPixels);
    for (int i = 0; i < 5000 && clock.Waiters() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(boxes.texts.empty());
  std::vector<std::uint32_t> asked;
  for (const iol::Frame_t& f : core.Received()) {
    const std::vector<std::uint8_t>& b = f.GetBytes();
    if (f.GetId() == 48 && b.size() >= 4) asked.push_back(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24);
  }
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{gdx::SerialGps_t::kDefaultRate, 9600}));
  EXPECT_EQ(core.GetRate(), 9600u);
}

}  // namespace
