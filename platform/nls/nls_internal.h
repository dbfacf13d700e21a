// Shared pieces of the nls implementation.
#pragma once

#include "nls.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace nls::detail {

// What ICU does not know about a Windows locale.
struct LocaleData_t {
  Lcid lcid;
  std::uint32_t ansiCodePage;
  std::uint32_t oemCodePage;
  bool usMeasure;
  const wchar_t* shortDate;
  const wchar_t* timeFormat;
};

// The table row of a locale, or null for locales only ICU knows.
const LocaleData_t* FindLocaleData(Lcid lcid);

// The ICU locale of a (resolved) locale id; false when unknown.
bool IcuLocale(Lcid lcid, icu::Locale& out);
// Whether ICU knows the (resolved) locale id; cheap after the first call.
bool IsKnownLcid(Lcid lcid);

std::uint32_t AnsiCodePageOf(Lcid lcid);

icu::UnicodeString ToIcu(std::wstring_view s);
std::wstring FromIcu(const icu::UnicodeString& s);

}  // namespace nls::detail
