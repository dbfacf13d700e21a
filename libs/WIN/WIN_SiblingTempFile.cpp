#include "WIN_SiblingTempFile.h"

#include "WIN_Error.h"
#include "WIN_File.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace win {

SiblingTempFile_t::SiblingTempFile_t(const std::wstring& target) {
  std::string pattern = FileSystemPath(target) + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
  // The finished file is the user's, not a private temporary one.
  fchmod(fd, static_cast<mode_t>(UsualFileMode()));
  close(fd);
  m_path = FromFileSystemPath(pattern);
}

SiblingTempFile_t::~SiblingTempFile_t() {
  if (!m_path.empty()) DeleteFile(m_path);
}

void SiblingTempFile_t::MoveTo(const std::wstring& target) {
  if (std::rename(FileSystemPath(m_path).c_str(), FileSystemPath(target).c_str()) != 0) {
    syserr::SetLastErrorFromErrno();
    throw FileError_t(GLO_HERE, target);
  }
  m_path.clear();
}

}  // namespace win
