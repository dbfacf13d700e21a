// The transfer buffer of a card operation: whole units packed for the bulk
// pipes, at most 65472 bytes a transfer, allocated once.
#pragma once

#include "USB_Page.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace usb {

class DataCardDevice_t;

class Buffer_t {
 public:
  // 65472 is a whole number of units of every geometry.
  static constexpr std::uint32_t kMaxChunk = 0xFFC0;

  Buffer_t(const CardGeometry_t& geometry, std::uint32_t requestedChunk);

  // A short transfer is a broken link and asserts.
  void Fill(DataCardDevice_t& device, std::uint64_t n);
  void Flush(DataCardDevice_t& device, std::uint64_t n);

  std::uint32_t EncodeFromStream(bin::istream& in, std::uint32_t maxPages);
  std::uint32_t EncodeBytes(const std::uint8_t* source, std::uint32_t n, std::uint32_t offset);
  std::uint32_t DecodeToStream(bin::ostream& out);
  std::uint32_t DecodeBytes(std::uint8_t* destination, std::uint32_t n, std::uint32_t offset);
  std::uint32_t CompareWithStream(bin::istream& in, bool& equal);
  std::uint32_t CheckBlank(bool& blank);

  // Drops whatever the buffer holds.
  void Clear() { m_fill = 0; }
  Page_t& GetPage() { return *m_page; }
  std::uint32_t GetUnitSize() const { return m_unitSize; }
  std::uint32_t GetChunk() const { return m_chunk; }
  std::uint32_t GetFillPosition() const { return m_fill; }

 private:
  // Moves what follows the consumed units to the start.
  void Consume(std::uint32_t consumed);

  std::uint32_t m_unitSize;
  std::unique_ptr<Page_t> m_page;
  std::uint32_t m_fill = 0;
  std::uint32_t m_chunk;
  std::vector<std::uint8_t> m_storage;
};

}  // namespace usb
