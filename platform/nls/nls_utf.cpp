// UTF-32 wide strings to and from UTF-16.
#include "nls_internal.h"

namespace nls {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Rejects surrogates and values above 0x10FFFF. A negative wchar_t becomes a large char32_t in the
// caller's cast and is rejected too.
bool IsScalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }
}  // namespace

std::u16string ToUtf16(std::wstring_view in) {
  std::u16string out;
  AssignUtf16(in, out);
  return out;
}

void AssignUtf16(std::wstring_view in, std::u16string& out) {
  out.clear();
  out.reserve(in.size());
  for (wchar_t wc : in) {
    char32_t c = static_cast<char32_t>(wc);
    if (!IsScalar(c)) c = kReplacement;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 leaves 0xF600: its upper bits 0x3D give the high surrogate 0xD83D, its low ten
      // bits 0x200 give 0xDE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
}

std::wstring FromUtf16(std::u16string_view in) {
  std::wstring out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    // The length check comes before in[i + 1] is read, so a high surrogate at the end falls to the
    // next branch and is replaced. A complete pair consumes two units, hence the extra ++i.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    out += static_cast<wchar_t>(c);
  }
  return out;
}

namespace detail {

icu::UnicodeString ToIcu(std::wstring_view s) {
  const std::u16string u = ToUtf16(s);
  return icu::UnicodeString(u.data(), static_cast<int32_t>(u.size()));
}

std::wstring FromIcu(const icu::UnicodeString& s) {
  // The length is passed along because getBuffer does not promise a terminator.
  return FromUtf16(std::u16string_view(s.getBuffer(), static_cast<std::size_t>(s.length())));
}

}  // namespace detail
}  // namespace nls
