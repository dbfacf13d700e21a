// Reads and writes of the image library on POSIX file descriptors.
#include "IMG_FileIO.h"

#include "IMG_BootRecord.h"
#include "IMG_Exception.h"
#include "IMG_FileBuffer.h"
#include "IMG_FileDescriptor.h"
#include "WIN_File.h"
#include "WIN_SiblingTempFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Offsets in an image are 32-bit, so nothing lies at 4 GiB or beyond.
constexpr std::uint64_t kOffsetLimit = 0x100000000ull;

// The -1 makes a second call harmless; closing the old number again could hit a descriptor opened
// since. The result of close is ignored, so a writer whose data matters goes through FinishWriter.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The sum wraps at 32 bits, as do the sums it is added to.
std::uint32_t ByteSum(const IMG_FileBuffer& buffer, std::uint32_t from, std::uint32_t count) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) sum += buffer.Data()[from + i];
  return sum;
}

}  // namespace

IMG_FileIO::IMG_FileIO() = default;

IMG_FileIO::~IMG_FileIO() {
  CloseFd(m_reader);
  CloseFd(m_writer);
}

void IMG_FileIO::OpenReader(const char* path, std::uint32_t blockSize, bool scrambled) {
  if (path == nullptr) IMG_THROW(24);
  // Closing first also zeroes block size and chunk, so a failed open leaves no settings of the
  // earlier file behind.
  CloseReader();
  m_readerPath = path;
  m_reader = ::open(path, O_RDONLY | O_CLOEXEC);
  if (m_reader < 0) IMG_THROW_SYS(9, errno);
  m_readBlockSize = blockSize;
  m_readScrambled = scrambled;
  UpdateChunks();
}

// Without fresh the existing bytes stay and single blocks can be overwritten in place; with it the
// file starts empty.
void IMG_FileIO::OpenWriter(const char* path, std::uint32_t blockSize, bool scrambled, bool fresh) {
  if (path == nullptr) IMG_THROW(24);
  CloseWriter();
  m_writer = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0666);
  if (m_writer < 0) IMG_THROW_SYS(9, errno);
  m_writeBlockSize = blockSize;
  m_writeScrambled = scrambled;
  UpdateChunks();
}

// For plain output such as an extracted file: with block size 0, UpdateChunks computes nothing,
// and Write passes bytes on as they are.
void IMG_FileIO::CreateOutput(const char* path) {
  if (path == nullptr) IMG_THROW(24);
  CloseWriter();
  m_writer = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_writer < 0) IMG_THROW_SYS(9, errno);
  m_writeBlockSize = 0;
  m_writeScrambled = false;
}

// Prepares a new version next to the file at path instead of writing into it; CommitCopy finishes
// the exchange and DropCopy gives it up.
void IMG_FileIO::OpenWriterBeside(const char* path, std::uint32_t blockSize, bool scrambled) {
  if (path == nullptr) IMG_THROW(24);
  CloseWriter();
  DropCopy();
  m_copy = std::make_unique<win::PartialCopy_t>();
  if (const int error = m_copy->Make(path); error != 0) {
    m_copy.reset();
    IMG_THROW_SYS(9, error);
  }
  // The writer has a descriptor of its own on the copy, which it may close
  // while the copy keeps its lock.
  m_writer = ::fcntl(m_copy->Fd(), F_DUPFD_CLOEXEC, 0);
  try {
    if (m_writer < 0) IMG_THROW_SYS(9, errno);
    TakeModeOf(path);
  } catch (const IMG_Exception&) {
    // Without this a half-prepared copy would stay in m_copy, and a later CommitCopy would accept
    // it.
    DropCopy();
    throw;
  }
  m_writeBlockSize = blockSize;
  m_writeScrambled = scrambled;
  UpdateChunks();
}

// The caller chooses the error code to report. Moving the copy into a local empties m_copy even
// when Commit fails, so a second call throws EBADF. The writer is not touched here; FinishWriter
// syncs and closes it.
void IMG_FileIO::CommitCopy(std::int32_t code) {
  if (!m_copy) IMG_THROW_SYS(code, EBADF);
  const std::unique_ptr<win::PartialCopy_t> copy = std::move(m_copy);
  if (const int error = copy->Commit(); error != 0) IMG_THROW_SYS(code, error);
}

void IMG_FileIO::DropCopy() {
  CloseWriter();
  m_copy.reset();
}

void IMG_FileIO::CloseReader() {
  CloseFd(m_reader);
  m_readChunk = 0;
  m_readBlockSize = 0;
  m_readScrambled = false;
}

void IMG_FileIO::CloseWriter() {
  CloseFd(m_writer);
  m_writeChunk = 0;
  m_writeBlockSize = 0;
  m_writeScrambled = false;
}

// Gives the copy the permission bits of the file it stands in for. When path does not exist or is
// no regular file, the copy keeps the mode it was made with.
void IMG_FileIO::TakeModeOf(const char* path) {
  struct stat st {};
  if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(m_writer, st.st_mode & 07777) != 0) {
    IMG_THROW_SYS(9, errno);
  }
}

void IMG_FileIO::FinishWriter() {
  if (m_writer < 0) IMG_THROW_SYS(8, EBADF);
  // On the medium before anything is renamed over an old file; a file that
  // cannot be synced (a device that has no need) is no failure.
  const int synced = ::fsync(m_writer) == 0 || errno == EINVAL ? 0 : errno;
  // With m_writer already at -1, CloseWriter only resets the settings. The descriptor is then
  // closed exactly once, here, where the result can be checked. The sync error was saved earlier
  // because close may change errno.
  const int fd = m_writer;
  m_writer = -1;
  CloseWriter();
  if (::close(fd) != 0) IMG_THROW_SYS(8, errno);
  if (synced != 0) IMG_THROW_SYS(13, synced);
}

// Finds the smallest run of read blocks that fills whole write blocks. Reading 512 and writing
// 2048 gives 4 and 1; reading 2048 and writing 512 gives 1 and 4. Both sizes must be known, so the
// later of the two opens does the work, and the early return avoids dividing by zero.
void IMG_FileIO::UpdateChunks() {
  if (m_readBlockSize == 0 || m_writeBlockSize == 0) return;
  std::uint32_t n = 1;
  while ((std::uint64_t{n} * m_readBlockSize) % m_writeBlockSize != 0) ++n;
  m_readChunk = n;
  m_writeChunk = static_cast<std::uint32_t>(std::uint64_t{n} * m_readBlockSize / m_writeBlockSize);
}

void IMG_FileIO::SeekReader(std::uint64_t offset) {
  if (m_reader < 0) IMG_THROW_SYS(11, EBADF);
  if (offset >= kOffsetLimit) IMG_THROW_SYS(11, EINVAL);
  if (::lseek(m_reader, static_cast<off_t>(offset), SEEK_SET) < 0) IMG_THROW_SYS(11, errno);
}

void IMG_FileIO::SeekWriter(std::uint64_t offset) {
  if (m_writer < 0) IMG_THROW_SYS(11, EBADF);
  if (offset >= kOffsetLimit) IMG_THROW_SYS(11, EINVAL);
  if (::lseek(m_writer, static_cast<off_t>(offset), SEEK_SET) < 0) IMG_THROW_SYS(11, errno);
}

// One read call may deliver less than asked, so it repeats until count is reached or the file
// ends. The end is not an error: the returned number is then smaller, and a caller that needs
// every byte must compare it.
std::uint32_t IMG_FileIO::Read(std::uint8_t* to, std::uint32_t count) {
  if (m_reader < 0) IMG_THROW_SYS(10, EBADF);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(m_reader, to + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) IMG_THROW_SYS(10, errno);
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

void IMG_FileIO::Write(const std::uint8_t* from, std::uint32_t count) {
  if (m_writer < 0) IMG_THROW_SYS(13, EBADF);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(m_writer, from + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing would loop forever, so it is reported as a full device.
    if (n <= 0) IMG_THROW_SYS(13, n < 0 ? errno : ENOSPC);
    done += static_cast<std::uint32_t>(n);
  }
}

std::uint32_t IMG_FileIO::GetFileSize() {
  struct stat st {};
  if (m_reader < 0) IMG_THROW_SYS(33, EBADF);
  if (::fstat(m_reader, &st) != 0) IMG_THROW_SYS(33, errno);
  // Anything from 4 GiB up is refused, since the cast below would drop its upper bits.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) >= kOffsetLimit) IMG_THROW_SYS(33, EFBIG);
  return static_cast<std::uint32_t>(st.st_size);
}

void IMG_FileIO::ReadAt(IMG_FileBuffer& buffer, std::uint64_t offset) {
  // Read may stop early at the end of the file; clearing first keeps bytes of an earlier use from
  // showing up in the rest.
  buffer.Clear();
  SeekReader(offset);
  Read(buffer.Data(), buffer.Size());
  if (m_readScrambled) buffer.Scramble();
}

void IMG_FileIO::ReadAll(IMG_FileBuffer& buffer) {
  buffer.Clear();
  SeekReader(0);
  for (std::uint32_t at = 0; at < buffer.Size();) {
    const std::uint32_t n = Read(buffer.Data() + at, std::min<std::uint32_t>(1024, buffer.Size() - at));
    if (n == 0) break;
    at += n;
  }
  if (m_readScrambled) buffer.Scramble();
}

// Joins the file's blocks in list order, which need not be ascending. Block numbers count from the
// start of the image, so block 5 of 4096 bytes lies at 20480. The last part is cut to the room
// left in the buffer.
void IMG_FileIO::ReadFileData(const IMG_FileDescriptor& file, IMG_FileBuffer& buffer) {
  buffer.Clear();
  std::vector<std::uint32_t> blocks;
  file.GetBlocks(blocks);
  const std::uint32_t bs = file.GetBlockSize();
  std::uint32_t at = 0;
  for (std::uint32_t block : blocks) {
    if (at >= buffer.Size() || bs == 0) break;
    SeekReader(std::uint64_t{block} * bs);
    const std::uint32_t part = std::min(bs, buffer.Size() - at);
    Read(buffer.Data() + at, part);
    // Advances by the wanted length even after a short read, so later blocks keep their places.
    at += part;
  }
  if (m_readScrambled) buffer.Scramble();
}

void IMG_FileIO::ExtractTo(const IMG_FileDescriptor& file) {
  if (file.IsFromDisk()) {
    // Not saved into the image yet: its bytes are still those of the
    // computer's file the reader is open on.
    IMG_FileBuffer buffer(0x10000);
    SeekReader(0);
    for (std::uint32_t left = file.GetSize(); left > 0;) {
      const std::uint32_t part = std::min(left, buffer.Size());
      // The size was taken when the descriptor was made; if the file has become shorter since,
      // this stops with an error instead of writing stale bytes.
      if (Read(buffer.Data(), part) != part) IMG_THROW(7);
      Write(buffer.Data(), part);
      left -= part;
    }
    return;
  }
  const std::uint32_t bs = file.GetBlockSize();
  if (bs == 0) return;
  std::vector<std::uint32_t> blocks;
  file.GetBlocks(blocks);
  const std::uint32_t size = file.GetSize();
  IMG_FileBuffer buffer(bs);
  std::uint32_t written = 0;
  for (std::uint32_t block : blocks) {
    if (written >= size) break;
    SeekReader(std::uint64_t{block} * bs);
    buffer.Clear();
    Read(buffer.Data(), bs);
    if (m_readScrambled) buffer.Scramble();
    // The last block is seldom full: for 5000 bytes in blocks of 4096 the parts are 4096 and 904,
    // and the padding is not written.
    const std::uint32_t part = std::min(bs, size - written);
    Write(buffer.Data(), part);
    written += part;
  }
}

// Writes the source's bytes into the target's blocks and returns the sum of the bytes as written,
// after any scrambling. Source blocks are read from the open reader and target blocks go to the
// open writer, each at its own block size.
std::uint32_t IMG_FileIO::CopyFileData(const IMG_FileDescriptor& source, const IMG_FileDescriptor& target) {
  if (target.IsFromDisk()) return 0;
  std::vector<std::uint32_t> from, to;
  target.GetBlocks(to);
  std::uint32_t sum = 0;
  if (!source.IsFromDisk()) {
    source.GetBlocks(from);
    if (m_readChunk == 0 || m_writeChunk == 0) IMG_THROW(1);
    IMG_FileBuffer buffer(m_writeChunk * m_writeBlockSize);
    // Scrambling is its own inverse, so one pass converts in either direction; when both sides
    // agree the bytes pass unchanged.
    const bool convert = m_writeScrambled != m_readScrambled;
    std::size_t i = 0, j = 0;
    // Each round moves one chunk. Five blocks of 512 into two of 2048: the first round reads four
    // and writes one, the second reads one and writes the other, whose remainder was cleared
    // beforehand.
    while (i < from.size() && j < to.size()) {
      buffer.Clear();
      for (std::uint32_t k = 0; k < m_readChunk && i < from.size(); ++k, ++i) {
        SeekReader(std::uint64_t{from[i]} * m_readBlockSize);
        Read(buffer.Data() + std::uint64_t{k} * m_readBlockSize, m_readBlockSize);
      }
      if (convert) buffer.Scramble();
      for (std::uint32_t k = 0; k < m_writeChunk && j < to.size(); ++k, ++j) {
        SeekWriter(std::uint64_t{to[j]} * m_writeBlockSize);
        Write(buffer.Data() + std::uint64_t{k} * m_writeBlockSize, m_writeBlockSize);
        sum += ByteSum(buffer, k * m_writeBlockSize, m_writeBlockSize);
      }
    }
    return sum;
  }
  if (m_writeBlockSize == 0) IMG_THROW(1);
  IMG_FileBuffer buffer(m_writeBlockSize);
  // The computer's file is read straight through with no seek, so the reader must stand at its
  // first byte. The last, partly filled block is padded with zeros before any scrambling.
  for (std::uint32_t block : to) {
    buffer.Clear();
    Read(buffer.Data(), m_writeBlockSize);
    if (m_writeScrambled) buffer.Scramble();
    SeekWriter(std::uint64_t{block} * m_writeBlockSize);
    Write(buffer.Data(), m_writeBlockSize);
    sum += ByteSum(buffer, 0, m_writeBlockSize);
  }
  return sum;
}

void IMG_FileIO::WriteEmptyBlocks(const std::vector<std::uint32_t>& blocks) {
  if (blocks.empty()) return;
  IMG_FileBuffer buffer(m_writeBlockSize);
  // A new buffer is zeroed, so scrambling it once gives the stored form of an empty block for all
  // of them.
  if (m_writeScrambled) buffer.Scramble();
  for (std::uint32_t block : blocks) {
    SeekWriter(std::uint64_t{block} * m_writeBlockSize);
    Write(buffer.Data(), buffer.Size());
  }
}

// The records go out first, right behind the reserved sectors, and the header at offset 0 follows
// once they are written. Slots up to capacity are filled with empty sectors, so no record of an
// earlier directory remains there to be read as a file.
void IMG_FileIO::WriteDirectory(const IMG_BootRecord& bootRecord, std::uint32_t capacity,
                                const std::vector<IMG_FileDescriptorPtr>& files) {
  const std::uint32_t reserved = bootRecord.GetReservedSectors();
  SeekWriter(std::uint64_t{reserved} << bootRecord.GetSectorExponent());
  IMG_FileBuffer sector(512);
  std::uint32_t written = 0;
  for (const IMG_FileDescriptorPtr& file : files) {
    for (const IMG_RecordPtr& record : file->Records()) {
      std::copy(record->begin(), record->end(), sector.Data());
      if (m_writeScrambled) sector.Scramble();
      Write(sector.Data(), 512);
      ++written;
    }
  }
  IMG_FileBuffer empty(512);
  if (m_writeScrambled) empty.Scramble();
  for (; written < capacity; ++written) Write(empty.Data(), 512);
  SeekWriter(0);
  // The buffer still holds the last record, possibly scrambled, so it is emptied before the header
  // goes in.
  sector.Clear();
  bootRecord.CopyTo(sector);
  if (m_writeScrambled) sector.Scramble();
  Write(sector.Data(), 512);
  for (std::uint32_t i = 1; i < reserved; ++i) Write(empty.Data(), 512);
}
