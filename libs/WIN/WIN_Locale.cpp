/*
 * Looks up locale data and code pages through nls, and formats dates and times as wide or narrow
 * text. Formatting produces wide text first; the narrow overloads convert it to the ANSI code page
 * of the requested locale, and both kinds end in Deliver, which handles size queries and buffer
 * checks. Locales, the resource language and some code pages sit in function-local statics, so
 * they stay as they were at first use.
 */
#include "WIN_Locale.h"

#include "GLO_StringConv.h"
#include "GLO_WinError.h"
#include "WIN_FileMetaData.h"
#include "WIN_ResString.h"
#include "syserr.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace win {

namespace {

// Takes the leading number and ignores what follows it; text without one, or a number too large
// for an int, fails the assertion.
int ParseCodePage(const std::string& text) {
  std::istringstream s(text);
  int value = 0;
  s >> value;
  glo::Assert(!s.fail(), GLO_HERE);
  return value;
}

// The code page in which the narrow date and time functions answer.
glo::CodePage_t NarrowCodePageOf(std::uint32_t locale) {
  return glo::CodePage_t(static_cast<std::uint32_t>(ParseCodePage(GetLocaleInfo(locale, nls::LOCALE_IDEFAULTANSICODEPAGE))));
}

// Copies a result into the caller's buffer with Windows' sizing rules.
template <typename Char>
int Deliver(const std::basic_string<Char>& text, Char* buffer, int size) {
  // Counted in characters with the terminating NUL: "9:05" needs 5.
  const int needed = static_cast<int>(text.size()) + 1;
  // Tested before the buffer, so a size query may pass a null pointer.
  if (size == 0) return needed;
  if (buffer == nullptr || size < needed) throw Error_t(GLO_HERE, syserr::kInsufficientBuffer);
  // memcpy counts bytes, hence the factor; c_str() supplies the NUL that needed includes.
  std::memcpy(buffer, text.c_str(), sizeof(Char) * static_cast<std::size_t>(needed));
  return needed;
}

std::uint32_t TimeFlags(int option) {
  // Other options stop here, before anything is formatted.
  glo::Assert(option >= 0 && option <= 2, GLO_HERE);
  if (option == 1) return nls::TIME_NOSECONDS;
  if (option == 2) return nls::TIME_FORCE24HOURFORMAT;
  return 0;
}

}  // namespace

const glo::Locale_t& GetUserLocale() {
  static const glo::Locale_t locale(nls::UserDefaultLcid());
  return locale;
}

const glo::Locale_t& GetUserDefaultLocale() {
  static const glo::Locale_t locale(nls::LOCALE_USER_DEFAULT);
  return locale;
}

std::uint32_t GetDefaultUserLcid() {
  static const std::uint32_t lcid = nls::UserDefaultLcid();
  return lcid;
}

std::string GetLocaleInfo(std::uint32_t locale, std::uint32_t type) {
  std::wstring text;
  if (!nls::GetLocaleInfo(locale, type, text)) throw Error_t(GLO_HERE);
  // Narrowed with US-ASCII directly: asking for the ASCII code page could
  // lead back here through the ANSI code page.
  return glo::WideToNarrow(text, glo::CodePage_t(nls::IsCodePageAvailable(20127) ? 20127 : 65001));
}

std::uint16_t GetResourceLanguage() {
  // Read from the module's file on the first call; if that throws, the static stays unset and the
  // next call tries again.
  static const std::uint16_t language = FileMetaData_t(GetResourceModuleFileName()).GetLanguage();
  return language;
}

int GetAnsiCodePage() { return static_cast<int>(nls::UserAnsiCodePage()); }

int GetAsciiCodePage() {
  static const int codePage = nls::IsCodePageAvailable(20127)  ? 20127
                              : nls::IsCodePageAvailable(1252) ? 1252
                                                               : GetAnsiCodePage();
  return codePage;
}

int GetUtf8CodePage() { return 65001; }

int GetUtf16CodePage() { return 1200; }

int GetResourceCodePage() {
  // The 16-bit language widens to a locale id whose upper bits are zero, which means the default
  // sort order.
  static const int codePage = ParseCodePage(GetLocaleInfo(GetResourceLanguage(), nls::LOCALE_IDEFAULTANSICODEPAGE));
  return codePage;
}

int GetFormattedDate(std::uint32_t locale, const SystemTime_t& time, wchar_t* buffer, int size,
                     const wchar_t* picture) {
  std::wstring text;
  if (!nls::FormatDate(locale, time, picture, text)) throw Error_t(GLO_HERE);
  return Deliver(text, buffer, size);
}

int GetFormattedDate(std::uint32_t locale, const SystemTime_t& time, char* buffer, int size, const char* picture) {
  // One code page serves both the picture and the result, so literal text in the picture is read
  // and written the same way.
  const glo::CodePage_t cp = NarrowCodePageOf(locale);
  const std::wstring widePicture = picture ? glo::NarrowToWide(picture, cp, false) : std::wstring();
  std::wstring text;
  // Tests the caller's pointer, not widePicture: a null picture must arrive as null to select the
  // default format, not as an empty picture.
  if (!nls::FormatDate(locale, time, picture ? widePicture.c_str() : nullptr, text)) throw Error_t(GLO_HERE);
  return Deliver(glo::WideToNarrow(text, cp), buffer, size);
}

int GetFormattedTime(std::uint32_t locale, const SystemTime_t& time, wchar_t* buffer, int size, int option) {
  const std::uint32_t flags = TimeFlags(option);
  std::wstring text;
  if (!nls::FormatTime(locale, time, flags, nullptr, text)) throw Error_t(GLO_HERE);
  return Deliver(text, buffer, size);
}

int GetFormattedTime(std::uint32_t locale, const SystemTime_t& time, char* buffer, int size, int option) {
  const std::uint32_t flags = TimeFlags(option);
  std::wstring text;
  if (!nls::FormatTime(locale, time, flags, nullptr, text)) throw Error_t(GLO_HERE);
  return Deliver(glo::WideToNarrow(text, NarrowCodePageOf(locale)), buffer, size);
}

// tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and 1.
// Weekdays start at Sunday = 0 on both sides. No time zone is applied.
SystemTime_t TmToSystemTime(const std::tm& tm) {
  SystemTime_t st;
  st.wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
  st.wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
  st.wDay = static_cast<std::uint16_t>(tm.tm_mday);
  st.wHour = static_cast<std::uint16_t>(tm.tm_hour);
  st.wMinute = static_cast<std::uint16_t>(tm.tm_min);
  st.wSecond = static_cast<std::uint16_t>(tm.tm_sec);
  st.wMilliseconds = 0;
  return st;
}

// The reverse shift: 2024 and 1 become 124 and 0. Milliseconds are dropped, and tm_yday is set to
// 0 rather than computed from the date.
std::tm SystemTimeToTm(const SystemTime_t& st) {
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_wday = st.wDayOfWeek;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_yday = 0;
  tm.tm_isdst = 0;
  return tm;
}

std::string FormattingTime_t::GetDateText() const {
  // The first call only asks for the length. The cast selects the narrow overload; a bare nullptr
  // would fit both.
  const int n = GetFormattedDate(locale, time, static_cast<char*>(nullptr), 0, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  GetFormattedDate(locale, time, text.data(), n, nullptr);
  // n included the NUL, so the string is cut there to leave only the text.
  return text.substr(0, text.find('\0'));
}

std::string FormattingTime_t::GetTimeText(int option) const {
  // Same two passes as GetDateText; the option must be the same in both, since it changes the
  // length.
  const int n = GetFormattedTime(locale, time, static_cast<char*>(nullptr), 0, option);
  std::string text(static_cast<std::size_t>(n), '\0');
  GetFormattedTime(locale, time, text.data(), n, option);
  return text.substr(0, text.find('\0'));
}

}  // namespace win
