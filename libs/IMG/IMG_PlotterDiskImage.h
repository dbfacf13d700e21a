// The programming interface of the image library: opens a map disk image
// (one partition), lists, adds, removes, renames and extracts its files, sets
// and reads header fields, and saves the image back, in place when the
// changes fit the current layout, otherwise through a complete new image in
// a temporary file that then replaces the old one.
#pragma once

#include "IMG_FileBuffer.h"
#include "IMG_FileIO.h"
#include "IMG_ImageDescriptor.h"
#include "IMG_ImageFile.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The writer version stamped into every header the library saves.
double IMG_LibraryVersion();

// Where a save reports its progress: a range, a start position and one step
// per file whose data it copies.
class IMG_ProgressSink {
 public:
  virtual ~IMG_ProgressSink() = default;
  virtual void SetRange(std::int32_t lower, std::int32_t upper) = 0;
  virtual void SetPos(std::int32_t position) = 0;
  virtual void DeltaPos(std::int32_t delta) = 0;
};

// Blocks read through ReadBlock: at most 100, the 20 oldest dropped at once.
class IMG_BlockCache {
 public:
  static constexpr std::size_t kLimit = 100;
  static constexpr std::size_t kDrop = 20;

  std::shared_ptr<IMG_FileBuffer> Find(std::uint32_t block) const;
  void Insert(std::uint32_t block, const std::shared_ptr<IMG_FileBuffer>& buffer);
  void Clear();
  std::size_t Size() const { return m_blocks.size(); }

 private:
  std::map<std::uint32_t, std::shared_ptr<IMG_FileBuffer>> m_blocks;
  std::deque<std::uint32_t> m_order;
};

struct IMG_FileInfo {
  std::string key;
  bool directory = false;
  bool readOnly = false;
  std::uint32_t size = 0;
  std::vector<std::uint32_t> blocks;
};

class IMG_PlotterDiskImage {
 public:
  IMG_PlotterDiskImage();
  explicit IMG_PlotterDiskImage(const char* path);
  IMG_PlotterDiskImage(const IMG_PlotterDiskImage&) = delete;
  IMG_PlotterDiskImage& operator=(const IMG_PlotterDiskImage&) = delete;

  // The operations in their fixed order.
  virtual ~IMG_PlotterDiskImage();
  virtual void AddFile(const char* path);
  virtual void AddFiles(const std::vector<std::string>& paths);
  virtual void AddImage(const char* path);
  virtual void AddImages(const std::vector<std::string>& paths);
  virtual void Save(bool scrambled, IMG_ProgressSink* progress);
  virtual IMG_PlotterDiskImage* Create(const char* path, bool compact);
  virtual void RemoveFile(const char* name);
  virtual void RemoveFiles(const std::vector<std::string>& names);
  virtual void ExtractFile(const char* name, const char* destination);
  virtual std::uint32_t GetBlockSize() const;
  virtual std::size_t GetFileNames(std::vector<std::string>& names) const;
  virtual void GetDateA(std::uint16_t* month, std::uint16_t* day, std::uint16_t* year) const;
  virtual std::uint32_t GetUsedSize() const;
  virtual std::size_t GetFileInfo(std::vector<IMG_FileInfo>& infos, bool withBlocks) const;
  virtual std::string GetImagePath() const;
  virtual std::uint32_t GetCreationTime() const;
  virtual double GetWriterVersion() const;
  virtual std::uint32_t GetMpsEntrySector() const;
  virtual std::int32_t GetSizeIndex() const;
  virtual std::string GetPartNumber() const;
  virtual void GetDateB(std::uint16_t* month, std::uint16_t* day, std::uint16_t* year) const;
  virtual float GetVersion() const;
  virtual std::string GetLabel() const;
  virtual void GetSpace(std::uint32_t* total, std::uint32_t* used, std::uint32_t* free) const;
  virtual bool HasFileType(const char* extension) const;
  virtual bool IsDsdImage() const;
  virtual bool IsScrambled() const;
  virtual bool IsCompact() const;
  virtual bool GetLayoutFlag() const;
  virtual IMG_PlotterDiskImage* UseLargestBlocks();
  virtual void SetAutoSize(bool on);
  virtual void RenameFile(const char* oldName, const char* newName);
  virtual void SetDsdImage(bool on);
  virtual void SetDateA(std::uint16_t month, std::uint16_t day, std::uint16_t year);
  virtual void SetReadOnly(const char* name, bool on);
  virtual bool Open(const char* path);
  virtual bool Open(const char* path, std::int32_t unused1, std::int32_t unused2);
  virtual void SetSizeIndex(std::int32_t templateIndex);
  virtual void SetPartNumber(const char* text);
  virtual void SetDateB(std::uint16_t month, std::uint16_t day, std::uint16_t year);
  virtual IMG_PlotterDiskImage* SetCompact(bool on);
  virtual void SetLayoutFlag(bool on);
  virtual void SetVersion(float version);
  virtual void SetLabel(const char* text);
  // Kept only so that the operations after it keep their places.
  virtual void Reserved(std::int32_t unused);
  virtual void UpdateChecksum();
  virtual void SaveAs(bool compact, bool scrambled, const char* path, IMG_ProgressSink* progress);

  // A view of a file's bytes; none for a missing name or a file added from
  // the computer since the last save.
  std::shared_ptr<IMG_ImageFile> OpenFile(const char* name, bool inMemory);
  void ReadBlock(std::uint32_t block, std::uint32_t offset, std::uint8_t* destination, std::uint32_t count);

  // State a caller or test may look at.
  bool IsRelayoutPending() const { return m_relayout; }
  std::int32_t GetSizingMode() const { return m_sizingMode; }
  const IMG_ImageDescriptor& GetDescriptor() const { return *m_descriptor; }

 private:
  void OpenImage(const char* path);
  void RelayoutCurrent(std::int32_t mode, std::int32_t templateIndex);
  void RelayoutWith(const std::vector<IMG_FileDescriptorPtr>& files);
  void AddNewFiles(std::vector<IMG_FileDescriptorPtr>& existing, const std::vector<IMG_FileDescriptorPtr>& added,
                   bool replaced);
  bool FitsInPlace(const std::vector<IMG_FileDescriptorPtr>& added) const;
  IMG_FileDescriptorPtr FindFile(const char* name) const;
  void WriteImage(IMG_ProgressSink* progress);
  // The files, directory and free blocks into the open writer, which it finishes.
  void WriteContents(IMG_ProgressSink* progress);

  bool m_create = false;
  bool m_writeScrambled = false;
  bool m_relayout = false;
  bool m_compact = false;
  std::shared_ptr<IMG_ImageDescriptor> m_descriptor;
  std::int32_t m_sizingMode = IMG_ImageDescriptor::kSmallest;
  std::shared_ptr<IMG_FileIO> m_io;
  IMG_BlockCache m_cache;
};
