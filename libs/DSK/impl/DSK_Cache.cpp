// The block cache: whole-block traffic with the medium, LRU eviction, the
// checksum correction as blocks are loaded and written back. Runs of
// neighbouring blocks move in one medium call: a sequential reader gets the
// blocks ahead of it, and a write-back takes the dirty blocks behind along.
#include "DSK_Cache.h"

#include "DSK_Format.h"
#include "FIL_FileError.h"
#include "GLO_Exception.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dsk {

namespace {

// Limits reads ahead and write-backs alike: blocks of 2048 bytes move at most 128 at a time. For a
// larger block than this the division gives 0, which both users raise to 1.
constexpr std::uint32_t kMaxRunBytes = 256 * 1024;

}  // namespace

// The capacity is at least 1 because TakeRoom takes the last block of the list once the capacity
// is reached, and with 0 that list could be empty.
Cache_t::Cache_t(const MediaPtr_t& media, std::uint64_t partitionOffset, std::uint8_t blockExponent,
                 std::uint32_t capacity, std::uint32_t blockCount, std::uint8_t key)
    : m_media(media),
      m_offset(partitionOffset),
      m_blockSize(std::uint32_t{kSectorSize} << blockExponent),
      m_capacity(std::max<std::uint32_t>(1, capacity)),
      m_blockCount(blockCount),
      m_key(key) {}

// Only takes the held bytes out of the budget. Dirty blocks are not written here, so the owner has
// to call Flush first.
Cache_t::~Cache_t() { ShareBudget(nullptr); }

// Moves the bytes of all held blocks from the old budget to the new one; null just leaves the old
// one. From then on Load adds one block size and each eviction removes one, which keeps the
// budget's sum in step with the list.
void Cache_t::ShareBudget(CacheBudget_t* budget) {
  const std::uint64_t held = std::uint64_t{m_blockSize} * m_blocks.size();
  if (m_budget) m_budget->Remove(held);
  m_budget = budget;
  if (m_budget) m_budget->Add(held);
}

// Drops clean blocks, least recently used first, until the budget is kept again. Dirty blocks
// stay, since their bytes exist nowhere else yet, so the budget may still be exceeded afterwards.
void Cache_t::GiveUpBlocks() {
  if (!m_budget) return;
  std::vector<std::uint8_t>().swap(m_reading);
  for (auto it = m_blocks.end(); it != m_blocks.begin() && m_budget->IsExceeded();) {
    --it;
    if (it->dirty) continue;
    m_index.erase(it->number);
    // erase returns the position behind the removed block, so the next step back reaches its more
    // recently used neighbour.
    it = m_blocks.erase(it);
    m_budget->Remove(m_blockSize);
  }
}

// Leaves the LRU order alone, unlike Lookup, so that WriteBack and Flush can inspect blocks
// without making them recent.
Cache_t::Block_t* Cache_t::Find(std::uint32_t n) {
  const auto found = m_index.find(n);
  return found == m_index.end() ? nullptr : &*found->second;
}

// Evicts at most one block and hands its buffer on for reuse, so a full cache needs no new
// allocation per miss. Over budget it evicts before the capacity is reached, but only from
// kBlocksPastBudget blocks on. The caller passes the buffer to Load, which counts it again.
std::vector<std::uint8_t> Cache_t::TakeRoom() {
  std::vector<std::uint8_t> bytes;
  const bool overBudget = m_budget && m_budget->IsExceeded() && m_blocks.size() >= kBlocksPastBudget;
  if (m_blocks.size() >= m_capacity || overBudget) {
    Block_t& oldest = m_blocks.back();
    if (oldest.dirty) WriteBack(oldest);  // throws with the block kept
    bytes = std::move(oldest.bytes);
    m_index.erase(oldest.number);
    m_blocks.pop_back();
    if (m_budget) m_budget->Remove(m_blockSize);
  }
  bytes.resize(m_blockSize);
  return bytes;
}

// Blocks to read with block n: more than one only for a reader that went on
// from the block before, and never past the partition, a cached block or
// half the cache.
std::uint32_t Cache_t::ReadAhead(std::uint32_t n) const {
  // The marker needs its own test: adding one to it wraps to 0, and a first read of block 0 would
  // pass for a sequential one.
  if (m_lastMiss == 0xFFFFFFFF || n != m_lastMiss + 1) return 1;
  // With a capacity of 8 and blocks of 2048 bytes the limit is 4. If the last miss was 9 and block
  // 12 is cached, a miss at 10 reads 10 and 11 only.
  const std::uint32_t most = m_budget && m_budget->IsExceeded() ? 1 : m_capacity / 2;
  const std::uint32_t limit = std::max<std::uint32_t>(1, std::min(most, kMaxRunBytes / m_blockSize));
  std::uint32_t count = 1;
  while (count < limit && n + count < m_blockCount && m_index.find(n + count) == m_index.end()) ++count;
  return count;
}

// Block n must not be cached yet, and bytes must already have the full block size. The part the
// medium did not deliver is filled with kEmptyByte and is not run through Scramble.
Cache_t::Block_t& Cache_t::Load(std::uint32_t n, std::vector<std::uint8_t> bytes, const std::uint8_t* from,
                                std::uint32_t got) {
  if (got > 0) std::memcpy(bytes.data(), from, got);
  std::memset(bytes.data() + got, kEmptyByte, m_blockSize - got);
  Block_t block;
  block.number = n;
  if (got > 0) {
    Scramble(bytes.data(), got, m_key);
    // The sum covers the plain bytes with the filling. WriteBack later subtracts the new sum from
    // it to correct the image checksum.
    block.loadedSum = ByteSum(bytes.data(), bytes.size());
  }
  block.bytes = std::move(bytes);
  m_blocks.push_front(std::move(block));
  m_index[n] = m_blocks.begin();
  if (m_budget) m_budget->Add(m_blockSize);
  return m_blocks.front();
}

// Returns block n as the most recent one, loading it on a miss. The reference holds only until a
// later call evicts the block. A write passes reading as false and so brings in no blocks ahead.
Cache_t::Block_t& Cache_t::Lookup(std::uint32_t n, bool reading) {
  const auto found = m_index.find(n);
  if (found != m_index.end()) {
    // splice relinks the node without copying it, so the iterator kept in m_index stays valid.
    m_blocks.splice(m_blocks.begin(), m_blocks, found->second);
    return m_blocks.front();
  }
  const std::uint32_t count = reading ? ReadAhead(n) : 1;
  // Remembers the end of the run, not n: after blocks 10 to 13 were read together, a miss at 14
  // still counts as sequential.
  m_lastMiss = n + count - 1;
  const std::uint64_t position = m_offset + std::uint64_t{n} * m_blockSize;
  const std::uint64_t size = m_media->GetSize();
  const std::uint64_t wanted = std::uint64_t{count} * m_blockSize;
  std::uint64_t got = 0;
  m_reading.resize(wanted);
  if (position < size) {  // nothing to read past the end of the medium
    m_media->Seek(position);
    // A read may deliver less than asked, so it is repeated until a read returns 0.
    while (got < wanted) {
      const std::uint32_t r = m_media->Read(m_reading.data() + got, static_cast<std::uint32_t>(wanted - got));
      if (r == 0) break;
      got += r;
    }
  }
  // Blocks ahead go in first, so that block n ends up the most recent.
  for (std::uint32_t i = count; i-- > 1;) {
    const std::uint64_t start = std::uint64_t{i} * m_blockSize;
    // With blocks of 2048 bytes and 5000 bytes read, block 1 gets 2048, block 2 gets 904 and block
    // 3 gets 0.
    const auto part = static_cast<std::uint32_t>(got > start ? std::min<std::uint64_t>(got - start, m_blockSize) : 0);
    if (Find(n + i) != nullptr) continue;
    Load(n + i, TakeRoom(), m_reading.data() + start, part);
  }
  const auto part = static_cast<std::uint32_t>(std::min<std::uint64_t>(got, m_blockSize));
  Block_t& loaded = Load(n, TakeRoom(), m_reading.data(), part);
  // Within a budget the run's buffer is not kept for the next one.
  if (m_budget && m_budget->IsExceeded()) std::vector<std::uint8_t>().swap(m_reading);
  return loaded;
}

// Writes this block and the dirty ones directly behind it in one call. With 5, 6, 7 and 9 dirty, a
// start at 5 writes 5 to 7 and leaves 9. Scrambling happens in m_staging, so the cached bytes stay
// plain.
void Cache_t::WriteBack(Block_t& first) {
  std::vector<Block_t*> run{&first};
  const std::uint32_t limit = std::max<std::uint32_t>(1, kMaxRunBytes / m_blockSize);
  while (run.size() < limit) {
    Block_t* next = Find(run.back()->number + 1);
    if (next == nullptr || !next->dirty) break;
    run.push_back(next);
  }
  m_staging.resize(run.size() * std::size_t{m_blockSize});
  std::vector<std::uint8_t> sums(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    std::uint8_t* out = m_staging.data() + i * m_blockSize;
    std::memcpy(out, run[i]->bytes.data(), m_blockSize);
    // Summed before scrambling, as in Load, since the two sums are compared.
    sums[i] = ByteSum(out, m_blockSize);
    Scramble(out, m_blockSize, m_key);
  }
  const std::uint64_t position = m_offset + std::uint64_t{first.number} * m_blockSize;
  const std::uint64_t size = m_media->GetSize();
  // When the medium ends before this block, the gap is first filled in pieces of at most 1 MiB.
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
  m_media->Write(m_staging.data(), static_cast<std::uint32_t>(m_staging.size()));
  // Runs only after the write succeeded; if it throws, the blocks stay dirty and the checksum is
  // untouched. The correction is old sum minus new sum modulo 256: from 10 to 250 it adds 16.
  for (std::size_t i = 0; i < run.size(); ++i) {
    m_checksum = static_cast<std::uint8_t>(m_checksum + run[i]->loadedSum - sums[i]);
    run[i]->loadedSum = sums[i];
    run[i]->dirty = false;
  }
}

// Reading the block just behind the last one extends the partition by one block, which is why a
// read-only medium refuses it.
void Cache_t::ReadBlock(std::uint32_t n, void* buffer) {
  GLO_ASSERT(n <= m_blockCount);
  if (n == m_blockCount) {
    if (m_media->IsReadOnly()) throw fil::BadFile_t(GLO_HERE, std::wstring());
    ++m_blockCount;
  }
  std::memcpy(buffer, Lookup(n, true).bytes.data(), m_blockSize);
}

const std::uint8_t* Cache_t::GetBlock(std::uint32_t n) { return Lookup(n, true).bytes.data(); }

// The old content is still loaded although every byte is replaced, because the checksum correction
// needs its sum.
void Cache_t::WriteBlock(std::uint32_t n, const void* bytes) { PatchBlock(n, 0, bytes, m_blockSize); }

void Cache_t::PatchBlock(std::uint32_t n, std::uint32_t offset, const void* bytes, std::uint32_t count) {
  if (m_media->IsReadOnly()) throw fil::BadFile_t(GLO_HERE, std::wstring());
  GLO_ASSERT(n <= m_blockCount);
  // Added in 64 bits so that a large offset and count cannot wrap round and pass.
  GLO_ASSERT(std::uint64_t{offset} + count <= m_blockSize);
  Block_t& block = Lookup(n, false);
  // Writing just behind the end grows the partition, but only once Lookup has succeeded.
  if (n == m_blockCount) ++m_blockCount;
  std::memcpy(block.bytes.data() + offset, bytes, count);
  block.dirty = true;
  // Outlives the dirty flags, which an eviction may clear early, and so tells the disk's Flush
  // that the first sector must be rewritten.
  m_written = true;
}

void Cache_t::Flush() {
  // In block order, so that a medium that grows is written front to back.
  std::vector<std::uint32_t> dirty;
  for (const Block_t& block : m_blocks) {
    if (block.dirty) dirty.push_back(block.number);
  }
  std::sort(dirty.begin(), dirty.end());
  for (std::uint32_t n : dirty) {
    Block_t* block = Find(n);
    // The block may be clean by now, having gone out in the run of a lower number.
    if (block->dirty) WriteBack(*block);
  }
}

// Hands the correction over and resets it, so that it is added to the image checksum only once.
std::uint8_t Cache_t::TakeChecksum() { return std::exchange(m_checksum, 0); }

}  // namespace dsk
