// The contents of one entry: opening rules and block-level reads and writes.
#include "DSK_FileBuffer.h"

#include "DSK_Directory.h"
#include "DSK_Exception.h"
#include "DSK_Partition.h"
#include "FIL_FileError.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace dsk {

// Maps the byte positions of one entry onto its list of partition blocks and keeps its size and
// open state. Read and Write split a range at block borders and pass each piece to the partition;
// Write first appends the blocks it needs, then copies, then raises the size. Changes that the
// directory records must show set m_dirty, and the last Close then has the owning directory flush
// them.
FileBuffer_t::FileBuffer_t(std::wstring name, PrivPartition_t& partition, DirectoryImpl_t* owner, std::uint32_t size,
                           bool directory, bool readOnly, std::vector<std::uint16_t> blocks)
    : m_name(std::move(name)),
      m_partition(partition),
      m_owner(owner),
      m_size(size),
      m_directory(directory),
      m_readOnly(readOnly),
      m_blocks(std::move(blocks)),
      m_blockSize(partition.GetBlockSize()),
      m_blockShift(9u + partition.GetBootRecord().blockExponent),
      m_blockMask(partition.GetBlockSize() - 1) {
  // These blocks are already taken on the medium, so they are marked before the partition can hand
  // them out.
  for (std::uint16_t block : m_blocks) m_partition.MarkUsed(block);
}

void FileBuffer_t::Open(bool write) {
  // Either several readers or a single writer: the first open sets the mode, and a later one
  // succeeds only if both are for reading.
  if (m_openCount == 0) {
    if (write && m_readOnly) throw fil::BadFile_t(GLO_HERE, m_name);
    m_writing = write;
  } else if (m_writing || write) {
    throw fil::FileIsOpen_t(GLO_HERE, m_name);
  }
  ++m_openCount;
}

void FileBuffer_t::Close() {
  if (m_openCount == 0) throw fil::FileNotOpen_t(GLO_HERE, m_name);
  if (--m_openCount > 0) return;
  m_writing = false;
  // The root buffer is made without an owner, so closing it flushes nothing; formatting writes its
  // records itself.
  if (m_dirty && m_owner) {
    m_owner->Flush();
    m_dirty = false;  // only once the records are written
  }
}

void FileBuffer_t::Read(void* bytes, std::uint32_t count, std::uint32_t& position) {
  if (!IsOpen()) throw fil::FileNotOpen_t(GLO_HERE, m_name);
  if (count == 0) return;
  const std::uint64_t end = std::uint64_t{position} + count;
  if (end > m_size) {
    throw fil::BadFilePosition_t(GLO_HERE, m_name,
                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu)));
  }
  // The last byte read is end - 1. With 512-byte blocks, end 1024 needs block index 1, not 2.
  GLO_ASSERT(((end - 1) >> m_blockShift) < m_blocks.size());
  auto* out = static_cast<std::uint8_t*>(bytes);
  std::uint32_t at = position;
  std::uint32_t left = count;
  while (left > 0) {
    // With 512-byte blocks, 600 bytes from position 500 go as pieces of 12, 512 and 76.
    const std::uint32_t offset = at & m_blockMask;
    const std::uint32_t n = std::min(m_blockSize - offset, left);
    const std::uint16_t block = m_blocks[at >> m_blockShift];
    if (n == m_blockSize) {
      m_partition.ReadBlock(block, out);
    } else {
      std::memcpy(out, m_partition.GetBlock(block) + offset, n);
    }
    out += n;
    at += n;
    left -= n;
  }
  // Set only after the whole copy, so an exception leaves the caller's position as it was.
  position = at;
}

void FileBuffer_t::Write(const void* bytes, std::uint32_t count, std::uint32_t& position) {
  if (!IsOpen()) throw fil::FileNotOpen_t(GLO_HERE, m_name);
  if (count == 0) return;
  const std::uint64_t end = std::uint64_t{position} + count;
  if (end > std::numeric_limits<std::uint32_t>::max()) throw fil::BadFile_t(GLO_HERE, m_name);
  // Rounded up: with 512-byte blocks, end 513 gives (513 + 511) >> 9 = 2 blocks.
  const std::uint64_t needed = (end + m_blockMask) >> m_blockShift;
  while (m_blocks.size() < needed) AppendBlock();
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t at = position;
  std::uint32_t left = count;
  while (left > 0) {
    const std::uint32_t offset = at & m_blockMask;
    const std::uint32_t n = std::min(m_blockSize - offset, left);
    const std::uint16_t block = m_blocks[at >> m_blockShift];
    if (n == m_blockSize) {
      m_partition.WriteBlock(block, in);
    } else {
      m_partition.PatchBlock(block, offset, in, n);  // read, patched and written in the cache
    }
    in += n;
    at += n;
    left -= n;
  }
  position = at;
  // The size grows once the bytes are written; it lives in the records too,
  // so a longer file needs its directory written even without a new block.
  if (end > m_size) {
    m_size = static_cast<std::uint32_t>(end);
    m_dirty = true;
  }
}

void FileBuffer_t::Truncate(std::uint32_t size) {
  if (!IsOpen()) throw fil::FileNotOpen_t(GLO_HERE, m_name);
  if (m_readOnly) throw fil::BadFile_t(GLO_HERE, m_name);
  if (size == m_size) return;
  if (size > m_size) throw fil::BadFilePosition_t(GLO_HERE, m_name, size);
  // With 512-byte blocks, size 600 keeps 2 blocks and uses 88 bytes of the second.
  const std::size_t keep = static_cast<std::size_t>((std::uint64_t{size} + m_blockMask) >> m_blockShift);
  const std::uint32_t tail = size & m_blockMask;
  if (tail != 0 && keep <= m_blocks.size()) {
    m_block.resize(m_blockSize);
    m_partition.ReadBlock(m_blocks[keep - 1], m_block.data());
    // Overwrites the cut-off bytes, which would otherwise stay in the last kept block.
    std::memset(m_block.data() + tail, 0xFF, m_blockSize - tail);
    m_partition.WriteBlock(m_blocks[keep - 1], m_block.data());
  }
  while (m_blocks.size() > keep) {
    // FreeBlock also overwrites the block's contents.
    m_partition.FreeBlock(m_blocks.back());
    m_blocks.pop_back();
  }
  m_size = size;
  m_dirty = true;
}

// Works only on a closed entry, so no Close follows to write the flag and it is flushed at once.
// The line comes from the calling method, for the error.
void FileBuffer_t::ChangeReadOnly(bool readOnly, std::uint16_t line) {
  if (IsOpen()) throw fil::FileIsOpen_t(__FILE__, line, m_name);
  if (m_readOnly == readOnly) return;
  m_readOnly = readOnly;
  if (m_owner) m_owner->Flush();
}

void FileBuffer_t::SetReadOnly() { ChangeReadOnly(true, static_cast<std::uint16_t>(__LINE__)); }
void FileBuffer_t::ClearReadOnly() { ChangeReadOnly(false, static_cast<std::uint16_t>(__LINE__)); }

void FileBuffer_t::AppendBlocks(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) AppendBlock();
}

void FileBuffer_t::AppendBlock() {
  if (IsRoot()) {
    GrowRoot();
    return;
  }
  m_blocks.push_back(m_partition.AllocateBlock());
  m_dirty = true;
}

void FileBuffer_t::GrowRoot() {
  // The root directory must occupy consecutive blocks from 0. If it holds 0 and 1 while 2 is taken
  // and 3 is free, it cannot grow although the disk has room, hence the separate error.
  const std::int32_t next = m_blocks.empty() ? 0 : m_blocks.back() + 1;
  const std::int32_t free = m_partition.FindFreeBlock();
  if (free < 0) throw DiskFull_t(GLO_HERE);
  if (free != next) throw RootDirFull_t(GLO_HERE);
  m_blocks.push_back(m_partition.AllocateBlock());
  m_dirty = true;
}

}  // namespace dsk
