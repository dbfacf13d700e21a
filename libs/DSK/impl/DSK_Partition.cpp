// Partitions: creation, opening, formatting and block allocation.
#include "DSK_Partition.h"

#include "DSK_Directory.h"
#include "DSK_Exception.h"
#include "DSK_FileBuffer.h"
#include "DSK_FileBufStream.h"
#include "DSK_Sizing.h"
#include "FIL_FileError.h"

#include <algorithm>
#include <cstring>

namespace dsk {

namespace {

// Manages the blocks of one partition: which are free, which ones begin a directory, and the cache
// that block reads and writes go through. A partition comes from Open, which checks the boot
// record and loads the root directory, or from the constructor that writes block 0. After the
// latter, a format method must run before the root directory or the byte counts are available.
// File buffers call back here to allocate, free, read and write their blocks.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

std::uint16_t Narrow16(std::uint64_t value, const char* sourceFile, std::uint16_t line) {
  if (value > 0xFFFF) throw glo::OutOfRange_t(sourceFile, line, std::to_wstring(value));
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t DefaultDirectoryBlocks(std::uint32_t blockSize, std::uint32_t blockCount) {
  const std::uint64_t perBlock = blockSize / kSectorSize;
  std::uint64_t records = 240;
  std::uint16_t blocks = Narrow16(CeilDiv(records, perBlock), GLO_HERE);
  // Shrinks the directory until it takes at most a tenth of the partition. With one sector per
  // block and 1000 blocks, 240 records drop to 100. With fewer than ten blocks the result is 0.
  while (records > 0 && (blockCount == 0 || static_cast<double>(blocks) / blockCount > 0.1)) {
    --records;
    blocks = Narrow16(CeilDiv(records, perBlock), GLO_HERE);
  }
  return blocks;
}

// Sets up the tables with all blocks free and touches no sector. The unnamed bool only selects
// this overload.
PrivPartition_t::PrivPartition_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const BootRecord_t& bootRecord,
                                 std::uint32_t firstSector, std::uint8_t key, bool)
    : m_bootRecord(bootRecord),
      m_firstSector(firstSector),
      m_cache(media, std::uint64_t{firstSector} * kSectorSize, bootRecord.blockExponent, cacheBlocks,
              bootRecord.blockCount, key),
      m_free(bootRecord.blockCount, true),
      m_directoryBlocks(bootRecord.blockCount, false) {}

PrivPartition_t::PrivPartition_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const BootRecord_t& bootRecord,
                                 std::uint32_t firstSector, const FirstImageSector_t* firstImageSector,
                                 std::uint8_t key)
    : PrivPartition_t(media, cacheBlocks, bootRecord, firstSector, key, true) {
  std::vector<std::uint8_t> block(GetBlockSize(), 0);
  // Block 0 begins with the image header if one is given, otherwise with a bare boot record; the
  // rest of the block is zero.
  const auto sector = firstImageSector ? firstImageSector->Serialize() : bootRecord.MakeBootSector();
  std::copy(sector.begin(), sector.end(), block.begin());
  // Goes straight to the cache: block 0 is not marked used yet, so the partition's own WriteBlock
  // would assert.
  m_cache.WriteBlock(0, block.data());
}

std::unique_ptr<PrivPartition_t> PrivPartition_t::Open(const MediaPtr_t& media, std::uint32_t cacheBlocks,
                                                       std::uint32_t firstSector, std::uint32_t sectorCount,
                                                       std::uint8_t key) {
  const std::uint64_t offset = std::uint64_t{firstSector} * kSectorSize;
  std::array<std::uint8_t, kSectorSize> sector{};
  media->Seek(offset);
  std::uint32_t got = 0;
  // The medium may deliver fewer bytes than asked for; 0 means that it ended inside the sector.
  while (got < kSectorSize) {
    const std::uint32_t n = media->Read(sector.data() + got, kSectorSize - got);
    if (n == 0) throw BadStream_t(GLO_HERE);
    got += n;
  }
  // Must come before Parse, which compares plain bytes.
  Scramble(sector.data(), sector.size(), key);
  const BootRecord_t boot = BootRecord_t::Parse(sector.data());
  // The blocks must lie inside the table entry, and block 0 on the medium:
  // counts from the medium never size a buffer beyond what it holds.
  if ((std::uint64_t{boot.blockCount} << boot.blockExponent) > sectorCount) throw BadStream_t(GLO_HERE);
  if (offset + boot.GetBlockSize() > media->GetSize()) throw BadStream_t(GLO_HERE);
  std::unique_ptr<PrivPartition_t> partition(new PrivPartition_t(media, cacheBlocks, boot, firstSector, key, true));
  partition->LoadRoot();
  return partition;
}

PrivPartition_t::~PrivPartition_t() {
  // The directory refers to the root buffer, so it has to go first.
  m_root.reset();
  m_rootBuffer.reset();
}

void PrivPartition_t::LoadRoot() {
  const std::uint32_t blockSize = GetBlockSize();
  std::vector<std::uint16_t> blocks;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  // The root directory's own records lie inside the root directory, so they are found by position:
  // one per sector, right behind the reserved sectors.
  for (std::uint64_t offset = std::uint64_t{m_bootRecord.reservedSectors} * kSectorSize;; offset += kSectorSize) {
    const std::uint64_t block = offset / blockSize;
    if (block >= GetBlockCount()) break;
    // Read through the cache directly, because no block is marked used until the buffer below is
    // built.
    const std::uint8_t* bytes = m_cache.GetBlock(static_cast<std::uint32_t>(block)) + offset % blockSize;
    if (bytes[0] == 0 || (bytes[32] == 0xFF && bytes[33] == 0xFF)) break;
    const DirectoryRecord_t record = DirectoryRecord_t::Parse(bytes);
    // The root's records are the leading ones without a name; the first named record belongs to
    // another entry.
    if (!record.name.empty()) break;
    if (record.sequence != count) throw BadStream_t(GLO_HERE);
    if (count == 0) size = record.size;
    for (std::uint16_t b : record.blocks) {
      if (b >= GetBlockCount()) throw BadStream_t(GLO_HERE);
      blocks.push_back(b);
    }
    ++count;
  }
  // A larger size would let reads run past the block list.
  if (size > std::uint64_t{blocks.size()} * blockSize) throw BadStream_t(GLO_HERE);
  if (!blocks.empty()) ClaimDirectoryBlock(blocks.front());
  m_rootBuffer = std::make_unique<FileBuffer_t>(kRootName, *this, nullptr, size, true, true, std::move(blocks));
  m_root = std::make_unique<Directory_t>(*m_rootBuffer);
}

bool PrivPartition_t::ClaimDirectoryBlock(std::uint16_t firstBlock) {
  // Only the first claim of a block succeeds; a repeated one, or a number outside the partition,
  // returns false.
  if (firstBlock >= m_directoryBlocks.size() || m_directoryBlocks[firstBlock]) return false;
  m_directoryBlocks[firstBlock] = true;
  return true;
}

void PrivPartition_t::FormatForFiles(const std::vector<std::uint64_t>& fileSizes) {
  FormatWith(PartitionParams_t::ForBlockSize(fileSizes, GetBlockSize()).GetDirectoryBlocks(), true);
}

void PrivPartition_t::Format(std::uint16_t directoryBlocks) { FormatWith(directoryBlocks, true); }

void PrivPartition_t::FormatDefault() {
  // Leaves the root directory writable, whereas the other two format methods mark it read-only.
  FormatWith(DefaultDirectoryBlocks(GetBlockSize(), GetBlockCount()), false);
}

void PrivPartition_t::FormatWith(std::uint16_t directoryBlocks, bool readOnly) {
  GLO_ASSERT(directoryBlocks >= 1);
  // Until a new directory is built at the end, the partition counts as unformatted, also after an
  // exception.
  m_root.reset();
  m_rootBuffer.reset();
  std::fill(m_free.begin(), m_free.end(), true);
  std::fill(m_directoryBlocks.begin(), m_directoryBlocks.end(), false);
  m_firstFree = 0;

  // Created writable even if it is to become read-only, since Open for writing would refuse it
  // otherwise.
  m_rootBuffer = std::make_unique<FileBuffer_t>(kRootName, *this, nullptr, 0, true, false,
                                                std::vector<std::uint16_t>());
  FileBuffer_t& root = *m_rootBuffer;
  const std::uint32_t reserved = m_bootRecord.reservedSectors;
  const std::uint32_t blockSize = GetBlockSize();
  root.Open(true);
  try {
    // Sector 0 holds the header written earlier, so zeroing starts at the second sector. The write
    // also allocates the blocks it covers.
    if (reserved > 1) {
      const std::vector<std::uint8_t> zeros((reserved - 1) * kSectorSize, 0);
      std::uint32_t position = kSectorSize;
      root.Write(zeros.data(), static_cast<std::uint32_t>(zeros.size()), position);
    }
    while (root.GetBlocks().size() < directoryBlocks) root.GrowRoot();
    const std::vector<std::uint16_t> blocks = root.GetBlocks();
    const std::uint64_t total = std::uint64_t{blocks.size()} * blockSize / kSectorSize;
    if (total > reserved) {
      std::vector<DirectoryRecord_t> records =
          MakeRecords(kRootName, static_cast<std::uint32_t>(std::uint64_t{blocks.size()} * blockSize), true, readOnly,
                      blocks);
      // One record per sector: 4 blocks of 2048 bytes are 16 sectors, and with 2 reserved, 14
      // records remain.
      const std::uint64_t count = total - reserved;
      std::vector<std::uint8_t> bytes(count * kSectorSize);
      // The root's own records come first, where LoadRoot looks for them; unused ones fill the
      // rest.
      for (std::uint64_t i = 0; i < count; ++i) {
        const DirectoryRecord_t unused;
        (i < records.size() ? records[i] : unused).Serialize(bytes.data() + i * kSectorSize);
      }
      OFileBufStream_t out(root, reserved * kSectorSize);
      out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
  } catch (...) {
    root.Close();
    throw;
  }
  root.Close();
  // Growing the root set the dirty flag, and Close leaves it set for a buffer without an owner.
  // The records were written above.
  root.MarkClean();
  if (readOnly) root.SetReadOnlyFlag(true);
  ClaimDirectoryBlock(root.GetBlocks().front());
  m_root = std::make_unique<Directory_t>(root);
  m_root->Flush();
}

void PrivPartition_t::RequireFormatted(const char* sourceFile, std::uint16_t line) const {
  // The caller passes its own place in the source, so the assertion reports that one.
  glo::Assert(m_root != nullptr, sourceFile, line);
}

Directory_t& PrivPartition_t::GetRootDirectory() {
  RequireFormatted(GLO_HERE);
  return *m_root;
}

std::uint64_t PrivPartition_t::GetFreeBytes() const {
  RequireFormatted(GLO_HERE);
  // Widened before multiplying, so large partitions do not overflow 32 bits.
  return static_cast<std::uint64_t>(std::count(m_free.begin(), m_free.end(), true)) * GetBlockSize();
}

std::uint64_t PrivPartition_t::GetUsedBytes() const {
  RequireFormatted(GLO_HERE);
  return static_cast<std::uint64_t>(std::count(m_free.begin(), m_free.end(), false)) * GetBlockSize();
}

void PrivPartition_t::ReadBlock(std::uint32_t n, void* buffer) {
  GLO_ASSERT(n < GetBlockCount());
  // Only allocated blocks may be read; the same holds for the access methods below.
  GLO_ASSERT(IsUsed(n));
  m_cache.ReadBlock(n, buffer);
}

const std::uint8_t* PrivPartition_t::GetBlock(std::uint32_t n) {
  GLO_ASSERT(n < GetBlockCount());
  GLO_ASSERT(IsUsed(n));
  return m_cache.GetBlock(n);
}

void PrivPartition_t::WriteBlock(std::uint32_t n, const void* bytes) {
  GLO_ASSERT(n < GetBlockCount());
  GLO_ASSERT(IsUsed(n));
  m_cache.WriteBlock(n, bytes);
}

void PrivPartition_t::PatchBlock(std::uint32_t n, std::uint32_t offset, const void* bytes, std::uint32_t count) {
  GLO_ASSERT(n < GetBlockCount());
  GLO_ASSERT(IsUsed(n));
  m_cache.PatchBlock(n, offset, bytes, count);
}

std::int32_t PrivPartition_t::FindFreeBlock() const {
  // No free block lies below m_firstFree, so the search can start there.
  for (std::uint32_t n = m_firstFree; n < m_free.size(); ++n) {
    if (m_free[n]) return static_cast<std::int32_t>(n);
  }
  return -1;
}

std::uint16_t PrivPartition_t::AllocateBlock() {
  const std::int32_t n = FindFreeBlock();
  if (n < 0) {
    // Later searches on a full partition then end at once, until FreeBlock lowers the mark.
    m_firstFree = static_cast<std::uint32_t>(m_free.size());
    throw DiskFull_t(GLO_HERE);
  }
  m_free[static_cast<std::size_t>(n)] = false;
  m_firstFree = static_cast<std::uint32_t>(n) + 1;
  return static_cast<std::uint16_t>(n);
}

void PrivPartition_t::MarkUsed(std::uint32_t n) {
  GLO_ASSERT(n < GetBlockCount());
  m_free[n] = false;
}

void PrivPartition_t::FreeBlock(std::uint32_t n) {
  GLO_ASSERT(IsUsed(n));
  m_free[n] = true;
  // Keeps the search start at or below the lowest free block: freeing 3 while it stands at 9 moves
  // it to 3.
  m_firstFree = std::min(m_firstFree, n);
  const std::vector<std::uint8_t> empty(GetBlockSize(), kEmptyByte);
  // The block is already marked free, so this goes to the cache and not through WriteBlock, which
  // would assert.
  m_cache.WriteBlock(n, empty.data());
}

void PrivPartition_t::SetBlockCount(std::uint16_t blocks) {
  m_bootRecord.blockCount = blocks;
  m_free.resize(blocks);
  m_directoryBlocks.resize(blocks);
  // Keeps the search start within the map when it shrinks.
  m_firstFree = std::min<std::uint32_t>(m_firstFree, blocks);
  m_cache.SetBlockCount(blocks);
}

}  // namespace dsk
