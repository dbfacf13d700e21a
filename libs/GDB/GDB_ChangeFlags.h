// What kinds of data changed since the last completed transaction.
#pragma once

#include <cstdint>

namespace gdb {

// Collects the kinds of change as bits of one word: Set only adds bits, and nothing but Clear
// removes them.
class ChangeFlags_t {
 public:
  enum : std::uint32_t {
    Waypoints = 1,
    Routes = 2,
    Tracks = 4,
    Rt0 = 8,
    Maps = 16,
    Volume = 32,
  };

  ChangeFlags_t() = default;
  explicit ChangeFlags_t(std::uint32_t bits) : m_bits(bits) {}

  std::uint32_t Get() const { return m_bits; }
  // True only when all the asked bits are set: with m_bits 5, Has(4) holds but Has(6) does not.
  bool Has(std::uint32_t bits) const { return (m_bits & bits) == bits; }
  bool IsEmpty() const { return m_bits == 0; }
  void Set(std::uint32_t bits) { m_bits |= bits; }
  void Clear() { m_bits = 0; }

  bool operator==(const ChangeFlags_t& other) const { return m_bits == other.m_bits; }

 private:
  std::uint32_t m_bits = 0;
};

}  // namespace gdb
