/*
 * Reads and writes runs of bytes at plain card addresses, a page at a time and with no mapping
 * around bad blocks. Read and Write cut a run at page borders and call ReadPage or WritePage,
 * which give the page number to the buffer's page object, split the address into chip and offset,
 * and move one unit between a Start and an End call on the device. m_readPage and m_writePage are
 * work buffers that the next page overwrites.
 */
#include "USB_RawCard.h"

#include <algorithm>
#include <cstring>

namespace usb {

RawCard_t::RawCard_t(DataCardDevice_t& device, const CardGeometry_t& geometry, std::uint8_t readFlag)
    : m_device(device),
      m_geometry(geometry),
      m_pageSize(static_cast<std::uint32_t>(geometry.PageSize())),
      m_spareSize(geometry.spareSize),
      m_blockSize(geometry.BlockSize()),
      m_unitSize(static_cast<std::uint32_t>(geometry.UnitSize())),
      m_eraseAddressCycles(geometry.eraseAddressCycles),
      m_accessAddressCycles(geometry.accessAddressCycles),
      m_readFlag(readFlag),
      m_rawLength(static_cast<std::uint32_t>(RawTransferSize(geometry.UnitSize(), device.IsHighSpeed()))),
      m_readPage(m_pageSize),
      m_writePage(m_pageSize),
      m_pageMask(geometry.PageSize() - 1),
      m_blockMask(geometry.BlockSize() - 1),
      m_buffer(geometry, m_rawLength) {}

// With 2 MB chips, address 0x201000 is offset 0x1000 in chip 1; the mask relies on the chip size
// being a power of two.
void RawCard_t::Split(std::uint64_t address, std::uint8_t& chip, std::uint64_t& inChip) const {
  chip = static_cast<std::uint8_t>(address >> m_geometry.log2ChipSize);
  inChip = address & (m_geometry.ChipSize() - 1);
}

void RawCard_t::ReadPage(std::uint64_t address) {
  GLO_ASSERT((address & m_pageMask) == 0);
  // Counted over the whole card and not within the chip, because the page number stored in the
  // unit is checked against it.
  m_buffer.GetPage().SetCounter(static_cast<std::uint32_t>(address >> m_geometry.log2PageSize));
  m_buffer.Clear();
  std::uint8_t chip = 0;
  std::uint64_t inChip = 0;
  Split(address, chip, inChip);
  m_device.StartRead(chip, inChip, m_accessAddressCycles, m_pageSize, m_readFlag);
  m_buffer.Fill(m_device, m_rawLength);
  GLO_ASSERT(m_buffer.DecodeBytes(m_readPage.data(), m_pageSize, 0) == m_pageSize);
  m_device.EndRead();
}

void RawCard_t::WritePage(std::uint64_t address) {
  GLO_ASSERT((address & m_pageMask) == 0);
  m_buffer.GetPage().SetCounter(static_cast<std::uint32_t>(address >> m_geometry.log2PageSize));
  m_buffer.Clear();
  std::uint8_t chip = 0;
  std::uint64_t inChip = 0;
  Split(address, chip, inChip);
  m_device.StartWrite(chip, inChip, m_accessAddressCycles, m_pageSize);
  GLO_ASSERT(m_buffer.EncodeBytes(m_writePage.data(), m_pageSize, 0) == m_pageSize);
  m_buffer.Flush(m_device, m_unitSize);
  m_device.EndWrite();
  ReadPage(address);
  if (m_readPage != m_writePage) throw CardCorrupted_t(GLO_HERE);
}

// From address 700 with 512-byte pages, 1000 bytes come in steps of 324, 512 and 164.
std::uint32_t RawCard_t::Read(std::uint64_t address, std::uint8_t* destination, std::uint32_t n) {
  std::uint32_t done = 0;
  while (done < n) {
    const std::uint64_t pageStart = address & ~m_pageMask;
    ReadPage(pageStart);
    const auto offset = static_cast<std::uint32_t>(address - pageStart);
    const std::uint32_t count = std::min(m_pageSize - offset, n - done);
    std::memcpy(destination + done, m_readPage.data() + offset, count);
    done += count;
    address += count;
  }
  return n;
}

std::uint32_t RawCard_t::Write(std::uint64_t address, const std::uint8_t* source, std::uint32_t n) {
  std::uint32_t done = 0;
  while (done < n) {
    const std::uint64_t pageStart = address & ~m_pageMask;
    const auto offset = static_cast<std::uint32_t>(address - pageStart);
    const std::uint32_t count = std::min(m_pageSize - offset, n - done);
    // Nothing is read first or erased here: the bytes around the run go out as 0xFF, and WritePage
    // expects to read them back as 0xFF, so the page has to be erased beforehand.
    std::fill(m_writePage.begin(), m_writePage.end(), 0xFF);
    std::memcpy(m_writePage.data() + offset, source + done, count);
    WritePage(pageStart);
    done += count;
    address += count;
  }
  return n;
}

}  // namespace usb
