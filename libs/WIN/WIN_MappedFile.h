// Read-only memory mapping of an open file and views of it. Another process
// may cut the file short while it is mapped: the pages past its new end then
// read as zeros, never as a bus error that ends the program, and the mapping
// tells that it found them.
#pragma once

#include "GLO_NonCopyable.h"
#include "WIN_File.h"

#include <cstdint>
#include <memory>

namespace win {

enum : std::uint32_t { FILE_MAP_READ = 0x4 };

// length bytes of the open file from offset on (a multiple of the page
// size), read-only.
class GuardedMapping_t : private glo::NonCopyable_t {
 public:
  GuardedMapping_t(int fd, std::uint64_t offset, std::size_t length);
  ~GuardedMapping_t();
  // False when the file could not be mapped; errno tells why.
  bool IsMapped() const { return m_address != nullptr; }
  const void* GetAddress() const { return m_address; }
  std::size_t GetSize() const { return m_size; }
  // Whether a page was found past the file's end (the file was cut while it
  // was mapped): those pages read as zeros, and what was read is not the
  // file's.
  bool WasCut() const;

 private:
  void* m_address = nullptr;
  std::size_t m_size = 0;
  int m_guard = -1;
};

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
  const void* GetAddress() const { return m_mapping ? m_mapping->GetAddress() : nullptr; }
  std::size_t GetSize() const { return m_mapping ? m_mapping->GetSize() : 0; }
  // Whether the file was cut short while the view was read (see above).
  bool WasCut() const { return m_mapping && m_mapping->WasCut(); }

 private:
  std::unique_ptr<GuardedMapping_t> m_mapping;
};

}  // namespace win
