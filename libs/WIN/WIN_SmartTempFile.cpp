#include "WIN_SmartTempFile.h"

#include "GLO_WinError.h"
#include "WIN_Folders.h"
#include "WIN_Path.h"
#include "syserr.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace win {

namespace {

// A unique, empty file made with mkstemp; the error names the folder.
std::wstring MakeUnique(const std::wstring& folder, const std::wstring& prefix) {
  std::string path;
  try {
    std::string tmpl = FileSystemPath(folder + prefix) + "XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd >= 0) {
      close(fd);
      return FromFileSystemPath(tmpl);
    }
    syserr::SetLastErrorFromErrno();
  } catch (const Error_t&) {
  }
  Error_t e(GLO_HERE);
  e.AppendMessage(L"\n" + folder);
  throw e;
}

}  // namespace

SmartTempFile_t::SmartTempFile_t(const std::wstring& prefix, unsigned number) {
  const std::wstring folder = GetProductTempFolder();
  if (number == 0) {
    m_name = MakeUnique(folder, prefix);
  } else {
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%X", number & 0xFFFF);
    m_name = folder + prefix.substr(0, 3) + hex + L".tmp";
  }
}

SmartTempFile_t::~SmartTempFile_t() { DeleteFile(m_name); }

SmartTempFileList_t::~SmartTempFileList_t() { Clear(); }

std::wstring SmartTempFileList_t::Create(const std::wstring& folder, const std::wstring& prefix) {
  std::wstring dir = folder;
  if (!dir.empty() && dir.back() != kPathSeparator) dir += kPathSeparator;
  m_names.push_back(MakeUnique(dir, prefix.substr(0, 3)));
  return m_names.back();
}

void SmartTempFileList_t::Clear() {
  for (const std::wstring& name : m_names) DeleteFile(name);
  m_names.clear();
}

}  // namespace win
