// National-language services in the shape the system code expects of the
// platform: code pages, locale data, case-insensitive comparison, character
// classes, case mapping and date/time pictures. Backed by ICU.
//
// Failing calls return false (or 0) and set syserr's last error, so callers
// raise their error right after the call, as they do for any platform call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nls {

using Lcid = std::uint32_t;

constexpr Lcid LOCALE_NEUTRAL = 0x0000;
constexpr Lcid LOCALE_USER_DEFAULT = 0x0400;
constexpr Lcid LOCALE_SYSTEM_DEFAULT = 0x0800;

// Locale information types.
enum : std::uint32_t {
  LOCALE_ILANGUAGE = 0x0001,
  LOCALE_SLANGUAGE = 0x0002,
  LOCALE_SNATIVELANGNAME = 0x0004,
  LOCALE_IDEFAULTCODEPAGE = 0x000B,
  LOCALE_IMEASURE = 0x000D,
  LOCALE_SDECIMAL = 0x000E,
  LOCALE_STHOUSAND = 0x000F,
  LOCALE_SSHORTDATE = 0x001F,
  LOCALE_SISO639LANGNAME = 0x0059,
  LOCALE_SISO3166CTRYNAME = 0x005A,
  LOCALE_SNAME = 0x005C,
  LOCALE_SENGLANGUAGE = 0x1001,
  LOCALE_SENGCOUNTRY = 0x1002,
  LOCALE_STIMEFORMAT = 0x1003,
  LOCALE_IDEFAULTANSICODEPAGE = 0x1004,
};

// Comparison results.
enum : int { CSTR_LESS_THAN = 1, CSTR_EQUAL = 2, CSTR_GREATER_THAN = 3 };

// Character type bits (CT_CTYPE1).
enum : std::uint16_t {
  C1_UPPER = 0x0001,
  C1_LOWER = 0x0002,
  C1_DIGIT = 0x0004,
  C1_SPACE = 0x0008,
  C1_PUNCT = 0x0010,
  C1_CNTRL = 0x0020,
  C1_BLANK = 0x0040,
  C1_XDIGIT = 0x0080,
  C1_ALPHA = 0x0100,
  C1_DEFINED = 0x0200,
};

// Case-mapping flags.
enum : std::uint32_t {
  LCMAP_LOWERCASE = 0x00000100,
  LCMAP_UPPERCASE = 0x00000200,
  LCMAP_LINGUISTIC_CASING = 0x01000000,
};

// Time-format flags.
enum : std::uint32_t {
  TIME_NOMINUTESORSECONDS = 0x1,
  TIME_NOSECONDS = 0x2,
  TIME_NOTIMEMARKER = 0x4,
  TIME_FORCE24HOURFORMAT = 0x8,
};

struct SystemTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;
  std::uint16_t wDayOfWeek = 0;
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

// ---- locales ----
// The user's locale, from LC_ALL or LANG ("de_DE.UTF-8" -> 1031); 1033 when
// neither names a known locale.
Lcid UserDefaultLcid();
// LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and LOCALE_NEUTRAL stand for the user's locale.
Lcid ResolveLcid(Lcid lcid);
bool IsValidLocale(Lcid lcid);
// The locale id of a BCP 47 or POSIX name ("en-US", "fr_FR.UTF-8"); 0 when unknown.
Lcid LcidFromName(std::string_view name);
bool GetLocaleInfo(Lcid lcid, std::uint32_t type, std::wstring& out);

// ---- code pages ----
// Code page 0 stands for the ANSI code page of the user's locale in every
// call below, as it does on Windows.
constexpr std::uint32_t CP_ACP = 0;
// The ANSI code page of the user's locale (1252 for locales without one);
// DAVIZA_ANSI_CODEPAGE names another when the code page exists. Fixed for
// the run on the first call.
std::uint32_t UserAnsiCodePage();
bool IsCodePageAvailable(std::uint32_t codePage);
// Strict mode fails (1113) on any byte sequence the code page does not define;
// lenient mode puts the code page's default character in its place.
bool MultiByteToWide(std::uint32_t codePage, bool strict, std::string_view in, std::wstring& out);
// Characters the code page lacks become its default character "?" (no best
// fit); UTF-8 converts every character.
bool WideToMultiByte(std::uint32_t codePage, std::wstring_view in, std::string& out);

// ---- comparison, classes, case ----
// Linguistic comparison that ignores case; 0 on failure.
int CompareNoCase(Lcid lcid, std::wstring_view a, std::wstring_view b);
bool GetCharType1(Lcid lcid, wchar_t c, std::uint16_t& type);
// A narrow character is read in the locale's ANSI code page.
bool GetCharType1(Lcid lcid, char c, std::uint16_t& type);
// Length-preserving case mapping; linguistic casing follows the locale's
// special rules (Turkish dotted and dotless i).
bool MapCase(Lcid lcid, std::uint32_t flags, std::wstring_view in, std::wstring& out);
bool MapCase(Lcid lcid, std::uint32_t flags, std::string_view in, std::string& out);

// ---- dates and times ----
// A null picture takes the locale's short date format. Pictures use the
// d/M/y/g and h/H/m/s/t letters; text in single quotes is literal.
bool FormatDate(Lcid lcid, const SystemTime& st, const wchar_t* picture, std::wstring& out);
bool FormatTime(Lcid lcid, const SystemTime& st, std::uint32_t flags, const wchar_t* picture, std::wstring& out);

// ---- UTF-16 at boundaries that need it ----
std::u16string ToUtf16(std::wstring_view in);
// The same into a buffer the caller keeps, so hot paths reuse its storage.
void AssignUtf16(std::wstring_view in, std::u16string& out);
std::wstring FromUtf16(std::u16string_view in);

}  // namespace nls
