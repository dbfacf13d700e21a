// A file of a maps database read through a cache of blocks, whether it lies
// in a folder of a bundle or inside a disk image. The map and index readers
// make many small reads at scattered positions; each costs a read of the
// medium only where its block is not cached, and a reader that goes on from
// its last missing block gets the blocks ahead in the same read. The cache
// holds as many blocks as the file has, up to kMostCachedBlocks: an index
// read in several places at once keeps them all, and a small file takes no
// more than its size. The files of the process cache their blocks within
// one budget in bytes (kMostCachedBytes): past it a file being read puts a
// new block in the place of its own least recently used one rather than
// grow, and reads none ahead; a file that waits for its next use (that of a
// map kept for a trim) gives its blocks up past the budget (GiveUpBlocks),
// so that the files of any number of maps kept at once take about the
// budget.
// Once a file's every block is cached it says so (WhollyCached), so that
// what it reads from may let go; a block let go later is read again.
#pragma once

#include "FIL_FileIntf.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace mpl {

class CachedFile_t : public fil::FileIntf_t {
 public:
  std::uint32_t GetSize() const override { return m_size; }
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  // Read-only: fil::BadFile_t.
  void Write(const void* buffer, std::uint32_t count) override;
  std::uint32_t Tell() const override { return m_position; }
  void Skip(std::int32_t count) override;
  void Seek(std::uint32_t position) override { m_position = position; }
  std::uint32_t GetBlockView(const std::uint8_t*& view, std::uint32_t* offset = nullptr) override;

  static constexpr std::uint32_t kBlockSize = 16384;
  static constexpr std::size_t kMostCachedBlocks = 256;
  static constexpr std::uint64_t kMostCachedBytes = std::uint64_t{64} << 20;
  ~CachedFile_t() override;
  // Blocks the cache may hold.
  std::size_t GetCacheBlocks() const { return m_cacheBlocks; }
  // Whether every block of the file is cached, so that no read reaches
  // the medium any more.
  bool IsWhollyCached() const { return m_byNumber.size() == BlockCount(); }
  // Said of a file that nobody reads until its next read: past the budget
  // it lets its blocks go, least recently used first, until the budget
  // holds or it has none. A block view taken before is not used again.
  void GiveUpBlocks();

 protected:
  // The name is the file's in errors.
  explicit CachedFile_t(std::wstring name) : m_name(std::move(name)) {}
  // Once the size is known; it sizes the cache.
  void SetSize(std::uint32_t size);
  const std::wstring& GetName() const { return m_name; }
  // Reads up to count bytes at offset, fewer only where the file ends;
  // errors throw.
  virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) = 0;
  // Called once the last missing block is cached: ReadAt is not called
  // again unless a block is let go for the budget.
  virtual void WhollyCached() {}

 private:
  struct Block_t {
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;  // shorter at the end of the file
  };
  // The block, loaded when missing.
  const Block_t& GetBlock(std::uint32_t n);
  std::size_t BlockCount() const { return (std::size_t{m_size} + kBlockSize - 1) / kBlockSize; }

  std::wstring m_name;
  std::uint32_t m_size = 0;
  std::uint32_t m_position = 0;
  std::size_t m_cacheBlocks = 1;
  std::list<Block_t> m_blocks;  // most recently used first
  std::unordered_map<std::uint32_t, std::list<Block_t>::iterator> m_byNumber;
  std::uint32_t m_lastMiss = 0xFFFFFFFF;
};

}  // namespace mpl
