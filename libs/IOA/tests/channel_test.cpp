// Opening the application channel against the simulated unit, on an
// in-memory link and on a pseudo-terminal, and the channel's small exchanges.
#include "FakeClock.h"
#include "IOA_Channel.h"
#include "IOA_Exception.h"
#include "IOS_SerialLink.h"
#include "MemLink.h"
#include "PtyUnit.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<char, std::uint16_t>>;

// Turns a protocol array into one string, so order and content are compared together: {'A', 10},
// {'T', 1} becomes "A010 T001".
std::string Text(const ioa::Protocols_t& protocols) {
  std::ostringstream out;
  for (const ioa::ProtocolEntry_t& e : protocols) {
    if (out.tellp() > 0) out << ' ';
    out << e.tag;
    // The width falls back to 0 after each output and must be set again for every number.
    out.width(3);
    out.fill('0');
    out << e.number;
  }
  return out.str();
}

// The link takes references to terminate and core, so both are declared before it: members are
// built in this order and destroyed in reverse.
struct MemUnit_t {
  explicit MemUnit_t(tst::SimFixture_t fixture) : core(std::move(fixture)) {}
  tst::SimCore_t core;
  thr::Event_t terminate{true, false};
  tst::MemLink_t link{terminate, core};
};

// With no protocols given, the simulated unit sends no array at all, which makes the channel wait
// for it and then use the tables.
tst::SimFixture_t Fixture(std::uint16_t productId, std::uint16_t version, Entries protocols = {}) {
  tst::SimFixture_t f;
  f.productId = productId;
  f.softwareVersion = version;
  f.protocols = std::move(protocols);
  return f;
}

// A received array keeps its order and gains entries at the end, with A001 added only when it is
// missing. Product 67 gains A900 in the first case yet ends with nothing in the last, because an
// empty array goes to the built-in tables and not to the supplement.
TEST(ChannelOpen, ProtocolArrayFromTheUnitOrTheTables) {
  const std::string tail = " P000 A000 A600 D600 A700 D700";
  const struct {
    const char* what;
    std::uint16_t id;
    std::uint16_t version;
    Entries sent;
    // Separates an array packet without entries from no array packet at all; sent is empty in both
    // cases.
    bool emptyArray;
    std::string expected;
  } cases[] = {
      {"sent, completed from the supplement", 67, 203, {{'A', 10}, {'A', 100}, {'D', 108}}, false,
       "A010 A100 D108 A900 A001"},
      {"sent, unknown product gains only A001", 3889, 320, {{'A', 10}, {'T', 1}}, false, "A010 T001 A001"},
      {"sent with A001 already", 22, 0, {{'A', 1}, {'A', 10}}, false, "A001 A010 A903"},
      {"none sent, built-in row", 7, 0, {}, false, "L001 A010 A100 D100 A200 D200 D100 A500 D500" + tail},
      {"empty array, built-in row of its version", 29, 400, {}, true,
       "L001 A010 A100 D102 A200 D201 D102 A300 D300 A400 D102 A500 D500" + tail},
      {"none sent, no row", 3889, 320, {}, false, ""},
      {"empty array, no row", 67, 203, {}, true, ""},
  };
  for (const auto& c : cases) {
    tst::SimFixture_t fixture = Fixture(c.id, c.version, c.sent);
    fixture.emptyProtocolArray = c.emptyArray;
    MemUnit_t unit(fixture);
    const ioa::Channel_t channel(unit.link);
    EXPECT_EQ(Text(channel.GetProtocols()), c.expected) << c.what;
    EXPECT_EQ(channel.GetProductData().GetProductId(), c.id) << c.what;
    // Product request first, the empty data request last.
    const auto& sent = unit.link.Sent();
    // Exactly two frames: opening the channel must not send anything beyond the product request,
    // id 254, and the data request, id 28.
    ASSERT_EQ(sent.size(), 2u) << c.what;
    EXPECT_EQ(sent[0].frame.GetId(), 254);
    EXPECT_TRUE(sent[0].frame.GetBytes().empty());
    EXPECT_EQ(sent[1].frame.GetId(), 28);
    // An empty set of kinds is encoded as a 16-bit mask of 0.
    EXPECT_EQ(sent[1].frame.GetBytes(), (Bytes{0, 0})) << c.what;
  }
}

TEST(ChannelOpen, NoProductDataLeavesNoChannel) {
  MemUnit_t unit(Fixture(7, 0));
  // An empty list of answers keeps the unit silent on the product request. Unlike the wait for the
  // array, this time-out is not caught by the constructor, so the data request is never sent.
  unit.core.SetAnswer(254, [](const iol::Frame_t&) { return std::vector<iol::Frame_t>{}; });
  EXPECT_THROW(ioa::Channel_t{unit.link}, glo::Timeout_t);
  EXPECT_TRUE(unit.link.SentWithId(28).empty());
}

TEST(ChannelOpen, FramesBeforeTheArrayAreSkipped) {
  MemUnit_t unit(Fixture(3889, 320));
  unit.core.SetAnswer(254, [](const iol::Frame_t&) {
    // Numbers are sent low byte first: 0x31, 0x0F is product 3889 and 0x40, 0x01 is version 320.
    // In the array below, 0x59, 0x02 is 601. Frame 38 stands between the two expected packets and
    // has to be passed over.
    return std::vector<iol::Frame_t>{iol::Frame_t(255, Bytes{0x31, 0x0F, 0x40, 0x01, 'R', 0}),
                                     iol::Frame_t(38, Bytes{1, 2, 3, 4}),
                                     iol::Frame_t(253, Bytes{'A', 10, 0, 'A', 0x59, 0x02})};
  });
  const ioa::Channel_t channel(unit.link);
  EXPECT_EQ(Text(channel.GetProtocols()), "A010 A601 A001");
  EXPECT_NO_THROW(channel.RequireA010());
}

// A serial link on a pseudo-terminal with the simulated unit behind it.
class PtyChannel : public ::testing::Test {
 protected:
  explicit PtyChannel(tst::SimFixture_t fixture) : core(std::move(fixture)) {}
  // The declaration order matters: the fake clock is in place before the other members start, the
  // unit needs core, and the link opens the port that the unit provides.
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core;
  tst::PtyUnit_t unit{core};
  tst::AutoAdvance_t advance{clock, unit};
  thr::Event_t terminate{true, false};
  ios::SerialLink_t link{terminate, unit.GetPortName(), 9600};
};

class PtyLargePackets : public PtyChannel {
 protected:
  PtyLargePackets() : PtyChannel(Fixture(3889, 320, {{'A', 10}, {'T', 1}, {'A', 601}})) {}
};

TEST_F(PtyLargePackets, AnArrayWithT001TurnsLargePacketsOn) {
  const ioa::Channel_t channel(link);
  EXPECT_TRUE(link.GetLargePackets());
  EXPECT_EQ(Text(channel.GetProtocols()), "A010 T001 A601 A001");
  // No fake time passed, so neither wait in the constructor ran into its time-out.
  EXPECT_EQ(advance.Advanced(), 0) << "the array came at once";
}

class PtyNoArray : public PtyChannel {
 protected:
  PtyNoArray() : PtyChannel(Fixture(77, 355)) {}
};

TEST_F(PtyNoArray, AUnitWithoutArrayIsWaitedForOnceAndTakesTheBuiltInRow) {
  // Switched on beforehand, so that the check below proves the constructor turns it off and not
  // merely that it starts off.
  link.SetLargePackets(true);
  const ioa::Channel_t channel(link);
  EXPECT_FALSE(link.GetLargePackets());
  EXPECT_EQ(Text(channel.GetProtocols()),
            "L001 A010 A100 D103 A200 D201 D103 A300 D300 A500 D501 P000 A000 A600 D600 A700 D700");
  // Together the two limits show that the wait for the array ran its full length and that no long
  // second wait was added.
  EXPECT_GE(advance.Advanced(), ioa::Channel_t::kProtocolsTimeout);
  EXPECT_LT(advance.Advanced(), 3000) << "only the array's wait ran out";
  // The data request reached the unit.
  unit.SyncIdle();
  // The unit works behind a pseudo-terminal, so its log is read only after the sync above. The
  // data request must be the last frame in it.
  const auto received = core.Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().GetId(), 28);
}

TEST(ChannelExchanges, CommandsAndTheirAnswers) {
  tst::SimFixture_t fixture = Fixture(3889, 320, {{'A', 10}});
  fixture.unitId = 0xC0DE0042;
  fixture.time = {2, 29, 2012, 6, 7, 8};
  // One region for each outcome: a positive size is returned, while zero and a negative size leave
  // the result unset.
  fixture.regionSizes = {{5, 1234567}, {6, 0}, {7, -1}};
  // Bytes 4 to 7, low byte first, are 0, 0, 0, 2 and give the size 0x02000000 expected below.
  fixture.regionInfo = {46, 0, 8, 0, 0, 0, 0, 2, 3};
  fixture.initFix = {9, 8, 7, 6};
  MemUnit_t unit(fixture);
  ioa::Channel_t channel(unit.link);

  EXPECT_EQ(channel.GetUnitId(), 0xC0DE0042u);
  const ioa::TimeData_t time = channel.GetTime();
  EXPECT_EQ(time.year, 2012);
  EXPECT_EQ(time.month, 2);
  EXPECT_EQ(time.day, 29);
  EXPECT_EQ(time.second, 8);

  const glo::Optional_t<std::uint64_t> size = channel.GetRegionSize(5);
  ASSERT_TRUE(size.IsSet());
  EXPECT_EQ(*size, 1234567u);
  EXPECT_FALSE(channel.GetRegionSize(6).IsSet()) << "size 0";
  EXPECT_FALSE(channel.GetRegionSize(7).IsSet()) << "a negative size";
  // The count is taken before the failing call, to show that the range check comes ahead of the
  // send.
  const std::size_t before = unit.link.Sent().size();
  EXPECT_THROW(channel.GetRegionSize(256), glo::OutOfRange_t);
  EXPECT_EQ(unit.link.Sent().size(), before) << "nothing sent for a region that does not fit";
  // The newest size request still names region 7, so 256 was not cut down to 0 and sent.
  EXPECT_EQ(unit.link.SentWithId(980).back().GetBytes(), Bytes{7});

  ioa::KvexRgnInfo_t info;
  channel.GetMapRegionInfo(info);
  EXPECT_EQ(info.GetRegion(), 46);
  EXPECT_EQ(info.GetRegionSize(), 0x02000000u);
  EXPECT_EQ(info.GetStatus(), ioa::KvexRgnInfo_t::eNoMapMemory);
  ioa::InitFixData_t fix;
  channel.GetInitFixData(fix);
  // The value comes from the last two of the four bytes, low byte first: 7, 6 is 0x0607.
  EXPECT_EQ(fix.GetValue(), 0x0607);
  ioa::ProductInventory_t inventory;
  // The command is sent all the same and only the answer is missing, so 151 appears in the list
  // below.
  EXPECT_THROW(channel.GetProductInventory(inventory), glo::Timeout_t) << "this unit keeps no inventory";

  std::vector<int> commands;
  // Rebuilds each 16-bit command from its two bytes; 644 would not fit in one. The size requests
  // are absent because they travel under id 980 and not as commands.
  for (const iol::Frame_t& f : unit.link.SentWithId(10)) commands.push_back(f.GetBytes()[0] | f.GetBytes()[1] << 8);
  EXPECT_EQ(commands, (std::vector<int>{14, 5, 63, 644, 151}));
}

TEST(ChannelExchanges, TransferBookkeeping) {
  tst::SimFixture_t fixture = Fixture(3889, 320, {{'A', 100}});
  // The two records are the unit's answer to command 7: their count comes first, then the records,
  // then the completion.
  fixture.records[7] = {iol::Frame_t(35, Bytes{1}), iol::Frame_t(35, Bytes{2})};
  MemUnit_t unit(fixture);
  ioa::Channel_t channel(unit.link);
  // The array holds A100 but no A010, which is enough to be refused.
  EXPECT_THROW(channel.RequireA010(), ioa::Exception_t);

  channel.SendCommand(7);
  EXPECT_EQ(channel.ReceiveRecordCount(), 2);
  // The records before the completion are skipped by the wait.
  EXPECT_NO_THROW(channel.WaitTransferComplete(7));
  // A completion for command 6 while 7 is awaited is an error and is not skipped as a record would
  // be.
  unit.link.Push(iol::Frame_t(12, Bytes{6, 0}));
  EXPECT_THROW(channel.WaitTransferComplete(7), ioa::Exception_t);

  channel.SendRecordCount(3);
  // The two bytes differ, so the check below also proves the order: 0x0102 goes out as 2, 1.
  channel.SendTransferComplete(0x0102);
  EXPECT_EQ(unit.link.SentWithId(27).back().GetBytes(), (Bytes{3, 0}));
  EXPECT_EQ(unit.link.SentWithId(12).back().GetBytes(), (Bytes{2, 1}));
}

TEST(ChannelExchanges, AbortClearsTheCancellationAndPauseObeysIt) {
  MemUnit_t unit(Fixture(3889, 320, {{'A', 10}}));
  ioa::Channel_t channel(unit.link);
  // With the event set, both a pause and an ordinary command must throw. AbortTransfer has to work
  // in this same state.
  unit.terminate.Set();
  EXPECT_THROW(channel.Pause(), glo::Terminate_t);
  EXPECT_THROW(channel.SendCommand(6), glo::Terminate_t);
  channel.AbortTransfer();
  // A wait of 0 only looks at the event: false means that the abort has reset it, so later
  // exchanges can go on.
  EXPECT_FALSE(unit.terminate.Wait(0));
  EXPECT_EQ(unit.link.SentWithId(10).back().GetBytes(), (Bytes{0, 0}));
}

TEST(ChannelDeviceName, UnitNameOrProductName) {
  const struct {
    const char* what;
    Entries protocols;
    std::string unitName;
    bool answers;
    std::wstring suffix;
    std::wstring expected;
  } cases[] = {
      {"own name", {{'A', 10}, {'A', 601}}, "Ridge Hopper", true, L"ttyS0", L"Ridge Hopper"},
      {"empty own name", {{'A', 601}}, "", true, L"ttyS0", L"Cobalt Wren (ttyS0)"},
      {"no A601", {{'A', 10}}, "Ridge Hopper", true, L"", L"Cobalt Wren"},
      {"name request unanswered", {{'A', 601}}, "Ridge Hopper", false, L"3A5C0017", L"Cobalt Wren (3A5C0017)"},
  };
  for (const auto& c : cases) {
    tst::SimFixture_t fixture = Fixture(3889, 320, c.protocols);
    // The product name is the part ahead of "Software Version", as the expected values show.
    fixture.description = "Cobalt Wren Software Version 3.20";
    fixture.unitName = c.unitName;
    MemUnit_t unit(fixture);
    if (!c.answers) unit.core.SetAnswer(526, [](const iol::Frame_t&) { return std::vector<iol::Frame_t>{}; });
    ioa::Channel_t channel(unit.link);
    EXPECT_EQ(channel.GetDeviceName(c.suffix), c.expected) << c.what;
    // The name is asked for once when A601 is present, even if no answer comes, and not at all
    // without it.
    EXPECT_EQ(unit.link.SentWithId(526).size(), channel.GetProtocols().SupportsA601() ? 1u : 0u) << c.what;
  }
}

TEST(ChannelDeviceName, ACancellationWhileAskingTheNameIsNotSwallowed) {
  MemUnit_t unit(Fixture(3889, 320, {{'A', 601}}));
  ioa::Channel_t channel(unit.link);
  // The event is set at the moment the name request goes out, so the cancellation strikes during
  // the exchange that GetDeviceName guards with its catch.
  unit.link.OnSend([&](const iol::Frame_t& f) {
    if (f.GetId() == 526) unit.terminate.Set();
  });
  EXPECT_THROW(channel.GetDeviceName(L""), glo::Terminate_t);
}

TEST(ChannelDeviceName, ABadNameFrameIsSwallowed) {
  MemUnit_t unit(Fixture(3889, 320, {{'A', 601}}));
  // The text lacks its closing zero, so the frame arrives but cannot be decoded. The device name
  // then falls back to the fixture's product name.
  unit.core.SetAnswer(526, [](const iol::Frame_t&) { return std::vector<iol::Frame_t>{iol::Frame_t(525, Bytes{'N'})}; });
  ioa::Channel_t channel(unit.link);
  EXPECT_EQ(channel.GetDeviceName(L""), L"Quellmark Rover 7");
}

}  // namespace
