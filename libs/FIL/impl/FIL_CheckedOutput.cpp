#include "FIL_CheckedOutput.h"

#include "syserr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

namespace fil {

namespace {

// Written out once this much is gathered: the writers write records and
// even single bytes, each of which would otherwise cost a system call.
constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

void CheckedOutput_t::Open(const std::string& path) {
  Abandon();
  m_path = path;
  m_buffer.clear();
  m_bufferAt = m_position = 0;
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) Failed(errno);
  m_ours = true;
}

void CheckedOutput_t::Write(const void* bytes, std::uint32_t count) {
  if (count == 0) return;
  if (m_position != m_bufferAt + m_buffer.size()) {
    Flush();
    m_bufferAt = m_position;
  }
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  m_buffer.insert(m_buffer.end(), p, p + count);
  m_position += count;
  if (m_buffer.size() >= kBufferBytes) {
    Flush();
    m_bufferAt = m_position;
  }
}

void CheckedOutput_t::Flush() {
  std::size_t done = 0;
  while (done < m_buffer.size()) {
    const ssize_t n =
        ::pwrite(m_fd, m_buffer.data() + done, m_buffer.size() - done, static_cast<off_t>(m_bufferAt + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Failed(errno);
    // No progress is a full disk that said nothing.
    if (n == 0) Failed(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  m_buffer.clear();
}

void CheckedOutput_t::Close() {
  if (m_fd < 0) return;
  Flush();
  const int fd = std::exchange(m_fd, -1);
  // A close may report what a write left to the medium could not do (a
  // network file system's full disk); the descriptor is gone either way,
  // also after EINTR.
  if (::close(fd) != 0 && errno != EINTR) Failed(errno);
  m_ours = false;  // done
}

void CheckedOutput_t::Abandon() noexcept {
  m_ours = false;
  Discard();
}

void CheckedOutput_t::Discard() noexcept {
  if (m_fd >= 0) ::close(m_fd);
  if (m_ours) ::unlink(m_path.c_str());
  m_fd = -1;
  m_ours = false;
  m_buffer.clear();
}

void CheckedOutput_t::Failed(int error) {
  const std::wstring reason = syserr::MessageLine(syserr::FromErrno(error != 0 ? error : EIO));
  Discard();
  Fail(m_path, reason);
  // Fail throws: a writer that went on would take a failed write for done.
  std::terminate();
}

}  // namespace fil
