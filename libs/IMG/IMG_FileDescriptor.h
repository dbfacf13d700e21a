// One file of an image's directory: its 8.3 name, where its bytes are (a file
// of the computer, or blocks of an image) and its 512-byte directory records.
// A file laid out anew remembers the descriptor it came from, so that a save
// copies its bytes from there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using IMG_Record = std::array<std::uint8_t, 512>;
using IMG_RecordPtr = std::shared_ptr<IMG_Record>;

class IMG_FileDescriptor;
using IMG_FileDescriptorPtr = std::shared_ptr<IMG_FileDescriptor>;

// The key of a path: "%-8.8s.%-3.3s" of its cleaned, upper-cased 8.3 name.
std::string IMG_MakeFileKey(const char* path);
// Every character but ASCII letters, digits, '_', ' ' and '.' becomes '_'.
void IMG_CleanName(std::string* text);

class IMG_FileDescriptor {
 public:
  static constexpr std::uint32_t kBlocksPerRecord = 240;

  virtual ~IMG_FileDescriptor();

  // A file of the computer, not yet in an image.
  static IMG_FileDescriptorPtr FromDiskFile(const char* path);
  // A file read from an image's directory; the records are shared.
  static IMG_FileDescriptorPtr FromRecords(const char* imagePath, std::uint32_t blockSize, bool scrambled,
                                           const std::vector<IMG_RecordPtr>& records);
  // The source laid out anew on the given blocks.
  static IMG_FileDescriptorPtr FromSource(const char* imagePath, std::uint32_t blockSize,
                                          const IMG_FileDescriptorPtr& source,
                                          const std::vector<std::uint32_t>& blocks);

  void GetBlocks(std::vector<std::uint32_t>& blocks) const;
  void GetRecords(std::vector<IMG_RecordPtr>& records) const;
  const std::vector<IMG_RecordPtr>& Records() const { return m_records; }
  void Rename(const char* name);

  std::uint32_t GetSize() const;
  bool IsDirectory() const;
  bool IsReadOnly() const;
  void SetReadOnly(bool on);
  const std::string& GetName() const { return m_name; }
  const std::string& GetExtension() const { return m_extension; }
  const std::string& GetKey() const { return m_key; }
  const std::string& GetLocation() const { return m_location; }
  bool IsFromDisk() const { return m_fromDisk != 0; }
  std::uint32_t GetBlockSize() const { return m_blockSize; }
  bool IsScrambled() const { return m_scrambled != 0; }
  const IMG_FileDescriptorPtr& GetSource() const { return m_source; }

 private:
  IMG_FileDescriptor() = default;
  const IMG_Record& First() const;
  void NamesFromFirstRecord();

  std::string m_name;
  std::string m_extension;
  std::string m_key;
  std::string m_location;
  std::int32_t m_fromDisk = 0;
  std::uint32_t m_blockSize = 0;
  std::uint8_t m_scrambled = 0;
  std::vector<IMG_RecordPtr> m_records;
  IMG_FileDescriptorPtr m_source;
};

// Keys compare without regard to case.
bool IMG_SameKey(const std::string& a, const std::string& b);
