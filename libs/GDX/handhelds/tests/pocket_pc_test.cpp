// Pocket PC handhelds on the simulated handheld with its navigation
// application: the unit and its chooser, the worker-level send and receive,
// the transfer dialog's worker, the finder and the failure messages.
#include "AFX_Resources.h"
#include "Body.h"
#include "GDB_Database.h"
#include "GDB_WaypointCategoryNames.h"
#include "GDX_Capabilities.h"
#include "GDX_DeviceSettings.h"
#include "GDX_GpsXferThread.h"
#include "GDX_PocketPD.h"
#include "GDX_PpdProgressThread.h"
#include "GDX_PpdXferThread.h"
#include "GDX_WindowsMobile.h"
#include "GdxFileTest.h"
#include "IOG_Exception.h"
#include "OkPresser.h"
#include "PPD_SettingsDialog.h"
#include "QuietDialogs.h"
#include "ScriptedMessageBox.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "TempDir.h"
#include "THR_Event.h"
#include "WIN_Path.h"
#include "rapi.h"
#include "zel.h"

#include <gtest/gtest.h>

#include <thread>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using iog_test::Body;
using iog_test::Bytes;

class Boxes_t : public tui::MessageBoxIntf_t {
 public:
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    texts.push_back(text);
    types.push_back(type);
    return 1;
  }
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t help) override { Ask(text, type, help); }
  std::vector<std::wstring> texts;
  std::vector<std::uint32_t> types;
};

class Progress_t : public gdxtest::QuietProgress_t {
 public:
  void SetItemText(int item, const std::wstring& text) override {
    if (item == tui::kFirstLineId && !text.empty()) phases.push_back(text);
  }
  void Close() override { ++closed; }
  std::vector<std::wstring> phases;
  int closed = 0;
};

// A D110 waypoint record as the application keeps it: the body, then zeros.
Bytes WaypointRecord(const std::string& name, float depth) {
  Body b;
  b.U8(1).U8(0).U8(0).U8(0x80).U16(18).U16(0).I32(0).I32(-1).Repeat(0xFF, 8).Pos(0x10000000, -0x20000000);
  b.Unknown().F32(depth).Unknown().Fixed("", 4).U32(0).Unknown().U32(0xFFFFFFFF).U16(0).Str(name).Repeat(0, 5);
  Bytes bytes = b;
  bytes.resize(324);
  return bytes;
}

rapi::SimulatedZel_t::Track_t TrackRecord(const std::string& name, std::uint32_t points,
                                          const std::vector<std::uint32_t>& segmentStarts) {
  rapi::SimulatedZel_t::Track_t track;
  Body head;
  head.U8(1).U8(3).U16(0).U32(points).Str(name);
  std::copy(head.bytes.begin(), head.bytes.end(), track.record.begin());
  for (std::uint32_t i = 0; i < points; ++i) {
    Body p;
    const bool starts = std::find(segmentStarts.begin(), segmentStarts.end(), i) != segmentStarts.end();
    p.Pos(0x1000000 + static_cast<std::int32_t>(i), 0x2000000).U32(1000 + i).Unknown().Unknown().U8(starts ? 1 : 0);
    p.Repeat(0, 3);
    std::array<std::uint8_t, 24> point{};
    std::copy(p.bytes.begin(), p.bytes.end(), point.begin());
    track.points.push_back(point);
  }
  return track;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The track keeps its points in stored segments of 100.
gdb::Track_t Points(std::uint32_t count) {
  gdb::Track_t track;
  for (std::uint32_t i = 0; i < count; ++i) {
    track.AddPoint(gdb::Trackpoint_t(geo::Position_t(static_cast<std::int32_t>(i) * 100, 5000)));
  }
  return track;
}

// A handheld with the application (API 110): map storage "Main Memory",
// POI storage "Card", connected for the test's life.
class PocketPc : public ::testing::Test {
 protected:
  PocketPc()
      : hh(std::make_shared<rapi::SimulatedHandheld_t>(dir.Path() / "handhelds" / "Kelo Pocket 2")),
        zel(std::make_shared<rapi::SimulatedZel_t>(110)) {
    ui::Application_t::Ensure(L"Zirareroz");
    afx::InstallResourceLoader();
    fs::create_directories(hh->GetFolder() / "Storage");
    zel->description = "Kelo Pocket 2";
    zel->unitId = 4711;
    zel->protocols = {{'A', 100}, {'D', 108}, {'A', 400}, {'D', 403}};
    zel->locations = {{0, 1, 30000000, 10000000, L"Main Memory", L"\\Maps", {}},
                      {0, 2, 0, 500000, L"Card", L"\\Card\\POI", {}}};
    hh->SetApplication(zel);
    rapi::SetHandheldForTesting(hh);
    gdx::DeviceSettings_t::Instance().GetPpdLocation().Set(L"");
    host.Create({});
  }
  ~PocketPc() override {
    gdx::SetMapImageBuilder(nullptr);
    rapi::SetHandheldForTesting(nullptr);
  }

  std::vector<std::wstring> Calls(const std::wstring& function) const {
    std::vector<std::wstring> sizes;
    for (const auto& call : zel->calls)
      if (call.function == function) sizes.push_back(std::to_wstring(call.request.size()));
    return sizes;
  }
  std::size_t Count(const std::wstring& function) const { return Calls(function).size(); }
  // The point counts of the PutTrackPoints or GetTrackPoints calls.
  std::wstring Chunks(const std::wstring& function, std::size_t at) const {
    std::wstring text;
    for (const auto& call : zel->calls)
      if (call.function == function) text += (text.empty() ? L"" : L",") + std::to_wstring(U32At(call.request, at));
    return text;
  }

  static gdb::Database_t Data() {
    gdb::Database_t data(L"WPT", 10);
    gdb::Waypoint_t at;
    at.SetPosition(geo::Position_t(1000, 2000));
    data.InsertWaypoint(gdb::WaypointId_t(L"ALPHA"), at);
    data.InsertWaypoint(gdb::WaypointId_t(L"BRAVO"), at);
    data.InsertWaypoint(gdb::WaypointId_t(L"CITY", static_cast<gdb::WaypointType_t::Type_t>(8), L"", 0, 0xFFFFFFFF,
                                          gdb::SubclassBytes_t(8, 0xFF), 0, 0xFFFFFFFF),
                        at);
    data.InsertTrack(gdb::TrackId_t(L"LONG"), Points(1234));
    data.InsertTrack(gdb::TrackId_t(L"SHORT"), Points(3));
    return data;
  }

  tst::TempDir_t dir;
  std::shared_ptr<rapi::SimulatedHandheld_t> hh;
  std::shared_ptr<rapi::SimulatedZel_t> zel;
  ui::Dialog_t host{9401};
  Boxes_t boxes;
  Progress_t dialog;
  thr::Event_t cancel{true, false};
};

}  // namespace

TEST_F(PocketPc, UnitOfEachApiVersion) {
  {
    gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
    EXPECT_EQ(unit.GetName(), L"Kelo Pocket 2");
    EXPECT_EQ(gdxtest::Text(unit.GetCapabilities()), L"{2,6}");
    EXPECT_EQ(unit.GetUnitId(), 4711u);
    EXPECT_TRUE(unit.SupportsCapabilities({3, 24}));
    EXPECT_FALSE(unit.SupportsCapabilities({2, 3, 4}));
    EXPECT_TRUE(unit.HasNoStorageLocations());
    EXPECT_FALSE(unit.GetMapCapacity().IsSet());
  }
  zel->apiVersion = 100;
  {
    gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
    EXPECT_EQ(unit.GetName(), L"Daviza Zel");
    EXPECT_EQ(gdxtest::Text(unit.GetCapabilities()), L"{0,2,4,5,6,8,9,23}");
  }
  zel->apiVersion = 120;
  EXPECT_THROW(gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance()), ppd::UnknownApiVersion_t);
}

TEST_F(PocketPc, ChooserOfEachKindAndTheMapCapacity) {
  zel->locations.push_back({0, 1, 1000000, 3000000, L"SD Maps", L"\\SD\\Maps", {}});
  gdx::DeviceSettings_t::Instance().GetPpdLocation().Set(L"SD Maps");
  gdx::PocketPD_t poi(gdx::CapabilitiesFinderList_t::Instance());
  ui::Dialog_t* panel = poi.CreateSettingsWindow({24}, host);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel, poi.CreateSettingsWindow({0}, host));
  EXPECT_EQ(Count(L"GetStorageLocations"), 1u);  // read once per unit
  ASSERT_EQ(poi.GetLocationList()->GetLocations().size(), 1u);
  EXPECT_EQ(poi.GetLocationList()->GetLocations()[0].GetName(), L"Card");
  EXPECT_EQ(poi.GetLocationList()->GetDialog()->GetSizeHeading(), L"Free Space");
  EXPECT_FALSE(poi.HasNoStorageLocations());

  // Map storage: used space for a receive; the remembered one is chosen,
  // and its capacity counts the set it replaces.
  gdx::PocketPD_t maps(gdx::CapabilitiesFinderList_t::Instance());
  ppd::SettingsDialog_t* chooser = dynamic_cast<ppd::SettingsDialog_t*>(maps.CreateSettingsWindow({5}, host));
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->GetSizeHeading(), L"Used Space");
  EXPECT_EQ(maps.GetLocationList()->GetLocations().size(), 2u);
  maps.UpdateSettingsWindow(gdx::DataKindSet_t{gdx::KindMapSet}, host);
  EXPECT_TRUE(chooser->IsListEnabled());
  EXPECT_EQ(maps.GetMapCapacity().Get(), 4000000u);
  maps.UpdateSettingsWindow(gdx::DataKindSet_t{gdx::KindWaypoints}, host);
  EXPECT_FALSE(chooser->IsListEnabled());
}

// The locations are read ahead, off the window's thread, as the device
// search does: the chooser made afterwards reads nothing more.
TEST_F(PocketPc, APreparedChooserReadsTheHandheldNoMore) {
  gdx::PocketPD_t poi(gdx::CapabilitiesFinderList_t::Instance());
  std::thread([&] { poi.PrepareSettingsWindow({24}); }).join();
  EXPECT_EQ(Count(L"GetStorageLocations"), 1u);
  ASSERT_NE(poi.CreateSettingsWindow({24}, host), nullptr);
  EXPECT_EQ(Count(L"GetStorageLocations"), 1u);
  ASSERT_EQ(poi.GetLocationList()->GetLocations().size(), 1u);
  EXPECT_EQ(poi.GetLocationList()->GetLocations()[0].GetName(), L"Card");
  EXPECT_FALSE(poi.HasNoStorageLocations());
}

// Waypoints of type 0 one record each, then the categories; tracks in
// calls of at most 500 points, the first point alone starting a segment.
// Then back again through the worker-level receive.
TEST_F(PocketPc, UserDataOutAndBack) {
  std::vector<std::wstring> names;
  gdb::WaypointCategoryNames_t::Instance().GetNames(names);
  gdb::WaypointCategoryNames_t::Instance().SetName(0, L"Fuel");
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  const gdb::Database_t data = Data();
  unit.Send(data, gdx::DataKindSet_t{gdx::KindWaypoints, gdx::KindTracks}, dialog, boxes, cancel);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(Count(L"PutWaypoint"), 2u);
  EXPECT_EQ(Calls(L"PutWaypointCategories"), std::vector<std::wstring>{L"272"});
  EXPECT_EQ(Count(L"PutTrack"), 2u);
  EXPECT_EQ(Chunks(L"PutTrackPoints", 4), L"500,500,234,3");
  ASSERT_EQ(zel->tracks.size(), 2u);
  ASSERT_EQ(zel->tracks[0].points.size(), 1234u);
  std::size_t starts = 0;
  for (const auto& point : zel->tracks[0].points) starts += point[20] != 0 ? 1 : 0;
  EXPECT_EQ(starts, 1u);
  EXPECT_NE(zel->tracks[0].points[0][20], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(zel->categories.data())), "Fuel");

  zel->calls.clear();
  std::unique_ptr<gdb::Database_t> back(
      unit.Receive(gdx::DataKindSet_t{gdx::KindWaypoints, gdx::KindTracks}, dialog, boxes, cancel));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetWaypoints().size(), 2u);
  EXPECT_NE(back->FindWaypoint(gdb::WaypointId_t(L"ALPHA")), back->GetWaypoints().end());
  ASSERT_EQ(back->GetTracks().size(), 2u);
  EXPECT_EQ(back->GetTracks().begin()->first.GetName(), L"LONG");
  EXPECT_EQ(back->GetTracks().begin()->second.GetSummary().GetPointCount(), 1234u);
  EXPECT_EQ(Chunks(L"GetTrackPoints", 8), L"500,500,234,3");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(PocketPc, RefusalsStopOnlyWhatTheyConcern) {
  zel->refuseWaypointsFrom = 1;
  zel->refuseTracks = true;
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  unit.Send(Data(), gdx::DataKindSet_t{gdx::KindWaypoints, gdx::KindTracks}, dialog, boxes, cancel);
  EXPECT_EQ(Count(L"PutWaypoint"), 2u);  // the second is refused, the third never sent
  EXPECT_EQ(Count(L"PutWaypointCategories"), 1u);
  EXPECT_EQ(Count(L"PutTrack"), 2u);
  EXPECT_EQ(Count(L"PutTrackPoints"), 0u);  // no handle, no points
  EXPECT_TRUE(boxes.texts.empty());

  // A cancel ends the send quietly.
  cancel.Set();
  zel->calls.clear();
  unit.Send(Data(), gdx::DataKindSet_t{gdx::KindWaypoints}, dialog, boxes, cancel);
  EXPECT_EQ(Count(L"PutWaypoint"), 0u);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(dialog.closed, 0);
}

// Hand-made records: equal names keep the first, depth is dropped, a
// track's segments become tracks of their own, a broken map list leaves no
// maps, and nothing at all is told by the kinds asked for.
TEST_F(PocketPc, ReceiveFromHandMadeRecords) {
  zel->waypoints = {WaypointRecord("WELL  ", 12.5f), WaypointRecord("WELL", 1.0f), WaypointRecord("BARN", 2.0f)};
  zel->answerSize.clear();
  zel->tracks = {TrackRecord("RIDE", 700, {0, 400})};
  Bytes maps;
  // A bare stream of the oldest layout: one map entry.
  Body entry;
  entry.U32(1).U32(2).Str("").Str("Alps").Str("");
  maps = Body().U8('L').U16(static_cast<std::uint32_t>(entry.bytes.size())).Raw(entry.bytes);
  zel->locations[0].mapList = maps;
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  ASSERT_NE(unit.CreateSettingsWindow({5}, host), nullptr);

  std::unique_ptr<gdb::Database_t> got(unit.Receive(gdx::AllDataKinds(), dialog, boxes, cancel));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->GetMaps().size(), 1u);
  ASSERT_EQ(got->GetWaypoints().size(), 2u);
  const auto well = got->FindWaypoint(gdb::WaypointId_t(L"WELL"));
  ASSERT_NE(well, got->GetWaypoints().end());
  EXPECT_EQ(well->first.GetName(), L"WELL");
  EXPECT_FALSE(well->second.GetDepth().IsSet());
  ASSERT_EQ(got->GetTracks().size(), 2u);
  EXPECT_EQ(got->GetTracks().begin()->first.GetName(), L"RIDE");
  EXPECT_EQ(got->GetTracks().begin()->second.GetSummary().GetPointCount(), 400u);
  EXPECT_EQ(std::next(got->GetTracks().begin())->second.GetSummary().GetPointCount(), 300u);
  EXPECT_EQ(Chunks(L"GetTrackPoints", 8), L"500,200");
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetPpdLocation().Get(), L"Main Memory");

  // The list breaks off inside its record: no maps, the rest as usual.
  zel->locations[0].mapList.pop_back();
  got.reset(unit.Receive(gdx::AllDataKinds(), dialog, boxes, cancel));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->GetMaps().empty());
  EXPECT_EQ(got->GetWaypoints().size(), 2u);
  EXPECT_TRUE(boxes.texts.empty());

  // A track description answered short: skipped; with the broken map list
  // nothing of the kinds asked for is left.
  zel->answerSize[L"GetTrackDescription"] = 59;
  EXPECT_THROW(unit.Receive(gdx::DataKindSet_t{gdx::KindMapSet, gdx::KindTracks}, dialog, boxes, cancel),
               glo::ExitThread_t);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], L"The selected device has no maps or tracks on it.");
  EXPECT_EQ(dialog.closed, 1);

  // Proximity waypoints alone bring nothing and have no word to tell it
  // with: the receive ends without a notice, here and in the dialog.
  EXPECT_THROW(unit.Receive(gdx::DataKindSet_t{gdx::KindProximityWaypoints}, dialog, boxes, cancel),
               glo::ExitThread_t);
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(dialog.closed, 2);
  tst::ScriptedMessageBox_t shown;
  EXPECT_THROW(unit.ReceiveWithDialog(gdx::DataKindSet_t{gdx::KindProximityWaypoints}), gdx::IncompleteTransfer_t);
  EXPECT_TRUE(shown.Shown().empty());
}

// 8409 reaches the user through the box given, also without any chooser.
TEST_F(PocketPc, MapsWithoutALocationAreIncomplete) {
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  EXPECT_THROW(unit.Receive(gdx::DataKindSet_t{gdx::KindMapSet}, dialog, boxes, cancel), gdx::IncompleteTransfer_t);
  zel->locations.clear();
  ASSERT_NE(unit.CreateSettingsWindow({5}, host), nullptr);
  EXPECT_THROW(unit.Send(Data(), gdx::DataKindSet_t{gdx::KindMapSet}, dialog, boxes, cancel),
               gdx::IncompleteTransfer_t);
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[1], L"Your Kelo Pocket 2 has no map storage locations.");
  EXPECT_TRUE(zel->writes.empty());

  tst::ScriptedMessageBox_t shown;
  EXPECT_THROW(unit.SendWithDialog(Data(), gdx::DataKindSet_t{gdx::KindMapSet}), gdx::IncompleteTransfer_t);
  ASSERT_EQ(shown.Shown().size(), 1u);
  EXPECT_EQ(shown.Shown()[0].text, L"Your Kelo Pocket 2 has no map storage locations.");
}

// Each handheld failure has its message, an error icon and the dialog's
// end; a communications error restarts the connection at its next use.
TEST_F(PocketPc, FailureMessagesAndRestart) {
  const ppd::ConnectionPtr_t use;
  struct Case_t {
    std::function<void()> raise;
    std::wstring text;
    std::uint32_t icon;
  };
  const std::vector<Case_t> cases{
      {[] { throw ppd::InitializationError_t(GLO_HERE, L"Pocket PC"); },
       L"Can not find the Pocket PC.\nPlease be sure the device is in its cradle or connected to the PC.", 0x10},
      {[] { throw ppd::UnknownApiVersion_t(GLO_HERE, 120); }, L"The Kelo Pocket 2 is not compatible", 0x10},
      {[] { throw iog::InvalidUserData_t(2, "RIDE", GLO_HERE); },
       L"An invalid track was received from the GPS.\n\nIf your GPS allows it, delete the track named \"RIDE\" from "
       L"your GPS and perform the transfer again.",
       0x30},
      {[] { throw ppd::Error_t(GLO_HERE, 31); }, L"A communications error has occurred with the Kelo Pocket 2.\n",
       0x10},
  };
  ppd::GetConnection().SetDeviceName(L"Kelo Pocket 2");
  for (const Case_t& c : cases) {
    boxes.texts.clear();
    boxes.types.clear();
    try {
      c.raise();
    } catch (...) {
      gdx::HandlePpdXferErrors(boxes, dialog);
    }
    ASSERT_EQ(boxes.texts.size(), 1u) << boxes.texts.size();
    EXPECT_EQ(boxes.texts[0].substr(0, c.text.size()), c.text);
    EXPECT_EQ(boxes.types[0], c.icon);
  }
  EXPECT_EQ(dialog.closed, 4);
  EXPECT_TRUE(ppd::GetConnection().GetRestart());
  // Anything else goes on down the worker's chain.
  try {
    throw glo::FileError_t(GLO_HERE, L"/x");
  } catch (...) {
    EXPECT_THROW(gdx::HandlePpdXferErrors(boxes, dialog), glo::FileError_t);
  }

  // The unit's own send tells 8216 and ends the worker.
  zel->failing[L"PutWaypoint"] = 5;
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  boxes.texts.clear();
  EXPECT_THROW(unit.Send(Data(), gdx::DataKindSet_t{gdx::KindWaypoints}, dialog, boxes, cancel), glo::ExitThread_t);
  EXPECT_EQ(boxes.texts, std::vector<std::wstring>{L"A communications error has occurred with the Kelo Pocket 2.\n"});
  EXPECT_EQ(dialog.closed, 5);
}

// Through the dialog's worker: the map set is built with the location's
// free plus used space and written in blocks of 5120 bytes; waypoints and
// tracks go out and come back.
TEST_F(PocketPc, TransferDialogMapSetAndUserData) {
  std::uint64_t capacity = 0;
  gdx::SetMapImageBuilder([&capacity](const gdx::MapImageRequest_t& request) {
    capacity = request.capacity.Get();
    request.beforeIndexFiles();
    request.beforeTrafficFiles();
    request.beforeImage();
    std::ofstream(win::FileSystemPath(request.path), std::ios::binary) << std::string(12000, 'm');
  });
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  ASSERT_NE(unit.CreateSettingsWindow({0}, host), nullptr);
  {
    const gdxtest::OkPresser_t presser;
    unit.SendWithDialog(Data(), gdx::DataKindSet_t{gdx::KindMapSet, gdx::KindWaypoints, gdx::KindTracks});
  }
  EXPECT_EQ(capacity, 40000000u);
  ASSERT_EQ(zel->writes.size(), 1u);
  EXPECT_EQ(zel->writes[0].announced, 12000u);
  EXPECT_EQ(zel->writes[0].blocks, (std::vector<std::uint32_t>{5120, 5120, 1760}));
  EXPECT_EQ(zel->writes[0].bytes, std::vector<std::uint8_t>(12000, 'm'));
  EXPECT_TRUE(zel->writes[0].released);
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetPpdLocation().Get(), L"Main Memory");
  EXPECT_EQ(zel->waypoints.size(), 2u);
  EXPECT_EQ(zel->tracks.size(), 2u);

  gdb::Database_t* back = nullptr;
  {
    const gdxtest::OkPresser_t presser;
    back = &unit.ReceiveWithDialog(gdx::DataKindSet_t{gdx::KindWaypoints, gdx::KindTracks});
  }
  EXPECT_EQ(back->GetWaypoints().size(), 2u);
  ASSERT_EQ(back->GetTracks().size(), 2u);
  EXPECT_EQ(back->GetTracks().begin()->second.GetSummary().GetPointCount(), 1234u);

  // No kinds: the handheld is asked who it is, then the dialog just closes.
  zel->calls.clear();
  EXPECT_THROW(unit.ReceiveWithDialog({}), gdx::IncompleteTransfer_t);
  EXPECT_EQ(Count(L"GetZelRAPIVersion"), 1u);
  EXPECT_EQ(Count(L"GetWaypointCount"), 0u);
}

TEST_F(PocketPc, ProgressThreadPhaseTexts) {
  auto progress = std::make_shared<ioa::Progress_t>(0, ioa::ePhaseStart);
  Progress_t lines;
  const dio::UIAccessPoint_t none(ui::Window_t(), 0, thr::Event_t(true, false));
  for (const auto& [direction, phase, text] : std::vector<std::tuple<int, ioa::Phase_t, std::wstring>>{
           {0, ioa::ePhaseCategories, L"Sending waypoint category names..."},
           {1, ioa::ePhaseCategories, L"Receiving waypoint category names..."},
           {0, ioa::ePhaseData, L"Sending map set..."},
           {1, ioa::ePhaseTracks, L"Receiving tracks..."},
           {0, ioa::ePhaseBuildTrafficFiles, L"Building traffic files..."}}) {
    gdx::PpdProgressThread_t thread(none, *progress, lines, direction);
    progress->SetPhase(phase, 0);
    thread.ShowPhase();
    EXPECT_EQ(lines.phases.back(), text);
  }
  gdx::PpdProgressThread_t thread(none, *progress, lines, 0);
  progress->SetPhase(ioa::ePhaseFinishing13, 0);
  EXPECT_THROW(thread.ShowPhase(), glo::Assert_t);
}

TEST_F(PocketPc, FinderListsThePocketPcOrTellsAnUnknownVersion) {
  std::vector<gdx::Device_t*> found;
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  ASSERT_EQ(found.size(), 1u);
  const std::unique_ptr<gdx::Device_t> unit(found.front());
  EXPECT_NE(dynamic_cast<gdx::PocketPD_t*>(unit.get()), nullptr);
  EXPECT_EQ(unit->GetName(), L"Kelo Pocket 2");

  zel->apiVersion = 120;
  tst::ScriptedMessageBox_t shown;
  found.clear();
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(shown.Shown().size(), 1u);
  EXPECT_EQ(shown.Shown()[0].text.find(L"The Kelo Pocket 2 is not compatible"), 0u);

  // Without the application nothing is found, silently.
  hh->SetApplication(nullptr);
  gdx::WindowsMobileDeviceFinder_t().Find(found);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(shown.Shown().size(), 1u);
}

// A cancel once the location is open for the set: no message, no block
// written, and the write is left unfinished rather than ended.
TEST_F(PocketPc, CancelDuringTheMapSetWriteAbandonsIt) {
  gdx::SetMapImageBuilder([](const gdx::MapImageRequest_t& request) {
    std::ofstream(win::FileSystemPath(request.path), std::ios::binary) << std::string(12000, 'm');
    ui::CallOnUiThread([] { ui::GetActiveOwner().PostMessage(ui::WM_COMMAND, ui::MakeWParam(ui::IDCANCEL, 0), 0); });
    const std::vector<thr::Event_t> cancel{request.terminate};
    ASSERT_EQ(thr::WaitAny(cancel, 20000), 0u);
  });
  gdx::PocketPD_t unit(gdx::CapabilitiesFinderList_t::Instance());
  ASSERT_NE(unit.CreateSettingsWindow({0}, host), nullptr);
  tst::ScriptedMessageBox_t shown;
  EXPECT_THROW(unit.SendWithDialog(Data(), gdx::DataKindSet_t{gdx::KindMapSet}), gdx::IncompleteTransfer_t);
  // The worker may still be unwinding when the dialog has gone.
  for (int i = 0; i < 2000 && (zel->writes.empty() || ppd::GetConnection().GetUseCount() > 1); ++i)
    thr::Event_t(true, false).Wait(1);
  ASSERT_EQ(zel->writes.size(), 1u);
  EXPECT_TRUE(zel->writes[0].blocks.empty());
  EXPECT_FALSE(zel->writes[0].released);
  EXPECT_TRUE(shown.Shown().empty());
}
