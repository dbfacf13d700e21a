#include "ERR_LogTurns.h"

#include "ERR_LogFileTesting.h"
#include "GLO_Clock.h"
#include "GLO_WinError.h"
#include "WIN_Error.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace err {

namespace {

// How long a wait goes on without any progress of the log: far longer than
// any step of a report between two of its signs of progress, even on a
// loaded machine. A report gives up on a log that made none for this long,
// and the process's end waits for the log this long in all.
constexpr std::int64_t kStallWaitMs = 3000;
// How often a waiting report looks again.
constexpr std::int64_t kLookAgainMs = 3;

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

std::int64_t StallWaitMs() {
  WaitForTests_t& tests = ForTests();
  const std::lock_guard<std::mutex> lock(tests.mutex);
  return tests.most.count() > 0 ? tests.most.count() : kStallWaitMs;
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

// No wait for the log goes past this, once the process's end has set it.
std::atomic<std::int64_t> g_waitsEndBy{glo::kForever};

std::atomic<int> g_lockFailure{0};

int OfdLock(int fd, int command, short type, off_t start, off_t length) {
  if (const int failure = g_lockFailure.load()) {
    errno = failure;
    return -1;
  }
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

bool IsOwnSoleFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

namespace {

// More tickets than any use of the log draws: a word past it is no count
// of ours (damaged, or a lock offset the kernel refuses) and starts again.
constexpr std::uint64_t kMostTickets = std::uint64_t{1} << 40;

// A lock that another holds, as opposed to one that cannot be had at all
// (a file system without these locks, an offset out of range).
bool IsBusy(int error) { return error == EAGAIN || error == EACCES; }

// Opens the turns file without following a link, a regular file of this
// user's under this name alone; -1 with errno set otherwise.
int OpenTurns(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !IsOwnSoleFile(st)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Makes way for a usable turns file: one of this user's its owner may not
// write is given mode 0600, as the log is; anything else in its place (a
// link, a second name of another file, a folder, a fifo, another user's
// file) is removed, in the log's own folder, which only this user can
// write. False, errno set, where it stays.
bool MakeWayForTurns(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (IsOwnSoleFile(st)) {
    return ::fchmodat(AT_FDCWD, path.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (S_ISDIR(st.st_mode)) return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

Turns_t::Turns_t(const std::wstring& path) {
  const std::string p = win::FileSystemPath(path);
  m_file = OpenTurns(p);
  if (!m_file.IsValid() && MakeWayForTurns(p)) m_file = OpenTurns(p);
  if (!m_file.IsValid()) {
    m_unusable = errno != 0 ? errno : EACCES;
    m_queued = false;
  }
}

bool Turns_t::Unqueued() const {
  m_queued = false;
  return true;
}

bool Turns_t::TryJoin() {
  m_ticket = 0;
  if (!m_queued) return true;
  if (OfdLock(Fd(), F_OFD_SETLK, F_WRLCK, 0, 8) != 0) return IsBusy(errno) ? false : Unqueued();
  std::uint64_t next = 0;
  if (::pread(Fd(), &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next) || next >= kMostTickets) next = 0;
  const bool drawn = OfdLock(Fd(), F_OFD_SETLK, F_WRLCK, Byte(next), 1) == 0;
  const int lockError = drawn ? 0 : errno;
  // Counted on even where the ticket is another's: the next try draws the next one.
  const std::uint64_t after = next + 1;
  const bool counted = ::pwrite(Fd(), &after, sizeof after, 0) == static_cast<ssize_t>(sizeof after);
  OfdLock(Fd(), F_OFD_SETLK, F_UNLCK, 0, 8);
  if (drawn && counted) {
    m_ticket = next;
    return true;
  }
  if (drawn) OfdLock(Fd(), F_OFD_SETLK, F_UNLCK, Byte(next), 1);
  return !drawn && IsBusy(lockError) ? false : Unqueued();
}

bool Turns_t::IsFirst() const {
  if (m_ticket == 0 || !m_queued) return true;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = Byte(0);
  lock.l_len = static_cast<off_t>(m_ticket);
  if (g_lockFailure.load() != 0 || ::fcntl(Fd(), F_OFD_GETLK, &lock) != 0) return Unqueued();
  return lock.l_type == F_UNLCK;
}

std::uint64_t Turns_t::Progress() const {
  std::uint64_t word = 0;
  if (!m_file.IsValid()) return 0;
  return ::pread(Fd(), &word, sizeof word, 8) == static_cast<ssize_t>(sizeof word) ? word : 0;
}

void Turns_t::Progressed() {
  if (!m_file.IsValid()) return;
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
  if (!m_begun) {
    m_begun = true;
    BeginWait();
  }
  glo::Clock_t& clock = glo::GetClock();
  const std::int64_t stall = StallWaitMs();
  std::uint64_t seen = m_turns.Progress();
  std::int64_t since = clock.TickMilliseconds();
  for (std::int64_t now = since;; now = clock.TickMilliseconds()) {
    if (now >= g_waitsEndBy) return false;
    // Any change of the word is progress; a reused number in it is a word
    // like any other.
    if (const std::uint64_t progress = m_turns.Progress(); progress != seen) {
      seen = progress;
      since = now;
    } else if (now - since >= stall) {
      return false;
    }
    {
      // Made once and never let go: a clock may still wake a waiter's
      // condition after its wait ended, and the process's end waits too.
      static std::mutex& mutex = *new std::mutex;
      static std::condition_variable& none = *new std::condition_variable;
      std::unique_lock<std::mutex> lock(mutex);
      clock.WaitUntil(lock, none, now + kLookAgainMs, [] { return false; });
    }
    if (take()) return true;
  }
}

void EndWaitsWithinAStall() {
  std::int64_t none = glo::kForever;
  g_waitsEndBy.compare_exchange_strong(none, glo::GetClock().TickMilliseconds() + StallWaitMs());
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

namespace err {

void SetTurnsLockFailureForTests(int error) { g_lockFailure = error; }

}  // namespace err
