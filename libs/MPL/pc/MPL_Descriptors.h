// The file descriptors this process has open and may still open, so that
// what keeps files open for speed leaves room for the rest of the program.
// The program raises its soft limit at its start (win::RaiseDescriptorLimit).
//
// The map layer's files are read through one set of open descriptors for
// the whole process (PooledFile_t): a file keeps its path and what it is,
// and a descriptor only while the set has room for it. The set never takes
// more than the soft limit less those open elsewhere and a reserve; the
// least recently used descriptor is closed first, and a file whose
// descriptor was closed is opened again by its path when next read. Maps
// and leaves kept for a trim thus cost what they have read, never
// descriptors, however many there are. A file opened again is the file
// first opened while its device, inode, size and modification time are;
// on FAT and exFAT, whose inode numbers are made up anew once the kernel
// lets an inode go, while its device, size and modification time are, all
// those file systems keep. A file read through a descriptor held since is
// checked the same way after each read. A rewrite in place that keeps the
// size and sets the time back moves the change time, but so do a chmod, an
// access time set and an extended attribute (a backup or indexing tool),
// which change no byte. A change time that moved has the file read again
// where the read at hand read, and where a few samples of earlier reads
// lie: the head (up to 4 KiB) of the first read in each 32nd of the file,
// kept as a digest. The file is the same while those bytes are. A check
// thus costs at most 32 short reads besides the read at hand, once for
// each change of the change time, and a file keeps at most 32 digests
// however much of it is read; it runs outside the set's lock, so other
// files are read meanwhile. A rewrite that changes only bytes outside the
// read at hand and the samples is not told; a sample read again is
// compared with its digest too.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace mpl {

// Descriptors open in this process; -1 when they cannot be counted.
long OpenDescriptors();
// Descriptors left to the rest of the program at that soft limit: 256, or
// half a limit below 512.
std::uint64_t ReservedDescriptors(std::uint64_t softLimit);

// Whether an error number says that a file could not be opened for want of
// descriptors (this process's or the system's).
bool IsOutOfDescriptors(int error);

class PooledFile_t {
 public:
  // What a read found.
  enum Result_t { kRead, kFailed, kChanged, kGone };

  PooledFile_t() = default;
  PooledFile_t(const PooledFile_t&) = delete;
  PooledFile_t& operator=(const PooledFile_t&) = delete;
  ~PooledFile_t();

  // Opens the file read-only and takes what it is; 0, else the error
  // number (an open that failed for want of descriptors after the set gave
  // back what it could is EMFILE or ENFILE). Any earlier file is let go.
  int Open(const std::string& path);
  const struct stat& GetStatus() const { return m_status; }
  // Reads up to count bytes at offset into buffer, opening the file again
  // when its descriptor was closed: kRead with the bytes read (fewer only
  // at the end), kFailed with the error number in *error, kChanged when
  // the path now leads to another file or one of another size or time, or
  // the file read (through a descriptor held or opened again) is no longer
  // as it was first opened, or
  // kGone when it leads to no file any more (the file first opened was
  // deleted, or the disc it lies on taken out).
  Result_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* done, int* error);
  // Gives the descriptor back now; a later read opens the file again.
  void Close();
  // Forgets what the file was: the next open by its path takes what it is
  // then (a disc put back may be a new mount of the same file).
  void Forget() { m_forget = true; }

 private:
  friend class DescriptorPool_t;
  // Whether the file read through fd still holds the samples and, where
  // count > 0, the bytes at offset: 0, -1 when it does not, or the error
  // number of a failed read.
  int Differs(int fd, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) const;
  // Compares a read with the samples it covers whole, and keeps its head as
  // the sample of its stretch of the file when that has none; false when
  // bytes read before read otherwise now.
  bool Sample(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
  std::string m_path;
  struct stat m_status {};
  int m_fd = -1;
  int m_pins = 0;
  bool m_forget = false;
  bool m_keepsInodes = true;  // the file system's inode numbers last
  // The head of a read and a digest of its bytes.
  struct Sample_t {
    std::uint64_t offset;
    std::uint32_t length;
    std::uint64_t digest;
  };
  std::vector<Sample_t> m_samples;  // by offset, at most one a stretch
  std::list<PooledFile_t*>::iterator m_place;  // in the set's order while m_fd >= 0
};

}  // namespace mpl
