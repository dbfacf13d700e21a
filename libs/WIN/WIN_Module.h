// The program's module and the file a module comes from.
#pragma once

#include "rsc.h"

#include <string>

namespace win {

// A module: the program itself or a loaded language catalogue.
using ModuleHandle_t = const rsc::Module_t*;

ModuleHandle_t GetModuleInstance();
// The module's file; the program's own file for null.
std::wstring GetModuleFileName(ModuleHandle_t module);
// The drive and folder of the program's own file, ending with a separator.
std::wstring ModuleDirectory();

}  // namespace win
