// Page-at-a-time access to a card at any card address: checked reads and
// verified writes, apart from the streaming card operations.
#pragma once

#include "USB_Buffer.h"
#include "USB_DataCardDevice.h"

#include <cstdint>
#include <vector>

namespace usb {

class RawCard_t {
 public:
  // Asks the programmer once for its model, which sets the transfer length.
  RawCard_t(DataCardDevice_t& device, const CardGeometry_t& geometry, std::uint8_t readFlag);

  // Page-aligned addresses only.
  void ReadPage(std::uint64_t address);
  // Programs the write page and reads it back; a difference throws
  // CardCorrupted_t.
  void WritePage(std::uint64_t address);
  std::uint32_t Read(std::uint64_t address, std::uint8_t* destination, std::uint32_t n);
  // The rest of a partly written page is programmed as 0xFF.
  std::uint32_t Write(std::uint64_t address, const std::uint8_t* source, std::uint32_t n);

  std::vector<std::uint8_t>& ReadBuffer() { return m_readPage; }
  std::vector<std::uint8_t>& WriteBuffer() { return m_writePage; }

 private:
  void Split(std::uint64_t address, std::uint8_t& chip, std::uint64_t& inChip) const;

  DataCardDevice_t& m_device;
  const CardGeometry_t& m_geometry;
  std::uint32_t m_pageSize;
  [[maybe_unused]] std::uint32_t m_spareSize;
  std::uint64_t m_blockSize;
  std::uint32_t m_unitSize;
  [[maybe_unused]] std::uint8_t m_eraseAddressCycles;
  std::uint8_t m_accessAddressCycles;
  std::uint8_t m_readFlag;
  std::uint32_t m_rawLength;
  std::vector<std::uint8_t> m_readPage;
  std::vector<std::uint8_t> m_writePage;
  std::uint64_t m_pageMask;
  std::uint64_t m_blockMask;
  Buffer_t m_buffer;
};

}  // namespace usb
