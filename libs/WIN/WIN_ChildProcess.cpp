// Collecting the end of programs that nobody waits for.
#include "WIN_ChildProcess.h"

#include "WIN_StructuredException.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace win {

void ReapWhenEnded(pid_t pid) noexcept {
  if (pid <= 0) return;
  try {
    std::thread([pid] {
      InstallStructuredExceptionTranslator();
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the child stays until the program ends.
  }
}

}  // namespace win
