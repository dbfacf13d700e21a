// The binary streams over a file buffer.
#include "DSK_FileBufStream.h"

#include "DSK_FileBuffer.h"

#include <algorithm>

namespace dsk {

// Binary input and output over a file buffer: the streams hold only a position and state bits, and
// the buffer does the block work and throws its own errors. The input stream sets eofbit as soon
// as its position reaches the end, not on the next attempt, so a following read fails. The
// buffer's Read and Write advance the position through a reference.
IFileBufStream_t::IFileBufStream_t(FileBuffer_t& buffer, std::uint32_t position)
    : m_buffer(buffer), m_position(position) {
  if (m_position >= m_buffer.GetSize()) setstate(eofbit);
}

void IFileBufStream_t::ignore(std::uint32_t count) {
  if (!m_buffer.IsOpen() || fail() || count == 0) return;
  if (eof()) {
    setstate(failbit);
    return;
  }
  // Summed in 64 bits so a large count cannot wrap. Skipping 100 bytes from position 10 of a
  // 16-byte file stops at 16.
  m_position = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{m_position} + count, m_buffer.GetSize()));
  if (m_position == m_buffer.GetSize()) setstate(eofbit);
}

std::int32_t IFileBufStream_t::peek() {
  if (!m_buffer.IsOpen() || !good() || m_position >= m_buffer.GetSize()) return -1;
  std::int8_t byte = 0;
  // Read advances the position it is given, so a copy keeps the stream where it is.
  std::uint32_t position = m_position;
  m_buffer.Read(&byte, 1, position);
  return byte;
}

void IFileBufStream_t::seekg(std::uint32_t position) {
  if (!m_buffer.IsOpen() || fail()) return;
  if (position > m_buffer.GetSize()) {
    setstate(failbit);
    return;
  }
  m_position = position;
  if (position == m_buffer.GetSize()) {
    setstate(eofbit);
  } else {
    // Seeking back from the end makes the stream readable again.
    unsetstate(eofbit);
  }
}

std::int32_t IFileBufStream_t::tellg() const {
  if (!m_buffer.IsOpen() || fail()) return -1;
  return static_cast<std::int32_t>(m_position);
}

void IFileBufStream_t::read(void* buffer, std::uint32_t count) {
  if (fail()) return;
  // A read is all or nothing: with 3 bytes left, asking for 4 sets failbit and moves nothing.
  if (eof() || available() < count) {
    setstate(failbit);
    return;
  }
  m_buffer.Read(buffer, count, m_position);
  if (m_position == m_buffer.GetSize()) setstate(eofbit);
}

std::uint32_t IFileBufStream_t::available() const {
  return m_position < m_buffer.GetSize() ? m_buffer.GetSize() - m_position : 0;
}

OFileBufStream_t::OFileBufStream_t(FileBuffer_t& buffer, std::uint32_t position)
    : m_buffer(buffer), m_position(position) {}

void OFileBufStream_t::seekp(std::uint32_t position) {
  if (!m_buffer.IsOpen() || fail()) return;
  // The end itself is allowed, so that a write there appends.
  if (position > m_buffer.GetSize()) {
    setstate(failbit);
    return;
  }
  m_position = position;
}

std::int32_t OFileBufStream_t::tellp() const {
  if (!m_buffer.IsOpen() || fail()) return -1;
  return static_cast<std::int32_t>(m_position);
}

void OFileBufStream_t::write(const void* buffer, std::uint32_t count) {
  if (fail()) return;
  m_buffer.Write(buffer, count, m_position);
}

}  // namespace dsk
