// Small text utilities: trimming, blank removal, line ends, numbers.
#pragma once

#include "GLO_Locale.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace glo {

void TrimFront(std::wstring& text, const Locale_t& locale);
void TrimBack(std::wstring& text, const Locale_t& locale);
void Trim(std::wstring& text, const Locale_t& locale);

// The characters from start onward that are not spaces or blanks, at most maxLength of them.
std::wstring RemoveBlanks(const std::wstring& text, std::size_t start, std::size_t maxLength, const Locale_t& locale);

// Every line feed not already preceded by a carriage return gets one.
std::wstring LfToCrLf(const std::wstring& text);

template <typename T>
std::string NumberToString(T value) {
  std::ostringstream s;
  s << value;
  return s.str();
}

// Reads a leading number ("0x" switches to hexadecimal); trailing characters
// are ignored. Throws BadNumberFormat_t with the text when no number is read.
void StringToNumber(double& target, const std::wstring& text, const char* sourceFile, std::uint16_t line);
// As above; end is where the number ended in text, for a caller that has a
// use for what follows it.
void StringToNumber(double& target, std::size_t& end, const std::wstring& text, const char* sourceFile,
                    std::uint16_t line);

}  // namespace glo
