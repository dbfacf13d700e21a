// Files that come from outside (point files, bitmaps, sounds, pictures, XML
// documents): opened without ever waiting on a pipe or a device, taken only
// when they are regular files, and read to a bound.
#pragma once

#include "GLO_NonCopyable.h"
#include "WIN_Handle.h"
#include "WIN_SmartTempFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace win {

// A handle for reading the file. Throws FileError_t when it cannot be
// opened, when it is anything but a regular file (a folder, pipe, device or
// socket, also behind a symbolic link), or when it holds more than maxBytes.
Handle_t OpenInputFile(const std::wstring& path, std::uint64_t maxBytes);

// An input file held open while it is read, which tells whether another
// program wrote it meanwhile: the bytes read from it are then of two
// versions (or of one cut short), and nothing read counts. Every reader of
// the file reads this one open file, each from its own place in it, so a
// file saved anew under its name is not read: what was opened is.
class InputHandle_t : private glo::NonCopyable_t {
 public:
  // Opens as OpenInputFile does, and notes the file as it is now.
  InputHandle_t(const std::wstring& path, std::uint64_t maxBytes);
  virtual ~InputHandle_t();

  const std::wstring& GetPath() const { return m_path; }
  // The size when it was opened.
  std::uint64_t GetSize() const { return m_opened.size; }

  // Reads up to count bytes from the offset on, fewer only at the end of the
  // file. Throws FileError_t. Callable from several threads at once.
  virtual std::size_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const;

  // Whether the file was written, cut or grown since it was opened. Asked
  // once the last byte was read, false means every byte read came from the
  // version that was opened. A file renamed away, replaced under its name or
  // given other rights is not changed: what was read is whole. A file that
  // cannot be asked counts as changed; once true, it stays true.
  bool HasChanged() const;
  // Whether the path names this very file (another program may have put
  // another file in its place): for a reader that opens it by its name.
  bool IsAt(const std::wstring& path) const;

 private:
  // What tells the content changed, as the file system has it.
  struct State_t {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t writeTimeNs = 0;
  };
  static bool GetState(const Handle_t& file, State_t& state);

  std::wstring m_path;
  Handle_t m_file;
  Handle_t m_watch;  // the system's notes of writes to the file, when it keeps them
  State_t m_opened;
  mutable std::atomic<bool> m_changed{false};
};

// The whole file, opened as above (so never more than maxBytes). A file
// written, cut or grown while it is read throws FileError_t with code
// kSharingViolation.
std::string ReadInputFile(const std::wstring& path, std::uint64_t maxBytes);
std::string ReadInputFile(const InputHandle_t& file);

// A copy of the whole file in the product's private temporary folder, for a
// reader that takes it at its own pace (a picture or a sound put into a POI
// file): nothing else writes there. Throws FileError_t as ReadInputFile
// does, and win::Error_t when the copy cannot be written; no copy stays.
std::unique_ptr<SmartTempFile_t> CopyInputFile(const InputHandle_t& file);

}  // namespace win
