/*
 * Keeps a time that moves only through Advance, while real threads block on it, either on a
 * condition or in poll(). Each wait lists itself with its deadline in m_waiters, under m_mutex;
 * Advance moves the time and wakes the listed waits, which then check their own deadlines.
 * ClockPump_t reads the same list from a thread of its own and advances to the earliest deadline
 * once the other threads sleep. A waiter takes m_mutex while it holds its own lock, so code that
 * holds m_mutex may only try a waiter's lock, not block on it.
 */
#include "FakeClock.h"

#include "CpuTime.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace tst {

// UTC is kept in milliseconds so that short advances add up: ten of 100 ms move UtcSeconds on by
// one.
FakeClock_t::FakeClock_t(std::int64_t utcSeconds, std::int64_t tick) : m_utcMilliseconds(utcSeconds * 1000), m_tick(tick) {}

FakeClock_t::~FakeClock_t() = default;

std::int64_t FakeClock_t::UtcSeconds() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_utcMilliseconds / 1000;
}

std::int64_t FakeClock_t::TickMilliseconds() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_tick;
}

bool FakeClock_t::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::int64_t deadline,
                            const std::function<bool()>& ready) {
  // The caller holds lock from here to the return, except inside cv.wait. Listing the wait before
  // the first check lets an Advance from now on find it.
  const std::uint64_t id = Add({lock.mutex(), &cv, deadline, -1});
  bool result = false;
  for (;;) {
    // The condition is asked before the clock, so a wait whose condition holds at its deadline
    // still returns true.
    if (ready()) {
      result = true;
      break;
    }
    if (deadline != glo::kForever && TickMilliseconds() >= deadline) break;
    cv.wait(lock);
  }
  Remove(id);
  return result;
}

std::uint64_t FakeClock_t::Add(Waiter_t waiter) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Ids start at 1 and are not used again, so Remove and Advance can't take a later wait for an
    // earlier one. The last id is also the count WaitsBegun gives.
    waiter.id = ++m_waitsBegun;
    m_waiters.push_back(waiter);
  }
  m_waitersChanged.notify_all();
  return waiter.id;
}

void FakeClock_t::Remove(std::uint64_t id) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = std::find_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter_t& w) { return w.id == id; });
    if (it != m_waiters.end()) m_waiters.erase(it);
  }
  m_waitersChanged.notify_all();
}

int FakeClock_t::PollUntil(pollfd* fds, std::size_t count, std::int64_t deadline) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return -1;
  // The wake descriptor goes at the end of a copy, so the caller's array keeps its size and order.
  std::vector<pollfd> all(fds, fds + count);
  all.push_back({wake, POLLIN, 0});
  const std::uint64_t id = Add({nullptr, nullptr, deadline, wake});
  int result = 0;
  for (;;) {
    for (pollfd& p : all) p.revents = 0;
    // Time is checked after the descriptors: what is there wins over the clock.
    const int n = ::poll(all.data(), all.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = -1;
      break;
    }
    // Reading sets the eventfd back to zero; otherwise the next poll() would return at once, again
    // and again.
    std::uint64_t drained = 0;
    if (all.back().revents != 0) (void)!::read(wake, &drained, sizeof drained);
    // The wake descriptor is not counted for the caller: if it alone is ready, n is 1 and the
    // result 0.
    result = n - (all.back().revents != 0 ? 1 : 0);
    if (result > 0) break;
    if (deadline != glo::kForever && TickMilliseconds() >= deadline) break;
  }
  // Off the list first: once closed, the descriptor's number may be given to another file, and
  // Advance would write into that.
  Remove(id);
  ::close(wake);
  for (std::size_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  return result;
}

std::int64_t FakeClock_t::EarliestDeadline(bool* inPoll) {
  std::lock_guard<std::mutex> g(m_mutex);
  std::int64_t earliest = glo::kForever;
  bool poll = false;
  for (const Waiter_t& w : m_waiters) {
    // With equal deadlines the wait listed first decides inPoll. Without any timed wait, inPoll is
    // false.
    if (w.deadline < earliest) {
      earliest = w.deadline;
      poll = w.wakeFd >= 0;
    }
  }
  if (inPoll) *inPoll = poll;
  return earliest;
}

std::uint64_t FakeClock_t::WaitsBegun() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_waitsBegun;
}

void FakeClock_t::Advance(std::int64_t milliseconds) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_tick += milliseconds;
    m_utcMilliseconds += milliseconds;
    // Under the lock: a poll waiter closes its descriptor only after leaving the list.
    for (const Waiter_t& w : m_waiters) {
      if (w.wakeFd >= 0) {
        // The count stays in the eventfd, so a waiter that has yet to enter poll() still finds it
        // there.
        const std::uint64_t one = 1;
        (void)!::write(w.wakeFd, &one, sizeof one);
      } else {
        // Ids are kept, not pointers into the list, because the list can change as soon as m_mutex
        // is released.
        ids.push_back(w.id);
      }
    }
  }
  // Taking each waiter's lock before notifying closes the gap between its
  // deadline check and its wait. It is only tried, under the clock's lock,
  // while the waiter is still listed: a wait that has ended may have taken
  // its lock and condition with it. A waiter holding its lock is between
  // its checks, so that is soon given up.
  for (const std::uint64_t id : ids) {
    for (;;) {
      std::unique_lock<std::mutex> g(m_mutex);
      auto it = std::find_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter_t& w) { return w.id == id; });
      if (it == m_waiters.end()) break;
      if (it->mutex->try_lock()) {
        it->cv->notify_all();
        it->mutex->unlock();
        break;
      }
      // The waiter may need m_mutex to read the time or to leave the list, so it must be free
      // before the next try.
      g.unlock();
      std::this_thread::yield();
    }
  }
}

void FakeClock_t::SetUtcSeconds(std::int64_t utcSeconds) {
  // The tick is left alone, so deadlines keep their distance and no waiter needs waking.
  std::lock_guard<std::mutex> g(m_mutex);
  m_utcMilliseconds = utcSeconds * 1000;
}

void FakeClock_t::AwaitWaiters(std::size_t n) {
  std::unique_lock<std::mutex> l(m_mutex);
  // Waits in poll() count here as well as those on a condition.
  m_waitersChanged.wait(l, [&] { return m_waiters.size() >= n; });
}

std::size_t FakeClock_t::Waiters() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_waiters.size();
}

}  // namespace tst

namespace tst {

bool OtherThreadsRest() {
  const int self = static_cast<int>(::gettid());
  DIR* tasks = ::opendir("/proc/self/task");
  // Where the threads can't be listed, they are taken to rest.
  if (tasks == nullptr) return true;
  bool rest = true;
  while (const dirent* e = ::readdir(tasks)) {
    // Skips "." and "..", and the calling thread, which is running while it asks.
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == self) continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // ended meanwhile
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "tid (name) S ...": the name may hold anything, so look after its last ')'.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] != ' ') continue;
    const char state = close[2];
    // R is running or ready to run, D an uninterruptible sleep, usually on a device; both count as
    // busy.
    if (state == 'R' || state == 'D') {
      rest = false;
      break;
    }
  }
  ::closedir(tasks);
  return rest;
}

bool FakeClock_t::AwaitTimedWaiter(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> l(m_mutex);
  m_waitersChanged.wait(l, [&] {
    if (stop) return true;
    for (const Waiter_t& w : m_waiters) {
      if (w.deadline != glo::kForever) return true;
    }
    return false;
  });
  // Once stop is set the answer is false, even if a timed waiter is listed too.
  return !stop;
}

// The caller sets stop without the lock. Passing through the lock makes sure AwaitTimedWaiter has
// either seen the flag or is already waiting; a notify between its check and its wait would be
// lost.
void FakeClock_t::Interrupt() {
  { std::lock_guard<std::mutex> g(m_mutex); }
  m_waitersChanged.notify_all();
}

// The thread starts within the initializer list and uses the other members at once, so m_thread
// must stay the last one declared.
ClockPump_t::ClockPump_t(FakeClock_t& clock, std::int64_t ceiling)
    : m_clock(clock), m_ceiling(ceiling), m_thread([this] {
        std::int64_t held = glo::kForever;  // the deadline past the ceiling that stays the earliest
        std::chrono::steady_clock::time_point heldSince;
        while (m_clock.AwaitTimedWaiter(m_stop)) {
          // Read before the rest and compared again after the look at the threads: a wait begun in
          // between would make the deadline seen here out of date.
          const std::uint64_t begun = m_clock.WaitsBegun();
          const std::int64_t deadline = m_clock.EarliestDeadline();
          const std::int64_t now = m_clock.TickMilliseconds();
          // Not while another thread runs: between two waits, it would find
          // its next deadline already passed.
          if (deadline == glo::kForever || deadline <= now || !OtherThreadsRest() || m_clock.WaitsBegun() != begun ||
              m_clock.EarliestDeadline() != deadline) {
            std::this_thread::yield();
            continue;
          }
          if (deadline >= m_ceiling) {
            const auto real = std::chrono::steady_clock::now();
            // A new earliest deadline starts the span of real time afresh.
            if (deadline != held) {
              held = deadline;
              heldSince = real;
            }
            if (real - heldSince < std::chrono::duration<double>(kBlockedWaitSeconds)) {
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
              continue;
            }
          }
          // Moves exactly onto the deadline: from 1000 to 1250 is an advance of 250, so no later
          // deadline is passed with it.
          m_clock.Advance(deadline - now);
        }
      }) {}

ClockPump_t::~ClockPump_t() {
  // The flag comes first, then the wake, then the join. The clock has to outlive the pump, as the
  // thread uses it until it ends.
  m_stop = true;
  m_clock.Interrupt();
  m_thread.join();
}

}  // namespace tst
