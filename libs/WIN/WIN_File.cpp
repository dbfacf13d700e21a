/*
 * Maps Windows-style access and creation values onto POSIX descriptors and turns failed calls into
 * FileError_t. The access given at opening is kept and decides later whether writing and flushing
 * are allowed and whether Close flushes. Before each throw after a failed call, errno is recorded
 * as the last error, as that constructor takes no code.
 */
#include "WIN_File.h"

#include "WIN_Error.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>

namespace win {

namespace {

int OpenFlags(std::uint32_t access, std::uint32_t creation) {
  int flags = O_CLOEXEC;
  const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: break;
  }
  return flags;
}

}  // namespace

std::uint32_t UsualFileMode() {
  // Read without changing it: setting the umask, even for a moment, would
  // race with files other threads create.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The mask is octal text: "0022" gives 0666 & ~022 = 0644.
    if (line.rfind("Umask:", 0) == 0) return 0666 & ~static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // Without that line, the mask can only be learnt by setting it. The lock keeps a second caller
  // from reading the temporary 077 and restoring it for good.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return 0666 & ~static_cast<std::uint32_t>(mask);
}

File_t::File_t(const std::wstring& path, std::uint32_t desiredAccess, std::uint32_t creationDisposition,
               std::uint32_t, std::uint32_t)
    : m_access(desiredAccess), m_path(path) {
  const int fd = ::open(FileSystemPath(path).c_str(), OpenFlags(desiredAccess, creationDisposition), 0666);
  if (fd < 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
  m_handle = fd;
  // A folder can be opened for reading, so open alone does not reject it. No call has failed here,
  // hence the explicit code.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder is not a file
    m_handle.Close();
    throw FileError_t(GLO_HERE, path, syserr::kAccessDenied);
  }
}

File_t::~File_t() {
  try {
    Close();
  } catch (...) {
    // A flush failure at destruction is lost.
  }
}

std::uint64_t File_t::GetSize() const {
  struct stat st {};
  if (::fstat(m_handle.Get(), &st) != 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, m_path);
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File_t::Read(void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(m_handle.Get(), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      syserr::SetLastErrorFromErrno();
      throw FileError_t(GLO_HERE, m_path);
    }
    // End of file: asking for 16 bytes with 10 left returns 10.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t File_t::Write(const void* buffer, std::size_t count) {
  glo::Assert((m_access & GENERIC_WRITE) != 0, GLO_HERE);
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(m_handle.Get(), p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      syserr::SetLastErrorFromErrno();
      throw FileError_t(GLO_HERE, m_path);
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void File_t::Flush() {
  glo::Assert((m_access & GENERIC_WRITE) != 0, GLO_HERE);
  if (::fsync(m_handle.Get()) != 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, m_path);
  }
}

// ftruncate leaves the file position alone; without the seek, a write after 100 bytes would start
// at offset 100, behind a gap of zeros.
void File_t::Truncate() {
  if (::ftruncate(m_handle.Get(), 0) != 0 || ::lseek(m_handle.Get(), 0, SEEK_SET) != 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, m_path);
  }
}

// Flush asserts write access, so read-only files skip it. Its failure is thrown from here but
// swallowed by the destructor; call Close directly to learn of it.
void File_t::Close() {
  if (!m_handle.IsValid()) return;
  if (m_access & GENERIC_WRITE) Flush();
  m_handle.Close();
}

}  // namespace win
