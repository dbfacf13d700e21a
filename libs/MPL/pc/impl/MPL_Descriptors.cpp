#include "MPL_Descriptors.h"
#include "MPL_DescriptorsTesting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace mpl {

long OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the listing's own
}

namespace {

// The soft limit, an unlimited process held to what a table of this size
// can use; 0 when it cannot be asked.
std::uint64_t SoftLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return std::min<std::uint64_t>(limit.rlim_cur, std::uint64_t{1} << 20);
}

}  // namespace

std::uint64_t ReservedDescriptors(std::uint64_t softLimit) { return std::min<std::uint64_t>(256, softLimit / 2); }

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

namespace {

// statfs's f_type of vfat and msdos, and of exfat.
constexpr long kFatMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

long (*g_fileSystemType)(int fd) = nullptr;
void (*g_reread)(std::uint64_t offset, std::size_t count) = nullptr;

// How many samples a file keeps at most, and how much of a read each holds.
constexpr std::size_t kSamples = 32;
constexpr std::size_t kSampleBytes = 4096;

long FileSystemType(int fd) {
  if (g_fileSystemType) return g_fileSystemType(fd);
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether b is still the file a was taken of (see PooledFile_t), its bytes
// aside.
bool SameFile(const struct stat& a, const struct stat& b, bool keepsInodes) {
  if (a.st_dev != b.st_dev || a.st_size != b.st_size || !SameTime(a.st_mtim, b.st_mtim)) return false;
  return !keepsInodes || a.st_ino == b.st_ino;
}

// Whether the same file may hold other bytes now: its change time moved,
// which a write in place moves whatever times it sets after, and so does
// any change of its metadata alone. FAT's change time is no more than its
// modification time.
bool ChangeTimeMoved(const struct stat& a, const struct stat& b, bool keepsInodes) {
  return keepsInodes && !SameTime(a.st_ctim, b.st_ctim);
}

// A digest of bytes read, eight at a time: what a file held where it was
// read, without keeping its bytes.
std::uint64_t Digest(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p + i, size - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

// Reads up to count bytes at offset (fewer only at the end of the file);
// false with errno set on a failure.
bool ReadFully(int fd, std::uint64_t offset, std::uint8_t* bytes, std::size_t count, std::size_t* done) {
  *done = 0;
  while (*done < count) {
    const ssize_t got = ::pread(fd, bytes + *done, count - *done, static_cast<off_t>(offset + *done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // the end of the file
    *done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

void SetFileSystemTypeForTests(long (*type)(int fd)) { g_fileSystemType = type; }
void SetRereadHookForTests(void (*hook)(std::uint64_t offset, std::size_t count)) { g_reread = hook; }

// The one set of descriptors of the pooled files, most recently used first.
// A file being read is pinned and keeps its descriptor.
class DescriptorPool_t {
 public:
  static DescriptorPool_t& Instance() {
    static DescriptorPool_t* pool = new DescriptorPool_t();  // outlives the files of static objects
    return *pool;
  }

  // The file's descriptor, opened (and checked) when it has none, pinned
  // and most recent; -1 with the error number, -2 when the path leads to
  // another file now, or -3 to none.
  int Pin(PooledFile_t& file, int* error) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (file.m_fd < 0) {
      const int fd = Attach(file, !file.m_forget, error);
      if (fd < 0) return fd;
      file.m_forget = false;
    } else {
      m_order.splice(m_order.begin(), m_order, file.m_place);
    }
    ++file.m_pins;
    return file.m_fd;
  }

  void Unpin(PooledFile_t& file) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    --file.m_pins;
  }

  // The file found as it was but for its metadata: the change time it has now.
  void Took(PooledFile_t& file, const struct stat& st) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    file.m_status = st;
  }

  // Opens the file's path for the first time: 0 or the error number.
  int OpenNew(PooledFile_t& file) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    int error = 0;
    return Attach(file, false, &error) < 0 ? error : 0;
  }

  void Close(PooledFile_t& file) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (file.m_fd >= 0) Drop(file);
  }

  std::size_t Held() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.size();
  }
  std::uint64_t Opens() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
  }

 private:
  // How many descriptors the set may hold: the soft limit less those open
  // elsewhere and the reserve. Those open elsewhere are counted again only
  // after as many opens as the last count found descriptors open (and at
  // least a few), or at once after an open that found none free: a count
  // reads the process's whole table, which holds the set's thousands at a
  // raised limit, and counted every few opens it made a trim's cost grow
  // with the square of its files.
  std::size_t Capacity() {
    if (m_others < 0 || m_sinceCount >= std::max<std::uint64_t>(kOpensPerCount, m_counted)) {
      m_sinceCount = 0;
      const long open = OpenDescriptors();
      m_counted = open < 0 ? 0 : static_cast<std::uint64_t>(open);
      m_others = open < 0 ? -1 : std::max<long>(open - static_cast<long>(m_order.size()), 0);
    }
    ++m_sinceCount;
    const std::uint64_t soft = SoftLimit();
    // Uncounted, the set holds nothing beyond the files being read.
    if (m_others < 0) return 0;
    const std::uint64_t used = static_cast<std::uint64_t>(m_others) + ReservedDescriptors(soft);
    return used < soft ? static_cast<std::size_t>(soft - used) : 0;
  }

  // Closes the least recently used descriptor that is not being read;
  // false when there is none.
  bool CloseOldest() {
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
      if ((*it)->m_pins == 0) {
        Drop(**it);
        return true;
      }
    }
    return false;
  }

  // An open within the set's room; where the process is out of descriptors
  // all the same (another part of it took them), the set gives back its
  // own until the open succeeds or it has none left to give.
  int OpenRoomy(const std::string& path, int* error) {
    const std::size_t capacity = Capacity();
    while (m_order.size() >= std::max<std::size_t>(capacity, 1) && CloseOldest()) {
    }
    for (;;) {
      // A pipe or a device may wait for a peer on its open: without blocking
      // it returns at once, and its readers refuse what is no regular file.
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        ++m_opens;
        return fd;
      }
      *error = errno;
      if (*error == EINTR) continue;
      if (!IsOutOfDescriptors(*error)) return -1;
      m_others = -1;  // counted again on the next open
      if (!CloseOldest()) return -1;
    }
  }

  // Opens the file's path into the set and takes what it is, when checked
  // only if it is what it was: the descriptor, -1 with the error number, -2
  // when the path leads to another file now, or -3 to none.
  int Attach(PooledFile_t& file, bool check, int* error) {
    const int fd = OpenRoomy(file.m_path, error);
    if (fd < 0) return check && (*error == ENOENT || *error == ENOTDIR) ? -3 : -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      *error = errno;
      ::close(fd);
      return -1;
    }
    if (check && !SameFile(st, file.m_status, file.m_keepsInodes)) {
      ::close(fd);
      return -2;
    }
    // A change time that moved is the read's to check, outside the lock;
    // until then the file keeps the status last found sound.
    if (!check) {
      const long type = FileSystemType(fd);
      file.m_keepsInodes = type != kFatMagic && type != kExfatMagic;
      file.m_samples.clear();
      file.m_status = st;
    }
    Add(file, fd);
    return fd;
  }

  void Add(PooledFile_t& file, int fd) {
    file.m_fd = fd;
    m_order.push_front(&file);
    file.m_place = m_order.begin();
  }

  void Drop(PooledFile_t& file) {
    ::close(file.m_fd);
    file.m_fd = -1;
    m_order.erase(file.m_place);
  }

  static constexpr std::uint32_t kOpensPerCount = 32;
  std::mutex m_mutex;
  std::list<PooledFile_t*> m_order;
  std::uint64_t m_opens = 0;
  long m_others = -1;
  std::uint64_t m_counted = 0;  // descriptors open at the last count
  std::uint64_t m_sinceCount = 0;
};

PooledFile_t::~PooledFile_t() { Close(); }

int PooledFile_t::Open(const std::string& path) {
  Close();
  m_path = path;
  m_forget = false;
  m_samples.clear();
  const int error = DescriptorPool_t::Instance().OpenNew(*this);
  if (error != 0) m_path.clear();
  return error;
}

PooledFile_t::Result_t PooledFile_t::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done,
                                            int* error) {
  *done = 0;
  DescriptorPool_t& pool = DescriptorPool_t::Instance();
  const int fd = pool.Pin(*this, error);
  if (fd == -2) return kChanged;
  if (fd == -3) return kGone;
  if (fd < 0) return kFailed;
  Result_t result = kRead;
  if (!ReadFully(fd, offset, static_cast<std::uint8_t*>(buffer), count, done)) {
    *error = errno;
    result = kFailed;
  }
  // A descriptor held since the file was first read still reads whatever
  // the file holds now: one rewritten in place meanwhile (cp -p) would be
  // read on as if it were the same. Asked after the read, so that a change
  // made while it read is seen too.
  struct stat now {};
  if (result == kRead && ::fstat(fd, &now) != 0) {
    *error = errno;
    result = kFailed;
  } else if (result == kRead) {
    if (!SameFile(now, m_status, m_keepsInodes)) {
      result = kChanged;
    } else if (ChangeTimeMoved(m_status, now, m_keepsInodes)) {
      // Read again after the change time was taken: a change made since
      // moves it once more, and is looked at on the next read. The file is
      // pinned, not locked: other files are read meanwhile.
      const int differs = Differs(fd, offset, static_cast<const std::uint8_t*>(buffer), *done);
      if (differs > 0) {
        *error = differs;
        result = kFailed;
      } else if (differs < 0) {
        result = kChanged;
      } else {
        pool.Took(*this, now);
      }
    }
    if (result == kRead && !Sample(offset, static_cast<const std::uint8_t*>(buffer), *done)) result = kChanged;
    if (result != kRead) *done = 0;
  }
  pool.Unpin(*this);
  return result;
}

int PooledFile_t::Differs(int fd, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) const {
  std::uint8_t again[kSampleBytes];
  std::size_t got = 0;
  for (std::size_t at = 0; at < count; at += got) {
    const std::size_t take = std::min(count - at, sizeof again);
    if (g_reread) g_reread(offset + at, take);
    if (!ReadFully(fd, offset + at, again, take, &got)) return errno;
    if (got != take || std::memcmp(again, bytes + at, take) != 0) return -1;
  }
  for (const Sample_t& sample : m_samples) {
    if (g_reread) g_reread(sample.offset, sample.length);
    if (!ReadFully(fd, sample.offset, again, sample.length, &got)) return errno;
    if (got != sample.length || Digest(again, got) != sample.digest) return -1;
  }
  return 0;
}

bool PooledFile_t::Sample(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return true;
  const auto first = std::lower_bound(m_samples.begin(), m_samples.end(), offset,
                                      [](const Sample_t& s, std::uint64_t at) { return s.offset < at; });
  for (auto it = first; it != m_samples.end() && it->offset - offset < count; ++it) {
    if (it->offset - offset + it->length <= count && Digest(bytes + (it->offset - offset), it->length) != it->digest) {
      return false;
    }
  }
  // The stretches part the file as it was first opened; its size stays.
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(m_status.st_size, 1));
  const std::uint64_t stretch = (size + kSamples - 1) / kSamples;
  const std::uint64_t mine = offset / stretch;
  if (first != m_samples.end() && first->offset / stretch == mine) return true;
  if (first != m_samples.begin() && std::prev(first)->offset / stretch == mine) return true;
  if (m_samples.size() >= kSamples) return true;
  const std::size_t length = std::min(count, kSampleBytes);
  m_samples.insert(first, Sample_t{offset, static_cast<std::uint32_t>(length), Digest(bytes, length)});
  return true;
}

void PooledFile_t::Close() { DescriptorPool_t::Instance().Close(*this); }

std::size_t PooledDescriptors() { return DescriptorPool_t::Instance().Held(); }
std::uint64_t PooledOpens() { return DescriptorPool_t::Instance().Opens(); }

}  // namespace mpl
