// Conversion between wide text and narrow text in a named code page.
#pragma once

#include <cstdint>
#include <string>

namespace glo {

class CodePage_t {
 public:
  constexpr CodePage_t(std::uint32_t number) : m_number(number) {}  // NOLINT: code page numbers pass freely
  constexpr std::uint32_t GetNumber() const { return m_number; }

 private:
  std::uint32_t m_number;
};

// Code page 1252, where narrow standard-library texts meet wide text.
const CodePage_t& GetWindows1252();

// Characters the code page lacks become its default character. The result
// ends at the first NUL of the input. Throws win::Error_t on failure.
std::string WideToNarrow(const std::wstring& text, const CodePage_t& codePage);
std::string WideToNarrow(const wchar_t* text, const CodePage_t& codePage);

// Strict mode throws win::Error_t on a byte sequence the code page does not
// define; lenient mode converts it to the default character.
std::wstring NarrowToWide(const std::string& text, const CodePage_t& codePage, bool strict = false);
std::wstring NarrowToWide(const char* text, const CodePage_t& codePage, bool strict);

}  // namespace glo
