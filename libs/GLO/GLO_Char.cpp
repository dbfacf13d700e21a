/*
 * Classifies characters and maps case by handing the work to the nls functions with the locale's
 * id. The class tests fetch the type bits of a character and compare them with a mask. A call that
 * fails becomes a win::Error_t, and for single characters the message also names the character and
 * the locale.
 */
#include "GLO_Char.h"

#include "GLO_WinError.h"
#include "nls.h"

#include <algorithm>

namespace glo {

namespace {

// The ten class bits, 0x3FF, without 0x20 for control characters; one matching bit is enough.
constexpr std::uint16_t kPrintableMask = 0x3DF;
// 0x08 for space and 0x40 for blank.
constexpr std::uint16_t kSpaceMask = 0x48;
// 0x100 for letters and 0x04 for decimal digits.
constexpr std::uint16_t kAlnumMask = 0x104;

// The error of a failed per-character call, with the character and locale.
[[noreturn]] void ThrowCharError(const char* file, std::uint16_t line, long value, const Locale_t& locale) {
  // File and line come from the caller, so the error points at the failed call and not at this
  // helper.
  win::Error_t e(file, line);
  e.AppendMessage(L"Char Value: " + std::to_wstring(value) + L"Locale: " + std::to_wstring(locale.GetId()));
  throw e;
}

}  // namespace

std::uint16_t GetCharType(char c, const Locale_t& locale) {
  std::uint16_t type = 0;
  // The cast gives the same number whether plain char is signed or not: byte 0xE9 is reported as
  // -23.
  if (!nls::GetCharType1(locale.GetId(), c, type)) ThrowCharError(GLO_HERE, static_cast<signed char>(c), locale);
  return type;
}

std::uint16_t GetCharType(wchar_t c, const Locale_t& locale) {
  std::uint16_t type = 0;
  if (!nls::GetCharType1(locale.GetId(), c, type)) ThrowCharError(GLO_HERE, static_cast<long>(c), locale);
  return type;
}

bool IsPrintable(char c, const Locale_t& locale) { return (GetCharType(c, locale) & kPrintableMask) != 0; }
bool IsPrintable(wchar_t c, const Locale_t& locale) { return (GetCharType(c, locale) & kPrintableMask) != 0; }
bool IsSpace(wchar_t c, const Locale_t& locale) { return (GetCharType(c, locale) & kSpaceMask) != 0; }
bool IsAlnum(wchar_t c, const Locale_t& locale) { return (GetCharType(c, locale) & kAlnumMask) != 0; }

bool IsWordSeparator(char c, const Locale_t& locale) {
  // The apostrophe is kept inside words, so "don't" stays one word.
  return (GetCharType(c, locale) & kAlnumMask) == 0 && c != '\'';
}

std::string ToUpper(const std::string& text, const Locale_t& locale) {
  std::string out;
  if (!nls::MapCase(locale.GetId(), nls::LCMAP_LINGUISTIC_CASING | nls::LCMAP_UPPERCASE, text, out)) {
    throw win::Error_t(GLO_HERE);
  }
  return out;
}

std::wstring ToUpper(const std::wstring& text, const Locale_t& locale) {
  std::wstring out;
  if (!nls::MapCase(locale.GetId(), nls::LCMAP_LINGUISTIC_CASING | nls::LCMAP_UPPERCASE, text, out)) {
    throw win::Error_t(GLO_HERE);
  }
  return out;
}

char ToUpper(char c, const Locale_t& locale) {
  std::string out;
  if (!nls::MapCase(locale.GetId(), nls::LCMAP_UPPERCASE, std::string_view(&c, 1), out)) {
    ThrowCharError(GLO_HERE, static_cast<signed char>(c), locale);
  }
  // A mapping that does not yield exactly one byte cannot be returned as a char, so the character
  // comes back unchanged.
  return out.size() == 1 ? out[0] : c;
}

void ToLower(char* first, char* last, const Locale_t& locale) {
  // An empty range is done before the mapping call and so cannot raise an error.
  if (first == last) return;
  std::string out;
  if (!nls::MapCase(locale.GetId(), nls::LCMAP_LINGUISTIC_CASING | nls::LCMAP_LOWERCASE,
                    std::string_view(first, static_cast<std::size_t>(last - first)), out)) {
    throw win::Error_t(GLO_HERE);
  }
  // Copies at most the length of the range, so a longer mapping is cut instead of running past
  // last.
  std::copy_n(out.begin(), std::min<std::size_t>(out.size(), static_cast<std::size_t>(last - first)), first);
}

}  // namespace glo
