#include "ERR_LogFile.h"

#include "GLO_WinError.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_SiblingTempFile.h"
#include "XML_Exception.h"
#include "XML_OStream.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace err {

namespace {

using Clock_t = std::chrono::steady_clock;

const wchar_t kFolderName[] = L"Daviza Error Reporting";
const wchar_t kFileName[] = L"ErrorReport.xml";

// A log of real use holds some dozens of errors of 1 to 3 kB. Read as a
// tree, a log holds about 11 times its bytes at the peak of the read: up
// to this size (some 7,000 errors) a report stays within 200 MB. A larger
// log in the form this program writes is appended to without being read as
// a tree; one in another form is read all the same.
constexpr std::uint64_t kMostTreeLogBytes = std::uint64_t{16} << 20;

// The end of the log as this program writes it: after the last error.
const char kLogEnd[] = "\n\n</ErrorReport>\n";

// How long a report waits for the log while another report, of this
// process or another, holds it only to read and write it.
constexpr std::chrono::milliseconds kLockWait{2000};
constexpr std::chrono::milliseconds kLockRetry{5};

struct WaitForTests_t {
  std::mutex mutex;
  std::chrono::milliseconds most{0};
  std::function<void()> onWait;
};

WaitForTests_t& ForTests() {
  static WaitForTests_t tests;
  return tests;
}

std::chrono::milliseconds LockWait() {
  WaitForTests_t& tests = ForTests();
  const std::lock_guard<std::mutex> lock(tests.mutex);
  return tests.most.count() > 0 ? tests.most : kLockWait;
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
// a thread that reports again and again never keeps another one out.
class Turns_t {
 public:
  bool Take(Clock_t::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t ticket = m_next++;
    if (m_serving == ticket) return true;
    lock.unlock();
    BeginWait();
    lock.lock();
    if (m_turn.wait_until(lock, deadline, [&] { return m_serving == ticket; })) return true;
    m_abandoned.insert(ticket);
    return false;
  }
  void Give() {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      ++m_serving;
      while (m_abandoned.erase(m_serving) != 0) ++m_serving;
    }
    m_turn.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_turn;
  std::uint64_t m_next = 0;
  std::uint64_t m_serving = 0;
  std::set<std::uint64_t> m_abandoned;  // tickets whose holder gave up waiting
};

Turns_t& ProcessTurns() {
  static Turns_t turns;
  return turns;
}

// Errors whose log object could not write them: the next log object of the
// process writes them before its own.
struct Unwritten_t {
  std::mutex mutex;
  xml::Vector_t<ae1::Error_t> errors;
};

Unwritten_t& ProcessUnwritten() {
  static Unwritten_t unwritten;
  return unwritten;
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

void Pause(std::chrono::milliseconds duration) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The log, opened and locked: one log object at a time, in this process
// and in others. A log held by another waits until the deadline. The file
// locked must still be the one its name leads to: the report that held it
// may have put a new log in its place, or removed it.
win::Handle_t OpenLocked(const std::wstring& path, Clock_t::time_point deadline) {
  const std::string p = win::FileSystemPath(path);
  bool waited = false;
  for (;;) {
    win::Handle_t file = OpenLog(path);
    while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) FileFailure(GLO_HERE, path);
      const Clock_t::time_point now = Clock_t::now();
      if (now >= deadline) throw win::FileError_t(GLO_HERE, path, syserr::kSharingViolation);
      if (!waited) {
        waited = true;
        BeginWait();
      }
      Pause(std::min<std::chrono::milliseconds>(
          kLockRetry, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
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

// The first count bytes of one file written into another, a piece at a time.
void CopyHead(int from, int to, std::uint64_t count, const std::wstring& path) {
  constexpr std::size_t kPiece = 1 << 20;
  for (std::uint64_t at = 0; at < count;) {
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

LogFile_t::LogFile_t() : m_path(GetLogFilePath()) {
  const Clock_t::time_point deadline = Clock_t::now() + LockWait();
  if (!ProcessTurns().Take(deadline)) throw win::FileError_t(GLO_HERE, m_path, syserr::kSharingViolation);
  try {
    m_file = OpenLocked(m_path, deadline);
    Load();
    // What an earlier log object of the process could not write comes first.
    Unwritten_t& unwritten = ProcessUnwritten();
    const std::lock_guard<std::mutex> lock(unwritten.mutex);
    m_unwritten.swap(unwritten.errors);
  } catch (...) {
    m_file.Close();
    ProcessTurns().Give();
    throw;
  }
}

std::unique_ptr<LogFile_t> OpenLogFor(const ClientError_t& error) {
  try {
    return std::make_unique<LogFile_t>();
  } catch (const win::Error_t&) {
    Unwritten_t& unwritten = ProcessUnwritten();
    const std::lock_guard<std::mutex> lock(unwritten.mutex);
    unwritten.errors.push_back(error.GetError());
    throw;
  }
}

void LogFile_t::Load() {
  const std::uint64_t size = SizeOf(m_file.Get());
  if (size == 0) return;
  // A large log that ends as this program ends it is taken as it is; the
  // first write looks whether it begins as this program begins it.
  const std::string_view end(kLogEnd);
  if (size > kMostTreeLogBytes && ReadAt(m_file.Get(), size - end.size(), end.size(), m_path) == end) {
    m_largeSize = size;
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
    const xml::IStringStream_t stream(bytes, ae1::GetSchemaMap(ae1::kSchemaResourceId), xml::Origin_t::kOwnFile);
    glo::Optional_t<int> codePage;
    const xml::WildcardPtr_t root = stream.Read(codePage);
    if (root.Is<ae1::ErrorReport_t>()) {
      m_document.Reset(new ae1::ErrorReport_t(root.As<ae1::ErrorReport_t>()));
      m_largeSize = 0;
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
    if (form && ReadAt(m_file.Get(), 0, form->start.size(), m_path) == form->start) {
      // The errors go in before the log's end, the log itself is copied as it is.
      std::string added;
      for (const std::string& e : form->errors) added += e;
      added += kLogEnd;
      const std::uint64_t head = m_largeSize - std::strlen(kLogEnd);
      Replace([&](int fd) {
        CopyHead(m_file.Get(), fd, head, m_path);
        WriteAll(fd, added, m_path);
      });
      m_largeSize = head + added.size();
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
  std::string pattern = path + ".XXXXXX";
  // mkostemp makes it 0600: the log stays private whatever the file it replaces allowed.
  win::Handle_t next(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!next.IsValid()) FileFailure(GLO_HERE, m_path);
  struct stat made {};
  try {
    if (::flock(next.Get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(next.Get(), &made) != 0) FileFailure(GLO_HERE, m_path);
    fill(next.Get());
    if (::fsync(next.Get()) != 0) FileFailure(GLO_HERE, m_path);
    // Renamed, but the folder not synced: the new log is in place all the
    // same, and writing it again would hold its errors twice.
    if (!win::RenameIntoPlace(pattern, path) && !NamesHeldFile(path, made)) FileFailure(GLO_HERE, m_path);
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
  m_file = std::move(next);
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
    if (!m_unwritten.empty()) {
      Unwritten_t& unwritten = ProcessUnwritten();
      const std::lock_guard<std::mutex> lock(unwritten.mutex);
      unwritten.errors.insert(unwritten.errors.end(), m_unwritten.begin(), m_unwritten.end());
    }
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
  m_file.Close();
  ProcessTurns().Give();
}

}  // namespace err
