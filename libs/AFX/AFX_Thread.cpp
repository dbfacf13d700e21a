#include "AFX_Thread.h"

#include "GLO_Exception.h"

namespace afx {

// Owned by the thread once it starts; holds what the thread may still need
// after its owner has gone.
struct Thread_t::Start_t {
  Procedure_t procedure;
  std::shared_ptr<void> keep;
  std::shared_ptr<Block_t> block;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

void Thread_t::Run(void* parameter) {
  std::unique_ptr<Thread_t::Start_t> start(static_cast<Thread_t::Start_t*>(parameter));
  if (start->cancelled->load()) return;
  try {
    start->procedure(*start->block);
  } catch (const glo::Terminate_t&) {
  } catch (const glo::ExitThread_t&) {
  }
}

Thread_t::Thread_t(Procedure_t procedure, void* argument, bool startSuspended) {
  m_block = std::make_shared<Block_t>(Block_t{thr::Event_t(true, false), thr::Event_t(true, false),
                                              std::this_thread::get_id(), argument});
  Start(procedure, startSuspended);
}

Thread_t::Thread_t(Procedure_t procedure, std::shared_ptr<void> argument, bool startSuspended)
    : m_keep(std::move(argument)) {
  m_block = std::make_shared<Block_t>(Block_t{thr::Event_t(true, false), thr::Event_t(true, false),
                                              std::this_thread::get_id(), m_keep.get()});
  Start(procedure, startSuspended);
}

void Thread_t::Start(Procedure_t procedure, bool startSuspended) {
  GLO_ASSERT(procedure != nullptr);
  m_cancelled = std::make_shared<std::atomic<bool>>(false);
  auto start = std::make_unique<Start_t>(Start_t{procedure, m_keep, m_block, m_cancelled});
  // Always made suspended, so that the start record is handed over only once
  // the thread exists.
  m_thread = std::make_unique<thr::OsThread_t>(&Run, start.get(), true);
  start.release();
  if (!startSuspended) Resume();
}

Thread_t::~Thread_t() {
  if (m_letGo) return;
  try {
    Stop(3000);
  } catch (...) {
  }
}

void Thread_t::Resume() {
  m_resumed = true;
  m_thread->Resume();
}

bool Thread_t::Stop(std::uint32_t milliseconds) {
  if (!m_resumed) {
    // Let it run to its end without the procedure, so nothing stays behind.
    m_cancelled->store(true);
    Resume();
  }
  if (m_thread->Wait(0)) return true;
  m_block->stop.Set();
  return m_thread->Wait(milliseconds);
}

bool Thread_t::HasEnded() const { return m_thread->Wait(0); }

void Thread_t::LetGo() {
  Stop(0);
  m_letGo = true;
}

}  // namespace afx
