// A soft limit of open files lowered for a test's scope, and every
// descriptor the process may still open taken for a scope: the shapes in
// which files are refused for want of descriptors. Both give back what they
// took, so other tests run as before.
#pragma once

#include "MPL_Descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

namespace mpltest {

class DescriptorLimit_t {
 public:
  explicit DescriptorLimit_t(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    lowered.rlim_cur = std::min(soft, m_saved.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit_t() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  DescriptorLimit_t(const DescriptorLimit_t&) = delete;
  DescriptorLimit_t& operator=(const DescriptorLimit_t&) = delete;

 private:
  rlimit m_saved{};
};

// Whatever gaps the numbers of the open descriptors have, none is left.
class DescriptorHog_t {
 public:
  DescriptorHog_t() : m_limit(static_cast<rlim_t>(mpl::OpenDescriptors() + 16)) {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_taken.push_back(fd);
  }
  ~DescriptorHog_t() {
    for (const int fd : m_taken) ::close(fd);
  }
  DescriptorHog_t(const DescriptorHog_t&) = delete;
  DescriptorHog_t& operator=(const DescriptorHog_t&) = delete;

 private:
  DescriptorLimit_t m_limit;
  std::vector<int> m_taken;
};

// What `open` threw while every descriptor was taken (none when it threw
// nothing), to be looked at once the descriptors are back: the sanitizers
// check a type through a pipe of their own the first time they meet it.
inline std::exception_ptr FailureWithoutDescriptors(const std::function<void()>& open) {
  const DescriptorHog_t hog;
  try {
    open();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace mpltest
