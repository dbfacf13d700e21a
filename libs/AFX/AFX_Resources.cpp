#include "AFX_Resources.h"

#include "WIN_ResString.h"
#include "rsc.h"
#include "ui.h"

namespace afx {

bool FindUiResource(std::string_view kind, std::uint32_t id, std::string& data) {
  const std::string name = std::to_string(id);
  std::string_view found;
  // A language catalogue may carry its own; whatever it lacks is the program's.
  if (rsc::FindResource(win::GetResourceModule(), kind, name, found) ||
      rsc::FindResource(rsc::ProgramModule(), kind, name, found)) {
    data.assign(found.data(), found.size());
    return true;
  }
  return false;
}

void InstallResourceLoader() { ui::SetResourceLoader(FindUiResource); }

}  // namespace afx
