// The bitmap of an image's blocks, most significant bit first; a set bit is
// a used block. The blocks below the first allocatable one are the root
// entry's.
#pragma once

#include <cstdint>
#include <vector>

class IMG_AllocationTable {
 public:
  IMG_AllocationTable() = default;
  virtual ~IMG_AllocationTable();

  void Init(std::uint32_t totalBlocks, std::uint32_t firstAllocatable);
  void Reset();
  bool IsFree(std::uint32_t block) const;
  void Use(std::uint32_t block);
  void Release(std::uint32_t block);
  // Marks count free blocks used and appends them to the list.
  void Allocate(std::uint32_t count, std::vector<std::uint32_t>& blocks);
  void GetFreeBlocks(std::vector<std::uint32_t>& blocks) const;

  std::uint32_t GetTotalBlocks() const { return m_total; }
  std::uint32_t GetFirstAllocatable() const { return m_first; }
  std::uint32_t GetUsedCount() const { return m_used; }

 private:
  void Check(std::uint32_t block) const;

  std::uint32_t m_total = 0;
  std::uint32_t m_first = 0;
  std::uint32_t m_used = 0;
  std::vector<std::uint8_t> m_bitmap;
};
