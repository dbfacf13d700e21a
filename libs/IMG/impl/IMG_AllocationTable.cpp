// Block bitmap of an image and its allocation order.
#include "IMG_AllocationTable.h"

#include "IMG_Exception.h"

IMG_AllocationTable::~IMG_AllocationTable() = default;

// One bit per block, rounded up to whole bytes: 2049 blocks take 257. All blocks start free, those
// below firstAllocatable included.
void IMG_AllocationTable::Init(std::uint32_t totalBlocks, std::uint32_t firstAllocatable) {
  m_bitmap.assign((std::size_t{totalBlocks} + 7) / 8, 0);
  m_total = totalBlocks;
  m_first = firstAllocatable;
  m_used = 0;
}

void IMG_AllocationTable::Reset() {
  m_bitmap.clear();
  m_bitmap.shrink_to_fit();
  m_total = m_first = m_used = 0;
}

void IMG_AllocationTable::Check(std::uint32_t block) const {
  if (block >= m_total || m_bitmap.empty()) IMG_THROW(29);
}

bool IMG_AllocationTable::IsFree(std::uint32_t block) const {
  Check(block);
  // The highest bit of a byte stands for its lowest block: block 10 is byte 1, mask 0x20.
  return (m_bitmap[block / 8] & (0x80u >> (block % 8))) == 0;
}

void IMG_AllocationTable::Use(std::uint32_t block) {
  // Refusing a block already in use keeps m_used equal to the number of set bits, which Allocate
  // relies on.
  if (!IsFree(block)) IMG_THROW(30);
  m_bitmap[block / 8] = static_cast<std::uint8_t>(m_bitmap[block / 8] | (0x80u >> (block % 8)));
  ++m_used;
}

void IMG_AllocationTable::Release(std::uint32_t block) {
  if (IsFree(block)) IMG_THROW(31);
  m_bitmap[block / 8] = static_cast<std::uint8_t>(m_bitmap[block / 8] & ~(0x80u >> (block % 8)));
  --m_used;
}

void IMG_AllocationTable::Allocate(std::uint32_t count, std::vector<std::uint32_t>& blocks) {
  // Added in 64 bits so that a huge count cannot wrap past the test; nothing is marked yet when
  // this throws.
  if (std::uint64_t{m_used} + count > m_total) IMG_THROW(23);
  std::uint32_t taken = 0;
  // With no gaps, m_used is the first free block. With blocks 0, 1 and 5 of 10 used, the search
  // starts at 3 and skips 5; block 2 is left to the downward pass.
  for (std::uint32_t b = m_used; b < m_total && taken < count; ++b) {
    if (IsFree(b)) {
      Use(b);
      blocks.push_back(b);
      ++taken;
    }
  }
  // Then downwards from below the (grown) used count, towards the root entry.
  for (std::int64_t b = std::int64_t{m_used} - 1; taken < count && b >= std::int64_t{m_first}; --b) {
    const std::uint32_t n = static_cast<std::uint32_t>(b);
    if (n < m_total && IsFree(n)) {
      Use(n);
      blocks.push_back(n);
      ++taken;
    }
  }
  // Free blocks below the first allocatable one are never handed out.
  if (taken < count) IMG_THROW(23);
}

void IMG_AllocationTable::GetFreeBlocks(std::vector<std::uint32_t>& blocks) const {
  for (std::uint32_t b = m_first; b < m_total; ++b) {
    if (IsFree(b)) blocks.push_back(b);
  }
}
