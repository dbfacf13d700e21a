#include "WIN_MappedFile.h"

#include "WIN_Error.h"
#include "syserr.h"

#include <sys/mman.h>

namespace win {

MappedFile_t::MappedFile_t(const File_t& file) : m_size(0) {
  try {
    m_handle = Handle_t::Duplicate(file.GetHandle());
    m_size = file.GetSize();
  } catch (const Error_t&) {
    throw MappedFileError_t(GLO_HERE);
  }
}

MappedFileView_t::~MappedFileView_t() {
  try {
    Unmap();
  } catch (...) {
  }
}

void MappedFileView_t::Map(const MappedFile_t& mapping, std::uint32_t access, std::uint32_t offsetHigh,
                           std::uint32_t offsetLow, std::size_t byteCount) {
  glo::Assert(m_address == nullptr, GLO_HERE);
  glo::Assert(access == FILE_MAP_READ, GLO_HERE);
  const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  const std::uint64_t size = mapping.GetSize();
  if (offset > size || (byteCount != 0 && byteCount > size - offset) || (byteCount == 0 && offset == size)) {
    throw Error_t(GLO_HERE, syserr::kInvalidParameter);
  }
  const std::size_t length = byteCount ? byteCount : static_cast<std::size_t>(size - offset);
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, mapping.GetHandle(), static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    syserr::SetLastErrorFromErrno();
    throw Error_t(GLO_HERE);
  }
  m_address = p;
  m_size = length;
}

void MappedFileView_t::Unmap() {
  if (!m_address) return;
  if (::munmap(m_address, m_size) != 0) {
    syserr::SetLastErrorFromErrno();
    throw Error_t(GLO_HERE);
  }
  m_address = nullptr;
  m_size = 0;
}

}  // namespace win
