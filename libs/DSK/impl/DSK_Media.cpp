// The in-memory medium.
#include "DSK_Media.h"

#include "FIL_FileError.h"
#include "GLO_Exception.h"

#include <algorithm>
#include <cstring>

namespace dsk {

// Keeps a whole medium in a byte vector, with one position that Read and Write share and advance.
// Writing past the end grows the vector, while reading stops there. The two failure flags make a
// call throw before it changes anything.
MemoryMedia_t::MemoryMedia_t(std::vector<std::uint8_t> bytes, bool readOnly, std::wstring name)
    : m_bytes(std::move(bytes)), m_readOnly(readOnly), m_name(std::move(name)) {}

void MemoryMedia_t::Write(const void* bytes, std::uint32_t count) {
  GLO_ASSERT(!m_readOnly);
  if (m_failWrites) throw fil::MediaUnavailable_t(GLO_HERE, m_name);
  const std::uint64_t end = m_position + count;
  // If the position lies beyond the old end, resize fills the gap with zeros.
  if (end > m_bytes.size()) m_bytes.resize(end);
  if (count > 0) std::memcpy(m_bytes.data() + m_position, bytes, count);
  m_position = end;
  ++m_writeCount;
}

std::uint32_t MemoryMedia_t::Read(void* buffer, std::uint32_t count) {
  if (m_failReads) throw glo::FileError_t(GLO_HERE, m_name);
  if (m_position >= m_bytes.size()) return 0;
  // With 10 bytes left, a request for 16 returns 10.
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_bytes.size() - m_position));
  std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  return n;
}

}  // namespace dsk
