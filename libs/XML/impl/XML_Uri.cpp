// File paths to and from the "file://" URI texts stored in documents.
#include "XML_Uri.h"

#include "GLO_StringConv.h"
#include "WIN_Locale.h"
#include "nls.h"

namespace xml {

namespace {

// The value of the leading hexadecimal digits of the two characters, as a
// stream reads a hexadecimal number; 0 when the first is no digit.
unsigned HexPair(char16_t first, char16_t second) {
  // Starts at 0 and grows digit by digit: "5C" gives 5 * 16 + 12 = 92, "4G" stops after one digit
  // and gives 4, and "G1" gives 0.
  unsigned value = 0;
  for (const char16_t c : {first, second}) {
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Escaping covers the '%' itself, the backslash and the space. Bytes from 0x80 up fall outside the
// ranges, so a character of several bytes is escaped byte by byte.
bool KeptInUri(unsigned char byte) {
  if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) return true;
  switch (byte) {
    case '-': case '.': case '/': case ':': case '?': case '@': case '[': case '#': case ']': case '_': case '~':
      return true;
    default:
      return false;
  }
}

glo::CodePage_t AsciiCodePage() { return glo::CodePage_t(static_cast<std::uint32_t>(win::GetAsciiCodePage())); }

}  // namespace

std::wstring UriToPath(const std::wstring& uri, int codePage) {
  // The escapes stand for bytes; other characters count by their UTF-16 code units.
  const std::u16string units = nls::ToUtf16(uri);
  std::string bytes;
  bool literal = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // An escape needs two more units after the '%'; in "a%4" the sign goes to the other branch and
    // counts as a literal character.
    if (units[i] == u'%' && i + 2 < units.size()) {
      bytes += static_cast<char>(HexPair(units[i + 1], units[i + 2]) & 0xFF);
      i += 2;
    } else {
      bytes += static_cast<char>(units[i] & 0xFF);
      literal = true;
    }
  }
  std::wstring path;
  // With another code page the bytes are converted only if the whole URI was made of escapes; one
  // literal character leaves the path empty.
  if (codePage == 1252 || codePage == 65001) {
    path = glo::NarrowToWide(bytes, glo::CodePage_t(static_cast<std::uint32_t>(codePage)), false);
  } else if (!literal) {
    path = glo::NarrowToWide(bytes, AsciiCodePage(), false);
  }
  static const std::wstring kScheme = L"file://";
  // The scheme comes off after decoding, so one that was partly escaped goes too. The search from
  // position 0 tests just the start of the path.
  if (path.rfind(kScheme, 0) == 0) path.erase(0, kScheme.size());
  return path;
}

SchemaBuiltIn_t<stringConverter_t> MakeFileUri(const std::wstring& path) {
  std::wstring prefix = L"file://";
  std::wstring rest = path;
  const std::size_t scheme = path.find(L"://");
  if (scheme != std::wstring::npos) {
    prefix = path.substr(0, scheme + 3);
    rest = path.substr(scheme + 3);
  }
  std::string bytes;
  for (const char16_t unit : nls::ToUtf16(prefix)) bytes += static_cast<char>(unit & 0xFF);
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : glo::WideToNarrow(rest, glo::CodePage_t(static_cast<std::uint32_t>(win::GetUtf8CodePage())))) {
    const auto byte = static_cast<unsigned char>(c);
    if (KeptInUri(byte)) {
      bytes += c;
    } else {
      bytes += '%';
      bytes += kHex[byte >> 4];
      bytes += kHex[byte & 0x0F];
    }
  }
  return SchemaBuiltIn_t<stringConverter_t>(glo::NarrowToWide(bytes, AsciiCodePage(), false));
}

}  // namespace xml
