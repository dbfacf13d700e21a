// The one clock of the process: wall time for time stamps, a monotonic tick
// count for delays and time-outs, and timed waits. Tests install a fake so
// that nothing sleeps for real and time stamps are fixed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

struct pollfd;

namespace glo {

constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

class Clock_t {
 public:
  virtual ~Clock_t() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t UtcSeconds() = 0;
  // Milliseconds of a monotonic count.
  virtual std::int64_t TickMilliseconds() = 0;
  // Called with lock held: waits on cv until ready() holds or the tick count
  // reaches deadline (kForever: no limit). Returns ready(). Whoever changes
  // what ready() reads notifies cv with the lock held.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                         const std::function<bool()>& ready) = 0;

  // Waits until one of the descriptors is ready or the tick count reaches
  // deadline (kForever: no limit); returns what poll() returns, 0 when the
  // deadline passed. Waits on descriptors go through here so a fake clock
  // can end them.
  virtual int PollUntil(pollfd* fds, std::size_t count, std::int64_t deadline);

  // The deadline that lies milliseconds from now; 0xFFFFFFFF means forever.
  std::int64_t DeadlineAfter(std::uint32_t milliseconds);
};

Clock_t& GetClock();
// Installs a clock for the whole process; null restores the system clock.
void SetClock(Clock_t* clock);

}  // namespace glo
