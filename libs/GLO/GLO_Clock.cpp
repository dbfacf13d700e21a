/*
 * Supplies the system clock, the process-wide pointer to the clock in use, and the waits built on
 * its ticks. Callers turn a delay into a tick deadline once and pass that on, so repeated or
 * interrupted waits do not add up to more than the delay asked for.
 */
#include "GLO_Clock.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

namespace glo {

namespace {

class SystemClock_t : public Clock_t {
 public:
  std::int64_t UtcSeconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t TickMilliseconds() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                 const std::function<bool()>& ready) override {
    if (deadline == kForever) {
      // kForever is handled apart because the largest 64-bit millisecond count would overflow the
      // steady clock's finer unit.
      cv.wait(lock, ready);
      return true;
    }
    // Valid because TickMilliseconds counts from the same steady_clock epoch.
    const auto until = std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline));
    return cv.wait_until(lock, until, ready);
  }
};

SystemClock_t g_systemClock;
std::atomic<Clock_t*> g_clock{&g_systemClock};

}  // namespace

int Clock_t::PollUntil(pollfd* fds, std::size_t count, std::int64_t deadline) {
  for (;;) {
    int wait = -1;
    if (deadline != kForever) {
      const std::int64_t left = deadline - TickMilliseconds();
      // A deadline already passed still gets one poll without waiting, so descriptors that are
      // ready are reported.
      if (left <= 0) return ::poll(fds, count, 0);
      // The wait must fit poll's int, so it is capped at 2^30 ms, about 12 days; the loop goes on
      // for longer ones.
      wait = static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
    }
    const int result = ::poll(fds, count, wait);
    // After a signal the loop works out the remaining time afresh instead of starting the full
    // wait again.
    if (result != 0 && !(result < 0 && errno == EINTR)) return result;
    if (result == 0 && deadline == kForever) continue;
    if (result == 0 && TickMilliseconds() >= deadline) return 0;
  }
}

std::int64_t Clock_t::DeadlineAfter(std::uint32_t milliseconds) {
  if (milliseconds == 0xFFFFFFFFu) return kForever;
  return TickMilliseconds() + milliseconds;
}

Clock_t& GetClock() { return *g_clock.load(); }

void SetClock(Clock_t* clock) { g_clock.store(clock ? clock : &g_systemClock); }

}  // namespace glo
