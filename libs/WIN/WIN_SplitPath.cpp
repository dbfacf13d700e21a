/*
 * Splits by position alone, without touching the disk: "C:\maps\a.b.txt" gives "C:", "\maps\",
 * "a.b" and ".txt".
 */
#include "WIN_SplitPath.h"

namespace win {

SplitPath_t::SplitPath_t(const std::wstring& path) {
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == L':') {
    m_drive = path.substr(0, 2);
    start = 2;
  }
  const std::size_t lastSeparator = path.find_last_of(L"/\\");
  std::size_t nameStart = start;
  if (lastSeparator != std::wstring::npos && lastSeparator >= start) {
    m_directory = path.substr(start, lastSeparator + 1 - start);
    nameStart = lastSeparator + 1;
  }
  const std::size_t dot = path.find_last_of(L'.');
  // A dot before the name belongs to a folder: "a.d/file" has no extension, while ".profile" is
  // all extension.
  if (dot != std::wstring::npos && dot >= nameStart) {
    m_fileName = path.substr(nameStart, dot - nameStart);
    m_extension = path.substr(dot);
  } else {
    m_fileName = path.substr(nameStart);
  }
}

}  // namespace win
