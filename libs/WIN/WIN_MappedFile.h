// Read-only memory mapping of an open file and views of it.
#pragma once

#include "GLO_NonCopyable.h"
#include "WIN_File.h"

namespace win {

enum : std::uint32_t { FILE_MAP_READ = 0x4 };

class MappedFile_t : private glo::NonCopyable_t {
 public:
  // A read-only mapping of the whole file.
  explicit MappedFile_t(const File_t& file);
  int GetHandle() const { return m_handle.Get(); }
  std::uint64_t GetSize() const { return m_size; }

 private:
  Handle_t m_handle;
  std::uint64_t m_size;
};

class MappedFileView_t : private glo::NonCopyable_t {
 public:
  MappedFileView_t() = default;
  ~MappedFileView_t();

  // A byte count of 0 maps from the offset to the end of the file.
  void Map(const MappedFile_t& mapping, std::uint32_t access, std::uint32_t offsetHigh, std::uint32_t offsetLow,
           std::size_t byteCount);
  void Unmap();
  const void* GetAddress() const { return m_address; }
  std::size_t GetSize() const { return m_size; }

 private:
  void* m_address = nullptr;
  std::size_t m_size = 0;
};

}  // namespace win
