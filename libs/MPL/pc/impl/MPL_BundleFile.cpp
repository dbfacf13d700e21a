#include "MPL_BundleFile.h"

#include "FIL_FileError.h"
#include "MPL_Exception.h"
#include "WIN_Path.h"

#include <sys/stat.h>

#include <limits>

namespace mpl {

BundleFile_t::BundleFile_t(const std::wstring& path) : CachedFile_t(path) {
  const int error = m_file.Open(win::FileSystemPath(path));
  if (IsOutOfDescriptors(error)) throw OutOfDescriptors_t(GLO_HERE, path);
  if (error != 0 || !S_ISREG(m_file.GetStatus().st_mode)) throw fil::FileNotFound_t(GLO_HERE, path);
  const auto size = static_cast<std::uint64_t>(m_file.GetStatus().st_size);
  // Sizes are 32-bit; a larger file would wrap around.
  if (size > std::numeric_limits<std::uint32_t>::max()) throw fil::BadFile_t(GLO_HERE, path);
  SetSize(static_cast<std::uint32_t>(size));
  if (IsWhollyCached()) m_file.Close();  // empty
}

std::size_t BundleFile_t::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  int error = 0;
  switch (m_file.ReadAt(offset, buffer, count, &done, &error)) {
    case PooledFile_t::kRead:
      return done;  // a file that got shorter reads as its end
    case PooledFile_t::kChanged:
    case PooledFile_t::kGone:  // it was there when first opened
      throw FileChanged_t(GLO_HERE, GetName());
    case PooledFile_t::kFailed:
      break;
  }
  if (IsOutOfDescriptors(error)) throw OutOfDescriptors_t(GLO_HERE, GetName());
  throw fil::FileError_t(GLO_HERE, GetName());
}

}  // namespace mpl
