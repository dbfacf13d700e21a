// A link that hands frames straight to the simulated unit's core and queues
// its answers, on the calling thread: the application layers are tested on
// it without a port. Nothing arrives later on its own, so a wait on an empty
// queue times out at once, whatever its time-out.
#pragma once

#include "IOL_Link.h"
#include "SimUnit.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tst {

class MemLink_t : public iol::Link_t {
 public:
  struct Sent_t {
    iol::Frame_t frame;
    std::int32_t timeout;
  };

  MemLink_t(const thr::Event_t& terminate, SimCore_t& core) : iol::Link_t(terminate), m_core(core) {}

  // glo::Terminate_t while the terminate event is set.
  void ReceiveFrame(iol::Frame_t& frame, std::int32_t timeout) override;
  void SendFrame(const iol::Frame_t& frame, std::int32_t timeout) override;
  using iol::Link_t::ReceiveFrame;

  // A frame from the unit that nobody asked for, queued after the answers so far.
  void Push(const iol::Frame_t& frame) { m_queue.push_back(frame); }
  // Runs before each frame reaches the core, e.g. to cancel at a chosen point.
  void OnSend(std::function<void(const iol::Frame_t&)> hook) { m_onSend = std::move(hook); }
  // Everything sent, with the time-out it was sent with.
  const std::vector<Sent_t>& Sent() const { return m_sent; }
  std::vector<iol::Frame_t> SentWithId(std::uint16_t id) const;

 private:
  SimCore_t& m_core;
  std::deque<iol::Frame_t> m_queue;
  std::vector<Sent_t> m_sent;
  std::function<void(const iol::Frame_t&)> m_onSend;
};

}  // namespace tst
