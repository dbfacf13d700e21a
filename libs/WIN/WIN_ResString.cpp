/*
 * Loads string-table texts by id and selects the module they come from. Each text is fetched in
 * the constructor, so a later SetResourceModule affects only objects made afterwards. The choice
 * itself is held by the glo text functions, and the caller's file and line are passed through to
 * them.
 */
#include "WIN_ResString.h"

#include "GLO_Format.h"
#include "GLO_ResText.h"
#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "WIN_FileMetaData.h"
#include "WIN_Locale.h"
#include "WIN_Path.h"

namespace win {

ResString_t::ResString_t(std::uint32_t id, const char* sourceFile, std::uint16_t line)
    : m_id(id), m_text(glo::LoadText(id, sourceFile, line)) {}

std::wstring ResString_t::Format(const std::vector<std::wstring>& args, const char* sourceFile,
                                 std::uint16_t line) const {
  return glo::ExpandArgumentsCopy(m_text, args, sourceFile, line);
}

std::wstring ResString_t::Format(const std::wstring& arg, const char* sourceFile, std::uint16_t line) const {
  return Format(std::vector<std::wstring>{arg}, sourceFile, line);
}

ResStringA_t::ResStringA_t(std::uint32_t id, const char* sourceFile, std::uint16_t line)
    : m_id(id),
      m_text(glo::WideToNarrow(glo::LoadText(id, sourceFile, line),
                               glo::CodePage_t(static_cast<std::uint32_t>(GetAnsiCodePage())))) {}

bool SetResourceModule(ModuleHandle_t module) {
  // Needs no version check, as the program's own module matches itself.
  if (module == nullptr || module == GetModuleInstance()) {
    glo::SetTextModule(GetModuleInstance());
    return true;
  }
  try {
    const FileMetaData_t own(GetModuleFileName(GetModuleInstance()));
    const FileMetaData_t other(GetModuleFileName(module));
    // Versions are compared with < alone: equal means that neither is below the other.
    if (own.GetVersion() < other.GetVersion() || other.GetVersion() < own.GetVersion()) return false;
  } catch (const Error_t&) {
    return false;
  }
  // Reached only after both versions were read and matched, so a refusal leaves the earlier choice
  // in force.
  glo::SetTextModule(module);
  return true;
}

ModuleHandle_t GetResourceModule() { return glo::GetTextModule(); }

std::wstring GetResourceModuleFileName() { return GetModuleFileName(GetResourceModule()); }

}  // namespace win
