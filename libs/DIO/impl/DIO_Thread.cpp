#include "DIO_Thread.h"

#include "GLO_Exception.h"
#include "THR_Event.h"

#include <optional>

namespace dio {

// Shared with the thread, so it stays valid even when the owner is gone
// before the procedure has copied what it needs.
struct Thread_t::Start_t {
  Procedure_t procedure;
  std::optional<ThreadContext_t> context;
};

unsigned Thread_t::Run(afx::Thread_t::Block_t& block) {
  auto* start = static_cast<Start_t*>(block.argument);
  return start->procedure(&*start->context);
}

Thread_t::Thread_t(Procedure_t procedure, ui::Window_t owner, unsigned message, void* argument,
                   bool startSuspended) {
  GLO_ASSERT(procedure != nullptr);
  auto start = std::make_shared<Start_t>(Start_t{procedure, std::nullopt});
  // Held until the access point, which needs the thread's terminate event,
  // is in the start block.
  m_thread = std::make_unique<afx::Thread_t>(&Run, start, true);
  start->context.emplace(argument, UIAccessPoint_t(owner, message, m_thread->GetStopEvent()));
  if (!startSuspended) m_thread->Resume();
}

// The wrapped thread's own destructor stops it (3000 ms).
Thread_t::~Thread_t() = default;

void StopWorker(std::unique_ptr<Thread_t>& worker) noexcept {
  if (!worker) return;
  try {
    if (worker->Stop(3000)) worker.reset();
  } catch (...) {
  }
}

void EndWorker(std::unique_ptr<Thread_t>& worker) noexcept {
  if (!worker) return;
  try {
    worker->Stop(thr::INFINITE);
  } catch (...) {
  }
  try {
    worker.reset();
  } catch (...) {
  }
  worker = nullptr;
}

}  // namespace dio
