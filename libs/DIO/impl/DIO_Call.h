// A call on its way from a worker to the UI thread: the argument stack, the
// state both sides agree on under the record's lock, and the event the
// worker waits on. Records are shared by the worker and the UI side, and
// the posted message names one only by its number, so a message served
// after the worker has given up finds nothing to touch.
#pragma once

#include "DIO_Stack.h"
#include "THR_Event.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace dio::impl {

class Call_t : public CallerIntf_t {
 public:
  enum class State_t {
    Posted,     // waiting in the UI thread's queue
    Serving,    // the UI side has taken it
    Done,       // served; the results are on the stack
    Released,   // a one-way call the UI side let go
    Failed,     // serving it threw
    Abandoned,  // the worker stopped waiting (terminate)
  };

  explicit Call_t(Stack_t&& stack) : stack(std::move(stack)) {}

  // UI side: takes the call unless the worker has given up.
  bool Take();
  // UI side: the end of serving; the worker goes on unless it went already.
  void Finish(State_t end);
  // One-way calls: the worker goes on now.
  void Release() override { Finish(State_t::Released); }

  // Worker side, once the wait is over: the state in which the worker
  // leaves; a call not served yet becomes abandoned.
  State_t Leave();

  Stack_t stack;
  thr::Event_t done{true, false};

 private:
  std::mutex m_mutex;
  State_t m_state = State_t::Posted;
};

// The calls in flight, by number (never 0, never reused).
std::uint64_t AddCall(const std::shared_ptr<Call_t>& call);
void RemoveCall(std::uint64_t number);
// Null when the number names no call in flight.
std::shared_ptr<Call_t> FindCall(std::uint64_t number);

}  // namespace dio::impl
