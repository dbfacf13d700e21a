// For tests only: the build controller's built file, and a double in the
// place of its opening of point files. The programs never call it.
#pragma once

#include "POI_VlxFile.h"

#include <string>
#include <utility>

namespace poi {

class VlxFileTesting_t {
 public:
  using InputOpener_t = VlxFile_t::InputOpener_t;

  // Empty when there is no built file (none built, or delivered since).
  static std::wstring GetBuiltFilePath(const VlxFile_t& vlx) {
    return vlx.m_built ? vlx.m_built->GetName() : std::wstring();
  }
  // Every later read opens its file through the opener.
  static void SetInputOpener(VlxFile_t& vlx, InputOpener_t opener) { vlx.m_openInput = std::move(opener); }
};

}  // namespace poi
