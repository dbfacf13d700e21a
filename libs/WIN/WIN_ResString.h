// String-table texts loaded by id from the resource module, and the choice
// of that module (the program, or a language catalogue of the same version).
#pragma once

#include "WIN_Module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win {

class ResString_t {
 public:
  // A missing or empty entry throws win::Error_t at the caller's position.
  ResString_t(std::uint32_t id, const char* sourceFile, std::uint16_t line);

  const std::wstring& Get() const { return m_text; }
  // A copy with the "%n$@" placeholders replaced; see glo::ExpandArguments.
  std::wstring Format(const std::vector<std::wstring>& args, const char* sourceFile, std::uint16_t line) const;
  std::wstring Format(const std::wstring& arg, const char* sourceFile, std::uint16_t line) const;

 private:
  std::uint32_t m_id;
  std::wstring m_text;
};

// The narrow form, in the ANSI code page.
class ResStringA_t {
 public:
  ResStringA_t(std::uint32_t id, const char* sourceFile, std::uint16_t line);
  const std::string& Get() const { return m_text; }

 private:
  std::uint32_t m_id;
  std::string m_text;
};

// Null chooses the program's own texts. Another module is accepted only when
// its file version equals the program's; otherwise (or when either version
// cannot be read) the choice stays as it was and false is returned.
bool SetResourceModule(ModuleHandle_t module);
// Asserts that a module was chosen.
ModuleHandle_t GetResourceModule();
std::wstring GetResourceModuleFileName();

}  // namespace win
