// Another program writing a file while it is read: an input file whose
// reads go to the file, and which, after a read from a given offset on, has
// the file written one way or another (in place with the same size, cut,
// grown), with no timing involved.
#pragma once

#include "WIN_InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tst {

// Writes the bytes over the start of the file, and sets its write time back
// to what it was: a save of the same size within one tick of a coarse file
// system clock leaves no other trace in the size or the write time.
inline void WriteInPlace(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat before {};
  ::fstat(fd, &before);
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), 0);
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ::futimens(fd, times);
  ::close(fd);
}

// Waits for the coarse clock the kernel stamps files with to pass the
// file's change time, at most one tick, so that a change made next shows in
// it on a kernel that stamps no finer.
inline void PassChangeTime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  timespec now{};
  do {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec < st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec));
}

// Changes of a file's metadata alone, as a backup or indexing tool makes
// them: its mode (the group's write bit turned over), its access time, an
// extended attribute of the user's. Each moves the change time and no byte;
// false with errno where the file system refuses it (one without extended
// attributes of users).
inline bool ChangeMode(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) ^ S_IWGRP) == 0;
}

inline bool SetAccessTime(const std::filesystem::path& path) {
  const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

inline bool SetAttribute(const std::filesystem::path& path) {
  // A value of its own each time: one set again as it was changes nothing.
  static std::atomic<unsigned> s_times{0};
  const std::string value = std::to_string(++s_times);
  return ::setxattr(path.c_str(), "user.daviza.seen", value.data(), value.size(), 0) == 0;
}

inline void CutTo(const std::filesystem::path& path, std::uint64_t size) {
  [[maybe_unused]] const int cut = ::truncate(path.c_str(), static_cast<off_t>(size));
}

inline void Append(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

// Reads the file it opened; the first read from offset "from" on is
// followed by the change, once: from 0, after the first read; from the
// file's size, after the read that found its end.
class ChangingInput_t : public win::InputHandle_t {
 public:
  ChangingInput_t(const std::wstring& path, std::uint64_t maxBytes, std::uint64_t from, std::function<void()> change)
      : win::InputHandle_t(path, maxBytes), m_from(from), m_change(std::move(change)) {}

  std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const override {
    const std::size_t n = win::InputHandle_t::ReadAt(buffer, count, offset);
    std::function<void()> change;
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      if (offset >= m_from && m_change) change = std::exchange(m_change, nullptr);
    }
    if (change) change();
    return n;
  }
  // Whether the change was made.
  bool HasChangedTheFile() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_change;
  }

 private:
  std::uint64_t m_from;
  mutable std::mutex m_mutex;
  mutable std::function<void()> m_change;
};

}  // namespace tst
