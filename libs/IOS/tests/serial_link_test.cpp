// The serial link against the simulated unit: framing, acknowledgements,
// retransmission, time-outs and large packets.
#include "IOL_Exception.h"
#include "IOS_Exception.h"
#include "link_fixture.h"

#include <future>

namespace {

using ios_test::Bytes;
using ios_test::LinkTest;
using ios_test::Occurrences;

using Wire = std::vector<std::uint8_t>;

TEST_F(LinkTest, DleBytesAreDoubledOnTheWireAndSingleAgainWhenRead) {
  // Data 10 BC after id 22: the checksum comes out as 10 too.
  link.SendFrame(iol::Frame_t(0x22, {0x10, 0xBC}), 3000);
  // The size byte 02 counts the data before doubling, and the 10s that frame the block stay
  // single.
  EXPECT_EQ(unit.BytesFromHost(), (Wire{0x10, 0x22, 0x02, 0x10, 0x10, 0xBC, 0x10, 0x10, 0x10, 0x03}));
  ASSERT_EQ(core.Received().size(), 1u);
  EXPECT_EQ(core.Received()[0].GetBytes(), (Wire{0x10, 0xBC}));

  // Two data bytes and the checksum are 10 here.
  unit.Offer(iol::Frame_t(0x11, {0x10, 0xBC, 0x10}));
  iol::Frame_t frame;
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 0x11);
  EXPECT_EQ(frame.GetBytes(), (Wire{0x10, 0xBC, 0x10}));
  // The ACK may still be on its way when ReceiveFrame returns, so the test waits for two host
  // frames, the 22 sent above and this ACK, before it looks.
  unit.AwaitFramesFromHost(2);
  EXPECT_EQ(FromHost(ios::kAck).back().GetBytes(), (Wire{0x11, 0x00})) << "acknowledged with its 16-bit id";
  EXPECT_EQ(advance.Advanced(), 0);
}

TEST_F(LinkTest, ANakedFrameIsSentAgainUntilAcknowledged) {
  core.Faults().nakNext = 2;
  link.SendFrame(iol::Frame_t(0x23, {1, 2, 3}), 3000);
  EXPECT_EQ(FromHost(0x23).size(), 3u);
  EXPECT_EQ(core.Received().size(), 1u) << "the unit took it once";
  EXPECT_EQ(advance.Advanced(), 0) << "a NAK costs no time-out";
}

TEST_F(LinkTest, TheThirdTimeOutEndsTheSendAfterTwoRetransmissions) {
  core.Faults().silent = true;
  const iol::Frame_t frame(0x24, {4, 5});
  EXPECT_THROW(link.SendFrame(frame, 3000), glo::Timeout_t);
  // The limit of 3000 holds for each attempt, not for the whole send: three copies with three
  // waits give 9000.
  EXPECT_EQ(Occurrences(unit.BytesFromHost(), tst::PtyUnit_t::Encode(frame)), 3u);
  EXPECT_EQ(advance.Advanced(), 9000);
}

TEST_F(LinkTest, ABadBlockIsNakedWithItsIdAndTheResentFrameReceived) {
  core.Faults().badFrameNext = 1;
  unit.Offer(iol::Frame_t(0x34, {7, 8, 9}));
  iol::Frame_t frame;
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 0x34);
  EXPECT_EQ(frame.GetBytes(), (Wire{7, 8, 9}));
  unit.AwaitFramesFromHost(2);
  ASSERT_EQ(FromHost(ios::kNak).size(), 1u);
  // A NAK carries the id in one byte, where an ACK carries it in two.
  EXPECT_EQ(FromHost(ios::kNak)[0].GetBytes(), (Wire{0x34}));
  EXPECT_EQ(FromHost(ios::kAck).size(), 1u);
}

// After the stray bytes, 10 40 02 01 opens a frame of id 40 that 10 07 abandons before its data is
// complete, and the last 02 is noise again. Only the frame sent after them reaches the caller.
TEST_F(LinkTest, NoiseBetweenFramesAndAbandonedFramesAreSkipped) {
  // DLE ETX and DLE DLE start nothing; DLE then any other byte inside a frame drops it.
  unit.SendRaw({0x10, 0x03, 0x55, 0x10, 0x10, 0x10, 0x40, 0x02, 0x01, 0x10, 0x07, 0x02});
  unit.SendFrame(iol::Frame_t(0x41, {0x0A}));
  iol::Frame_t frame;
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 0x41);
  EXPECT_EQ(frame.GetBytes(), (Wire{0x0A}));
}

TEST_F(LinkTest, AnEndlessBlockStopsGrowingAndIsNakedWhenItEnds) {
  std::vector<std::uint8_t> raw{0x10, 0x22};
  // None of these bytes is a DLE, so the block runs on far past the 255 data bytes a size byte can
  // announce, until DLE ETX closes it.
  raw.insert(raw.end(), 100000, 0x41);
  raw.insert(raw.end(), {0x10, 0x03});
  // No time limit: the bytes come from this thread, not from the unit, so
  // the clock cannot tell when they are on their way.
  auto wait = std::async(std::launch::async, [&] {
    // The receiver has to run while the test goes on: a deferred launch would read nothing before
    // wait.get, and the NAK awaited ahead of that would not come.
    iol::Frame_t frame;
    link.ReceiveFrame(frame, iol::Link_t::kInfinite);
    return frame;
  });
  unit.SendRaw(raw);
  unit.AwaitFramesFromHost(1);
  ASSERT_EQ(FromHost(ios::kNak).size(), 1u);
  EXPECT_EQ(FromHost(ios::kNak)[0].GetBytes(), (Wire{0x22}));
  unit.SendFrame(iol::Frame_t(0x45, {1}));
  EXPECT_EQ(wait.get().GetId(), 0x45);
}

TEST_F(LinkTest, PacketSixtyNineIsNotAcknowledgedAndTheTurnOffCommandDoesNotWait) {
  unit.SendFrame(iol::Frame_t(ios::kNoAck, {1}));
  unit.SendFrame(iol::Frame_t(0x42, {2}));
  iol::Frame_t frame;
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), ios::kNoAck);
  link.ReceiveFrame(frame, 3000);
  unit.AwaitFramesFromHost(1);
  ASSERT_EQ(FromHost(ios::kAck).size(), 1u);
  EXPECT_EQ(FromHost(ios::kAck)[0].GetBytes(), (Wire{0x42, 0x00}));

  core.Faults().silent = true;
  // With a silent unit a wait for an ACK would run out and move the clock, so a zero advance shows
  // that the send returned at once.
  link.SendFrame(iol::Frame_t(10, {8, 0}), 3000);
  EXPECT_EQ(advance.Advanced(), 0);
}

TEST_F(LinkTest, WhileWaitingForItsAckTheLinkDropsOtherFramesAndOtherAcks) {
  // The three frames below are queued before the send, and the silent unit adds no ACK of its own;
  // only the last one matches id 43 and ends the wait.
  core.Faults().silent = true;
  unit.SendFrame(iol::Frame_t(ios::kAck, {0x44, 0x00}));  // for another frame
  unit.SendFrame(iol::Frame_t(0x50, {9}));                 // data while the host waits
  unit.SendFrame(iol::Frame_t(ios::kAck, {0x43, 0x00}));
  const iol::Frame_t frame(0x43, {1});
  link.SendFrame(frame, 3000);
  // Lets a late retransmission or ACK arrive before the bytes are compared, since its absence is
  // what is tested.
  unit.SyncIdle();
  EXPECT_EQ(unit.BytesFromHost(), tst::PtyUnit_t::Encode(frame)) << "no retransmission, no ACK of 0x50";
  EXPECT_EQ(advance.Advanced(), 0);
}

TEST_F(LinkTest, AnAbortIdWhileWaitingEndsTheTransfer) {
  core.Faults().abortNext = 1;
  try {
    link.SendAndWait(ios::LowLevelFrame_t(iol::Frame_t(36, {1, 2})), 3000, 74);
    FAIL() << "no abort";
  } catch (const iol::Abort_t& e) {
    EXPECT_EQ(e.GetCode(), 1);
  }
}

TEST_F(LinkTest, ALargePacketGoesAsAHeadAndNumberedPiecesOnlyWhenTheUnitTakesThem) {
  const iol::Frame_t big(0x60, Bytes(300, 3));
  // 300 bytes do not fit the 255 of one block, and the refusal comes before anything is sent.
  EXPECT_THROW(link.SendFrame(big, 3000), iol::BadFrame_t);
  EXPECT_TRUE(core.Received().empty());

  link.SetLargePackets(true);
  link.SendFrame(big, 3000);
  const auto heads = FromHost(ios::kLargeHead);
  const auto pieces = FromHost(ios::kLargePiece);
  ASSERT_EQ(heads.size(), 1u);
  ASSERT_EQ(pieces.size(), 1u);
  // The head fills a block: 4 bytes of total size, 2 of id and 249 of data make 255. 300 is 0x12C,
  // so the total goes as 2C 01 00 00, and 51 bytes are left for one piece.
  EXPECT_EQ(heads[0].GetBytes().size(), 6u + 249u);
  EXPECT_EQ(Wire(heads[0].GetBytes().begin(), heads[0].GetBytes().begin() + 6), (Wire{0x2C, 0x01, 0, 0, 0x60, 0}));
  EXPECT_EQ(pieces[0].GetBytes().size(), 1u + 51u);
  EXPECT_EQ(pieces[0].GetBytes()[0], 0) << "sequence 0";
  ASSERT_EQ(core.Received().size(), 1u);
  EXPECT_EQ(core.Received()[0].GetId(), 0x60);
  EXPECT_EQ(core.Received()[0].GetBytes(), big.GetBytes());
}

// The unit's own frames go one at a time: the next only after the host's
// ACK, and a frame the host refused comes again before the next one.
TEST_F(LinkTest, TheUnitWaitsForEachAckAndResendsInOrder) {
  const iol::Frame_t first(0x31, {1}), second(0x32, {2});
  const auto dataToHost = [&] {
    std::vector<std::uint16_t> ids;
    for (const iol::Frame_t& f : unit.FramesToHost())
      if (f.GetId() != ios::kAck && f.GetId() != ios::kNak) ids.push_back(f.GetId());
    return ids;
  };
  core.Faults().badFrameNext = 1;
  unit.Offer(first);
  unit.Offer(second);
  // The link has read nothing yet, so a unit that did not wait for its ACK would have sent 32 by
  // now.
  unit.SyncIdle();
  EXPECT_EQ(dataToHost(), std::vector<std::uint16_t>{0x31}) << "nothing more before an answer";
  iol::Frame_t frame;
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 0x31);
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 0x32);
  EXPECT_EQ(dataToHost(), (std::vector<std::uint16_t>{0x31, 0x31, 0x32})) << "the damaged one again, then the next";
  EXPECT_EQ(FromHost(ios::kNak).size(), 1u);
  EXPECT_EQ(advance.Advanced(), 0);
}

// A unit that does not announce large packets (no T001) never cuts a frame
// into pieces: a frame too large for one block does not go at all.
TEST_F(LinkTest, WithoutLargePacketsTheUnitSendsNoPieces) {
  const iol::Frame_t big(0x61, Bytes(318, 5));
  unit.Offer(big);
  iol::Frame_t frame;
  // The unit sets the frame aside as unsendable and sends nothing, so the host sees only a
  // time-out.
  EXPECT_THROW(link.ReceiveFrame(frame, 3000), glo::Timeout_t);
  ASSERT_EQ(unit.Unsendable().size(), 1u);
  EXPECT_EQ(unit.Unsendable()[0].GetBytes(), big.GetBytes());
  EXPECT_TRUE(unit.FramesToHost().empty());
}

// A unit that announces large packets.
class LargePacketUnit : public LinkTest {
 protected:
  // Static because it runs for the base-class constructor, before this object exists.
  static tst::SimFixture_t Fixture() {
    tst::SimFixture_t f;
    // The entry T 1 is the announcement of large packets, which the default fixture of LinkTest
    // lacks.
    f.protocols = {{'L', 1}, {'A', 10}, {'T', 1}};
    return f;
  }
  LargePacketUnit() : LinkTest(Fixture()) {}
};

// 600 bytes travel as 249 in the head, 254 in piece 0 and 97 in piece 1. Reassembly works here
// without a call of SetLargePackets.
TEST_F(LargePacketUnit, ALargePacketFromTheUnitIsReassembledWithAnAnswerPerPiece) {
  const iol::Frame_t big(0x161, Bytes(600, 11));
  unit.Offer(big);
  iol::Frame_t frame;
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 0x161);
  EXPECT_EQ(frame.GetBytes(), big.GetBytes());
  const auto answers = FromHost(ios::kPieceAccepted);
  ASSERT_EQ(answers.size(), 3u);
  // An answer holds 123 for the head or 124 for a piece, then the packet's own id with its low
  // byte first, then the sequence number.
  EXPECT_EQ(answers[0].GetBytes(), (Wire{123, 0, 0x61, 0x01, 0}));
  EXPECT_EQ(answers[1].GetBytes(), (Wire{124, 0, 0x61, 0x01, 0}));
  EXPECT_EQ(answers[2].GetBytes(), (Wire{124, 0, 0x61, 0x01, 1}));

  // A head that holds the whole payload needs no answer.
  unit.Offer(iol::Frame_t(ios::kLargeHead, {5, 0, 0, 0, 0x62, 0, 1, 2, 3, 4, 5}));
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 0x62);
  EXPECT_EQ(frame.GetBytes(), (Wire{1, 2, 3, 4, 5}));
  EXPECT_EQ(FromHost(ios::kPieceAccepted).size(), 3u);
}

TEST_F(LinkTest, MalformedLargePacketsAreRejectedAndTheTotalSizesNothing) {
  const struct {
    Wire head;
    const char* why;
  } cases[] = {
      {{2, 0, 0, 0, 0x63, 0, 1, 2, 3}, "the head holds more than the total"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x63, 0, 1}, "a total no unit sends: 4 GiB"},
      {{0x01, 0x00, 0x10, 0x00, 0x63, 0, 1}, "a total past the cap"},
  };
  for (const auto& c : cases) {
    // Rejections pile up over the cases, so each case compares with the count before it. The third
    // total is 0x00100001, or 1048577, one more than 1 MiB.
    const std::size_t before = FromHost(ios::kPieceRejected).size();
    unit.Offer(iol::Frame_t(ios::kLargeHead, c.head));
    iol::Frame_t frame;
    EXPECT_THROW(link.ReceiveFrame(frame, 3000), iol::BadFrame_t) << c.why;
    const auto rejected = FromHost(ios::kPieceRejected);
    ASSERT_EQ(rejected.size(), before + 1) << c.why;
    EXPECT_EQ(rejected.back().GetBytes(), (Wire{123, 0, 0x63, 0, 0})) << c.why;
  }
  // A piece out of order is rejected with the sequence that was expected.
  Wire head{0x2C, 0x01, 0, 0, 0x64, 0};
  const Wire first = Bytes(249, 1);
  head.insert(head.end(), first.begin(), first.end());
  unit.Offer(iol::Frame_t(ios::kLargeHead, head));
  Wire piece{1};
  // 249 and 51 make the announced 300, so the sequence 1 in place of 0 is the only thing wrong.
  const Wire rest = Bytes(51, 2);
  piece.insert(piece.end(), rest.begin(), rest.end());
  unit.Offer(iol::Frame_t(ios::kLargePiece, piece));
  iol::Frame_t frame;
  EXPECT_THROW(link.ReceiveFrame(frame, 3000), iol::BadFrame_t);
  EXPECT_EQ(FromHost(ios::kPieceRejected).back().GetBytes(), (Wire{124, 0, 0x64, 0, 0}));
  // A piece without its head.
  unit.Offer(iol::Frame_t(ios::kLargePiece, {0, 1}));
  // Sequence 0 is what the failed packet was waiting for; the throw shows that the rejection
  // dropped that packet.
  EXPECT_THROW(link.ReceiveFrame(frame, 3000), iol::BadFrame_t);
}

TEST_F(LinkTest, SettingTheTerminateEventEndsAWaitWithoutLimit) {
  auto wait = std::async(std::launch::async, [&] {
    iol::Frame_t frame;
    link.ReceiveFrame(frame, iol::Link_t::kInfinite);
  });
  // Without this the event could be set before the receiver waits, and the test would not show
  // that a wait under way is ended.
  clock.AwaitWaiters(1);
  terminate.Set();
  EXPECT_THROW(wait.get(), glo::Terminate_t);
}

}  // namespace

namespace {

// The unit's own answers, scripted by its fixture.
class ScriptedUnit : public ios_test::LinkTest {
 protected:
  static tst::SimFixture_t Fixture() {
    tst::SimFixture_t f;
    f.productId = 0x0F31;
    f.softwareVersion = 320;
    f.description = "Quellmark Rover 7";
    f.protocols = {{'P', 0}, {'L', 1}, {'A', 10}, {'T', 1}};
    f.records[7] = {iol::Frame_t(35, {1, 2}), iol::Frame_t(35, {3, 4})};
    f.regionStatus = 1;
    return f;
  }
  ScriptedUnit() : ios_test::LinkTest(Fixture()) {}
};

TEST_F(ScriptedUnit, AnswersProductRequestsCommandsAndErasesFromItsFixture) {
  link.SendFrame(iol::Frame_t(254, std::vector<std::uint8_t>{}), 3000);
  iol::Frame_t frame;
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 255);
  const std::string text = "Quellmark Rover 7";
  // 0x0F31 and 320, which is 0x0140, go low byte first, then the text with a closing zero byte.
  std::vector<std::uint8_t> product{0x31, 0x0F, 0x40, 0x01};
  product.insert(product.end(), text.begin(), text.end());
  product.push_back(0);
  EXPECT_EQ(frame.GetBytes(), product);
  // This frame follows the product data without a request of its own.
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 253);
  EXPECT_EQ(frame.GetBytes(), (std::vector<std::uint8_t>{'P', 0, 0, 'L', 1, 0, 'A', 10, 0, 'T', 1, 0}));

  link.SendFrame(iol::Frame_t(10, {7, 0}), 3000);
  std::vector<std::uint16_t> ids;
  // One frame comes before the two records and one after them; the 7 in the command picks
  // records[7].
  for (int i = 0; i < 4; ++i) {
    link.ReceiveFrame(frame, 3000);
    ids.push_back(frame.GetId());
  }
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{27, 35, 35, 12}));
  // The variable still holds the last frame read, the 12, which repeats the command.
  EXPECT_EQ(frame.GetBytes(), (std::vector<std::uint8_t>{7, 0}));

  link.SendFrame(iol::Frame_t(75, {1, 0}), 3000);
  link.ReceiveFrame(frame, 3000);
  EXPECT_EQ(frame.GetId(), 74);
  EXPECT_EQ(frame.GetBytes(), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(advance.Advanced(), 0);
}

}  // namespace
