// A list file in memory.
#include "ADM_MemoryFile.h"

#include "FIL_FileError.h"

#include <algorithm>
#include <cstring>

namespace adm {

// Keeps a whole list file in a byte vector with one position that reads, writes, skips and seeks
// share. The position never passes the end of the bytes: moves beyond it throw BadFilePosition_t
// and leave it where it was, and only Write makes the vector grow.
MemoryFile_t::MemoryFile_t(std::vector<std::uint8_t> bytes, std::wstring name)
    : m_bytes(std::move(bytes)), m_name(std::move(name)) {}

std::uint32_t MemoryFile_t::Read(void* buffer, std::uint32_t count) {
  // Added in 64 bits so that a large count cannot wrap past the test. A read is all or nothing.
  if (std::uint64_t{m_position} + count > m_bytes.size()) {
    throw fil::BadFilePosition_t(GLO_HERE, m_name, m_position);
  }
  if (count > 0) std::memcpy(buffer, m_bytes.data() + m_position, count);
  m_position += count;
  return count;
}

void MemoryFile_t::Write(const void* buffer, std::uint32_t count) {
  const std::uint64_t end = std::uint64_t{m_position} + count;
  if (end > 0xFFFFFFFFu) throw fil::BadFilePosition_t(GLO_HERE, m_name, m_position);
  // Writing inside the existing bytes overwrites them and keeps the size, which lets a header be
  // filled in later.
  if (end > m_bytes.size()) m_bytes.resize(static_cast<std::size_t>(end));
  if (count > 0) std::memcpy(m_bytes.data() + m_position, buffer, count);
  m_position = static_cast<std::uint32_t>(end);
}

void MemoryFile_t::Skip(std::int32_t count) {
  const std::int64_t target = std::int64_t{m_position} + count;
  if (target < 0 || target > static_cast<std::int64_t>(m_bytes.size())) {
    throw fil::BadFilePosition_t(GLO_HERE, m_name, m_position);
  }
  m_position = static_cast<std::uint32_t>(target);
}

void MemoryFile_t::Seek(std::uint32_t position) {
  if (position > m_bytes.size()) throw fil::BadFilePosition_t(GLO_HERE, m_name, position);
  m_position = position;
}

std::uint32_t MemoryFile_t::GetBlockView(const std::uint8_t*& view, std::uint32_t* offset) {
  // The whole file is one block.
  view = m_bytes.data() + m_position;
  if (offset) *offset = m_position + 1;
  return GetSize() - m_position;
}

}  // namespace adm
