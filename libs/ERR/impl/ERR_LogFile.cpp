#include "ERR_LogFile.h"

#include "ERR_LogFileTesting.h"
#include "GLO_WinError.h"
#include "THR_Thread.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "XML_Exception.h"
#include "XML_OStream.h"
#include "XML_RootSpan.h"
#include "syserr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace err {

namespace {

using Clock_t = std::chrono::steady_clock;

const wchar_t kFolderName[] = L"Daviza Error Reporting";
const wchar_t kFileName[] = L"ErrorReport.xml";

// A log of real use holds some dozens of errors of 1 to 3 kB. Read as a
// tree, a log takes some 17 times its bytes at the peak of the read, so a
// report reads the log as a stream to judge it: sound or damaged, and where
// its root ends. A sound log in the form this program writes is appended
// to as it stands, at every size: the kernel copies what comes before its
// new errors and what follows its root. Only a log in another form is
// rewritten from a tree, once.

// The end of the log as this program writes it: after the last error.
const char kLogEnd[] = "\n\n</ErrorReport>\n";
const std::string_view kRootEnd = "</ErrorReport>";

// How long a report waits for the log while another report, of this
// process or another, holds it only to read and write it: longer than a
// report takes, whose longest part is one read of the log as a stream (some
// 40 ms a MiB, at a process's first report). The errors still waiting at
// the process's end, which are lost if not written then, get twice that:
// with a log held for good, a process ends some seconds late.
constexpr std::chrono::milliseconds kLockWait{2000};
constexpr std::chrono::milliseconds kLockWaitPerMiB{50};
constexpr int kEndWaitFactor = 2;

// Errors kept for a later report of the process at most; those beyond are
// only counted, and the count goes into the log with the next error.
constexpr std::size_t kMostWaitingErrors = 100;
constexpr std::uint32_t kDroppedErrorsText = 5612;

struct WaitForTests_t {
  std::mutex mutex;
  std::chrono::milliseconds most{0};
  std::function<void()> onWait;
};

WaitForTests_t& ForTests() {
  static WaitForTests_t tests;
  return tests;
}

// The wait for a log of the given size, longer at the process's end.
std::chrono::milliseconds LockWait(std::uint64_t bytes, bool atEnd) {
  WaitForTests_t& tests = ForTests();
  std::chrono::milliseconds wait = kLockWait + kLockWaitPerMiB * static_cast<std::int64_t>(bytes >> 20);
  {
    const std::lock_guard<std::mutex> lock(tests.mutex);
    if (tests.most.count() > 0) wait = tests.most;
  }
  return atEnd ? wait * kEndWaitFactor : wait;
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

// The log objects of this process take turns in the order they ask, so that
// a thread that reports again and again never keeps another one out. The
// turn knows its holder's thread and the descriptors through which it holds
// the lock on the log and on the copy it writes: a holder that faulted
// never gives them back, and the report of its fault takes them over.
class Turns_t {
 public:
  // faulted: a thread that faulted and stays stopped until the process
  // ends, or 0.
  bool Take(Clock_t::time_point deadline, pid_t faulted) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t ticket = m_next++;
    if (faulted != 0 && m_holder == faulted) {
      // Its descriptors stay open with the stopped thread: only the locks go.
      for (const int fd : {m_log.exchange(-1), m_copy.exchange(-1)}) {
        if (fd >= 0) ::flock(fd, LOCK_UN);
      }
      Advance();
      m_turn.notify_all();
    }
    if (m_serving == ticket) {
      m_holder = ::gettid();
      return true;
    }
    lock.unlock();
    BeginWait();
    lock.lock();
    if (m_turn.wait_until(lock, deadline, [&] { return m_serving == ticket; })) {
      m_holder = ::gettid();
      return true;
    }
    m_abandoned.insert(ticket);
    return false;
  }
  void Give() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_log = -1;
      m_copy = -1;
      Advance();
    }
    m_turn.notify_all();
  }
  // By the holder: the descriptors that now hold the locks (-1: none). Each
  // is named here before the one it replaces is closed: the number of a
  // closed one may be another file's by then, whose lock is not ours to free.
  void HoldLocks(int log, int copy) {
    m_log = log;
    m_copy = copy;
  }

 private:
  void Advance() {
    m_holder = 0;
    ++m_serving;
    while (m_abandoned.erase(m_serving) != 0) ++m_serving;
  }

  std::mutex m_mutex;
  std::condition_variable m_turn;
  std::uint64_t m_next = 0;
  std::uint64_t m_serving = 0;
  std::set<std::uint64_t> m_abandoned;  // tickets whose holder gave up waiting
  pid_t m_holder = 0;  // the thread served, as gettid gives it; 0 between turns
  // Set by the holder without the mutex, which it may hold no longer than
  // a fault can stop it.
  std::atomic<int> m_log{-1};
  std::atomic<int> m_copy{-1};
};

Turns_t& ProcessTurns() {
  static Turns_t turns;
  return turns;
}

// Errors whose log object could not write them: the next log object of the
// process writes them before its own, and so does the process's end.
struct Unwritten_t {
  std::mutex mutex;
  xml::Vector_t<ae1::Error_t> errors;
  std::uint64_t dropped = 0;  // past the most kept
};

Unwritten_t& ProcessUnwritten() {
  static Unwritten_t unwritten;
  return unwritten;
}

std::string Serialise(const ae1::ErrorReport_t& document);
xml::WildcardPtr_t ReadTree(const std::string& bytes);
struct GivenUpWait_t;
GivenUpWait_t& GivenUpWait();
struct LeftAs_t;
LeftAs_t& LeftAs();

// On a thread of its own: the exiting thread's thread-local objects, the
// reader's among them, are gone before the handlers of exit run.
void WriteAtExit() {
  try {
    thr::StartThread(&WriteWaitingErrors).join();
  } catch (const std::system_error&) {
    // No thread to be had: the errors stay out of the log.
  }
}

// What the end of the process reads and writes with is made now: made
// after the handler is registered, it would be gone before the handler runs.
void WriteWaitingAtExit(const ae1::Error_t& sample) {
  static std::once_flag once;
  std::call_once(once, [&] {
    ForTests();
    ProcessTurns();
    ProcessUnwritten();
    GivenUpWait();
    LeftAs();
    try {
      GetLogFilePath();
      const std::string sampleLog = Serialise(ae1::ErrorReport_t(xml::Vector_t<ae1::Error_t>{sample}));
      ReadTree(sampleLog);
      std::size_t at = 0;
      xml::ReadRootSpan(
          [&](char* buffer, std::size_t size) {
            const std::size_t n = std::min(size, sampleLog.size() - at);
            std::memcpy(buffer, sampleLog.data() + at, n);
            at += n;
            return n;
          },
          ae1::GetSchemaMap(ae1::kSchemaResourceId));
      win::ResString_t(kDroppedErrorsText, GLO_HERE).Get();
    } catch (...) {
    }
    std::atexit(&WriteAtExit);
  });
}

// Keeps errors for the next log object, up to the most kept.
void KeepUnwritten(const ae1::Error_t* first, const ae1::Error_t* last) {
  if (first == last) return;
  WriteWaitingAtExit(*first);
  Unwritten_t& unwritten = ProcessUnwritten();
  const std::lock_guard<std::mutex> lock(unwritten.mutex);
  for (; first != last; ++first) {
    if (unwritten.errors.size() < kMostWaitingErrors) {
      unwritten.errors.push_back(*first);
    } else {
      ++unwritten.dropped;
    }
  }
}

// The entry that tells how many errors were dropped.
ae1::Error_t DroppedNote(std::uint64_t count) {
  const std::wstring text = win::ResString_t(kDroppedErrorsText, GLO_HERE).Format(std::to_wstring(count), GLO_HERE);
  const ClientError_t note(GLO_HERE, text, "", {}, {});
  return note.GetError();
}

[[noreturn]] void FileFailure(const char* sourceFile, std::uint16_t line, const std::wstring& path) {
  syserr::SetLastErrorFromErrno();
  throw win::FileError_t(sourceFile, line, path);
}

// A regular file of this user's, checked on the object itself.
bool IsOwnRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == geteuid(); }

// Whether the name is the file held (described by its fstat), not a link
// or another file put in its place meanwhile.
bool NamesHeldFile(const std::string& path, const struct stat& held) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// A log its owner cannot read or write (made read-only, say) is given the
// mode every log is written with.
void MakeUsable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !IsOwnRegularFile(st)) return;
  if ((st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) return;
  // A file that stays unusable fails at the open that follows, which says why.
  [[maybe_unused]] const int changed = ::fchmodat(AT_FDCWD, path.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
}

// Opens the log for reading and writing without following a link; creates
// it when missing. Only a regular file is accepted.
win::Handle_t OpenLog(const std::wstring& path) {
  const std::string p = win::FileSystemPath(path);
  MakeUsable(p);
  win::Handle_t file(::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsValid() && errno == ENOENT) {
    file = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (!file.IsValid()) FileFailure(GLO_HERE, path);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw win::FileError_t(GLO_HERE, path, syserr::kAccessDenied);
  }
  return file;
}

// A wait in the kernel's queue for the log's lock, on a thread of its own.
struct LockWait_t {
  std::mutex mutex;
  std::condition_variable done;
  win::Handle_t file;
  bool locked = false;
  bool finished = false;
  bool abandoned = false;
  int error = 0;
};

// The last wait of the process.
struct GivenUpWait_t {
  std::mutex mutex;
  std::shared_ptr<LockWait_t> last;
};

GivenUpWait_t& GivenUpWait() {
  static GivenUpWait_t wait;
  return wait;
}

// A wait given up on is taken on by the next, so that a log held for good
// costs the process one blocked thread, not one per report.
std::shared_ptr<LockWait_t> AdoptGivenUpWait() {
  GivenUpWait_t& given = GivenUpWait();
  const std::lock_guard<std::mutex> lock(given.mutex);
  std::shared_ptr<LockWait_t>& last = given.last;
  if (last) {
    const std::lock_guard<std::mutex> waitLock(last->mutex);
    if (!last->finished) {
      last->abandoned = false;
      return last;
    }
  }
  last = std::make_shared<LockWait_t>();
  return last;
}

// Takes the lock on the file, waiting in the kernel's queue for it so that
// the log goes to the reports waiting as soon as its holder lets go. The
// wait is a thread's, bounded here: when the deadline passes first, the
// thread keeps the file and lets the lock go as soon as it gets it, unless
// a later wait has taken it on. The file locked may then be the one an
// earlier wait opened: the caller checks that it is still the log.
void LockBefore(win::Handle_t& file, Clock_t::time_point deadline, const std::wstring& path) {
  for (;;) {
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) FileFailure(GLO_HERE, path);
    break;
  }
  BeginWait();
  const std::shared_ptr<LockWait_t> wait = AdoptGivenUpWait();
  if (!wait->file.IsValid()) {
    wait->file = std::move(file);
    try {
      thr::StartThread([wait] {
        int rc = 0;
        while ((rc = ::flock(wait->file.Get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        const int error = rc == 0 ? 0 : errno;
        const std::lock_guard<std::mutex> lock(wait->mutex);
        wait->locked = rc == 0;
        wait->error = error;
        wait->finished = true;
        if (wait->abandoned) wait->file.Close();
        wait->done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread waits: the wait is over, and no later one takes it on.
      const std::lock_guard<std::mutex> lock(wait->mutex);
      wait->finished = true;
      throw win::FileError_t(GLO_HERE, path, syserr::kSharingViolation);
    }
  }
  std::unique_lock<std::mutex> lock(wait->mutex);
  if (!wait->done.wait_until(lock, deadline, [&] { return wait->finished; })) {
    wait->abandoned = true;
    lock.unlock();
    // On a busy machine the waiting thread may not have run since the log
    // was let go: a log free at the deadline is taken all the same.
    win::Handle_t again = OpenLog(path);
    if (::flock(again.Get(), LOCK_EX | LOCK_NB) == 0) {
      file = std::move(again);
      return;
    }
    throw win::FileError_t(GLO_HERE, path, syserr::kSharingViolation);
  }
  file = std::move(wait->file);
  if (!wait->locked) {
    errno = wait->error;
    FileFailure(GLO_HERE, path);
  }
}

// The log, opened and locked: one log object at a time, in this process
// and in others. A log held by another waits until the deadline. The file
// locked must still be the one its name leads to: the report that held it
// may have put a new log in its place, or removed it.
win::Handle_t OpenLocked(const std::wstring& path, Clock_t::time_point deadline) {
  const std::string p = win::FileSystemPath(path);
  for (;;) {
    win::Handle_t file = OpenLog(path);
    LockBefore(file, deadline, path);
    struct stat held {};
    if (::fstat(file.Get(), &held) != 0) FileFailure(GLO_HERE, path);
    if (NamesHeldFile(p, held)) return file;
    if (Clock_t::now() >= deadline) throw win::FileError_t(GLO_HERE, path, syserr::kSharingViolation);
  }
}

std::uint64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Bytes at an offset of the file; fewer at its end.
std::string ReadAt(int fd, std::uint64_t offset, std::size_t count, const std::wstring& path) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FileFailure(GLO_HERE, path);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::string ReadAll(int fd, const std::wstring& path) { return ReadAt(fd, 0, SizeOf(fd), path); }

void WriteAll(int fd, const std::string& bytes, const std::wstring& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FileFailure(GLO_HERE, path);
    done += static_cast<std::size_t>(n);
  }
}

// Bytes of one file, from an offset to another, written into another file
// where it stands, by the kernel where the file system lets it, else a
// piece at a time.
void CopyRange(int from, int to, std::uint64_t start, std::uint64_t stop, const std::wstring& path) {
  auto in = static_cast<loff_t>(start);
  while (static_cast<std::uint64_t>(in) < stop) {
    const auto left = static_cast<std::size_t>(stop - static_cast<std::uint64_t>(in));
    const ssize_t n = ::copy_file_range(from, &in, to, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && static_cast<std::uint64_t>(in) == start &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      break;
    }
    if (n < 0) FileFailure(GLO_HERE, path);
    if (n == 0) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
  }
  constexpr std::size_t kPiece = 256 << 10;
  for (auto at = static_cast<std::uint64_t>(in); at < stop;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, stop - at));
    const std::string piece = ReadAt(from, at, size, path);
    if (piece.empty()) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
    WriteAll(to, piece, path);
    at += piece.size();
  }
}

std::string Serialise(const ae1::ErrorReport_t& document) {
  xml::OStringStream_t stream;
  document.WriteDocument(stream);
  return stream.GetString();
}

// The log read as a tree, validated against its schema.
xml::WildcardPtr_t ReadTree(const std::string& bytes) {
  const xml::IStringStream_t stream(bytes, ae1::GetSchemaMap(ae1::kSchemaResourceId), xml::Origin_t::kOwnFile);
  glo::Optional_t<int> codePage;
  return stream.Read(codePage);
}

// What the log holds before its first error and after its last, as this
// program writes it; and each error as it stands between them.
struct LogForm_t {
  std::string start;
  std::vector<std::string> errors;
};

// Null when the writer wrote the errors in another form.
std::optional<LogForm_t> FormOf(const xml::Vector_t<ae1::Error_t>& errors) {
  LogForm_t form;
  const std::string_view end(kLogEnd);
  for (const ae1::Error_t& error : errors) {
    const std::string one = Serialise(ae1::ErrorReport_t(xml::Vector_t<ae1::Error_t>{error}));
    const std::size_t first = one.find("\n\n  <Error>");
    if (first == std::string::npos || !std::string_view(one).ends_with(end)) return std::nullopt;
    const std::string start = one.substr(0, first);
    if (!form.errors.empty() && start != form.start) return std::nullopt;
    form.start = start;
    form.errors.push_back(one.substr(first, one.size() - end.size() - first));
  }
  return form;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A digest of the log's bytes before its new errors, to tell a log that
// other reports only added errors to from one changed anywhere else. Each
// step maps its state one to one, so a log that differs in one word of
// eight bytes never has the same digest.
class Digest_t {
 public:
  void Add(std::string_view bytes) {
    std::size_t at = 0;
    while (m_pendingBytes != 0 && at < bytes.size()) AddByte(bytes[at++]);
    for (; at + 8 <= bytes.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at, 8);
      Mix(word);
    }
    while (at < bytes.size()) AddByte(bytes[at++]);
    m_length += bytes.size();
  }
  bool operator==(const Digest_t&) const = default;

 private:
  void AddByte(char c) {
    m_pending |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * m_pendingBytes);
    if (++m_pendingBytes == 8) {
      Mix(m_pending);
      m_pending = 0;
      m_pendingBytes = 0;
    }
  }
  void Mix(std::uint64_t word) {
    m_state = (m_state ^ word) * 0x9E3779B97F4A7C15u;
    m_state ^= m_state >> 29;
  }

  std::uint64_t m_state = 0x6A09E667F3BCC908u;
  std::uint64_t m_pending = 0;
  unsigned m_pendingBytes = 0;
  std::uint64_t m_length = 0;
};

// The digest of bytes of the file, added to one of those before them.
void AddToDigest(Digest_t& digest, int fd, std::uint64_t from, std::uint64_t to, const std::wstring& path) {
  constexpr std::size_t kPiece = 256 << 10;
  while (from < to) {
    const std::string piece = ReadAt(fd, from, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to - from)), path);
    if (piece.empty()) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
    digest.Add(piece);
    from += piece.size();
  }
}

// Where a sound log stands: its root's content, and where new errors go
// (after the last byte before the root's end tag that is not white space).
struct LogEnd_t {
  std::uint64_t contentStart = 0;
  std::uint64_t head = 0;
  std::uint64_t rootEnd = 0;  // after the root's end tag; what follows is kept as it is
};

// The log as this process last left it, with where it stood then: a log
// that is still that file, unchanged, is not read again.
struct LeftAs_t {
  bool set = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  LogEnd_t end;
  Digest_t digest;  // of the bytes before end.head

  bool Is(const struct stat& st) const {
    return set && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec &&
           st.st_ctim.tv_sec == changed.tv_sec && st.st_ctim.tv_nsec == changed.tv_nsec;
  }
};

// Only the holder of the log's turn reads and sets it.
LeftAs_t& LeftAs() {
  static LeftAs_t left;
  return left;
}

void Remember(int fd, const LogEnd_t& end, const Digest_t& digest) {
  LeftAs_t& left = LeftAs();
  left.set = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  left.device = st.st_dev;
  left.inode = st.st_ino;
  left.size = st.st_size;
  left.modified = st.st_mtim;
  left.changed = st.st_ctim;
  left.end = end;
  left.digest = digest;
  left.set = true;
}

// Ranges of the file, read one after another as one document. A read that
// fails ends the bytes, and is told afterwards: the document is then not
// judged.
class Ranges_t {
 public:
  Ranges_t(int fd, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) : m_fd(fd), m_ranges(std::move(ranges)) {}
  std::size_t Read(char* buffer, std::size_t size) {
    while (m_range < m_ranges.size() && m_at >= m_ranges[m_range].second) {
      if (++m_range < m_ranges.size()) m_at = m_ranges[m_range].first;
    }
    if (m_range == m_ranges.size() || m_failed) return 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_ranges[m_range].second - m_at));
    for (;;) {
      const ssize_t n = ::pread(m_fd, buffer, count, static_cast<off_t>(m_at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_failed = true;
        return 0;
      }
      m_at += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }
  bool Failed() const { return m_failed; }

 private:
  int m_fd;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;
  std::size_t m_range = 0;
  std::uint64_t m_at = m_ranges.empty() ? 0 : m_ranges.front().first;
  bool m_failed = false;
};

// The ranges of the file read as one document, validated as a stream:
// where its root stands, in offsets of that document, when it is a sound
// error log; null when it is damaged or not an error log. A read that
// fails, or memory that runs out, throws win::FileError_t: the log is
// then left as it is.
std::optional<xml::RootSpan_t> ReadSpan(int fd, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
                                        const std::wstring& path) {
  Ranges_t bytes(fd, std::move(ranges));
  xml::RootSpan_t span;
  try {
    span = xml::ReadRootSpan([&](char* buffer, std::size_t size) { return bytes.Read(buffer, size); },
                             ae1::GetSchemaMap(ae1::kSchemaResourceId));
  } catch (const xml::OutOfMemoryDocument_t&) {
    throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
  } catch (const xml::Exception_t&) {
    if (bytes.Failed()) FileFailure(GLO_HERE, path);
    return std::nullopt;
  }
  if (bytes.Failed()) FileFailure(GLO_HERE, path);
  if (span.localName != L"ErrorReport" || span.namespaceUri != ae1::GetNamespace()) return std::nullopt;
  // The parser counts from after a byte-order mark.
  if (ReadAt(fd, 0, 3, path) == "\xEF\xBB\xBF") {
    span.contentStart += 3;
    span.end += 3;
  }
  return span;
}

// Where the new errors go: before the root's end tag, which ends at
// rootEnd, and the white space before it. Null where that tag is longer
// than a tag of any writer.
std::optional<std::uint64_t> HeadBefore(int fd, std::uint64_t contentStart, std::uint64_t rootEnd,
                                        const std::wstring& path) {
  constexpr std::uint64_t kMostLookedAt = 4096;
  const std::uint64_t from = rootEnd - std::min(kMostLookedAt, rootEnd - contentStart);
  const std::string last = ReadAt(fd, from, static_cast<std::size_t>(rootEnd - from), path);
  // No "<" stands inside an end tag.
  const std::size_t tag = last.rfind('<');
  if (!last.ends_with('>') || tag == std::string::npos || last.compare(tag, 2, "</") != 0) return std::nullopt;
  std::size_t head = tag;
  while (head > 0 && IsSpace(last[head - 1])) --head;
  if (head == 0 && from != contentStart) return std::nullopt;
  return from + head;
}

// Whether the log begins as this program begins it, once a byte-order mark
// and the line ends of another system are set aside.
bool BeginsAs(int fd, const std::string& start, const std::wstring& path) {
  std::string first = ReadAt(fd, 0, 3 + 2 * start.size(), path);
  if (first.starts_with("\xEF\xBB\xBF")) first.erase(0, 3);
  std::string lines;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] != '\r') {
      lines += first[i];
    } else {
      lines += '\n';
      if (i + 1 < first.size() && first[i + 1] == '\n') ++i;
    }
  }
  return lines.starts_with(start);
}

}  // namespace

void SetLogWaitForTests(std::chrono::milliseconds most, std::function<void()> onWait) {
  WaitForTests_t& tests = ForTests();
  const std::lock_guard<std::mutex> lock(tests.mutex);
  tests.most = most;
  tests.onWait = std::move(onWait);
}

const std::wstring& GetLogFilePath() {
  static std::mutex mutex;
  static std::wstring path;
  std::lock_guard<std::mutex> lock(mutex);
  if (path.empty()) {
    const std::wstring folder = win::GetTempFolder() + kFolderName;
    // The user's own: a link, a file or a folder of another user in its place is not.
    const int fd = win::OpenPrivateFolder(win::FileSystemPath(folder), ::getuid(), true);
    if (fd < 0) {
      syserr::SetLastErrorFromErrno();
      throw win::Error_t(GLO_HERE);
    }
    ::close(fd);
    path = folder + win::kPathSeparator + kFileName;
  }
  return path;
}

// Where a sound log stands, and the digest of its bytes before its new
// errors once it is known.
struct LogFile_t::Known_t {
  LogEnd_t end;
  std::optional<Digest_t> digest;
};

LogFile_t::LogFile_t() : LogFile_t(false, 0) {}

LogFile_t::LogFile_t(bool atEnd, pid_t faulted) : m_path(GetLogFilePath()) {
  const std::string p = win::FileSystemPath(m_path);
  struct stat st {};
  const std::uint64_t bytes = ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const Clock_t::time_point deadline = Clock_t::now() + LockWait(bytes, atEnd);
  if (!ProcessTurns().Take(deadline, faulted)) throw win::FileError_t(GLO_HERE, m_path, syserr::kSharingViolation);
  try {
    m_file = OpenLocked(m_path, deadline);
    ProcessTurns().HoldLocks(m_file.Get(), -1);
    // Copies of the log left by reports that ended while they wrote.
    win::RemovePartialCopies(p);
    Load();
    // What an earlier log object of the process could not write comes first.
    Unwritten_t& unwritten = ProcessUnwritten();
    const std::lock_guard<std::mutex> lock(unwritten.mutex);
    m_unwritten.swap(unwritten.errors);
    if (unwritten.dropped != 0) {
      try {
        m_unwritten.push_back(DroppedNote(unwritten.dropped));
        unwritten.dropped = 0;
      } catch (...) {
        // Told with a later error.
      }
    }
  } catch (...) {
    ProcessTurns().HoldLocks(-1, -1);
    m_file.Close();
    ProcessTurns().Give();
    throw;
  }
}

std::unique_ptr<LogFile_t> OpenLogFor(const ClientError_t& error, pid_t faulted) {
  try {
    return std::unique_ptr<LogFile_t>(new LogFile_t(false, faulted));
  } catch (const win::Error_t&) {
    const ae1::Error_t& e = error.GetError();
    KeepUnwritten(&e, &e + 1);
    throw;
  }
}

void WriteWaitingErrors() {
  {
    Unwritten_t& unwritten = ProcessUnwritten();
    const std::lock_guard<std::mutex> lock(unwritten.mutex);
    if (unwritten.errors.empty() && unwritten.dropped == 0) return;
  }
  try {
    const LogFile_t log(true, 0);  // writes them as it closes
  } catch (...) {
  }
}

// The log is judged by a read of it as a stream: where it is as this
// process left it, not at all; where another report only added errors to
// it (what came before them is as this process left it), what was added is
// read, after the root's start; else the whole log. A damaged log, or a
// document that is no error log, is dropped; a sound one is appended to
// where its root's content ends, or, in another form than this program
// writes, read as a tree by the first write.
void LogFile_t::Load() {
  m_known.reset();
  const std::uint64_t size = SizeOf(m_file.Get());
  if (size == 0) return;
  struct stat st {};
  if (::fstat(m_file.Get(), &st) != 0) FileFailure(GLO_HERE, m_path);
  const LeftAs_t& left = LeftAs();
  if (left.Is(st)) {
    m_known = std::make_unique<Known_t>(Known_t{left.end, left.digest});
    m_largeSize = size;
    return;
  }
  std::optional<LogEnd_t> end;
  std::optional<Digest_t> digest;
  if (left.set && left.end.head < size) {
    Digest_t before;
    AddToDigest(before, m_file.Get(), 0, left.end.head, m_path);
    if (before == left.digest) {
      const std::uint64_t start = left.end.contentStart;
      if (const std::optional<xml::RootSpan_t> span =
              ReadSpan(m_file.Get(), {{0, start}, {left.end.head, size}}, m_path)) {
        // Past the root's start, offsets in what was read stand where the
        // added part begins.
        if (span->contentStart == start && span->end > start) {
          const std::uint64_t rootEnd = span->end - start + left.end.head;
          if (const std::optional<std::uint64_t> head = HeadBefore(m_file.Get(), left.end.head, rootEnd, m_path)) {
            end = LogEnd_t{start, *head, rootEnd};
            digest = before;
            AddToDigest(*digest, m_file.Get(), left.end.head, *head, m_path);
          }
        }
      }
      // Else read whole: what was added may hold no error of its own.
    }
  }
  if (!end) {
    const std::optional<xml::RootSpan_t> span = ReadSpan(m_file.Get(), {{0, size}}, m_path);
    if (!span) {
      Reset();
      return;
    }
    const std::optional<std::uint64_t> head = HeadBefore(m_file.Get(), span->contentStart, span->end, m_path);
    if (!head) {
      LoadTree();
      return;
    }
    end = LogEnd_t{span->contentStart, *head, span->end};
  }
  m_known = std::make_unique<Known_t>(Known_t{*end, digest});
  m_largeSize = size;
}

// A log that fails to read stays as it was, also one held as its bytes.
void LogFile_t::LoadTree() {
  const std::string bytes = ReadAll(m_file.Get(), m_path);
  if (bytes.empty()) {
    m_largeSize = 0;
    return;
  }
  try {
    const xml::WildcardPtr_t root = ReadTree(bytes);
    if (root.Is<ae1::ErrorReport_t>()) {
      m_document.Reset(new ae1::ErrorReport_t(root.As<ae1::ErrorReport_t>()));
      m_largeSize = 0;
      m_known.reset();
      return;
    }
  } catch (const xml::OutOfMemoryDocument_t&) {
    // Maybe a sound log, read where there is more memory: left as it is.
    throw win::FileError_t(GLO_HERE, m_path, syserr::kInvalidData);
  } catch (const xml::Exception_t&) {
    // Damaged, or what no log of ours holds (a document type declaration,
    // nesting past any of ours): a foreign document.
  }
  Reset();
}

// Drops a damaged or foreign document with the file's content, but only in
// a regular file of this user's: nothing else is ever emptied.
void LogFile_t::Reset() {
  m_document.Reset();
  m_largeSize = 0;
  m_known.reset();
  LeftAs().set = false;
  struct stat st {};
  if (::fstat(m_file.Get(), &st) != 0) FileFailure(GLO_HERE, m_path);
  if (!IsOwnRegularFile(st)) throw win::FileError_t(GLO_HERE, m_path, syserr::kAccessDenied);
  if (::ftruncate(m_file.Get(), 0) != 0) FileFailure(GLO_HERE, m_path);
}

void LogFile_t::Append(const ClientError_t& error) {
  // Held before anything can fail: an error not written stays for the
  // next write.
  m_unwritten.push_back(error.GetError());
  Write();
}

void LogFile_t::Write() {
  if (m_unwritten.empty()) return;
  if (m_largeSize != 0) {
    const std::optional<LogForm_t> form = FormOf(m_unwritten);
    if (form && m_known && BeginsAs(m_file.Get(), form->start, m_path)) {
      // The errors go in before the log's end, the log itself is copied as
      // it is, and so is what follows its root.
      const LogEnd_t end = m_known->end;
      if (!m_known->digest) {
        m_known->digest.emplace();
        AddToDigest(*m_known->digest, m_file.Get(), 0, end.head, m_path);
      }
      std::string errors;
      for (const std::string& e : form->errors) errors += e;
      std::string added = errors + "\n\n";
      added += kRootEnd;
      Replace([&](int fd) {
        CopyRange(m_file.Get(), fd, 0, end.head, m_path);
        WriteAll(fd, added, m_path);
        CopyRange(m_file.Get(), fd, end.rootEnd, m_largeSize, m_path);
      });
      const std::uint64_t rootEnd = end.head + added.size();
      m_largeSize = rootEnd + (m_largeSize - end.rootEnd);
      m_known->end = LogEnd_t{end.contentStart, end.head + errors.size(), rootEnd};
      m_known->digest->Add(errors);
      Remember(m_file.Get(), m_known->end, *m_known->digest);
      m_unwritten.clear();
      return;
    }
    // A log, or errors, in another form than this program writes: read whole.
    LoadTree();
  }
  xml::Vector_t<ae1::Error_t> errors;
  if (m_document.Get()) errors = m_document->Error;
  errors.insert(errors.end(), m_unwritten.begin(), m_unwritten.end());
  GLO_ASSERT(!errors.empty());
  glo::AutoPtr_t<ae1::ErrorReport_t> document(new ae1::ErrorReport_t(errors));
  const std::string bytes = Serialise(*document);
  Replace([&](int fd) { WriteAll(fd, bytes, m_path); });
  m_document = std::move(document);
  m_unwritten.clear();
  // In this program's form, the log is known without a read.
  const std::size_t root = bytes.find("<ErrorReport");
  const std::size_t contentStart = root == std::string::npos ? root : bytes.find('>', root);
  const std::string_view logEnd(kLogEnd);
  if (contentStart != std::string::npos && std::string_view(bytes).ends_with(logEnd)) {
    const LogEnd_t end{contentStart + 1, bytes.size() - logEnd.size(), bytes.size() - 1};
    Digest_t digest;
    digest.Add(std::string_view(bytes).substr(0, end.head));
    Remember(m_file.Get(), end, digest);
  } else {
    LeftAs().set = false;
  }
}

// The new log goes into a locked temporary file beside the log, which then
// takes the log's place; the old log stays whole until then.
void LogFile_t::Replace(const std::function<void(int fd)>& fill) {
  const std::string path = win::FileSystemPath(m_path);
  std::string pattern;
  // Made 0600: the log stays private whatever the file it replaces allowed.
  win::Handle_t next(win::MakeLockedCopy(path, pattern));
  if (!next.IsValid()) FileFailure(GLO_HERE, m_path);
  struct stat made {};
  try {
    if (::fstat(next.Get(), &made) != 0) FileFailure(GLO_HERE, m_path);
    ProcessTurns().HoldLocks(m_file.Get(), next.Get());
    fill(next.Get());
    if (::fsync(next.Get()) != 0) FileFailure(GLO_HERE, m_path);
    // Renamed, but the folder not synced: the new log is in place all the
    // same, and writing it again would hold its errors twice.
    if (!win::RenameIntoPlace(pattern, path) && !NamesHeldFile(path, made)) FileFailure(GLO_HERE, m_path);
  } catch (...) {
    ProcessTurns().HoldLocks(m_file.Get(), -1);
    ::unlink(pattern.c_str());
    throw;
  }
  const win::Handle_t replaced = std::exchange(m_file, std::move(next));
  ProcessTurns().HoldLocks(m_file.Get(), -1);
}

std::string LogFile_t::GetText() const {
  if (m_largeSize != 0) return ReadAll(m_file.Get(), m_path);
  return m_document.Get() ? Serialise(*m_document) : std::string();
}

LogFile_t::~LogFile_t() {
  try {
    Write();
  } catch (...) {
  }
  try {
    KeepUnwritten(m_unwritten.data(), m_unwritten.data() + m_unwritten.size());
  } catch (...) {
  }
  m_document.Reset();
  try {
    if (m_file.IsValid() && SizeOf(m_file.Get()) == 0) {
      // Only the file this object holds, should the name point elsewhere by now.
      struct stat held {};
      const std::string p = win::FileSystemPath(m_path);
      if (::fstat(m_file.Get(), &held) == 0 && NamesHeldFile(p, held)) ::unlink(p.c_str());
    }
  } catch (...) {
  }
  ProcessTurns().HoldLocks(-1, -1);
  m_file.Close();
  ProcessTurns().Give();
}

}  // namespace err
