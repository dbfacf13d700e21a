// A partition of a disk image: its boot record, the allocation map kept in
// memory, the root directory and the block access that files go through.
#pragma once

#include "DSK_Cache.h"
#include "DSK_Format.h"
#include "DSK_Media.h"
#include "GLO_NonCopyable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dsk {

class Directory_t;
class Disk_t;
class FileBuffer_t;

class Partition_t {
 public:
  virtual ~Partition_t() = default;
  // Directory blocks from the plan for these file sizes; root read-only.
  virtual void FormatForFiles(const std::vector<std::uint64_t>& fileSizes) = 0;
  // A root directory of that many blocks; root read-only.
  virtual void Format(std::uint16_t directoryBlocks) = 0;
  // The default root directory size; root writable.
  virtual void FormatDefault() = 0;
  virtual Directory_t& GetRootDirectory() = 0;
  virtual std::uint64_t GetFreeBytes() const = 0;
  virtual std::uint64_t GetUsedBytes() const = 0;
  virtual std::wstring GetLabel() const = 0;

 protected:
  Partition_t() = default;
};

class PrivPartition_t : public Partition_t, private glo::NonCopyable_t {
 public:
  // A new partition: writes its block 0 (the first image sector for
  // partition 0, else its boot sector); not formatted yet.
  PrivPartition_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const BootRecord_t& bootRecord,
                  std::uint32_t firstSector, const FirstImageSector_t* firstImageSector, std::uint8_t key);
  // The partition already at firstSector; sectorCount bounds it.
  static std::unique_ptr<PrivPartition_t> Open(const MediaPtr_t& media, std::uint32_t cacheBlocks,
                                               std::uint32_t firstSector, std::uint32_t sectorCount,
                                               std::uint8_t key);
  ~PrivPartition_t() override;

  void FormatForFiles(const std::vector<std::uint64_t>& fileSizes) override;
  void Format(std::uint16_t directoryBlocks) override;
  void FormatDefault() override;
  Directory_t& GetRootDirectory() override;
  std::uint64_t GetFreeBytes() const override;
  std::uint64_t GetUsedBytes() const override;
  std::wstring GetLabel() const override { return m_bootRecord.label; }

  // Block access for blocks in use.
  void ReadBlock(std::uint32_t n, void* buffer);
  const std::uint8_t* GetBlock(std::uint32_t n);
  void WriteBlock(std::uint32_t n, const void* bytes);
  void PatchBlock(std::uint32_t n, std::uint32_t offset, const void* bytes, std::uint32_t count);
  // The lowest free block, now used; dsk::DiskFull_t when none.
  std::uint16_t AllocateBlock();
  // The lowest free block without taking it; -1 when none.
  std::int32_t FindFreeBlock() const;
  void MarkUsed(std::uint32_t n);
  // Frees a used block and fills it with 0xFF.
  void FreeBlock(std::uint32_t n);
  bool IsUsed(std::uint32_t n) const { return n < m_free.size() && !m_free[n]; }

  std::uint32_t GetBlockSize() const { return m_bootRecord.GetBlockSize(); }
  std::uint32_t GetBlockCount() const { return m_bootRecord.blockCount; }
  const BootRecord_t& GetBootRecord() const { return m_bootRecord; }
  std::uint32_t GetFirstSector() const { return m_firstSector; }
  Cache_t& GetCache() { return m_cache; }
  FileBuffer_t* GetRootBuffer() { return m_rootBuffer.get(); }
  bool IsFormatted() const { return m_root != nullptr; }
  // Takes blocks off the end; later allocations stay below the new count.
  void SetBlockCount(std::uint16_t blocks);
  // The disk whose files hand out references to it.
  void SetDisk(Disk_t* disk) { m_disk = disk; }
  Disk_t* GetDisk() const { return m_disk; }
  // Directories already read while opening, so that no directory is read twice.
  bool ClaimDirectoryBlock(std::uint16_t firstBlock);

 private:
  PrivPartition_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const BootRecord_t& bootRecord,
                  std::uint32_t firstSector, std::uint8_t key, bool);
  void FormatWith(std::uint16_t directoryBlocks, bool readOnly);
  void LoadRoot();
  void RequireFormatted(const char* sourceFile, std::uint16_t line) const;

  BootRecord_t m_bootRecord;
  std::uint32_t m_firstSector;
  Cache_t m_cache;
  std::vector<bool> m_free;  // one flag per block, set = free
  std::uint32_t m_firstFree = 0;  // no free block lies below
  std::unique_ptr<FileBuffer_t> m_rootBuffer;
  std::unique_ptr<Directory_t> m_root;
  Disk_t* m_disk = nullptr;
  std::vector<bool> m_directoryBlocks;
};

// Default root directory blocks for a partition: at most 240 sectors rounded
// up to blocks, shrunk until they take at most a tenth of the partition.
std::uint16_t DefaultDirectoryBlocks(std::uint32_t blockSize, std::uint32_t blockCount);

}  // namespace dsk
