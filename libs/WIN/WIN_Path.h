// Wide paths to and from the bytes of the file system (UTF-8).
#pragma once

#include "GLO_StringConv.h"

#include <string>

namespace win {

// Folder paths end with the separator, so a file name can be appended directly.
constexpr wchar_t kPathSeparator = L'/';

inline std::string FileSystemPath(const std::wstring& path) { return glo::WideToNarrow(path, glo::CodePage_t(65001)); }
inline std::wstring FromFileSystemPath(const std::string& path) {
  return glo::NarrowToWide(path, glo::CodePage_t(65001));
}

}  // namespace win
