// One directory entry with its contents: size, flags and block list, and all
// block-level reading and writing of the file.
#pragma once

#include "GLO_NonCopyable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dsk {

class DirectoryImpl_t;
class PrivPartition_t;

class FileBuffer_t : private glo::NonCopyable_t {
 public:
  // Marks every block as used in the partition.
  FileBuffer_t(std::wstring name, PrivPartition_t& partition, DirectoryImpl_t* owner, std::uint32_t size,
               bool directory, bool readOnly, std::vector<std::uint16_t> blocks);

  const std::wstring& GetName() const { return m_name; }
  bool IsReadOnly() const { return m_readOnly; }
  bool IsDirectory() const { return m_directory; }
  std::uint32_t GetSize() const { return m_size; }
  const std::vector<std::uint16_t>& GetBlocks() const { return m_blocks; }
  bool IsOpen() const { return m_openCount > 0; }
  bool IsOpenForWriting() const { return m_openCount > 0 && m_writing; }
  bool IsDirty() const { return m_dirty; }
  bool IsRoot() const { return m_name.empty() && m_owner == nullptr; }
  PrivPartition_t& GetPartition() const { return m_partition; }
  DirectoryImpl_t* GetOwner() const { return m_owner; }

  // Any number of readers, or one writer.
  void Open(bool write);
  // The last close of a changed entry writes its directory.
  void Close();
  // position is advanced by the bytes moved.
  void Read(void* bytes, std::uint32_t count, std::uint32_t& position);
  void Write(const void* bytes, std::uint32_t count, std::uint32_t& position);
  void Truncate(std::uint32_t size);
  void SetReadOnly();
  void ClearReadOnly();
  void AppendBlocks(std::uint32_t count);

  // For the directory code: the flag without the open check or flush, and
  // the clean state after the records are written.
  void SetReadOnlyFlag(bool readOnly) { m_readOnly = readOnly; }
  void MarkClean() { m_dirty = false; }
  // Root directory only: one more block right behind the last one;
  // dsk::RootDirFull_t when the lowest free block is not that one.
  void GrowRoot();

 private:
  void AppendBlock();
  void ChangeReadOnly(bool readOnly, std::uint16_t line);

  std::wstring m_name;
  PrivPartition_t& m_partition;
  DirectoryImpl_t* m_owner;
  std::uint32_t m_size;
  bool m_directory;
  bool m_readOnly;
  std::vector<std::uint16_t> m_blocks;
  bool m_dirty = false;
  std::uint32_t m_openCount = 0;
  bool m_writing = false;
  std::vector<std::uint8_t> m_block;
  std::uint32_t m_blockSize;
  std::uint32_t m_blockShift;
  std::uint32_t m_blockMask;
};

}  // namespace dsk
