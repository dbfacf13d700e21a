// Packs values of any bit width into a byte vector, least or most
// significant bit first; the trimmers stream bit-packed sections through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace UTL {

template <class Bytes = std::vector<unsigned char>>
class bit_buffer {
 public:
  // bytes is not owned. With countOnly nothing is stored; only the counts move.
  explicit bit_buffer(Bytes* bytes, bool countOnly = false, bool lsbFirst = true)
      : m_bytes(bytes), m_countOnly(countOnly), m_lsbFirst(lsbFirst) {}
  virtual ~bit_buffer() = default;

  // Appends the low n bits of value; returns the number of bytes started.
  std::uint32_t put_bits(std::uint64_t value, std::uint32_t n) {
    std::uint32_t started = 0;
    std::uint32_t remaining = n;
    while (remaining > 0) {
      if (m_used == 8) {
        m_index = static_cast<std::size_t>((m_total + (n - remaining)) / 8);
        if (!m_countOnly) m_bytes->push_back(0);
        m_used = 0;
        ++started;
      }
      const std::uint32_t take = remaining < 8 - m_used ? remaining : 8 - m_used;
      const std::uint32_t mask = (1u << take) - 1;
      std::uint32_t chunk;
      std::uint32_t shift;
      if (m_lsbFirst) {
        chunk = static_cast<std::uint32_t>(value) & mask;
        value >>= take;
        shift = m_used;
      } else {
        chunk = static_cast<std::uint32_t>(value >> (remaining - take)) & mask;
        shift = 8 - m_used - take;
      }
      if (!m_countOnly) (*m_bytes)[m_index] = static_cast<unsigned char>((*m_bytes)[m_index] | (chunk << shift));
      m_used += take;
      remaining -= take;
    }
    m_total += n;
    return started;
  }

  // Fills the current byte with 0-bits (zero) or 1-bits.
  void pad_to_byte(bool zero) {
    const std::uint32_t rest = static_cast<std::uint32_t>(m_total % 8);
    if (rest != 0) put_bits(zero ? 0 : 0xFF, 8 - rest);
  }

  // Drops the first n bytes once the caller has written them out.
  void erase_front(std::size_t n) {
    const std::size_t complete = static_cast<std::size_t>(m_total / 8);
    const bool partial = m_total % 8 != 0;
    if (n > complete || (n == complete && !partial)) {
      if (!m_countOnly) m_bytes->clear();
      m_total = 0;
      m_index = 0;
      m_used = 8;
      return;
    }
    if (!m_countOnly) m_bytes->erase(m_bytes->begin(), m_bytes->begin() + static_cast<std::ptrdiff_t>(n));
    m_index -= n;
    m_total -= 8 * std::uint64_t{n};
  }

  std::uint64_t total_bits() const { return m_total; }
  std::size_t complete_bytes() const { return static_cast<std::size_t>(m_total / 8); }
  std::size_t byte_index() const { return m_index; }
  std::uint32_t bits_used() const { return m_used; }

 private:
  Bytes* m_bytes;
  bool m_countOnly;
  bool m_lsbFirst;
  std::uint64_t m_total = 0;
  std::size_t m_index = 0;
  std::uint32_t m_used = 8;  // a new buffer starts full, so the first bit starts a byte
};

}  // namespace UTL
