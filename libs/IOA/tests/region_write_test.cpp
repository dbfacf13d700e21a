// Writing a memory region: chunk sizes per link, the 64 KiB split, the
// unit's statuses, a failing source and cancellation at each step.
#include "BIN_memstream.h"
#include "FakeClock.h"
#include "IOA_Channel.h"
#include "IOA_FileSender.h"
#include "IOA_PacketLink.h"
#include "IOA_RgnData.h"
#include "IOS_SerialLink.h"
#include "MemLink.h"
#include "PtyUnit.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int16_t kRegion = 46;

// The i / 251 term keeps the pattern from repeating every 256 bytes, so data written at a wrong
// offset is noticed. Without it, bytes 0 and 65536 would both be 0; with it the second is 5.
Bytes Content(std::size_t n) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return v;
}

// The USB flavour: an in-memory link that tells a packet size.
class PacketMemLink_t : public tst::MemLink_t, public ioa::PacketLinkIntf_t {
 public:
  PacketMemLink_t(const thr::Event_t& terminate, tst::SimCore_t& core, std::uint32_t packetSize)
      : tst::MemLink_t(terminate, core), m_packetSize(packetSize) {}
  std::uint32_t GetPacketSize() const override { return m_packetSize; }

 private:
  std::uint32_t m_packetSize;
};

// (offset, size) of every region-data frame.
std::vector<std::pair<std::uint32_t, std::size_t>> Pieces(const std::vector<iol::Frame_t>& frames) {
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  for (const iol::Frame_t& f : frames) {
    // Erase requests, completions and other traffic are skipped, so callers can pass a whole log
    // of frames.
    if (f.GetId() != 36) continue;
    const Bytes& d = f.GetBytes();
    // The first four bytes are the offset, low byte first, and are not counted in the size. The
    // top byte is widened to unsigned before the shift, as a set high bit would not fit a signed
    // int.
    out.emplace_back(d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24, d.size() - 4);
  }
  return out;
}

// The unit offers A010 and answers an erase request with the given status. The tests use 0 for
// success and 7 for a refusal.
tst::SimFixture_t UnitFixture(std::uint16_t eraseStatus) {
  tst::SimFixture_t f;
  f.protocols = {{'A', 10}};
  f.regionStatus = eraseStatus;
  return f;
}

struct UsbUnit_t {
  explicit UsbUnit_t(std::uint32_t packetSize = 4096, std::uint16_t eraseStatus = 0)
      : core(UnitFixture(eraseStatus)), link(terminate, core, packetSize) {}
  // Members are built in the order declared, so core and terminate must stay above link, whose
  // constructor takes both by reference.
  tst::SimCore_t core;
  thr::Event_t terminate{true, false};
  PacketMemLink_t link;
  ioa::Progress_t progress{0, ioa::ePhaseStart};
};

TEST(RegionWrite, ChunkSizeOnAPacketLink) {
  // Each chunk is the packet size less the four offset bytes, rounded down to an even number: 1023
  // gives 1019 and then 1018, and 7 gives 3 and then 2. A packet size of 5 leaves 1, which rounds
  // to 0.
  const struct {
    std::uint32_t packetSize;
    std::uint32_t chunk;
  } cases[] = {{4096, 4092}, {1023, 1018}, {64, 60}, {7, 2}, {6, 2}};
  for (const auto& c : cases) {
    UsbUnit_t unit(c.packetSize);
    EXPECT_EQ(ioa::FileSender_t(unit.link).GetChunkSize(), c.chunk) << c.packetSize;
  }
  // A packet that cannot hold data would never finish a write.
  UsbUnit_t tiny(5);
  EXPECT_THROW(ioa::FileSender_t(tiny.link).GetChunkSize(), glo::Assert_t);
  thr::Event_t terminate(true, false);
  tst::SimCore_t core;
  tst::MemLink_t plain(terminate, core);
  EXPECT_THROW(ioa::FileSender_t{plain}, glo::Assert_t) << "neither serial nor packet link";
}

TEST(RegionWrite, APacketLinkWriteSplitsAtTheBlockBoundaryAndCompletes) {
  UsbUnit_t unit(4096);
  ioa::Channel_t channel(unit.link);
  const Bytes content = Content(70000);
  bin::imemstream in(content.data(), static_cast<std::uint32_t>(content.size()));
  // Building the channel may already have sent frames. Counting them first makes the frame at this
  // index the first one of the write, the erase request.
  const std::size_t before = unit.link.Sent().size();
  channel.WriteRegion(kRegion, 70000, in, unit.progress);

  EXPECT_EQ(unit.core.Region(kRegion), content);
  EXPECT_EQ(unit.core.Completed(), std::vector<std::uint16_t>{kRegion});
  const auto& sent = unit.link.Sent();
  ASSERT_GT(sent.size(), before + 2);
  EXPECT_EQ(sent[before].frame.GetId(), 75);
  EXPECT_EQ(sent[before].frame.GetBytes(), (Bytes{46, 0}));
  EXPECT_EQ(sent[before].timeout, 60000) << "the erase request waits for a slow unit";
  EXPECT_EQ(sent.back().frame.GetId(), 45);
  EXPECT_EQ(sent.back().timeout, 3000);
  EXPECT_EQ(unit.link.GetDefaultTimeout(), 3000);

  std::vector<iol::Frame_t> frames;
  for (const auto& s : sent) frames.push_back(s.frame);
  const auto pieces = Pieces(frames);
  // 70000 bytes are 17 full chunks of 4092, which reach 69564, and a rest of 436. The chunk that
  // crosses the block boundary counts twice, hence 17 + 1 + 1 = 19.
  ASSERT_EQ(pieces.size(), 19u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(pieces[i], std::make_pair(std::uint32_t(i * 4092), std::size_t{4092}));
  // 65472 + 4092 crosses 65536: the chunk goes as two packets.
  EXPECT_EQ(pieces[16], std::make_pair(std::uint32_t{65472}, std::size_t{64}));
  // The two parts, 64 and 4028, add up to one chunk. The next chunk therefore starts at 17 * 4092
  // = 69564, as if there had been no split.
  EXPECT_EQ(pieces[17], std::make_pair(std::uint32_t{65536}, std::size_t{4028}));
  EXPECT_EQ(pieces[18], std::make_pair(std::uint32_t{69564}, std::size_t{436}));

  EXPECT_EQ(unit.progress.GetPhase(), ioa::ePhaseData);
  EXPECT_EQ(unit.progress.GetTotal(), 70000u);
  EXPECT_EQ(unit.progress.GetPosition(), 70000u);
}

TEST(RegionWrite, AShortSourceStopsAtItsEnd) {
  // A packet size of 64 gives chunks of 60, so 100 bytes go as 60 and 40.
  UsbUnit_t unit(64);
  ioa::FileSender_t sender(unit.link);
  const Bytes content = Content(100);
  bin::imemstream in(content.data(), 100);
  sender.SendRegionData(kRegion, 100, in, unit.progress);
  EXPECT_EQ(Pieces(unit.link.SentWithId(36)),
            (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 60}, {60, 40}}));
  // The caller promises the bytes: asking for more than the source holds is a program error.
  bin::imemstream shortIn(content.data(), 100);
  EXPECT_THROW(sender.SendRegionData(kRegion, 101, shortIn, unit.progress), glo::Assert_t);
}

// A source that fails after a number of bytes.
class FailingStream_t : public bin::istream {
 public:
  explicit FailingStream_t(std::uint32_t good) : m_good(good) {}
  void ignore(std::uint32_t) override {}
  std::int32_t peek() override { return 0; }
  void seekg(std::uint32_t) override {}
  std::int32_t tellg() const override { return 0; }
  void read(void* buffer, std::uint32_t count) override {
    // A read that asks for more than is left fails as a whole: the buffer stays untouched and the
    // remaining count is not reduced.
    if (count > m_good) {
      setstate(badbit);
      return;
    }
    std::memset(buffer, 0x5A, count);
    m_good -= count;
  }
  // It claims 1 MiB whatever is left, so a check of the length before the write passes and the
  // failure shows up in the middle of the data.
  std::uint32_t available() const override { return 1u << 20; }

 private:
  std::uint32_t m_good;
};

TEST(RegionWrite, EveryAbortTellsTheUnitTheRegionIsComplete) {
  enum Fault_t { kEraseRefused, kStatusDuringData, kSourceFails };
  const struct {
    const char* what;
    Fault_t fault;
    int code;
    std::size_t dataPackets;
  } cases[] = {
      {"erase refused", kEraseRefused, 2, 0},
      {"status during data", kStatusDuringData, 1, 3},
      {"source fails", kSourceFails, 0, 2},
  };
  for (const auto& c : cases) {
    // A packet size of 256 gives chunks of 252. The failing source below holds 2 * 252 bytes, so
    // two packets are sent and the third read fails.
    UsbUnit_t unit(256, c.fault == kEraseRefused ? 7 : 0);
    ioa::Channel_t channel(unit.link);
    if (c.fault == kStatusDuringData) unit.core.Faults().statusAfterData = 2;
    FailingStream_t in(c.fault == kSourceFails ? 2 * 252 : 100000);
    try {
      channel.WriteRegion(kRegion, 5000, in, unit.progress);
      // ADD_FAILURE does not leave the test, so the checks on the completion still run when no
      // abort came.
      ADD_FAILURE() << c.what << ": no abort";
    } catch (const iol::Abort_t& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.what;
    }
    EXPECT_EQ(unit.link.SentWithId(36).size(), c.dataPackets) << c.what;
    ASSERT_FALSE(unit.link.Sent().empty());
    EXPECT_EQ(unit.link.Sent().back().frame.GetId(), 45) << c.what;
    EXPECT_EQ(unit.link.Sent().back().frame.GetBytes(), (Bytes{46, 0})) << c.what;
    // Together with the check on the last frame, this shows that the completion is sent exactly
    // once, after everything else.
    EXPECT_EQ(unit.link.SentWithId(45).size(), 1u) << c.what;
    EXPECT_EQ(unit.link.GetDefaultTimeout(), 3000) << c.what;
  }
}

TEST(RegionWrite, ACancellationAtEachStepSendsTheCompletionAndEndsTerminated) {
  enum Step_t { kEraseRequest, kEraseWait, kData };
  const struct {
    const char* what;
    Step_t step;
    ioa::Phase_t phase;
  } cases[] = {
      {"while the erase request is sent", kEraseRequest, ioa::ePhaseStart},
      {"while the unit erases", kEraseWait, ioa::ePhaseErase},
      {"between data packets", kData, ioa::ePhaseData},
  };
  for (const auto& c : cases) {
    UsbUnit_t unit(256);
    ioa::Channel_t channel(unit.link);
    if (c.step == kEraseRequest) {
      // The event is set while the erase request is being handed to the link, so the write stops
      // before its phase moves on from ePhaseStart.
      unit.link.OnSend([&](const iol::Frame_t& f) {
        if (f.GetId() == 75) unit.terminate.Set();
      });
    } else if (c.step == kEraseWait) {
      // The unit gives no status, so the write is left waiting, and the answer to frame 75 sets
      // the event that ends the wait.
      unit.core.Faults().eraseSilent = true;
      unit.core.SetAnswer(75, [&](const iol::Frame_t&) {
        unit.terminate.Set();
        return std::vector<iol::Frame_t>{};
      });
    } else {
      int packets = 0;
      // The counter is captured by value and the lambda is mutable because the lambda runs later,
      // inside WriteRegion, when the local variable no longer exists. The event is set on the
      // second of the 20 packets that 5000 bytes would need.
      unit.core.SetAnswer(36, [&, packets](const iol::Frame_t&) mutable {
        if (++packets == 2) unit.terminate.Set();
        return std::vector<iol::Frame_t>{};
      });
    }
    const Bytes content = Content(5000);
    bin::imemstream in(content.data(), 5000);
    EXPECT_THROW(channel.WriteRegion(kRegion, 5000, in, unit.progress), glo::Terminate_t) << c.what;
    EXPECT_FALSE(unit.terminate.Wait(0)) << c.what << ": the cancellation is consumed";
    ASSERT_FALSE(unit.link.Sent().empty());
    EXPECT_EQ(unit.link.Sent().back().frame.GetId(), 45) << c.what;
    EXPECT_EQ(unit.link.GetDefaultTimeout(), 3000) << c.what;
    // The phase is left where the write stopped, which proves that each case was cancelled at the
    // step it names.
    EXPECT_EQ(unit.progress.GetPhase(), c.phase) << c.what;
  }
}

// The serial flavour on a pseudo-terminal.
class SerialRegionWrite : public ::testing::Test {
 protected:
  // The order of these members matters: the unit is built on core, the advancer uses the clock and
  // the unit, and the link opens the port name the unit provides. Destruction runs the other way,
  // so the link goes before the unit.
  tst::ScopedFakeClock_t clock;
  tst::SimCore_t core{[] {
    tst::SimFixture_t f;
    f.protocols = {{'A', 10}};
    return f;
  }()};
  tst::PtyUnit_t unit{core};
  tst::AutoAdvance_t advance{clock, unit};
  thr::Event_t terminate{true, false};
  ios::SerialLink_t link{terminate, unit.GetPortName(), 9600};
  ioa::Progress_t progress{0, ioa::ePhaseStart};
};

TEST_F(SerialRegionWrite, ChunksOf250AndTheSplitAt65536) {
  ioa::Channel_t channel(link);
  const Bytes content = Content(65750);
  bin::imemstream in(content.data(), 65750);
  channel.WriteRegion(kRegion, 65750, in, progress);
  // The unit has to finish with what was sent before its region and its log of received frames are
  // compared.
  unit.SyncIdle();
  EXPECT_EQ(core.Region(kRegion), content);
  EXPECT_EQ(core.Completed(), std::vector<std::uint16_t>{kRegion});
  const auto pieces = Pieces(core.Received());
  // 65750 bytes are 263 chunks of 250. The last one starts at 262 * 250 = 65500 and crosses 65536,
  // so it goes as 36 and 214 bytes, which makes 264 packets.
  ASSERT_EQ(pieces.size(), 264u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pieces[i], std::make_pair(i * 250, std::size_t{250}));
  EXPECT_EQ(pieces[262], std::make_pair(std::uint32_t{65500}, std::size_t{36}));
  EXPECT_EQ(pieces[263], std::make_pair(std::uint32_t{65536}, std::size_t{214}));
  EXPECT_EQ(progress.GetPosition(), 65750u);
  EXPECT_EQ(advance.Advanced(), 0) << "every packet acknowledged at once";
}

TEST_F(SerialRegionWrite, AStatusDuringTheDataAbortsWithCode1) {
  ioa::Channel_t channel(link);
  // The status comes after the third data packet, while 2000 bytes need eight, so the abort falls
  // well inside the data.
  core.Faults().statusAfterData = 3;
  const Bytes content = Content(2000);
  bin::imemstream in(content.data(), 2000);
  try {
    channel.WriteRegion(kRegion, 2000, in, progress);
    FAIL() << "no abort";
  } catch (const iol::Abort_t& e) {
    EXPECT_EQ(e.GetCode(), 1);
  }
  // The completion is only transmitted: wait until the unit has it.
  for (int i = 0; i < 100 && core.Completed().empty(); ++i) unit.SyncIdle();
  // The wait above gives up after 100 rounds, so a completion that never arrives fails here
  // instead of hanging the test.
  EXPECT_EQ(core.Completed(), std::vector<std::uint16_t>{kRegion});
}

}  // namespace
