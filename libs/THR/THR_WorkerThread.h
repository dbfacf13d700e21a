// A thread that runs until its owner stops it: the procedure watches the
// stop event and returns once it is signalled. The thread shares its start
// block, so a thread that outlives its owner still finds it intact.
#pragma once

#include "GLO_NonCopyable.h"
#include "THR_Event.h"
#include "THR_OsThread.h"

#include <cstdint>
#include <memory>

namespace thr {

class WorkerThread_t : public glo::NonCopyable_t {
 public:
  struct StartBlock_t {
    Event_t stop;   // manual reset; the thread returns once it is signalled
    Event_t event;  // manual reset; its meaning belongs to the procedure
    void* context;  // the owner's
  };
  using Procedure_t = void (*)(const StartBlock_t& block);

  WorkerThread_t(Procedure_t procedure, void* context, bool startSuspended);
  // Stops the thread, waiting up to 3000 ms; a thread that does not end in
  // time is left running.
  ~WorkerThread_t();

  // Signals the stop event unless the thread has ended already and waits for
  // it; false when the time ran out.
  bool Stop(std::uint32_t milliseconds);

  OsThread_t& GetThread() { return *m_thread; }
  const Event_t& GetStopEvent() const { return m_block->stop; }
  const Event_t& GetEvent() const { return m_block->event; }

 private:
  std::shared_ptr<StartBlock_t> m_block;
  std::unique_ptr<OsThread_t> m_thread;
};

}  // namespace thr
