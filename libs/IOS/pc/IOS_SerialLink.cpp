/*
 * Exchanges frames with a unit over a serial port, pairing data frames with acknowledgements.
 * SendFrame chooses between a bare write, SendAndWait for a frame that fits the wire, and
 * SendLarge for one that must be cut up. ReceiveFrame takes frames from ReceiveWithAck and joins
 * the pieces of a large packet. Both directions draw on the same receiver, so what arrives while
 * SendAndWait waits is consumed there and not kept for ReceiveFrame. The baud-rate negotiation is
 * built on these same calls and changes the port's rate between exchanges.
 */
#include "IOS_SerialLink.h"

#include "IOL_Exception.h"
#include "IOS_BaudAcpt.h"
#include "IOS_Exception.h"
#include "THR_Delay.h"
#include "WIN_Stopwatch.h"

#include <algorithm>

namespace ios {

namespace {

// A wire frame holds 255 data bytes; the head spends six of them on the 32-bit total and the
// 16-bit id.
constexpr std::uint32_t kHeadPayload = 249;
// One of the 255 bytes is the sequence number.
constexpr std::uint32_t kPiecePayload = 254;
constexpr std::uint16_t kCommandPacket = 10;
constexpr std::int32_t kProbeTimeout = 300;
constexpr std::uint32_t kFallbackDelay = 5500;
constexpr std::uint32_t kProbeWindow = 5000;
constexpr std::uint32_t kBaseRate = 9600;

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads a little-endian number of up to four bytes. It does no bounds check, so callers test the
// size first.
std::uint32_t GetU(const std::vector<std::uint8_t>& in, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  return v;
}

// The command that must not wait for its acknowledgement: the unit may turn off.
bool IsNoWaitCommand(const iol::Frame_t& frame) {
  const std::vector<std::uint8_t>& d = frame.GetBytes();
  return frame.GetId() == kCommandPacket && d.size() == 2 && d[0] == 8 && d[1] == 0;
}

}  // namespace

// The transmitter and receiver are handed m_port before it is opened. It is declared ahead of
// them, so it is constructed earlier and destroyed later.
SerialLink_t::SerialLink_t(const thr::Event_t& terminate, const std::wstring& portName, std::uint32_t baudRate)
    : iol::Link_t(terminate),
      m_transmitter(m_port, terminate),
      m_receiver(m_port, terminate),
      m_portName(portName) {
  SetDefaultTimeout(kDefaultTimeout);
  m_port.OpenAndConfigure(portName, baudRate, 0, 8, 0, false, false, false, 16384, 4096, 17, 19, 256, 256);
}

SerialLink_t::~SerialLink_t() = default;

const std::vector<std::uint32_t>& SerialLink_t::StandardRates() {
  static const std::vector<std::uint32_t> rates = {110,   300,   600,   1200,  2400,  4800,
                                                   9600,  14400, 19200, 38400, 57600, 115200};
  return rates;
}

std::uint32_t SerialLink_t::NearestStandardRate(std::uint32_t value) {
  std::uint32_t best = StandardRates().front();
  std::uint64_t bestDistance = UINT64_MAX;
  for (std::uint32_t r : StandardRates()) {
    const std::uint64_t d = value > r ? value - r : r - value;
    if (d < bestDistance) {  // the lower rate wins a tie
      best = r;
      bestDistance = d;
    }
  }
  // The limit of 2.5 % is kept in integers. For 9700 the distance to 9600 is 100, and 100000 is
  // within 240000, so 9600 is taken. For 56000 the distance to 57600 is 1600, and 1600000 exceeds
  // 1440000, so the result falls back to 9600.
  return bestDistance * 1000 <= static_cast<std::uint64_t>(best) * 25 ? best : kBaseRate;
}

void SerialLink_t::Transmit(const iol::Frame_t& frame) { m_transmitter.Transmit(frame, kWriteTimeout); }

void SerialLink_t::SendAndWait(const LowLevelFrame_t& lowLevel, std::int32_t timeout,
                               std::optional<std::uint16_t> abortId) {
  const iol::Frame_t& frame = lowLevel.GetFrame();
  Transmit(frame);
  win::Stopwatch_t stopwatch;
  int timeouts = 0;
  while (timeout == kInfinite || stopwatch.GetElapsed() <= static_cast<std::uint32_t>(timeout)) {
    iol::Frame_t answer;
    try {
      answer = m_receiver.GetFrame(timeout);
    } catch (const glo::Timeout_t&) {
      // The first two time-outs send the frame again and restart the clock; the third is passed on
      // to the caller.
      if (++timeouts >= 3) throw;
      Transmit(frame);
      stopwatch.Start();
      continue;
    } catch (const BadRcvBlock_t&) {
      // The clock keeps running here and after a NAK, so a noisy line cannot stretch the wait
      // without end when a time-out is set.
      Transmit(frame);
      continue;
    }
    if (answer.GetId() == kAck) {
      if (answer.GetBytes().empty()) throw Exception_t(GLO_HERE);
      // One byte is enough for the comparison because a LowLevelFrame_t has an id of at most 255.
      // An acknowledgement for another id is ignored and the wait goes on.
      if (answer.GetBytes()[0] == frame.GetId()) return;
    } else if (answer.GetId() == kNak) {
      Transmit(frame);
    } else if (abortId && answer.GetId() == *abortId) {
      throw iol::Abort_t(1, GLO_HERE);
    }
    // Anything else is dropped unacknowledged.
  }
  throw glo::Timeout_t(GLO_HERE);
}

iol::Frame_t SerialLink_t::ReceiveWithAck(std::int32_t timeout) {
  const win::Stopwatch_t stopwatch;
  for (;;) {
    if (timeout != kInfinite && stopwatch.GetElapsed() > static_cast<std::uint32_t>(timeout)) {
      throw glo::Timeout_t(GLO_HERE);
    }
    iol::Frame_t frame;
    try {
      frame = m_receiver.GetFrame(timeout);
    } catch (const BadRcvBlock_t& e) {
      // The NAK names the block's first byte, and the loop then waits for the repeat within the
      // same overall time-out.
      Transmit(iol::Frame_t(kNak, {e.GetFirstByte()}));
      continue;
    }
    // Acknowledgements left over from an earlier send are skipped; answering them would
    // acknowledge an acknowledgement.
    if (frame.GetId() == kAck || frame.GetId() == kNak) continue;
    if (frame.GetId() != kNoAck) {
      std::vector<std::uint8_t> ack;
      // The id goes out as two bytes, so a frame with id 35 is answered with 35, 0.
      PutU16(ack, frame.GetId());
      Transmit(iol::Frame_t(kAck, std::move(ack)));
    }
    return frame;
  }
}

// The five data bytes echo what is being answered: accepting piece 2 of a packet with id 300 sends
// 124, 0, 44, 1, 2. The answer is a data frame itself, so it is repeated until acknowledged or
// given up.
void SerialLink_t::SendPieceAnswer(bool accepted, std::uint16_t kind, std::uint16_t id, std::uint8_t sequence,
                                   std::int32_t timeout) {
  std::vector<std::uint8_t> data;
  PutU16(data, kind);
  PutU16(data, id);
  data.push_back(sequence);
  SendAndWait(LowLevelFrame_t(iol::Frame_t(accepted ? kPieceAccepted : kPieceRejected, std::move(data))), timeout);
}

void SerialLink_t::WaitPieceAnswer(std::uint16_t kind, std::uint16_t id, std::uint8_t sequence, std::int32_t timeout) {
  const iol::Frame_t answer = ReceiveWithAck(timeout);
  const std::vector<std::uint8_t>& d = answer.GetBytes();
  // The size test must stay first, since GetU and d[4] rely on it. The echo is checked before the
  // verdict, so a rejection meant for another piece counts as a bad frame and not as an abort.
  if (d.size() < 5 || GetU(d, 0, 2) != kind || GetU(d, 2, 2) != id || d[4] != sequence) {
    throw iol::BadFrame_t(answer, GLO_HERE);
  }
  if (answer.GetId() != kPieceAccepted) throw TransAbort_t(GLO_HERE);
}

// Sends the head with the first 249 bytes, then pieces of up to 254, each one accepted by the unit
// before the next goes out. A payload of 600 bytes becomes 249, 254 and 97.
void SerialLink_t::SendLarge(const iol::Frame_t& frame, std::int32_t timeout) {
  const std::vector<std::uint8_t>& data = frame.GetBytes();
  const std::uint32_t total = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> head;
  PutU32(head, total);
  PutU16(head, frame.GetId());
  std::uint32_t sent = std::min(total, kHeadPayload);
  head.insert(head.end(), data.begin(), data.begin() + sent);
  SendAndWait(LowLevelFrame_t(iol::Frame_t(kLargeHead, std::move(head))), timeout);
  // A short payload gets here when its id needs two bytes. With nothing to follow, no piece answer
  // is awaited, just as ReceiveFrame sends none in that case.
  if (sent == total) return;
  WaitPieceAnswer(kLargeHead, frame.GetId(), 0, timeout);
  std::uint8_t sequence = 0;
  while (sent < total) {
    const std::uint32_t n = std::min(total - sent, kPiecePayload);
    std::vector<std::uint8_t> piece;
    piece.reserve(n + 1);
    piece.push_back(sequence);
    piece.insert(piece.end(), data.begin() + sent, data.begin() + sent + n);
    SendAndWait(LowLevelFrame_t(iol::Frame_t(kLargePiece, std::move(piece))), timeout);
    WaitPieceAnswer(kLargePiece, frame.GetId(), sequence, timeout);
    sent += n;
    // Wraps from 255 to 0 on long packets; the receiving side counts in the same 8-bit type.
    ++sequence;
  }
}

void SerialLink_t::SendFrame(const iol::Frame_t& frame, std::int32_t timeout) {
  // Tested first because this command also fits a wire frame and would otherwise wait for its
  // acknowledgement.
  if (IsNoWaitCommand(frame)) {
    Transmit(frame);
  } else if (LowLevelFrame_t::Fits(frame)) {
    SendAndWait(LowLevelFrame_t(frame), timeout);
  } else if (m_largePackets) {
    SendLarge(frame, timeout);
  } else {
    throw iol::BadFrame_t(frame, GLO_HERE);
  }
}

// The result is assigned only when the packet is complete, so a failed transfer leaves the
// caller's frame alone. The time-out applies to each wait for a piece, not to the packet as a
// whole.
void SerialLink_t::ReceiveFrame(iol::Frame_t& result, std::int32_t timeout) {
  const iol::Frame_t frame = ReceiveWithAck(timeout);
  // A piece is valid only after a head, and those are consumed in the loop below.
  if (frame.GetId() == kLargePiece) throw iol::BadFrame_t(frame, GLO_HERE);
  if (frame.GetId() != kLargeHead) {
    result = frame;
    return;
  }
  const std::vector<std::uint8_t>& head = frame.GetBytes();
  if (head.size() < 6) throw iol::BadFrame_t(frame, GLO_HERE);
  const std::uint32_t total = GetU(head, 0, 4);
  const auto id = static_cast<std::uint16_t>(GetU(head, 4, 2));
  const std::uint32_t inHead = static_cast<std::uint32_t>(head.size() - 6);
  // The total comes from the unit: it never sizes an allocation, and one
  // beyond the cap is refused like a short one.
  if (total < inHead || total > kMaxLargePacket) {
    SendPieceAnswer(false, kLargeHead, id, 0, timeout);
    throw iol::BadFrame_t(frame, GLO_HERE);
  }
  std::vector<std::uint8_t> payload(head.begin() + 6, head.end());
  if (inHead < total) SendPieceAnswer(true, kLargeHead, id, 0, timeout);
  std::uint8_t expected = 0;
  while (payload.size() < total) {
    const iol::Frame_t piece = ReceiveWithAck(timeout);
    const std::vector<std::uint8_t>& d = piece.GetBytes();
    const std::size_t missing = total - payload.size();
    // The emptiness test precedes d.size() - 1, which would wrap for an empty piece. A piece must
    // be full or bring exactly the missing rest, so the payload can never pass the announced
    // total.
    const bool shapeOk = piece.GetId() == kLargePiece && !d.empty() && d.size() - 1 <= missing &&
                         (d.size() - 1 == kPiecePayload || d.size() - 1 == missing);
    if (!shapeOk || d[0] != expected) {
      SendPieceAnswer(false, kLargePiece, id, expected, timeout);
      throw iol::BadFrame_t(piece, GLO_HERE);
    }
    payload.insert(payload.end(), d.begin() + 1, d.end());
    SendPieceAnswer(true, kLargePiece, id, expected, timeout);
    ++expected;
  }
  result = iol::Frame_t(id, std::move(payload));
}

// The time of 140 bits is 140000 / rate milliseconds: 14 at 9600 and, rounded down, 1 at 115200.
void SerialLink_t::SetBaudRate(std::uint32_t rate) {
  const std::uint32_t current = m_port.GetBaudRate();
  // A port left at rate 0 by someone else has no bit time to wait for.
  if (current != 0) thr::Delay_t(140000 / current, GetTerminateEvent());
  m_port.SetBaudRate(rate);
}

// This command is not the no-wait one, so returning normally means that the unit acknowledged it
// at the current rate. Without any answer the frame is written three times before the time-out is
// raised.
void SerialLink_t::Probe(std::int32_t timeout) {
  std::vector<std::uint8_t> data;
  PutU16(data, 58);
  SendFrame(iol::Frame_t(kCommandPacket, std::move(data)), timeout);
}

// Returns to 9600 to talk to the unit, asks for the next lower standard rate and returns what it
// accepted; the caller makes the switch. From 57600 it asks for 38400, and at the lowest rate it
// asks for that rate again. Errors of this exchange reach the caller with the port at 9600.
std::uint32_t SerialLink_t::StepDown(std::uint32_t current) {
  thr::Delay_t(kFallbackDelay, GetTerminateEvent());
  SetBaudRate(kBaseRate);
  const std::vector<std::uint32_t>& rates = StandardRates();
  auto it = std::lower_bound(rates.begin(), rates.end(), current);
  const std::uint32_t lower = it == rates.begin() ? rates.front() : *(it - 1);
  SendWithDefaultTimeout(BaudRqst_t(lower));
  BaudAcpt_t accepted;
  Receive(accepted, GetDefaultTimeout());
  return NearestStandardRate(accepted.GetRate());
}

void SerialLink_t::NegotiateBaudRate(std::uint32_t wantedRate) {
  const std::uint32_t current = m_port.GetBaudRate();
  BaudAcpt_t accepted;
  try {
    SendWithDefaultTimeout(BaudRqst_t(wantedRate));
    Receive(accepted, GetDefaultTimeout());
  } catch (const glo::Timeout_t&) {
    return;
  }
  std::uint32_t rate = NearestStandardRate(accepted.GetRate());
  // The line already works at this rate, so neither a switch nor a probe is needed.
  if (rate == current) return;
  SetBaudRate(rate);
  win::Stopwatch_t stopwatch;
  int good = 0;
  int failures = 0;
  // Two probes must succeed in a row; a failure sets the count back to zero.
  while (good < 2) {
    try {
      Probe(kProbeTimeout);
      ++good;
      continue;
    } catch (const glo::CommunicationsError_t&) {
      ++failures;
      good = 0;
    }
    // The failure count is not reset by a step down, so there are at most two steps before the
    // third failure settles on 9600. The time window, by contrast, starts afresh with each new
    // rate.
    if (stopwatch.GetElapsed() > kProbeWindow || failures == 3) {
      thr::Delay_t(kFallbackDelay, GetTerminateEvent());
      SetBaudRate(kBaseRate);
      return;
    }
    rate = StepDown(rate);
    SetBaudRate(rate);
    stopwatch.Start();
    // No probe is needed here, as StepDown has just completed an exchange at 9600.
    if (rate == kBaseRate) return;
  }
}

}  // namespace ios
