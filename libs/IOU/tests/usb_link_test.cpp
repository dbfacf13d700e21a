// The USB link against the simulated unit's USB front: session start, the
// packet layout on the wire, reader failures, and the unit's misbehaviour.
#include "BIN_memstream.h"
#include "CpuTime.h"
#include "IOA_Channel.h"
#include "IOA_FileSender.h"
#include "IOU_Exception.h"
#include "IOU_UsbLink.h"
#include "SimUsbUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <memory>

namespace {

using Bytes_t = std::vector<std::uint8_t>;

// Built by hand from the packet layout, not by the code under test.
Bytes_t Header(std::uint8_t type, std::uint16_t id, std::uint32_t size) {
  return {type, 0, 0, 0, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0,
          static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16),
          static_cast<std::uint8_t>(size >> 24)};
}

Bytes_t WithData(Bytes_t header, const Bytes_t& data) {
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

class UsbLink : public ::testing::Test {
 protected:
  std::unique_ptr<iou::UsbLink_t> Open(bool dropMalformed = false) {
    return std::make_unique<iou::UsbLink_t>(terminate, sim.GetPath(), dropMalformed);
  }
  // A frame announced on the interrupt pipe and fetched from the bulk pipe.
  iol::Frame_t RoundTrip(iou::UsbLink_t& link, const iol::Frame_t& frame) {
    sim.Offer(frame);
    iol::Frame_t got;
    link.ReceiveFrame(got, iol::Link_t::kInfinite);
    return got;
  }

  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core;
  tst::SimUsbUnit_t sim{core};
  thr::Event_t terminate{true, false};
};

TEST_F(UsbLink, SessionStartLearnsUnitIdAndLargestPacket) {
  sim.Knobs().unitId = 0x0A0B0C0D;
  sim.Knobs().largestPacket = 1024;
  {
    const auto link = Open();
    EXPECT_EQ(link->GetUnitId(), 0x0A0B0C0Du);
    EXPECT_EQ(link->GetMaxPacketDataSize(), 1012u);
    EXPECT_EQ(link->GetDefaultTimeout(), 3000);
    const std::vector<Bytes_t> expected{Header(0, 5, 0), Header(0, 16, 0)};
    EXPECT_EQ(sim.PacketsFromHost(), expected);

    // The product request is answered by the core through the bulk pipe.
    link->SendFrame(iol::Frame_t(254, Bytes_t{}), 3000);
    iol::Frame_t answer;
    link->ReceiveFrame(answer, iol::Link_t::kInfinite);
    EXPECT_EQ(answer.GetId(), 255);
    ASSERT_GE(answer.GetBytes().size(), 4u);
    EXPECT_EQ(answer.GetBytes()[0], 0x31);
    EXPECT_EQ(answer.GetBytes()[1], 0x0F);
    EXPECT_EQ(sim.PacketsFromHost().back(), Header(20, 254, 0));
  }
  EXPECT_EQ(sim.TransportsOpen(), 0);
}

TEST_F(UsbLink, WritesArePiecesOf4096AndAFullLastPieceIsFollowedByAnEmptyOne) {
  struct Case_t {
    std::uint16_t packetSize;
    std::size_t dataSize;
    std::vector<std::size_t> writes;
  };
  const Case_t cases[] = {
      {64, 0, {12}},           {512, 0, {12}},         {64, 4084, {4096, 0}}, {512, 4084, {4096, 0}},
      {64, 5000, {4096, 916}}, {512, 5000, {4096, 916}}, {64, 52, {64, 0}},   {512, 52, {64}},
      {64, 8180, {4096, 4096, 0}}, {512, 8181, {4096, 4096, 1}},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(::testing::Message() << "packet size " << c.packetSize << ", data " << c.dataSize);
    sim.Knobs().packetSize = c.packetSize;
    const auto link = Open();
    const std::size_t writesBefore = sim.WriteSizes().size();
    const std::size_t packetsBefore = sim.PacketsFromHost().size();
    Bytes_t data(c.dataSize);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    link->SendFrame(iol::Frame_t(0x1234, data), 3000);

    const std::vector<std::size_t> sizes = sim.WriteSizes();
    EXPECT_EQ(std::vector<std::size_t>(sizes.begin() + static_cast<std::ptrdiff_t>(writesBefore), sizes.end()),
              c.writes);
    // The unit saw exactly one packet end, holding the whole frame.
    const std::vector<Bytes_t> packets = sim.PacketsFromHost();
    ASSERT_EQ(packets.size(), packetsBefore + 1);
    EXPECT_EQ(packets.back(), WithData(Header(20, 0x1234, static_cast<std::uint32_t>(c.dataSize)), data));
  }
}

TEST_F(UsbLink, ASizeAnswerWithNoRoomForDataCountsAsNoAnswer) {
  // Below the 12-byte header the difference would wrap to about 4 GiB.
  const struct {
    std::uint32_t largest, data;
  } cases[] = {{0, 255}, {11, 255}, {12, 255}, {13, 1}, {0xFFFFFFFF, 0xFFFFFFF3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.largest);
    sim.Knobs().largestPacket = c.largest;
    const auto link = Open();
    EXPECT_EQ(link->GetMaxPacketDataSize(), c.data);
  }
}

TEST_F(UsbLink, WithoutAnAnswerToTheSizeRequestTheLargestDataIs255AndTheLinkWorks) {
  sim.Knobs().answerSizeRequest = false;
  const std::int64_t start = clock.TickMilliseconds();
  auto opening = std::async(std::launch::async, [this] { return Open(); });
  std::unique_ptr<iou::UsbLink_t> link;
  {
    // Both requests are out and the session answer handled: only the size wait is left.
    sim.AwaitPacketsFromHost(2);
    const tst::ClockPusher_t pusher(clock);
    link = opening.get();
  }
  EXPECT_GT(clock.TickMilliseconds() - start, 3000);
  EXPECT_EQ(link->GetMaxPacketDataSize(), 255u);
  EXPECT_EQ(link->GetUnitId(), sim.Knobs().unitId);
  const iol::Frame_t got = RoundTrip(*link, iol::Frame_t(38, Bytes_t{1, 2, 3, 4}));
  EXPECT_EQ(got.GetId(), 38);
  EXPECT_EQ(got.GetBytes(), (Bytes_t{1, 2, 3, 4}));
}

TEST_F(UsbLink, NoSessionStartTimesOutAndLeavesNothingOpen) {
  sim.Knobs().startSession = false;
  const std::int64_t start = clock.TickMilliseconds();
  {
    const tst::ClockPusher_t pusher(clock);
    EXPECT_THROW(Open(), glo::Timeout_t);
  }
  EXPECT_GT(clock.TickMilliseconds() - start, 3000);
  EXPECT_EQ(sim.PacketsFromHost(), std::vector<Bytes_t>{Header(0, 5, 0)});
  EXPECT_EQ(sim.TransportsOpen(), 0);
}

// A clock that keeps moving cuts every bounded wait short, the wait for the
// readers too: a start that fails must still outlast its readers, which
// would otherwise go on reading into the link that is gone.
TEST_F(UsbLink, AFailedStartEndsItsReadersHoweverTheClockRuns) {
  sim.Knobs().startSession = false;
  {
    const tst::ClockPusher_t pusher(clock, 1000000);
    for (int i = 0; i < 25; ++i) {
      EXPECT_THROW(Open(), glo::Timeout_t);
      EXPECT_EQ(sim.TransportsOpen(), 0);
    }
  }
  // The link that comes next finds the unit as ever.
  sim.Knobs().startSession = true;
  const std::unique_ptr<iou::UsbLink_t> link = Open();
  EXPECT_EQ(RoundTrip(*link, iol::Frame_t(38, Bytes_t{9})).GetBytes(), Bytes_t{9});
}

TEST_F(UsbLink, RefusedDriverStatesFailBeforeAnyReaderRuns) {
  struct Case_t {
    std::uint32_t version;
    std::uint16_t packetSize;
    bool future;
  };
  for (const Case_t& c : {Case_t{2, 64, true}, Case_t{0xFFFFFFFF, 512, true}, Case_t{1, 0, false}}) {
    SCOPED_TRACE(c.version);
    sim.Knobs().interfaceVersion = c.version;
    sim.Knobs().packetSize = c.packetSize;
    try {
      Open();
      ADD_FAILURE() << "opened";
    } catch (const iou::FutureApi_t&) {
      EXPECT_TRUE(c.future);
    } catch (const iou::Exception_t&) {
      EXPECT_FALSE(c.future);
    }
    EXPECT_EQ(sim.ReadsStarted(), 0u);
    EXPECT_TRUE(sim.WriteSizes().empty());
    EXPECT_EQ(sim.TransportsOpen(), 0);
  }
  // Version 0 and 1 are both understood.
  sim.Knobs().packetSize = 64;
  for (std::uint32_t version : {0u, 1u}) {
    sim.Knobs().interfaceVersion = version;
    EXPECT_NO_THROW(Open());
  }
}

TEST_F(UsbLink, AnUnknownPathIsNotOpened) {
  EXPECT_THROW(iou::UsbLink_t(terminate, L"usb:9-2", false), iou::Exception_t);
  EXPECT_EQ(sim.TransportsOpen(), 0);
}

TEST_F(UsbLink, ApplicationPacketsBeforeTheSessionStartAreDropped) {
  sim.QueueInterrupt(WithData(Header(20, 77, 3), {1, 2, 3}));
  const auto link = Open();
  const iol::Frame_t got = RoundTrip(*link, iol::Frame_t(88, Bytes_t{9}));
  EXPECT_EQ(got.GetId(), 88);
  const tst::ClockPusher_t pusher(clock);
  iol::Frame_t none;
  EXPECT_THROW(link->ReceiveFrame(none, 500), glo::Timeout_t);
}

TEST_F(UsbLink, EmptyReadsCarryNothingAndKeepTheLinkAlive) {
  const auto link = Open();
  // An empty bulk read after an announcement, then an empty interrupt read.
  sim.QueueBulk({});
  sim.QueueInterrupt(Header(0, 2, 0));
  sim.QueueInterrupt({});
  sim.AwaitInterruptIdle();
  // The reader has seen the empty read, so the next announcement is a new one.
  sim.AwaitBulkDrained();
  const iol::Frame_t got = RoundTrip(*link, iol::Frame_t(12, Bytes_t{5, 6}));
  EXPECT_EQ(got.GetId(), 12);
  EXPECT_EQ(got.GetBytes(), (Bytes_t{5, 6}));
}

TEST_F(UsbLink, APacketEndingExactlyOnAReadIsEndedByTheEmptyReadAfterIt) {
  const auto link = Open();
  const Bytes_t data(4096 - 12, 0xA7);
  const iol::Frame_t got = RoundTrip(*link, iol::Frame_t(99, data));
  EXPECT_EQ(got.GetBytes(), data);
  const iol::Frame_t next = RoundTrip(*link, iol::Frame_t(98, Bytes_t{1}));
  EXPECT_EQ(next.GetId(), 98);
}

TEST_F(UsbLink, PacketsUpTo64KiBOfDataAreTakenAndLongerOnesFailTheLink) {
  const auto link = Open();
  const Bytes_t largest(64 * 1024, 0x3C);
  const iol::Frame_t got = RoundTrip(*link, iol::Frame_t(7, largest));
  EXPECT_EQ(got.GetBytes(), largest);

  sim.Offer(iol::Frame_t(7, Bytes_t(64 * 1024 + 1, 0x3C)));
  iol::Frame_t none;
  EXPECT_THROW(link->ReceiveFrame(none, iol::Link_t::kInfinite), iou::Exception_t);
}

TEST_F(UsbLink, EndlessFullReadsStopAtTheCap) {
  const auto link = Open();
  sim.Knobs().endlessFullReads = true;
  sim.QueueInterrupt(Header(0, 2, 0));
  iol::Frame_t none;
  EXPECT_THROW(link->ReceiveFrame(none, iol::Link_t::kInfinite), iou::Exception_t);
  // 64 KiB + 12 is 16 full reads and 12 bytes: the 17th full read is one too many.
  EXPECT_EQ(sim.BulkReads(), 17u);
}

TEST_F(UsbLink, AReaderFailureIsStickyForEverySendAndReceive) {
  const auto link = Open();
  // The bulk reader fails on a packet whose size field is wrong.
  sim.QueueBulk(WithData(Header(20, 1, 3), {1, 2}));
  sim.QueueInterrupt(Header(0, 2, 0));
  iol::Frame_t frame;
  std::unique_ptr<iou::Exception_t> first;
  try {
    link->ReceiveFrame(frame, iol::Link_t::kInfinite);
  } catch (const iou::Exception_t& e) {
    first = std::make_unique<iou::Exception_t>(e);
  }
  ASSERT_TRUE(first);

  // The interrupt reader still queues a packet; it does not get through.
  sim.QueueInterrupt(WithData(Header(20, 42, 1), {42}));
  sim.AwaitInterruptIdle();
  auto same = [&](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const iou::Exception_t& e) {
      EXPECT_STREQ(e.GetSourceFile(), first->GetSourceFile());
      EXPECT_EQ(e.GetLine(), first->GetLine());
      EXPECT_EQ(e.GetMessage(), first->GetMessage());
    }
  };
  for (int i = 0; i < 2; ++i) {
    same([&] { link->ReceiveFrame(frame, iol::Link_t::kInfinite); });
    same([&] { link->SendFrame(iol::Frame_t(10, Bytes_t{1, 0}), 3000); });
  }
}

TEST_F(UsbLink, MalformedOrWrongTransportPacketsFailTheLink) {
  const Bytes_t cases[] = {
      Bytes_t{20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},  // shorter than a header
      WithData(Header(20, 1, 0), {1}),            // more data than announced
      WithData(Header(0, 2, 1), {0}),             // an announcement with data
      WithData(Header(0, 17, 2), {0, 1}),         // a size answer of 2 bytes
      WithData(Header(0, 6, 5), {1, 2, 3, 4, 5}), // a session answer of 5 bytes
  };
  for (const Bytes_t& bad : cases) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    const auto link = Open();
    sim.QueueInterrupt(bad);
    iol::Frame_t none;
    EXPECT_THROW(link->ReceiveFrame(none, iol::Link_t::kInfinite), iou::Exception_t);
  }
}

TEST_F(UsbLink, ALinkThatDropsMalformedPacketsGoesOn) {
  const auto link = Open(true);
  sim.QueueInterrupt(WithData(Header(20, 1, 9), {1}));
  sim.QueueInterrupt({1, 2, 3});
  sim.AwaitInterruptIdle();
  EXPECT_EQ(RoundTrip(*link, iol::Frame_t(55, Bytes_t{})).GetId(), 55);
}

TEST_F(UsbLink, OtherTransportPacketsAreIgnored) {
  const auto link = Open();
  sim.QueueInterrupt(WithData(Header(0, 99, 2), {1, 2}));
  sim.QueueInterrupt(WithData(Header(7, 20, 0), {}));
  sim.QueueInterrupt(WithData(Header(0, 17, 4), {0, 1, 0, 0}));  // a late size answer counts
  sim.AwaitInterruptIdle();
  EXPECT_EQ(RoundTrip(*link, iol::Frame_t(56, Bytes_t{})).GetId(), 56);
  EXPECT_EQ(link->GetMaxPacketDataSize(), 256u - 12u);
}

TEST_F(UsbLink, TheTerminateEventAndTheTimeOutEndAReceive) {
  const auto link = Open();
  iol::Frame_t none;
  {
    const tst::ClockPusher_t pusher(clock);
    EXPECT_THROW(link->ReceiveFrame(none, 250), glo::Timeout_t);
  }
  auto waiting = std::async(std::launch::async, [&] { link->ReceiveFrame(none, iol::Link_t::kInfinite); });
  terminate.Set();
  EXPECT_THROW(waiting.get(), glo::Terminate_t);
  // Terminating does not stop the readers: a packet still arrives.
  terminate.Reset();
  EXPECT_EQ(RoundTrip(*link, iol::Frame_t(57, Bytes_t{})).GetId(), 57);
}

TEST_F(UsbLink, AWriteThatDoesNotEndIsCancelledByItsTimeOutOrTheTerminateEvent) {
  const auto link = Open();
  sim.Knobs().holdWrites = true;
  const std::int64_t start = clock.TickMilliseconds();
  {
    const tst::ClockPusher_t pusher(clock);
    EXPECT_THROW(link->SendFrame(iol::Frame_t(10, Bytes_t{1, 0}), 700), glo::Timeout_t);
  }
  EXPECT_EQ(clock.TickMilliseconds() - start, 700);
  EXPECT_EQ(sim.CancelledWrites(), 1u);

  auto sending = std::async(std::launch::async, [&] { link->SendFrame(iol::Frame_t(10, Bytes_t{1, 0}), -1); });
  terminate.Set();
  EXPECT_THROW(sending.get(), glo::Terminate_t);
  EXPECT_EQ(sim.CancelledWrites(), 2u);
  EXPECT_EQ(sim.HeldWrites(), 0u);
}

}  // namespace

namespace {

// The region write (the POI file's road to a unit) measures its chunks by
// what one USB packet carries: 1024 - 12 header bytes, less the 4-byte
// offset, is 1008 data bytes per packet; the 64 KiB boundary splits one.
TEST(UsbRegionWrite, GoesOutInPacketSizedChunks) {
  tst::ScopedFakeClock_t clock;
  tst::SimFixture_t fixture;
  fixture.protocols = {{'A', 10}};
  tst::SimCore_t core(fixture);
  tst::SimUsbUnit_t sim{core};
  thr::Event_t terminate{true, false};
  sim.Knobs().largestPacket = 1024;
  const auto link = std::make_unique<iou::UsbLink_t>(terminate, sim.GetPath(), false);
  ASSERT_EQ(ioa::FileSender_t(*link).GetChunkSize(), 1008u);
  Bytes_t content(70000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 509);
  bin::imemstream in(content.data(), static_cast<std::uint32_t>(content.size()));
  ioa::Progress_t progress{0, ioa::ePhaseStart};
  ioa::Channel_t(*link).WriteRegion(46, 70000, in, progress);
  EXPECT_EQ(core.Region(46), content);
  EXPECT_EQ(core.Completed(), std::vector<std::uint16_t>{46});
  EXPECT_EQ(progress.GetPosition(), 70000u);
}

}  // namespace

namespace {

// Polling with no wait while the unit streams: every packet arrives once
// and in order, and a signal left over for a packet an earlier call took
// (the reader signals after it queues) is never taken for a broken link.
// The window is narrow; this run hits it only now and then.
TEST_F(UsbLink, PollingWhileTheUnitStreamsTakesEveryPacketOnce) {
  const auto link = Open();
  constexpr int kFrames = 3000;
  std::thread unit([this] {
    for (int i = 0; i < kFrames; ++i) {
      sim.Offer(iol::Frame_t(static_cast<std::uint16_t>(100 + i % 50), Bytes_t{static_cast<std::uint8_t>(i)}));
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    iol::Frame_t got;
    for (;;) {
      try {
        link->ReceiveFrame(got, 0);
        break;
      } catch (const glo::Timeout_t&) {
      }
    }
    ASSERT_EQ(got.GetId(), 100 + i % 50) << i;
    ASSERT_EQ(got.GetBytes(), Bytes_t{static_cast<std::uint8_t>(i)}) << i;
  }
  unit.join();
}

// A caller that waits, rather than polls, must see every packet of a stream
// in order, whether it finds the queue full or empty, and packets that span
// several reads must keep their bytes.
TEST_F(UsbLink, AWaitingCallerTakesEveryStreamedPacketInOrder) {
  const auto link = Open();
  constexpr int kFrames = 2000;
  const auto body = [](int i) {
    Bytes_t bytes(static_cast<std::size_t>(i % 7 == 0 ? 5000 + i : i % 90), 0);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(i + k);
    return bytes;
  };
  std::thread unit([&] {
    for (int i = 0; i < kFrames; ++i) {
      sim.Offer(iol::Frame_t(static_cast<std::uint16_t>(100 + i % 50), body(i)));
      if (i % 100 == 0) std::this_thread::yield();
    }
  });
  std::atomic<int> received{0};
  auto taken = std::async(std::launch::async, [&] {
    for (int i = 0; i < kFrames; ++i) {
      iol::Frame_t got;
      link->ReceiveFrame(got, iol::Link_t::kInfinite);
      ++received;
      if (got.GetId() != 100 + i % 50 || got.GetBytes() != body(i)) return i;
    }
    return kFrames;
  });
  ASSERT_TRUE(tst::AwaitWhileWorking([&](int ms) {
    return taken.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }, tst::CountedWork(received))) << "a packet was never signalled";
  EXPECT_EQ(taken.get(), kFrames);
  unit.join();
}

}  // namespace
