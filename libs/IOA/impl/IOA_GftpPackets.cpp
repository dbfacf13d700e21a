/*
 * Reads and writes the bodies of the file-transfer packets: the request, the numbered data and the
 * error. Each Decode reads into locals and sets members only once ThrowIfFailed has passed, so a
 * bad frame leaves the earlier fields in place. The texts go through ReadText, which fails the
 * stream when the NUL is missing.
 */
#include "IOA_GftpPackets.h"

#include "IOA_Text.h"

namespace ioa {

namespace {

bool IsFirstQualifier(std::uint16_t value) { return value <= 5; }
// Accepts 0 to 3 and 10; 4 to 9 are refused.
bool IsSecondQualifier(std::uint16_t value) { return value <= 3 || value == 10; }

}  // namespace

void GftpRequest_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint16_t operation = 0, first = 0, second = 0;
  std::wstring name;
  stream >> operation >> first >> second;
  ReadText(stream, name);
  if (operation > eLastOperation || !IsFirstQualifier(first) || !IsSecondQualifier(second)) {
    // A value out of range becomes a stream failure, so it leaves by the same throw as a short
    // frame.
    stream.setstate(bin::ios::failbit);
  }
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_operation = operation;
  m_file = {first, second, name};
}

iol::Frame_t GftpRequest_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_operation << static_cast<std::uint16_t>(m_file.first) << static_cast<std::uint16_t>(m_file.second);
  WriteText(stream, m_file.name);
  return MakeFrame(stream);
}

void GftpData_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint8_t sequence = 0;
  stream >> sequence;
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_sequence = sequence;
  // The check above ensures that the sequence byte is there, so begin() + 1 is at most end(); a
  // one-byte body gives no data bytes.
  m_bytes.assign(frame.GetBytes().begin() + 1, frame.GetBytes().end());
}

iol::Frame_t GftpData_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_sequence;
  stream.write(m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()));
  return MakeFrame(stream);
}

void GftpError_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint16_t code = 0;
  std::wstring text;
  stream >> code;
  ReadText(stream, text);
  if (code > kLastCode) stream.setstate(bin::ios::failbit);
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_code = code;
  m_text = text;
}

iol::Frame_t GftpError_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_code;
  WriteText(stream, m_text);
  return MakeFrame(stream);
}

}  // namespace ioa
