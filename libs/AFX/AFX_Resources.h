// Resources of the user interface (dialog templates, icons, bitmaps) from
// the current resource module, falling back to the program's own, and the
// hook that gives them to the desktop framework.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace afx {

// The resource of that kind and decimal id; false when neither the
// resource module nor the program has it.
bool FindUiResource(std::string_view kind, std::uint32_t id, std::string& data);

// Lets the framework load templates and icons through FindUiResource.
void InstallResourceLoader();

}  // namespace afx
