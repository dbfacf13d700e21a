#include "WIN_Module.h"

#include "WIN_Path.h"

namespace win {

ModuleHandle_t GetModuleInstance() { return rsc::ProgramModule(); }

std::wstring GetModuleFileName(ModuleHandle_t module) {
  return FromFileSystemPath(rsc::ModuleFileName(module ? module : rsc::ProgramModule()));
}

}  // namespace win
