// An environment variable set (or removed) for one test and restored after it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace tst
