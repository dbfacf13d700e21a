// Frames, the in-place frame stream and the frame dump.
#include "IOL_Frame.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>

namespace iol {

// Even a default frame owns a block, so GetData and GetBytes can dereference m_data without a null
// check.
Frame_t::Frame_t() : m_data(new Data_t) {}

Frame_t::Frame_t(std::uint16_t id, std::vector<std::uint8_t> bytes) : m_id(id), m_data(new Data_t) {
  m_data->bytes = std::move(bytes);
}

// Takes over the unread rest of the stream by copying it into a new block, which leaves the stream
// at its end.
Frame_t::Frame_t(std::uint16_t id, bin::istream& stream) : m_id(id), m_data(new Data_t) {
  const std::uint32_t count = stream.available();
  m_data->bytes.resize(count);
  if (count > 0) stream.read(m_data->bytes.data(), count);
}

// m_bytes refers into the block that m_frame holds. m_frame is declared first, so it exists before
// the reference is bound and keeps the block alive as long as the stream.
FrameStream_t::FrameStream_t() : m_frame(), m_bytes(m_frame.GetData().bytes) {}

FrameStream_t::FrameStream_t(const Frame_t& frame) : m_frame(frame), m_bytes(m_frame.GetData().bytes) {}

void FrameStream_t::ignore(std::uint32_t count) {
  if (fail()) return;
  // Asking for more than is left moves to the end and fails the stream. Later reads then return at
  // once, so a decoder can check once after its last field.
  if (count > available()) {
    m_readPosition = static_cast<std::uint32_t>(m_bytes.size());
    setstate(failbit | eofbit);
    return;
  }
  m_readPosition += count;
}

std::int32_t FrameStream_t::peek() {
  if (fail() || m_readPosition >= m_bytes.size()) {
    setstate(eofbit);
    // A real byte comes back as 0 to 255, so -1 cannot be confused with 0xFF.
    return -1;
  }
  return m_bytes[m_readPosition];
}

void FrameStream_t::seekg(std::uint32_t position) {
  if (fail()) return;
  // The position just past the last byte is valid and leaves nothing to read.
  if (position > m_bytes.size()) {
    setstate(failbit);
    return;
  }
  // Seeking clears an end-of-data mark left by peek, but a failed stream has already returned
  // above and stays failed.
  unsetstate(eofbit);
  m_readPosition = position;
}

std::int32_t FrameStream_t::tellg() const { return fail() ? -1 : static_cast<std::int32_t>(m_readPosition); }

void FrameStream_t::read(void* buffer, std::uint32_t count) {
  if (fail()) return;
  if (count > available()) {
    m_readPosition = static_cast<std::uint32_t>(m_bytes.size());
    setstate(failbit | eofbit);
    return;
  }
  if (count > 0) std::memcpy(buffer, m_bytes.data() + m_readPosition, count);
  m_readPosition += count;
}

std::uint32_t FrameStream_t::available() const {
  // Cannot wrap below zero while the payload does not shrink, because read, ignore and seekg keep
  // the position at or below the size.
  return static_cast<std::uint32_t>(m_bytes.size()) - m_readPosition;
}

void FrameStream_t::seekp(std::uint32_t position) {
  // Writing always appends; only the end is a valid write position.
  if (position != m_bytes.size()) setstate(failbit);
}

std::int32_t FrameStream_t::tellp() const { return static_cast<std::int32_t>(m_bytes.size()); }

void FrameStream_t::write(const void* buffer, std::uint32_t count) {
  if (fail()) return;
  // The sum is formed in 64 bits so that it cannot wrap. Positions and sizes are 32-bit
  // throughout, so a payload that would outgrow them is refused whole.
  if (std::uint64_t{m_bytes.size()} + count > std::numeric_limits<std::uint32_t>::max()) {
    setstate(failbit);
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  m_bytes.insert(m_bytes.end(), bytes, bytes + count);
}

std::wstring DumpFrame(const Frame_t& frame) {
  std::wostringstream text;
  text << L"Frame: (ID,DATA)\n" << L"ID: " << frame.GetId() << L"\n";
  const auto& bytes = frame.GetBytes();
  for (std::size_t start = 0; start < bytes.size(); start += 16) {
    const std::size_t end = std::min(bytes.size(), start + 16);
    char cell[8];
    // Four digits are shown, so the offset starts again at 0000 after 65536 bytes.
    std::snprintf(cell, sizeof cell, "%04x", static_cast<unsigned>(start & 0xFFFF));
    text << cell << L": ";
    for (std::size_t i = start; i < end; ++i) {
      std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
      text << cell;
    }
    // A missing byte takes three blanks, as wide as a printed one, which keeps the character
    // column aligned on a short last line.
    for (std::size_t i = end; i < start + 16; ++i) text << L"   ";
    text << L"  ";
    for (std::size_t i = start; i < end; ++i) {
      const std::uint8_t byte = bytes[i];
      text << static_cast<wchar_t>(byte >= 0x20 && byte < 0x7F ? byte : '.');
    }
    text << L"\n";
  }
  return text.str();
}

}  // namespace iol
