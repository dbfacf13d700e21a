// The link layer over an in-memory link: waits by id, frame streams, the dump.
#include "IOL_Link.h"

#include "BIN_istream.h"
#include "FakeClock.h"
#include "BIN_ostream.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Hands out queued frames; an empty queue times out at once.
class QueueLink_t : public iol::Link_t {
 public:
  QueueLink_t() : iol::Link_t(thr::Event_t(true, false)) {}
  void ReceiveFrame(iol::Frame_t& frame, std::int32_t) override {
    // The event is checked before the queue, so termination wins even when a frame is waiting.
    if (GetTerminateEvent().Wait(0)) throw glo::Terminate_t(GLO_HERE);
    if (incoming.empty()) throw glo::Timeout_t(GLO_HERE);
    frame = incoming.front();
    incoming.pop_front();
  }
  void SendFrame(const iol::Frame_t& frame, std::int32_t) override { sent.push_back(frame); }
  using iol::Link_t::ReceiveFrame;

  std::deque<iol::Frame_t> incoming;
  std::vector<iol::Frame_t> sent;
};

// A packet of one 16-bit value and a NUL-terminated name.
class Named_t : public iol::Packet_t {
 public:
  explicit Named_t(std::uint16_t id = 35) : iol::Packet_t(id) {}
  // One check after both extractions is enough because a failed stream stays failed. They write
  // straight into the members, so a frame that is too short can still have changed value.
  void Decode(const iol::Frame_t& frame) override {
    iol::Packet_t::Decode(frame);
    iol::FrameStream_t stream(frame);
    stream >> value >> name;
    ThrowIfFailed(stream, frame, GLO_HERE);
  }
  iol::Frame_t Encode() const override {
    iol::FrameStream_t stream;
    stream << value << name;
    return MakeFrame(stream);
  }
  std::uint16_t value = 0;
  std::string name;
};

// The value 0x0102 goes out as 02 01, then come four letters and the closing zero, seven bytes in
// all.
TEST(Link, EncodesLittleEndianWithNulTerminatedText) {
  QueueLink_t link;
  Named_t packet;
  packet.value = 0x0102;
  packet.name = "Hike";
  link.SendWithDefaultTimeout(packet);
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].GetId(), 35);
  EXPECT_EQ(link.sent[0].GetBytes(), (std::vector<std::uint8_t>{0x02, 0x01, 'H', 'i', 'k', 'e', 0}));
}

// The frame with id 7 is taken off the queue and lost, the first 35 is decoded, and the second 35
// must still be queued for a later wait.
TEST(Link, ReceiveDropsOtherIdsAndDecodesTheExpectedOne) {
  // With a time-out of 0 a millisecond passing on a real clock would end the wait.
  tst::ScopedFakeClock_t clock;
  QueueLink_t link;
  link.incoming.push_back(iol::Frame_t(7, {1, 2, 3}));
  link.incoming.push_back(iol::Frame_t(35, {0x05, 0x00, 'A', 0}));
  link.incoming.push_back(iol::Frame_t(35, {0x06, 0x00, 'B', 0}));
  Named_t packet;
  // A time-out of 0 would end the wait once a dropped frame took any time at all.
  link.Receive(packet, 1000);
  EXPECT_EQ(packet.value, 5);
  EXPECT_EQ(packet.name, "A");
  EXPECT_EQ(link.incoming.size(), 1u);
}

// Id 36 matches only position 1. Id 35 matches positions 0 and 2, and the search stops at the
// first, so twin keeps its initial 0.
TEST(Link, ReceiveAnyReturnsThePositionAndPrefersTheFirstOfOneId) {
  QueueLink_t link;
  Named_t first(35), second(36), twin(35);
  link.incoming.push_back(iol::Frame_t(36, {0x09, 0x00, 0}));
  EXPECT_EQ(link.ReceiveAny({&first, &second, &twin}, 100), 1u);
  EXPECT_EQ(second.value, 9);
  link.incoming.push_back(iol::Frame_t(35, {0x04, 0x00, 0}));
  EXPECT_EQ(link.ReceiveAny({&first, &second, &twin}, 100), 0u);
  EXPECT_EQ(first.value, 4);
  EXPECT_EQ(twin.value, 0);
}

// Runs the three ways out in turn on one link: an empty queue, a one-byte payload where two bytes
// are needed for the value, and a set terminate event.
TEST(Link, WaitsEndInTimeoutTerminateOrBadFrame) {
  QueueLink_t link;
  Named_t packet;
  EXPECT_THROW(link.Receive(packet, 0), glo::Timeout_t);
  link.incoming.push_back(iol::Frame_t(35, {0x01}));  // short
  try {
    link.Receive(packet, 0);
    FAIL() << "short frame accepted";
  } catch (const iol::BadFrame_t& e) {
    // The exception's message carries the id line of the frame dump, which ties the report to the
    // offending frame.
    EXPECT_NE(std::wstring(e.GetMessage()).find(L"ID: 35"), std::wstring::npos);
  }
  EXPECT_TRUE(link.incoming.empty()) << "a bad frame is consumed";
  link.incoming.push_back(iol::Frame_t(35, {0x01, 0x00, 0}));
  // This has to come last, since from here on the link raises Terminate_t although a good frame is
  // queued.
  link.GetTerminateEvent().Set();
  EXPECT_THROW(link.Receive(packet, iol::Link_t::kInfinite), glo::Terminate_t);
}

// The frame, its copy and the stream over the copy work on one block, so a write through the
// stream shows in the original frame.
TEST(Link, FrameCopiesShareOneBlockAndStreamsReadInPlace) {
  iol::Frame_t frame(12, {1, 2, 3, 4});
  const iol::Frame_t copy = frame;
  EXPECT_EQ(&frame.GetData(), &copy.GetData());
  iol::FrameStream_t stream(copy);
  std::uint16_t value = 0;
  stream >> value;
  // The bytes 1 and 2 are read low byte first, and two of the four remain.
  EXPECT_EQ(value, 0x0201);
  EXPECT_EQ(stream.available(), 2u);
  stream << std::uint8_t{5};
  EXPECT_EQ(frame.GetBytes().size(), 5u) << "writing appends to the shared block";
  // A default frame gets a block of its own and does not see the bytes written above.
  const iol::Frame_t fresh;
  EXPECT_EQ(fresh.GetId(), 0);
  EXPECT_TRUE(fresh.GetBytes().empty());
}

// Seventeen bytes fill one line and put a single byte on the second. Its 15 missing cells of three
// blanks make the 45 spaces, and 0x0A is not printable, so it shows as a dot.
TEST(Link, DumpShowsOffsetsBytesAndCharactersPaddedOnTheLastLine) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<std::uint8_t>('A' + i));
  bytes.push_back(0x0A);
  const std::wstring dump = iol::DumpFrame(iol::Frame_t(259, bytes));
  const std::wstring expected =
      L"Frame: (ID,DATA)\n"
      L"ID: 259\n"
      L"0000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ABCDEFGHIJKLMNOP\n"
      L"0010: 0a " + std::wstring(45, L' ') + L"  .\n";
  EXPECT_EQ(dump, expected);
  // An empty payload gives the two heading lines and no offset line.
  EXPECT_EQ(iol::DumpFrame(iol::Frame_t(1, {})), L"Frame: (ID,DATA)\nID: 1\n");
}

}  // namespace
