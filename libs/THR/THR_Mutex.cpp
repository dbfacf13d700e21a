/*
 * Ownership is a thread id and a count, which Lock and Release change under the state's own
 * std::mutex; waiting for it goes through the process clock. Named states are found in a table of
 * weak pointers, so only the Mutex_t objects keep a state alive. The table has a lock of its own
 * for lookup and removal.
 */
#include "THR_Mutex.h"

#include "GLO_Clock.h"
#include "GLO_WinError.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace thr {

namespace {
// The system's code for releasing a mutex that the caller does not own.
constexpr std::uint32_t kNotOwner = 288;
}  // namespace

struct Mutex_t::State_t {
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id owner;
  unsigned count = 0;
};

namespace {

// Named mutexes live as long as one object refers to them.
struct Names_t {
  std::mutex mutex;
  // Held as void because State_t is private to Mutex_t and cannot be named here.
  std::map<std::wstring, std::weak_ptr<void>> states;
};

Names_t& GetNames() {
  static auto* names = new Names_t;  // never destroyed: threads may outlive static destruction
  return *names;
}

}  // namespace

Mutex_t::Mutex_t(bool initialOwner, const std::wstring& name) : m_name(name) {
  bool created = true;
  if (name.empty()) {
    m_state = std::make_shared<State_t>();
  } else {
    Names_t& names = GetNames();
    std::lock_guard<std::mutex> lock(names.mutex);
    // A new name gets an empty slot, whose lock() yields null just as an expired one does, so both
    // lead to a new state.
    std::weak_ptr<void>& slot = names.states[name];
    m_state = std::static_pointer_cast<State_t>(slot.lock());
    created = !m_state;
    if (created) {
      m_state = std::make_shared<State_t>();
      slot = m_state;
    }
  }
  if (created && initialOwner) {
    m_state->owner = std::this_thread::get_id();
    m_state->count = 1;
  }
}

Mutex_t::~Mutex_t() {
  try {
    Names_t& names = GetNames();
    std::lock_guard<std::mutex> lock(names.mutex);
    // Let go before expired() is asked, or this object's own reference would keep the entry in the
    // table.
    m_state.reset();
    if (!m_name.empty()) {
      auto it = names.states.find(m_name);
      if (it != names.states.end() && it->second.expired()) names.states.erase(it);
    }
  } catch (...) {
  }
}

void Mutex_t::Lock() {
  State_t& state = *m_state;
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(state.mutex);
  // The owner passes at once and only raises the count, so two Locks need two Releases.
  glo::GetClock().WaitUntil(lock, state.released, glo::kForever,
                            [&] { return state.count == 0 || state.owner == me; });
  state.owner = me;
  ++state.count;
}

void Mutex_t::Release() {
  State_t& state = *m_state;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.count == 0 || state.owner != std::this_thread::get_id()) throw win::Error_t(GLO_HERE, kNotOwner);
  if (--state.count == 0) {
    state.owner = std::thread::id();
    state.released.notify_all();
  }
}

}  // namespace thr
