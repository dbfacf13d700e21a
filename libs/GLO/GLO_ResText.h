// Loading string-table texts from the chosen resource module. The choice is
// made once at start-up through win::SetResourceModule.
#pragma once

#include "rsc.h"

#include <cstdint>
#include <string>

namespace glo {

// The chosen module; asserts that one was chosen.
const rsc::Module_t* GetTextModule();
void SetTextModule(const rsc::Module_t* module);

// A missing or empty entry throws win::Error_t at the caller's position.
std::wstring LoadText(std::uint32_t id, const char* sourceFile, std::uint16_t line);

}  // namespace glo
