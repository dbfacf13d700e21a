/*
 * Encodes one frame into a reused buffer and writes it to the port in a single call, as DLE, id,
 * size, data, checksum, DLE ETX.
 */
#include "IOS_SerialLink.h"

namespace ios {

namespace {
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;
}  // namespace

Transmitter_t::Transmitter_t(spo::CommFile_t& port, const thr::Event_t& terminate)
    : m_port(port), m_terminate(terminate) {
  m_buffer.reserve(512);
}

void Transmitter_t::Transmit(const iol::Frame_t& frame, std::int32_t writeTimeout) {
  const std::vector<std::uint8_t>& data = frame.GetBytes();
  if (frame.GetId() > 255 || data.size() > 255) throw glo::OutOfRange_t(GLO_HERE, L"frame");
  m_buffer.clear();
  m_sum = 0;
  m_buffer.push_back(kDle);
  auto stuff = [this](std::uint8_t byte) {
    m_buffer.push_back(byte);
    // A doubled DLE counts once in the sum. Id 22, size 02 and data 10 BC add up to F0, so the
    // checksum is 10 and is doubled too.
    m_sum = static_cast<std::uint8_t>(m_sum + byte);
    if (byte == kDle) m_buffer.push_back(kDle);
  };
  stuff(static_cast<std::uint8_t>(frame.GetId()));
  stuff(static_cast<std::uint8_t>(data.size()));
  for (std::uint8_t byte : data) stuff(byte);
  stuff(static_cast<std::uint8_t>(-m_sum));
  m_buffer.push_back(kDle);
  m_buffer.push_back(kEtx);
  m_port.Write(m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()), writeTimeout, m_terminate);
}

}  // namespace ios
