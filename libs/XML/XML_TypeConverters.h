// Conversions between the values of the XML Schema built-in types and their
// text. Numbers are read the way a stream extracts them: leading blanks
// skipped, the longest number prefix taken, the rest ignored; text that does
// not start with a number, or whose number does not fit, reads as 0 (a valid
// document never has such text).
#pragma once

#include "GLO_Time.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xml {

// xs:string and string-like types (xs:token, xs:anyURI, their restrictions).
class stringConverter_t {
 public:
  using Value_t = std::wstring;
  static Value_t FromString(const std::wstring& text) { return text; }
  // A text read for this value alone is taken over, not copied.
  static Value_t FromString(std::wstring&& text) { return std::move(text); }
  static std::wstring ToString(const Value_t& value) { return value; }
};

// xs:decimal and xs:double; written in fixed point with 7 decimals.
class decimalConverter_t {
 public:
  using Value_t = double;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(Value_t value);
};

// xs:integer and its signed restrictions.
class integerConverter_t {
 public:
  using Value_t = std::int32_t;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(Value_t value);
};

// xs:unsignedInt, xs:nonNegativeInteger.
class unsignedIntConverter_t {
 public:
  using Value_t = std::uint32_t;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(Value_t value);
};

// xs:positiveInteger.
class positiveIntegerConverter_t : public unsignedIntConverter_t {};

class unsignedShortConverter_t {
 public:
  using Value_t = std::uint16_t;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(Value_t value);
};

// Read as a 16-bit number whose low 8 bits are the value.
class unsignedByteConverter_t {
 public:
  using Value_t = std::uint8_t;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(Value_t value);
};

// True only for "true" and "1"; written as "true" or "false".
class booleanConverter_t {
 public:
  using Value_t = bool;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(Value_t value);
};

// Read with its zone (none: local time), before 1970 too; a moment outside
// the years 1 to 9999 throws xml::Exception_t. Written in UTC, whole seconds,
// with "Z". A field that is not a number throws glo::Assert_t.
class dateTimeConverter_t {
 public:
  using Value_t = glo::Time_t;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(const Value_t& value);
};

// The year; a zone suffix is dropped. Written with at least four digits.
class gYearConverter_t {
 public:
  using Value_t = std::int32_t;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(Value_t value);
};

// Bytes; written as lower-case hexadecimal pairs.
class hexBinaryConverter_t {
 public:
  using Value_t = std::vector<std::uint8_t>;
  static Value_t FromString(const std::wstring& text);
  static std::wstring ToString(const Value_t& value);
};

}  // namespace xml
