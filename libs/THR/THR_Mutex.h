// A recursive mutex owned by the thread that locks it. Mutexes of the same
// name are one mutex within the process.
#pragma once

#include "GLO_NonCopyable.h"

#include <memory>
#include <string>

namespace thr {

class Mutex_t : public glo::NonCopyable_t {
 public:
  // Opens the mutex of that name, or creates it; an empty name always
  // creates a new one. initialOwner takes ownership only when it is created.
  Mutex_t(bool initialOwner, const std::wstring& name);
  ~Mutex_t();

  // Blocks until the calling thread owns the mutex; a thread that owns it
  // already takes it once more.
  void Lock();
  // Gives up one Lock; a thread that does not own the mutex gets win::Error_t.
  void Release();

 private:
  struct State_t;
  std::wstring m_name;
  std::shared_ptr<State_t> m_state;
};

}  // namespace thr
