/*
 * Writes the four numeric version parts as dotted decimal text, without padding any.
 */
#include "WIN_Version.h"

namespace win {

std::wstring Version_t::ToString() const {
  return std::to_wstring(m_version.major) + L"." + std::to_wstring(m_version.minor) + L"." +
         std::to_wstring(m_version.build) + L"." + std::to_wstring(m_version.revision);
}

}  // namespace win
