// A file of a map bundle, read as the files inside an image are: through a
// cache of blocks filled by positioned reads. The map and index readers make
// many small reads at scattered positions; each costs a system call only
// where its block is not cached. The cache holds as many blocks as the file
// has, up to kMostCachedBlocks: an index read in several places at once
// keeps them all, and a small file takes no more than its size.
#pragma once

#include "FIL_FileIntf.h"
#include "WIN_Handle.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace mpl {

class BundleFile_t : public fil::FileIntf_t {
 public:
  // fil::FileNotFound_t when the file cannot be opened or is no regular
  // file, fil::BadFile_t when it is 4 GiB or larger.
  explicit BundleFile_t(const std::wstring& path);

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
  // Blocks the cache may hold.
  std::size_t GetCacheBlocks() const { return m_cacheBlocks; }

 private:
  struct Block_t {
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;  // shorter at the end of the file
  };
  // The block, loaded when missing; fil::FileError_t when the read fails.
  const Block_t& GetBlock(std::uint32_t n);

  std::wstring m_path;
  win::Handle_t m_file;
  std::uint32_t m_size = 0;
  std::uint32_t m_position = 0;
  std::size_t m_cacheBlocks = 1;
  std::list<Block_t> m_blocks;  // most recently used first
  std::unordered_map<std::uint32_t, std::list<Block_t>::iterator> m_byNumber;
  std::uint32_t m_lastMiss = 0xFFFFFFFF;
};

}  // namespace mpl
