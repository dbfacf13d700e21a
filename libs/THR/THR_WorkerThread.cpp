/*
 * Gives the thread its own reference to the start block, then ends it through the stop event and a
 * timed wait.
 */
#include "THR_WorkerThread.h"

#include "GLO_Exception.h"

namespace thr {

WorkerThread_t::WorkerThread_t(Procedure_t procedure, void* context, bool startSuspended)
    : m_block(std::make_shared<StartBlock_t>(StartBlock_t{Event_t(true, false), Event_t(true, false), context})) {
  GLO_ASSERT(procedure != nullptr);
  // Uses new because this OsThread_t constructor is private, open to this class but not to
  // std::make_unique.
  m_thread.reset(new OsThread_t([block = m_block, procedure] { procedure(*block); }, startSuspended));
}

WorkerThread_t::~WorkerThread_t() {
  try {
    Stop(3000);
  } catch (...) {
  }
}

bool WorkerThread_t::Stop(std::uint32_t milliseconds) {
  if (m_thread->Wait(0)) return true;
  m_block->stop.Set();
  return m_thread->Wait(milliseconds);
}

}  // namespace thr
