// The user's locale, the code pages the system converts text with, and dates
// and times formatted in a locale.
#pragma once

#include "GLO_Locale.h"
#include "nls.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace win {

using SystemTime_t = nls::SystemTime;

// The user's locale (read once) and LOCALE_USER_DEFAULT.
const glo::Locale_t& GetUserLocale();
const glo::Locale_t& GetUserDefaultLocale();
// The user's locale id as the debug trace reads it.
std::uint32_t GetDefaultUserLcid();

// A locale datum as narrow text; throws win::Error_t.
std::string GetLocaleInfo(std::uint32_t locale, std::uint32_t type);

// The language of the resource texts and of the system's error texts.
std::uint16_t GetResourceLanguage();

// The user's ANSI code page; the environment variable DAVIZA_ANSI_CODEPAGE
// overrides the locale's.
int GetAnsiCodePage();
// 20127 (US-ASCII) when available, else 1252, else the ANSI code page.
int GetAsciiCodePage();
int GetUtf8CodePage();
int GetUtf16CodePage();
int GetResourceCodePage();

// Buffer size 0 asks for the needed length (with the terminating NUL).
// Returns the length written; throws win::Error_t. A null picture takes the
// locale's short date.
int GetFormattedDate(std::uint32_t locale, const SystemTime_t& time, wchar_t* buffer, int size, const wchar_t* picture);
int GetFormattedDate(std::uint32_t locale, const SystemTime_t& time, char* buffer, int size, const char* picture);
// Option 0: plain, 1: without seconds, 2: 24-hour.
int GetFormattedTime(std::uint32_t locale, const SystemTime_t& time, wchar_t* buffer, int size, int option);
int GetFormattedTime(std::uint32_t locale, const SystemTime_t& time, char* buffer, int size, int option);

SystemTime_t TmToSystemTime(const std::tm& tm);
std::tm SystemTimeToTm(const SystemTime_t& time);

// A moment and the locale in which to show it, as narrow texts.
struct FormattingTime_t {
  SystemTime_t time;
  std::uint32_t locale;

  std::string GetDateText() const;
  std::string GetTimeText(int option) const;
};

}  // namespace win
