// The link to a GPS unit on a serial port: DLE/ETX framing with a checksum,
// an acknowledgement for every data frame both ways with retransmission,
// large packets in numbered pieces, and the baud-rate negotiation. All input
// and output runs on the calling thread.
#pragma once

#include "IOL_Link.h"
#include "IOS_LowLevelFrame.h"
#include "SPO_CommFile.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace ios {

// Packet ids of the link itself.
enum : std::uint16_t {
  kAck = 6,
  kNak = 21,
  kNoAck = 69,  // delivered without an acknowledgement
  kLargeHead = 123,
  kLargePiece = 124,
  kPieceAccepted = 125,
  kPieceRejected = 126,
};

// Writes frames in their wire form.
class Transmitter_t {
 public:
  Transmitter_t(spo::CommFile_t& port, const thr::Event_t& terminate);
  // glo::OutOfRange_t when the id or the length needs more than one byte.
  void Transmit(const iol::Frame_t& frame, std::int32_t writeTimeout);

 private:
  spo::CommFile_t& m_port;
  thr::Event_t m_terminate;
  std::uint8_t m_sum = 0;
  std::vector<std::uint8_t> m_buffer;
};

// Reads the port and cuts the byte stream into checked frames.
class Receiver_t {
 public:
  Receiver_t(spo::CommFile_t& port, const thr::Event_t& terminate);
  // The oldest complete frame; glo::Timeout_t when none comes in time,
  // BadRcvBlock_t for a block that fails its check.
  iol::Frame_t GetFrame(std::int32_t timeout);
  // Feeds bytes to the parser (the rest of the bytes after a bad block are dropped).
  void Parse(const std::uint8_t* bytes, std::uint32_t count);
  std::size_t Queued() const { return m_queue.size(); }

 private:
  enum class State_t { kIdle, kAfterDle, kInFrame, kAfterDleInFrame };
  void EndBlock();

  spo::CommFile_t& m_port;
  thr::Event_t m_terminate;
  State_t m_state = State_t::kIdle;
  std::vector<std::uint8_t> m_block;
  bool m_checked = false;
  std::deque<iol::Frame_t> m_queue;
};

class SerialLink_t : public iol::Link_t {
 public:
  static constexpr std::int32_t kWriteTimeout = 2000;
  // The largest large packet taken from a unit: the announced total is not
  // trusted, so the payload grows piece by piece up to this.
  static constexpr std::uint32_t kMaxLargePacket = 1u << 20;

  // Opens the port at the rate: 8 data bits, no parity, one stop bit, no flow control.
  SerialLink_t(const thr::Event_t& terminate, const std::wstring& portName, std::uint32_t baudRate);
  ~SerialLink_t() override;

  void ReceiveFrame(iol::Frame_t& frame, std::int32_t timeout) override;
  void SendFrame(const iol::Frame_t& frame, std::int32_t timeout) override;
  using iol::Link_t::ReceiveFrame;

  // Moves to the wanted rate if the unit agrees and the line works there,
  // else steps down towards 9600; a unit that does not answer leaves the rate.
  void NegotiateBaudRate(std::uint32_t wantedRate);
  // Waits the time of 140 bits at the current rate, then switches.
  void SetBaudRate(std::uint32_t rate);
  void Probe(std::int32_t timeout);

  // Writes one frame without waiting for anything.
  void Transmit(const iol::Frame_t& frame);
  // Writes the frame and waits for its acknowledgement, retransmitting on a
  // NAK, a bad block or the first two time-outs; a frame with the abort id
  // raises iol::Abort_t code 1.
  void SendAndWait(const LowLevelFrame_t& frame, std::int32_t timeout, std::optional<std::uint16_t> abortId = {});

  // Set by the application channel when the unit can take large packets.
  void SetLargePackets(bool on) { m_largePackets = on; }
  bool GetLargePackets() const { return m_largePackets; }
  const std::wstring& GetPortName() const { return m_portName; }
  spo::CommFile_t& GetPort() { return m_port; }

  static const std::vector<std::uint32_t>& StandardRates();
  // The nearest standard rate when it lies within 2.5 %, else 9600.
  static std::uint32_t NearestStandardRate(std::uint32_t value);

 private:
  iol::Frame_t ReceiveWithAck(std::int32_t timeout);
  void SendPieceAnswer(bool accepted, std::uint16_t kind, std::uint16_t id, std::uint8_t sequence,
                       std::int32_t timeout);
  void WaitPieceAnswer(std::uint16_t kind, std::uint16_t id, std::uint8_t sequence, std::int32_t timeout);
  void SendLarge(const iol::Frame_t& frame, std::int32_t timeout);
  std::uint32_t StepDown(std::uint32_t current);

  spo::CommFile_t m_port;
  Transmitter_t m_transmitter;
  Receiver_t m_receiver;
  bool m_largePackets = false;
  std::wstring m_portName;
};

}  // namespace ios
