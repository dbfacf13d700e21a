// The block cache of one partition: every read and write of a partition's
// blocks goes through it, least recently used blocks leave first, and it
// keeps the running correction of the image's checksum byte.
#pragma once

#include "DSK_Media.h"
#include "GLO_NonCopyable.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace dsk {

// The bytes that the caches sharing it hold together, and the most they
// should: a cache past it lets its own least recently used blocks go rather
// than grow, down to a floor of a few blocks, and reads no blocks ahead.
// Many caches held at once (the images of a product of many leaves) then
// take about the budget, not their number times their capacity.
class CacheBudget_t : private glo::NonCopyable_t {
 public:
  explicit CacheBudget_t(std::uint64_t bytes) : m_limit(bytes) {}
  bool IsExceeded() const {
    return m_used.load(std::memory_order_relaxed) > m_limit.load(std::memory_order_relaxed);
  }
  std::uint64_t GetUsed() const { return m_used.load(std::memory_order_relaxed); }
  void Add(std::uint64_t bytes) {
    const std::uint64_t used = m_used.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t peak = m_peak.load(std::memory_order_relaxed);
    while (used > peak && !m_peak.compare_exchange_weak(peak, used, std::memory_order_relaxed)) {
    }
  }
  void Remove(std::uint64_t bytes) { m_used.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  friend class CacheBudgetProbe_t;  // DSK_CacheTesting.h
  std::atomic<std::uint64_t> m_limit;
  std::atomic<std::uint64_t> m_used{0};
  std::atomic<std::uint64_t> m_peak{0};  // the most held at once, for measures
};

class Cache_t : private glo::NonCopyable_t {
 public:
  Cache_t(const MediaPtr_t& media, std::uint64_t partitionOffset, std::uint8_t blockExponent, std::uint32_t capacity,
          std::uint32_t blockCount, std::uint8_t key);
  ~Cache_t();

  // Counts this cache's blocks into the budget from now on and keeps to it
  // (null: no longer). The budget outlives the cache.
  void ShareBudget(CacheBudget_t* budget);
  static constexpr std::uint32_t kBlocksPastBudget = 2;
  // Said of a cache that nobody reads until its next read: past its budget
  // it lets its clean blocks go, least recently used first, until the
  // budget holds or it has none. The floor of blocks past the budget is
  // for a cache being read; one held between its uses (an image kept for
  // its maps) would otherwise take it for good, and many such caches would
  // take their number times the floor, whatever the budget.
  void GiveUpBlocks();

  // Block n may equal the block count, which then grows by one (a read-only
  // medium refuses that with fil::BadFile_t).
  void ReadBlock(std::uint32_t n, void* buffer);
  // The cached bytes of block n, loaded when missing; no checks.
  const std::uint8_t* GetBlock(std::uint32_t n);
  // fil::BadFile_t on a read-only medium.
  void WriteBlock(std::uint32_t n, const void* bytes);
  // WriteBlock of the block with count bytes replaced at offset, without
  // moving the whole block through the caller.
  void PatchBlock(std::uint32_t n, std::uint32_t offset, const void* bytes, std::uint32_t count);

  // Writes every dirty block back and keeps it cached. A failing write-back
  // throws the medium's error and leaves the block dirty.
  void Flush();
  // The checksum correction gathered since the last call.
  std::uint8_t TakeChecksum();
  bool IsWritten() const { return m_written; }
  void ClearWritten() { m_written = false; }

  std::uint32_t GetBlockCount() const { return m_blockCount; }
  void SetBlockCount(std::uint32_t count) { m_blockCount = count; }
  std::uint32_t GetBlockSize() const { return m_blockSize; }

 private:
  struct Block_t {
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;
    bool dirty = false;
    std::uint8_t loadedSum = 0;  // the byte sum the medium holds for it
  };
  using List_t = std::list<Block_t>;

  // Readers of a run of blocks get the blocks ahead too; writers do not.
  Block_t& Lookup(std::uint32_t n, bool reading);
  Block_t& Load(std::uint32_t n, std::vector<std::uint8_t> bytes, const std::uint8_t* from, std::uint32_t got);
  std::vector<std::uint8_t> TakeRoom();
  std::uint32_t ReadAhead(std::uint32_t n) const;
  // Writes the block and the dirty blocks cached right behind it in one go.
  void WriteBack(Block_t& block);
  Block_t* Find(std::uint32_t n);

  MediaPtr_t m_media;
  std::uint64_t m_offset;
  std::uint32_t m_blockSize;
  std::uint32_t m_capacity;
  std::uint32_t m_blockCount;
  std::uint8_t m_key;
  std::uint8_t m_checksum = 0;
  bool m_written = false;
  List_t m_blocks;  // most recently used first
  std::unordered_map<std::uint32_t, List_t::iterator> m_index;
  std::vector<std::uint8_t> m_staging;  // blocks on their way to the medium
  std::vector<std::uint8_t> m_reading;  // blocks on their way from it
  std::uint32_t m_lastMiss = 0xFFFFFFFF;
  CacheBudget_t* m_budget = nullptr;
};

}  // namespace dsk
