// The packet base.
#include "IOL_Packet.h"

namespace iol {

void Packet_t::Decode(const Frame_t& frame) { GLO_ASSERT(frame.GetId() == m_id); }

Frame_t Packet_t::Encode() const {
  FrameStream_t stream;
  return MakeFrame(stream);
}

// Reading drains the stream, so a second call on the same stream would give a frame without
// payload.
Frame_t Packet_t::MakeFrame(FrameStream_t& stream) const {
  GLO_ASSERT(!stream.fail());
  return Frame_t(m_id, stream);
}

}  // namespace iol
