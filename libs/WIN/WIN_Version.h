// A version as the version data states it: four 16-bit parts, written the
// way the About box shows it.
#pragma once

#include "WIN_FileMetaData.h"

#include <string>

namespace win {

class Version_t {
 public:
  explicit Version_t(const FileVersion_t& version) : m_version(version) {}

  const FileVersion_t& Get() const { return m_version; }
  // Major, minor, build and revision in decimal, joined by ".": "2.1.0.5".
  std::wstring ToString() const;

 private:
  FileVersion_t m_version;
};

}  // namespace win
