#include "THR_OsThread.h"

#include "GLO_WinError.h"
#include "THR_Thread.h"
#include "syserr.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace thr {

// Shared by the object and its thread, so either may end first.
struct OsThread_t::State_t {
  std::mutex mutex;
  std::condition_variable resumed;
  bool running = false;
  int priority = kPriorityNormal;
  pid_t tid = 0;  // 0 while the thread is not running its procedure
  Event_t finished{true, false};
};

namespace {

bool IsPriority(int priority) {
  switch (priority) {
    case kPriorityIdle:
    case kPriorityLowest:
    case kPriorityBelowNormal:
    case kPriorityNormal:
    case kPriorityAboveNormal:
    case kPriorityHighest:
    case kPriorityTimeCritical: return true;
    default: return false;
  }
}

// Linux keeps a nice value per thread. Raising needs a privilege that an
// ordinary process lacks, so a refusal is not an error.
void ApplyPriority(pid_t tid, int priority) {
  if (tid == 0) return;
  const int nice = std::clamp(-5 * priority, -20, 19);
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

std::function<void()> Call(OsThread_t::Procedure_t procedure, void* parameter) {
  GLO_ASSERT(procedure != nullptr);
  return [procedure, parameter] { procedure(parameter); };
}

}  // namespace

OsThread_t::OsThread_t(Procedure_t procedure, void* parameter, bool startSuspended)
    : OsThread_t(Call(procedure, parameter), startSuspended) {}

OsThread_t::OsThread_t(std::function<void()> body, bool startSuspended) : m_state(std::make_shared<State_t>()) {
  m_state->running = !startSuspended;
  try {
    StartThread([state = m_state, body = std::move(body)] {
      {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->tid = gettid();
        if (state->priority != kPriorityNormal) ApplyPriority(state->tid, state->priority);
        state->resumed.wait(lock, [&] { return state->running; });
      }
      body();
      {
        // A finished thread's id may be reused; its priority must not follow.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->tid = 0;
      }
      state->finished.Set();
    }).detach();
  } catch (const std::system_error& e) {
    syserr::SetLastErrorFromErrno(e.code().value());
    throw win::Error_t(GLO_HERE);
  }
}

OsThread_t::~OsThread_t() = default;

void OsThread_t::Resume() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->running = true;
  m_state->resumed.notify_all();
}

void OsThread_t::SetPriority(int priority) {
  if (!IsPriority(priority)) throw win::Error_t(GLO_HERE, syserr::kInvalidParameter);
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->priority = priority;
  ApplyPriority(m_state->tid, priority);
}

int OsThread_t::GetPriority() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->priority;
}

bool OsThread_t::Wait(std::uint32_t milliseconds) const { return m_state->finished.Wait(milliseconds); }

const Event_t& OsThread_t::GetFinishedEvent() const { return m_state->finished; }

}  // namespace thr
