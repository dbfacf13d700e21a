// The worker thread of dialogs and detectors: started at construction (or
// held until Resume), told to end through its stop event, and given at most
// 3000 ms to do so when its owner goes. The start block is shared with the
// thread, so a thread that outlives its owner still finds it intact.
#pragma once

#include "GLO_NonCopyable.h"
#include "THR_Event.h"
#include "THR_OsThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace afx {

class Thread_t : public glo::NonCopyable_t {
 public:
  struct Block_t {
    thr::Event_t stop;       // manual reset: the owner wants the thread to end
    thr::Event_t event;      // manual reset: its meaning belongs to the procedure
    std::thread::id creator;  // the thread that made the object
    void* argument;
  };
  // A procedure that throws glo::Terminate_t or glo::ExitThread_t ends quietly.
  using Procedure_t = unsigned (*)(Block_t& block);

  Thread_t(Procedure_t procedure, void* argument, bool startSuspended);
  // The block keeps a shared argument alive for as long as the thread runs.
  Thread_t(Procedure_t procedure, std::shared_ptr<void> argument, bool startSuspended);
  // Stop(3000); errors are swallowed. A thread that does not end in time is
  // left to end on its own.
  virtual ~Thread_t();

  void Resume();
  // Signals the stop event unless the thread has ended already and waits up
  // to the time given (through the process clock); true once it has ended.
  // A thread that was never resumed ends without running its procedure.
  bool Stop(std::uint32_t milliseconds);
  bool HasEnded() const;
  // Signals the stop event and leaves the thread to end on its own: the
  // destructor then does not wait for it. The start block and the shared
  // argument stay the thread's until it ends.
  void LetGo();

  const thr::Event_t& GetStopEvent() const { return m_block->stop; }
  const thr::Event_t& GetEvent() const { return m_block->event; }
  thr::OsThread_t& GetThread() { return *m_thread; }

 private:
  struct Start_t;
  static void Run(void* start);
  void Start(Procedure_t procedure, bool startSuspended);

  std::shared_ptr<void> m_keep;
  std::shared_ptr<Block_t> m_block;
  std::shared_ptr<std::atomic<bool>> m_cancelled;
  std::unique_ptr<thr::OsThread_t> m_thread;
  bool m_resumed = false;
  bool m_letGo = false;
};

}  // namespace afx
