// A thread of the system: started at construction (or held until Resume),
// with the fault translator installed, a priority and a finished state to
// wait on. Destroying the object leaves the thread running on its own.
#pragma once

#include "GLO_NonCopyable.h"
#include "THR_Event.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace thr {

// The thread priorities, lowest to highest.
enum : int {
  kPriorityIdle = -15,
  kPriorityLowest = -2,
  kPriorityBelowNormal = -1,
  kPriorityNormal = 0,
  kPriorityAboveNormal = 1,
  kPriorityHighest = 2,
  kPriorityTimeCritical = 15,
};

class WorkerThread_t;

class OsThread_t : public glo::NonCopyable_t {
 public:
  using Procedure_t = void (*)(void* parameter);

  // Starts procedure(parameter) on a new thread; a suspended thread waits
  // for Resume before it calls the procedure. Failure throws win::Error_t.
  OsThread_t(Procedure_t procedure, void* parameter, bool startSuspended);
  ~OsThread_t();

  void Resume();
  // One of the priorities above; another value throws win::Error_t. The
  // system may refuse to raise a thread's priority for an unprivileged
  // process; the priority asked for is kept all the same.
  void SetPriority(int priority);
  int GetPriority() const;

  // True once the procedure has returned; false on time-out.
  bool Wait(std::uint32_t milliseconds) const;
  // Signalled (manual reset) once the procedure has returned, for waiting on
  // the thread together with other events.
  const Event_t& GetFinishedEvent() const;

 private:
  friend class WorkerThread_t;
  OsThread_t(std::function<void()> body, bool startSuspended);

  struct State_t;
  std::shared_ptr<State_t> m_state;
};

}  // namespace thr
