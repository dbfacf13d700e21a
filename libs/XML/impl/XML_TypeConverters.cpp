// Text of the XML Schema built-in types.
#include "XML_TypeConverters.h"

#include "GLO_Exception.h"
#include "XML_Exception.h"

#include <charconv>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>

namespace xml {

namespace {

// One stream in the classic locale per thread: making a stream and its
// locale for every value costs far more than reading the value.
std::wistringstream& ParseStream(const std::wstring& text) {
  thread_local std::wistringstream in = [] {
    std::wistringstream stream;
    stream.imbue(std::locale::classic());
    return stream;
  }();
  in.clear();
  in.str(text);
  return in;
}

// Stream extraction in the classic locale; what fails reads as 0.
template <typename T>
T Extract(const std::wstring& text, bool& ok, std::ios_base& (*base)(std::ios_base&) = std::dec) {
  std::wistringstream& in = ParseStream(text);
  T value{};
  in >> base >> value;
  ok = !in.fail();
  return ok ? value : T{};
}

template <typename T>
T Extract(const std::wstring& text) {
  bool ok = false;
  return Extract<T>(text, ok);
}

// A field of a dateTime; one that is not a number is a broken invariant.
std::int16_t DateTimeField(const std::wstring& text) {
  bool ok = false;
  const auto value = Extract<std::int16_t>(text, ok);
  glo::Assert(ok, GLO_HERE);
  return value;
}

// The text from pos up to the next separator (or the end); pos moves past it.
std::wstring NextField(const std::wstring& text, std::size_t& pos, const wchar_t* separators) {
  const std::size_t start = std::min(pos, text.size());
  const std::size_t end = text.find_first_of(separators, start);
  if (end == std::wstring::npos) {
    pos = text.size() + 1;
    return text.substr(start);
  }
  pos = end + 1;
  return text.substr(start, end - start);
}

}  // namespace

// A decimal as the schema lets it through ("-12.50", blanks around it) is
// read without a stream; anything else goes the stream's way, which reads
// what it can and 0 for what fails.
double decimalConverter_t::FromString(const std::wstring& text) {
  char ascii[64];
  std::size_t length = 0;
  const std::size_t first = text.find_first_not_of(L" \t\r\n");
  const std::size_t last = text.find_last_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return Extract<double>(text);
  std::size_t i = first;
  if (text[i] == L'+' || text[i] == L'-') ++i;
  if (text[first] == L'-') ascii[length++] = '-';
  bool digits = false;
  bool point = false;
  for (; i <= last; ++i) {
    const wchar_t c = text[i];
    if (length == sizeof ascii) return Extract<double>(text);
    if (c >= L'0' && c <= L'9') {
      digits = true;
    } else if (c == L'.' && !point) {
      point = true;
    } else {
      return Extract<double>(text);
    }
    ascii[length++] = static_cast<char>(c);
  }
  double value = 0;
  if (!digits || std::from_chars(ascii, ascii + length, value).ec != std::errc()) return Extract<double>(text);
  return value;
}

// Seven places, as a classic-locale stream in fixed notation writes them;
// to_chars gives the same digits without a stream per value.
std::wstring decimalConverter_t::ToString(double value) {
  char text[400];
  const std::to_chars_result done = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 7);
  if (done.ec != std::errc()) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(7) << value;
    return out.str();
  }
  return std::wstring(text, done.ptr);
}

std::int32_t integerConverter_t::FromString(const std::wstring& text) { return Extract<std::int32_t>(text); }

std::wstring integerConverter_t::ToString(std::int32_t value) { return std::to_wstring(value); }

std::uint32_t unsignedIntConverter_t::FromString(const std::wstring& text) { return Extract<std::uint32_t>(text); }

std::wstring unsignedIntConverter_t::ToString(std::uint32_t value) { return std::to_wstring(value); }

std::uint16_t unsignedShortConverter_t::FromString(const std::wstring& text) { return Extract<std::uint16_t>(text); }

std::wstring unsignedShortConverter_t::ToString(std::uint16_t value) { return std::to_wstring(value); }

std::uint8_t unsignedByteConverter_t::FromString(const std::wstring& text) {
  return static_cast<std::uint8_t>(Extract<std::uint16_t>(text) & 0xFF);
}

std::wstring unsignedByteConverter_t::ToString(std::uint8_t value) { return std::to_wstring(value); }

bool booleanConverter_t::FromString(const std::wstring& text) { return text == L"true" || text == L"1"; }

std::wstring booleanConverter_t::ToString(bool value) { return value ? L"true" : L"false"; }

glo::Time_t dateTimeConverter_t::FromString(const std::wstring& text) {
  // A leading sign belongs to the year, which may have more than four digits.
  const bool negative = !text.empty() && text[0] == L'-';
  std::size_t pos = negative ? 1 : 0;
  const std::wstring yearText = NextField(text, pos, L"-");
  glo::Assert(!yearText.empty() && yearText.find_first_not_of(L"0123456789") == std::wstring::npos, GLO_HERE);
  const std::size_t significant = std::min(yearText.find_first_not_of(L'0'), yearText.size());
  const std::int64_t year =
      yearText.size() - significant > 6 ? 1000000 : Extract<std::int64_t>(L"0" + yearText.substr(significant));
  const std::int16_t month = DateTimeField(NextField(text, pos, L"-"));
  const std::int16_t day = DateTimeField(NextField(text, pos, L"T"));
  const std::int16_t hour = DateTimeField(NextField(text, pos, L":"));
  const std::int16_t minute = DateTimeField(NextField(text, pos, L":"));
  const std::size_t secondsStart = std::min(pos, text.size());
  const std::size_t zone = text.find_first_of(L"Z+-", secondsStart);
  const std::int16_t second =
      DateTimeField(text.substr(secondsStart, zone == std::wstring::npos ? zone : zone - secondsStart));

  double offset = 0;
  if (zone == std::wstring::npos) {
    // No zone: the computer's local time.
    offset = glo::GetLocalUtcOffset().GetSeconds();
  } else if (text[zone] != L'Z') {
    const int sign = text[zone] == L'-' ? -1 : 1;
    pos = zone + 1;
    const std::int16_t hours = DateTimeField(NextField(text, pos, L":"));
    const std::int16_t minutes = DateTimeField(pos <= text.size() ? text.substr(pos) : std::wstring());
    offset = sign * ((hours * 60.0 + minutes) * 60.0);
  }
  // A moment the schema allows but a time cannot hold is refused like any
  // other invalid value, never replaced by another moment.
  const auto refuse = [&text] {
    return Exception_t(GLO_HERE, L"Error: \nMessage: the date and time '" + text +
                                     L"' lies outside the years 1 to 9999");
  };
  if (negative || year < 1 || year > 9999) throw refuse();
  try {
    return glo::Time_t(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                       static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(hour),
                       static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second),
                       glo::TimeSpan_t(offset));
  } catch (const glo::OutOfRange_t&) {
    throw refuse();
  }
}

std::wstring dateTimeConverter_t::ToString(const glo::Time_t& value) {
  const std::tm fields = value.GetFields(glo::TimeSpan_t(0));
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"%04d-%02d-%02dT%02d:%02d:%02dZ", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

std::int32_t gYearConverter_t::FromString(const std::wstring& text) {
  // A leading sign belongs to the year; the first later Z, + or - starts the zone.
  const std::size_t start = !text.empty() && (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
  const std::size_t zone = text.find_first_of(L"Z+-", start);
  return Extract<std::int32_t>(text.substr(0, zone));
}

std::wstring gYearConverter_t::ToString(std::int32_t value) {
  // At least four digits, as xs:gYear requires ("0044", "-0044").
  std::wstring digits = std::to_wstring(value < 0 ? -static_cast<std::int64_t>(value) : value);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), L'0');
  return value < 0 ? L"-" + digits : digits;
}

std::vector<std::uint8_t> hexBinaryConverter_t::FromString(const std::wstring& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve((text.size() + 1) / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    bool ok = false;
    const auto piece = Extract<std::uint16_t>(text.substr(i, 2), ok, std::hex);
    bytes.push_back(static_cast<std::uint8_t>(piece & 0xFF));
  }
  return bytes;
}

std::wstring hexBinaryConverter_t::ToString(const std::vector<std::uint8_t>& value) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(value.size() * 2);
  for (const std::uint8_t byte : value) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace xml
