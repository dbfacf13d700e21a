// Files that come from outside (point files, bitmaps, sounds, pictures, XML
// documents): opened without ever waiting on a pipe or a device, taken only
// when they are regular files, and read to a bound.
#pragma once

#include "WIN_Handle.h"

#include <cstdint>
#include <string>

namespace win {

// A handle for reading the file. Throws FileError_t when it cannot be
// opened, when it is anything but a regular file (a folder, pipe, device or
// socket, also behind a symbolic link), or when it holds more than maxBytes.
Handle_t OpenInputFile(const std::wstring& path, std::uint64_t maxBytes);

// The whole file, opened as above; never more than maxBytes are read, and a
// file that grows past them while being read throws FileError_t too.
std::string ReadInputFile(const std::wstring& path, std::uint64_t maxBytes);

// Reads up to count bytes, fewer only at the end of the file.
std::size_t ReadInputBytes(const Handle_t& file, void* buffer, std::size_t count, const std::wstring& path);
// The same from the given offset on, leaving the handle's own position as it
// is: readers of one open file each keep their own place in it.
std::size_t ReadInputBytesAt(const Handle_t& file, void* buffer, std::size_t count, std::uint64_t offset,
                             const std::wstring& path);

// What tells a file's content changed in place: its size and the time of
// its last write.
struct FileVersion_t {
  std::uint64_t size = 0;
  std::int64_t writeTimeNs = 0;
  bool operator==(const FileVersion_t& other) const {
    return size == other.size && writeTimeNs == other.writeTimeNs;
  }
};
// Throws FileError_t when the handle cannot be asked.
FileVersion_t GetFileVersion(const Handle_t& file, const std::wstring& path);

}  // namespace win
