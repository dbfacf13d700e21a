/*
 * Each object owns at most one descriptor: copying duplicates it, moving empties the source, and
 * Close resets to INVALID_HANDLE_VALUE so that a second call does nothing.
 */
#include "WIN_Handle.h"

#include "GLO_WinError.h"
#include "syserr.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace win {

Handle_t::Handle_t(const Handle_t& other)
    : m_handle(other.IsValid() ? Duplicate(other.m_handle) : INVALID_HANDLE_VALUE) {}

Handle_t::Handle_t(Handle_t&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}

Handle_t& Handle_t::operator=(Handle_t&& other) noexcept {
  if (this != &other) {
    Close();
    m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
  }
  return *this;
}

Handle_t& Handle_t::operator=(int raw) {
  // Closing first when the number is the same would leave the object holding a closed descriptor.
  if (raw != m_handle) {
    Close();
    m_handle = raw;
  }
  return *this;
}

void Handle_t::Close() noexcept {
  if (m_handle != INVALID_HANDLE_VALUE) ::close(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

int Handle_t::Duplicate(int source) {
  // The duplicate is close-on-exec whatever the source's own flag.
  const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    syserr::SetLastErrorFromErrno();
    throw Error_t(GLO_HERE);
  }
  return fd;
}

}  // namespace win
