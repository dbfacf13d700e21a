#include "POI_Csv.h"

#include "GLO_String.h"
#include "WIN_Locale.h"

namespace poi {

namespace {

void TrimBoth(std::wstring& s) { glo::Trim(s, win::GetUserLocale()); }

// The position of the comma that ends a field starting at 0, or npos.
std::size_t FieldEnd(const std::wstring& s) {
  std::size_t from = 0;
  if (!s.empty() && s[0] == L'"') {
    std::size_t q = 1;
    for (;;) {
      q = s.find(L'"', q);
      if (q == std::wstring::npos) return std::wstring::npos;  // no closing quote: the field runs on
      if (q + 1 < s.size() && s[q + 1] == L'"') {
        q += 2;  // a doubled quote is stepped over
        continue;
      }
      break;
    }
    from = q + 1;
  }
  return s.find(L',', from);
}

}  // namespace

bool UnquoteCsvField(const std::wstring& raw, std::wstring& field) {
  std::wstring text = raw;
  TrimBoth(text);
  if (!text.empty() && text[0] == L'"') {
    if (text.size() >= 2 && text.back() == L'"') {
      text = text.substr(1, text.size() - 2);
    } else if (!(text.size() >= 2 && text[1] == L'"')) {
      return false;
    }
  }
  std::wstring collapsed;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'"' && i > 0 && text[i - 1] == L'"') continue;
    collapsed += text[i];
  }
  TrimBoth(collapsed);
  field = collapsed;
  return true;
}

bool SplitCsvFields(const std::wstring& record, std::vector<std::wstring>& fields, std::wstring& rest) {
  std::wstring remaining = record;
  for (;;) {
    TrimBoth(remaining);
    const std::size_t end = FieldEnd(remaining);
    const std::wstring raw = remaining.substr(0, end);
    std::wstring field;
    if (!UnquoteCsvField(raw, field)) {
      rest = remaining;
      return false;
    }
    const bool followedByComma = end != std::wstring::npos;
    if (!(field.empty() && followedByComma)) fields.push_back(field);
    if (!followedByComma) break;
    remaining.erase(0, end + 1);
  }
  rest.clear();
  return true;
}

}  // namespace poi
