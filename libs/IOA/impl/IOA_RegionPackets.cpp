// The packets of a memory-region write.
#include "IOA_RgnCmplt.h"
#include "IOA_RgnData.h"
#include "IOA_RgnStatus.h"

namespace ioa {

void RgnStatus_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint16_t status = 0;
  stream >> status;
  // A value above kLastStatus is turned into a stream failure, so the single check below rejects a
  // short body and an unknown status alike. m_status is assigned after it and keeps its old value
  // when decoding throws.
  if (status > kLastStatus) stream.setstate(bin::ios::failbit);
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_status = status;
}

iol::Frame_t RgnStatus_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_status;
  return MakeFrame(stream);
}

void RgnData_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint32_t offset = 0;
  stream >> offset;
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_offset = offset;
  // Whatever follows the 4 offset bytes is data. The check above has to come first, because
  // begin() + 4 needs a body of at least 4 bytes; a body of exactly 4 gives empty data.
  m_bytes.assign(frame.GetBytes().begin() + 4, frame.GetBytes().end());
}

iol::Frame_t RgnData_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_offset;
  stream.write(m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()));
  return MakeFrame(stream);
}

void RgnCmplt_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint16_t region = 0;
  stream >> region;
  ThrowIfFailed(stream, frame, GLO_HERE);
  m_region = region;
}

iol::Frame_t RgnCmplt_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_region;
  return MakeFrame(stream);
}

}  // namespace ioa
