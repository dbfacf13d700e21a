#include "FakeClock.h"

#include <algorithm>

namespace tst {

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
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_waiters.push_back({lock.mutex(), &cv});
  }
  m_waitersChanged.notify_all();
  bool result = false;
  for (;;) {
    if (ready()) {
      result = true;
      break;
    }
    if (deadline != glo::kForever && TickMilliseconds() >= deadline) break;
    cv.wait(lock);
  }
  {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = std::find_if(m_waiters.begin(), m_waiters.end(), [&](const Waiter_t& w) { return w.cv == &cv; });
    if (it != m_waiters.end()) m_waiters.erase(it);
  }
  m_waitersChanged.notify_all();
  return result;
}

void FakeClock_t::Advance(std::int64_t milliseconds) {
  std::vector<Waiter_t> waiters;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_tick += milliseconds;
    m_utcMilliseconds += milliseconds;
    waiters = m_waiters;
  }
  // Taking each waiter's lock before notifying closes the gap between its
  // deadline check and its wait.
  for (const Waiter_t& w : waiters) {
    std::lock_guard<std::mutex> g(*w.mutex);
    w.cv->notify_all();
  }
}

void FakeClock_t::SetUtcSeconds(std::int64_t utcSeconds) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_utcMilliseconds = utcSeconds * 1000;
}

void FakeClock_t::AwaitWaiters(std::size_t n) {
  std::unique_lock<std::mutex> l(m_mutex);
  m_waitersChanged.wait(l, [&] { return m_waiters.size() >= n; });
}

std::size_t FakeClock_t::Waiters() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_waiters.size();
}

}  // namespace tst
