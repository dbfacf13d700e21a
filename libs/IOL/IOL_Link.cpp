// The waits by packet id.
#include "IOL_Link.h"

#include "WIN_Stopwatch.h"

namespace iol {

void Link_t::Receive(Packet_t& packet, std::int32_t timeout) {
  Packet_t* packets[] = {&packet};
  ReceiveAny(std::vector<Packet_t*>(packets, packets + 1), timeout);
}

std::size_t Link_t::ReceiveAny(const std::vector<Packet_t*>& packets, std::int32_t timeout) {
  GLO_ASSERT(!packets.empty());
  for (const Packet_t* packet : packets) GLO_ASSERT(packet != nullptr);
  const win::Stopwatch_t stopwatch;
  for (;;) {
    if (timeout != kInfinite && stopwatch.GetElapsed() > static_cast<std::uint32_t>(timeout)) {
      throw glo::Timeout_t(GLO_HERE);
    }
    // The full time-out on every pass: a wait among unrelated frames can last about twice as long.
    Frame_t frame;
    ReceiveFrame(frame, timeout);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (packets[i]->GetId() == frame.GetId()) {
        packets[i]->Decode(frame);
        return i;
      }
    }
  }
}

}  // namespace iol
