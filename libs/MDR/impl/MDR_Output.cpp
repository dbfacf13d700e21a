#include "MDR_Output.h"

#include "GLO_StringConv.h"
#include "MDR_Exception.h"
#include "syserr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mdr {

namespace {

// Written out once this much is gathered: the trimmer writes records and
// even single bytes, each of which would otherwise cost a system call.
constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

void Output_t::Open(const std::string& path) {
  Abandon();
  m_path = path;
  m_buffer.clear();
  m_bufferAt = m_position = 0;
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd < 0) Fail(errno);
  m_ours = true;
}

void Output_t::Write(const void* bytes, std::uint32_t count) {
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

void Output_t::Flush() {
  std::size_t done = 0;
  while (done < m_buffer.size()) {
    const ssize_t n =
        ::pwrite(m_fd, m_buffer.data() + done, m_buffer.size() - done, static_cast<off_t>(m_bufferAt + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    // No progress is a full disk that said nothing.
    if (n == 0) Fail(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  m_buffer.clear();
}

void Output_t::Close() {
  if (m_fd < 0) return;
  Flush();
  const int fd = std::exchange(m_fd, -1);
  // A close may report what a write left to the medium could not do (a
  // network file system's full disk); the descriptor is gone either way,
  // also after EINTR.
  if (::close(fd) != 0 && errno != EINTR) Fail(errno);
  m_ours = false;  // done: the trimmed index
}

void Output_t::Abandon() noexcept {
  m_ours = false;
  Discard();
}

void Output_t::Discard() noexcept {
  if (m_fd >= 0) ::close(m_fd);
  if (m_ours) ::unlink(m_path.c_str());
  m_fd = -1;
  m_ours = false;
  m_buffer.clear();
}

void Output_t::Fail(int error) {
  // The user is told which file and why, as for any file that cannot be made.
  const std::wstring reason = syserr::MessageLine(syserr::FromErrno(error != 0 ? error : EIO));
  Discard();
  throw Exception_t(GLO_HERE, kOutputNotMadeText, {glo::NarrowToWide(m_path, glo::CodePage_t(65001)), reason});
}

}  // namespace mdr
