// Text conversion at the parser boundary.
#include "XML_String.h"

#include "nls.h"

namespace xml {

std::wstring ToWString(const XMLCh* text) { return text ? nls::FromUtf16(std::u16string_view(text)) : std::wstring(); }

XmlString_t ToXmlString(const std::wstring& text) { return nls::ToUtf16(text); }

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
