#include "SPO_CommFile.h"

#include "GLO_Clock.h"
#include "GLO_Exception.h"
#include "GLO_StringConv.h"
#include "SPO_Exception.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace spo {

namespace {

constexpr std::uint32_t kNotFound = 2;
constexpr std::uint32_t kHeld = 32;

// Every name that cannot be a port fails alike for the callers (not found);
// the cause tells the trace which it was.
CommFileError_t NotFound(const std::wstring& cause, const char* sourceFile, std::uint16_t line) {
  return CommFileError_t(kNotFound, cause, sourceFile, line);
}

CommFileError_t NotFoundFromErrno(int error, const char* sourceFile, std::uint16_t line) {
  return CommFileError_t(kNotFound, CommFileError_t::ErrnoWords(error), sourceFile, line);
}

constexpr wchar_t kNotTerminal[] = L"not a terminal";
constexpr wchar_t kNotPortName[] = L"not a port's name";

// The device path a port name stands for, links followed (serial ports are
// often named by a link); a name that cannot be a port throws.
std::string DevicePath(const std::wstring& portName) {
  std::string name;
  for (wchar_t c : portName) {
    if (c == 0 || c > 0x7E || c < 0x20) throw NotFound(kNotPortName, GLO_HERE);
    name += static_cast<char>(c);
  }
  if (name.empty()) throw NotFound(kNotPortName, GLO_HERE);
  if (name.find('/') == std::string::npos) name = "/dev/" + name;
  if (name[0] != '/') throw NotFound(kNotPortName, GLO_HERE);
  for (const auto& part : std::filesystem::path(name)) {
    if (part == "..") throw NotFound(kNotPortName, GLO_HERE);
  }
  char* real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) throw NotFoundFromErrno(errno, GLO_HERE);
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::int64_t DeadlineOf(std::int32_t timeout) {
  return timeout < 0 ? glo::kForever : glo::GetClock().DeadlineAfter(static_cast<std::uint32_t>(timeout));
}

}  // namespace

CommFile_t::~CommFile_t() { Close(); }

void CommFile_t::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void CommFile_t::Open(const std::wstring& portName, int flags) {
  Close();
  const std::string path = DevicePath(portName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw NotFoundFromErrno(errno, GLO_HERE);
  if (!S_ISCHR(st.st_mode)) throw NotFound(kNotTerminal, GLO_HERE);
  // Where a link leads must be a device node of the system's.
  if (path.rfind("/dev/", 0) != 0) throw NotFound(L"not a device under /dev", GLO_HERE);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) {
    if (errno == ENOENT) throw NotFoundFromErrno(errno, GLO_HERE);
    throw CommFileError_t::FromErrno(errno, GLO_HERE);
  }
  // Checked again on what was opened: the node may have changed in between.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !::isatty(fd)) {
    ::close(fd);
    throw NotFound(kNotTerminal, GLO_HERE);
  }
  // No sharing: a port held by another program fails at once.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) throw CommFileError_t(kHeld, L"held by another program (locked)", GLO_HERE);
    throw CommFileError_t::FromErrno(e, GLO_HERE);
  }
  m_fd = fd;
}

void CommFile_t::OpenAndConfigure(const std::wstring& portName, std::uint32_t baudRate, int parity, int byteSize,
                                  int stopBits, bool /*dsrDtr*/, bool ctsRts, bool xonXoff, std::uint32_t /*inQueue*/,
                                  std::uint32_t /*outQueue*/, std::uint8_t xonChar, std::uint8_t xoffChar,
                                  std::uint16_t /*xonLimit*/, std::uint16_t /*xoffLimit*/) {
  Open(portName);
  tty::Settings_t settings;
  settings.rate = baudRate;
  settings.parity = parity;
  settings.byteSize = byteSize;
  settings.stopBits = stopBits;
  settings.ctsRts = ctsRts;
  settings.xonXoff = xonXoff;
  settings.xonChar = xonChar;
  settings.xoffChar = xoffChar;
  int e = tty::Configure(m_fd, settings);
  if (e == 0) e = tty::Purge(m_fd);
  if (e != 0) {
    Close();
    throw CommFileError_t::FromErrno(e, GLO_HERE);
  }
  m_counters = tty::GetCounters(m_fd);
}

std::uint32_t CommFile_t::GetBaudRate() const {
  std::uint32_t rate = 0;
  if (const int e = tty::GetRate(m_fd, rate)) throw CommFileError_t::FromErrno(e, GLO_HERE);
  return rate;
}

void CommFile_t::SetBaudRate(std::uint32_t rate) {
  if (const int e = tty::SetRate(m_fd, rate)) throw CommFileError_t::FromErrno(e, GLO_HERE);
}

void CommFile_t::CheckLineErrors() {
  // A port without counters (a pseudo-terminal) is not asked again on every transfer.
  if (!m_counters.supported) return;
  const tty::Counters_t now = tty::GetCounters(m_fd);
  std::uint32_t flags = 0;
  if (now.frame != m_counters.frame) flags |= CE_FRAME;
  if (now.overrun != m_counters.overrun) flags |= CE_OVERRUN;
  if (now.parity != m_counters.parity) flags |= CE_RXPARITY;
  if (now.brk != m_counters.brk) flags |= CE_BREAK;
  if (now.bufferOverrun != m_counters.bufferOverrun) flags |= CE_RXOVER;
  m_counters = now;
  if (flags != 0) throw CommError_t(flags, GLO_HERE);
}

void CommFile_t::WaitReady(short events, std::int64_t deadline, const thr::Event_t& cancel) {
  pollfd fds[2] = {{m_fd, events, 0}, {cancel.GetWaitFd(), POLLIN, 0}};
  const int n = glo::GetClock().PollUntil(fds, 2, deadline);
  if (n < 0) throw CommFileError_t::FromErrno(errno, GLO_HERE);
  if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & events)) {
    throw CommFileError_t::FromErrno(EIO, GLO_HERE);
  }
  if (fds[1].revents & POLLIN) {
    // Pending output is dropped, as a cancelled transfer would be.
    if (events == POLLOUT) (void)tty::Purge(m_fd);
    throw glo::Terminate_t(GLO_HERE);
  }
}

void CommFile_t::Write(const void* bytes, std::uint32_t count, std::int32_t timeout, const thr::Event_t& cancel) {
  GLO_ASSERT(m_fd >= 0);
  const std::int64_t deadline = DeadlineOf(timeout);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t done = 0;
  while (done < count) {
    if (cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    const ssize_t n = ::write(m_fd, p + done, count - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == 0) throw Exception_t(GLO_HERE);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw CommFileError_t::FromErrno(errno, GLO_HERE);
    if (deadline != glo::kForever && glo::GetClock().TickMilliseconds() >= deadline) {
      (void)tty::Purge(m_fd);
      throw glo::Timeout_t(GLO_HERE);
    }
    WaitReady(POLLOUT, deadline, cancel);
  }
  // Written means sent: a rate change that follows must not catch bytes still queued.
  for (;;) {
    std::uint32_t queued = 0;
    if (const int e = tty::OutputQueued(m_fd, queued)) throw CommFileError_t::FromErrno(e, GLO_HERE);
    if (queued == 0) break;
    const std::int64_t now = glo::GetClock().TickMilliseconds();
    if (deadline != glo::kForever && now >= deadline) throw CommError_t(0, GLO_HERE);
    // The driver tells no event when its queue empties: look again each millisecond.
    pollfd fds[1] = {{cancel.GetWaitFd(), POLLIN, 0}};
    if (glo::GetClock().PollUntil(fds, 1, deadline == glo::kForever ? now + 1 : std::min(deadline, now + 1)) > 0) {
      (void)tty::Purge(m_fd);
      throw glo::Terminate_t(GLO_HERE);
    }
  }
  CheckLineErrors();
}

std::uint32_t CommFile_t::Read(const std::uint8_t*& data, std::int32_t timeout, const thr::Event_t& cancel) {
  GLO_ASSERT(m_fd >= 0);
  const std::int64_t deadline = DeadlineOf(timeout);
  for (;;) {
    CheckLineErrors();
    if (cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
    const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (n > 0) {
      data = m_buffer.data();
      return static_cast<std::uint32_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    // Without driver time-outs an empty queue reads 0 bytes; a lost peer shows in the wait.
    if (n < 0 && errno != EAGAIN) throw CommFileError_t::FromErrno(errno, GLO_HERE);
    if (deadline != glo::kForever && glo::GetClock().TickMilliseconds() >= deadline) throw glo::Timeout_t(GLO_HERE);
    WaitReady(POLLIN, deadline, cancel);
  }
}

}  // namespace spo
