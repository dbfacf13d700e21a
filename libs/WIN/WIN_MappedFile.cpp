/*
 * Maps ranges of an open file for reading and pairs each mapping with a guard against the file
 * being cut. MappedFile_t holds only a duplicated handle and the size; MappedFileView_t checks a
 * requested range against that size and owns the resulting GuardedMapping_t until Unmap or
 * destruction.
 */
#include "WIN_MappedFile.h"

#include "WIN_Error.h"
#include "WIN_StructuredException.h"
#include "syserr.h"

#include <sys/mman.h>

#include <cerrno>

namespace win {

GuardedMapping_t::GuardedMapping_t(int fd, std::uint64_t offset, std::size_t length) {
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
  if (p == MAP_FAILED) return;
  m_guard = detail::GuardCutPages(p, length);
  if (m_guard < 0) {
    // Unguarded, a cut file would end the program.
    ::munmap(p, length);
    // Set after munmap, which may change errno itself, because Map turns errno into the error it
    // throws.
    errno = ENOMEM;
    return;
  }
  // Set only once the guard is in place, so a null address tells the destructor there is nothing
  // to undo.
  m_address = p;
  m_size = length;
}

GuardedMapping_t::~GuardedMapping_t() {
  if (m_address == nullptr) return;
  // Ended before munmap, since the freed addresses may be given to another mapping at once.
  detail::EndCutPageGuard(m_guard);
  ::munmap(m_address, m_size);
}

bool GuardedMapping_t::WasCut() const { return detail::WereCutPagesFound(m_guard); }

MappedFile_t::MappedFile_t(const File_t& file) : m_size(0) {
  try {
    m_handle = Handle_t::Duplicate(file.GetHandle());
    m_size = file.GetSize();
  } catch (const Error_t&) {
    throw MappedFileError_t(GLO_HERE);
  }
}

MappedFileView_t::~MappedFileView_t() = default;

void MappedFileView_t::Map(const MappedFile_t& mapping, std::uint32_t access, std::uint32_t offsetHigh,
                           std::uint32_t offsetLow, std::size_t byteCount) {
  // A view holds one mapping at a time; call Unmap before mapping again.
  glo::Assert(m_mapping == nullptr, GLO_HERE);
  glo::Assert(access == FILE_MAP_READ, GLO_HERE);
  const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  const std::uint64_t size = mapping.GetSize();
  // Subtracting avoids the overflow that offset + byteCount could have, and testing offset > size
  // first keeps the subtraction from wrapping. For size 10000 and offset 4096, up to 5904 bytes
  // pass. An empty rest is refused because mmap takes no zero length.
  if (offset > size || (byteCount != 0 && byteCount > size - offset) || (byteCount == 0 && offset == size)) {
    throw Error_t(GLO_HERE, syserr::kInvalidParameter);
  }
  const std::size_t length = byteCount ? byteCount : static_cast<std::size_t>(size - offset);
  auto view = std::make_unique<GuardedMapping_t>(mapping.GetHandle(), offset, length);
  if (!view->IsMapped()) {
    syserr::SetLastErrorFromErrno();
    throw Error_t(GLO_HERE);
  }
  m_mapping = std::move(view);
}

void MappedFileView_t::Unmap() { m_mapping.reset(); }

}  // namespace win
