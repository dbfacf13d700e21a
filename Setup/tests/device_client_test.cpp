// The device client against the simulated unit's USB front: unit detection,
// the session's pipes and queue, and every request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "DeviceClient.h"
#include "MapFiles.h"
#include "FakeClock.h"
#include "SimUsbUnit.h"
#include "Drives.h"
#include "TempDir.h"

using namespace setup;

namespace {

// Drives the client's free functions against a simulated unit and compares what they return with
// the unit's description, or with what the simulation counted and received. A test may alter the
// fixture's data, then calls Start, which builds the unit from it and hands the client its checks;
// the questions object gives scripted answers and keeps what was asked. Tests of requests then put
// a fake clock in place, which a helper thread moves on, so no real pause is waited out. The
// teardown closes the session before the clock and the simulated unit go, because the session's
// threads use both.
class RecordingQuestions_t : public Questions_t {
 public:
  // Used from the front, one for each question. Once the list is empty, every further question is
  // answered Yes.
  std::vector<bool> answers;
  std::vector<std::wstring> asked;
  bool AskYesNo(const std::wstring& q) override {
    asked.push_back(q);
    const bool a = answers.empty() ? true : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return a;
  }
};

// Low byte first, the order in which the packets here carry their numbers: 0x0396 becomes 0x96,
// 0x03.
std::vector<std::uint8_t> U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// One inventory record: kind, unused fields, a text, the part number, the description.
std::vector<std::uint8_t> InventoryRecord(char kind, const std::string& part, const std::string& description) {
  // The fixed part is 34 bytes and the part number starts at 21, which leaves 13 bytes. A
  // 12-character number such as 010-54321-07 fills 21 to 32 and byte 33 stays its terminating
  // zero; more than 13 characters would run past the vector.
  std::vector<std::uint8_t> r(34, 0);
  r[0] = static_cast<std::uint8_t>(kind);
  std::copy(part.begin(), part.end(), r.begin() + 21);
  r.insert(r.end(), description.begin(), description.end());
  r.push_back(0);
  return r;
}

// Moves the fake clock through each request's pause once the unit's answers
// are all in the client's queue: the unit has sent them all, and every
// thread of the client sleeps again (a reader that took the last answer off
// the link but has not queued it yet shows as running), the waits unchanged.
class Pauses_t {
 public:
  Pauses_t(tst::FakeClock_t& clock, tst::SimUsbUnit_t& sim) : m_clock(clock), m_thread([this, &clock, &sim] {
    while (clock.AwaitTimedWaiter(m_stop)) {
      sim.AwaitIdle();
      // The count of waits and the deadline are read before the threads are checked and again
      // afterwards. If either differs, some thread woke or began a new wait in between, and the
      // clock must not move on the strength of old readings.
      const std::uint64_t begun = clock.WaitsBegun();
      const std::int64_t now = clock.TickMilliseconds();
      const std::int64_t deadline = clock.EarliestDeadline();
      // Only a wait with exactly 500 ms left is a request's pause. With the clock at 1000, a
      // deadline of 1500 is moved through, while a 3000 ms time-out ending at 4000 is left alone,
      // so a slow machine never makes a request time out here.
      if (deadline != glo::kForever && deadline - now == 500 && tst::OtherThreadsRest() &&
          clock.WaitsBegun() == begun && clock.EarliestDeadline() == deadline) {
        clock.Advance(500);
      } else {
        std::this_thread::yield();
      }
    }
  }) {}
  // The flag is set before the clock is interrupted, so that the thread finds it set when it
  // wakes. The join must come before the clock and the unit go, since the loop holds references to
  // both.
  ~Pauses_t() {
    m_stop = true;
    m_clock.Interrupt();
    m_thread.join();
  }

 private:
  tst::FakeClock_t& m_clock;
  std::atomic<bool> m_stop{false};
  // Declared last: members are initialized in this order, and the thread reads m_stop as soon as
  // it starts.
  std::thread m_thread;
};

class DeviceClient : public ::testing::Test {
 protected:
  tst::TempDir_t dev;
  tst::SimFixture_t fixture;
  std::unique_ptr<tst::SimCore_t> core;
  std::unique_ptr<tst::SimUsbUnit_t> sim;
  RecordingQuestions_t questions;
  DeviceChecks_t checks;
  std::unique_ptr<tst::ScopedFakeClock_t> clock;
  std::unique_ptr<Pauses_t> pauses;

  void SetUp() override {
    fixture.protocols = {{'A', 10}, {'A', 918}, {'D', 918}, {'A', 908}, {'A', 919}, {'L', 1}};
    fixture.moreDescriptions = {"VERSMAP 4.10", "XYZ"};
    checks.unitIds = {{tst::SimUsbUnit_t::kId.vendor, tst::SimUsbUnit_t::kId.product}};
    checks.deviceFolder = dev.Path().string();
    checks.questions = &questions;
  }
  // Called by each test rather than by SetUp, so that the test can fill in the fixture's data
  // first.
  void Start() {
    core = std::make_unique<tst::SimCore_t>(fixture);
    sim = std::make_unique<tst::SimUsbUnit_t>(*core);
    UseDeviceClientChecks(checks);
  }
  // The session's threads wait on the clock: it goes only after them.
  void UseFakeClock() {
    // Needs Start before it, since the pausing thread is given the simulated unit.
    clock = std::make_unique<tst::ScopedFakeClock_t>();
    pauses = std::make_unique<Pauses_t>(*clock, *sim);
  }
  void TearDown() override {
    // The order matters: the session's threads end first, then the thread that moves the clock and
    // watches the unit, and only then the clock and the unit themselves.
    UnitCloseSession();
    pauses.reset();
    clock.reset();
    sim.reset();
    // The checks hold a pointer to this fixture's questions object, which is gone after the test,
    // so default ones replace them.
    UseDeviceClientChecks(DeviceChecks_t{});
  }
  void Node(const std::string& name) { std::ofstream(dev.Path(name)) << ""; }
};

TEST_F(DeviceClient, DetectionByInterfacesNamesAndTestMode) {
  Start();
  EXPECT_TRUE(UnitIsConnected());
  sim->AddListed(tst::SimUsbUnit_t::kId, L"usb:9-2");
  EXPECT_EQ(UnitCountConnected(), 2);
  Node("trvx1200-7");
  Node("trvx1300-0");
  Node("trvx1300-3");
  // Two interfaces, the 1200 family and the 1300 family make 4, although three files were created.
  EXPECT_EQ(UnitCountConnected(), 4);  // each name family counts once

  sim->Knobs().available = false;
  EXPECT_TRUE(UnitIsConnected());  // found under the 1200 name with number 7
  std::filesystem::remove(dev.Path("trvx1200-7"));
  EXPECT_FALSE(UnitIsConnected());  // the 1300 names are not looked at here
  EXPECT_EQ(UnitCountConnected(), 1);

  checks.testMode = true;
  UseDeviceClientChecks(checks);
  questions.answers = {true};
  EXPECT_TRUE(UnitIsConnected());
  EXPECT_EQ(questions.asked, (std::vector<std::wstring>{L"Is GPS unit plugged in?"}));
  questions.asked.clear();
  sim->Knobs().available = true;
  // In test mode the questions take the place of the file names: both 1300 files are still in the
  // folder, yet the count is 2 interfaces + Yes + No = 3.
  questions.answers = {true, false};
  EXPECT_EQ(UnitCountConnected(), 3);  // two interfaces and one Yes
  EXPECT_EQ(questions.asked, (std::vector<std::wstring>(2, L"Is unit plugged in?")));
}

TEST_F(DeviceClient, SessionWritesEndMarksOnlyAfterWholeBusPackets) {
  Start();
  ASSERT_TRUE(UsbOpenSession());
  EXPECT_TRUE(UsbIsSessionOpen());
  sim->AwaitInterruptIdle();
  UsbPacket p;
  p.type = 20;
  p.id = 900;
  p.size = 52;  // 64 bytes on the wire: a whole bus packet
  EXPECT_EQ(UsbSendPacket(&p, 64), kUsbSendWritten);
  p.size = 53;
  EXPECT_EQ(UsbSendPacket(&p, 65), kUsbSendWritten);
  // The 12 is the bare header written while the session opened. A 64-byte transfer ends on a full
  // bus packet, so an empty write must follow to mark its end; 65 bytes end in a short packet of
  // 1, which marks the end by itself.
  EXPECT_EQ(sim->WriteSizes(), (std::vector<std::size_t>{12, 64, 0, 65}));
  UsbCloseSession();
  EXPECT_FALSE(UsbIsSessionOpen());
  UsbCloseSession();  // nothing left to release
}

TEST_F(DeviceClient, QueueTakesApplicationPacketsOnlyOnceStarted) {
  Start();
  sim->Knobs().startSession = false;
  ASSERT_TRUE(UsbOpenSession());
  sim->QueueInterrupt(tst::SimUsbUnit_t::Packet(20, 300, {1, 2, 3}));
  sim->QueueInterrupt(tst::SimUsbUnit_t::Packet(0, 2, {}));  // data available: ignored too
  sim->QueueBulk(tst::SimUsbUnit_t::Packet(20, 301, {4}));
  sim->AwaitInterruptIdle();
  // Both start at the opposite of what is expected, so the peek has to write them for the checks
  // to pass.
  bool available = true;
  std::size_t length = 1;
  UsbPeekPacket(available, length);
  EXPECT_FALSE(available);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(sim->BulkReads(), 0u);

  // This packet starts the queue. What came before it is dropped, not held back: the first packet
  // popped below is 302, not 300.
  sim->QueueInterrupt(tst::SimUsbUnit_t::Packet(0, 6, {}));
  // 65 bytes: one full interrupt read and one short one make one block.
  sim->QueueInterrupt(tst::SimUsbUnit_t::Packet(20, 302, std::vector<std::uint8_t>(53, 7)));
  // A header that claims more than came: never copied past what came.
  std::vector<std::uint8_t> liar = tst::SimUsbUnit_t::Packet(20, 303, {9, 9});
  // The size field now claims 0x0FA0, or 4000 bytes, while 2 came. The length reported below is 12
  // + 2 = 14.
  liar[8] = 0xA0;
  liar[9] = 0x0F;
  sim->QueueInterrupt(liar);
  sim->AwaitInterruptIdle();
  UsbPeekPacket(available, length);
  ASSERT_TRUE(available);
  EXPECT_EQ(length, 65u);
  // Filled with 0xEE and longer than a packet, so that a copy running past the packet's end shows:
  // byte 64 is the last data byte, and byte 65 must be untouched.
  std::vector<std::uint8_t> buffer(kUsbPacketBytes + 16, 0xEE);
  UsbPopPacket(buffer.data());
  EXPECT_EQ(buffer[4] | buffer[5] << 8, 302);
  EXPECT_EQ(buffer[64], 7);
  EXPECT_EQ(buffer[65], 0xEE);
  UsbPeekPacket(available, length);
  ASSERT_TRUE(available);
  EXPECT_EQ(length, 14u);
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xEE});
  UsbPopPacket(buffer.data());
  EXPECT_EQ(buffer[14], 0xEE);
  UsbPeekPacket(available, length);
  EXPECT_FALSE(available);
}

TEST_F(DeviceClient, QueueDoublesItsRoomAndKeepsOrder) {
  Start();
  ASSERT_TRUE(UsbOpenSession());
  sim->AwaitInterruptIdle();
  EXPECT_EQ(UsbQueueCapacity(), 16384u);
  // From 0 to 16384 inclusive is 16385 packets, one more than the first capacity, which forces a
  // single doubling. None is popped until all are in.
  for (std::uint32_t i = 0; i <= 16384; ++i) {
    sim->QueueInterrupt(tst::SimUsbUnit_t::Packet(20, static_cast<std::uint16_t>(i & 0xFFFF), {}));
  }
  sim->AwaitInterruptIdle();
  EXPECT_EQ(UsbQueueCapacity(), 32768u);
  std::vector<std::uint8_t> buffer(kUsbPacketBytes);
  for (std::uint32_t i = 0; i <= 16384; ++i) {
    bool available = false;
    std::size_t length = 0;
    UsbPeekPacket(available, length);
    ASSERT_TRUE(available) << i;
    UsbPopPacket(buffer.data());
    ASSERT_EQ(static_cast<std::uint32_t>(buffer[4] | buffer[5] << 8), i & 0xFFFF);
  }
}

TEST_F(DeviceClient, HeldWriteTimesOutAndIsCancelled) {
  Start();
  // No pausing thread here: the test moves the clock itself, at a moment it chooses.
  clock = std::make_unique<tst::ScopedFakeClock_t>();
  sim->Knobs().holdWrites = true;
  // Once the write is held and both the writer and the sender wait (beside
  // the two readers), the time runs out for both.
  std::thread timeout([&] {
    while (sim->HeldWrites() == 0 || clock->Waiters() < 4) std::this_thread::yield();
    // Moving the clock before all four wait would let a late one set its deadline 3000 ms after
    // the new time, and nothing would move the clock again to reach it.
    clock->Advance(3000);
  });
  EXPECT_FALSE(UsbOpenSession());
  timeout.join();
  EXPECT_TRUE(UsbIsSessionOpen());  // the session stays up
  UsbCloseSession();
  EXPECT_EQ(sim->CancelledWrites(), 1u);
}

TEST_F(DeviceClient, RequestsReadTheUnitsAnswers) {
  // Wider than 32 bits, so a size cut to its low half would show.
  fixture.regionSizes = {{5, 0x123456789}};
  // Read low byte first as 16, 16, 32 and 32 bits: 1, 2 and 3 go to the three arguments, and 4 is
  // the result.
  fixture.regionInfo = {1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  std::vector<std::uint8_t> inventory = InventoryRecord('B', "010-00001-00", "Base");
  for (const auto& r : {InventoryRecord('1', "010-54321-07", "Topo Harbor"), InventoryRecord('M', "00612345", "  "),
                        InventoryRecord('Q', "010-99999-00", "Sea")})
    inventory.insert(inventory.end(), r.begin(), r.end());
  fixture.inventory = inventory;
  Start();
  UseFakeClock();

  EXPECT_EQ(UnitGetProductId(), fixture.productId);
  EXPECT_EQ(UnitGetSoftwareVersion(), fixture.softwareVersion);
  std::vector<std::wstring> list;
  UnitGetProductDescriptions(list);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"Quellmark Rover 7", L"VERSMAP 4.10", L"XYZ"}));
  UnitGetProtocols(list);
  // Numbers are padded to three digits, so L with 1 becomes L001. The list still held the
  // descriptions and is replaced, not added to.
  EXPECT_EQ(list, (std::vector<std::wstring>{L"A010", L"A918", L"D918", L"A908", L"A919", L"L001"}));
  // The letter's case does not matter, but the digits must be complete: A10 does not match A010.
  for (const auto& [tag, listed] : std::vector<std::pair<std::wstring, bool>>{
           {L"A010", true}, {L"a010", true}, {L"d918", true}, {L"A10", false}, {L"A900", false}})
    EXPECT_EQ(UnitSupportsProtocol(tag), listed) << std::string(tag.begin(), tag.end());
  std::uint32_t id = 0;
  EXPECT_TRUE(UnitGetUnitId(id));
  EXPECT_EQ(id, fixture.unitId);
  EXPECT_EQ(DeviceGetUnitId(), fixture.unitId);
  EXPECT_EQ(UnitGetDateTime(), L"07/14/2009 13:05:42");
  EXPECT_EQ(UnitGetRegionSize(5), 0x123456789u);
  core->SetAnswer(980, [](const iol::Frame_t&) {
    return std::vector<iol::Frame_t>{iol::Frame_t(981, {99, 0, 0, 0, 0, 0, 0, 0, 6})};
  });
  // The answer carries the size 99, but a size for another region counts as none.
  EXPECT_EQ(UnitGetRegionSize(5), 0u);  // the answer is for region 6
  core->SetAnswer(980, {});
  std::uint16_t first = 0, second = 0;
  std::uint32_t third = 0;
  EXPECT_EQ(UnitGetMapRegionInfo(first, second, third), 4u);
  EXPECT_EQ(std::tie(first, second, third), std::make_tuple(std::uint16_t{1}, std::uint16_t{2}, std::uint32_t{3}));
  // Taken from the description "VERSMAP 4.10"; no description names the other one, so its version
  // is empty.
  EXPECT_EQ(UnitGetVersmapVersion(), L"4.10");
  EXPECT_EQ(UnitGetVergpromVersion(), L"");

  std::wstring family, part;
  EXPECT_TRUE(UnitFindInventoryEntry('1', family, part));
  EXPECT_EQ(part, L"010-54321-07");
  // The family is the part between the dashes. A number without dashes, such as 00612345 below,
  // gives an empty family.
  EXPECT_EQ(family, L"54321");
  EXPECT_TRUE(UnitFindInventoryEntry(0, family, part));  // the first with a blank description
  EXPECT_EQ(part, L"00612345");
  EXPECT_EQ(family, L"");
  EXPECT_FALSE(UnitFindInventoryEntry('Z', family, part));
  EXPECT_TRUE(UnitSendCommand53());
  UnitSendCommand0();
  const std::vector<iol::Frame_t> received = core->Received();
  ASSERT_FALSE(received.empty());
  // The command returns nothing, so its effect is read from the last packet the unit received.
  EXPECT_EQ(received.back().GetId(), 10);
  EXPECT_EQ(received.back().GetBytes(), U16(0));
  EXPECT_FALSE(UnitSupportsA900());
  EXPECT_FALSE(UnitSupportsA916());
  // No request above was followed by a close, so each must have released the session it used.
  EXPECT_FALSE(UsbIsSessionOpen());
}

TEST_F(DeviceClient, ShortAndMissingAnswersGiveNeutralResults) {
  // Shorter than a record's 34 fixed bytes, and filled with 0x31, the character '1' asked for
  // below: a match on the kind alone would wrongly succeed.
  fixture.inventory = std::vector<std::uint8_t>(29, 0x31);
  fixture.protocols = {{'A', 918}, {'D', 918}};
  Start();
  UseFakeClock();
  core->SetAnswer(254, [](const iol::Frame_t&) {
    // Product 0x00D2 is 210 and version 0x0110 is 272, with no description after them; the second
    // frame lists A918 and D918, as 0x0396 is 918.
    return std::vector<iol::Frame_t>{iol::Frame_t(255, {0xD2, 0, 0x10, 0x01}),
                                     iol::Frame_t(253, {'A', 0x96, 0x03, 'D', 0x96, 0x03})};
  });
  std::wstring family = L"x", part = L"y";
  EXPECT_FALSE(UnitFindInventoryEntry('1', family, part));
  EXPECT_TRUE(family.empty() && part.empty());
  EXPECT_EQ(UnitGetProductId(), 210);
  EXPECT_TRUE(UnitIsProduct210Or404());
  EXPECT_EQ(UnitGetSoftwareVersion(), 0x110);
  std::vector<std::wstring> list{L"old"};
  UnitGetProductDescriptions(list);  // a 4-byte product answer holds none
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(UnitGetRegionSize(5), 0u);  // A908 not listed: nothing sent
  EXPECT_EQ(UnitGetDateTime(), L"07/14/2009 13:05:42");

  sim->Knobs().available = false;
  std::uint32_t id = 77;
  EXPECT_FALSE(UnitGetUnitId(id));
  // A failed request leaves the caller's value as it was, unlike the inventory search, which
  // empties its two texts.
  EXPECT_EQ(id, 77u);
}

// A unit asked over USB first; a described unit on a removable drive after.
TEST_F(DeviceClient, MapPartNumbersOfAUnit) {
  std::vector<std::uint8_t> inventory = InventoryRecord('M', "010-11111-00", "Base");
  const std::vector<std::uint8_t> one = InventoryRecord('1', "010-22222-00", "Topo");
  inventory.insert(inventory.end(), one.begin(), one.end());
  fixture.inventory = inventory;
  fixture.unitId = 3141;
  Start();
  UseFakeClock();

  namespace fs = std::filesystem;
  tst::TempDir_t dir;
  const std::string base = fs::canonical(dir.Path()).string();
  const std::string drive = base + "/card";
  fs::create_directories(drive + "/Daviza");
  fs::create_directories(base + "/sys/devices/usb/sdb/sdb1");
  fs::create_directories(base + "/sys/dev/block");
  // The flag belongs to the disk's folder, sdb, while the 8:17 link leads to the partition below
  // it, so the drive is found removable only by way of the parent folder.
  std::ofstream(base + "/sys/devices/usb/sdb/removable") << "1\n";
  fs::create_directory_symlink(base + "/sys/devices/usb/sdb/sdb1", base + "/sys/dev/block/8:17");
  DriveSource_t source;
  source.mounts = [drive] { return std::vector<vol::Mount_t>{{drive, "/dev/sdb1", "vfat", 8, 17}}; };
  source.sysRoot = base + "/sys";
  source.labelFolder = base + "/labels";
  const CDriveInfo drives(source);
  std::ofstream(drive + "/Daviza/DavizaDevice.xml")
      << "<Device><Id>2718</Id><DataType><Name>PreProgrammedMaps</Name><BaseName>map</BaseName></DataType>"
         "<DataType><Name>BaseMaps</Name><FileExtension>img</FileExtension></DataType>"
         "<UpdateFile><PartNumber>010-30000-00</PartNumber><FileName>map.img</FileName></UpdateFile>"
         "<UpdateFile><PartNumber>010-30001-00</PartNumber><FileName>map1.img</FileName></UpdateFile>"
         "<UpdateFile><PartNumber>010-30003-00</PartNumber><FileName>map3.img</FileName></UpdateFile></Device>";

  std::vector<std::wstring> parts;
  EXPECT_TRUE(ListUnitMapFiles(3141, parts, drives));
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"010-22222-00", L"010-11111-00"}));  // '1' first, then 'M'
  EXPECT_TRUE(ListUnitMapFiles(2718, parts, drives));  // map2.img is missing: the walk stops
  // The names tried are map.img, map1.img, then map2.img. The gap ends the search, so 010-30003-00
  // is left out although map3.img is listed.
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"010-30000-00", L"010-30001-00"}));
  EXPECT_FALSE(ListUnitMapFiles(99, parts, drives));
  // The previous unit's parts do not survive a failed lookup.
  EXPECT_TRUE(parts.empty());
}

TEST(DeviceClientDump, PrintsHeaderAndData) {
  UsbPacket p;
  p.type = 20;
  p.id = 38;
  p.size = 3;
  p.data[0] = 0x0A, p.data[1] = 0xFF, p.data[2] = 0x00;
  const std::string dashes(55, '-');
  testing::internal::CaptureStdout();
  DumpPacket(p);
  DumpPacketData(p, 4);  // more than the packet holds: nothing
  // The bytes are still in the packet, but the size alone decides what is printed, so the data
  // line ends up empty.
  p.size = 0;
  DumpPacket(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            dashes + "\nPacket Type = 20\nPacket ID = 38\nPacket Size = 3\nPacket Data = 0A FF 00 \n" + dashes + "\n" +
                dashes + "\nPacket Type = 20\nPacket ID = 38\nPacket Size = 0\nPacket Data = \n" + dashes + "\n");
}

}  // namespace
