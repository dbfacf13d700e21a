// Stopping a build from another thread (the wizard's Cancel, its window's
// close): the reading and writing look at it between points and records,
// and a sound conversion's wait ends with it.
#pragma once

#include "GLO_Exception.h"
#include "GLO_NonCopyable.h"
#include "THR_Event.h"

#include <atomic>

namespace poi {

class Cancel_t : private glo::NonCopyable_t {
 public:
  void Set() {
    m_set = true;
    m_event.Set();
  }
  bool IsSet() const { return m_set.load(std::memory_order_relaxed); }
  // glo::Terminate_t with the caller's place once set: how a build ends.
  void Check(const char* sourceFile, std::uint16_t line) const {
    if (IsSet()) throw glo::Terminate_t(sourceFile, line);
  }
  // Set with the cancel, for waits on other things beside it.
  const thr::Event_t& GetEvent() const { return m_event; }

 private:
  std::atomic<bool> m_set{false};
  thr::Event_t m_event{true, false};
};

}  // namespace poi
