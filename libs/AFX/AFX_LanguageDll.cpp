/*
 * Finds the catalogue of translated texts that fits the user's language and makes it the source of
 * the program's resources. The language comes from the environment, then from the system's locale
 * files, and is widened into a list of locale ids. Each id is turned into a three-letter
 * abbreviation and then a file name beside the program, and the first catalogue that loads is
 * taken. LoadLanguageDll runs the whole chain and reports a failure in a message box with fixed
 * text, since no catalogue may be available then.
 */
#include "AFX_LanguageDll.h"

#include "AFX_MessageBox.h"
#include "WIN_BuildInfo.h"
#include "WIN_Path.h"
#include "WIN_ResString.h"
#include "nls.h"
#include "rsc.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace afx {

const wchar_t* const kLanguageFileFormat = L"%s%s.cat";

namespace {

constexpr std::uint32_t kSystemDefault = 0x0800;
constexpr std::size_t kMaxFileName = 274;

// The desktop's abbreviations of the locales that have one here.
const std::map<std::uint32_t, const wchar_t*>& Abbreviations() {
  static const std::map<std::uint32_t, const wchar_t*> m = {
      {1025, L"ARA"}, {1026, L"BGR"}, {1027, L"CAT"}, {1028, L"CHT"}, {1029, L"CSY"}, {1030, L"DAN"},
      {1031, L"DEU"}, {1032, L"ELL"}, {1033, L"ENU"}, {1034, L"ESP"}, {1035, L"FIN"}, {1036, L"FRA"},
      {1037, L"HEB"}, {1038, L"HUN"}, {1039, L"ISL"}, {1040, L"ITA"}, {1041, L"JPN"}, {1042, L"KOR"},
      {1043, L"NLD"}, {1044, L"NOR"}, {1045, L"PLK"}, {1046, L"PTB"}, {1048, L"ROM"}, {1049, L"RUS"},
      {1050, L"HRV"}, {1051, L"SKY"}, {1053, L"SVE"}, {1054, L"THA"}, {1055, L"TRK"}, {1057, L"IND"},
      {1058, L"UKR"}, {1060, L"SLV"}, {1061, L"ETI"}, {1062, L"LVI"}, {1063, L"LTH"}, {1066, L"VIT"},
      {2052, L"CHS"}, {2055, L"DES"}, {2057, L"ENG"}, {2058, L"ESM"}, {2060, L"FRB"}, {2064, L"ITS"},
      {2067, L"NLB"}, {2070, L"PTG"}, {3079, L"DEA"}, {3081, L"ENA"}, {3082, L"ESN"}, {3084, L"FRC"},
      {4105, L"ENC"}, {4108, L"FRS"}, {5129, L"ENZ"}, {6153, L"ENI"}, {7177, L"ENS"}};
  return m;
}

// A language id with the neutral sub-language stands for its default locale.
std::uint32_t ConvertDefaultLocale(std::uint32_t lcid) {
  // The low 10 bits are the language and the 6 above them the region. 0x0007 has no region and
  // becomes 0x0407, listed above as DEU, while 0x0C07 is returned unchanged.
  const std::uint32_t primary = lcid & 0x3FF;
  if ((lcid & 0xFC00) != 0) return lcid;
  // The general rule would give 0x0404, which is traditional Chinese.
  if (primary == 0x04) return 0x0804;  // Chinese: simplified
  return primary | 0x0400;
}

std::uint16_t LanguageFromName(const char* name) {
  if (!name || !*name) return 0;
  const std::string s(name);
  // These names stand for no language at all; 0 lets the caller choose its fallback.
  if (s == "C" || s == "POSIX" || s.rfind("C.", 0) == 0) return 0;
  return static_cast<std::uint16_t>(nls::LcidFromName(s));
}

std::uint16_t LanguageFromFile(const char* path) {
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("LANG=", 0) != 0) continue;
    std::string value = line.substr(5);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The first LANG line decides, even when its value gives 0. A file that cannot be opened
    // yields no lines and also ends in 0.
    return LanguageFromName(value.c_str());
  }
  return 0;
}

std::wstring ProgramPathWithoutExtension() {
  const std::wstring file = win::GetModuleFileName(win::GetModuleInstance());
  const std::size_t slash = file.rfind(L'/');
  const std::size_t dot = file.rfind(L'.');
  // A dot counts only inside the file's own name and not as its first character: /opt/prog.bin
  // loses its ending, while /opt/app.d/prog and /opt/.prog stay whole.
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1)) return file.substr(0, dot);
  return file;
}

}  // namespace

std::uint16_t GetUserDefaultUILanguage() {
  // The order is that of POSIX: LC_ALL overrides LC_MESSAGES, which overrides LANG.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) {
      const std::uint16_t lang = LanguageFromName(value);
      // The first variable with a value settles the matter. With LC_ALL=C and LANG=de_DE the
      // result is 1033, and LANG is never read.
      return lang ? lang : 1033;
    }
  }
  return 1033;
}

std::uint16_t GetSystemDefaultUILanguage() {
  for (const char* path : {"/etc/locale.conf", "/etc/default/locale"}) {
    // Here a 0 moves on to the next file, unlike in the environment search above.
    if (const std::uint16_t lang = LanguageFromFile(path)) return lang;
  }
  return 1033;
}

// Each language is tried with its region and then without. User 0x0C07 and system 0x0409 give
// 0x0C07, 0x0407, 0x0409, 0x0409 and 0x0800, so an Austrian user can still get the German file.
// Repeats are kept; they only cost another attempt.
std::vector<std::uint32_t> LanguageCandidates(std::uint16_t userLanguage, std::uint16_t systemLanguage) {
  std::vector<std::uint32_t> out;
  for (const std::uint16_t lang : {userLanguage, systemLanguage}) {
    out.push_back(ConvertDefaultLocale(lang));
    out.push_back(ConvertDefaultLocale(lang & 0x3FFu));
  }
  out.push_back(kSystemDefault);
  return out;
}

std::wstring LanguageAbbreviation(std::uint32_t lcid) {
  if (lcid == kSystemDefault) return L"LOC";
  const auto it = Abbreviations().find(lcid);
  // An empty result means that no file name can be built for the locale, and LoadLangDll passes
  // over it.
  return it == Abbreviations().end() ? std::wstring() : std::wstring(it->second);
}

std::wstring FormatLanguageFileName(const std::wstring& format, const std::wstring& path, const std::wstring& abbr) {
  const std::size_t first = format.find(L"%s");
  const std::size_t second = first == std::wstring::npos ? std::wstring::npos : format.find(L"%s", first + 2);
  // Exactly two "%s" and no other percent sign are accepted. The pieces are joined by hand, so a
  // percent sign in the path itself does no harm: "/opt/prog" and "DEU" give "/opt/progDEU.cat".
  if (second == std::wstring::npos || format.find(L'%', second + 2) != std::wstring::npos ||
      format.substr(0, first).find(L'%') != std::wstring::npos ||
      format.substr(first + 2, second - first - 2).find(L'%') != std::wstring::npos) {
    return {};
  }
  std::wstring name = format.substr(0, first) + path + format.substr(first + 2, second - first - 2) + abbr +
                      format.substr(second + 2);
  // A name of 274 characters or more is given up rather than cut, since a shortened name could
  // point to another file.
  return name.size() < kMaxFileName ? name : std::wstring();
}

win::ModuleHandle_t LoadLangDll(const std::wstring& format, const std::wstring& path, std::uint32_t lcid) {
  const std::wstring abbr = LanguageAbbreviation(lcid);
  if (abbr.empty()) return nullptr;
  const std::wstring name = FormatLanguageFileName(format, path, abbr);
  if (name.empty()) return nullptr;
  return rsc::LoadCatalogue(win::FileSystemPath(name));
}

win::ModuleHandle_t LoadLangResourceDll(const std::wstring& format, const std::wstring& path) {
  for (const std::uint32_t lcid : LanguageCandidates(GetUserDefaultUILanguage(), GetSystemDefaultUILanguage())) {
    if (win::ModuleHandle_t m = LoadLangDll(format, path, lcid)) return m;
  }
  return nullptr;
}

bool LoadLanguageDll(win::ModuleHandle_t& handle) {
  try {
    // The handle is overwritten before the catalogue is accepted, so callers must go by the result
    // and not by the handle.
    handle = LoadLangResourceDll(kLanguageFileFormat, ProgramPathWithoutExtension());
    // Accepted, the catalogue is where texts and dialogs come from from now on.
    if (win::SetResourceModule(handle)) return true;
    MessageBox(L"Incorrect language dll file.  Please reinstall " + win::BuildInfo_t::Instance().GetProductName() + L".",
               MB_ICONERROR);
    return false;
  } catch (...) {
    // Reached for any exception on the way, so a failure here comes back as false and is not
    // thrown at the caller.
    MessageBox(L"There was an error initializing this Daviza application.\n"
               L"Please contact Customer Support for assistance.",
               MB_ICONERROR);
    return false;
  }
}

}  // namespace afx
