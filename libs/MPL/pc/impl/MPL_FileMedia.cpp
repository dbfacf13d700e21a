#include "MPL_FileMedia.h"

#include "GLO_Exception.h"
#include "GLO_WinError.h"
#include "MPL_Descriptors.h"
#include "MPL_Exception.h"
#include "WIN_Error.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "syserr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace mpl {

namespace {
constexpr std::uint32_t kTooLargeText = 4603;
}  // namespace

FileMedia_t::FileMedia_t(const std::wstring& path, bool readOnly, const std::wstring& promptText,
                         const thr::Event_t& terminate)
    : FileMedia_t(Params_t{path, readOnly, promptText,
                           glo::AutoPtr_t<dsk::MediaPrompterIntf_t>(new dsk::MediaPrompter_t()), terminate}) {}

FileMedia_t::FileMedia_t(Params_t params)
    : m_path(std::move(params.path)),
      m_terminate(params.terminate),
      m_resolver(std::move(params.promptText), std::move(params.prompter), params.terminate),
      m_readOnly(params.readOnly) {
  Open();
}

FileMedia_t::~FileMedia_t() {
  if (m_fd >= 0) ::close(m_fd);
}

void FileMedia_t::PollTerminate() const {
  if (m_terminate.Wait(0)) throw glo::Terminate_t(GLO_HERE);
}

void FileMedia_t::GiveUpOrRetry() {
  m_sizeKnown = false;  // a medium found again may not be the one lost
  if (m_resolver.Resolve(m_path)) throw win::FileNotFound_t(GLO_HERE, m_path);
}

void FileMedia_t::Open() {
  const std::string path = win::FileSystemPath(m_path);
  if (!m_readOnly) {
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const int err = errno;
    PollTerminate();
    if (m_fd < 0) throw win::FileError_t(GLO_HERE, m_path, syserr::FromErrno(err));
    return;
  }
  for (;;) {
    const int err = m_pooled.Open(path);
    PollTerminate();
    if (err == 0) {
      m_resolver.ClearPrompted();
      return;
    }
    // The file is there; no disc the user could insert would help.
    if (IsOutOfDescriptors(err)) throw OutOfDescriptors_t(GLO_HERE, m_path);
    GiveUpOrRetry();
  }
}

std::uint64_t FileMedia_t::GetSize() {
  if (!m_sizeKnown) {
    struct stat st {};
    if (m_readOnly) {
      // As the file was when last opened (the constructor opened it); a
      // file opened again is checked to be of that size still.
      st = m_pooled.GetStatus();
    } else {
      while (::fstat(m_fd, &st) != 0) GiveUpOrRetry();
    }
    m_resolver.ClearPrompted();
    m_size = static_cast<std::uint64_t>(st.st_size);
    m_sizeKnown = true;
  }
  if (m_size > 0xFFFFFFFFull) {
    throw glo::OutOfRange_t(GLO_HERE, win::ResString_t(kTooLargeText, GLO_HERE).Format(m_path, GLO_HERE));
  }
  return m_size;
}

void FileMedia_t::Write(const void* bytes, std::uint32_t count) {
  GLO_ASSERT(!m_readOnly);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(m_fd, p + done, count - done, static_cast<off_t>(m_position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw win::FileError_t(GLO_HERE, m_path, syserr::FromErrno(errno));
    // No progress means the disk is full: the image would be cut short.
    if (n == 0) throw win::FileError_t(GLO_HERE, m_path, syserr::kDiskFull);
    done += static_cast<std::uint32_t>(n);
  }
  m_position += done;
  m_size = std::max(m_size, m_position);
  PollTerminate();
}

std::uint32_t FileMedia_t::Read(void* buffer, std::uint32_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  if (m_readOnly) {
    for (;;) {
      std::size_t done = 0;
      int err = 0;
      const PooledFile_t::Result_t result = m_pooled.ReadAt(m_position, p, count, &done, &err);
      PollTerminate();
      if (result == PooledFile_t::kRead) {
        m_resolver.ClearPrompted();
        m_position += done;
        return static_cast<std::uint32_t>(done);
      }
      if (result == PooledFile_t::kChanged) throw FileChanged_t(GLO_HERE, m_path);
      // The file is there; no disc the user could insert would help.
      if (IsOutOfDescriptors(err)) throw OutOfDescriptors_t(GLO_HERE, m_path);
      // A medium found again is opened anew and taken as it is then.
      m_pooled.Close();
      m_pooled.Forget();
      // A file gone that no disc put back brings again was there when first
      // opened: deleted while it was read, not missing.
      if (result == PooledFile_t::kGone) {
        m_sizeKnown = false;
        if (m_resolver.Resolve(m_path)) throw FileChanged_t(GLO_HERE, m_path);
        continue;
      }
      GiveUpOrRetry();
    }
  }
  for (;;) {
    std::uint32_t done = 0;
    bool failed = false;
    while (done < count) {
      const ssize_t n = ::pread(m_fd, p + done, count - done, static_cast<off_t>(m_position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;  // the end of the file
      done += static_cast<std::uint32_t>(n);
    }
    PollTerminate();
    if (!failed) {
      m_resolver.ClearPrompted();
      m_position += done;
      return done;
    }
    GiveUpOrRetry();
  }
}

void FileMedia_t::Close() {
  if (m_readOnly) {
    m_pooled.Close();
    return;
  }
  if (m_fd < 0) return;
  const int fd = std::exchange(m_fd, -1);
  // The descriptor is gone after EINTR too.
  if (::close(fd) != 0 && errno != EINTR) throw win::FileError_t(GLO_HERE, m_path, syserr::FromErrno(errno));
}

void FileMedia_t::Seek(std::uint64_t offset) {
  // The position is ours; a seek cannot fail on a file that is open.
  PollTerminate();
  m_resolver.ClearPrompted();
  m_position = offset;
}

}  // namespace mpl
