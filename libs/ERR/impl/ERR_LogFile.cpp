#include "ERR_LogFile.h"

#include "GLO_WinError.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "WIN_SiblingTempFile.h"
#include "XML_Bounds.h"
#include "XML_Exception.h"
#include "XML_OStream.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace err {

namespace {

const wchar_t kFolderName[] = L"Daviza Error Reporting";
const wchar_t kFileName[] = L"ErrorReport.xml";
// Beside the log, a log that could not be read here: "ErrorReport" and this.
const char kKeptEnd[] = "-kept-XXXXXX.xml";
constexpr int kKeptSuffixLength = 4;  // ".xml"

// The most bytes the log is written with, at most half of what a document
// read as a tree may hold (XML_Bounds.h): the next report reads the log
// whole however its own error is written. Past it the log as it is, with
// every error it holds, is kept beside, and the error begins a new log.
constexpr std::size_t kMostLogBytes = xml::kMaxTreeDocumentBytes / 2;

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

// The read-only state of a file is the owner's missing write permission.
void MakeWritableIfReadOnly(const std::wstring& path) {
  const std::string p = win::FileSystemPath(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !IsOwnRegularFile(st) || (st.st_mode & S_IWUSR)) return;
  // A file that stays read-only fails at the open that follows, which says why.
  [[maybe_unused]] const int changed =
      ::fchmodat(AT_FDCWD, p.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
}

// Opens the log for reading and writing without following a link; creates
// it when missing. Only a regular file is accepted.
int OpenLog(const std::wstring& path) {
  const std::string p = win::FileSystemPath(path);
  int fd = ::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) FileFailure(GLO_HERE, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw win::FileError_t(GLO_HERE, path, syserr::kAccessDenied);
  }
  return fd;
}

// One log object at a time, in this process and in others.
void LockLog(int fd, const std::wstring& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) throw win::FileError_t(GLO_HERE, path, syserr::kSharingViolation);
  FileFailure(GLO_HERE, path);
}

std::string ReadAll(int fd, const std::wstring& path) {
  std::string bytes;
  if (::lseek(fd, 0, SEEK_SET) != 0) FileFailure(GLO_HERE, path);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FileFailure(GLO_HERE, path);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

void WriteAll(int fd, const std::string& bytes, const std::wstring& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FileFailure(GLO_HERE, path);
    done += static_cast<std::size_t>(n);
  }
}

std::uint64_t SizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string Serialise(const ae1::ErrorReport_t& document) {
  xml::OStringStream_t stream;
  document.WriteDocument(stream);
  return stream.GetString();
}

}  // namespace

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
  MakeWritableIfReadOnly(m_path);
  m_file = OpenLog(m_path);
  LockLog(m_file.Get(), m_path);
  Load();
}

void LogFile_t::Load() {
  const std::string bytes = ReadAll(m_file.Get(), m_path);
  if (bytes.empty()) return;
  try {
    const xml::IStringStream_t stream(bytes, ae1::GetSchemaMap(ae1::kSchemaResourceId));
    glo::Optional_t<int> codePage;
    const xml::WildcardPtr_t root = stream.Read(codePage);
    if (root.Is<ae1::ErrorReport_t>()) {
      m_document.Reset(new ae1::ErrorReport_t(root.As<ae1::ErrorReport_t>()));
      return;
    }
  } catch (const xml::RefusedDocument_t&) {
    // XML as far as it was read, but past a bound of the read (larger than
    // a tree is read, say, as a log of every error written before logs
    // were held to kMostLogBytes): no damage of its own, so it is kept.
    KeepAside();
    return;
  } catch (const xml::Exception_t&) {
  }
  Reset();
}

// Moves the log, as it is, to a name of its own beside it, and begins a new
// one; only the file this object holds, and only a regular file of this
// user's.
void LogFile_t::KeepAside() {
  const std::string path = win::FileSystemPath(m_path);
  struct stat held {};
  if (::fstat(m_file.Get(), &held) != 0) FileFailure(GLO_HERE, m_path);
  if (!IsOwnRegularFile(held)) throw win::FileError_t(GLO_HERE, m_path, syserr::kAccessDenied);
  if (!NamesHeldFile(path, held)) throw win::FileError_t(GLO_HERE, m_path, syserr::kSharingViolation);
  std::string kept = path.substr(0, path.rfind('.')) + kKeptEnd;
  const int fd = ::mkostemps(kept.data(), kKeptSuffixLength, O_CLOEXEC);
  if (fd < 0) FileFailure(GLO_HERE, m_path);
  ::close(fd);
  if (!win::RenameIntoPlace(path, kept)) {
    const int error = errno;
    // The empty file made for the name goes, unless the log took its place
    // before the folder's sync failed.
    if (!NamesHeldFile(kept, held)) ::unlink(kept.c_str());
    errno = error;
    FileFailure(GLO_HERE, m_path);
  }
  m_document.Reset();
  m_dirty = false;
  m_file = OpenLog(m_path);
  LockLog(m_file.Get(), m_path);
}

// Drops a damaged or foreign document with the file's content, but only in
// a regular file of this user's: nothing else is ever emptied.
void LogFile_t::Reset() {
  m_document.Reset();
  m_dirty = false;
  struct stat st {};
  if (::fstat(m_file.Get(), &st) != 0) FileFailure(GLO_HERE, m_path);
  if (!IsOwnRegularFile(st)) throw win::FileError_t(GLO_HERE, m_path, syserr::kAccessDenied);
  if (::ftruncate(m_file.Get(), 0) != 0) FileFailure(GLO_HERE, m_path);
}

void LogFile_t::Append(const ClientError_t& error) {
  xml::Vector_t<ae1::Error_t> errors;
  if (m_document.Get()) errors = m_document->Error;
  errors.push_back(error.GetError());
  SetErrors(std::move(errors));
}

void LogFile_t::SetErrors(xml::Vector_t<ae1::Error_t> errors) {
  GLO_ASSERT(!errors.empty());
  // What an earlier failed write left unwritten.
  const std::string unwritten = m_dirty && m_document.Get() ? Serialise(*m_document) : std::string();
  m_document.Reset(new ae1::ErrorReport_t(errors));
  std::string bytes = Serialise(*m_document);
  if (bytes.size() > kMostLogBytes && errors.size() > 1) {
    // No error is ever dropped: the earlier ones, written whole first
    // should an earlier write have failed, stay in the kept log.
    if (!unwritten.empty()) Write(unwritten);
    KeepAside();
    errors.erase(errors.begin(), errors.end() - 1);
    m_document.Reset(new ae1::ErrorReport_t(errors));
    bytes = Serialise(*m_document);
  }
  m_dirty = true;
  Write(bytes);
}

void LogFile_t::Write() {
  if (m_document.Get()) Write(Serialise(*m_document));
}

// The new text goes into a locked temporary file beside the log, which then
// takes the log's place; the old log stays whole until then.
void LogFile_t::Write(const std::string& bytes) {
  std::string pattern = win::FileSystemPath(m_path) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) FileFailure(GLO_HERE, m_path);
  win::Handle_t next(fd);
  try {
    // mkostemp made it 0600: the log stays private whatever the file it replaces allowed.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) FileFailure(GLO_HERE, m_path);
    WriteAll(fd, bytes, m_path);
    if (::fsync(fd) != 0) FileFailure(GLO_HERE, m_path);
    if (!win::RenameIntoPlace(pattern, win::FileSystemPath(m_path))) FileFailure(GLO_HERE, m_path);
  } catch (...) {
    ::unlink(pattern.c_str());
    throw;
  }
  m_file = std::move(next);
  m_dirty = false;
}

std::string LogFile_t::GetText() const { return m_document.Get() ? Serialise(*m_document) : std::string(); }

LogFile_t::~LogFile_t() {
  try {
    if (m_dirty) Write();
  } catch (...) {
  }
  m_document.Reset();
  if (!m_file.IsValid()) return;
  try {
    if (SizeOf(m_file.Get()) == 0) {
      // Only the file this object holds, should the name point elsewhere by now.
      struct stat held {};
      const std::string p = win::FileSystemPath(m_path);
      if (::fstat(m_file.Get(), &held) == 0 && NamesHeldFile(p, held)) ::unlink(p.c_str());
    }
  } catch (...) {
  }
  m_file.Close();
}

}  // namespace err
