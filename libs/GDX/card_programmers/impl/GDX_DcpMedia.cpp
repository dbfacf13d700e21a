/*
 * Presents a card that is changed by erasing and programming whole blocks as a medium with a byte
 * position. Transfer cuts each request at block borders and works on cached copies that GetBlock
 * finds or loads. A write only marks its copy dirty; the card changes when a block leaves its
 * cache, on Flush or at destruction. Errors from a block's destructor are parked in
 * m_writeBackError and thrown only by Flush, so a writer must flush before it reports success.
 */
#include "GDX_DcpMedia.h"

#include "GLO_Exception.h"
#include "THR_Progress.h"
#include "USB_DataCard.h"

#include <algorithm>
#include <cstring>

namespace gdx {

DcpMedia_t::Block_t::Block_t(std::uint64_t start, std::uint32_t size, DcpMedia_t& owner)
    : m_start(start), m_buffer(new std::uint8_t[size]), m_size(size), m_owner(&owner) {}

DcpMedia_t::Block_t::Block_t(Block_t&& other) noexcept
    : m_start(other.m_start),
      m_buffer(std::move(other.m_buffer)),
      m_size(other.m_size),
      m_owner(other.m_owner),
      m_dirty(other.m_dirty) {
  other.m_dirty = false;
}

DcpMedia_t::Block_t::~Block_t() {
  if (!m_buffer || !m_dirty) return;
  try {
    WriteBack();
  } catch (...) {
    // Kept for the next Flush to report.
    if (!m_owner->m_writeBackError) m_owner->m_writeBackError = std::current_exception();
  }
}

void DcpMedia_t::Block_t::WriteBack() {
  // After a cancel every card request is sent and then refused, so the
  // erase would go through and the programming not: the block would be
  // lost. The card keeps its old block instead.
  if (m_owner->m_cancel.Wait(0)) throw glo::Terminate_t(GLO_HERE);
  thr::Progress_t progress(0);
  usb::DataCard_t& card = *m_owner->m_card;
  card.EraseRange(m_start, m_size, progress);
  card.WriteRange(m_start, m_buffer.get(), m_size, progress);
  // Reached only after both the erase and the write went through, so a block that failed during
  // Flush stays dirty and the next Flush tries it again.
  m_dirty = false;
}

DcpMedia_t::DcpMedia_t(const std::wstring& devicePath, const thr::Event_t& cancel, bool readOnly)
    : m_cancel(cancel),
      m_card(std::make_unique<usb::DataCard_t>(cancel, devicePath)),
      m_name(devicePath),
      m_readOnly(readOnly),
      m_blockSize(static_cast<std::uint32_t>(m_card->GetGeometry().BlockSize())),
      m_blockMask(m_blockSize - 1) {}

// The caches are emptied in the body because departing blocks still use the card and the error
// slot of this object.
DcpMedia_t::~DcpMedia_t() {
  m_recent.Clear();
  m_frequent.Clear();
}

std::uint64_t DcpMedia_t::GetSize() { return m_card->GetUsableSize(); }

DcpMedia_t::Block_t& DcpMedia_t::GetBlock(std::uint64_t start) {
  if (Block_t* block = m_frequent.Find(start)) return *block;
  if (Block_t* block = m_recent.Find(start)) return *block;
  Block_t loaded(start, m_blockSize, *this);
  m_card->Read(start, loaded.GetBuffer(), m_blockSize);
  // A refused Insert must leave the block unmoved, since it then goes into m_recent, where it may
  // push out and write back another.
  const auto [taken, inserted] = m_frequent.Insert(start, std::move(loaded));
  if (inserted) return *taken;
  return *m_recent.Insert(start, std::move(loaded));
}

void DcpMedia_t::Transfer(std::uint8_t* bytes, std::uint64_t count, bool write) {
  while (count > 0) {
    // With 4096-byte blocks, 100 bytes at position 16334 become 50 at offset 4046 of block 12288
    // and 50 at offset 0 of block 16384.
    const std::uint64_t start = m_position & ~m_blockMask;
    const std::uint64_t offset = m_position & m_blockMask;
    const std::uint64_t piece = std::min<std::uint64_t>(count, m_blockSize - offset);
    Block_t& block = GetBlock(start);
    if (write) {
      std::memcpy(block.GetBuffer() + offset, bytes, piece);
      block.MarkDirty();
    } else {
      std::memcpy(bytes, block.GetBuffer() + offset, piece);
    }
    bytes += piece;
    m_position += piece;
    count -= piece;
  }
}

std::uint32_t DcpMedia_t::Read(void* buffer, std::uint32_t count) {
  const std::uint64_t size = GetSize();
  const std::uint64_t n = m_position >= size ? 0 : std::min<std::uint64_t>(count, size - m_position);
  Transfer(static_cast<std::uint8_t*>(buffer), n, false);
  return static_cast<std::uint32_t>(n);
}

void DcpMedia_t::Write(const void* bytes, std::uint32_t count) {
  GLO_ASSERT(!m_readOnly);
  // Transfer only copies out of the buffer when writing.
  Transfer(static_cast<std::uint8_t*>(const_cast<void*>(bytes)), count, true);
}

void DcpMedia_t::Flush() {
  auto writeBack = [this](Block_t& block) {
    if (!block.IsDirty()) return;
    try {
      block.WriteBack();
    } catch (...) {
      if (!m_writeBackError) m_writeBackError = std::current_exception();
    }
  };
  m_recent.ForEach(writeBack);
  m_frequent.ForEach(writeBack);
  if (m_writeBackError) {
    const std::exception_ptr error = m_writeBackError;
    m_writeBackError = nullptr;
    std::rethrow_exception(error);
  }
}

}  // namespace gdx
