// A clock that moves only when the test says so. Waiters blocked in
// WaitUntil wake when Advance passes their deadline.
#pragma once

#include "GLO_Clock.h"

#include <cstddef>
#include <vector>

namespace tst {

class FakeClock_t : public glo::Clock_t {
 public:
  // 2009-01-01 00:00:00 UTC by default: a fixed, recognisable moment.
  explicit FakeClock_t(std::int64_t utcSeconds = 1230768000, std::int64_t tick = 1000000);
  ~FakeClock_t() override;

  std::int64_t UtcSeconds() override;
  std::int64_t TickMilliseconds() override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& ready) override;

  // Moves both counts on and wakes every waiter to look at its deadline.
  void Advance(std::int64_t milliseconds);
  void SetUtcSeconds(std::int64_t utcSeconds);
  // Blocks until at least n threads wait in WaitUntil.
  void AwaitWaiters(std::size_t n);
  std::size_t Waiters();

 private:
  struct Waiter_t {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  std::mutex m_mutex;
  std::condition_variable m_waitersChanged;
  std::int64_t m_utcMilliseconds;
  std::int64_t m_tick;
  std::vector<Waiter_t> m_waiters;
};

// Installs a fake clock for the lifetime of the object.
class ScopedFakeClock_t : public FakeClock_t {
 public:
  explicit ScopedFakeClock_t(std::int64_t utcSeconds = 1230768000) : FakeClock_t(utcSeconds) { glo::SetClock(this); }
  ~ScopedFakeClock_t() override { glo::SetClock(nullptr); }
};

}  // namespace tst
