/*
 * Converts text between wide and narrow form by handing it to the nls functions, and turns their
 * failure into an exception. Empty input returns early, without a conversion call. Two shared
 * constants, a code page and a language, are built on first use.
 */
#include "GLO_StringConv.h"

#include "GLO_Exception.h"
#include "GLO_Locale.h"
#include "GLO_WinError.h"
#include "nls.h"

#include <cstring>
#include <cwchar>

namespace glo {

const CodePage_t& GetWindows1252() {
  static const CodePage_t cp(1252);
  return cp;
}

const Language_t& GetEnglishUsLanguage() {
  static const Language_t lang(1033);
  return lang;
}

std::string WideToNarrow(const wchar_t* text, const CodePage_t& codePage) {
  if (text == nullptr || *text == L'\0') return {};
  std::string out;
  if (!nls::WideToMultiByte(codePage.GetNumber(), std::wstring_view(text, std::wcslen(text)), out)) {
    throw win::Error_t(GLO_HERE);
  }
  return out;
}

std::string WideToNarrow(const std::wstring& text, const CodePage_t& codePage) {
  // Passing a bare pointer drops the length, which is why the result stops at the first NUL.
  return WideToNarrow(text.c_str(), codePage);
}

std::wstring NarrowToWide(const char* text, const CodePage_t& codePage, bool strict) {
  if (text == nullptr || *text == '\0') return {};
  std::wstring out;
  if (!nls::MultiByteToWide(codePage.GetNumber(), strict, std::string_view(text, std::strlen(text)), out)) {
    throw win::Error_t(GLO_HERE);
  }
  return out;
}

std::wstring NarrowToWide(const std::string& text, const CodePage_t& codePage, bool strict) {
  if (text.empty()) return {};
  std::wstring out;
  // Passes the whole string with its length, so embedded NULs reach the conversion, unlike in the
  // pointer form.
  if (!nls::MultiByteToWide(codePage.GetNumber(), strict, text, out)) throw win::Error_t(GLO_HERE);
  return out;
}

}  // namespace glo
