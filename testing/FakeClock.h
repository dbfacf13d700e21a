// A clock that moves only when the test says so. Waiters blocked in
// WaitUntil wake when Advance passes their deadline.
#pragma once

#include "GLO_Clock.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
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
  // Blocks in poll() for real until a descriptor is ready or Advance passes
  // the deadline.
  int PollUntil(pollfd* fds, std::size_t count, std::int64_t deadline) override;

  // Moves both counts on and wakes every waiter to look at its deadline.
  void Advance(std::int64_t milliseconds);
  void SetUtcSeconds(std::int64_t utcSeconds);
  // Blocks until at least n threads wait in WaitUntil.
  void AwaitWaiters(std::size_t n);
  std::size_t Waiters();
  // The earliest deadline of the current waiters (glo::kForever: none has
  // one), and a count that grows with every wait begun, so a test can tell
  // whether the waiter it saw is still the same.
  std::int64_t EarliestDeadline(bool* inPoll = nullptr);
  std::uint64_t WaitsBegun();
  // Blocks until some waiter has a deadline, or stop is set (false); Interrupt wakes it to look.
  bool AwaitTimedWaiter(const std::atomic<bool>& stop);
  void Interrupt();

 private:
  struct Waiter_t {
    std::mutex* mutex;
    std::condition_variable* cv;
    std::int64_t deadline;
    int wakeFd;  // an eventfd for waits in poll(), else -1
    std::uint64_t id = 0;  // waiters may share a condition, so each has its own id
  };
  std::uint64_t Add(Waiter_t waiter);
  void Remove(std::uint64_t id);
  std::mutex m_mutex;
  std::condition_variable m_waitersChanged;
  std::int64_t m_utcMilliseconds;
  std::int64_t m_tick;
  std::vector<Waiter_t> m_waiters;
  std::uint64_t m_waitsBegun = 0;
};

// True when no other thread of this process runs or is ready to run: each
// sleeps, on the clock or elsewhere. A thread woken from a wait, or put aside
// by a busy machine between two waits, shows as running until it waits again.
bool OtherThreadsRest();

// Installs a fake clock for the lifetime of the object.
class ScopedFakeClock_t : public FakeClock_t {
 public:
  explicit ScopedFakeClock_t(std::int64_t utcSeconds = 1230768000) : FakeClock_t(utcSeconds) { glo::SetClock(this); }
  ~ScopedFakeClock_t() override { glo::SetClock(nullptr); }
};

// Moves a fake clock to the earliest deadline whenever something waits for
// one and every other thread sleeps, from the moment it is made: timed
// pauses cost no real time. A thread that waits on another program (a busy
// display server) sleeps too, so a deadline at or past `ceiling`, one only a
// wait for the wrong thing reaches, is passed only once it has stayed the
// earliest for a blocked wait's span.
class ClockPump_t {
 public:
  explicit ClockPump_t(FakeClock_t& clock, std::int64_t ceiling = glo::kForever);
  ~ClockPump_t();

 private:
  FakeClock_t& m_clock;
  std::int64_t m_ceiling;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A pump that a test starts where its work is held, on any thread, and
// stops once its click has returned: until the hold the clock stands still.
// A wait for a unit's answer that the kernel still carries (a
// pseudo-terminal's bytes) rests as every thread does, and a pump running
// then would let it run out.
class PumpFromHold_t {
 public:
  // Once; later calls keep the running pump.
  void Start(FakeClock_t& clock, std::int64_t ceiling) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pump) m_pump.emplace(clock, ceiling);
  }
  void Stop() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_pump.reset();
  }

 private:
  std::mutex m_mutex;
  std::optional<ClockPump_t> m_pump;
};

}  // namespace tst
