// The disk image: new and opened images, partitions, shrinking, closing.
#include "DSK_Disk.h"

#include "DSK_Directory.h"
#include "DSK_Exception.h"
#include "DSK_FileBuffer.h"

#include <algorithm>

namespace dsk {

namespace {

// The six signature bytes at offset 16 are read first, still scrambled, because the key found from
// them is needed to decode the whole sector. The key is kept with the sector for later writes.
FirstImageSector_t ReadFirstImageSector(Media_t& media) {
  std::uint8_t signature[6];
  media.Seek(16);
  if (media.Read(signature, 6) != 6) throw BadStream_t(GLO_HERE);
  const std::uint8_t key = FindScrambleKey(signature);
  std::array<std::uint8_t, kSectorSize> sector{};
  media.Seek(0);
  std::uint32_t got = 0;
  // Short reads are continued; a medium that ends before a full sector is rejected.
  while (got < kSectorSize) {
    const std::uint32_t n = media.Read(sector.data() + got, kSectorSize - got);
    if (n == 0) throw BadStream_t(GLO_HERE);
    got += n;
  }
  Scramble(sector.data(), sector.size(), key);
  return FirstImageSector_t(sector.data(), key);
}

}  // namespace

// Only sets up the sector in memory; this constructor writes nothing to the medium.
DiskImpl_t::DiskImpl_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const Geometry_t& geometry)
    : m_media(media), m_cacheBlocks(cacheBlocks), m_sector(geometry) {}

// Reads just the first sector. Partitions are opened by GetPartition when first asked for.
DiskImpl_t::DiskImpl_t(const MediaPtr_t& media, std::uint32_t cacheBlocks)
    : m_media(media), m_cacheBlocks(cacheBlocks), m_sector(ReadFirstImageSector(*media)) {}

DiskImpl_t::~DiskImpl_t() { CloseQuietly(); }

std::uint64_t DiskImpl_t::GetFreeSectors() const {
  const std::uint64_t capacity = m_sector.geometry.GetCapacity();
  const std::uint64_t used = m_sector.GetUsedSectors();
  // The table may claim more than the capacity, and the unsigned difference would then wrap to a
  // huge free count.
  return used >= capacity ? 0 : capacity - used;
}

// Places the partition directly behind the last one. The size must be nonzero and fit the free
// sectors, and the table holds at most four entries.
PrivPartition_t* DiskImpl_t::AddPartition(const std::wstring& label, const PartitionSize_t& size, bool laidOut) {
  const std::uint64_t sectors = size.GetSectors();
  if (sectors > GetFreeSectors()) throw DiskFull_t(GLO_HERE);
  GLO_ASSERT(sectors != 0);
  GLO_ASSERT(m_sector.partitions.size() < 4);
  GLO_ASSERT(size.GetBlockExponent() <= 22);

  // Widened to 64 bits so that the sum is exact when it is compared with kMaxSectors.
  const std::uint64_t first =
      m_sector.partitions.empty() ? 0 : m_sector.partitions.back().firstSector + std::uint64_t{m_sector.partitions.back().sectorCount};
  GLO_ASSERT(first + sectors <= kMaxSectors);
  // Restored if encoding the table or creating the partition throws, so the table never lists a
  // partition that failed.
  const FirstImageSector_t before = m_sector;
  m_sector.partitions.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(sectors)});
  // Bit 0 belongs to the whole image, so the last partition added decides it. IsPreprogrammed
  // reports it inverted.
  m_sector.flags = static_cast<std::uint8_t>(laidOut ? (m_sector.flags | 1) : (m_sector.flags & ~1));

  BootRecord_t boot;
  boot.reservedSectors = kReservedSectors;
  boot.label = label;
  boot.heads = m_sector.geometry.GetHeads();
  boot.sectorsPerTrack = m_sector.geometry.GetSectorsPerTrack();
  boot.sectorExponent = 9;
  boot.blockExponent = size.GetBlockExponent();
  boot.blockCount = size.GetBlocks();
  const std::size_t index = m_sector.partitions.size() - 1;
  // The first partition's boot record is part of the first image sector, so the copy there has to
  // agree.
  if (index == 0) m_sector.bootRecord = boot;
  std::unique_ptr<PrivPartition_t> partition;
  try {
    m_sector.Serialize();  // the table entry must encode before anything is written
    partition = std::make_unique<PrivPartition_t>(m_media, m_cacheBlocks, boot, static_cast<std::uint32_t>(first),
                                                  index == 0 ? &m_sector : nullptr, m_sector.key);
  } catch (...) {
    m_sector = before;
    throw;
  }
  partition->SetDisk(m_disk);
  m_partitions[index] = std::move(partition);
  return m_partitions[index].get();
}

// Opens the partition on first use and keeps it. The pointer stays owned by this object.
PrivPartition_t* DiskImpl_t::GetPartition(std::uint32_t index) {
  GLO_ASSERT(index < m_sector.partitions.size());
  if (!m_partitions[index]) {
    const PartitionDescriptor_t& d = m_sector.partitions[index];
    m_partitions[index] = PrivPartition_t::Open(m_media, m_cacheBlocks, d.firstSector, d.sectorCount, m_sector.key);
    m_partitions[index]->SetDisk(m_disk);
  }
  return m_partitions[index].get();
}

// Cuts the free blocks off the end of the last partition. With 100 blocks of which 59 is the
// highest used, 60 remain and the sectors of the other 40 become free.
void DiskImpl_t::ShrinkLastPartition() {
  GLO_ASSERT(!m_sector.partitions.empty());
  const std::uint32_t index = GetPartitionCount() - 1;
  PrivPartition_t& partition = *GetPartition(index);
  GLO_ASSERT(partition.IsFormatted());
  // Only free blocks behind the last used one can go: a used block past the
  // new end would be cut off with its data.
  std::uint32_t blocks = partition.GetBlockCount();
  while (blocks > 0 && !partition.IsUsed(blocks - 1)) --blocks;
  // Nothing was free at the end, so there is nothing to gain.
  if (blocks == partition.GetBlockCount()) throw DiskFull_t(GLO_HERE);
  partition.SetBlockCount(static_cast<std::uint16_t>(blocks));
  // Converts blocks to sectors: 60 blocks with exponent 1 are 120 sectors.
  m_sector.partitions[index].sectorCount = blocks << partition.GetBootRecord().blockExponent;
  if (index == 0) {
    m_sector.bootRecord = partition.GetBootRecord();
  } else {
    // Later partitions keep their boot record at the start of their own block 0. The whole block
    // is read and only its first sector replaced, so the rest survives, and going through the
    // cache puts the change into the checksum.
    std::vector<std::uint8_t> block(partition.GetBlockSize());
    partition.GetCache().ReadBlock(0, block.data());
    const auto sector = partition.GetBootRecord().MakeBootSector();
    std::copy(sector.begin(), sector.end(), block.begin());
    partition.GetCache().WriteBlock(0, block.data());
  }
  WriteFirstImageSector();
}

// Scrambles a serialized copy, so m_sector stays plain. The write bypasses the partition caches
// and therefore adds no checksum correction.
void DiskImpl_t::WriteFirstImageSector() {
  auto sector = m_sector.Serialize();
  Scramble(sector.data(), sector.size(), m_sector.key);
  m_media->Seek(0);
  m_media->Write(sector.data(), kSectorSize);
}

// The blocks go out before the first sector, because writing them is what completes the checksum
// corrections that the sector has to contain.
void DiskImpl_t::Flush() {
  for (auto& partition : m_partitions) {
    if (partition) partition->GetCache().Flush();
  }
  bool written = false;
  for (auto& partition : m_partitions) {
    // Asks for writes since the last flush, not for dirty blocks: an eviction may have written
    // them long before.
    if (!partition || !partition->GetCache().IsWritten()) continue;
    m_sector.checksum = static_cast<std::uint8_t>(m_sector.checksum + partition->GetCache().TakeChecksum());
    written = true;
  }
  // An image that was only read is left untouched.
  if (!written) return;
  WriteFirstImageSector();
  // Cleared only after the first sector was written. If that write throws, the flags remain and
  // the next Flush tries again, with the corrections already held in m_sector.
  for (auto& partition : m_partitions) {
    if (partition) partition->GetCache().ClearWritten();
  }
}

void DiskImpl_t::CloseQuietly() noexcept {
  try {
    Flush();
  } catch (...) {
    // Only the destructor ends here; callers that must know call Flush.
  }
}

Disk_t::Disk_t(const MediaPtr_t& media, std::uint32_t cacheBlocks, const Geometry_t& geometry)
    : m_impl(std::make_unique<DiskImpl_t>(media, cacheBlocks, geometry)) {
  // Must be set before a partition is added or opened, since each one receives this pointer at
  // that moment.
  m_impl->SetDisk(this);
}

Disk_t::Disk_t(const MediaPtr_t& media, std::uint32_t cacheBlocks)
    : m_impl(std::make_unique<DiskImpl_t>(media, cacheBlocks)) {
  m_impl->SetDisk(this);
}

Disk_t::~Disk_t() = default;

PrivPartition_t* Disk_t::AddPartition(const std::wstring& label, const PartitionSize_t& size, bool laidOut) {
  return m_impl->AddPartition(label, size, laidOut);
}

PrivPartition_t* Disk_t::GetPartition(std::uint32_t index) { return m_impl->GetPartition(index); }
std::uint32_t Disk_t::GetPartitionCount() const { return m_impl->GetPartitionCount(); }
std::uint64_t Disk_t::GetFreeSectors() const { return m_impl->GetFreeSectors(); }
void Disk_t::ShrinkLastPartition() { m_impl->ShrinkLastPartition(); }
bool Disk_t::IsPreprogrammed() const { return (m_impl->GetFirstImageSector().flags & 1) == 0; }
std::wstring Disk_t::MediumName() const { return m_impl->GetMedia()->GetName(); }
void Disk_t::Flush() { m_impl->Flush(); }

}  // namespace dsk
