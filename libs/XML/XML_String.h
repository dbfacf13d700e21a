// Text at the parser boundary: the parser's UTF-16 strings and our wide
// strings, optional strings from parser strings that may be null, and
// prefixed names.
#pragma once

#include "GLO_Optional.h"

#include <xercesc/util/XercesDefs.hpp>

#include <cstdint>
#include <string>
#include <type_traits>

namespace xml {

static_assert(std::is_same_v<XMLCh, char16_t>, "the parser's characters are UTF-16 code units");

// A string in the parser's own character type; c_str() goes where it expects one.
using XmlString_t = std::u16string;

// Null gives the empty string.
std::wstring ToWString(const XMLCh* text);
XmlString_t ToXmlString(const std::wstring& text);

// Absent for a null parser string, else a copy of its text.
class OptXercesString_t : public glo::Optional_t<std::wstring> {
 public:
  OptXercesString_t() = default;
  OptXercesString_t(const XMLCh* text);                             // NOLINT: parser strings convert freely
  OptXercesString_t(const glo::Optional_t<std::wstring>& text);     // NOLINT
  OptXercesString_t(const std::wstring& text);                      // NOLINT
  OptXercesString_t(const wchar_t* text) : OptXercesString_t(std::wstring(text)) {}  // NOLINT
};

// The text with each character XML 1.0 cannot hold (most controls below
// U+0020, surrogates, U+FFFE, U+FFFF) as U+FFFD: a name or comment may
// hold one, and no document can.
std::wstring ToXmlCharacters(std::wstring text);
bool IsXmlCharacter(std::uint32_t code);

// "prefix:name", or just the name when the prefix is absent.
std::wstring QualifiedName(const glo::Optional_t<std::wstring>& prefix, const std::wstring& name);

}  // namespace xml
