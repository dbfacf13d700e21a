// A recursive lock for data shared by the threads of the process, and the
// guard that holds it for a scope.
#pragma once

#include "GLO_NonCopyable.h"

#include <mutex>

namespace thr {

class CriticalSection_t : public glo::NonCopyable_t {
 public:
  CriticalSection_t() = default;
  // The owning thread may enter again; each Enter needs its Leave.
  void Enter() { m_mutex.lock(); }
  void Leave() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

class CriticalSectionLock_t : public glo::NonCopyable_t {
 public:
  explicit CriticalSectionLock_t(CriticalSection_t& section) : m_section(section) { m_section.Enter(); }
  ~CriticalSectionLock_t() {
    try {
      m_section.Leave();
    } catch (...) {
    }
  }

 private:
  CriticalSection_t& m_section;
};

}  // namespace thr
