// The streams over a caller's memory block, bounded by its size.
#include "BIN_memstream.h"

#include "impl/BIN_Bounded.h"

#include <cstring>

namespace bin {

// Reads and writes in place in a block that the caller owns and must keep alive as long as the
// stream uses it. A null start gets size 0, so nothing is ever read from or written to it. Input
// follows the shared Bounded rules, while output makes its own checks; in both, the position never
// passes the size.
imemstream::imemstream(const void* start, std::uint32_t size)
    : m_start(static_cast<const std::uint8_t*>(start)), m_size(start ? size : 0) {}

void imemstream::ignore(std::uint32_t count) { impl::BoundedIgnore(*this, m_size, m_position, count); }

std::int32_t imemstream::peek() { return impl::BoundedPeek(*this, m_start, m_size, m_position); }

void imemstream::seekg(std::uint32_t position) { impl::BoundedSeek(*this, m_size, m_position, position); }

std::int32_t imemstream::tellg() const { return impl::BoundedTell(*this, m_position); }

void imemstream::read(void* buffer, std::uint32_t count) {
  impl::BoundedRead(*this, m_start, m_size, m_position, buffer, count);
}

std::uint32_t imemstream::available() const { return m_size - m_position; }

omemstream::omemstream(void* start, std::uint32_t size)
    : m_start(static_cast<std::uint8_t*>(start)), m_size(start ? size : 0) {}

// Works on a failed stream too, and leaves the failure set, unlike seekg().
void omemstream::seekp(std::uint32_t position) {
  if (position > m_size) {
    setstate(failbit);
    return;
  }
  m_position = position;
}

std::int32_t omemstream::tellp() const { return static_cast<std::int32_t>(m_position); }

void omemstream::write(const void* buffer, std::uint32_t count) {
  if (fail()) return;
  // A write goes in whole or not at all: with 4 of 5 bytes used, a 2-byte value fails and the
  // fifth byte stays as it was.
  if (std::uint64_t{m_position} + count > m_size) {  // the block ends here
    setstate(failbit);
    return;
  }
  if (count > 0) std::memcpy(m_start + m_position, buffer, count);
  m_position += count;
}

}  // namespace bin
