// Partition sizes and plans.
#include "DSK_Sizing.h"

#include "DSK_Exception.h"
#include "DSK_Format.h"

namespace dsk {

namespace {

// Turns sector counts and file sizes into partition layouts whose block counts fit in 16 bits,
// raising the block size until they do. A plan for a list of files adds their data blocks to a
// directory that must also describe itself, and throws DiskFull_t above kMaxBlocks. Best tries
// that calculation over a range of exponents and keeps the plan with the fewest sectors.
constexpr std::uint64_t kMaxBlocks = 65535;

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

PartitionSize_t::PartitionSize_t(std::uint64_t sectors) : m_blocks(0), m_exponent(0) {
  std::uint8_t e = 0;
  while ((sectors >> e) > kMaxBlocks) ++e;
  m_exponent = e;
  // The shift rounds down: 131073 sectors become 32768 blocks of 4, leaving one sector out.
  m_blocks = static_cast<std::uint16_t>(sectors >> e);
}

PartitionParams_t::PartitionParams_t(const std::vector<std::uint64_t>& fileSizes, std::uint8_t e) : m_exponent(e) {
  GLO_ASSERT(e < 40);
  const std::uint64_t perBlock = std::uint64_t{1} << e;
  std::uint64_t fileBlocks = 0;
  std::uint64_t records = 0;
  for (std::uint64_t size : fileSizes) {
    const std::uint64_t blocks = size == 0 ? 0 : CeilDiv(CeilDiv(size, kSectorSize), perBlock);
    if (blocks > kMaxBlocks) throw DiskFull_t(GLO_HERE);
    fileBlocks += blocks;
    // An empty file has no blocks but still costs one record.
    records += std::max<std::uint64_t>(1, CeilDiv(blocks, kBlocksPerRecord));
  }
  std::uint64_t own = 0;
  std::uint64_t directory = 0;
  // The directory also holds the records listing its own blocks, so its size is recomputed until
  // it settles. With 8 reserved sectors, one single-block file at exponent 0 gives 9, then 10,
  // then 10 again.
  for (;;) {
    const std::uint64_t d = CeilDiv(records + kReservedSectors + own, perBlock);
    if (d > kMaxBlocks) throw DiskFull_t(GLO_HERE);
    if (d == directory) break;
    directory = d;
    own = CeilDiv(d, kBlocksPerRecord);
  }
  const std::uint64_t total = fileBlocks + directory;
  if (total > kMaxBlocks) throw DiskFull_t(GLO_HERE);
  m_directoryBlocks = static_cast<std::uint16_t>(directory);
  m_totalBlocks = static_cast<std::uint16_t>(total);
}

std::uint8_t BlockExponentOf(std::uint32_t blockBytes) {
  if (blockBytes < 1024) return 0;
  std::uint32_t sectors = blockBytes / kSectorSize;
  std::uint8_t e = 0;
  do {
    sectors >>= 1;
    ++e;
  } while (sectors > 1);
  return e;
}

PartitionParams_t PartitionParams_t::ForBlockSize(const std::vector<std::uint64_t>& fileSizes,
                                                  std::uint32_t blockBytes) {
  return PartitionParams_t(fileSizes, BlockExponentOf(blockBytes));
}

PartitionParams_t PartitionParams_t::Best(const std::vector<std::uint64_t>& fileSizes) {
  std::uint64_t sectors = 0;
  for (std::uint64_t size : fileSizes) sectors += CeilDiv(size, kSectorSize);
  std::uint8_t first = 0;
  while (CeilDiv(sectors, std::uint64_t{1} << first) > kMaxBlocks) ++first;
  std::uint64_t ratio = kMaxSectors / (fileSizes.size() + 1);
  std::uint8_t last = 0;
  while (ratio > 1) {
    ratio >>= 1;
    ++last;
  }
  // Planned outside the try, so DiskFull_t at the coarsest exponent reaches the caller. It also
  // wins ties, because only a strictly smaller plan replaces it.
  PartitionParams_t best(fileSizes, last);
  for (std::uint8_t i = first; i < last; ++i) {
    try {
      PartitionParams_t plan(fileSizes, i);
      if (plan.GetSectors() < best.GetSectors()) best = plan;
    } catch (const DiskFull_t&) {
      // this exponent cannot hold the files
    }
  }
  if (best.GetSectors() > kMaxSectors) throw ExceededMaxDiskSize_t(GLO_HERE);
  return best;
}

}  // namespace dsk
