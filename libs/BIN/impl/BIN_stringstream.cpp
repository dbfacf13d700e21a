// The stream over a growable byte buffer.
#include "BIN_stringstream.h"

#include "impl/BIN_Bounded.h"

#include <cstring>
#include <limits>

namespace bin {

// Keeps bytes in a vector with separate read and write positions, so what was written can be read
// from the start without a seek. Reads follow the Bounded rules against the buffer's current size;
// writes overwrite and then extend. Both sides share one state, so a failed read also blocks
// writing until clear(). An empty buffer does not start with eofbit, unlike an empty file.
stringstream::stringstream(const std::vector<std::uint8_t>& bytes) : m_buffer(bytes) {}

// The state bits are left alone, so reusing the stream also takes clear(). The read position must
// go back with the buffer, or available() would subtract past zero.
void stringstream::Reset() {
  m_buffer.clear();
  m_readPosition = 0;
  m_writePosition = 0;
}

void stringstream::ignore(std::uint32_t count) {
  impl::BoundedIgnore(*this, static_cast<std::uint32_t>(m_buffer.size()), m_readPosition, count);
}

std::int32_t stringstream::peek() {
  return impl::BoundedPeek(*this, m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()), m_readPosition);
}

void stringstream::seekg(std::uint32_t position) {
  impl::BoundedSeek(*this, static_cast<std::uint32_t>(m_buffer.size()), m_readPosition, position);
}

std::int32_t stringstream::tellg() const { return impl::BoundedTell(*this, m_readPosition); }

void stringstream::read(void* buffer, std::uint32_t count) {
  impl::BoundedRead(*this, m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()), m_readPosition, buffer,
                    count);
}

std::uint32_t stringstream::available() const {
  return static_cast<std::uint32_t>(m_buffer.size()) - m_readPosition;
}

void stringstream::seekp(std::uint32_t position) {
  // Seeking past the end grows the buffer with zeros instead of failing: position 10 in a 4-byte
  // buffer adds six.
  if (position > m_buffer.size()) m_buffer.resize(position, 0);
  m_writePosition = position;
}

std::int32_t stringstream::tellp() const { return static_cast<std::int32_t>(m_writePosition); }

void stringstream::write(const void* buffer, std::uint32_t count) {
  if (fail()) return;
  const std::uint64_t end = std::uint64_t{m_writePosition} + count;
  if (end > std::numeric_limits<std::uint32_t>::max()) {  // sizes are 32-bit
    setstate(failbit);
    return;
  }
  // The buffer only grows here: writing 2 bytes at position 1 of 5 ends at 3 and keeps the tail.
  if (end > m_buffer.size()) m_buffer.resize(end);
  if (count > 0) std::memcpy(m_buffer.data() + m_writePosition, buffer, count);
  m_writePosition = static_cast<std::uint32_t>(end);
}

}  // namespace bin
