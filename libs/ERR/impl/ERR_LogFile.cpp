#include "ERR_LogFile.h"

#include "ERR_LogFileTesting.h"
#include "ERR_LogTurns.h"
#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "THR_Thread.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_Random.h"
#include "WIN_ResString.h"
#include "WIN_SiblingTempFile.h"
#include "XML_Exception.h"
#include "XML_OStream.h"
#include "XML_RootSpan.h"
#include "syserr.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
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
#include <cwctype>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace err {

namespace {

const wchar_t kFolderName[] = L"Daviza Error Reporting";
const wchar_t kFileName[] = L"ErrorReport.xml";
// Beside the log: where the reports of every process take their turns.
const wchar_t kTurnsName[] = L".ErrorReport.xml.turns";

// A log of real use holds some dozens of errors of 1 to 3 kB. Read as a
// tree, a log takes some 17 times its bytes at the peak of the read, so a
// report reads the log as a stream to judge it: sound or damaged, and where
// its root ends. A sound log in UTF-8 is appended to as it stands, at every
// size: the kernel copies what comes before its new errors and what follows
// its root. Only a log in another encoding is rewritten from a tree, once.
//
// Reports judge the log under a shared lock, so that readers never hold up
// readers, and take the exclusive lock only to append, in the order they
// came (a ticket in the turns file), checking that the log is still as they
// read it. Every report at work on the log says so in the turns file; one
// that waits goes on waiting while that word changes, and gives up only on
// a log that has made no progress for a while: one held by a program that
// never lets it go.

// The end of the log as this program writes it: after the last error.
const char kLogEnd[] = "\n\n</ErrorReport>\n";

// Errors kept for a later report of the process at most; those beyond are
// only counted, and the count goes into the log with the next error.
constexpr std::size_t kMostWaitingErrors = 100;
constexpr std::uint32_t kDroppedErrorsText = 5612;
constexpr std::uint32_t kNotWrittenText = 5613;
constexpr std::uint32_t kTurnsUnusableText = 5631;
constexpr std::uint32_t kWritableFolderText = 5614;
constexpr std::uint32_t kOthersFolderText = 5615;

// What a report found when the log could not be written, said once.
struct FailureNote_t {
  std::mutex mutex;
  bool noted = false;
  bool turnsNoted = false;
  std::wstring text;
};

FailureNote_t& ProcessFailureNote() {
  static FailureNote_t note;
  return note;
}

// A turns file that stays unusable: the log is written all the same, and
// the note says which file and why, once a process.
void NoteUnusableTurns(const std::wstring& path, int error) {
  try {
    FailureNote_t& note = ProcessFailureNote();
    const std::lock_guard<std::mutex> lock(note.mutex);
    if (note.turnsNoted) return;
    note.turnsNoted = true;
    std::wstring reason = win::FileError_t(GLO_HERE, path, syserr::FromErrno(error)).SystemMessage();
    while (!reason.empty() && std::iswspace(reason.back())) reason.pop_back();
    if (!note.text.empty()) note.text += L"\n";
    note.text += win::ResString_t(kTurnsUnusableText, GLO_HERE).Format({path, reason}, GLO_HERE);
  } catch (...) {
  }
}

[[noreturn]] void FileFailure(const char* sourceFile, std::uint16_t line, const std::wstring& path) {
  syserr::SetLastErrorFromErrno();
  throw win::FileError_t(sourceFile, line, path);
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

// The reports written off their threads: one thread writes them, in the
// order they came, and ends once none is left.
struct Writer_t {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::function<void()>> jobs;
  std::thread thread;
  bool serving = false;
};

Writer_t& ProcessWriter() {
  static Writer_t writer;
  return writer;
}

void Serve() {
  Writer_t& writer = ProcessWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  while (!writer.jobs.empty()) {
    const std::function<void()> job = std::move(writer.jobs.front());
    writer.jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  writer.serving = false;
  writer.idle.notify_all();
}

std::string Serialise(const ae1::ErrorReport_t& document);
xml::WildcardPtr_t ReadTree(const std::string& bytes);
struct LeftAs_t;
LeftAs_t& LeftAs();
const std::wstring& TurnsPath();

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
    ProcessUnwritten();
    ProcessWriter();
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
  if (::lstat(path.c_str(), &st) != 0 || !IsOwnSoleFile(st)) return;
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

std::uint64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Bytes at an offset of the file, into a buffer a caller may use again for
// the next piece; fewer at its end.
void ReadAt(int fd, std::uint64_t offset, std::size_t count, const std::wstring& path, std::string& bytes) {
  bytes.resize(count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FileFailure(GLO_HERE, path);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
}

std::string ReadAt(int fd, std::uint64_t offset, std::size_t count, const std::wstring& path) {
  std::string bytes;
  ReadAt(fd, offset, count, path, bytes);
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

constexpr std::size_t kPiece = 256 << 10;
constexpr std::size_t kKernelPiece = 8 << 20;

// Bytes of one file, from an offset to another, written into another file
// where it stands, by the kernel where the file system lets it, else a
// piece at a time.
void CopyRange(int from, int to, std::uint64_t start, std::uint64_t stop, const std::wstring& path) {
  auto in = static_cast<loff_t>(start);
  while (static_cast<std::uint64_t>(in) < stop) {
    const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(kKernelPiece, stop - static_cast<std::uint64_t>(in)));
    const ssize_t n = ::copy_file_range(from, &in, to, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && static_cast<std::uint64_t>(in) == start &&
        (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      break;
    }
    if (n < 0) FileFailure(GLO_HERE, path);
    if (n == 0) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
    Progressed();
  }
  std::string piece;
  for (auto at = static_cast<std::uint64_t>(in); at < stop;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, stop - at));
    ReadAt(from, at, size, path, piece);
    if (piece.empty()) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
    WriteAll(to, piece, path);
    at += piece.size();
    Progressed();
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

// Each error as this program writes it between the log's first bytes and
// its end.
struct LogForm_t {
  std::vector<std::string> errors;
};

// Null when the writer wrote the errors in another form.
std::optional<LogForm_t> FormOf(const xml::Vector_t<ae1::Error_t>& errors) {
  LogForm_t form;
  const std::string_view end(kLogEnd);
  std::string start;
  for (const ae1::Error_t& error : errors) {
    const std::string one = Serialise(ae1::ErrorReport_t(xml::Vector_t<ae1::Error_t>{error}));
    const std::size_t first = one.find("\n\n  <Error>");
    if (first == std::string::npos || !std::string_view(one).ends_with(end)) return std::nullopt;
    if (!form.errors.empty() && one.compare(0, first, start) != 0) return std::nullopt;
    start = one.substr(0, first);
    form.errors.push_back(one.substr(first, one.size() - end.size() - first));
  }
  return form;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A digest of the log's bytes, to tell a log that other reports only added
// errors to, or left as they were, from one changed anywhere else. Each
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
  std::string piece;
  while (from < to) {
    ReadAt(fd, from, static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, to - from)), path, piece);
    if (piece.empty()) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
    digest.Add(piece);
    from += piece.size();
    Progressed();
  }
}

// Where a sound log stands: its root's content, and where new errors go
// (after the last byte before the root's end tag that is not white space).
struct LogEnd_t {
  std::uint64_t contentStart = 0;
  std::uint64_t head = 0;
  std::uint64_t rootEnd = 0;  // after the root's end tag; what follows is kept as it is
};

// What a read of the log found, with digests of the bytes read: a log of
// the same bytes is judged alike without a read.
struct Judged_t {
  enum class Kind_t { kEmpty, kSound, kOtherForm, kDamaged };
  Kind_t kind = Kind_t::kEmpty;
  std::uint64_t size = 0;
  std::string encoding;  // of a sound log in another encoding than UTF-8
  Digest_t all;  // of every byte
  // A sound log in UTF-8:
  LogEnd_t end;
  Digest_t head;          // of the bytes before end.head
  bool prefixed = false;  // its root is named with a prefix: new errors declare their namespace
};

// The log as this process last left it; a log of the same bytes is not read
// again, one that only had errors added after them has only those read.
struct LeftAs_t {
  std::mutex mutex;
  std::optional<Judged_t> judged;
};

LeftAs_t& LeftAs() {
  static LeftAs_t left;
  return left;
}

std::optional<Judged_t> LeftAsNow() {
  LeftAs_t& left = LeftAs();
  const std::lock_guard<std::mutex> lock(left.mutex);
  return left.judged;
}

void Remember(std::optional<Judged_t> judged) {
  LeftAs_t& left = LeftAs();
  const std::lock_guard<std::mutex> lock(left.mutex);
  left.judged = std::move(judged);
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
      m_sinceProgress += static_cast<std::uint64_t>(n);
      if (m_sinceProgress >= kPiece) {
        m_sinceProgress = 0;
        Progressed();
      }
      return static_cast<std::size_t>(n);
    }
  }
  bool Failed() const { return m_failed; }

 private:
  int m_fd;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;
  std::size_t m_range = 0;
  std::uint64_t m_at = m_ranges.empty() ? 0 : m_ranges.front().first;
  std::uint64_t m_sinceProgress = 0;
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

// Whether the parser read the document as UTF-8: what its declaration
// names, or without one what its first bytes tell.
bool IsUtf8(const xml::RootSpan_t& span, int fd, const std::wstring& path) {
  if (!span.encoding.empty()) {
    std::wstring name;
    for (const wchar_t c : span.encoding) name += static_cast<wchar_t>(std::towupper(c));
    return name == L"UTF-8" || name == L"UTF8";
  }
  const std::string first = ReadAt(fd, 0, 2, path);
  if (first.size() < 2) return true;
  const auto a = static_cast<unsigned char>(first[0]);
  const auto b = static_cast<unsigned char>(first[1]);
  return !((a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE) || a == 0 || b == 0);
}

// The last byte of the file before an offset, back to a floor, that is
// one sought, read a piece at a time: its offset, or null for none.
std::optional<std::uint64_t> LastBefore(int fd, std::uint64_t floor, std::uint64_t before,
                                        const std::function<bool(char)>& sought, const std::wstring& path) {
  constexpr std::uint64_t kBack = 4096;
  while (before > floor) {
    const std::uint64_t from = before - std::min(kBack, before - floor);
    const std::string piece = ReadAt(fd, from, static_cast<std::size_t>(before - from), path);
    if (piece.size() != before - from) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
    for (std::size_t i = piece.size(); i > 0; --i) {
      if (sought(piece[i - 1])) return from + i - 1;
    }
    before = from;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> LastTagBefore(int fd, std::uint64_t floor, std::uint64_t before, const std::wstring& path) {
  return LastBefore(fd, floor, before, [](char c) { return c == '<'; }, path);
}

// Where the new errors go: before the root's end tag, which ends at
// rootEnd, and all the white space before it. No "<" stands inside an end
// tag, nor inside a start tag of a document the parser found sound.
std::uint64_t HeadBefore(int fd, std::uint64_t contentStart, std::uint64_t rootEnd, const std::wstring& path) {
  const std::optional<std::uint64_t> tag = LastTagBefore(fd, contentStart, rootEnd, path);
  if (!tag) throw win::FileError_t(GLO_HERE, path, syserr::kInvalidData);
  const std::optional<std::uint64_t> last = LastBefore(fd, contentStart, *tag, [](char c) { return !IsSpace(c); }, path);
  return last ? *last + 1 : contentStart;
}

// Whether the root's start tag, which ends before contentStart, names it
// with a prefix: its default namespace may then be another's.
bool IsRootPrefixed(int fd, std::uint64_t contentStart, const std::wstring& path) {
  const std::optional<std::uint64_t> tag = LastTagBefore(fd, 0, contentStart, path);
  if (!tag) return true;
  const std::string name = ReadAt(fd, *tag, 13, path);
  return name.size() < 13 || name.compare(0, 12, "<ErrorReport") != 0 ||
         !(IsSpace(name[12]) || name[12] == '>' || name[12] == '/');
}

// The log judged from its bytes, read as a stream. Where it begins with the
// bytes of an earlier judgment before that one's new errors' place, only
// what follows is read; where it is that judgment's bytes, nothing is.
Judged_t Judge(int fd, const std::optional<Judged_t>& before, const std::wstring& path) {
  Judged_t judged;
  judged.size = SizeOf(fd);
  if (judged.size == 0) return judged;
  if (before && before->kind == Judged_t::Kind_t::kSound && before->end.head <= judged.size) {
    Digest_t head;
    AddToDigest(head, fd, 0, before->end.head, path);
    if (head == before->head) {
      Digest_t all = head;
      AddToDigest(all, fd, before->end.head, judged.size, path);
      if (judged.size == before->size && all == before->all) return *before;
      const std::uint64_t start = before->end.contentStart;
      if (const std::optional<xml::RootSpan_t> span =
              ReadSpan(fd, {{0, start}, {before->end.head, judged.size}}, path)) {
        // Past the root's start, offsets in what was read stand where the
        // added part begins.
        if (span->contentStart == start && span->end > start) {
          judged.kind = Judged_t::Kind_t::kSound;
          judged.all = all;
          judged.end.contentStart = start;
          judged.end.rootEnd = span->end - start + before->end.head;
          judged.end.head = HeadBefore(fd, before->end.head, judged.end.rootEnd, path);
          judged.head = head;
          AddToDigest(judged.head, fd, before->end.head, judged.end.head, path);
          judged.prefixed = before->prefixed;
          return judged;
        }
      }
      // Else read whole: what was added may hold no error of its own.
    }
  }
  const std::optional<xml::RootSpan_t> span = ReadSpan(fd, {{0, judged.size}}, path);
  if (!span) {
    judged.kind = Judged_t::Kind_t::kDamaged;
    AddToDigest(judged.all, fd, 0, judged.size, path);
    return judged;
  }
  // New errors go before the root's end tag: a root without one, or a log
  // in another encoding, is written anew.
  if (!IsUtf8(*span, fd, path) || span->end == span->contentStart) {
    judged.kind = Judged_t::Kind_t::kOtherForm;
    if (span->end != span->contentStart) {
      judged.encoding = span->encoding.empty() ? "UTF-16" : glo::WideToNarrow(span->encoding, glo::CodePage_t(65001));
    }
    AddToDigest(judged.all, fd, 0, judged.size, path);
    return judged;
  }
  judged.kind = Judged_t::Kind_t::kSound;
  judged.end.contentStart = span->contentStart;
  judged.end.rootEnd = span->end;
  judged.end.head = HeadBefore(fd, span->contentStart, span->end, path);
  judged.prefixed = IsRootPrefixed(fd, span->contentStart, path);
  AddToDigest(judged.head, fd, 0, judged.end.head, path);
  judged.all = judged.head;
  AddToDigest(judged.all, fd, judged.end.head, judged.size, path);
  return judged;
}

// Where the log's encoding has no converter here, or its bytes none in it.
struct Untranscodable_t {};

// The bytes of a document in another encoding, converted to UTF-8 a piece
// at a time, its declaration then naming UTF-8; what precedes its root
// stays as it was.
void TranscodeToUtf8(int from, int to, const std::string& encoding, const std::wstring& path) {
  const iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) throw Untranscodable_t();
  const std::unique_ptr<void, int (*)(iconv_t)> closed(converter, &::iconv_close);
  std::string head;  // written once its declaration names UTF-8
  bool declared = false;
  const auto emit = [&](std::string_view bytes) {
    if (declared) {
      WriteAll(to, std::string(bytes), path);
      return;
    }
    head += bytes;
    const std::size_t end = head.find("?>");
    if (end == std::string::npos && head.size() < 4096) return;
    declared = true;
    // A byte-order mark of the old encoding is no part of the new one.
    if (head.starts_with("\xEF\xBB\xBF")) head.erase(0, 3);
    const std::size_t name = head.find("encoding");
    if (end != std::string::npos && name < end && head.find("<?xml") < name) {
      const std::size_t quote = head.find_first_of("\"'", name);
      const std::size_t close = quote < end ? head.find(head[quote], quote + 1) : std::string::npos;
      if (close < end) head.replace(quote + 1, close - quote - 1, "UTF-8");
    }
    WriteAll(to, head, path);
    head.clear();
  };
  // No encoding takes more than four bytes of UTF-8 for a byte of its own.
  constexpr std::size_t kIn = 64 << 10;
  std::string in;
  std::string out(4 * kIn + 64, '\0');
  for (std::uint64_t at = 0;;) {
    const std::string piece = ReadAt(from, at, kIn, path);
    at += piece.size();
    in += piece;
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char* outAt = out.data();
    std::size_t outLeft = out.size();
    if (::iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) && errno != EINVAL) {
      throw Untranscodable_t();
    }
    in.erase(0, in.size() - inLeft);
    emit(std::string_view(out.data(), static_cast<std::size_t>(outAt - out.data())));
    if (piece.empty()) {
      if (!in.empty()) throw Untranscodable_t();
      break;
    }
    Progressed();
  }
  if (!head.empty()) WriteAll(to, head, path);
}

// Errors kept beside the log, in a file of their own under a name of ours,
// where they could not reach the log before their process ended: a fault's
// error while its report waits, the errors the process's end still had.
// The file is locked while its keeper lives; the next log object of any
// process that finds it let go writes its errors into the log before its
// own, and removes it. It is written as a partial copy, locked from its
// making, and renamed once whole, so a file of the kept name is never read
// half written; copies of earlier versions were ".keeping-" files.
const char kKeptPrefix[] = ".ErrorReport.xml.kept-";
const char kKeepingPrefix[] = ".ErrorReport.xml.keeping-";
// Far more than the most errors a process keeps.
constexpr std::uint64_t kMostKeptBytes = std::uint64_t{16} << 20;

struct Kept_t {
  win::Handle_t file;
  std::string path;
};

std::string LogFolder() {
  const std::string log = win::FileSystemPath(GetLogFilePath());
  return log.substr(0, log.rfind('/'));
}

// A kept file's name: the prefix and six letters or digits, as before.
std::string KeptPath(const std::string& folder) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char drawn[6];
  win::DrawRandom(drawn, sizeof drawn);
  std::string path = folder + "/" + kKeptPrefix;
  for (const unsigned char d : drawn) path += kLetters[d % (sizeof kLetters - 1)];
  return path;
}

// The errors in a new kept file, locked by this process; null where none
// can be made. A kept file of the name drawn stays another's.
std::optional<Kept_t> KeepBeside(const xml::Vector_t<ae1::Error_t>& errors) {
  try {
    const std::string bytes = Serialise(ae1::ErrorReport_t(errors));
    const std::string folder = LogFolder();
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::string path = KeptPath(folder);
      win::PartialCopy_t copy;
      if (copy.Make(path, 0600) != 0 || copy.Write(bytes.data(), bytes.size()) != 0) break;
      const int error = copy.Commit({}, win::PartialCopy_t::Over_t::kNeverReplace);
      if (copy.Placed()) return Kept_t{win::Handle_t(copy.Release()), path};
      if (error != EEXIST) break;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// Whether the kept file's keeper is gone: the lock it held was let go.
// The file, opened and locked, is a regular file of this user's alone.
win::Handle_t LetGo(const std::string& path) {
  win::Handle_t file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.IsValid() || ::fstat(file.Get(), &st) != 0 || !IsOwnSoleFile(st)) return {};
  if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0 || !NamesHeldFile(path, st)) return {};
  return file;
}

// The kept files whose keepers are gone, oldest first, held, and their
// errors; those half written, or not of errors, are removed.
std::vector<Kept_t> TakeKept(xml::Vector_t<ae1::Error_t>& errors) {
  std::vector<std::pair<std::string, struct timespec>> found;
  const std::string folder = LogFolder();
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      // A copy a keeper killed before its rename left.
      if (win::PartialCopyTarget(name).starts_with(kKeptPrefix)) {
        win::RemoveAbandonedCopyAt(::dirfd(dir), entry->d_name);
      }
      if (!name.starts_with(kKeptPrefix) && !name.starts_with(kKeepingPrefix)) continue;
      struct stat st {};
      const std::string path = folder + "/" + std::string(name);
      if (::lstat(path.c_str(), &st) == 0) found.emplace_back(path, st.st_mtim);
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::pair(a.second.tv_sec, a.second.tv_nsec) < std::pair(b.second.tv_sec, b.second.tv_nsec);
  });
  std::vector<Kept_t> taken;
  for (const auto& [path, time] : found) {
    win::Handle_t file = LetGo(path);
    if (!file.IsValid()) continue;
    bool sound = false;
    try {
      const std::uint64_t size = SizeOf(file.Get());
      if (path.find(kKeptPrefix) != std::string::npos && size <= kMostKeptBytes) {
        const xml::WildcardPtr_t root = ReadTree(ReadAll(file.Get(), GetLogFilePath()));
        if (root.Is<ae1::ErrorReport_t>()) {
          const ae1::ErrorReport_t& report = root.As<ae1::ErrorReport_t>();
          errors.insert(errors.end(), report.Error.begin(), report.Error.end());
          sound = true;
        }
      }
    } catch (const xml::OutOfMemoryDocument_t&) {
      continue;
    } catch (const xml::Exception_t&) {
    } catch (const win::Error_t&) {
      continue;
    }
    if (sound) {
      taken.push_back(Kept_t{std::move(file), path});
    } else {
      ::unlink(path.c_str());
    }
  }
  return taken;
}

// Removes kept files whose errors are in the log.
void RemoveKept(std::vector<Kept_t>& kept) {
  for (Kept_t& k : kept) {
    struct stat st {};
    if (::fstat(k.file.Get(), &st) == 0 && NamesHeldFile(k.path, st)) ::unlink(k.path.c_str());
  }
  kept.clear();
}

}  // namespace

// Where the log object stands in the turns, and what it holds.
struct LogFile_t::Held_t {
  explicit Held_t(const std::wstring& turnsPath) : turns(turnsPath), waiting(turns), holder(TakeHolder()) {
    if (holder) holder->turns = turns.Fd();
  }
  ~Held_t() {
    // A fault's own error that did not reach the log stays kept, locked
    // until its process ends; kept files of others are let go again.
    for (Kept_t& k : own) static_cast<void>(k.file.Release());
    GiveHolder(holder);
  }
  void Holds(int log, int copy) {
    if (!holder) return;
    holder->log = log;
    holder->copy = copy;
  }

  // Their errors reached the log.
  void Written() {
    RemoveKept(kept);
    RemoveKept(own);
    keptErrors = 0;
  }

  Turns_t turns;
  Waiting_t waiting;
  Holder_t* holder;
  std::vector<Kept_t> kept;    // of others, whose errors come first
  std::size_t keptErrors = 0;  // their errors, at the head of those to write
  std::vector<Kept_t> own;     // the error of this object's fault
};

struct LogFile_t::Known_t : Judged_t {};

namespace {

struct Paths_t {
  std::wstring log;
  std::wstring turns;
};

// A folder in the log's place that is there but may not take it, with the
// reason in words the user can act on: "Access is denied" says neither
// what is wrong with it nor what to do.
class FolderRefused_t : public win::FileError_t {
 public:
  FolderRefused_t(const char* sourceFile, std::uint16_t line, const std::wstring& folder)
      : FileError_t(sourceFile, line, folder) {
    struct stat st {};
    if (::lstat(win::FileSystemPath(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    try {
      if (st.st_uid != ::getuid()) {
        m_reason = win::ResString_t(kOthersFolderText, GLO_HERE).Format(folder, GLO_HERE);
      } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        m_reason = win::ResString_t(kWritableFolderText, GLO_HERE).Format(folder, GLO_HERE);
      }
    } catch (...) {
      // The code's own text serves.
    }
  }
  // Empty where the folder's state tells nothing more than the code.
  const std::wstring& Reason() const { return m_reason; }

 private:
  std::wstring m_reason;
};

const Paths_t& MakePaths() {
  static std::mutex mutex;
  static Paths_t paths;
  std::lock_guard<std::mutex> lock(mutex);
  if (paths.log.empty()) {
    const std::wstring folder = win::GetTempFolder() + kFolderName;
    // The user's own, which no one else can write: a link, a file or a
    // folder of another user in its place is not.
    const int fd = win::OpenOwnFolder(win::FileSystemPath(folder), ::getuid(), true);
    if (fd < 0) {
      const int refused = errno;
      syserr::SetLastErrorFromErrno(refused);
      if (refused == EPERM) throw FolderRefused_t(GLO_HERE, folder);
      throw win::Error_t(GLO_HERE);
    }
    ::close(fd);
    paths.turns = folder + win::kPathSeparator + kTurnsName;
    paths.log = folder + win::kPathSeparator + kFileName;
  }
  return paths;
}

const std::wstring& TurnsPath() { return MakePaths().turns; }

// Why the log could not be written, as the note tells it.
std::wstring ReasonOf(const win::Error_t& failure) {
  const auto* folder = dynamic_cast<const FolderRefused_t*>(&failure);
  return folder != nullptr && !folder->Reason().empty() ? folder->Reason() : failure.SystemMessage();
}

}  // namespace

const std::wstring& GetLogFilePath() { return MakePaths().log; }

LogFile_t::LogFile_t() : LogFile_t(0) {}

// The log, opened and locked as asked: a log held by another is waited for.
// The file locked must still be the one its name leads to: the report that
// held it may have put a new log in its place, or removed it.
win::Handle_t LogFile_t::OpenLocked(int how) {
  const std::string p = win::FileSystemPath(m_path);
  for (;;) {
    win::Handle_t file = OpenLog(m_path);
    m_held->Holds(file.Get(), -1);
    const bool locked = m_held->waiting.For([&] {
      for (;;) {
        if (::flock(file.Get(), how | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) FileFailure(GLO_HERE, m_path);
        return false;
      }
    });
    if (!locked) throw win::FileError_t(GLO_HERE, m_path, syserr::kSharingViolation);
    struct stat held {};
    if (::fstat(file.Get(), &held) != 0) FileFailure(GLO_HERE, m_path);
    if (NamesHeldFile(p, held)) return file;
  }
}

LogFile_t::LogFile_t(pid_t faulted) : m_path(GetLogFilePath()) {
  if (faulted != 0) TakeLocksOf(faulted);
  m_held = std::make_unique<Held_t>(TurnsPath());
  if (const int unusable = m_held->turns.Unusable()) NoteUnusableTurns(TurnsPath(), unusable);
  const Working_t working(m_held->turns);
  try {
    // Judged under a shared lock, as other reports judge it meanwhile.
    std::optional<Judged_t> judged;
    {
      const win::Handle_t shared = OpenLocked(LOCK_SH);
      judged = Judge(shared.Get(), LeftAsNow(), m_path);
      m_held->Holds(-1, -1);
    }
    // Then in turn, alone: the log is taken as judged where it still holds
    // those bytes, else judged again from what is known of it.
    // A fault's report goes to the head of the line: its process ends
    // soon, however long the reports before it take.
    if (faulted == 0 && (!m_held->waiting.For([&] { return m_held->turns.TryJoin(); }) ||
                         !m_held->waiting.For([&] { return m_held->turns.IsFirst(); }))) {
      throw win::FileError_t(GLO_HERE, m_path, syserr::kSharingViolation);
    }
    m_file = OpenLocked(LOCK_EX);
    // Copies of the log left by reports that ended while they wrote.
    win::RemovePartialCopies(win::FileSystemPath(m_path));
    Take(Known_t{Judge(m_file.Get(), judged, m_path)});
    // What processes that ended kept beside the log comes first, then what
    // an earlier log object of this process could not write.
    m_held->kept = TakeKept(m_unwritten);
    m_held->keptErrors = m_unwritten.size();
    Unwritten_t& unwritten = ProcessUnwritten();
    const std::lock_guard<std::mutex> lock(unwritten.mutex);
    m_unwritten.insert(m_unwritten.end(), unwritten.errors.begin(), unwritten.errors.end());
    unwritten.errors.clear();
    if (unwritten.dropped != 0) {
      try {
        m_unwritten.push_back(DroppedNote(unwritten.dropped));
        unwritten.dropped = 0;
      } catch (...) {
        // Told with a later error.
      }
    }
  } catch (...) {
    m_held->Holds(-1, -1);
    m_file.Close();
    m_held.reset();
    throw;
  }
}

std::unique_ptr<LogFile_t> OpenLogFor(const ClientError_t& error, pid_t faulted) {
  // A fault's error is kept beside the log first: its process may end
  // before its report reaches the log.
  std::optional<Kept_t> own;
  if (faulted != 0) own = KeepBeside(xml::Vector_t<ae1::Error_t>{error.GetError()});
  try {
    std::unique_ptr<LogFile_t> log(new LogFile_t(faulted));
    if (own) log->m_held->own.push_back(std::move(*own));
    return log;
  } catch (const win::Error_t& failure) {
    // Kept, and locked until the process ends.
    if (own) static_cast<void>(own->file.Release());
    const ae1::Error_t& e = error.GetError();
    KeepUnwritten(&e, &e + 1);
    if (failure.GetCode() != syserr::kSharingViolation) {
      try {
        FailureNote_t& note = ProcessFailureNote();
        const std::lock_guard<std::mutex> lock(note.mutex);
        if (!note.noted) {
          note.noted = true;
          std::wstring reason = ReasonOf(failure);
          while (!reason.empty() && std::iswspace(reason.back())) reason.pop_back();
          const std::wstring where = win::GetTempFolder() + kFolderName + win::kPathSeparator + kFileName;
          note.text = win::ResString_t(kNotWrittenText, GLO_HERE).Format({where, reason}, GLO_HERE);
        }
      } catch (...) {
      }
    }
    throw;
  }
}

std::wstring TakeLogFailureNote() {
  FailureNote_t& note = ProcessFailureNote();
  const std::lock_guard<std::mutex> lock(note.mutex);
  return std::exchange(note.text, std::wstring());
}

void LogOffThread(std::shared_ptr<const ClientError_t> error, std::function<void(bool written)> done) {
  // The process's end waits for the write, whichever way the process ends.
  WriteWaitingAtExit(error->GetError());
  Writer_t& writer = ProcessWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.jobs.emplace_back([error, done] {
    bool written = false;
    try {
      OpenLogFor(*error)->Append(*error);
      written = true;
    } catch (...) {
      // Kept for the next log object, or the process's end.
    }
    if (done) done(written);
  });
  if (writer.serving) return;
  // The thread that served before has left its loop.
  if (writer.thread.joinable()) writer.thread.join();
  try {
    writer.thread = thr::StartThread(&Serve);
    writer.serving = true;
  } catch (const std::system_error&) {
    // No thread to be had: the error waits for the next log object.
    writer.jobs.clear();
    lock.unlock();
    const ae1::Error_t& e = error->GetError();
    KeepUnwritten(&e, &e + 1);
    if (done) done(false);
  }
}

void FinishLogWrites() {
  Writer_t& writer = ProcessWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  if (writer.thread.get_id() == std::this_thread::get_id()) return;
  writer.idle.wait(lock, [&] { return !writer.serving; });
  if (writer.thread.joinable()) writer.thread.join();
}

void WriteWaitingErrors() {
  // One wait in all at the process's end, the writes still queued included.
  EndWaitsWithinAStall();
  FinishLogWrites();
  {
    Unwritten_t& unwritten = ProcessUnwritten();
    const std::lock_guard<std::mutex> lock(unwritten.mutex);
    if (unwritten.errors.empty() && unwritten.dropped == 0) return;
  }
  try {
    const LogFile_t log(0);  // writes them as it closes
  } catch (...) {
  }
  // The end is bounded, not the errors' lives: what it could not write is
  // kept beside the log, for the next report of any process.
  Unwritten_t& unwritten = ProcessUnwritten();
  const std::lock_guard<std::mutex> lock(unwritten.mutex);
  if (unwritten.errors.empty() && unwritten.dropped == 0) return;
  xml::Vector_t<ae1::Error_t> errors = unwritten.errors;
  try {
    if (unwritten.dropped != 0) errors.push_back(DroppedNote(unwritten.dropped));
  } catch (...) {
  }
  if (std::optional<Kept_t> kept = KeepBeside(errors)) {
    static_cast<void>(kept->file.Release());  // locked until the process ends
    unwritten.errors.clear();
    unwritten.dropped = 0;
  }
}

// Takes the log as judged under its lock: a damaged or foreign document is
// dropped, a sound one in UTF-8 is appended to where its root's content
// ends, one in another encoding is converted to UTF-8 by the first write
// (or, where that cannot be, read as a tree), a root of no content is read
// as a tree.
void LogFile_t::Take(const Known_t& judged) {
  m_known.reset();
  m_largeSize = 0;
  switch (judged.kind) {
    case Judged_t::Kind_t::kEmpty:
      return;
    case Judged_t::Kind_t::kDamaged:
      Reset();
      return;
    case Judged_t::Kind_t::kOtherForm:
      if (judged.encoding.empty()) {
        LoadTree();
      } else {
        // Converted to UTF-8 by the first write.
        m_encoding = judged.encoding;
        m_largeSize = judged.size;
      }
      return;
    case Judged_t::Kind_t::kSound:
      m_known = std::make_unique<Known_t>(Known_t{judged});
      m_largeSize = judged.size;
      return;
  }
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
// a regular file of this user's with no other name: nothing else is ever
// emptied.
void LogFile_t::Reset() {
  m_document.Reset();
  m_largeSize = 0;
  m_known.reset();
  Remember(std::nullopt);
  struct stat st {};
  if (::fstat(m_file.Get(), &st) != 0) FileFailure(GLO_HERE, m_path);
  if (!IsOwnSoleFile(st)) throw win::FileError_t(GLO_HERE, m_path, syserr::kAccessDenied);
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
  const Working_t working(m_held->turns);
  if (!m_encoding.empty()) {
    const std::string encoding = std::exchange(m_encoding, std::string());
    try {
      Replace([&](int fd) { TranscodeToUtf8(m_file.Get(), fd, encoding, m_path); });
      Take(Known_t{Judge(m_file.Get(), std::nullopt, m_path)});
    } catch (const Untranscodable_t&) {
      LoadTree();
    }
  }
  if (m_largeSize != 0) {
    const std::optional<LogForm_t> form = FormOf(m_unwritten);
    if (form && m_known) {
      // The errors go in after the log's last one; the log is copied as it
      // is around them, its root's end tag (named as the log names it) and
      // the white space before it and what follows it too.
      const Judged_t before = *m_known;
      std::string errors;
      for (std::string e : form->errors) {
        // Under a root named with a prefix, the default namespace may be another's.
        if (before.prefixed) e.insert(e.find("<Error>") + 6, " xmlns=\"" + glo::WideToNarrow(ae1::GetNamespace(), glo::CodePage_t(65001)) + "\"");
        errors += e;
      }
      Judged_t after = before;
      after.end.head = before.end.head + errors.size();
      after.end.rootEnd = before.end.rootEnd + errors.size();
      after.size = before.size + errors.size();
      after.head.Add(errors);
      after.all = after.head;
      AddToDigest(after.all, m_file.Get(), before.end.head, before.size, m_path);
      Replace([&](int fd) {
        CopyRange(m_file.Get(), fd, 0, before.end.head, m_path);
        WriteAll(fd, errors, m_path);
        CopyRange(m_file.Get(), fd, before.end.head, before.size, m_path);
      });
      *m_known = Known_t{after};
      m_largeSize = after.size;
      Remember(after);
      m_unwritten.clear();
      m_held->Written();
      return;
    }
    // Errors in another form than this program writes: read whole.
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
  m_held->Written();
  // In this program's form, the log is known without a read.
  const std::size_t root = bytes.find("<ErrorReport");
  const std::size_t contentStart = root == std::string::npos ? root : bytes.find('>', root);
  const std::string_view logEnd(kLogEnd);
  if (contentStart != std::string::npos && std::string_view(bytes).ends_with(logEnd)) {
    Judged_t known;
    known.kind = Judged_t::Kind_t::kSound;
    known.size = bytes.size();
    known.end = LogEnd_t{contentStart + 1, bytes.size() - logEnd.size(), bytes.size() - 1};
    known.head.Add(std::string_view(bytes).substr(0, known.end.head));
    known.all = known.head;
    known.all.Add(std::string_view(bytes).substr(known.end.head));
    Remember(known);
  } else {
    Remember(std::nullopt);
  }
}

// The new log goes into a partial copy beside the log, which then takes
// the log's place; the old log stays whole until then.
void LogFile_t::Replace(const std::function<void(int fd)>& fill) {
  win::PartialCopy_t next;
  // Private whatever the file it replaces allowed.
  if (const int error = next.Make(win::FileSystemPath(m_path), 0600); error != 0) {
    errno = error;
    FileFailure(GLO_HERE, m_path);
  }
  try {
    m_held->Holds(m_file.Get(), next.Fd());
    fill(next.Fd());
    const int error = next.Commit([this] {
      Progressed();
      return true;
    });
    // Renamed, but the folder not synced: the new log is in place all the
    // same, and writing it again would hold its errors twice.
    if (error != 0 && !next.Placed()) {
      errno = error;
      FileFailure(GLO_HERE, m_path);
    }
  } catch (...) {
    m_held->Holds(m_file.Get(), -1);
    throw;
  }
  const win::Handle_t replaced = std::exchange(m_file, win::Handle_t(next.Release()));
  m_held->Holds(m_file.Get(), -1);
}

std::string ReadLogText() {
  const std::wstring& path = GetLogFilePath();
  const win::Handle_t file(::open(win::FileSystemPath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.IsValid() || ::fstat(file.Get(), &st) != 0) FileFailure(GLO_HERE, path);
  if (!S_ISREG(st.st_mode)) throw win::FileError_t(GLO_HERE, path, syserr::kAccessDenied);
  return ReadAll(file.Get(), path);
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
    // Errors of kept files stay in them, for the next log object.
    const auto kept = static_cast<std::ptrdiff_t>(std::min(m_held->keptErrors, m_unwritten.size()));
    KeepUnwritten(m_unwritten.data() + kept, m_unwritten.data() + m_unwritten.size());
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
  m_held->Holds(-1, -1);
  m_file.Close();
  m_held.reset();
}

}  // namespace err
