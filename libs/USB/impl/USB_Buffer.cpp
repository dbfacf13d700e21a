/*
 * Gathers whole units, pages with their spare bytes, between the bulk pipes and the caller's bytes
 * or streams. For reading, Fill appends raw bytes, and a decode, compare or blank check takes
 * units from the front. For writing, the encode calls append units and Flush sends them. m_fill
 * counts the bytes held from the start of m_storage, and Consume moves what is left to the front,
 * so a unit cut short by a transfer's end waits there for the next Fill.
 */
#include "USB_Buffer.h"

#include "GLO_Exception.h"
#include "USB_DataCardDevice.h"

#include <algorithm>
#include <cstring>

namespace usb {

namespace {

std::unique_ptr<Page_t> MakePage(const CardGeometry_t& geometry) {
  if (geometry.log2PageSize == 11) return std::make_unique<Page2048_t>(geometry);
  return std::make_unique<Page512_t>(geometry);
}

}  // namespace

// The storage is one unit longer than the chunk, because encoding begins another unit whenever
// m_fill is below the chunk. With a chunk of 4096 and units of 2112, the second unit starts at
// 2112 and ends at 4224.
Buffer_t::Buffer_t(const CardGeometry_t& geometry, std::uint32_t requestedChunk)
    : m_unitSize(static_cast<std::uint32_t>(geometry.UnitSize())),
      m_page(MakePage(geometry)),
      m_chunk(std::min(requestedChunk, kMaxChunk)),
      m_storage(m_chunk + m_unitSize) {}

void Buffer_t::Fill(DataCardDevice_t& device, std::uint64_t n) {
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_chunk, n));
  // Never past the storage, whatever the caller left in it.
  GLO_ASSERT(std::uint64_t{m_fill} + count <= m_storage.size());
  std::size_t returned = 0;
  device.BulkRead(m_storage.data() + m_fill, count, returned);
  GLO_ASSERT(returned == count);
  m_fill += count;
}

void Buffer_t::Flush(DataCardDevice_t& device, std::uint64_t n) {
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_fill, n));
  std::size_t returned = 0;
  device.BulkWrite(m_storage.data(), count, returned);
  GLO_ASSERT(returned == count);
  Consume(count);
}

std::uint32_t Buffer_t::EncodeFromStream(bin::istream& in, std::uint32_t maxPages) {
  std::uint32_t pages = 0;
  while (m_fill < m_chunk && pages < maxPages) {
    m_page->EncodeFromStream(in, m_storage.data() + m_fill);
    // m_fill has not moved yet, so whatever this call left in the storage is neither counted nor
    // sent.
    if (m_page->IsDone()) break;
    m_fill += m_unitSize;
    ++pages;
  }
  return pages;
}

std::uint32_t Buffer_t::EncodeBytes(const std::uint8_t* source, std::uint32_t n, std::uint32_t offset) {
  std::uint32_t taken = 0;
  while (m_fill < m_chunk && taken < n) {
    // The offset applies to the first page alone; later pages start at their beginning.
    taken += m_page->EncodeBytes(source + taken, n - taken, taken == 0 ? offset : 0, m_storage.data() + m_fill);
    if (m_page->IsDone()) break;
    m_fill += m_unitSize;
  }
  return taken;
}

std::uint32_t Buffer_t::DecodeToStream(bin::ostream& out) {
  std::uint32_t pos = 0;
  std::uint32_t written = 0;
  for (; pos + m_unitSize <= m_fill; pos += m_unitSize) written += m_page->DecodeToStream(out, m_storage.data() + pos);
  Consume(pos);
  return written;
}

std::uint32_t Buffer_t::DecodeBytes(std::uint8_t* destination, std::uint32_t n, std::uint32_t offset) {
  std::uint32_t pos = 0;
  std::uint32_t copied = 0;
  for (; pos + m_unitSize <= m_fill && copied < n; pos += m_unitSize) {
    copied += m_page->DecodeBytes(destination + copied, n - copied, pos == 0 ? offset : 0, m_storage.data() + pos);
  }
  Consume(pos);
  return copied;
}

std::uint32_t Buffer_t::CompareWithStream(bin::istream& in, bool& equal) {
  equal = true;
  std::uint32_t pos = 0;
  std::uint32_t compared = 0;
  while (pos + m_unitSize <= m_fill) {
    bool same = true;
    const std::uint32_t n = m_page->CompareWithStream(in, m_storage.data() + pos, same);
    // When nothing was compared, the unit stays in the buffer. A unit that differs is still
    // counted and consumed.
    if (n == 0) break;
    compared += n;
    pos += m_unitSize;
    if (!same) {
      equal = false;
      break;
    }
  }
  Consume(pos);
  return compared;
}

std::uint32_t Buffer_t::CheckBlank(bool& blank) {
  blank = true;
  std::uint32_t pos = 0;
  std::uint32_t examined = 0;
  while (pos + m_unitSize <= m_fill) {
    bool unitBlank = true;
    examined += m_page->IsBlankUnit(m_storage.data() + pos, unitBlank);
    pos += m_unitSize;
    if (!unitBlank) {
      blank = false;
      break;
    }
  }
  Consume(pos);
  return examined;
}

void Buffer_t::Consume(std::uint32_t consumed) {
  // Source and target can overlap, which memmove allows and memcpy does not. consumed must not
  // exceed m_fill, or the unsigned difference wraps.
  std::memmove(m_storage.data(), m_storage.data() + consumed, m_fill - consumed);
  m_fill -= consumed;
}

}  // namespace usb
