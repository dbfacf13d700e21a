// The language catalogue: texts (and the dialogs it carries) that replace
// the program's own. It lies beside the program, named after the program
// file without its extension, a three-letter language abbreviation and
// ".cat"; the first of the user's and the system's languages that has one
// is loaded, and it is used only when its version equals the program's.
#pragma once

#include "WIN_Module.h"

#include <cstdint>
#include <string>
#include <vector>

namespace afx {

// The catalogue's file-name format: the path, then the abbreviation.
extern const wchar_t* const kLanguageFileFormat;  // "%s%s.cat"

// Loads and installs the catalogue (handle is null when there is none).
// False, after a message, when start-up must stop: a catalogue of another
// version, or an error on the way.
bool LoadLanguageDll(win::ModuleHandle_t& handle);

// The first candidate's catalogue that loads, or null.
win::ModuleHandle_t LoadLangResourceDll(const std::wstring& format, const std::wstring& path);
// The catalogue for one locale id (0x800: "LOC"), or null.
win::ModuleHandle_t LoadLangDll(const std::wstring& format, const std::wstring& path, std::uint32_t lcid);

// The locale ids tried, in order: the user's UI language and its primary
// language, the same two for the system's UI language, then the system
// default (0x800).
std::vector<std::uint32_t> LanguageCandidates(std::uint16_t userLanguage, std::uint16_t systemLanguage);
// The three-letter abbreviation of a locale ("ENU", "DEU"); empty when unknown.
std::wstring LanguageAbbreviation(std::uint32_t lcid);
// The file name for a format, path and abbreviation; empty when it would
// reach 274 characters or the format is not two "%s".
std::wstring FormatLanguageFileName(const std::wstring& format, const std::wstring& path, const std::wstring& abbr);

// The UI languages of this session (LC_ALL, LC_MESSAGES, LANG) and of the
// system (its configured LANG); 1033 when unknown.
std::uint16_t GetUserDefaultUILanguage();
std::uint16_t GetSystemDefaultUILanguage();

}  // namespace afx
