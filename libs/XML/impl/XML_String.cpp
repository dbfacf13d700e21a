// Text conversion at the parser boundary.
#include "XML_String.h"

#include "nls.h"

#include <cstddef>
#include <string_view>

namespace xml {

// Every text of a streamed record comes through here: text without
// surrogates (nearly all) is widened unit by unit.
std::wstring ToWString(const XMLCh* text) {
  if (text == nullptr) return std::wstring();
  const std::u16string_view units(text);
  std::wstring out(units.size(), L'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDFFF) return nls::FromUtf16(units);
    out[i] = static_cast<wchar_t>(unit);
  }
  return out;
}

XmlString_t ToXmlString(const std::wstring& text) { return nls::ToUtf16(text); }

bool IsXmlCharacter(std::uint32_t code) {
  if (code < 0x20) return code == 0x09 || code == 0x0A || code == 0x0D;
  return !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE && code != 0xFFFF && code <= 0x10FFFF;
}

std::wstring ToXmlCharacters(std::wstring text) {
  for (wchar_t& c : text) {
    if (!IsXmlCharacter(static_cast<std::uint32_t>(c))) c = L'\xFFFD';
  }
  return text;
}

// The converted text moves into the cell: bindings make several of these per
// streamed element.
OptXercesString_t::OptXercesString_t(const XMLCh* text) {
  if (text) glo::Optional_t<std::wstring>::operator=(glo::Optional_t<std::wstring>(ToWString(text)));
}

OptXercesString_t::OptXercesString_t(const glo::Optional_t<std::wstring>& text) : glo::Optional_t<std::wstring>(text) {}

OptXercesString_t::OptXercesString_t(const std::wstring& text) : glo::Optional_t<std::wstring>(text) {}

std::wstring QualifiedName(const glo::Optional_t<std::wstring>& prefix, const std::wstring& name) {
  return prefix.IsSet() ? prefix.Get() + L":" + name : name;
}

}  // namespace xml
