// Key and value names: UTF-8 for the store, simple case folding for comparison
// (one character to one, the same in every locale, as registry names need).
#include "registry_internal.h"

#include <unicode/uchar.h>

namespace registry::detail {

namespace {

// Refuses the surrogate range D800 to DFFF and everything above 10FFFF; a negative wchar_t, once
// cast to char32_t, is too large and fails as well.
bool IsScalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Expects a scalar already checked by IsScalar and picks the shortest form: U+00E9 becomes C3 A9.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Keys held in static objects are closed after this thread's storage is
// gone: from then on the text is left alone.
struct StoreError_t {
  std::wstring text;
  bool alive = true;
  ~StoreError_t() { alive = false; }
};
thread_local StoreError_t t_storeError;

}  // namespace

// The limit counts wide characters, not UTF-8 bytes, so the stored text can be longer than
// maxLength. An empty name passes. After false, out may hold the part converted so far.
bool MakeName(std::wstring_view name, std::size_t maxLength, Name_t& out) {
  if (name.size() > maxLength) return false;
  out.text.clear();
  out.fold.clear();
  for (wchar_t wc : name) {
    const char32_t c = static_cast<char32_t>(wc);
    if (c == 0 || !IsScalar(c)) return false;
    AppendUtf8(c, out.text);
    AppendUtf8(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)), out.fold);
  }
  return true;
}

// "a\b\" gives a and b, while "" and "\" give no names and still succeed. "\a" and "a\\b" fail on
// their empty component, and out then keeps the names found before it.
bool SplitPath(std::wstring_view path, std::vector<Name_t>& out) {
  out.clear();
  if (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  for (;;) {
    const std::size_t pos = path.find(L'\\');
    const std::wstring_view part = path.substr(0, pos);
    Name_t name;
    if (part.empty() || !MakeName(part, kMaxKeyNameLength, name)) return false;
    out.push_back(std::move(name));
    if (pos == std::wstring_view::npos) return true;
    path.remove_prefix(pos + 1);
  }
}

std::wstring FromUtf8(std::string_view in) {
  std::wstring out;
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    // n is the number of continuation bytes the lead byte calls for; 4 marks a byte that cannot
    // start a sequence.
    std::size_t n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 4;
    char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = n < 4 && i + n < in.size();
    for (std::size_t k = 1; ok && k <= n; ++k) {
      const unsigned char t = static_cast<unsigned char>(in[i + k]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
      } else {
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 82 to 20AC.
        c = (c << 6) | (t & 0x3F);
      }
    }
    if (!ok || !IsScalar(c)) {
      out += static_cast<wchar_t>(0xFFFD);
      // Only the lead byte is skipped, so that what follows is decoded afresh: C3 41 gives U+FFFD,
      // then "A".
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += n + 1;
  }
  return out;
}

void ClearStoreError() {
  if (t_storeError.alive) t_storeError.text.clear();
}
void SetStoreError(const std::wstring& text) {
  if (t_storeError.alive) t_storeError.text = text;
}

}  // namespace registry::detail

namespace registry {

// Returns a copy of the calling thread's own text, which a failure on another thread does not
// change.
std::wstring LastStoreErrorText() { return detail::t_storeError.alive ? detail::t_storeError.text : std::wstring(); }

}  // namespace registry
