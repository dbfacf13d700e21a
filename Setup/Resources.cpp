/*
 * Serves texts from a chosen language catalogue with the program's own table as fallback, and
 * pictures and templates from the program alone. The catalogue and the title live in
 * function-local statics, handed out by reference so that the setters can assign through them.
 */
#include "Resources.h"

#include "AFX_LanguageDll.h"
#include "WIN_ResString.h"

namespace setup {

namespace {

const rsc::Module_t*& Language() {
  static const rsc::Module_t* module = nullptr;
  return module;
}

std::wstring& Title() {
  static std::wstring title;
  return title;
}

}  // namespace

const rsc::Module_t* GetLanguageModule() { return Language(); }

const rsc::Module_t* FindLanguageCatalogue(const std::wstring& programWithoutExtension) {
  return afx::LoadLangResourceDll(afx::kLanguageFileFormat, programWithoutExtension);
}

bool UseLanguageCatalogue(const rsc::Module_t* module) {
  // A refused catalogue is cleared in both places, so win's module and Language() stay in step.
  if (!win::SetResourceModule(module)) {
    win::SetResourceModule(nullptr);
    Language() = nullptr;
    return false;
  }
  Language() = module;
  return true;
}

std::wstring LoadText(std::uint32_t id) {
  std::wstring text;
  if (Language() != nullptr && rsc::LoadString(Language(), id, text)) return text;
  if (rsc::LoadString(rsc::ProgramModule(), id, text)) return text;
  return {};
}

bool LoadResource(std::string_view kind, std::uint32_t id, std::string_view& data) {
  return rsc::FindResource(rsc::ProgramModule(), kind, std::to_string(id), data);
}

const std::wstring& ApplicationTitle() { return Title(); }
void SetApplicationTitle(const std::wstring& title) { Title() = title; }

}  // namespace setup
