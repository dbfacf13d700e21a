// Calls every registered listener of a database for each change. Listeners
// registered or removed during a notification take effect when it ends.
#pragma once

#include "GDB_DatabaseListener.h"
#include "GLO_NonCopyable.h"

#include <set>

namespace gdb {

class Broadcaster_t : private glo::NonCopyable_t {
 public:
  Broadcaster_t() = default;
  virtual ~Broadcaster_t() = default;

  // Listeners are not owned; they must be removed before they go away.
  void AddListener(DatabaseListener_t& listener);
  void RemoveListener(DatabaseListener_t& listener);
  // While disabled nothing is sent.
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsEnabled() const { return m_enabled; }

  // Calls the operation on every listener in the set's order. A running
  // notification is a broken invariant (a listener changed the database).
  // A listener's exception passes on after the bookkeeping, and the
  // listeners after it are not called.
  template <typename... Params, typename... Args>
  void Send(void (DatabaseListener_t::*operation)(Params...), const Args&... args) {
    if (!m_enabled) return;
    Begin();
    End end{*this};
    for (DatabaseListener_t* listener : m_listeners) (listener->*operation)(args...);
  }

 private:
  struct End {
    Broadcaster_t& broadcaster;
    ~End() { broadcaster.Finish(); }
  };
  void Begin();
  void Finish() noexcept;

  bool m_notifying = false;
  std::set<DatabaseListener_t*> m_listeners;
  bool m_enabled = true;
  std::set<DatabaseListener_t*> m_toAdd;
  std::set<DatabaseListener_t*> m_toRemove;
};

}  // namespace gdb
