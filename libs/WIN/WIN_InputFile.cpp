#include "WIN_InputFile.h"

#include "WIN_Error.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Reads until count bytes or the end, through read(p, n, done) for each piece.
template <class Read_t>
std::size_t ReadWhole(void* buffer, std::size_t count, const std::wstring& path, Read_t read) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = read(p + done, count - done, done);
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

std::size_t ReadInputBytes(const Handle_t& file, void* buffer, std::size_t count, const std::wstring& path) {
  return ReadWhole(buffer, count, path,
                   [&](char* p, std::size_t n, std::size_t) { return ::read(file.Get(), p, n); });
}

std::size_t ReadInputBytesAt(const Handle_t& file, void* buffer, std::size_t count, std::uint64_t offset,
                             const std::wstring& path) {
  return ReadWhole(buffer, count, path, [&](char* p, std::size_t n, std::size_t done) {
    return ::pread(file.Get(), p, n, static_cast<off_t>(offset + done));
  });
}

FileVersion_t GetFileVersion(const Handle_t& file, const std::wstring& path) {
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, path);
  }
  FileVersion_t version;
  version.size = static_cast<std::uint64_t>(st.st_size);
  version.writeTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return version;
}

std::string ReadInputFile(const std::wstring& path, std::uint64_t maxBytes) {
  const Handle_t file = OpenInputFile(path, maxBytes);
  struct stat st {};
  ::fstat(file.Get(), &st);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  bytes.resize(ReadInputBytes(file, bytes.data(), bytes.size(), path));
  // A file that grew since its size was taken is read on, to the bound.
  char block[65536];
  for (;;) {
    const std::size_t n = ReadInputBytes(file, block, sizeof block, path);
    if (n == 0) return bytes;
    if (bytes.size() + n > maxBytes) throw FileError_t(GLO_HERE, path, syserr::kInvalidData);
    bytes.append(block, n);
  }
}

}  // namespace win
