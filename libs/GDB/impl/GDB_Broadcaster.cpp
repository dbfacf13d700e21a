// Listener bookkeeping of the database broadcaster.
#include "GDB_Broadcaster.h"

namespace gdb {

void Broadcaster_t::AddListener(DatabaseListener_t& listener) {
  if (m_notifying) {
    m_toRemove.erase(&listener);
    m_toAdd.insert(&listener);
  } else {
    m_listeners.insert(&listener);
  }
}

void Broadcaster_t::RemoveListener(DatabaseListener_t& listener) {
  if (m_notifying) {
    m_toAdd.erase(&listener);
    m_toRemove.insert(&listener);
  } else {
    m_listeners.erase(&listener);
  }
}

void Broadcaster_t::Begin() {
  GLO_ASSERT(!m_notifying);
  m_notifying = true;
}

void Broadcaster_t::Finish() noexcept {
  m_notifying = false;
  try {
    m_listeners.insert(m_toAdd.begin(), m_toAdd.end());
    for (DatabaseListener_t* listener : m_toRemove) m_listeners.erase(listener);
  } catch (...) {
    // Out of memory while registering: the queued listeners are dropped.
  }
  m_toAdd.clear();
  m_toRemove.clear();
}

}  // namespace gdb
