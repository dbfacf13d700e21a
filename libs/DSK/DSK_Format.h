// The structures that lie on the medium of a disk image, byte for byte: the
// geometry and CHS addresses, the image header with its part number and time
// stamp, the boot record, the partition table and the directory record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dsk {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint64_t kMaxSectors = std::uint64_t{1} << 23;
constexpr std::uint8_t kReservedSectors = 8;
constexpr std::uint32_t kBlocksPerRecord = 240;
constexpr std::uint32_t kMaxRecordsPerFile = 255;
constexpr std::uint16_t kNoBlock = 0xFFFF;
constexpr std::uint8_t kEmptyByte = 0xFF;
// The name of the root directory's own entry.
extern const std::wstring kRootName;

// CHS size of an image.
class Geometry_t {
 public:
  // Each at least 1 (glo::Assert_t).
  Geometry_t(std::uint8_t sectorsPerTrack, std::uint16_t heads, std::uint16_t cylinders);
  // The largest geometry of at most byteSize / 512 sectors reached by the
  // growth rule; glo::OutOfRange_t when none fits.
  explicit Geometry_t(std::uint64_t byteSize);

  std::uint8_t GetSectorsPerTrack() const { return m_sectorsPerTrack; }
  std::uint16_t GetHeads() const { return m_heads; }
  std::uint16_t GetCylinders() const { return m_cylinders; }
  std::uint64_t GetCapacity() const { return std::uint64_t{m_sectorsPerTrack} * m_heads * m_cylinders; }
  bool operator==(const Geometry_t&) const = default;

 private:
  std::uint8_t m_sectorsPerTrack = 1;
  std::uint16_t m_heads = 1;
  std::uint16_t m_cylinders = 1;
};

// The three CHS bytes of a linear sector; glo::Assert_t when the sector
// reaches 2^23, or its cylinder or sector do not fit the geometry.
std::array<std::uint8_t, 3> EncodeChs(std::uint64_t sector, const Geometry_t& geometry);
// The linear sector of three CHS bytes; -1 for sector field 0.
std::int64_t DecodeChs(const std::uint8_t* chs, const Geometry_t& geometry);

// The twelve 6-bit characters of a part number in nine bytes. Characters
// outside codes 32-95 raise glo::OutOfRange_t; a shorter text is padded with
// spaces.
std::array<std::uint8_t, 9> EncodePartNumber(const std::wstring& partNumber);
std::wstring DecodePartNumber(const std::uint8_t* bytes);

// The scrambling key from the six signature bytes; dsk::BadStream_t when they
// neither read a signature nor unscramble to one.
std::uint8_t FindScrambleKey(const std::uint8_t* signature);
void Scramble(std::uint8_t* bytes, std::size_t count, std::uint8_t key);
// The 8-bit byte sum.
std::uint8_t ByteSum(const std::uint8_t* bytes, std::size_t count);

// Wide text to and from the medium's single-byte code page.
std::string ToMediumText(const std::wstring& text);
std::wstring FromMediumText(const std::string& text);

// One partition's boot record (bytes 64-130 of its first sector).
struct BootRecord_t {
  std::uint8_t reservedSectors = kReservedSectors;
  std::wstring label;
  std::uint16_t heads = 1;
  std::uint16_t sectorsPerTrack = 1;
  std::uint8_t sectorExponent = 9;
  std::uint8_t blockExponent = 0;
  std::uint16_t blockCount = 0;

  std::uint32_t GetBlockSize() const { return std::uint32_t{1} << (9 + blockExponent); }
  std::uint32_t GetSectorsPerBlock() const { return std::uint32_t{1} << blockExponent; }
  // Reads the record at sector[64]; dsk::BadStream_t for a wrong maker name,
  // sector size or block size.
  static BootRecord_t Parse(const std::uint8_t* sector);
  // Writes bytes 64-130 of sector.
  void Serialize(std::uint8_t* sector) const;
  // 64 zero bytes, the record, 381 zero bytes.
  std::array<std::uint8_t, kSectorSize> MakeBootSector() const;
};

// One used partition-table entry.
struct PartitionDescriptor_t {
  std::uint32_t firstSector = 0;
  std::uint32_t sectorCount = 0;
};

// Calendar fields of the image's time stamp, in UTC. Kept as read so that an
// opened header is written back unchanged.
struct TimeStamp_t {
  std::uint16_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  bool operator==(const TimeStamp_t&) const = default;
};

// The first image sector in memory.
struct FirstImageSector_t {
  std::uint16_t version = 0;
  std::uint8_t flags = 1;
  std::uint8_t checksum = 0;
  std::wstring partNumber = L"000-00000-00";
  TimeStamp_t time;
  Geometry_t geometry{1, 1, 1};
  BootRecord_t bootRecord;
  std::vector<PartitionDescriptor_t> partitions;
  std::uint8_t key = 0;

  // A new image's header: the current time from the process clock.
  explicit FirstImageSector_t(const Geometry_t& geometry);
  // Parses 512 unscrambled bytes with every check of the format.
  FirstImageSector_t(const std::uint8_t* sector, std::uint8_t key);

  // The 512 unscrambled bytes.
  std::array<std::uint8_t, kSectorSize> Serialize() const;
  std::uint64_t GetUsedSectors() const;
};

// One 512-byte directory record.
struct DirectoryRecord_t {
  bool inUse = false;
  std::wstring name;
  std::uint32_t size = 0;
  bool directory = false;
  bool readOnly = false;
  std::uint8_t sequence = 0;
  std::vector<std::uint16_t> blocks;  // at most 240

  // Block numbers up to the first 0xFFFF.
  static DirectoryRecord_t Parse(const std::uint8_t* record);
  // An unused record when not in use.
  void Serialize(std::uint8_t* record) const;
};

// The records of one entry: max(1, ceil(blocks / 240)), the first with size
// and flags; glo::OutOfRange_t beyond 255. An entry without blocks gives one
// unused record.
std::vector<DirectoryRecord_t> MakeRecords(const std::wstring& name, std::uint32_t size, bool directory,
                                           bool readOnly, const std::vector<std::uint16_t>& blocks);

}  // namespace dsk
