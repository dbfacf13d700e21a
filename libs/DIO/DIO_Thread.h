// Worker threads started by a window: the procedure gets a start block with
// the caller's argument and an access point that posts calls to the owner
// window. Stopping sets the terminate event, which releases any call the
// worker is waiting for, and waits up to 3000 ms.
//
// A dialog's worker on a unit (a port, a device path, a drive) is let go at
// the end of its dialog once the stop limit has passed: a write stuck in
// the kernel must not freeze the window. What it uses it owns until it
// ends, and the next worker on the same unit begins only once it has,
// whatever name the unit was given (UnitKey).
#pragma once

#include "AFX_Thread.h"
#include "DIO_AccessPoint.h"
#include "GLO_NonCopyable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vol {
struct Mount_t;
}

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
  // A dialog's worker on a unit, started at once: the procedure runs only
  // once every earlier worker on the same unit has ended (the dialog shows
  // meanwhile and its Cancel works). Terminated before that, the procedure
  // never runs and the argument is freed here; otherwise the procedure
  // frees it, as with the constructor above.
  template <class Argument_t>
  Thread_t(Procedure_t procedure, ui::Window_t owner, unsigned message, std::unique_ptr<Argument_t> argument,
           const std::wstring& unit)
      : Thread_t(procedure, owner, message, argument.get(),
                 [](void* p) { delete static_cast<Argument_t*>(p); }, unit) {
    argument.release();
  }
  // Stop(3000) unless let go; errors are swallowed.
  virtual ~Thread_t();

  void Resume() { m_thread->Resume(); }
  // A worker that has ended is reaped at once; otherwise terminate is set and
  // the wait lasts at most the given time. True once the worker has ended.
  bool Stop(std::uint32_t milliseconds);
  // What is left of limit since the first Stop (all of it before one).
  std::uint32_t StopTimeLeft(std::uint32_t limit) const;
  // Terminate set; the destructor then leaves the worker to end on its own,
  // with everything it shares.
  void LetGo() { m_thread->LetGo(); }
  bool HasEnded() const { return m_thread->HasEnded(); }
  // Signalled once the worker has ended, for waiting on it together with other events.
  const thr::Event_t& GetDoneEvent() { return m_thread->GetThread().GetFinishedEvent(); }
  const thr::Event_t& GetTerminateEvent() const { return m_thread->GetStopEvent(); }

 private:
  struct Start_t;
  Thread_t(Procedure_t procedure, ui::Window_t owner, unsigned message, void* argument,
           std::function<void(void*)> drop, const std::wstring& unit);
  void Start(Procedure_t procedure, ui::Window_t owner, unsigned message, void* argument,
             std::function<void(void*)> drop, const std::wstring* unit, bool startSuspended);
  static unsigned Run(afx::Thread_t::Block_t& block);

  std::unique_ptr<afx::Thread_t> m_thread;
  std::int64_t m_firstStop = -1;  // tick of the first Stop
};

// A dialog's stop of its worker (Cancel, OK): terminate set and at most
// 3000 ms for the end. An ended worker is let go; one still running stays
// in the pointer for EndWorker. Never throws.
void StopWorker(std::unique_ptr<Thread_t>& worker) noexcept;

// The end of the dialog that owns the worker: terminate set, and the wait
// lasts for what is left of the 3000 ms since the dialog's first stop. A
// worker still running then is let go: it keeps what it shares until it
// ends, and a worker on a unit keeps the unit from the next one until then.
// The pointer is empty afterwards. Never throws.
void EndWorker(std::unique_ptr<Thread_t>& worker) noexcept;

// A worker's end of a thread of its own (never on the UI thread): terminate
// set, and the wait lasts until the thread has ended. The pointer is empty
// afterwards. Never throws.
void JoinWorker(std::unique_ptr<Thread_t>& worker) noexcept;

// A window's own wait for its worker on a unit, where no progress dialog
// shows (the wizard's send): meanwhile the window's thread serves every
// window and only `live` (a Cancel button) of those there takes clicks
// (ui::RunInBackground). It ends with the worker, or once `stop` is set (the
// user's Cancel, the window's close) as a dialog's end does: terminate set,
// at most 3000 ms, and a worker still running let go. The pointer is empty
// afterwards; true when the worker has ended.
bool AwaitWorker(std::unique_ptr<Thread_t>& worker, const thr::Event_t& stop, ui::Window_t live);

// What a unit is known by for the wait of its workers: its identity, so
// that every name of one unit is one key and two units never share one. A
// path names a drive by its mounted device (every mount point of one card
// alike, read from the mount table, the card never looked at), a port by
// its device node's number (a /dev/serial/by-id link and its ttyUSB name
// alike), a folder standing for a drive by the folder itself, anything else
// by its file; a path that leads nowhere, or a name that is no path (a
// handheld's, a HotSync user's), is its own key. A mount point is read as
// vol::FindMount reads it: where mounts stack at one point, the last is
// the one the path reaches. The second form reads the mount table given
// (tests).
std::wstring UnitKey(const std::wstring& unit);
std::wstring UnitKey(const std::wstring& unit, const std::vector<vol::Mount_t>& mounts);

// The program's end: true once every worker on a unit has ended, waiting at
// most the given time for them.
bool AwaitUnitWorkers(std::uint32_t milliseconds) noexcept;

// The last step of a program: a worker on a unit that is still running
// after the stop limit (one hanging in a device for good) is not waited
// for, nor is anything it may still use destroyed under it: the process
// ends here with code. Returns when none is left.
void LeaveIfWorkersRemain(int code) noexcept;

}  // namespace dio
