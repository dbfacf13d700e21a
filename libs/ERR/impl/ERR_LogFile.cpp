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
// tree, a log takes some 17 times its bytes at the peak of the read: a log
// of 16 MiB (some 7,000 errors) that is not in the form this program writes
// takes some 270 MB, for the one report that rewrites it in that form. A
// log in this program's form is appended to without being read as a tree,
// at every size: such a report holds the new errors and the log's last
// 64 kB, and the kernel copies the log.

// The end of the log as this program writes it: after the last error.
const char kLogEnd[] = "\n\n</ErrorReport>\n";
const std::string_view kRootEnd = "</ErrorReport>";
// What may follow the root, white space and comments, is looked for in the
// log's last bytes only.
constexpr std::size_t kMostTailBytes = 64 << 10;

// How long a report waits for the log while another report, of this
// process or another, holds it only to read and write it: longer than the
// longest report the log's size allows, the read of a log in another form
// (some 0.2 s per MiB). At the process's end the errors still waiting get
// a longer wait still.
constexpr std::chrono::milliseconds kLockWait{2000};
constexpr std::chrono::milliseconds kLockWaitPerMiB{250};
constexpr int kEndWaitFactor = 4;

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
    try {
      GetLogFilePath();
      ReadTree(Serialise(ae1::ErrorReport_t(xml::Vector_t<ae1::Error_t>{sample})));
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

// The first count bytes of one file written into another, by the kernel
// where the file system lets it, else a piece at a time.
void CopyHead(int from, int to, std::uint64_t count, const std::wstring& path) {
  loff_t in = 0;
  while (static_cast<std::uint64_t>(in) < count) {
    const auto left = static_cast<std::size_t>(count - static_cast<std::uint64_t>(in));
    const ssize_t n = ::copy_file_range(from, &in, to, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && in == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    if (n < 0) FileFailure(GLO_HERE, path);
    if (n == 0) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
  }
  constexpr std::size_t kPiece = 256 << 10;
  for (auto at = static_cast<std::uint64_t>(in); at < count;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, count - at));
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

// Where a log ends as XML lets a document end: the root's end tag, then
// white space and comments only. head: after the last byte before the end
// tag that is not white space, where new errors go; tail: what follows the
// end tag, kept as it is.
struct LogEnd_t {
  std::uint64_t head = 0;
  std::string tail;
};

std::optional<LogEnd_t> FindLogEnd(int fd, std::uint64_t size, const std::wstring& path) {
  const std::uint64_t from = size > kMostTailBytes ? size - kMostTailBytes : 0;
  const std::string last = ReadAt(fd, from, static_cast<std::size_t>(size - from), path);
  std::size_t at = last.size();
  for (;;) {
    while (at > 0 && IsSpace(last[at - 1])) --at;
    const std::string_view before(last.data(), at);
    if (!before.ends_with("-->")) break;
    // A comment holds no "--": the last "<!--" before its end is its start.
    const std::size_t open = before.rfind("<!--", at - 3);
    if (open == std::string_view::npos || open + 4 > at - 3) return std::nullopt;
    if (before.substr(open + 4, at - 3 - open - 4).find("--") != std::string_view::npos) return std::nullopt;
    at = open;
  }
  if (at < kRootEnd.size() || std::string_view(last).substr(at - kRootEnd.size(), kRootEnd.size()) != kRootEnd) {
    return std::nullopt;
  }
  LogEnd_t end;
  end.tail = last.substr(at);
  std::size_t head = at - kRootEnd.size();
  while (head > 0 && IsSpace(last[head - 1])) --head;
  if (head == 0 && from != 0) return std::nullopt;
  end.head = from + head;
  return end;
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

// A log that ends as XML lets a document end is taken as it is; the first
// write looks whether it begins as this program begins it.
void LogFile_t::Load() {
  const std::uint64_t size = SizeOf(m_file.Get());
  if (size == 0) return;
  if (std::optional<LogEnd_t> end = FindLogEnd(m_file.Get(), size, m_path)) {
    m_largeSize = size;
    m_head = end->head;
    m_tail = std::move(end->tail);
    return;
  }
  LoadTree();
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
      m_tail.clear();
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
  m_tail.clear();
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
    if (form && BeginsAs(m_file.Get(), form->start, m_path)) {
      // The errors go in before the log's end, the log itself is copied as
      // it is, and so is what follows its root.
      std::string added;
      for (const std::string& e : form->errors) added += e;
      const std::uint64_t head = m_head + added.size();
      added += "\n\n";
      added += kRootEnd;
      added += m_tail;
      Replace([&](int fd) {
        CopyHead(m_file.Get(), fd, m_head, m_path);
        WriteAll(fd, added, m_path);
      });
      m_largeSize = m_head + added.size();
      m_head = head;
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
