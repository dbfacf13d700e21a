// Field splitting by positions: no step copies or erases the text ahead of
// it, and a record that runs over many lines is scanned once, so reading is
// linear in the size of the file whatever its quotes.
#include "POI_Csv.h"

#include "GLO_Char.h"
#include "GLO_Exception.h"
#include "GLO_String.h"
#include "WIN_Locale.h"
#include "nls.h"

namespace poi {

namespace {

constexpr std::size_t npos = std::wstring::npos;

bool IsBlank(wchar_t c) { return glo::IsSpace(c, win::GetUserLocale()); }

std::size_t SkipBlanks(const std::wstring& s, std::size_t from, std::size_t end) {
  while (from < end && IsBlank(s[from])) ++from;
  return from;
}

std::size_t TrimEnd(const std::wstring& s, std::size_t begin, std::size_t end) {
  while (end > begin && IsBlank(s[end - 1])) --end;
  return end;
}

// The closing quote of a field opening at s[open]: the next quote not
// followed by another one (a doubled quote is stepped over). Scans s[from,
// end) and returns npos when there is none yet; next tells where a later
// scan of a longer text goes on.
std::size_t ClosingQuote(const std::wstring& s, std::size_t from, std::size_t end, std::size_t& next) {
  std::size_t q = from;
  while (q < end) {
    if (s[q] != L'"') {
      ++q;
      continue;
    }
    if (q + 1 < end && s[q + 1] == L'"') {
      q += 2;
      continue;
    }
    next = q;
    return q;
  }
  next = end;
  return npos;
}

std::size_t FindComma(const std::wstring& s, std::size_t from, std::size_t end) {
  for (std::size_t i = from; i < end; ++i) {
    if (s[i] == L',') return i;
  }
  return npos;
}

// Whether trimmed field text s[begin, end) that begins with a quote is
// complete: it ends with a quote too, or its second character is one.
bool QuotedComplete(const std::wstring& s, std::size_t begin, std::size_t end) {
  return end - begin >= 2 && (s[end - 1] == L'"' || s[begin + 1] == L'"');
}

// Unquotes the trimmed text s[begin, end); false when unterminated.
bool Unquote(const std::wstring& s, std::size_t begin, std::size_t end, std::wstring& field) {
  if (begin < end && s[begin] == L'"') {
    if (end - begin >= 2 && s[end - 1] == L'"') {
      ++begin;
      --end;
    } else if (!(end - begin >= 2 && s[begin + 1] == L'"')) {
      return false;
    }
  }
  std::wstring collapsed;
  collapsed.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (s[i] == L'"' && i > begin && s[i - 1] == L'"') continue;
    collapsed += s[i];
  }
  const std::size_t b = SkipBlanks(collapsed, 0, collapsed.size());
  field = collapsed.substr(b, TrimEnd(collapsed, b, collapsed.size()) - b);
  return true;
}

// Splits s[pos, size) into fields. False when a field is unterminated; open
// is then where that field starts.
bool SplitFrom(const std::wstring& s, std::size_t pos, std::vector<std::wstring>& fields, std::size_t& open) {
  const std::size_t end = TrimEnd(s, pos, s.size());
  for (;;) {
    pos = SkipBlanks(s, pos, end);
    std::size_t fieldEnd = npos;
    if (pos < end && s[pos] == L'"') {
      std::size_t next = 0;
      const std::size_t close = ClosingQuote(s, pos + 1, end, next);
      if (close != npos) fieldEnd = FindComma(s, close + 1, end);
    } else {
      fieldEnd = FindComma(s, pos, end);
    }
    const std::size_t rawEnd = fieldEnd == npos ? end : fieldEnd;
    std::wstring field;
    if (!Unquote(s, pos, TrimEnd(s, pos, rawEnd), field)) {
      open = pos;
      return false;
    }
    const bool followedByComma = fieldEnd != npos;
    if (!(field.empty() && followedByComma)) fields.push_back(field);
    if (!followedByComma) return true;
    pos = fieldEnd + 1;
  }
}

constexpr wchar_t kMinusSign = L'\u2212';
constexpr wchar_t kDegreeSign = L'\u00B0';

// A number the number reader knows as a word, with or without its sign:
// infinity or no number.
bool IsNumberWord(const std::wstring& text) {
  std::size_t begin = SkipBlanks(text, 0, text.size());
  const std::size_t end = TrimEnd(text, begin, text.size());
  if (begin < end && (text[begin] == L'+' || text[begin] == L'-' || text[begin] == kMinusSign)) ++begin;
  std::wstring word;
  for (std::size_t i = begin; i < end; ++i) {
    const wchar_t c = text[i];
    word += c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  }
  return word == L"inf" || word == L"infinity" || word == L"nan";
}

}  // namespace

bool UnquoteCsvField(const std::wstring& raw, std::wstring& field) {
  const std::size_t begin = SkipBlanks(raw, 0, raw.size());
  return Unquote(raw, begin, TrimEnd(raw, begin, raw.size()), field);
}

bool SplitCsvFields(const std::wstring& record, std::vector<std::wstring>& fields, std::wstring& rest) {
  std::size_t open = 0;
  if (SplitFrom(record, 0, fields, open)) {
    rest.clear();
    return true;
  }
  rest = record.substr(open, TrimEnd(record, open, record.size()) - open);
  return false;
}

bool ReadCsvCoordinate(const std::wstring& field, double& degrees) {
  double value = 0;
  std::size_t end = 0;
  try {
    // A field of no number is the reader's everyday case (a header line),
    // told by the reader with its line: no trace line for each.
    const glo::ErrorTraceHold_t hold;
    glo::StringToNumber(value, end, field, GLO_HERE);
  } catch (const glo::BadNumberFormat_t&) {
    return false;
  }
  // The number ends at the first character of no number: only blanks may
  // follow.
  for (std::size_t i = end; i < field.size(); ++i) {
    if (!IsBlank(field[i])) return false;
  }
  degrees = value;
  return true;
}

CoordinateSpelling_t::CoordinateSpelling_t(const glo::CodePage_t& codePage) {
  const glo::CodePage_t utf8(65001);
  for (const wchar_t mark : {kMinusSign, kDegreeSign}) {
    std::wstring misread = glo::NarrowToWide(glo::WideToNarrow(std::wstring(1, mark), utf8), codePage);
    if (!misread.empty() && misread != std::wstring(1, mark)) m_misread.emplace_back(std::move(misread), mark);
  }
}

bool CoordinateSpelling_t::IsCoordinate(const std::wstring& field) const {
  std::wstring text = field.substr(0, field.find_first_of(L";\t"));
  for (const auto& [misread, mark] : m_misread) {
    for (std::size_t at = text.find(misread); at != npos; at = text.find(misread, at + 1)) {
      text.replace(at, misread.size(), 1, mark);
    }
  }
  if (IsNumberWord(text)) return true;
  // Whatever else a coordinate is written with (a decimal comma, a dash for
  // its sign, a mark of another script, an invisible character) makes no
  // name of it: only a word does.
  const glo::Locale_t& locale = win::GetUserLocale();
  std::size_t digits = 0;
  std::size_t wordLetters = 0;
  for (const wchar_t c : text) {
    const std::uint16_t type = glo::GetCharType(c, locale);
    if ((type & nls::C1_DIGIT) != 0) {
      ++digits;
      wordLetters = 0;
    } else if ((type & nls::C1_ALPHA) != 0) {
      if (++wordLetters > 1) return false;
    } else {
      wordLetters = 0;
    }
  }
  return digits > 0;
}

bool CsvRecord_t::Start(const std::wstring& line) {
  m_fields.clear();
  m_stuck = false;
  return Take(line, 0);
}

bool CsvRecord_t::Continue(const std::wstring& line) {
  if (m_stuck) return false;
  m_open += L'\n';
  m_open += line;
  m_open.erase(TrimEnd(m_open, 0, m_open.size()));
  Scan();
  // Until its quote closes and its text ends in a quote, the field stays
  // open; once the comma after it is known, no later line can close it.
  const std::size_t rawEnd = m_fieldEnd == npos ? m_open.size() : TrimEnd(m_open, 0, m_fieldEnd);
  if (!QuotedComplete(m_open, 0, rawEnd)) {
    m_stuck = m_fieldEnd != npos;
    return false;
  }
  const std::wstring text = std::move(m_open);
  return Take(text, 0);
}

bool CsvRecord_t::Take(const std::wstring& text, std::size_t from) {
  std::size_t open = 0;
  if (SplitFrom(text, from, m_fields, open)) {
    m_open.clear();
    return true;
  }
  m_open = text.substr(open, TrimEnd(text, open, text.size()) - open);
  m_quoteScan = 1;
  m_close = npos;
  m_fieldEnd = npos;
  m_stuck = false;
  Scan();
  return false;
}

void CsvRecord_t::Scan() {
  if (m_close == npos) {
    m_close = ClosingQuote(m_open, m_quoteScan, m_open.size(), m_quoteScan);
    if (m_close == npos) return;
    m_commaScan = m_close + 1;
  }
  if (m_fieldEnd == npos) {
    m_fieldEnd = FindComma(m_open, m_commaScan, m_open.size());
    m_commaScan = m_open.size();
  }
}

}  // namespace poi
