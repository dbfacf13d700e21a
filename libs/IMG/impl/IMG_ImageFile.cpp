// Read-only views of a file's bytes.
#include "IMG_ImageFile.h"

#include "IMG_Exception.h"
#include "IMG_FileBuffer.h"
#include "IMG_FileIO.h"
#include "IMG_PlotterDiskImage.h"

#include <algorithm>
#include <cstring>

// Serves byte ranges of one file, either from a buffer held here or from a disk image's blocks
// fetched on demand. The first two constructors fill the buffer; the third keeps a block list and
// takes path, block size and scrambling from its owner. Read uses the buffer when there is one and
// otherwise calls the owner's ReadBlock, so the owner must still exist at every such read.
IMG_ImageFile::IMG_ImageFile(std::uint32_t size, std::uint8_t* data, const std::string& name, std::uint8_t flag)
    : m_size(size), m_data(data), m_name(name), m_flag(flag) {
  for (char& c : m_name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

IMG_ImageFile::IMG_ImageFile(const char* path) {
  if (path == nullptr) IMG_THROW(24);
  m_name = path;
  IMG_FileIO io;
  io.OpenReader(path, 0, false);
  m_size = io.GetFileSize();
  IMG_FileBuffer buffer(m_size);
  io.ReadAll(buffer);
  m_data.reset(buffer.Detach());
}

IMG_ImageFile::IMG_ImageFile(IMG_PlotterDiskImage* owner, const std::vector<std::uint32_t>& blocks,
                             const std::string& name, std::uint32_t size, std::uint8_t flag)
    : m_size(size), m_name(name), m_flag(flag), m_blocks(blocks), m_owner(owner) {
  if (owner != nullptr) {
    m_imagePath = owner->GetImagePath();
    m_blockSize = owner->GetBlockSize();
    m_scrambled = owner->IsScrambled() ? 1 : 0;
  }
}

IMG_ImageFile::~IMG_ImageFile() = default;

std::uint32_t IMG_ImageFile::Read(std::uint8_t* destination, std::uint32_t offset, std::uint32_t length) {
  if (m_data) {
    if (offset >= m_size) return 0;
    const std::uint32_t n = std::min(length, m_size - offset);
    std::memcpy(destination, m_data.get() + offset, n);
    return n;
  }
  if (m_owner == nullptr || m_blockSize == 0) return 0;
  const std::uint32_t first = offset / m_blockSize;
  // An offset whose block is past the list raises error 7, while the buffer branch above returns 0
  // for an offset past the end.
  if (first >= m_blocks.size()) IMG_THROW(7);
  // The last block's tail past the file's size is not the file's.
  length = offset >= m_size ? 0 : std::min(length, m_size - offset);
  if (length == 0) return 0;
  const std::uint32_t last =
      std::min<std::uint32_t>((offset + length - 1) / m_blockSize, static_cast<std::uint32_t>(m_blocks.size() - 1));
  std::uint32_t done = 0;
  for (std::uint32_t i = first; i <= last; ++i) {
    // Just the first block can start part way in. With 2048-byte blocks, offset 2000 and length
    // 100 take 48 bytes from list entry 0 and 52 from entry 1.
    const std::uint32_t start = i == first ? offset % m_blockSize : 0;
    const std::uint32_t part = std::min(m_blockSize - start, length - done);
    m_owner->ReadBlock(m_blocks[i], start, destination + done, part);
    done += part;
  }
  return done;
}
