// The abstract link to a GPS unit and the two waits everything above is built on.
#pragma once

#include "IOL_Frame.h"
#include "IOL_Packet.h"
#include "THR_Event.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace iol {

class Link_t {
 public:
  static constexpr std::int32_t kInfinite = -1;
  static constexpr std::int32_t kDefaultTimeout = 3000;

  // Setting the terminate event makes the link's waits raise glo::Terminate_t.
  explicit Link_t(const thr::Event_t& terminate) : m_terminate(terminate) {}
  Link_t(const Link_t&) = delete;
  Link_t& operator=(const Link_t&) = delete;
  virtual ~Link_t() = default;

  // Raises glo::Timeout_t when nothing came in time; -1 waits without limit.
  virtual void ReceiveFrame(Frame_t& frame, std::int32_t timeout) = 0;
  virtual void SendFrame(const Frame_t& frame, std::int32_t timeout) = 0;

  void Send(const Packet_t& packet, std::int32_t timeout) { SendFrame(packet.Encode(), timeout); }
  void SendWithDefaultTimeout(const Packet_t& packet) { Send(packet, m_defaultTimeout); }
  // Frames of other ids that come first are dropped.
  void Receive(Packet_t& packet, std::int32_t timeout);
  // Decodes into the first packet of the list with the frame's id and returns its position.
  std::size_t ReceiveAny(const std::vector<Packet_t*>& packets, std::int32_t timeout);
  void ReceiveFrame(Frame_t& frame) { ReceiveFrame(frame, m_defaultTimeout); }

  std::int32_t GetDefaultTimeout() const { return m_defaultTimeout; }
  void SetDefaultTimeout(std::int32_t timeout) { m_defaultTimeout = timeout; }
  const thr::Event_t& GetTerminateEvent() const { return m_terminate; }

 private:
  thr::Event_t m_terminate;
  std::int32_t m_defaultTimeout = kDefaultTimeout;
};

}  // namespace iol
