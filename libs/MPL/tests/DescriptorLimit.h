// A soft limit of open files lowered for a test's scope, and every
// descriptor the process may still open taken for a scope: the shapes in
// which files are refused for want of descriptors. Both give back what they
// took, so other tests run as before. A hard limit, which a process that is
// not root cannot raise again once lowered, is set in a child process.
#pragma once

#include "MPL_Descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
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

// What body returned, run in a child of this process under the soft and
// hard limits of open files given; what went wrong where the child could
// not set them, body threw or the child did not end as it should. The
// child ends without the exit's handlers, so that what this process made
// (a fixture's folder) stays its own. Refused while another thread runs,
// which may hold a lock the child would wait on for ever.
struct InChild_t {
  bool ok = false;
  std::string text;
};
inline InChild_t InChildUnderLimits(rlim_t soft, rlim_t hard, const std::function<std::string()>& body) {
  std::error_code error;
  const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task", error),
                                     std::filesystem::directory_iterator());
  if (error || threads != 1) return {false, "other threads run: " + std::to_string(threads)};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {false, "no pipe"};
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return {false, "no child"};
  }
  if (child == 0) {
    ::close(ends[0]);
    std::string told = "F";
    const rlimit limits{soft, hard};
    if (::setrlimit(RLIMIT_NOFILE, &limits) != 0) {
      told += "the limits " + std::to_string(soft) + "/" + std::to_string(hard) + " could not be set";
    } else {
      try {
        told = "K" + body();
      } catch (const std::exception& e) {
        told += e.what();
      } catch (...) {
        told += "an unknown exception";
      }
    }
    for (std::size_t done = 0; done < told.size();) {
      const ssize_t n = ::write(ends[1], told.data() + done, told.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string told;
  char bytes[65536];
  for (;;) {
    const ssize_t n = ::read(ends[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    told.append(bytes, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {false, "the child ended with status " + std::to_string(status)};
  }
  if (told.empty()) return {false, "the child told nothing"};
  return {told[0] == 'K', told.substr(1)};
}

}  // namespace mpltest
