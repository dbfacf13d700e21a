/*
 * Each write clamps its value and calls Changed before it gives up the lock, so a notification
 * sees the numbers just written. The lock is recursive, which lets an override read them back
 * through the getters.
 */
#include "THR_Progress.h"

#include <algorithm>

namespace thr {

Progress_t::Progress_t(std::uint32_t total, std::uint32_t position)
    : m_position(std::min(position, total)), m_total(total) {}

Progress_t::~Progress_t() = default;

void Progress_t::SetPosition(std::uint32_t position) {
  CriticalSectionLock_t lock(m_lock);
  m_position = std::min(position, m_total);
  Changed();
}

void Progress_t::SetTotal(std::uint32_t total) {
  CriticalSectionLock_t lock(m_lock);
  // A total of 3 at position 5 becomes 5: the total gives way, not the position.
  m_total = std::max(total, m_position);
  Changed();
}

void Progress_t::Advance(std::uint32_t units) {
  CriticalSectionLock_t lock(m_lock);
  // In 64 bits, so a large step cannot wrap round to a small position.
  m_position = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{m_position} + units, m_total));
  Changed();
}

void Progress_t::Increment() {
  CriticalSectionLock_t lock(m_lock);
  // Testing for equality is enough, as the position never passes the total.
  if (m_position != m_total) ++m_position;
  Changed();
}

std::uint32_t Progress_t::GetPosition() const {
  CriticalSectionLock_t lock(m_lock);
  return m_position;
}

std::uint32_t Progress_t::GetTotal() const {
  CriticalSectionLock_t lock(m_lock);
  return m_total;
}

double Progress_t::GetPercent() const {
  CriticalSectionLock_t lock(m_lock);
  if (m_total == 0) return 0.0;
  return static_cast<double>(m_position) * 100.0 / m_total;
}

}  // namespace thr
