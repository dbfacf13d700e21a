// The block cache of one partition: every read and write of a partition's
// blocks goes through it, least recently used blocks leave first, and it
// keeps the running correction of the image's checksum byte.
#pragma once

#include "DSK_Media.h"
#include "GLO_NonCopyable.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace dsk {

class Cache_t : private glo::NonCopyable_t {
 public:
  Cache_t(const MediaPtr_t& media, std::uint64_t partitionOffset, std::uint8_t blockExponent, std::uint32_t capacity,
          std::uint32_t blockCount, std::uint8_t key);

  // Block n may equal the block count, which then grows by one (a read-only
  // medium refuses that with fil::BadFile_t).
  void ReadBlock(std::uint32_t n, void* buffer);
  // The cached bytes of block n, loaded when missing; no checks.
  const std::uint8_t* GetBlock(std::uint32_t n);
  // fil::BadFile_t on a read-only medium.
  void WriteBlock(std::uint32_t n, const void* bytes);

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

  Block_t& Lookup(std::uint32_t n);
  void WriteBack(Block_t& block);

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
  std::vector<std::uint8_t> m_scrambled;
};

}  // namespace dsk
