// Case-insensitive comparison, character classes and case mapping.
#include "nls_internal.h"
#include "syserr.h"

#include <unicode/coll.h>
#include <unicode/uchar.h>

#include <map>
#include <memory>

namespace nls {

namespace {

bool Fail(std::uint32_t code) {
  syserr::SetLastError(code);
  return false;
}

// Collators are not thread-safe: one per locale and thread. Secondary
// strength ignores case only, so equality and ordering agree.
icu::Collator* GetCollator(Lcid lcid) {
  // The cache owns the collators: callers must not delete the pointer or hand it to another
  // thread. Failures are not stored, so an unknown locale returns null again after a fresh try.
  thread_local std::map<Lcid, std::unique_ptr<icu::Collator>> cache;
  auto it = cache.find(lcid);
  if (it != cache.end()) return it->second.get();
  icu::Locale loc;
  if (!detail::IcuLocale(lcid, loc)) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(loc, err));
  if (U_FAILURE(err)) return nullptr;
  coll->setStrength(icu::Collator::SECONDARY);
  return cache.emplace(lcid, std::move(coll)).first->second.get();
}

// The low ten bits of an id are the language without its country: 1055 is 0x41F, which leaves
// 0x1F.
bool IsTurkic(Lcid lcid) {
  const Lcid lang = lcid & 0x3FF;
  return lang == 0x1F || lang == 0x2C;  // Turkish, Azeri
}

// Maps one character to one character, which lets MapCase keep the length: ß has no single
// uppercase form and stays ß. Turkic casing pairs i with İ and ı with I, so these four are handled
// before ICU's general mapping.
char32_t MapChar(char32_t c, bool upper, bool turkic) {
  if (turkic) {
    if (upper && c == U'i') return U'\u0130';
    if (upper && c == U'\u0131') return U'I';
    if (!upper && c == U'I') return U'\u0131';
    if (!upper && c == U'\u0130') return U'i';
  }
  return static_cast<char32_t>(upper ? u_toupper(static_cast<UChar32>(c)) : u_tolower(static_cast<UChar32>(c)));
}

// The bits add up: 'A' is upper, alpha and hex digit at once. A code point Unicode does not define
// gets 0, without even C1_DEFINED.
std::uint16_t CharType1(char32_t c) {
  const UChar32 u = static_cast<UChar32>(c);
  std::uint16_t t = 0;
  if (!u_isdefined(u)) return 0;
  t |= C1_DEFINED;
  if (u_isupper(u)) t |= C1_UPPER;
  if (u_islower(u)) t |= C1_LOWER;
  if (u_isdigit(u)) t |= C1_DIGIT;
  if (u_isUWhiteSpace(u) || (c >= 0x09 && c <= 0x0D)) t |= C1_SPACE;
  if (u_iscntrl(u)) t |= C1_CNTRL;
  // Tab is named explicitly because Unicode classes it as a control character, not as a space
  // separator.
  if (c == U' ' || c == U'\t' || u_charType(u) == U_SPACE_SEPARATOR) t |= C1_BLANK;
  if (u_isxdigit(u)) t |= C1_XDIGIT;
  if (u_isalpha(u)) t |= C1_ALPHA;
  // Symbols are added because u_ispunct leaves them out; without the mask '$' would have no class
  // but C1_DEFINED.
  if (u_ispunct(u) || (U_GET_GC_MASK(u) & U_GC_S_MASK) != 0) t |= C1_PUNCT;
  return t;
}

}  // namespace

// A return of 0 means failure, not equality; equal strings give CSTR_EQUAL.
int CompareNoCase(Lcid lcid, std::wstring_view a, std::wstring_view b) {
  icu::Collator* coll = GetCollator(ResolveLcid(lcid));
  if (!coll) {
    syserr::SetLastError(syserr::kInvalidParameter);
    return 0;
  }
  // Comparisons come by the million when a database sorts its keys.
  thread_local std::u16string ua, ub;
  // AssignUtf16 clears the buffers but they keep their capacity, so repeated comparisons of
  // similar length need no new allocation.
  AssignUtf16(a, ua);
  AssignUtf16(b, ub);
  UErrorCode err = U_ZERO_ERROR;
  const UCollationResult r = coll->compare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                           static_cast<int32_t>(ub.size()), err);
  if (U_FAILURE(err)) {
    syserr::SetLastError(syserr::kInvalidParameter);
    return 0;
  }
  return r == UCOL_LESS ? CSTR_LESS_THAN : r == UCOL_EQUAL ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

bool GetCharType1(Lcid lcid, wchar_t c, std::uint16_t& type) {
  if (!IsValidLocale(lcid)) return Fail(syserr::kInvalidParameter);
  type = CharType1(static_cast<char32_t>(c));
  return true;
}

// Decodes the byte with the locale's ANSI code page and then classifies the character: 0xE9 under
// 1033 is é, a lowercase letter.
bool GetCharType1(Lcid lcid, char c, std::uint16_t& type) {
  if (!IsValidLocale(lcid)) return Fail(syserr::kInvalidParameter);
  std::wstring w;
  if (!MultiByteToWide(detail::AnsiCodePageOf(lcid), false, std::string_view(&c, 1), w) || w.empty()) {
    type = 0;  // a lone lead byte has no class
    return true;
  }
  type = CharType1(static_cast<char32_t>(w[0]));
  return true;
}

bool MapCase(Lcid lcid, std::uint32_t flags, std::wstring_view in, std::wstring& out) {
  lcid = ResolveLcid(lcid);
  const bool upper = (flags & LCMAP_UPPERCASE) != 0;
  const bool lower = (flags & LCMAP_LOWERCASE) != 0;
  // Equal values mean that both directions or neither were asked for; exactly one is required.
  // Flags are checked before the locale, so bad flags are the error reported when both are wrong.
  if (upper == lower || (flags & ~(LCMAP_UPPERCASE | LCMAP_LOWERCASE | LCMAP_LINGUISTIC_CASING)) != 0) {
    return Fail(syserr::kInvalidFlags);
  }
  if (!IsValidLocale(lcid)) return Fail(syserr::kInvalidParameter);
  // The Turkic rules need the linguistic flag as well as the language: 1055 without the flag maps
  // i to plain I.
  const bool turkic = (flags & LCMAP_LINGUISTIC_CASING) && IsTurkic(lcid);
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[i] = static_cast<wchar_t>(MapChar(static_cast<char32_t>(in[i]), upper, turkic));
  }
  return true;
}

// Goes through wide text and back with the same code page, so the result has the encoding of the
// input. The wide overload checks flags and locale.
bool MapCase(Lcid lcid, std::uint32_t flags, std::string_view in, std::string& out) {
  const std::uint32_t cp = detail::AnsiCodePageOf(lcid);
  std::wstring w, mapped;
  if (!MultiByteToWide(cp, false, in, w)) return false;
  if (!MapCase(lcid, flags, w, mapped)) return false;
  return WideToMultiByte(cp, mapped, out);
}

}  // namespace nls
