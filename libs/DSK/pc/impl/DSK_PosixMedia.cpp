// The medium over a file of the computer, read and written with positioned
// calls so that no seek costs a system call.
#include "DSK_PosixMedia.h"

#include "FIL_FileError.h"
#include "GLO_Exception.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace dsk {

// Keeps a descriptor, a position and a size, and hands the position to each pread or pwrite, so
// seeking only changes a number. Reads and writes retry after EINTR and advance the position by
// what was really transferred. Close must come last, since it gives the descriptor up.
PosixMedia_t::PosixMedia_t(const std::wstring& path, bool readOnly, bool create) : m_path(path), m_readOnly(readOnly) {
  int flags = O_CLOEXEC | (readOnly ? O_RDONLY : O_RDWR);
  // A read-only open ignores create, so it never empties a file.
  if (create && !readOnly) flags |= O_CREAT | O_TRUNC;
  m_fd = ::open(std::filesystem::path(path).c_str(), flags, 0666);
  if (m_fd < 0) throw fil::FileNotFound_t(GLO_HERE, path);
  struct stat st {};
  // The destructor does not run when a constructor throws, so the descriptor has to be closed
  // here.
  if (::fstat(m_fd, &st) != 0) {
    ::close(m_fd);
    throw fil::FileNotFound_t(GLO_HERE, path);
  }
  m_size = static_cast<std::uint64_t>(st.st_size);
}

PosixMedia_t::~PosixMedia_t() {
  if (m_fd >= 0) ::close(m_fd);
}

void PosixMedia_t::Close() {
  if (m_fd < 0) return;
  const int fd = m_fd;
  // Cleared first, so that neither a second Close nor the destructor closes the same number again,
  // even after a throw.
  m_fd = -1;
  // The descriptor is gone after EINTR too.
  if (::close(fd) != 0 && errno != EINTR) throw glo::FileError_t(GLO_HERE, m_path);
}

void PosixMedia_t::Write(const void* bytes, std::uint32_t count) {
  GLO_ASSERT(!m_readOnly);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::pwrite(m_fd, p, count, static_cast<off_t>(m_position));
    if (n < 0 && errno == EINTR) continue;
    // A short write loops on with the rest; zero progress counts as failure, or the loop might
    // never end.
    if (n <= 0) throw glo::FileError_t(GLO_HERE, m_path);
    p += n;
    count -= static_cast<std::uint32_t>(n);
    m_position += static_cast<std::uint64_t>(n);
    m_size = std::max(m_size, m_position);
  }
}

std::uint32_t PosixMedia_t::Read(void* buffer, std::uint32_t count) {
  for (;;) {
    const ssize_t n = ::pread(m_fd, buffer, count, static_cast<off_t>(m_position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw glo::FileError_t(GLO_HERE, m_path);
    m_position += static_cast<std::uint64_t>(n);
    // May be less than count, and is 0 at the end of the file.
    return static_cast<std::uint32_t>(n);
  }
}

}  // namespace dsk
