// The block cache: whole-block traffic with the medium, LRU eviction, the
// checksum correction as blocks are loaded and written back.
#include "DSK_Cache.h"

#include "DSK_Format.h"
#include "FIL_FileError.h"
#include "GLO_Exception.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dsk {

Cache_t::Cache_t(const MediaPtr_t& media, std::uint64_t partitionOffset, std::uint8_t blockExponent,
                 std::uint32_t capacity, std::uint32_t blockCount, std::uint8_t key)
    : m_media(media),
      m_offset(partitionOffset),
      m_blockSize(std::uint32_t{kSectorSize} << blockExponent),
      m_capacity(std::max<std::uint32_t>(1, capacity)),
      m_blockCount(blockCount),
      m_key(key) {}

Cache_t::Block_t& Cache_t::Lookup(std::uint32_t n) {
  const auto found = m_index.find(n);
  if (found != m_index.end()) {
    m_blocks.splice(m_blocks.begin(), m_blocks, found->second);
    return m_blocks.front();
  }
  std::vector<std::uint8_t> bytes;
  if (m_blocks.size() >= m_capacity) {
    Block_t& oldest = m_blocks.back();
    if (oldest.dirty) WriteBack(oldest);  // throws with the block kept
    bytes = std::move(oldest.bytes);
    m_index.erase(oldest.number);
    m_blocks.pop_back();
  }
  bytes.resize(m_blockSize);
  m_media->Seek(m_offset + std::uint64_t{n} * m_blockSize);
  std::uint32_t got = 0;
  while (got < m_blockSize) {
    const std::uint32_t r = m_media->Read(bytes.data() + got, m_blockSize - got);
    if (r == 0) break;
    got += r;
  }
  std::memset(bytes.data() + got, kEmptyByte, m_blockSize - got);
  Block_t block;
  block.number = n;
  if (got > 0) {
    Scramble(bytes.data(), got, m_key);
    block.loadedSum = ByteSum(bytes.data(), bytes.size());
  }
  block.bytes = std::move(bytes);
  m_blocks.push_front(std::move(block));
  m_index[n] = m_blocks.begin();
  return m_blocks.front();
}

void Cache_t::WriteBack(Block_t& block) {
  const std::uint8_t sum = ByteSum(block.bytes.data(), block.bytes.size());
  const std::uint8_t* out = block.bytes.data();
  if (m_key != 0) {
    m_scrambled = block.bytes;
    Scramble(m_scrambled.data(), m_scrambled.size(), m_key);
    out = m_scrambled.data();
  }
  const std::uint64_t position = m_offset + std::uint64_t{block.number} * m_blockSize;
  const std::uint64_t size = m_media->GetSize();
  if (size < position) {
    m_media->Seek(size);
    const std::vector<std::uint8_t> filler(std::min<std::uint64_t>(position - size, 1 << 20), kEmptyByte);
    for (std::uint64_t left = position - size; left > 0;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, filler.size()));
      m_media->Write(filler.data(), n);
      left -= n;
    }
  } else {
    m_media->Seek(position);
  }
  m_media->Write(out, m_blockSize);
  m_checksum = static_cast<std::uint8_t>(m_checksum + block.loadedSum - sum);
  block.loadedSum = sum;
  block.dirty = false;
}

void Cache_t::ReadBlock(std::uint32_t n, void* buffer) {
  GLO_ASSERT(n <= m_blockCount);
  if (n == m_blockCount) {
    if (m_media->IsReadOnly()) throw fil::BadFile_t(GLO_HERE, std::wstring());
    ++m_blockCount;
  }
  std::memcpy(buffer, Lookup(n).bytes.data(), m_blockSize);
}

const std::uint8_t* Cache_t::GetBlock(std::uint32_t n) { return Lookup(n).bytes.data(); }

void Cache_t::WriteBlock(std::uint32_t n, const void* bytes) {
  if (m_media->IsReadOnly()) throw fil::BadFile_t(GLO_HERE, std::wstring());
  GLO_ASSERT(n <= m_blockCount);
  Block_t& block = Lookup(n);
  if (n == m_blockCount) ++m_blockCount;
  std::memcpy(block.bytes.data(), bytes, m_blockSize);
  block.dirty = true;
  m_written = true;
}

void Cache_t::Flush() {
  // In block order, so that a medium that grows is written front to back.
  std::vector<Block_t*> dirty;
  for (Block_t& block : m_blocks) {
    if (block.dirty) dirty.push_back(&block);
  }
  std::sort(dirty.begin(), dirty.end(), [](const Block_t* a, const Block_t* b) { return a->number < b->number; });
  for (Block_t* block : dirty) WriteBack(*block);
}

std::uint8_t Cache_t::TakeChecksum() { return std::exchange(m_checksum, 0); }

}  // namespace dsk
