#include "THR_Event.h"

#include "GLO_Clock.h"
#include "GLO_Exception.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace thr {

struct Event_t::State_t {
  bool manualReset;
  bool signalled;
  int fd = -1;  // eventfd, counter 1 while signalled
  win::CommitClaim_t claim;

  ~State_t() {
    if (fd >= 0) ::close(fd);
  }
  // Called with the lock held whenever signalled changes.
  void Mirror() const {
    if (fd < 0) return;
    std::uint64_t value = 0;
    (void)!::read(fd, &value, sizeof value);
    if (signalled) {
      value = 1;
      (void)!::write(fd, &value, sizeof value);
    }
  }
};

namespace {

// One lock and one condition for all events: events are few and rarely
// signalled, and waiting on several at once needs them under one lock.
// Never destroyed, so threads still waiting at exit do not touch freed memory.
std::mutex& Lock() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::condition_variable& Changed() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

// Runs ready() once for a poll, otherwise waits on the clock until it holds
// or the time runs out.
bool WaitFor(std::uint32_t milliseconds, const std::function<bool()>& ready) {
  glo::Clock_t& clock = glo::GetClock();
  const std::int64_t deadline = milliseconds == 0 ? 0 : clock.DeadlineAfter(milliseconds);
  std::unique_lock<std::mutex> lock(Lock());
  if (milliseconds == 0) return ready();
  return clock.WaitUntil(lock, Changed(), deadline, ready);
}

}  // namespace

Event_t::Event_t(bool manualReset, bool initialState)
    : m_state(std::make_shared<State_t>()) {
  m_state->manualReset = manualReset;
  m_state->signalled = initialState;
}

Event_t::~Event_t() = default;

void Event_t::Set() const {
  m_state->claim.Cancel();
  std::lock_guard<std::mutex> lock(Lock());
  m_state->signalled = true;
  m_state->Mirror();
  Changed().notify_all();
}

void Event_t::Reset() const {
  std::lock_guard<std::mutex> lock(Lock());
  m_state->signalled = false;
  m_state->Mirror();
}

const win::CommitClaim_t& Event_t::GetCommitClaim() const { return m_state->claim; }

int Event_t::GetWaitFd() const {
  std::lock_guard<std::mutex> lock(Lock());
  if (m_state->fd < 0) {
    m_state->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_state->fd < 0) throw glo::Assert_t(GLO_HERE);
    m_state->Mirror();
  }
  return m_state->fd;
}

bool Event_t::Wait(std::uint32_t milliseconds) const {
  State_t& state = *m_state;
  return WaitFor(milliseconds, [&state] {
    if (!state.signalled) return false;
    if (!state.manualReset) {
      state.signalled = false;
      state.Mirror();
    }
    return true;
  });
}

std::size_t WaitAny(const std::vector<Event_t>& events, std::uint32_t milliseconds) {
  GLO_ASSERT(!events.empty());
  std::size_t index = kWaitTimedOut;
  WaitFor(milliseconds, [&] {
    for (std::size_t i = 0; i < events.size(); ++i) {
      Event_t::State_t& state = *events[i].m_state;
      if (state.signalled) {
        if (!state.manualReset) {
          state.signalled = false;
          state.Mirror();
        }
        index = i;
        return true;
      }
    }
    return false;
  });
  return index;
}

bool WaitAll(const std::vector<Event_t>& events, std::uint32_t milliseconds) {
  GLO_ASSERT(!events.empty());
  return WaitFor(milliseconds, [&] {
    for (const Event_t& e : events) {
      if (!e.m_state->signalled) return false;
    }
    for (const Event_t& e : events) {
      if (!e.m_state->manualReset) {
        e.m_state->signalled = false;
        e.m_state->Mirror();
      }
    }
    return true;
  });
}

}  // namespace thr
