// The rules that size partitions: the largest partition of a sector count,
// and the plan for a partition that must hold a given list of files.
#pragma once

#include <cstdint>
#include <vector>

namespace dsk {

// blocks × 2^blockExponent sectors.
class PartitionSize_t {
 public:
  PartitionSize_t(std::uint16_t blocks, std::uint8_t blockExponent) : m_blocks(blocks), m_exponent(blockExponent) {}
  // The largest partition of at most that many sectors.
  explicit PartitionSize_t(std::uint64_t sectors);

  std::uint16_t GetBlocks() const { return m_blocks; }
  std::uint8_t GetBlockExponent() const { return m_exponent; }
  std::uint64_t GetSectors() const { return std::uint64_t{m_blocks} << m_exponent; }

 private:
  std::uint16_t m_blocks;
  std::uint8_t m_exponent;
};

// File sizes are 64-bit so that no sum or rounding wraps.
class PartitionParams_t {
 public:
  // The plan with block exponent e; dsk::DiskFull_t when a file, the
  // directory or the total needs more than 65535 blocks.
  PartitionParams_t(const std::vector<std::uint64_t>& fileSizes, std::uint8_t blockExponent);
  // The same with the block size in bytes.
  static PartitionParams_t ForBlockSize(const std::vector<std::uint64_t>& fileSizes, std::uint32_t blockBytes);
  // The smallest plan over the usable exponents; dsk::ExceededMaxDiskSize_t
  // beyond 2^23 sectors.
  static PartitionParams_t Best(const std::vector<std::uint64_t>& fileSizes);

  std::uint16_t GetTotalBlocks() const { return m_totalBlocks; }
  std::uint16_t GetDirectoryBlocks() const { return m_directoryBlocks; }
  std::uint8_t GetBlockExponent() const { return m_exponent; }
  std::uint64_t GetSectors() const { return std::uint64_t{m_totalBlocks} << m_exponent; }
  std::uint64_t GetImageBytes() const { return GetSectors() * 512; }
  PartitionSize_t GetSize() const { return PartitionSize_t(m_totalBlocks, m_exponent); }

 private:
  std::uint16_t m_totalBlocks = 0;
  std::uint16_t m_directoryBlocks = 0;
  std::uint8_t m_exponent = 0;
};

// The exponent of a block size in bytes: 0 below 1024, else log2(bytes / 512).
std::uint8_t BlockExponentOf(std::uint32_t blockBytes);

}  // namespace dsk
