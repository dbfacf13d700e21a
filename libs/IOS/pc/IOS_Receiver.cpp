/*
 * Turns the port's raw bytes into frames. GetFrame reads the port until the queue holds a frame,
 * Parse runs the bytes through a state machine that undoes the DLE stuffing, and EndBlock checks a
 * finished block and queues it. State and partial block live in members, so a frame may be spread
 * over several reads. A bad block surfaces as an exception from GetFrame, while frames queued
 * before it stay for the next call.
 */
#include "IOS_Exception.h"
#include "IOS_SerialLink.h"
#include "WIN_Stopwatch.h"

namespace ios {

namespace {
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;
}  // namespace

Receiver_t::Receiver_t(spo::CommFile_t& port, const thr::Event_t& terminate) : m_port(port), m_terminate(terminate) {
  // The longest valid block is 258 bytes: id, length, 255 data bytes and checksum.
  m_block.reserve(258);
}

void Receiver_t::EndBlock() {
  // The block: id, length, data, checksum, with stuffing undone.
  std::uint8_t sum = 0;
  for (std::uint8_t b : m_block) sum = static_cast<std::uint8_t>(sum + b);
  const std::size_t size = m_block.size();
  // The size test comes first because it guards the access to the length byte. The checksum brings
  // the byte sum to 0 modulo 256: 6, 2, 35, 0 add up to 43, so the checksum is 213.
  const bool ok = size >= 3 && size <= 258 && size == static_cast<std::size_t>(m_block[1]) + 3 && sum == 0;
  m_checked = ok;
  if (!ok) throw BadRcvBlock_t(m_block.empty() ? 0 : m_block[0], GLO_HERE);
  m_queue.emplace_back(m_block[0], std::vector<std::uint8_t>(m_block.begin() + 2, m_block.end() - 1));
}

void Receiver_t::Parse(const std::uint8_t* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    switch (m_state) {
      case State_t::kIdle:
        if (b == kDle) m_state = State_t::kAfterDle;
        break;
      case State_t::kAfterDle:
        // DLE ETX is the tail of a frame joined midway and DLE DLE a stuffed data byte, so neither
        // starts a block.
        if (b == kEtx || b == kDle) {
          m_state = State_t::kIdle;
        } else {
          m_block.clear();
          m_checked = false;
          m_block.push_back(b);
          m_state = State_t::kInFrame;
        }
        break;
      case State_t::kInFrame:
        if (b == kDle) {
          m_state = State_t::kAfterDleInFrame;
        } else if (m_block.size() <= 258) {
          // Past 258 bytes the block fails its check anyway; it stops growing.
          m_block.push_back(b);
        }
        break;
      case State_t::kAfterDleInFrame:
        if (b == kDle) {
          // Growth ends at 259 bytes, one past the limit, so EndBlock can still tell that the
          // block was too long.
          if (m_block.size() <= 258) m_block.push_back(kDle);
          m_state = State_t::kInFrame;
        } else if (b == kEtx) {
          // The state is reset before EndBlock, which may throw; the next read then starts outside
          // a frame.
          m_state = State_t::kIdle;
          // A bad block ends this read: the bytes after it are dropped.
          EndBlock();
        } else {
          // A DLE followed by anything else abandons the block without an error, and parsing waits
          // for the next DLE.
          m_state = State_t::kIdle;
        }
        break;
    }
  }
}

iol::Frame_t Receiver_t::GetFrame(std::int32_t timeout) {
  const win::Stopwatch_t stopwatch;
  // A frame already queued is returned without looking at the time-out or the port.
  while (m_queue.empty()) {
    if (timeout != iol::Link_t::kInfinite && stopwatch.GetElapsed() > static_cast<std::uint32_t>(timeout)) {
      throw glo::Timeout_t(GLO_HERE);
    }
    const std::uint8_t* data = nullptr;
    const std::uint32_t n = m_port.Read(data, timeout, m_terminate);
    Parse(data, n);
  }
  iol::Frame_t frame = m_queue.front();
  m_queue.pop_front();
  return frame;
}

}  // namespace ios
