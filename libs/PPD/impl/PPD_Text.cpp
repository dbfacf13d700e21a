// Byte and text helpers of the application's layouts.
#include "PPD_Text.h"

#include "GLO_StringConv.h"
#include "WIN_Locale.h"

namespace ppd::impl {

// Shifting picks the bytes by value, so the result does not depend on the host's byte order: 12000
// (0x2EE0) gives E0 2E 00 00.
void PutU32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* in) {
  // Each byte is widened before its shift; a plain byte would become a signed int, and 0x80 or
  // more shifted by 24 would reach the sign bit.
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
}

std::wstring FromAnsi(const std::string& text) {
  return glo::NarrowToWide(text, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
}

std::string ToAnsi(const std::wstring& text) {
  return glo::WideToNarrow(text, glo::CodePage_t(static_cast<std::uint32_t>(win::GetAnsiCodePage())));
}


// UTF-16 into a field of units code units, cut so that its zero fits.
void PutUtf16(std::uint8_t* out, std::size_t units, const std::wstring& text) {
  std::size_t at = 0;
  auto put = [&](std::uint32_t unit) {
    out[2 * at] = static_cast<std::uint8_t>(unit);
    out[2 * at + 1] = static_cast<std::uint8_t>(unit >> 8);
    ++at;
  };
  for (const wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c >= 0x10000) {
      // A surrogate pair goes in whole or not at all: U+1F600 becomes D83D DE00. One unit stays
      // free for the zero, which is not written here, so the caller zeroes the field first and
      // units is at least 1.
      if (at + 2 > units - 1) break;
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      if (at + 1 > units - 1) break;
      put(c);
    }
  }
}

std::vector<std::uint8_t> ToUtf16(const std::wstring& text) {
  // Two units for each character and one for the zero, so PutUtf16 cuts nothing. The vector starts
  // zeroed, and the first zero unit found below ends the result, even one inside the text.
  std::vector<std::uint8_t> out(4 * text.size() + 2);
  PutUtf16(out.data(), out.size() / 2, text);
  std::size_t end = 0;
  while (end + 1 < out.size() && (out[end] != 0 || out[end + 1] != 0)) end += 2;
  out.resize(end);
  return out;
}

std::wstring FromUtf16(const std::uint8_t* in, std::size_t units) {
  std::wstring text;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = in[2 * i] | (in[2 * i + 1] << 8);
    if (c == 0) break;
    // Only a high half followed by a low half is joined; a lone half is passed on unchanged. The
    // check on units keeps the look ahead inside the field.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const std::uint32_t low = in[2 * i + 2] | (in[2 * i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    text += static_cast<wchar_t>(c);
  }
  return text;
}

}  // namespace ppd::impl
