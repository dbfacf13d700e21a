// Bit-packed output, least significant bit first, over a byte vector.
#pragma once

#include <cstdint>
#include <vector>

namespace trf {

class BitBuffer_t {
 public:
  // Appends the low n bits of value (n up to 64).
  void Put(std::uint64_t value, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (m_bits % 8 == 0) m_bytes.push_back(0);
      if ((value >> i) & 1) m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (1u << (m_bits % 8)));
      ++m_bits;
    }
  }
  // Fills the rest of the current byte with 0 bits.
  void Pad() { m_bits = static_cast<std::uint64_t>(m_bytes.size()) * 8; }
  void PutBytes(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(data[i], 8);
  }
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
  std::uint64_t BitCount() const { return m_bits; }
  void Clear() {
    m_bytes.clear();
    m_bits = 0;
  }

 private:
  std::vector<std::uint8_t> m_bytes;
  std::uint64_t m_bits = 0;
};

}  // namespace trf
