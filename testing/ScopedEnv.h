// An environment variable set (or removed) for one test and restored after
// it, and an environment changed so for a program a test starts.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tst {

class ScopedEnv_t {
 public:
  ScopedEnv_t(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv_t() {
    if (m_old) {
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  ScopedEnv_t(const ScopedEnv_t&) = delete;
  ScopedEnv_t& operator=(const ScopedEnv_t&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

// Variables set (with a value) or taken away (without one).
using EnvChanges_t = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This process's environment with the changes, as execve takes it. Made
// before a fork: the child of a process with other threads may only make
// async-signal-safe calls, and setenv allocates.
class Environment_t {
 public:
  explicit Environment_t(const EnvChanges_t& changes) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& c) {
        return entry.compare(0, c.first.size() + 1, c.first + "=") == 0;
      });
      if (!changed) m_entries.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
      if (value) m_entries.push_back(name + "=" + *value);
    }
    for (std::string& entry : m_entries) m_pointers.push_back(entry.data());
    m_pointers.push_back(nullptr);
  }
  Environment_t(const Environment_t&) = delete;
  Environment_t& operator=(const Environment_t&) = delete;
  char** Get() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_entries;
  std::vector<char*> m_pointers;
};

}  // namespace tst
