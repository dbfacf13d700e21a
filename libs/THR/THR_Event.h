// Events that threads signal and wait on, alone or in groups. Copies of an
// event are the same event, so two owners can each keep one.
#pragma once

#include "WIN_CommitClaim.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace thr {

// A time-out that never runs out.
constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
// WaitAny's result when no event was signalled in time.
constexpr std::size_t kWaitTimedOut = static_cast<std::size_t>(-1);

class Event_t {
 public:
  // A manual-reset event stays signalled until Reset; an auto-reset event is
  // cleared by the one wait that it ends.
  Event_t(bool manualReset, bool initialState);
  Event_t(const Event_t& other) = default;
  Event_t& operator=(const Event_t& other) = default;
  ~Event_t();

  void Set() const;
  void Reset() const;
  // True when the event was signalled, false on time-out; 0 polls.
  bool Wait(std::uint32_t milliseconds) const;
  // A descriptor that polls readable while the event is signalled, for waits
  // that watch a file descriptor too; made on first use, closed with the
  // event. Only Wait consumes an auto-reset event.
  int GetWaitFd() const;
  // The claim a writer takes before it puts a finished file in place, with
  // this event as its cancel: Set cancels it for good (a Reset does not
  // undo that), so that a file is never put in place once a cancel was set.
  const win::CommitClaim_t& GetCommitClaim() const;

 private:
  struct State_t;
  friend std::size_t WaitAny(const std::vector<Event_t>& events, std::uint32_t milliseconds);
  friend bool WaitAll(const std::vector<Event_t>& events, std::uint32_t milliseconds);

  std::shared_ptr<State_t> m_state;
};

// Index of the first signalled event (only that one is consumed), or
// kWaitTimedOut.
std::size_t WaitAny(const std::vector<Event_t>& events, std::uint32_t milliseconds);
// True once every event is signalled at the same time; only then are the
// auto-reset ones consumed, all together.
bool WaitAll(const std::vector<Event_t>& events, std::uint32_t milliseconds);

}  // namespace thr
