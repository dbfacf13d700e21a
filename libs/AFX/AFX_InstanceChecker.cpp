#include "AFX_InstanceChecker.h"

#include "WIN_Folders.h"
#include "WIN_Path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace afx {
namespace {

// The lock's folder follows from the user id alone, never from
// XDG_RUNTIME_DIR, which a start from the menu has and one made by Setup
// running as root for the user, or by "su", lacks: every start by one user
// meets the same lock. DAVIZA_LOCK_DIR, a private folder, moves it (tests).
std::wstring MovedLockFolder() {
  if (const char* moved = std::getenv("DAVIZA_LOCK_DIR"); moved != nullptr && *moved == '/') {
    if (win::IsPrivateFolder(moved, ::getuid())) {
      std::wstring folder = win::FromFileSystemPath(moved);
      if (folder.back() != L'/') folder += L'/';
      return folder;
    }
  }
  return {};
}

}  // namespace

InstanceChecker_t::InstanceChecker_t(const std::wstring& name) : m_name(name) {
  std::wstring file = name;
  for (wchar_t& c : file) {
    if (c == L'/' || c == L'\\') c = L'_';  // the name stays one file in the folder
  }
  try {
    std::wstring folder = MovedLockFolder();
    // The folder held chosen until the lock is taken: two starts that
    // choose together meet in one folder and one lock.
    std::unique_ptr<win::HeldRuntimeFolder_t> held;
    if (folder.empty()) {
      held = std::make_unique<win::HeldRuntimeFolder_t>();
      folder = held->GetPath();
    }
    m_path = folder + file + L".lock";
    m_fd = ::open(win::FileSystemPath(m_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      m_alreadyRunning = errno == EWOULDBLOCK;
      ::close(m_fd);
      m_fd = -1;
    }
  } catch (...) {
    // A lock that cannot be had leaves the program running, as the only copy.
  }
}

InstanceChecker_t::~InstanceChecker_t() {
  // The file stays: removing it could split the lock between two copies.
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace afx
