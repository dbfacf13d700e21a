/*
 * Carries the one 32-bit rate shared by the baud-rate request and its acceptance to and from a
 * frame's payload.
 */
#include "IOS_BaudRqst.h"

namespace ios {

void RatePacket_t::Decode(const iol::Frame_t& frame) {
  iol::Packet_t::Decode(frame);
  iol::FrameStream_t stream(frame);
  std::uint32_t rate = 0;
  stream >> rate;
  ThrowIfFailed(stream, frame, GLO_HERE);
  // Assigned only after the check, so a short frame leaves the old rate in place.
  m_rate = rate;
}

iol::Frame_t RatePacket_t::Encode() const {
  iol::FrameStream_t stream;
  stream << m_rate;
  GLO_ASSERT(!stream.fail());
  return MakeFrame(stream);
}

}  // namespace ios
