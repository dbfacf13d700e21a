/*
 * Converts the text fields of device records between wide strings and bytes in the ANSI code page,
 * in three layouts: blank-padded to a fixed width, NUL-ended within a byte limit, and NUL-ended as
 * is. The first two upper-case on writing and trim on reading; the third does neither. Their
 * readers leave the caller's string alone once the stream has failed, so a caller can test the
 * stream once after several fields.
 */
#include "IOG_Text.h"

#include "GLO_Char.h"
#include "GLO_StringConv.h"
#include "WIN_Locale.h"

#include <vector>

namespace iog::impl {

int CodePage() { return win::GetAnsiCodePage(); }

std::string ToNarrow(const std::wstring& text) {
  return glo::WideToNarrow(text, glo::CodePage_t(static_cast<std::uint32_t>(CodePage())));
}

std::wstring ToWide(const std::string& text) {
  return glo::NarrowToWide(text, glo::CodePage_t(static_cast<std::uint32_t>(CodePage())), false);
}

// Blanks go first, so "AB_ " becomes "AB", while "AB _" keeps its inner blank and becomes "AB ".
std::wstring TrimField(const std::wstring& text) {
  std::wstring result = text;
  while (!result.empty() && result.back() == L' ') result.pop_back();
  while (!result.empty() && result.back() == L'_') result.pop_back();
  return result;
}

std::wstring RemoveBlanks(const std::wstring& text) {
  std::wstring result;
  for (wchar_t c : text) {
    if (c != L' ') result += c;
  }
  return result;
}

namespace {

std::string UpperNarrow(const std::wstring& text) { return ToNarrow(glo::ToUpper(text, win::GetUserDefaultLocale())); }

}  // namespace

void WriteFixed(bin::ostream& out, const std::wstring& text, std::uint32_t width) {
  std::string bytes = UpperNarrow(text);
  bytes.resize(width, ' ');
  out.write(bytes.data(), width);
}

void ReadFixed(bin::istream& in, std::wstring& text, std::uint32_t width) {
  std::vector<char> bytes(width);
  in.read(bytes.data(), width);
  if (in.fail()) return;
  std::string kept;
  for (char c : bytes) {
    if (c != 0) kept += c;
  }
  text = TrimField(ToWide(kept));
}

void WriteTerminated(bin::ostream& out, const std::wstring& text, std::uint32_t limit) {
  std::string bytes = UpperNarrow(text);
  // limit must be at least 1, as 0 would wrap and cut nothing. With 64, a text of 70 bytes becomes
  // 63 plus the NUL.
  if (bytes.size() > limit - 1) bytes.resize(limit - 1);
  out << bytes;
}

void ReadTerminated(bin::istream& in, std::wstring& text, std::uint32_t limit) {
  std::string bytes;
  for (std::uint32_t i = 0; i < limit; ++i) {
    char c = 0;
    in >> c;
    if (in.fail()) return;
    if (c == 0) break;
    bytes += c;
  }
  text = TrimField(ToWide(bytes));
}

void WriteCodePageText(bin::ostream& out, const std::wstring& text) {
  out.SetCodePage(CodePage());
  out << text;
}

void ReadCodePageText(bin::istream& in, std::wstring& text) {
  in.SetCodePage(CodePage());
  in >> text;
}

bool IsKnown(float value) { return value != kUnknownFloat; }

}  // namespace iog::impl
