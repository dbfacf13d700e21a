#include "MPL_BundleFile.h"

#include "FIL_FileError.h"
#include "MPL_Exception.h"
#include "WIN_Error.h"
#include "WIN_InputFile.h"
#include "syserr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace mpl {

BundleFile_t::BundleFile_t(const std::wstring& path) : CachedFile_t(path) {
  try {
    m_file = win::OpenInputFile(path, std::numeric_limits<std::uint64_t>::max());
  } catch (const win::FileError_t& e) {
    if (e.GetCode() == syserr::kTooManyOpenFiles) throw OutOfDescriptors_t(GLO_HERE, path);
    throw fil::FileNotFound_t(GLO_HERE, path);
  }
  struct stat st {};
  if (::fstat(m_file.Get(), &st) != 0) throw fil::FileError_t(GLO_HERE, path);
  // Sizes are 32-bit; a larger file would wrap around.
  if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::uint32_t>::max())
    throw fil::BadFile_t(GLO_HERE, path);
  SetSize(static_cast<std::uint32_t>(st.st_size));
  if (IsWhollyCached()) m_file.Close();  // empty
}

std::size_t BundleFile_t::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(m_file.Get(), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw fil::FileError_t(GLO_HERE, GetName());
    if (got == 0) break;  // the file got shorter: the rest reads as its end
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace mpl
