// Dates and times formatted by picture, with day, month and era names and
// the AM/PM designators of the locale.
#include "nls_internal.h"
#include "syserr.h"

#include <unicode/dtfmtsym.h>

#include <vector>

namespace nls {

namespace {

// Formats dates and times by cutting a picture into tokens, each a run of one field letter or a
// piece of literal text, and writing them out in order. FormatDate and FormatTime check the values
// first, then take the given picture or the locale's own. Each passes Tokenize its own field
// letters, so an H in a date picture is plain text. FormatTime also removes unwanted fields from
// the token list before writing. Every failure returns before out is cleared, so the caller's text
// survives it.
struct Token_t {
  wchar_t letter;  // 0 for literal text
  int count;
  std::wstring text;
};

bool Fail(std::uint32_t code) {
  syserr::SetLastError(code);
  return false;
}

// "dd.MM.yyyy" with the date letters gives d×2, ".", M×2, ".", y×4.
std::vector<Token_t> Tokenize(std::wstring_view p, std::wstring_view letters) {
  std::vector<Token_t> out;
  // Joins neighbouring literals into one token, so two literal tokens never stand side by side;
  // DropField relies on that to remove a whole separator.
  auto literal = [&out](std::wstring_view s) {
    if (out.empty() || out.back().letter != 0) out.push_back({0, 0, {}});
    out.back().text += s;
  };
  for (std::size_t i = 0; i < p.size();) {
    const wchar_t c = p[i];
    if (c == L'\'') {
      const std::size_t end = p.find(L'\'', i + 1);
      if (end == i + 1) {
        literal(L"'");  // '' is a quote
      } else {
        // A quote that is never closed takes the rest of the picture as literal text.
        literal(p.substr(i + 1, (end == std::wstring_view::npos ? p.size() : end) - i - 1));
      }
      i = (end == std::wstring_view::npos) ? p.size() : end + 1;
      continue;
    }
    if (letters.find(c) == std::wstring_view::npos) {
      literal(p.substr(i, 1));
      ++i;
      continue;
    }
    int n = 1;
    while (i + n < p.size() && p[i + n] == c) ++n;
    out.push_back({c, n, {}});
    i += n;
  }
  return out;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// 0 = Sunday.
int DayOfWeek(int y, int m, int d) {
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, which puts the leap day at the end of the
  // counted year. For 29 February 2024, y is 2023: 2023 + 505 - 20 + 5 + 3 + 29 = 2545, and 2545 %
  // 7 = 4, a Thursday.
  if (m < 3) y -= 1;
  return (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
}

// Pads but never cuts: 5 with two digits gives "05", 12 with one digit gives "12".
std::wstring Number(int value, int minDigits) {
  std::wstring s = std::to_wstring(value);
  if (static_cast<int>(s.size()) < minDigits) s.insert(0, static_cast<std::size_t>(minDigits) - s.size(), L'0');
  return s;
}

std::wstring Name(const icu::UnicodeString* names, int32_t count, int index) {
  if (!names || index < 0 || index >= count) return {};
  return detail::FromIcu(names[index]);
}

// The month is checked before DaysInMonth uses it as a table index; month 0 would read in front of
// the table.
bool ValidDate(const SystemTime& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

bool ValidTime(const SystemTime& st) {
  return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// Drops a field and the literal text that ties it to the field before it.
void DropField(std::vector<Token_t>& tokens, wchar_t letter) {
  for (std::size_t i = 0; i < tokens.size();) {
    if (tokens[i].letter != letter) {
      ++i;
      continue;
    }
    std::size_t from = i;
    if (from > 0 && tokens[from - 1].letter == 0) --from;
    // The first field has no separator before it, so the one after it goes: "tt h:mm" without t
    // becomes "h:mm".
    if (from == 0 && i + 1 < tokens.size() && tokens[i + 1].letter == 0) {
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.begin() + static_cast<std::ptrdiff_t>(i + 2));
    } else {
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
    // The tokens behind the gap have moved down, so the scan goes on at the gap itself.
    i = from;
  }
}

}  // namespace

bool FormatDate(Lcid lcid, const SystemTime& st, const wchar_t* picture, std::wstring& out) {
  lcid = ResolveLcid(lcid);
  icu::Locale loc;
  if (!detail::IcuLocale(lcid, loc) || !ValidDate(st)) return Fail(syserr::kInvalidParameter);
  std::wstring pic;
  if (picture) {
    pic = picture;
  } else if (!GetLocaleInfo(lcid, LOCALE_SSHORTDATE, pic)) {
    return false;
  }
  UErrorCode err = U_ZERO_ERROR;
  icu::DateFormatSymbols sym(loc, err);
  if (U_FAILURE(err)) return Fail(syserr::kInvalidParameter);
  int32_t n = 0;
  out.clear();
  // Worked out from the date; st.wDayOfWeek is not read, so callers need not fill it.
  const int dow = DayOfWeek(st.wYear, st.wMonth, st.wDay);
  for (const Token_t& t : Tokenize(pic, L"dMyg")) {
    switch (t.letter) {
      case 0: out += t.text; break;
      case L'd':
        if (t.count <= 2) {
          out += Number(st.wDay, t.count);
        } else {
          // The call also sets n to the length of the array, the bound Name checks against.
          const icu::UnicodeString* names = t.count == 3 ? sym.getShortWeekdays(n) : sym.getWeekdays(n);
          out += Name(names, n, dow + 1);  // ICU counts Sunday as 1
        }
        break;
      case L'M':
        if (t.count <= 2) {
          out += Number(st.wMonth, t.count);
        } else {
          const icu::UnicodeString* names = t.count == 3 ? sym.getShortMonths(n) : sym.getMonths(n);
          out += Name(names, n, st.wMonth - 1);
        }
        break;
      case L'y':
        // For 2005, "y" gives "5", "yy" gives "05", and three or more letters give "2005".
        if (t.count <= 2) {
          out += Number(st.wYear % 100, t.count);
        } else {
          out += Number(st.wYear, 4);
        }
        break;
      case L'g':
        out += Name(sym.getEras(n), n, 1);
        break;
    }
  }
  return true;
}

bool FormatTime(Lcid lcid, const SystemTime& st, std::uint32_t flags, const wchar_t* picture, std::wstring& out) {
  lcid = ResolveLcid(lcid);
  icu::Locale loc;
  if (!detail::IcuLocale(lcid, loc) || !ValidTime(st)) return Fail(syserr::kInvalidParameter);
  if (flags & ~(TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) {
    return Fail(syserr::kInvalidFlags);
  }
  std::wstring pic;
  if (picture) {
    pic = picture;
  } else if (!GetLocaleInfo(lcid, LOCALE_STIMEFORMAT, pic)) {
    return false;
  }
  std::vector<Token_t> tokens = Tokenize(pic, L"hHmst");
  // Leaving out minutes leaves out seconds too: "h:mm:ss tt" becomes "h:mm tt" here and "h tt"
  // after the next line.
  if (flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) DropField(tokens, L's');
  if (flags & TIME_NOMINUTESORSECONDS) DropField(tokens, L'm');
  if (flags & TIME_NOTIMEMARKER) DropField(tokens, L't');
  UErrorCode err = U_ZERO_ERROR;
  icu::DateFormatSymbols sym(loc, err);
  if (U_FAILURE(err)) return Fail(syserr::kInvalidParameter);
  int32_t n = 0;
  const icu::UnicodeString* ampm = sym.getAmPmStrings(n);
  out.clear();
  for (const Token_t& t : tokens) {
    const int digits = t.count >= 2 ? 2 : 1;
    switch (t.letter) {
      case 0: out += t.text; break;
      case L'h':
        // The flag changes only the hour. The marker stays unless TIME_NOTIMEMARKER is set too, so
        // 15:04 with "h:mm tt" gives "15:04" and the PM marker.
        if (flags & TIME_FORCE24HOURFORMAT) {
          out += Number(st.wHour, digits);
        } else {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          out += Number(st.wHour % 12 == 0 ? 12 : st.wHour % 12, digits);
        }
        break;
      case L'H': out += Number(st.wHour, digits); break;
      case L'm': out += Number(st.wMinute, digits); break;
      case L's': out += Number(st.wSecond, digits); break;
      case L't': {
        const std::wstring marker = Name(ampm, n, st.wHour < 12 ? 0 : 1);
        out += t.count == 1 ? marker.substr(0, 1) : marker;
        break;
      }
    }
  }
  return true;
}

}  // namespace nls
