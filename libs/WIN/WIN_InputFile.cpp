#include "WIN_InputFile.h"

#include "WIN_Error.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace win {

Handle_t OpenInputFile(const std::wstring& path, std::uint64_t maxBytes) {
  if (path.find(L'\0') != std::wstring::npos) throw FileError_t(GLO_HERE, path, syserr::kInvalidName);
  // Opening a pipe or a device may wait for a peer or have effects of its
  // own; without blocking it returns at once and the check below refuses it.
  Handle_t file(::open(FileSystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.IsValid()) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
  if (!S_ISREG(st.st_mode)) throw FileError_t(GLO_HERE, path, syserr::kAccessDenied);
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw FileError_t(GLO_HERE, path, syserr::kInvalidData);
  const int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

namespace {

// Reads up to count bytes from the offset on, fewer only at the end of the
// file, leaving the handle's own position as it is.
std::size_t ReadBytesAt(const Handle_t& file, void* buffer, std::size_t count, std::uint64_t offset,
                        const std::wstring& path) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(file.Get(), p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      syserr::SetLastErrorFromErrno();
      throw FileError_t(GLO_HERE, path);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

bool InputHandle_t::GetState(const Handle_t& file, State_t& state) {
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return false;
  state.device = static_cast<std::uint64_t>(st.st_dev);
  state.inode = static_cast<std::uint64_t>(st.st_ino);
  state.size = static_cast<std::uint64_t>(st.st_size);
  state.writeTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

InputHandle_t::InputHandle_t(const std::wstring& path, std::uint64_t maxBytes)
    : m_path(path), m_file(OpenInputFile(path, maxBytes)) {
  // The watch is set before the state is taken, so a write after that is
  // seen by one or the other. The watch sees every write, also one that
  // leaves the size and the write time as they were (the time comes from a
  // coarse clock on many systems: a write in the same tick keeps it, and a
  // program may set it back). The change time would tell more than the
  // write time, but it moves as well when the file is only renamed away, as
  // editors keep a backup. Without a watch (the user's watches used up) the
  // size and the write time alone tell.
  m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_watch.IsValid()) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_file.Get());
    if (::inotify_add_watch(m_watch.Get(), self.c_str(), IN_MODIFY) < 0) m_watch.Close();
  }
  if (!GetState(m_file, m_opened)) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
}

InputHandle_t::~InputHandle_t() = default;

std::size_t InputHandle_t::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const {
  return ReadBytesAt(m_file, buffer, count, offset, m_path);
}

bool InputHandle_t::HasChanged() const {
  if (m_changed.load()) return true;
  bool changed = false;
  if (m_watch.IsValid()) {
    alignas(struct inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = ::read(m_watch.Get(), events, sizeof events);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // none waiting
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
        struct inotify_event event {};
        std::memcpy(&event, events + at, sizeof event);
        // An overflowed queue may have lost a write.
        if (event.mask & (IN_MODIFY | IN_Q_OVERFLOW)) changed = true;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
  }
  State_t now;
  if (!GetState(m_file, now) || now.size != m_opened.size || now.writeTimeNs != m_opened.writeTimeNs) changed = true;
  if (changed) m_changed = true;
  return changed;
}

bool InputHandle_t::IsAt(const std::wstring& path) const {
  struct stat st {};
  if (path.find(L'\0') != std::wstring::npos || ::stat(FileSystemPath(path).c_str(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == m_opened.device && static_cast<std::uint64_t>(st.st_ino) == m_opened.inode;
}

std::string ReadInputFile(const std::wstring& path, std::uint64_t maxBytes) {
  return ReadInputFile(InputHandle_t(path, maxBytes));
}

std::string ReadInputFile(const InputHandle_t& file) {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(file.GetSize()));
  bytes.resize(file.ReadAt(bytes.data(), bytes.size(), 0));
  // Read to its end; a file cut or grown since it was opened is told as
  // written: what was read is not the whole of one version.
  char more = 0;
  if (bytes.size() != file.GetSize() || file.ReadAt(&more, 1, bytes.size()) != 0 || file.HasChanged()) throw FileError_t(GLO_HERE, file.GetPath(), syserr::kSharingViolation);
  return bytes;
}

std::unique_ptr<SmartTempFile_t> CopyInputFile(const InputHandle_t& file) {
  auto copy = std::make_unique<SmartTempFile_t>(win::own_temp::kInputCopy);
  const Handle_t out(::open(FileSystemPath(copy->GetName()).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!out.IsValid()) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, copy->GetName());
  }
  std::vector<char> block(64 * 1024);
  std::uint64_t done = 0;
  // One byte past the size it was opened with is enough to tell it grew.
  const auto want = [&] { return static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.GetSize() + 1 - done)); };
  for (std::size_t n = 0; done <= file.GetSize() && (n = file.ReadAt(block.data(), want(), done)) > 0; done += n) {
    for (std::size_t written = 0; written < n;) {
      const ssize_t w = ::write(out.Get(), block.data() + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        syserr::SetLastErrorFromErrno(w < 0 ? errno : ENOSPC);
        throw FileError_t(GLO_HERE, copy->GetName());
      }
      written += static_cast<std::size_t>(w);
    }
  }
  if (done != file.GetSize() || file.HasChanged()) throw FileError_t(GLO_HERE, file.GetPath(), syserr::kSharingViolation);
  return copy;
}

}  // namespace win
