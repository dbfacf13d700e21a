/*
 * Tracks the calls between workers and the UI thread. A worker adds its record under a number and
 * removes it when its wait ends, while the record's own lock settles whether the UI side or the
 * worker acted first.
 */
#include "DIO_Call.h"

#include <unordered_map>

namespace dio::impl {

bool Call_t::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != State_t::Posted) return false;
  m_state = State_t::Serving;
  return true;
}

// Only the first end counts: a one-way call already Released stays so when a later Done arrives.
void Call_t::Finish(State_t end) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != State_t::Serving) return;
  m_state = end;
  done.Set();
}

// A call that finished just as terminate was set still leaves as Done, so its results are kept.
Call_t::State_t Call_t::Leave() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state == State_t::Posted || m_state == State_t::Serving) m_state = State_t::Abandoned;
  return m_state;
}

namespace {

std::mutex g_mutex;
std::unordered_map<std::uint64_t, std::shared_ptr<Call_t>> g_calls;
std::uint64_t g_next = 1;

}  // namespace

std::uint64_t AddCall(const std::shared_ptr<Call_t>& call) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::uint64_t number = g_next++;
  g_calls.emplace(number, call);
  return number;
}

void RemoveCall(std::uint64_t number) {
  std::shared_ptr<Call_t> last;  // released outside the lock
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = g_calls.find(number);
  if (it == g_calls.end()) return;
  last = std::move(it->second);
  g_calls.erase(it);
}

std::shared_ptr<Call_t> FindCall(std::uint64_t number) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = g_calls.find(number);
  return it == g_calls.end() ? nullptr : it->second;
}

}  // namespace dio::impl
