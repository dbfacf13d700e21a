// Custom resources of the program, such as the schemas.
#include "XML_Resource.h"

#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "WIN_Module.h"
#include "syserr.h"

#include <string_view>

namespace xml {

std::string ReadCustomResource(std::int32_t resourceId, const std::wstring& resourceType) {
  // The schemas are part of the program; a language catalogue carries texts only.
  const std::string name = std::to_string(static_cast<std::uint32_t>(resourceId) & 0xFFFF);
  const std::string type = glo::WideToNarrow(resourceType, glo::CodePage_t(65001));
  std::string_view data;
  if (!rsc::FindResource(win::GetModuleInstance(), type, name, data)) throw win::Error_t(GLO_HERE);
  if (data.empty()) {
    syserr::SetLastError(1812);  // the resource has no data
    throw win::Error_t(GLO_HERE);
  }
  return std::string(data);
}

}  // namespace xml
