// Files this process writes may not grow beyond a size while the object
// lives, as on a full disk: writes past it fail with EFBIG instead of the
// process being killed. A limit of 0 leaves everything as it is.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace tst {

class FileSizeLimit_t {
 public:
  explicit FileSizeLimit_t(rlim_t limit) : m_active(limit != 0) {
    if (!m_active) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &m_previous);
    getrlimit(RLIMIT_FSIZE, &m_saved);
    rlimit limited = m_saved;
    limited.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit_t() {
    if (!m_active) return;
    setrlimit(RLIMIT_FSIZE, &m_saved);
    sigaction(SIGXFSZ, &m_previous, nullptr);
  }
  FileSizeLimit_t(const FileSizeLimit_t&) = delete;
  FileSizeLimit_t& operator=(const FileSizeLimit_t&) = delete;

 private:
  bool m_active;
  struct sigaction m_previous {};
  rlimit m_saved{};
};

}  // namespace tst
