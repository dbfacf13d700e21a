/*
 * SendFrame queues the core's answers before it returns, and ReceiveFrame takes them oldest first.
 */
#include "MemLink.h"

#include "GLO_Exception.h"

namespace tst {

void MemLink_t::ReceiveFrame(iol::Frame_t& frame, std::int32_t /*timeout*/) {
  // Checked before the queue, so a set event wins over waiting answers.
  if (GetTerminateEvent().Wait(0)) throw glo::Terminate_t(GLO_HERE);
  if (m_queue.empty()) throw glo::Timeout_t(GLO_HERE);
  frame = m_queue.front();
  m_queue.pop_front();
}

void MemLink_t::SendFrame(const iol::Frame_t& frame, std::int32_t timeout) {
  if (m_onSend) m_onSend(frame);
  // Checked after the hook, so a hook that sets the event keeps this frame unrecorded and
  // unanswered.
  if (GetTerminateEvent().Wait(0)) throw glo::Terminate_t(GLO_HERE);
  m_sent.push_back({frame, timeout});
  for (const iol::Frame_t& answer : m_core.Answer(frame)) m_queue.push_back(answer);
}

std::vector<iol::Frame_t> MemLink_t::SentWithId(std::uint16_t id) const {
  std::vector<iol::Frame_t> out;
  for (const Sent_t& sent : m_sent) {
    if (sent.frame.GetId() == id) out.push_back(sent.frame);
  }
  return out;
}

}  // namespace tst
