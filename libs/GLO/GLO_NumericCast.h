// Checked narrowing of whole numbers at the caller's position: a 64-bit size
// to the 32 bits of a format, a count or packet id to one byte.
#pragma once

#include "GLO_Exception.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

namespace glo {

// The value as To; OutOfRange_t (empty message) with the caller's file and
// line when To cannot hold it. Between types of the same width and
// signedness the value is stored as it is.
template <std::integral To, std::integral From>
To NumericCast(From value, const char* sourceFile, std::uint16_t line) {
  if (!std::in_range<To>(value)) throw OutOfRange_t(sourceFile, line, std::wstring());
  return static_cast<To>(value);
}

// The same, storing into out; out is left alone when the value does not fit.
template <std::integral To, std::integral From>
void NumericCast(From value, To& out, const char* sourceFile, std::uint16_t line) {
  out = NumericCast<To>(value, sourceFile, line);
}

}  // namespace glo
