// Buffers that move through the image library's reads and writes.
#include "IMG_FileBuffer.h"

#include <cstring>

// Holds bytes that are either allocated here and freed by the destructor or borrowed from the
// caller, and zeroes them on construction in both cases, so a borrowed array loses its old
// content.
IMG_FileBuffer::IMG_FileBuffer(std::uint32_t size) : m_owns(true), m_size(size), m_data(new std::uint8_t[size]) {
  Clear();
}

IMG_FileBuffer::IMG_FileBuffer(std::uint8_t* data, std::uint32_t size) : m_owns(false), m_size(size), m_data(data) {
  Clear();
}

IMG_FileBuffer::~IMG_FileBuffer() {
  if (m_owns) delete[] m_data;
}

void IMG_FileBuffer::Clear() {
  if (m_size != 0) std::memset(m_data, 0, m_size);
}

// XOR with the same value undoes itself, so one call scrambles and a second restores.
void IMG_FileBuffer::Scramble() {
  constexpr std::uint32_t word = 0x01010101u * IMG_kScrambleValue;
  std::uint32_t i = 0;
  for (; i + 4 <= m_size; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, m_data + i, 4);
    v ^= word;
    std::memcpy(m_data + i, &v, 4);
  }
  for (; i < m_size; ++i) m_data[i] ^= IMG_kScrambleValue;
}

// Afterwards the caller has to delete[] an array that was allocated here; the buffer still points
// at it.
std::uint8_t* IMG_FileBuffer::Detach() {
  m_owns = false;
  return m_data;
}
