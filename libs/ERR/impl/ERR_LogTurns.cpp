#include "ERR_LogTurns.h"

#include "ERR_LogFileTesting.h"
#include "GLO_WinError.h"
#include "WIN_Error.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

namespace err {

namespace {

// How long a wait goes on without any progress of the log: far longer than
// any step of a report between two of its signs of progress, even on a
// loaded machine. A process whose log is held for good ends after at most
// one such wait for its report and one at its end.
constexpr std::chrono::milliseconds kStallWait{3000};
// How often a waiting report looks again.
constexpr std::chrono::milliseconds kLookAgain{3};

// The turns of the report at work on this thread, told of its progress by
// every long step.
thread_local Turns_t* t_working = nullptr;

}  // namespace

struct WaitForTests_t {
  std::mutex mutex;
  std::chrono::milliseconds most{0};
  std::function<void()> onWait;
};

WaitForTests_t& ForTests() {
  static WaitForTests_t tests;
  return tests;
}

std::chrono::milliseconds StallWait() {
  WaitForTests_t& tests = ForTests();
  const std::lock_guard<std::mutex> lock(tests.mutex);
  return tests.most.count() > 0 ? tests.most : kStallWait;
}

void BeginWait() {
  std::function<void()> onWait;
  {
    WaitForTests_t& tests = ForTests();
    const std::lock_guard<std::mutex> lock(tests.mutex);
    onWait = tests.onWait;
  }
  if (onWait) onWait();
}

// When a wait last gave up for want of progress.
std::atomic<Clock_t::rep> g_lastGiveUp{Clock_t::time_point::min().time_since_epoch().count()};

int OfdLock(int fd, int command, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  int rc = 0;
  while ((rc = ::fcntl(fd, command, &lock)) != 0 && errno == EINTR) {
  }
  return rc;
}

Turns_t::Turns_t(const std::wstring& path) {
  const std::string p = win::FileSystemPath(path);
  m_file = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!m_file.IsValid()) {
    syserr::SetLastErrorFromErrno();
    throw win::FileError_t(GLO_HERE, path);
  }
  struct stat st {};
  if (::fstat(m_file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    throw win::FileError_t(GLO_HERE, path, syserr::kAccessDenied);
  }
}

bool Turns_t::TryJoin() {
  if (OfdLock(Fd(), F_OFD_SETLK, F_WRLCK, 0, 8) != 0) return false;
  std::uint64_t next = 0;
  if (::pread(Fd(), &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next)) next = 0;
  bool drawn = OfdLock(Fd(), F_OFD_SETLK, F_WRLCK, Byte(next), 1) == 0;
  const std::uint64_t after = next + 1;
  drawn = drawn && ::pwrite(Fd(), &after, sizeof after, 0) == static_cast<ssize_t>(sizeof after);
  OfdLock(Fd(), F_OFD_SETLK, F_UNLCK, 0, 8);
  if (!drawn) {
    OfdLock(Fd(), F_OFD_SETLK, F_UNLCK, Byte(next), 1);
    return false;
  }
  m_ticket = next;
  return true;
}

bool Turns_t::IsFirst() const {
  if (m_ticket == 0) return true;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = Byte(0);
  lock.l_len = static_cast<off_t>(m_ticket);
  if (::fcntl(Fd(), F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type == F_UNLCK;
}

std::uint64_t Turns_t::Progress() const {
  std::uint64_t word = 0;
  return ::pread(Fd(), &word, sizeof word, 8) == static_cast<ssize_t>(sizeof word) ? word : 0;
}

void Turns_t::Progressed() {
  static std::atomic<std::uint32_t> count{0};
  const std::uint64_t word = (std::uint64_t{static_cast<std::uint32_t>(::getpid())} << 32) | ++count;
  [[maybe_unused]] const ssize_t n = ::pwrite(Fd(), &word, sizeof word, 8);
}

void Progressed() {
  if (t_working) t_working->Progressed();
}

constexpr std::size_t kHolders = 64;
Holder_t g_holders[kHolders];

Holder_t* TakeHolder() {
  const pid_t self = ::gettid();
  for (Holder_t& h : g_holders) {
    pid_t none = 0;
    if (h.thread.compare_exchange_strong(none, self)) return &h;
  }
  return nullptr;
}

void GiveHolder(Holder_t* holder) {
  if (!holder) return;
  holder->turns = -1;
  holder->log = -1;
  holder->copy = -1;
  holder->thread = 0;
}

// The locks of a thread that faulted and stays stopped until the process
// ends; its descriptors stay open with it.
void TakeLocksOf(pid_t faulted) {
  for (Holder_t& h : g_holders) {
    if (h.thread != faulted) continue;
    if (const int fd = h.turns.exchange(-1); fd >= 0) OfdLock(fd, F_OFD_SETLK, F_UNLCK, 0, 0);
    for (const int fd : {h.log.exchange(-1), h.copy.exchange(-1)}) {
      if (fd >= 0) ::flock(fd, LOCK_UN);
    }
  }
}

bool Waiting_t::For(const std::function<bool()>& take) {
  if (take()) return true;
  if (!m_wait) return false;
  if (!m_begun) {
    m_begun = true;
    BeginWait();
  }
  const std::chrono::milliseconds stall = StallWait();
  std::uint64_t seen = m_turns.Progress();
  Clock_t::time_point since = Clock_t::now();
  for (;;) {
    std::this_thread::sleep_for(kLookAgain);
    if (take()) return true;
    const std::uint64_t now = m_turns.Progress();
    if (now != seen) {
      seen = now;
      since = Clock_t::now();
    } else if (Clock_t::now() - since >= stall) {
      if (take()) return true;
      g_lastGiveUp = Clock_t::now().time_since_epoch().count();
      return false;
    }
  }
}

Working_t::Working_t(Turns_t& turns) : m_before(std::exchange(t_working, &turns)) {}
Working_t::~Working_t() { t_working = m_before; }

void SetLogWaitForTests(std::chrono::milliseconds most, std::function<void()> onWait) {
  WaitForTests_t& tests = ForTests();
  const std::lock_guard<std::mutex> lock(tests.mutex);
  tests.most = most;
  tests.onWait = std::move(onWait);
}

}  // namespace err
