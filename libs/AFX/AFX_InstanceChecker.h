// Tells whether another copy of the program runs: every copy holds an
// exclusive lock on a file named after the given name in the user's
// private runtime folder (found from the user id, not from the
// environment), for as long as the checker lives. Where that folder is one
// chosen under /tmp, the choice and the lock are one step: two copies that
// start together meet in one folder.
#pragma once

#include "GLO_NonCopyable.h"

#include <string>

namespace afx {

class InstanceChecker_t : public glo::NonCopyable_t {
 public:
  // A lock file that cannot be made leaves the program running as the only copy.
  explicit InstanceChecker_t(const std::wstring& name);
  ~InstanceChecker_t();

  bool IsAlreadyRunning() const { return m_alreadyRunning; }
  // Whether this copy holds the lock: then no other copy of the user's runs.
  // False also when the lock could not be had.
  bool HoldsLock() const { return m_fd >= 0; }
  const std::wstring& GetLockPath() const { return m_path; }

 private:
  std::wstring m_name;
  std::wstring m_path;
  int m_fd = -1;
  bool m_alreadyRunning = false;
};

}  // namespace afx
