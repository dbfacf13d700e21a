// A path split into drive, folder, file name and extension, as the run-time
// library's wide path split does; both "/" and "\" separate folders, so that
// paths on a unit split as well as paths on this computer.
#pragma once

#include <string>

namespace win {

class SplitPath_t {
 public:
  explicit SplitPath_t(const std::wstring& path);

  // A letter and a colon ("C:"), else empty.
  const std::wstring& Drive() const { return m_drive; }
  // Up to and including the last separator; empty when there is none.
  const std::wstring& Directory() const { return m_directory; }
  // The name without its extension.
  const std::wstring& FileName() const { return m_fileName; }
  // From the last dot of the name on, the dot included; empty without one.
  const std::wstring& Extension() const { return m_extension; }

 private:
  std::wstring m_drive;
  std::wstring m_directory;
  std::wstring m_fileName;
  std::wstring m_extension;
};

}  // namespace win
