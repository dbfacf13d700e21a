// Locale ids, the locale table and locale information.
#include "nls_internal.h"
#include "syserr.h"

#include <unicode/dcfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uloc.h>
#include <unicode/ulocdata.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>

namespace nls {
namespace detail {

namespace {

// Windows code pages and formats of the locales users are likely to have.
// Locales missing here take their data from ICU and the code page 1252.
constexpr LocaleData_t kLocales[] = {
    {1025, 1256, 720, false, L"dd/MM/yy", L"hh:mm:ss tt"},       // ar-SA
    {1026, 1251, 866, false, L"d.M.yyyy 'г.'", L"H:mm:ss"},      // bg-BG
    {1027, 1252, 850, false, L"dd/MM/yyyy", L"H:mm:ss"},         // ca-ES
    {1028, 950, 950, false, L"yyyy/M/d", L"tt hh:mm:ss"},        // zh-TW
    {1029, 1250, 852, false, L"d.M.yyyy", L"H:mm:ss"},           // cs-CZ
    {1030, 1252, 850, false, L"dd-MM-yyyy", L"HH:mm:ss"},        // da-DK
    {1031, 1252, 850, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // de-DE
    {1032, 1253, 737, false, L"d/M/yyyy", L"h:mm:ss tt"},        // el-GR
    {1033, 1252, 437, true, L"M/d/yyyy", L"h:mm:ss tt"},         // en-US
    {1034, 1252, 850, false, L"dd/MM/yyyy", L"H:mm:ss"},         // es-ES (traditional)
    {1035, 1252, 850, false, L"d.M.yyyy", L"H:mm:ss"},           // fi-FI
    {1036, 1252, 850, false, L"dd/MM/yyyy", L"HH:mm:ss"},        // fr-FR
    {1037, 1255, 862, false, L"dd/MM/yyyy", L"HH:mm:ss"},        // he-IL
    {1038, 1250, 852, false, L"yyyy. MM. dd.", L"H:mm:ss"},      // hu-HU
    {1039, 1252, 850, false, L"d.M.yyyy", L"HH:mm:ss"},          // is-IS
    {1040, 1252, 850, false, L"dd/MM/yyyy", L"HH:mm:ss"},        // it-IT
    {1041, 932, 932, false, L"yyyy/MM/dd", L"H:mm:ss"},          // ja-JP
    {1042, 949, 949, false, L"yyyy-MM-dd", L"tt h:mm:ss"},       // ko-KR
    {1043, 1252, 850, false, L"d-M-yyyy", L"H:mm:ss"},           // nl-NL
    {1044, 1252, 850, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // nb-NO
    {1045, 1250, 852, false, L"yyyy-MM-dd", L"HH:mm:ss"},        // pl-PL
    {1046, 1252, 850, false, L"dd/MM/yyyy", L"HH:mm:ss"},        // pt-BR
    {1048, 1250, 852, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // ro-RO
    {1049, 1251, 866, false, L"dd.MM.yyyy", L"H:mm:ss"},         // ru-RU
    {1050, 1250, 852, false, L"d.M.yyyy.", L"H:mm:ss"},          // hr-HR
    {1051, 1250, 852, false, L"d. M. yyyy", L"H:mm:ss"},         // sk-SK
    {1053, 1252, 850, false, L"yyyy-MM-dd", L"HH:mm:ss"},        // sv-SE
    {1054, 874, 874, false, L"d/M/yyyy", L"H:mm:ss"},            // th-TH
    {1055, 1254, 857, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // tr-TR
    {1057, 1252, 850, false, L"dd/MM/yyyy", L"H:mm:ss"},         // id-ID
    {1058, 1251, 866, false, L"dd.MM.yyyy", L"H:mm:ss"},         // uk-UA
    {1060, 1250, 852, false, L"d.M.yyyy", L"H:mm:ss"},           // sl-SI
    {1061, 1257, 775, false, L"d.MM.yyyy", L"H:mm:ss"},          // et-EE
    {1062, 1257, 775, false, L"yyyy.MM.dd.", L"H:mm:ss"},        // lv-LV
    {1063, 1257, 775, false, L"yyyy.MM.dd", L"HH:mm:ss"},        // lt-LT
    {1066, 1258, 1258, false, L"dd/MM/yyyy", L"h:mm:ss tt"},     // vi-VN
    {2052, 936, 936, false, L"yyyy/M/d", L"H:mm:ss"},            // zh-CN
    {2055, 1252, 850, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // de-CH
    {2057, 1252, 850, false, L"dd/MM/yyyy", L"HH:mm:ss"},        // en-GB
    {2058, 1252, 850, false, L"dd/MM/yyyy", L"hh:mm:ss tt"},     // es-MX
    {2060, 1252, 850, false, L"dd/MM/yyyy", L"HH:mm:ss"},        // fr-BE
    {2064, 1252, 850, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // it-CH
    {2067, 1252, 850, false, L"d/MM/yyyy", L"H:mm:ss"},          // nl-BE
    {2070, 1252, 850, false, L"dd-MM-yyyy", L"HH:mm:ss"},        // pt-PT
    {3079, 1252, 850, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // de-AT
    {3081, 1252, 850, false, L"d/MM/yyyy", L"h:mm:ss tt"},       // en-AU
    {3082, 1252, 850, false, L"dd/MM/yyyy", L"H:mm:ss"},         // es-ES
    {3084, 1252, 850, false, L"yyyy-MM-dd", L"HH:mm:ss"},        // fr-CA
    {4105, 1252, 850, false, L"yyyy-MM-dd", L"h:mm:ss tt"},      // en-CA
    {4108, 1252, 850, false, L"dd.MM.yyyy", L"HH:mm:ss"},        // fr-CH
    {5129, 1252, 850, false, L"d/MM/yyyy", L"h:mm:ss tt"},       // en-NZ
    {6153, 1252, 850, false, L"dd/MM/yyyy", L"HH:mm:ss"},        // en-IE
    {7177, 1252, 437, false, L"yyyy/MM/dd", L"hh:mm:ss tt"},     // en-ZA
};

// An ICU date or time pattern rewritten with the picture letters.
std::wstring PictureFromIcuPattern(const icu::UnicodeString& pattern) {
  // Translates run by run, because ICU states a field's width by repeating its letter. "dd.MM.yy"
  // splits into dd, a dot, MM, a dot and yy and comes out unchanged, while "h:mm:ss a" becomes
  // "h:mm:ss tt".
  const std::wstring p = FromIcu(pattern);
  std::wstring out;
  for (std::size_t i = 0; i < p.size();) {
    const wchar_t c = p[i];
    if (c == L'\'') {  // quoted text keeps its quotes
      // An unclosed quote leaves j at p.size(). The count passed to append is then one too large,
      // but append clamps it to the end of the string, and i moves past the end and stops the
      // loop. A doubled quote is copied as an empty quoted text.
      std::size_t j = i + 1;
      while (j < p.size() && p[j] != L'\'') ++j;
      out.append(p, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    std::size_t n = 1;
    while (i + n < p.size() && p[i + n] == c) ++n;
    switch (c) {
      // In ICU a single y is the full year, so y and yyyy both give yyyy and just yy stays at two
      // digits.
      case L'y': out += (n == 2) ? L"yy" : L"yyyy"; break;
      case L'L':
      case L'M': out.append(std::min<std::size_t>(n, 4), L'M'); break;
      // Capped at two because three or four d's in a picture mean the weekday name, not the day
      // number.
      case L'd': out.append(std::min<std::size_t>(n, 2), L'd'); break;
      case L'E': out += (n >= 4) ? L"dddd" : L"ddd"; break;
      case L'G': out += L"gg"; break;
      case L'h':
      case L'H':
      case L'm':
      case L's': out.append(std::min<std::size_t>(n, 2), c); break;
      case L'a': out += L"tt"; break;
      default:
        // This break leaves the switch, not the loop, so the field is dropped and i still moves
        // past its run. Other characters, such as punctuation and spaces, are literals and are
        // copied in full.
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')) break;  // fields pictures lack
        out.append(n, c);
        break;
    }
    i += n;
  }
  return out;
}

// Builds a picture for a locale without a table row by asking ICU for its pattern and translating
// that. The US pictures are the fallback, so the caller gets a usable picture even when ICU offers
// none.
std::wstring IcuPicture(Lcid lcid, bool date) {
  icu::Locale loc;
  if (!IcuLocale(lcid, loc)) return date ? L"M/d/yyyy" : L"h:mm:ss tt";
  // The time takes the medium style because ICU's short style leaves out the seconds.
  std::unique_ptr<icu::DateFormat> fmt(date
                                           ? icu::DateFormat::createDateInstance(icu::DateFormat::kShort, loc)
                                           : icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, loc));
  // Just SimpleDateFormat can give its pattern as text. The cast also yields null when ICU
  // returned no formatter, so one check covers both cases.
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(fmt.get());
  if (!simple) return date ? L"M/d/yyyy" : L"h:mm:ss tt";
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return PictureFromIcuPattern(pattern);
}

// Widens byte by byte without decoding, which suits the ASCII language and country codes it is
// given. The step through unsigned char keeps a byte above 0x7F from being sign-extended into a
// huge value.
std::wstring Widen(const char* s) {
  std::wstring w;
  for (; *s; ++s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
  return w;
}

}  // namespace

// Matches the whole id, not just the language: 2055 (de-CH) has a row of its own and does not fall
// back to 1031. The pointer leads into the constant table, so callers may keep it and must not
// free it.
const LocaleData_t* FindLocaleData(Lcid lcid) {
  for (const LocaleData_t& d : kLocales) {
    if (d.lcid == lcid) return &d;
  }
  return nullptr;
}

// Expects an id that has been through ResolveLcid. Writes to out just on success, so a caller's
// locale is untouched when the result is false.
bool IcuLocale(Lcid lcid, icu::Locale& out) {
  // Asked for every character classified: remembered per thread.
  thread_local std::unordered_map<Lcid, std::unique_ptr<icu::Locale>> known;
  auto it = known.find(lcid);
  if (it == known.end()) {
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = uloc_getLocaleForLCID(lcid, name, sizeof name, &err);
    std::unique_ptr<icu::Locale> locale;
    if (U_SUCCESS(err) && len > 0) {
      locale = std::make_unique<icu::Locale>(name);
      if (locale->isBogus()) locale.reset();
    }
    // A failed lookup is stored too, as a null pointer, so an unknown id costs the ICU lookup once
    // per thread and afterwards fails from the map.
    it = known.emplace(lcid, std::move(locale)).first;
  }
  if (!it->second) return false;
  out = *it->second;
  return true;
}

// Keeps a map of its own with plain bools, because IcuLocale copies a whole icu::Locale into its
// output on each successful call. Checks made per character need just the answer.
bool IsKnownLcid(Lcid lcid) {
  thread_local std::unordered_map<Lcid, bool> known;
  auto it = known.find(lcid);
  if (it == known.end()) {
    icu::Locale unused;
    it = known.emplace(lcid, IcuLocale(lcid, unused)).first;
  }
  return it->second;
}

// Resolves the id itself, so callers may pass LOCALE_USER_DEFAULT. A locale without a table row
// gets 1252.
std::uint32_t AnsiCodePageOf(Lcid lcid) {
  const LocaleData_t* d = FindLocaleData(ResolveLcid(lcid));
  return d ? d->ansiCodePage : 1252;
}

}  // namespace detail

// Accepts both POSIX and hyphenated names and returns 0 when there is no id. "de_DE.UTF-8@euro" is
// cut at the dot to "de_DE" and gives 1031; "en-GB" becomes "en_GB" and gives 2057.
Lcid LcidFromName(std::string_view name) {
  std::string n(name.substr(0, name.find_first_of(".@")));
  if (n.empty() || n == "C" || n == "POSIX") return 0;
  for (char& c : n) {
    if (c == '-') c = '_';
  }
  char canonical[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  uloc_canonicalize(n.c_str(), canonical, sizeof canonical, &err);
  if (U_FAILURE(err)) return 0;
  Lcid lcid = uloc_getLCID(canonical);
  // The bits above the low ten hold the sublanguage; when they are zero the id names a language
  // without a country. "de" gives 7, its likely subtags add the country DE, and "de_DE" then gives
  // 1031. If ICU cannot complete the name, the first id stands.
  if ((lcid & 0xFC00) == 0) {
    // A language alone ("de") takes the language's main country.
    char full[ULOC_FULLNAME_CAPACITY];
    err = U_ZERO_ERROR;
    uloc_addLikelySubtags(canonical, full, sizeof full, &err);
    if (U_SUCCESS(err)) {
      char lang[16], country[16];
      UErrorCode e1 = U_ZERO_ERROR, e2 = U_ZERO_ERROR;
      uloc_getLanguage(full, lang, sizeof lang, &e1);
      uloc_getCountry(full, country, sizeof country, &e2);
      // Built from language and country alone: the completed name also carries a script, which is
      // left out of the name looked up here.
      if (U_SUCCESS(e1) && U_SUCCESS(e2)) lcid = uloc_getLCID((std::string(lang) + "_" + country).c_str());
    }
  }
  return lcid;
}

// LC_ALL goes before LANG, and an empty variable counts as unset. The environment is read again on
// each call, so a change takes effect at once. The result is a concrete id and not 0.
Lcid UserDefaultLcid() {
  for (const char* var : {"LC_ALL", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      const Lcid lcid = LcidFromName(v);
      if (lcid != 0) return lcid;
      // The first variable that is set decides, even if its name has no id: LC_ALL=C with
      // LANG=de_DE gives 1033, not 1031.
      return 1033;  // "C", "POSIX" or a name Windows has no id for
    }
  }
  return 1033;
}

// Replaces the placeholder ids with the user's locale. Other ids pass through unchecked, so
// resolving twice does no harm; whether ICU knows the id is for IsValidLocale or IcuLocale to
// tell.
Lcid ResolveLcid(Lcid lcid) {
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL) return UserDefaultLcid();
  return lcid;
}

// Sets no error itself; GetCharType1 and MapCase report kInvalidParameter when it returns false.
bool IsValidLocale(Lcid lcid) { return detail::IsKnownLcid(ResolveLcid(lcid)); }

// Code pages, measurement system and the two pictures come from the table row where there is one;
// names, codes and separators come from ICU. On failure out keeps its old value, and the last
// error tells an unknown locale or an ICU failure (kInvalidParameter) from an unknown type
// (kInvalidFlags).
bool GetLocaleInfo(Lcid lcid, std::uint32_t type, std::wstring& out) {
  lcid = ResolveLcid(lcid);
  icu::Locale loc;
  if (!detail::IcuLocale(lcid, loc)) {
    syserr::SetLastError(syserr::kInvalidParameter);
    return false;
  }
  const detail::LocaleData_t* data = detail::FindLocaleData(lcid);
  icu::UnicodeString u;
  UErrorCode err = U_ZERO_ERROR;
  switch (type) {
    case LOCALE_ILANGUAGE: {
      wchar_t buf[8];
      // Four hex digits with leading zeros: 1033 is 0x409 and gives "0409". The mask limits the
      // text to four digits, which fit the buffer with their terminator.
      std::swprintf(buf, 8, L"%04x", lcid & 0xFFFF);
      out = buf;
      return true;
    }
    case LOCALE_SLANGUAGE:
    case LOCALE_SENGLANGUAGE:
      loc.getDisplayLanguage(icu::Locale::getEnglish(), u);
      out = detail::FromIcu(u);
      return true;
    case LOCALE_SNATIVELANGNAME:
      // The locale serves as its own display language, so 1031 answers "Deutsch" where the English
      // variants answer "German".
      loc.getDisplayLanguage(loc, u);
      out = detail::FromIcu(u);
      return true;
    case LOCALE_SENGCOUNTRY:
      loc.getDisplayCountry(icu::Locale::getEnglish(), u);
      out = detail::FromIcu(u);
      return true;
    case LOCALE_IDEFAULTCODEPAGE:
      out = std::to_wstring(data ? data->oemCodePage : 850);
      return true;
    case LOCALE_IDEFAULTANSICODEPAGE:
      out = std::to_wstring(data ? data->ansiCodePage : 1252);
      return true;
    case LOCALE_IMEASURE: {
      bool us = data && data->usMeasure;
      // ICU is asked just for locales without a row. Any system other than the US one, and a
      // failed query, counts as metric and gives "0".
      if (!data) {
        const UMeasurementSystem ms = ulocdata_getMeasurementSystem(loc.getName(), &err);
        us = U_SUCCESS(err) && ms == UMS_US;
      }
      out = us ? L"1" : L"0";
      return true;
    }
    case LOCALE_SDECIMAL:
    case LOCALE_STHOUSAND: {
      icu::DecimalFormatSymbols sym(loc, err);
      // Leaves the switch for the kInvalidParameter exit at the end of the function; the other
      // cases return directly.
      if (U_FAILURE(err)) break;
      out = detail::FromIcu(sym.getSymbol(type == LOCALE_SDECIMAL ? icu::DecimalFormatSymbols::kDecimalSeparatorSymbol
                                                                  : icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
      return true;
    }
    case LOCALE_SSHORTDATE:
      out = data ? data->shortDate : detail::IcuPicture(lcid, true);
      return true;
    case LOCALE_STIMEFORMAT:
      out = data ? data->timeFormat : detail::IcuPicture(lcid, false);
      return true;
    case LOCALE_SISO639LANGNAME:
      out = detail::Widen(loc.getLanguage());
      return true;
    case LOCALE_SISO3166CTRYNAME:
      out = detail::Widen(loc.getCountry());
      return true;
    case LOCALE_SNAME: {
      out = detail::Widen(loc.getLanguage());
      // The hyphen is added just when there is a country, so a locale with a language alone gives
      // "de" and not "de-".
      if (*loc.getCountry()) out += L"-" + detail::Widen(loc.getCountry());
      return true;
    }
    default:
      syserr::SetLastError(syserr::kInvalidFlags);
      return false;
  }
  syserr::SetLastError(syserr::kInvalidParameter);
  return false;
}

}  // namespace nls
