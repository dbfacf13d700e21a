/*
 * Finds the program's module, its file and its folder, converting the file system's narrow paths
 * from rsc to wide ones.
 */
#include "WIN_Module.h"

#include "WIN_Path.h"
#include "WIN_SplitPath.h"

namespace win {

ModuleHandle_t GetModuleInstance() { return rsc::ProgramModule(); }

std::wstring GetModuleFileName(ModuleHandle_t module) {
  return FromFileSystemPath(rsc::ModuleFileName(module ? module : rsc::ProgramModule()));
}

std::wstring ModuleDirectory() {
  const SplitPath_t parts(GetModuleFileName(GetModuleInstance()));
  return parts.Drive() + parts.Directory();
}

}  // namespace win
