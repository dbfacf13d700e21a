// The one decision between a writer that puts its finished file in place
// (a rename over the older file, a move on a handheld, a queue's hand-over)
// and a cancel the user was told: whichever claims first stands, and the
// other learns that it came too late. A cancel stays for good: no later step
// of the same job claims after it, so a writer let go at a stop limit never
// puts a file in place behind a user told "cancelled".
#pragma once

#include <atomic>

namespace win {

class CommitClaim_t {
 public:
  CommitClaim_t() = default;
  CommitClaim_t(const CommitClaim_t&) = delete;
  CommitClaim_t& operator=(const CommitClaim_t&) = delete;

  // The writer, its file complete and on the medium, just before the step
  // that makes it final: true when no cancel came, and from then on a cancel
  // no longer keeps the older file; false once cancelled.
  bool Commit() const {
    unsigned state = m_state.load(std::memory_order_acquire);
    while ((state & kCancelled) == 0) {
      if (m_state.compare_exchange_weak(state, state | kCommitted, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  // The canceller: true when no writer had claimed, none will; false when
  // one had: its file stands (or will, once its step is done).
  bool Cancel() const { return (m_state.fetch_or(kCancelled, std::memory_order_acq_rel) & kCommitted) == 0; }
  bool IsCancelled() const { return (m_state.load(std::memory_order_acquire) & kCancelled) != 0; }
  // Whether a writer claimed before any cancel.
  bool IsCommitted() const { return (m_state.load(std::memory_order_acquire) & kCommitted) != 0; }

 private:
  static constexpr unsigned kCancelled = 1;
  static constexpr unsigned kCommitted = 2;
  mutable std::atomic<unsigned> m_state{0};
};

}  // namespace win
