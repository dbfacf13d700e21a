// The in-memory state of one image: path, header, block allocation table and
// directory. Reads an image's header and directory, lays out a directory for
// a list of files (choosing size template and block size), gives one more
// file blocks in the current layout, and computes the checksum a save stores.
#pragma once

#include "IMG_AllocationTable.h"
#include "IMG_BootRecord.h"
#include "IMG_FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IMG_FileIO;

class IMG_ImageDescriptor {
 public:
  // Sizing modes of a relayout.
  static constexpr std::int32_t kKeepTemplate = 0;
  static constexpr std::int32_t kSmallest = 1;
  static constexpr std::int32_t kLargestBlocks = 2;
  // The template index that stands for the current one.
  static constexpr std::int32_t kCurrentTemplate = 15;

  IMG_ImageDescriptor();
  // Path, flags and the user's header fields of the other; nothing laid out.
  IMG_ImageDescriptor(const IMG_ImageDescriptor& other);
  virtual ~IMG_ImageDescriptor();
  IMG_ImageDescriptor& operator=(const IMG_ImageDescriptor&) = delete;

  void SetPath(const char* path);
  // Reads header and directory through the reader, which must be open on the
  // image; switches its unscrambling on for a scrambled image.
  void Load(const std::shared_ptr<IMG_FileIO>& io);
  void GetFiles(std::vector<IMG_FileDescriptorPtr>& files, bool withDirectories) const;
  IMG_FileDescriptorPtr AddFile(const IMG_FileDescriptorPtr& source);
  void Relayout(const std::vector<IMG_FileDescriptorPtr>& files, std::int32_t mode, std::int32_t templateIndex);
  // The current files without directory entries, laid out anew.
  void Relayout(std::int32_t mode, std::int32_t templateIndex);
  void ChooseGeometry(const std::vector<IMG_FileDescriptorPtr>& files, std::int32_t mode, std::int32_t templateIndex,
                      std::uint32_t& rootBlocks);
  void ComputeLayout(std::uint32_t blockSize, const std::vector<IMG_FileDescriptorPtr>& files,
                     std::uint32_t& neededBlocks, std::uint32_t& rootBlocks) const;
  std::uint32_t GetStructureSum() const;
  void StampChecksum(std::uint32_t dataSum);
  bool NeedsChecksum() const;

  const std::string& GetPath() const { return m_path; }
  std::uint32_t GetCapacity() const { return m_capacity; }
  std::uint32_t GetRecordsInUse() const { return m_recordsInUse; }
  std::uint32_t GetCarriedDataSum() const { return m_carriedDataSum; }
  bool IsCompact() const { return m_compact; }
  bool IsScrambled() const { return m_scrambled; }
  bool IsChecksumStale() const { return m_checksumStale; }
  std::uint32_t GetBlockSize() const;
  std::uint64_t GetTotalBytes() const;
  std::uint64_t GetUsedBytes() const;
  std::uint64_t GetFreeBytes() const;
  IMG_BootRecord& GetBootRecord() { return *m_bootRecord; }
  const IMG_BootRecord& GetBootRecord() const { return *m_bootRecord; }
  const IMG_AllocationTable& GetAllocationTable() const { return m_table; }
  const std::vector<IMG_FileDescriptorPtr>& Files() const { return m_files; }

 private:
  void MarkRecordBlocks(const IMG_Record& record);

  std::string m_path;
  std::uint32_t m_capacity = 0;
  std::uint32_t m_recordsInUse = 0;
  std::uint32_t m_carriedDataSum = 0;
  bool m_compact = false;
  bool m_scrambled = false;
  bool m_checksumStale = false;
  std::shared_ptr<IMG_BootRecord> m_bootRecord;
  IMG_AllocationTable m_table;
  std::vector<IMG_FileDescriptorPtr> m_files;
};
