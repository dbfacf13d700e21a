// Worker threads started by a window: the procedure gets a start block with
// the caller's argument and an access point that posts calls to the owner
// window. Stopping sets the terminate event, which releases any call the
// worker is waiting for, and waits up to 3000 ms.
#pragma once

#include "AFX_Thread.h"
#include "DIO_AccessPoint.h"
#include "GLO_NonCopyable.h"

#include <cstdint>
#include <memory>

namespace dio {

class ThreadContext_t {
 public:
  ThreadContext_t(void* argument, const UIAccessPoint_t& accessPoint)
      : m_argument(argument), m_accessPoint(accessPoint) {}

  void* GetArgument() const { return m_argument; }
  // Every procedure takes its own copy first.
  UIAccessPoint_t GetUIAccessPoint() const { return m_accessPoint; }

 private:
  void* m_argument;
  UIAccessPoint_t m_accessPoint;
};

class Thread_t : public glo::NonCopyable_t {
 public:
  using Procedure_t = unsigned (*)(ThreadContext_t* context);

  // Callers pass the message WM_APP + 1. The owner must be able to serve
  // calls for as long as the worker may make them; a post to a window that
  // is gone fails in the worker.
  Thread_t(Procedure_t procedure, ui::Window_t owner, unsigned message, void* argument, bool startSuspended);
  // Stop(3000); errors are swallowed.
  virtual ~Thread_t();

  void Resume() { m_thread->Resume(); }
  // A worker that has ended is reaped at once; otherwise terminate is set and
  // the wait lasts at most the given time. True once the worker has ended.
  bool Stop(std::uint32_t milliseconds) { return m_thread->Stop(milliseconds); }
  bool HasEnded() const { return m_thread->HasEnded(); }
  // Signalled once the worker has ended, for waiting on it together with other events.
  const thr::Event_t& GetDoneEvent() { return m_thread->GetThread().GetFinishedEvent(); }
  const thr::Event_t& GetTerminateEvent() const { return m_thread->GetStopEvent(); }

 private:
  struct Start_t;
  static unsigned Run(afx::Thread_t::Block_t& block);

  std::unique_ptr<afx::Thread_t> m_thread;
};

// A dialog's stop of its worker (Cancel, OK): terminate set and at most
// 3000 ms for the end. An ended worker is let go; one still running stays
// in the pointer for EndWorker. Never throws.
void StopWorker(std::unique_ptr<Thread_t>& worker) noexcept;

// The end of the dialog that owns the worker: terminate set, and the wait
// lasts until the worker has ended, so that whoever opened the dialog goes
// on only once the worker has let go of what it used (a device, a file).
// Every wait of a worker ends on terminate, so this one ends with them.
// The pointer is empty afterwards. Never throws.
void EndWorker(std::unique_ptr<Thread_t>& worker) noexcept;

}  // namespace dio
