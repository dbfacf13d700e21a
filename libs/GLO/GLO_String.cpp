/*
 * Edits and converts short texts: trimming works in place, while blank removal and line-end
 * conversion build new strings. Numbers are read through a wide string stream.
 */
#include "GLO_String.h"

#include "GLO_Char.h"
#include "GLO_Exception.h"

namespace glo {

void TrimFront(std::wstring& text, const Locale_t& locale) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i], locale)) ++i;
  text.erase(0, i);
}

void TrimBack(std::wstring& text, const Locale_t& locale) {
  std::size_t n = text.size();
  while (n > 0 && IsSpace(text[n - 1], locale)) --n;
  text.erase(n);
}

void Trim(std::wstring& text, const Locale_t& locale) {
  TrimFront(text, locale);
  TrimBack(text, locale);
}

std::wstring RemoveBlanks(const std::wstring& text, std::size_t start, std::size_t maxLength, const Locale_t& locale) {
  std::wstring out;
  // Skipped blanks do not count towards maxLength, and a start past the end gives an empty result.
  for (std::size_t i = start; i < text.size() && out.size() < maxLength; ++i) {
    if (!IsSpace(text[i], locale)) out += text[i];
  }
  return out;
}

std::wstring LfToCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not the output, so an existing pair passes unchanged while "a\nb"
    // becomes "a\r\nb".
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

void StringToNumber(double& target, const std::wstring& text, const char* sourceFile, std::uint16_t line) {
  std::size_t end = 0;
  StringToNumber(target, end, text, sourceFile, line);
}

void StringToNumber(double& target, std::size_t& end, const std::wstring& text, const char* sourceFile,
                    std::uint16_t line) {
  std::wistringstream s(text);
  if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) s >> std::hex;
  s >> target;
  // Throwing before end is written leaves the caller's end untouched on failure. For "12.5 mm" the
  // read succeeds and end becomes 4.
  if (s.fail() || s.bad()) throw BadNumberFormat_t(sourceFile, line, text);
  // A number that runs to the end of the text leaves the stream at its end,
  // where it tells no position.
  end = s.eof() ? text.size() : static_cast<std::size_t>(s.tellg());
}

}  // namespace glo
