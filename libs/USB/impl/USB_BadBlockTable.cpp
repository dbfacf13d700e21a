/*
 * Keeps the list of bad blocks in memory and on the card, where it lives in block 0 at the
 * geometry's table offset. Construction resets the device and loads that table; if it does not
 * load, a copy is looked for in the blocks after it and block 0 is written anew. Parse and
 * Serialize turn the card image into members and back. To erase block 0, Backup first puts a copy
 * of the table into another block, and Rewrite then brings it back from there.
 */
#include "USB_BadBlockTable.h"

#include "USB_DataCardDevice.h"
#include "USB_Exception.h"
#include "USB_RawCard.h"

#include <cstring>

namespace usb {

namespace {

const std::uint8_t kTag[5] = {'X', 'B', 'L', 'K', 'S'};

}  // namespace

BadBlockTable_t::BadBlockTable_t(DataCardDevice_t& device, const CardGeometry_t& geometry, RawCard_t& rawCard)
    : m_device(device),
      m_geometry(geometry),
      m_rawCard(rawCard),
      m_table(geometry.bbtLength),
      m_eraseAddressCycles(geometry.eraseAddressCycles),
      m_blockSize(geometry.BlockSize()) {
  m_device.Reset();
  if (!LoadFromBlock(0)) {
    FindCopy();
    RestoreBlockZero();
  }
}

// The members are cleared before the tag is checked, so a failed parse leaves an empty table and
// not the old one. A missing tag returns false, while a bad count or sum throws.
bool BadBlockTable_t::Parse(const std::uint8_t* image, std::uint32_t size) {
  GLO_ASSERT(size >= kImageSize);
  m_badBlocks.clear();
  m_creator.Reset();
  m_reserve.Reset();
  m_extra.Reset();
  if (std::memcmp(image, kTag, sizeof(kTag)) != 0) return false;
  const std::uint32_t n = image[6] | (std::uint32_t{image[7]} << 8);
  if (n > kMaxEntries) throw BbtCorrupted_t(GLO_HERE);
  std::uint8_t sum = 0;
  // The sum covers the header and the entries and must come to 0 modulo 256; with 2 entries that
  // is 12 bytes. The six tail bytes after them are not covered.
  for (std::uint32_t i = 0; i < 8 + 2 * n; ++i) sum = static_cast<std::uint8_t>(sum + image[i]);
  if (sum != 0) throw BbtCorrupted_t(GLO_HERE);
  for (std::uint32_t i = 0; i < n; ++i) {
    m_badBlocks.insert(static_cast<std::uint16_t>(image[8 + 2 * i] | (image[9 + 2 * i] << 8)));
  }
  const std::uint8_t* tail = image + 8 + 2 * n;
  if (tail[0] <= 2) m_creator = static_cast<Creator_t>(tail[0]);
  m_reserve = tail[1];
  const std::uint32_t extra = tail[2] | (std::uint32_t{tail[3]} << 8) | (std::uint32_t{tail[4]} << 16) |
                              (std::uint32_t{tail[5]} << 24);
  // Serialize writes 0 for an unset value, so 0 is read back as unset.
  if (extra != 0) m_extra = extra;
  return true;
}

void BadBlockTable_t::Serialize(std::uint8_t* buffer, std::uint32_t size) const {
  GLO_ASSERT(size >= kImageSize);
  if (m_badBlocks.size() > kMaxEntries) throw glo::Exception_t(GLO_HERE, std::wstring());
  std::memset(buffer, 0, size);
  std::memcpy(buffer, kTag, sizeof(kTag));
  const auto n = static_cast<std::uint32_t>(m_badBlocks.size());
  buffer[6] = static_cast<std::uint8_t>(n);
  buffer[7] = static_cast<std::uint8_t>(n >> 8);
  std::uint8_t* at = buffer + 8;
  for (const std::uint16_t block : m_badBlocks) {
    *at++ = static_cast<std::uint8_t>(block);
    *at++ = static_cast<std::uint8_t>(block >> 8);
  }
  at[0] = m_creator.IsSet() ? static_cast<std::uint8_t>(*m_creator) : 0;
  at[1] = m_reserve.IsSet() ? *m_reserve : 0;
  const std::uint32_t extra = m_extra.IsSet() ? *m_extra : 0;
  for (int i = 0; i < 4; ++i) at[2 + i] = static_cast<std::uint8_t>(extra >> (8 * i));
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < 8 + 2 * n; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
  // Byte 5 was still 0 while summing, so this value brings the total to 0 modulo 256: a sum of
  // 0x34 gives 0xCC.
  buffer[5] = static_cast<std::uint8_t>(0x100 - sum);
}

bool BadBlockTable_t::LoadFromBlock(std::uint16_t block) {
  try {
    const std::uint32_t length = m_geometry.bbtLength;
    GLO_ASSERT(m_rawCard.Read(block * m_blockSize + m_geometry.bbtOffset, m_table.data(), length) == length);
    return Parse(m_table.data(), length);
  } catch (const CardCorrupted_t&) {
    return false;
  }
}

bool BadBlockTable_t::FindCopy() {
  for (std::uint16_t block = 1; block <= kLastCopyBlock; ++block) {
    if (LoadFromBlock(block)) return true;
  }
  return false;
}

void BadBlockTable_t::EraseBlock(std::uint16_t block) {
  m_device.Erase(0, std::uint64_t{block} << m_geometry.log2BlockSize, m_eraseAddressCycles, 1,
                 static_cast<std::uint32_t>(m_blockSize));
  m_device.ReadStatus(0, 0);
}

void BadBlockTable_t::WriteTableAt(std::uint64_t address) {
  Serialize(m_table.data(), static_cast<std::uint32_t>(m_table.size()));
  m_rawCard.Write(address, m_table.data(), static_cast<std::uint32_t>(m_table.size()));
}

void BadBlockTable_t::RestoreBlockZero() {
  std::vector<std::uint8_t> image(m_blockSize);
  m_rawCard.Read(0, image.data(), static_cast<std::uint32_t>(image.size()));
  EraseBlock(0);
  Serialize(image.data() + m_geometry.bbtOffset, m_geometry.bbtLength);
  m_rawCard.Write(0, image.data(), static_cast<std::uint32_t>(image.size()));
}

// Picks the first block after 0 that is not listed: with 1, 2 and 5 bad it steps to 3 and stops at
// 5, which relies on the set's ascending order. The block's old contents are read before the erase
// and go to the caller, who must pass them to Rewrite to have them put back.
BadBlockTable_t::Backup_t BadBlockTable_t::Backup() {
  if (!LoadFromBlock(0)) return {0, {}};
  std::uint16_t block = 1;
  for (const std::uint16_t bad : m_badBlocks) {
    if (bad == block) {
      ++block;
    } else if (bad > block) {
      break;
    }
  }
  std::vector<std::uint8_t> data(m_blockSize);
  m_rawCard.Read(block * m_blockSize, data.data(), static_cast<std::uint32_t>(data.size()));
  EraseBlock(block);
  WriteTableAt(block * m_blockSize + m_geometry.bbtOffset);
  return {block, std::move(data)};
}

// Block number 0 means that no contents are held, so the copy is searched for and stays where it
// is. Otherwise block 0 gets its table before the copy is erased, so a break between the two steps
// still leaves a table on the card.
void BadBlockTable_t::Rewrite(const Backup_t& backup) {
  EraseBlock(0);
  const std::uint16_t block = backup.first;
  if (block != 0) {
    if (LoadFromBlock(block)) {
      WriteTableAt(m_geometry.bbtOffset);
      EraseBlock(block);
      m_rawCard.Write(block * m_blockSize, backup.second.data(), static_cast<std::uint32_t>(backup.second.size()));
    }
  } else if (FindCopy()) {
    WriteTableAt(m_geometry.bbtOffset);
  }
}

}  // namespace usb
