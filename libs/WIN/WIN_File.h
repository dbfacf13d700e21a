// A file opened with explicit access and creation rules, for bitmap files,
// the volume flush and the error log.
#pragma once

#include "GLO_NonCopyable.h"
#include "WIN_Handle.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace win {

enum : std::uint32_t {
  GENERIC_READ = 0x80000000,
  GENERIC_WRITE = 0x40000000,
};

enum : std::uint32_t {
  CREATE_NEW = 1,
  CREATE_ALWAYS = 2,
  OPEN_EXISTING = 3,
  OPEN_ALWAYS = 4,
  TRUNCATE_EXISTING = 5,
};

enum : std::uint32_t {
  FILE_SHARE_READ = 0x1,
  FILE_SHARE_WRITE = 0x2,
  FILE_SHARE_DELETE = 0x4,
  FILE_ATTRIBUTE_NORMAL = 0x80,
};

// The mode a file the user is handed gets: 0666 less the process's umask
// (files made with mkstemp start private, 0600).
std::uint32_t UsualFileMode();

class File_t : private glo::NonCopyable_t {
 public:
  // Sharing and attribute flags have no effect on this platform; they are
  // kept so callers state their intent as before.
  File_t(const std::wstring& path, std::uint32_t desiredAccess, std::uint32_t creationDisposition,
         std::uint32_t flagsAndAttributes = FILE_ATTRIBUTE_NORMAL, std::uint32_t shareMode = 0);
  ~File_t();

  std::uint64_t GetSize() const;
  // Short counts are not errors at this level.
  std::size_t Read(void* buffer, std::size_t count);
  std::size_t Write(const void* buffer, std::size_t count);
  void Flush();
  // Empties the file and moves to its start.
  void Truncate();
  // Flushes a writable file, then closes it.
  void Close();

  int GetHandle() const { return m_handle.Get(); }
  const std::wstring& GetPath() const { return m_path; }

 private:
  Handle_t m_handle;
  std::uint32_t m_access;
  std::wstring m_path;
};

}  // namespace win
