// Character classes and case mapping in a locale.
#pragma once

#include "GLO_Locale.h"

#include <cstdint>
#include <string>

namespace glo {

// The CT_CTYPE1 classification of one character. A narrow character is read
// in the locale's ANSI code page.
std::uint16_t GetCharType(char c, const Locale_t& locale);
std::uint16_t GetCharType(wchar_t c, const Locale_t& locale);

// Any class but control.
bool IsPrintable(char c, const Locale_t& locale);
bool IsPrintable(wchar_t c, const Locale_t& locale);
// Space or blank.
bool IsSpace(wchar_t c, const Locale_t& locale);
bool IsAlnum(wchar_t c, const Locale_t& locale);
// Neither letter nor digit, and not an apostrophe.
bool IsWordSeparator(char c, const Locale_t& locale);

// Linguistic casing for strings; plain casing for one character.
std::string ToUpper(const std::string& text, const Locale_t& locale);
std::wstring ToUpper(const std::wstring& text, const Locale_t& locale);
char ToUpper(char c, const Locale_t& locale);
// Lowers [first, last) in place.
void ToLower(char* first, char* last, const Locale_t& locale);

}  // namespace glo
