// GPS units on the link protocol against the simulated unit: the shared
// unit on an in-memory link, the serial unit on a pseudo-terminal, the USB
// unit on the simulated USB front, and their finders.
#include "AFX_Resources.h"
#include "FakeClock.h"
#include "GDB_Database.h"
#include "GDX_Capabilities.h"
#include "GDX_DeviceDialog.h"
#include "GDX_DeviceSettings.h"
#include "GDX_FinderTypes.h"
#include "GDX_GpsUnit.h"
#include "GDX_SerialGps.h"
#include "GDX_UsbGps.h"
#include "IOA_Packet.h"
#include "IOG_Channel.h"
#include "IOG_Exception.h"
#include "BIN_memstream.h"
#include "IOL_Exception.h"
#include "IOS_SerialLink.h"
#include "IOU_Exception.h"
#include "IOU_FindDevices.h"
#include "MemLink.h"
#include "PtyUnit.h"
#include "QuietDialogs.h"
#include "SPO_SerialSettings.h"
#include "ScriptedMessageBox.h"
#include "SimUsbUnit.h"
#include "TUI_MessageBox.h"
#include "TUI_ProgressDlgIntf.h"
#include "WIN_RegKey.h"
#include "ui.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes_t = std::vector<std::uint8_t>;

// Message boxes of a worker: records them and answers from a script.
class Boxes_t : public tui::MessageBoxIntf_t {
 public:
  struct Box_t {
    std::wstring text;
    std::uint32_t type;
  };
  // Records the box before answering, so a test can check the question as well as its effect.
  int Ask(const std::wstring& text, std::uint32_t type, std::uint32_t) override {
    boxes.push_back({text, type});
    return answer;
  }
  void Show(const std::wstring& text, std::uint32_t type, std::uint32_t) override { boxes.push_back({text, type}); }
  std::vector<Box_t> boxes;
  int answer = 6;  // Yes
};

class Dialog_t : public gdxtest::QuietProgress_t {
 public:
  void SetItemText(int item, const std::wstring& text) override { texts.push_back(std::to_wstring(item) + L":" + text); }
  void SetTitle(const std::wstring& text) override { titles.push_back(text); }
  void Finished() override { ++finished; }
  // Whether the first line ever read text.
  bool Showed(const std::wstring& text) const {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  std::vector<std::wstring> texts;
  std::vector<std::wstring> titles;
  int finished = 0;
};

// A link whose every send fails with the given error.
class FailingLink_t : public iol::Link_t {
 public:
  // The callback is expected to throw. If it returned, a send would pass as done and a receive
  // would leave its frame unfilled.
  FailingLink_t(const thr::Event_t& terminate, std::function<void()> fail) : iol::Link_t(terminate), m_fail(fail) {}
  void ReceiveFrame(iol::Frame_t&, std::int32_t) override { m_fail(); }
  void SendFrame(const iol::Frame_t&, std::int32_t) override { m_fail(); }
  using iol::Link_t::ReceiveFrame;

 private:
  std::function<void()> m_fail;
};

// The shared unit over an in-memory link to the simulated core.
class MemGps_t : public gdx::Gps_t {
 public:
  // The simulated core is held by reference and must outlive the unit. The product id is a
  // parameter because some capabilities depend on it alone.
  MemGps_t(tst::SimCore_t& core, const ioa::Protocols_t& protocols, std::uint16_t productId = 0x0F31)
      : m_core(core) {
    Initialize(protocols, ioa::ProductData_t(productId, 320, {L"Quellmark Rover 7 Software"}),
               gdx::CapabilitiesFinderList_t::Instance());
  }
  const std::wstring& GetName() const override { return m_name; }
  const std::wstring& GetPortName() const override { return m_name; }
  std::unique_ptr<iol::Link_t> OpenLink(const thr::Event_t& terminate) override {
    // Counted before the failure check, so links that are made to fail count too.
    ++linksOpened;
    // Looked at on each opening, so a test can set the failure after building the unit and it
    // takes effect from the next link.
    if (failure) return std::make_unique<FailingLink_t>(terminate, failure);
    return std::make_unique<tst::MemLink_t>(terminate, m_core);
  }
  LinkOpener_t GetLinkOpener() const override {
    // OpenLink counts and so is not const, hence the cast. The opener captures the unit itself and
    // must not outlive it.
    return [this](const thr::Event_t& terminate) { return const_cast<MemGps_t*>(this)->OpenLink(terminate); };
  }
  std::function<void()> failure;
  int linksOpened = 0;

 private:
  tst::SimCore_t& m_core;
  std::wstring m_name = L"Rover";
};

// Order and duplicates are kept, because the place of a D entry tells which protocol it belongs
// to.
std::vector<std::pair<char, std::uint16_t>> Pairs(const ioa::Protocols_t& protocols) {
  std::vector<std::pair<char, std::uint16_t>> pairs;
  for (const ioa::ProtocolEntry_t& e : protocols) pairs.emplace_back(e.tag, e.number);
  return pairs;
}

// D202 and the second D108 are the route header and waypoint types of A200. There is no A400 and
// no A900, so tests can ask for proximity waypoints and maps as kinds this unit cannot move.
const ioa::Protocols_t kWaypointsRoutesTracks = {{'L', 1}, {'A', 10},  {'A', 100}, {'D', 108}, {'A', 200},
                                                 {'D', 202}, {'D', 108}, {'A', 300}, {'D', 300}};

tst::SimFixture_t Fixture(const ioa::Protocols_t& protocols) {
  tst::SimFixture_t f;
  f.protocols = Pairs(protocols);
  return f;
}

// Region information body as the unit sends it (region, maximum maps, size, status).
Bytes_t RegionInfo(std::uint16_t region, std::uint16_t maps, std::uint32_t size, int status) {
  // Numbers go low byte first: region 3 with 12 maps starts 03 00 0C 00.
  Bytes_t b{static_cast<std::uint8_t>(region), static_cast<std::uint8_t>(region >> 8), static_cast<std::uint8_t>(maps),
            static_cast<std::uint8_t>(maps >> 8)};
  // Four bytes, lowest first: 0xFFFFFFF0 becomes F0 FF FF FF.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  // A negative status leaves the byte out, giving a body of 8 bytes instead of 9.
  if (status >= 0) b.push_back(static_cast<std::uint8_t>(status));
  return b;
}

// ---- the shared unit ----

TEST(GpsUnit, CapabilitiesFromProductAndProtocols) {
  struct Case_t {
    std::uint16_t productId;
    bool avd;         // 16: product id in the unit-id table
    bool screenshot;  // 13: product can send its screen
  };
  // 22 has only the first capability, 49 and 365 only the second, 48 both. 366, next to 365, has
  // neither, which pins the upper end.
  const Case_t cases[] = {{22, true, false}, {48, true, true}, {49, false, true}, {365, false, true},
                          {1, false, false}, {366, false, false}};
  tst::SimCore_t core;
  for (const Case_t& c : cases) {
    const MemGps_t unit(core, kWaypointsRoutesTracks, c.productId);
    std::set<int> fromProtocols;
    // The expected set starts from what the finders derive from the same protocols, so the test
    // checks only what the product id adds, plus CapMakerUnit, which is expected for each product
    // here.
    gdx::CapabilitiesFinderList_t::Instance().Find(gdx::ProtocolArray_t(kWaypointsRoutesTracks), fromProtocols);
    std::set<int> expected = fromProtocols;
    if (c.avd) expected.insert(gdx::CapA901);
    if (c.screenshot) expected.insert(gdx::CapScreenShots);
    expected.insert(gdx::CapMakerUnit);
    EXPECT_EQ(unit.GetCapabilities(), expected) << c.productId;
    EXPECT_EQ(unit.GetProductData().GetProductId(), c.productId);
    EXPECT_EQ(unit.GetProductData().GetDescriptions().at(0), L"Quellmark Rover 7 Software");
  }
}

TEST(GpsUnit, TransferableKindsListWhatTheUnitCannotMove) {
  struct Case_t {
    ioa::Protocols_t protocols;
    gdx::DataKindSet_t requested;
    bool receiving;
    gdx::DataKindSet_t result;
    std::wstring listed;  // the items of the message, empty for no message
  };
  const ioa::Protocols_t withProximity = {{'A', 100}, {'D', 108}, {'A', 400}, {'D', 108}, {'A', 900}};
  // The kinds are 0 maps, 1 waypoints, 2 proximity waypoints, 3 routes and 4 tracks. In the second
  // row 0 and 2 are refused, and the message numbers them 1 and 2 by their place in the list, not
  // by their kind. In the last row A900 and A400 let both through, while routes and tracks are
  // refused.
  const Case_t cases[] = {
      {kWaypointsRoutesTracks, {1, 3, 4}, false, {1, 3, 4}, L""},
      {kWaypointsRoutesTracks, {0, 1, 2}, false, {1}, L"1. Maps\n2. Proximity Waypoint Information\n"},
      // Receiving, proximity waypoints come with the waypoints or not at all.
      {kWaypointsRoutesTracks, {1, 2}, true, {1}, L""},
      {kWaypointsRoutesTracks, {0, 2}, true, {}, L"1. Maps\n"},
      {withProximity, {0, 1, 2, 3, 4}, false, {0, 1, 2}, L"1. Routes\n2. Tracks\n"},
  };
  for (const Case_t& c : cases) {
    // A fresh core for each case, since the channel learns the protocols from the simulated unit
    // rather than from the test.
    tst::SimCore_t core(Fixture(c.protocols));
    thr::Event_t terminate(true, false);
    tst::MemLink_t link(terminate, core);
    const ioa::Channel_t channel(link);
    Boxes_t boxes;
    EXPECT_EQ(gdx::GetTransferableKinds(c.requested, boxes, c.receiving, channel), c.result);
    if (c.listed.empty()) {
      EXPECT_TRUE(boxes.boxes.empty());
    } else {
      // All refused kinds share one box instead of getting one each.
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].type, 0x30u);
      EXPECT_EQ(boxes.boxes[0].text,
                L"The following items cannot be transferred:\n\n" + c.listed +
                    L"\nEither the GPS does not support the items or Zirareroz needs\nto be upgraded.\n\n"
                    L"Press OK to transfer the other items you selected (if any).\n");
    }
  }
}

TEST(GpsUnit, MapRegionStatusDecidesWhetherMapsMayGo) {
  struct Case_t {
    ioa::KvexRgnInfo_t::Status_t status;
    bool skipQuestion;
    int answer;
    bool proceed;
    std::wstring startOfBox;  // empty: no box
    std::uint32_t type;
  };
  // skipQuestion drops only the erase question: a unit without map transfer still gets its box,
  // while a preprogrammed one proceeds without a box even though the scripted answer is 7. With
  // the question shown, 6 proceeds and 7 does not.
  const Case_t cases[] = {
      {ioa::KvexRgnInfo_t::eReady, false, 6, true, L"", 0},
      {ioa::KvexRgnInfo_t::eNoMapTransfer, true, 6, false, L"Your GPS does not support map transfer.", 0x30},
      {ioa::KvexRgnInfo_t::eNoMapTransfer2, false, 6, false, L"Your GPS does not support map transfer.", 0x30},
      {ioa::KvexRgnInfo_t::eNoMapMemory, false, 6, false, L"The required memory for storing maps is missing", 0x30},
      {ioa::KvexRgnInfo_t::ePreprogrammed, false, 6, true, L"You are about to erase map data", 0x134},
      {ioa::KvexRgnInfo_t::ePreprogrammed, false, 7, false, L"You are about to erase map data", 0x134},
      {ioa::KvexRgnInfo_t::ePreprogrammed, true, 7, true, L"", 0},
  };
  for (const Case_t& c : cases) {
    Boxes_t boxes;
    boxes.answer = c.answer;
    EXPECT_EQ(gdx::CheckMapRegionStatus(ioa::KvexRgnInfo_t(1, 10, 1000, c.status), c.skipQuestion, boxes), c.proceed);
    if (c.startOfBox.empty()) {
      EXPECT_TRUE(boxes.boxes.empty()) << c.status;
      continue;
    }
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.status;
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the text open.
    EXPECT_EQ(boxes.boxes[0].text.rfind(c.startOfBox, 0), 0u) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].type, c.type);
  }
  // The erase question names the maker's site from the setting and ends as the message does.
  Boxes_t boxes;
  gdx::CheckMapRegionStatus(ioa::KvexRgnInfo_t(1, 10, 1000, ioa::KvexRgnInfo_t::ePreprogrammed), false, boxes);
  const std::wstring& text = boxes.boxes.at(0).text;
  EXPECT_NE(text.find(L"going to Daviza's website at\n" + gdx::GetMakerWebAddress() +
                      L".\n\nDo you wish to continue?\n\n"),
            std::wstring::npos);
}

TEST(GpsUnit, ShortRequestsEachOpenTheirOwnLink) {
  tst::SimFixture_t f = Fixture(kWaypointsRoutesTracks);
  // The size lies above the signed 32-bit range, so a signed conversion on the way would show as a
  // wrong capacity. The -1 sends the body without its status byte.
  f.regionInfo = RegionInfo(3, 12, 0xFFFFFFF0u, -1);
  // The last two bytes form one number, low byte first: 34 12 is read as 0x1234 below.
  f.initFix = {7, 9, 0x34, 0x12};
  tst::SimCore_t core(f);
  MemGps_t unit(core, kWaypointsRoutesTracks);

  const glo::Optional_t<unsigned long long> capacity = unit.GetMapCapacity();
  ASSERT_TRUE(capacity.IsSet());
  EXPECT_EQ(capacity.Get(), 0xFFFFFFF0ull);
  const ioa::InitFixData_t fix = unit.GetInitFixData();
  EXPECT_EQ(fix.GetFirst(), 7);
  EXPECT_EQ(fix.GetSecond(), 9);
  EXPECT_EQ(fix.GetValue(), 0x1234);
  unit.SetName(L"Trailhead");
  // Capacity, fix data and name make three requests, so three links show that none was shared or
  // opened twice.
  EXPECT_EQ(unit.linksOpened, 3);
  const std::vector<iol::Frame_t> received = core.Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().GetId(), 525);
  // The name goes out as single bytes with a closing zero, ten bytes for the nine letters.
  EXPECT_EQ(received.back().GetBytes(), (Bytes_t{'T', 'r', 'a', 'i', 'l', 'h', 'e', 'a', 'd', 0}));

  // A unit that does not answer the fix-data request gives the defaults.
  tst::SimCore_t quiet(Fixture(kWaypointsRoutesTracks));
  // A second unit with its own core, so the fix data and frames of the first cannot leak into this
  // part.
  MemGps_t silent(quiet, kWaypointsRoutesTracks);
  const ioa::InitFixData_t none = silent.GetInitFixData();
  EXPECT_EQ(none.GetFirst(), 255);
  EXPECT_EQ(none.GetSecond(), 255);
  EXPECT_EQ(none.GetValue(), 0xFFFF);
  // Failing to reach the unit at all is not hidden.
  silent.failure = [] { throw glo::Timeout_t(GLO_HERE); };
  EXPECT_THROW(silent.GetInitFixData(), glo::Timeout_t);
  EXPECT_THROW(silent.GetMapCapacity(), glo::Timeout_t);
}

// Every failure the user can act on becomes its message, then the worker
// ends quietly; the same table serves both directions.
TEST(GpsUnit, TransferFailuresBecomeMessages) {
  struct Case_t {
    std::function<void()> failure;
    std::wstring startOfBox;  // empty: no box
  };
  // The first argument of InvalidUserData_t selects the wording: 0 waypoint, 1 route, 2 track, 3
  // the active track log, which has no name to quote. The byte C9 in "CAMP\xC9" must come out as
  // the wide character U+00C9. Abort code 0 ends the worker without a box.
  const Case_t cases[] = {
      {[] { throw iol::Abort_t(1, GLO_HERE); }, L"The GPS has returned an error status while receiving"},
      {[] { throw iol::Abort_t(2, GLO_HERE); }, L"The GPS is unable to program the requested memory region."},
      {[] { throw iol::Abort_t(0, GLO_HERE); }, L""},
      {[] { throw glo::Timeout_t(GLO_HERE); }, L"There was an error communicating with your device."},
      {[] { throw iog::SendLimitExceeded_t(L"Too many waypoints.", GLO_HERE); }, L"Too many waypoints."},
      {[] { throw iog::InvalidUserData_t(0, "CAMP\xC9", GLO_HERE); },
       L"An invalid waypoint was received from the GPS.\n\nTo fix this, delete the waypoint named \"CAMP\u00C9\""},
      {[] { throw iog::InvalidUserData_t(1, "R1", GLO_HERE); }, L"An invalid route was received"},
      {[] { throw iog::InvalidUserData_t(2, "T", GLO_HERE); }, L"An invalid track was received from the GPS.\n\nIf your "
                                                                L"GPS allows it, delete the track named \"T\""},
      {[] { throw iog::InvalidUserData_t(3, "", GLO_HERE); }, L"An invalid track was received from the GPS.\n\nIf "
                                                               L"your GPS allows it, delete the active track log"},
  };
  tst::SimCore_t core;
  const gdb::Database_t source(L"WPT", 15);
  for (const Case_t& c : cases) {
    // The box must be the same for sending and receiving, so each failure runs through both.
    for (const bool receiving : {false, true}) {
      MemGps_t unit(core, kWaypointsRoutesTracks);
      // The unit is built first and made to fail afterwards; the callback throws at the first
      // frame on the link.
      unit.failure = c.failure;
      Boxes_t boxes;
      Dialog_t dialog;
      const thr::Event_t cancel(true, false);
      if (receiving)
        EXPECT_THROW(unit.Receive({1}, dialog, boxes, cancel), glo::ExitThread_t);
      else
        EXPECT_THROW(unit.Send(source, {1}, dialog, boxes, cancel), glo::ExitThread_t);
      // Even without a box the worker must have ended with ExitThread_t, which is checked above.
      if (c.startOfBox.empty()) {
        EXPECT_TRUE(boxes.boxes.empty());
        continue;
      }
      ASSERT_EQ(boxes.boxes.size(), 1u) << c.startOfBox;
      EXPECT_EQ(boxes.boxes[0].text.rfind(c.startOfBox, 0), 0u) << boxes.boxes[0].text;
      EXPECT_EQ(boxes.boxes[0].type, 0x30u);
    }
  }
  // Other errors reach the transfer worker.
  MemGps_t unit(core, kWaypointsRoutesTracks);
  // Terminate_t is not in the table, so it must arrive unchanged and without a box.
  unit.failure = [] { throw glo::Terminate_t(GLO_HERE); };
  Boxes_t boxes;
  Dialog_t dialog;
  EXPECT_THROW(unit.Send(source, {1}, dialog, boxes, thr::Event_t(true, false)), glo::Terminate_t);
  EXPECT_TRUE(boxes.boxes.empty());
}

// Proximity waypoints have no step of their own: asked alone they would move
// nothing and still finish as a success, so the worker stops with a message.
TEST(GpsUnit, ProximityWaypointsAloneMoveNothingAndSaySo) {
  // The unit does list A400 with a valid data type, so the refusal comes from asking for this kind
  // alone and not from a missing protocol.
  const ioa::Protocols_t protocols = {{'A', 100}, {'D', 108}, {'A', 400}, {'D', 108}};
  tst::SimCore_t core(Fixture(protocols));
  const gdb::Database_t source(L"WPT", 15);
  for (const bool receiving : {false, true}) {
    MemGps_t unit(core, protocols);
    Boxes_t boxes;
    Dialog_t dialog;
    const thr::Event_t cancel(true, false);
    // The core is shared by both rounds, so the second must skip the frames the first one left.
    const std::size_t before = core.Received().size();
    if (receiving)
      EXPECT_THROW(unit.Receive({2}, dialog, boxes, cancel), glo::ExitThread_t);
    else
      EXPECT_THROW(unit.Send(source, {2}, dialog, boxes, cancel), glo::ExitThread_t);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find(L". Proximity Waypoint Information\n"), std::wstring::npos);
    // Only the identification went over the link: no command, no records.
    for (std::size_t i = before; i < core.Received().size(); ++i) {
      EXPECT_NE(core.Received()[i].GetId(), tst::SimCore_t::kCommand);
      EXPECT_NE(core.Received()[i].GetId(), 27);
    }
  }
}

TEST(GpsUnit, ReceiveOfNothingNamesTheKindsAndStillReturnsTheDatabase) {
  struct Case_t {
    gdx::DataKindSet_t kinds;
    std::wstring text;
  };
  // Two kinds are joined by "or", three by commas with "or" before the last. Kind 2 in the second
  // row is not named in the text and brings no box of its own.
  const Case_t cases[] = {
      {{1}, L"The selected device has no waypoints on it."},
      {{1, 2, 4}, L"The selected device has no waypoints or tracks on it."},
      {{1, 3, 4}, L"The selected device has no waypoints, routes, or tracks on it."},
  };
  tst::SimFixture_t f = Fixture(kWaypointsRoutesTracks);
  // Empty record lists under 7, 4 and 6, the command numbers of waypoints, routes and tracks, let
  // the unit answer with nothing for these kinds.
  f.records[7] = {};
  f.records[4] = {};
  f.records[6] = {};
  tst::SimCore_t core(f);
  for (const Case_t& c : cases) {
    MemGps_t unit(core, kWaypointsRoutesTracks);
    Boxes_t boxes;
    Dialog_t dialog;
    std::unique_ptr<gdb::Database_t> db(unit.Receive(c.kinds, dialog, boxes, thr::Event_t(true, false)));
    ASSERT_NE(db, nullptr);
    // Finding nothing is reported to the user but is no failure, so the caller still gets a
    // database, an empty one.
    EXPECT_TRUE(db->IsEmpty());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, c.text);
  }
}

// Waypoints, routes and tracks go out a pause apart, in that order; maps
// that the unit cannot take are listed with what cannot be sent.
TEST(GpsUnit, SendMovesUserDataInOrder) {
  const ioa::Protocols_t protocols = kWaypointsRoutesTracks;
  tst::SimCore_t core(Fixture(protocols));
  MemGps_t unit(core, protocols);
  gdb::Database_t source(L"WPT", 15);
  const geo::Position_t at(0x10000000, 0x08000000);
  gdb::Waypoint_t waypoint;
  waypoint.SetPosition(at);
  source.InsertWaypoint(gdb::WaypointId_t(L"CAIRN"), waypoint);
  gdb::Route_t route;
  // The route names its point by the id CAIRN, the same one the waypoint was inserted under.
  route.AppendPoint(gdb::RoutePoint_t(gdb::WaypointId_t(L"CAIRN"), gdb::Path_t()), gdb::Path_t());
  gdb::RouteId_t routeKey(L"LOOP", false);
  source.InsertRoute(routeKey, route);
  gdb::Track_t track;
  track.AddPoint(gdb::Trackpoint_t(at));
  source.InsertTrack(gdb::TrackId_t(L"Ridge"), track);
  Boxes_t boxes;
  Dialog_t dialog;
  // Kind 0 asks for maps, which this unit cannot take. The box must not stop the other three
  // kinds.
  unit.Send(source, {0, 1, 3, 4}, dialog, boxes, thr::Event_t(true, false));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The line breaks on both sides prove that maps are the only item listed.
  EXPECT_NE(boxes.boxes[0].text.find(L"\n\n1. Maps\n\nEither"), std::wstring::npos);
  std::vector<std::uint16_t> completed;
  // Frame 12 closes a transfer and its first byte is the command it closes, so collecting these
  // bytes gives the order in which the kinds went out.
  for (const iol::Frame_t& frame : core.Received())
    if (frame.GetId() == 12) completed.push_back(static_cast<std::uint16_t>(frame.GetBytes().at(0)));
  // One transfer per kind, each closed with its command: waypoints, routes, tracks.
  EXPECT_EQ(completed, (std::vector<std::uint16_t>{7, 4, 6}));
  // The transfer draws itself into the caller's dialog: unit in the title,
  // each kind's line, and the result once done.
  ASSERT_FALSE(dialog.titles.empty());
  EXPECT_EQ(dialog.titles.front(), L"Sending To " + unit.GetName());
  EXPECT_EQ(dialog.titles.back(), L"Transfer Complete");
  for (const wchar_t* line : {L"5882:Sending waypoints...", L"5882:Sending routes...", L"5882:Sending tracks..."})
    EXPECT_TRUE(dialog.Showed(line)) << line;
  EXPECT_EQ(dialog.texts.back(), L"5881:");
  EXPECT_TRUE(dialog.Showed(L"5883:The data was successfully sent."));
  EXPECT_EQ(dialog.finished, 1);
}

// ---- the serial unit ----

xfr::SerialDetector_t::Result_t Detected(const std::wstring& port, const ioa::Protocols_t& protocols) {
  xfr::SerialDetector_t::Result_t r;
  r.portName = port;
  r.displayName = L"Quellmark Rover 7";
  r.protocols = protocols;
  // Product id 48 is one that can send its screen, which the identity test relies on for
  // CapScreenShots.
  r.productData = ioa::ProductData_t(48, 320, {L"Quellmark Rover 7 Software"});
  return r;
}

TEST(SerialGps, IdentityAndPanelCapabilities) {
  const gdx::SerialGps_t unit(Detected(L"/dev/ttyS7", kWaypointsRoutesTracks), gdx::CapabilitiesFinderList_t::Instance());
  EXPECT_EQ(unit.GetName(), L"Quellmark Rover 7");
  EXPECT_EQ(unit.GetPortName(), L"/dev/ttyS7");
  EXPECT_TRUE(unit.HasCapability(gdx::CapScreenShots));
  // Checks the ids from 0 to 39 so that an extra panel capability shows as well as a missing one.
  // This asks about the settings panel, not about what the unit itself can do, which HasCapability
  // tells.
  for (int id = 0; id < 40; ++id) {
    const bool panel = id == 0 || id == 12 || id == 13 || id == 16 || id == 17;
    EXPECT_EQ(unit.SupportsCapability(id), panel) << id;
  }
  // 17 alone is enough, as any match counts. Below, neither 1 nor 24 belongs to the panel.
  EXPECT_TRUE(unit.SupportsCapabilities({5, 24, 17}));
  EXPECT_FALSE(unit.SupportsCapabilities({1, 24}));
}

TEST(SerialGps, PanelKeepsTheChosenRate) {
  gdx::DeviceSettings_t::Instance().GetSerialBaudRate().Set(L"4800");
  gdx::SerialGps_t unit(Detected(L"/dev/ttyS7", kWaypointsRoutesTracks), gdx::CapabilitiesFinderList_t::Instance());
  // Without a panel the default is returned; the stored 4800 is neither read nor overwritten.
  EXPECT_EQ(unit.GetSelectedBaudRate(), 115200u);  // no panel yet
  ui::Application_t::Ensure(L"Zirareroz");
  afx::InstallResourceLoader();
  ui::Dialog_t host(9401);
  ASSERT_TRUE(host.Create({}));
  ui::Dialog_t* panel = unit.CreateSettingsWindow({0}, host);
  ASSERT_NE(panel, nullptr);
  // Another capability of the panel must give the same window, not a second one.
  EXPECT_EQ(unit.CreateSettingsWindow({13}, host), panel);
  const ui::Window_t list = panel->GetDlgItem(8410);
  ASSERT_EQ(list.GetCount(), 5);
  EXPECT_EQ(list.GetCurSel(), 0);  // 4800 is not offered
  list.SetCurSel(4);
  // Reading the rate is what saves it: the selection alone does not change the setting, so this
  // line must come before the check of the stored value.
  EXPECT_EQ(unit.GetSelectedBaudRate(), 9600u);
  EXPECT_EQ(gdx::DeviceSettings_t::Instance().GetSerialBaudRate().Get(), L"9600");
  gdx::SerialGps_t second(Detected(L"/dev/ttyS8", kWaypointsRoutesTracks), gdx::CapabilitiesFinderList_t::Instance());
  // Another unit on another port starts with row 4, which is 9600, because the setting is shared
  // by all serial units.
  EXPECT_EQ(second.CreateSettingsWindow({12}, host)->GetDlgItem(8410).GetCurSel(), 4);
  // 5 is no panel capability. The panel already exists here, so this also shows that the check
  // runs on each call and not only when building.
  EXPECT_THROW(second.CreateSettingsWindow({5}, host), glo::Assert_t);
}

class SerialUnit : public ::testing::Test {
 protected:
  // The default list holds A1, which lets an upload negotiate a faster rate. A derived fixture
  // passes its own list to take that away.
  explicit SerialUnit(ioa::Protocols_t protocols = {{'P', 0}, {'L', 1}, {'A', 1},  {'A', 10}, {'A', 100},
                                                    {'D', 108}, {'A', 300}, {'D', 300}})
      : core(Fixture(protocols)), unit(Detected(pty.GetPortName(), protocols), gdx::CapabilitiesFinderList_t::Instance()) {}

  // The order of these members matters: the pseudo-terminal is built on the core, and the unit
  // takes its port name from the terminal. The clock comes first, so it is in place before the
  // others and is removed last.
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core;
  tst::PtyUnit_t pty{core};
  gdx::SerialGps_t unit;
};

TEST_F(SerialUnit, ShortRequests) {
  // Keeps the fake clock moving, so that waits and timeouts on the link can end.
  const tst::AutoAdvance_t advance(clock, pty);
  EXPECT_EQ(unit.GetUnitId(), 0x3A5C0017u);
  EXPECT_EQ(unit.GetTime(), glo::Time_t(2009, 7, 14, 13, 5, 42, glo::TimeSpan_t(0)));
}

// A map upload runs at the faster rate and comes back to 9600, where the
// unit answers again.
TEST_F(SerialUnit, MapUploadAtTheFasterRateThenBackTo9600) {
  const tst::AutoAdvance_t advance(clock, pty);
  Dialog_t dialog;
  Boxes_t boxes;
  const thr::Event_t terminate(true, false);
  const std::unique_ptr<iol::Link_t> link = unit.OpenLink(terminate);
  // The reference form of the cast throws if the opener ever gives another kind of link, so the
  // test cannot go on with a null pointer.
  auto& serial = dynamic_cast<ios::SerialLink_t&>(*link);
  EXPECT_EQ(serial.GetPort().GetBaudRate(), 9600u);
  ioa::Channel_t channel(*link);
  std::string image(3000, '\0');
  // The bytes differ from their neighbours and repeat only after 256, so a lost, doubled or
  // swapped piece shows in the comparison. Index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  bin::imemstream in(image.data(), static_cast<std::uint32_t>(image.size()));
  ioa::Progress_t progress(0, ioa::ePhaseStart);
  // No dialog has run and no rate was read, so the upload uses the initial m_transferRate, which
  // the check on the first request shows to be 115200.
  unit.UploadMapImage(*link, channel, progress, in, static_cast<std::uint32_t>(image.size()), 5);
  EXPECT_EQ(core.Region(5), Bytes_t(image.begin(), image.end()));
  EXPECT_EQ(serial.GetPort().GetBaudRate(), 9600u);
  // Both ends are compared: the port could be back at 9600 while the simulated unit still listened
  // at the fast rate.
  EXPECT_EQ(core.GetRate(), 9600u);
  std::vector<std::uint32_t> rates;
  bool checked = false;
  for (const iol::Frame_t& frame : core.Received()) {
    const Bytes_t& d = frame.GetBytes();
    // The requested rate is sent low byte first: 00 C2 01 00 is 0x1C200, which is 115200.
    if (frame.GetId() == 48 && d.size() >= 4) rates.push_back(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24);
    // Command 58 in a two-byte frame, low byte first, is the check RestoreBaudRate sends until it
    // gets through.
    if (frame.GetId() == 10 && d.size() == 2 && (d[0] | d[1] << 8) == 58) checked = true;
  }
  ASSERT_FALSE(rates.empty());
  // Only the first request is pinned to the fast rate; later ones are left open.
  EXPECT_EQ(rates.front(), 115200u);
  EXPECT_TRUE(checked) << "the unit was asked at 9600 again";
}

TEST_F(SerialUnit, SilenceAfterTheUploadFailsAfterTenSeconds) {
  const tst::AutoAdvance_t advance(clock, pty);
  const thr::Event_t terminate(true, false);
  // Already at 9600, so RestoreBaudRate skips the rate change and the time measured is its pause
  // and its checks.
  ios::SerialLink_t link(terminate, pty.GetPortName(), 9600);
  core.Faults().silent = true;
  const std::int64_t start = clock.TickMilliseconds();
  EXPECT_THROW(unit.RestoreBaudRate(link), glo::CommunicationsError_t);
  // The limit is tested only after a failed send, so the call may run past ten seconds by the last
  // wait and timeout. The upper bound leaves room for that but still catches endless retrying.
  EXPECT_GE(clock.TickMilliseconds() - start, 10000);
  EXPECT_LT(clock.TickMilliseconds() - start, 20000);
}

class SerialUnitWithoutA001 : public SerialUnit {
 protected:
  // Only a unit that sends no protocol array at all lacks A001.
  SerialUnitWithoutA001() : SerialUnit({}) {}
};

TEST_F(SerialUnitWithoutA001, UploadsAt9600WithoutNegotiating) {
  const tst::AutoAdvance_t advance(clock, pty);
  const thr::Event_t terminate(true, false);
  // Opened by the unit itself, so the upload starts at the usual 9600.
  const std::unique_ptr<iol::Link_t> link = unit.OpenLink(terminate);
  ioa::Channel_t channel(*link);
  const std::string image(600, 'm');
  bin::imemstream in(image.data(), static_cast<std::uint32_t>(image.size()));
  ioa::Progress_t progress(0, ioa::ePhaseStart);
  unit.UploadMapImage(*link, channel, progress, in, static_cast<std::uint32_t>(image.size()), 5);
  EXPECT_EQ(core.Region(5), Bytes_t(image.begin(), image.end()));
  // Frame 48 carries a rate request, so its absence shows that nothing was negotiated, while the
  // region check above shows that the upload worked all the same.
  for (const iol::Frame_t& frame : core.Received()) EXPECT_NE(frame.GetId(), 48);
}

// ---- the USB unit and the finders ----

void ConfigureUsbIds(const std::wstring& ids) {
  const win::RegKey_t key(win::GetCurrentUserKey(), iou::kDevicesKey, win::RegKey_t::KeyCreator_t());
  key.SetValue(iou::kUsbDeviceIdsValue, ids);
}

TEST(UsbGps, NamedByTheUnitOrByProductAndUnitId) {
  struct Case_t {
    ioa::Protocols_t protocols;
    std::string unitName;
    std::wstring name;
  };
  // Both units hold the same name of their own; only A601 in the list decides whether it is used.
  // Without it the name comes from the description less its last word "Software", followed by the
  // unit id.
  const Case_t cases[] = {
      {{{'A', 10}, {'A', 601}}, "Fenwick Trail", L"Fenwick Trail"},
      {{{'A', 10}}, "Fenwick Trail", L"Quellmark Rover 7 (Unit ID 3141592)"},
  };
  for (const Case_t& c : cases) {
    tst::ScopedFakeClock_t clock;
    tst::SimFixture_t f = Fixture(c.protocols);
    f.description = "Quellmark Rover 7 Software";
    f.unitName = c.unitName;
    tst::SimCore_t core(f);
    tst::SimUsbUnit_t sim(core);
    gdx::UsbGps_t unit(sim.GetPath(), gdx::CapabilitiesFinderList_t::Instance());
    EXPECT_EQ(unit.GetName(), c.name);
    EXPECT_EQ(unit.GetPortName(), sim.GetPath());
    // Changed after construction, so 77 can only come from a new request and not from the identity
    // read at the start.
    sim.Knobs().unitId = 77;
    EXPECT_EQ(unit.GetUnitId(), 77u);  // asked anew
    EXPECT_EQ(unit.GetTime(), glo::Time_t(2009, 7, 14, 13, 5, 42, glo::TimeSpan_t(0)));
    EXPECT_FALSE(unit.SupportsCapability(gdx::CapMapSetImg1ToUnit));
  }
}

TEST(UsbFinder, FindsUnitsAndStopsAtANewerDriver) {
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core(Fixture(kWaypointsRoutesTracks));
  tst::SimUsbUnit_t sim(core);
  const std::wstring id = L"d1a5:0c07";
  ConfigureUsbIds(id);
  tst::ScriptedMessageBox_t boxes;

  std::vector<gdx::Device_t*> devices{nullptr};  // something found before stays first
  gdx::FindUsbDevices(devices);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], nullptr);
  EXPECT_NE(dynamic_cast<gdx::UsbGps_t*>(devices[1]), nullptr);
  // The finder appends raw pointers that the caller owns.
  delete devices[1];
  EXPECT_TRUE(boxes.Shown().empty());

  // A driver newer than the program: told once, the search ends there.
  sim.Knobs().interfaceVersion = 2;
  // A second listed device makes the early end visible: a search that went on would have shown a
  // second box.
  sim.AddListed(tst::SimUsbUnit_t::kId, L"usb:9-2");
  std::vector<gdx::Device_t*> none;
  gdx::UsbFinder_t().Find(none);
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text.rfind(L"Your Daviza USB GPS driver is newer than Zirareroz.", 0), 0u);
  // Giving up on the driver must still close what was opened to ask for its version.
  const int opened = sim.TransportsOpen();
  EXPECT_EQ(opened, 0);

  // A unit that cannot be reached is skipped without a word.
  sim.Knobs().interfaceVersion = 1;
  // The device answers about its driver but starts no session, so the attempt has to run out of
  // time. The pusher moves the fake clock to let it.
  sim.Knobs().startSession = false;
  const tst::ClockPusher_t pusher(clock);
  gdx::UsbFinder_t().Find(none);
  EXPECT_TRUE(none.empty());
  // Still the one box from the newer driver, so no further one was shown.
  EXPECT_EQ(boxes.Shown().size(), 1u);
  // The ids live in the registry settings and would otherwise reach the tests that follow.
  ConfigureUsbIds(L"");
}

TEST(Finders, SerialSearchOnlyWhenAllowedAndLast) {
  spo::SerialSettings_t& settings = spo::SerialSettings_t::Instance();
  // The setting outlives the test, so it is put back at the end.
  const bool saved = settings.GetDoSerial().Get();
  for (const bool doSerial : {false, true}) {
    settings.GetDoSerial().Set(doSerial);
    // With automatic detection off and no port named, the list depends on DoSerial alone.
    settings.GetDoAutoSerial().Set(false);
    settings.GetSerialPort().Set(L"");
    const gdx::FindersPtr_t finders = gdx::CreateFinders(true);
    const auto& list = finders->GetFinders();
    ASSERT_FALSE(list.empty());
    EXPECT_NE(dynamic_cast<gdx::UsbFinder_t*>(list[0]), nullptr);
    const auto serial = std::count_if(list.begin(), list.end(), [](gdx::FinderIntf_t* f) {
      return dynamic_cast<gdx::SerialFinder_t*>(f) != nullptr;
    });
    EXPECT_EQ(serial, doSerial ? 1 : 0);
    if (doSerial) {
      // USB units are looked for first and serial ports after all other finders.
      EXPECT_NE(dynamic_cast<gdx::SerialFinder_t*>(list[list.size() - 1]), nullptr);
    }
  }
  settings.GetDoSerial().Set(saved);
}

TEST(Finders, SerialFinderBuildsTheUnitsDetectionFound) {
  tst::ScopedFakeClock_t clock;
  tst::SimFixture_t f = Fixture(kWaypointsRoutesTracks);
  f.description = "Quellmark Rover 7 Software";
  tst::SimCore_t core(f);
  tst::PtyUnit_t pty(core);
  // The unit answers at once, so detection ends before the frozen clock
  // could run out; nothing needs to move it.
  gdx::SerialFinder_t made(true, {pty.GetPortName()});
  gdx::SerialFinder_t finder(std::move(made));  // detection moves along
  std::vector<gdx::Device_t*> devices;
  finder.Find(devices);
  ASSERT_EQ(devices.size(), 1u);
  // The list holds plain device pointers, so the cast proves that the finder built a serial unit.
  auto* unit = dynamic_cast<gdx::SerialGps_t*>(devices[0]);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->GetPortName(), pty.GetPortName());
  // Searched rather than compared, because the detected name carries the port as well, as the
  // picker test shows.
  EXPECT_NE(unit->GetName().find(L"Quellmark Rover 7"), std::wstring::npos);
  delete devices[0];
}

// The picker of the POI wizard over the real search: a USB unit and a unit
// on a serial port, in search order, the remembered one chosen.
TEST(GpsPicker, ListsUsbThenSerialUnitsAndPreselectsTheRememberedOne) {
  ui::Application_t::Ensure(L"Zirareroz");
  afx::InstallResourceLoader();
  tst::ScopedFakeClock_t clock;
  // A917 with D917 is what both units need to be listed for custom POI; the picker below asks for
  // exactly that capability.
  const ioa::Protocols_t poi = {{'A', 10}, {'A', 100}, {'D', 108}, {'A', 917}, {'D', 917}};
  tst::SimFixture_t usbFixture = Fixture(poi);
  usbFixture.description = "Quellmark Rover 7 Software";
  tst::SimCore_t usbCore(usbFixture);
  tst::SimUsbUnit_t usb(usbCore);
  ConfigureUsbIds(L"d1a5:0c07");
  tst::SimFixture_t serialFixture = Fixture(poi);
  // A different product and description keep the two units apart in the list.
  serialFixture.productId = 0x0B22;
  serialFixture.description = "Brackenridge Nav 2 Software";
  tst::SimCore_t serialCore(serialFixture);
  tst::PtyUnit_t pty(serialCore);
  spo::SerialSettings_t& serial = spo::SerialSettings_t::Instance();
  serial.GetDoSerial().Set(true);
  serial.GetDoAutoSerial().Set(false);
  // Naming the port keeps the search to the pseudo-terminal instead of real ports of the machine.
  serial.GetSerialPort().Set(pty.GetPortName());
  const std::wstring serialName = L"Brackenridge Nav 2 (" + pty.GetPortName() + L")";
  // The remembered device is matched by its full name, so the port in brackets must be part of it.
  gdx::DeviceSettings_t::Instance().GetLastDevice().Set(serialName);
  tst::ScriptedMessageBox_t boxes;

  ui::Dialog_t host(9401);
  ASSERT_TRUE(host.Create({}));
  {
    // The inner block destroys the picker, and with it the found units, before the messages are
    // pumped and the settings cleared.
    gdx::DeviceDialog_t picker(gdx::CapCustomPoi);
    ASSERT_TRUE(picker.Create(1021, host));
    clock.Advance(gdx::DevicePicker_t::kFirstSearchDelay);
    // The timer message is sent by hand after the clock has moved, so the search has run by the
    // time the call returns and the list can be read at once.
    picker.GetWindow().SendMessage(ui::WM_TIMER, 1);
    const ui::Window_t list = picker.GetDlgItem(8414);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetLBText(0), L"Quellmark Rover 7 (Unit ID 3141592)");
    EXPECT_EQ(list.GetLBText(1), serialName);
    // Row 1 and not the first row, so the choice must come from the remembered name.
    EXPECT_EQ(list.GetCurSel(), 1);
    ASSERT_NE(picker.GetSelectedDevice(), nullptr);
    EXPECT_NE(dynamic_cast<gdx::SerialGps_t*>(picker.GetSelectedDevice()), nullptr);
    EXPECT_TRUE(boxes.Shown().empty());
  }
  ui::PumpMessages();
  // Serial search, port and USB ids are cleared again, so later searches do not look for these
  // simulated units.
  serial.GetDoSerial().Set(false);
  serial.GetSerialPort().Set(L"");
  ConfigureUsbIds(L"");
}

}  // namespace
