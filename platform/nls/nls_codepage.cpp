// Code-page conversion with ICU converters, made to behave like the Windows
// conversions: no best fit, "?" for characters a code page lacks, and in
// lenient mode the code page's default character for undefined bytes.
#include "nls_internal.h"
#include "syserr.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace nls {

namespace {

// Converts between narrow text in a numbered code page and wide text, with UTF-16 as the step
// between, because that is what ICU works in. Both directions turn page 0 into a real number,
// borrow a converter through ConverterRef_t, set its error callback and convert into a buffer
// sized for the worst case, which is then cut to the real length. Converters are reused within a
// thread, so a callback set by one call is still there in the next and has to be set again each
// time.
constexpr std::uint32_t kUtf8 = 65001;

// Doubles as the list of supported pages: a number without a case here is unavailable even if ICU
// knows the encoding.
const char* IcuName(std::uint32_t cp) {
  switch (cp) {
    case 437: return "ibm-437";
    case 737: return "ibm-737";
    case 775: return "ibm-775";
    case 850: return "ibm-850";
    case 852: return "ibm-852";
    case 857: return "ibm-857";
    case 862: return "ibm-862";
    case 866: return "ibm-866";
    case 874: return "windows-874";
    case 932: return "windows-31j";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1252: return "windows-1252";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 10000: return "macintosh";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28605: return "ISO-8859-15";
    case kUtf8: return "UTF-8";
    default: return nullptr;
  }
}

// The character that stands for undefined input in lenient mode.
UChar DefaultUnicodeChar(std::uint32_t cp) {
  if (cp == kUtf8) return 0xFFFD;
  if (cp == 932) return 0x30FB;
  return u'?';
}

struct ConverterDeleter_t {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter_t = std::unique_ptr<UConverter, ConverterDeleter_t>;

// The caller owns the result, which is null when the page is not listed or ICU cannot open it.
UConverter* OpenConverter(std::uint32_t cp) {
  const char* name = IcuName(cp);
  if (!name) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err)) return nullptr;
  // With fallbacks off, a character that has only an approximate match counts as missing and is
  // substituted.
  ucnv_setFallback(c, false);
  err = U_ZERO_ERROR;
  ucnv_setSubstChars(c, "?", 1, &err);
  return c;
}

// Converters are costly to open and not thread-safe: one cache per thread.
// A thread's cache goes before the process's static objects do, and their
// destructors may still convert text (an error message made at exit): after
// the cache is gone a conversion opens a converter of its own.
struct ConverterCache_t {
  std::map<std::uint32_t, Converter_t> converters;
  // A destructor's body runs before the members are destroyed, so the flag is up before the
  // converters close.
  ~ConverterCache_t() { gone = true; }
  // Kept apart from the cache object, because it is read after that object is destroyed.
  static thread_local bool gone;
};
thread_local bool ConverterCache_t::gone = false;

// Holds a converter that is either borrowed from the thread's cache or, once the cache is gone,
// its own. Two references to the same page on one thread share one cached converter, so their
// conversions must not be interleaved.
class ConverterRef_t {
 public:
  explicit ConverterRef_t(std::uint32_t cp) {
    if (ConverterCache_t::gone) {
      m_owned.reset(OpenConverter(cp));
      m_converter = m_owned.get();
      return;
    }
    thread_local ConverterCache_t cache;
    auto it = cache.converters.find(cp);
    if (it == cache.converters.end()) {
      Converter_t opened(OpenConverter(cp));
      // A failed open is not cached; the reference stays null and the next one tries again.
      if (!opened) return;
      it = cache.converters.emplace(cp, std::move(opened)).first;
    }
    m_converter = it->second.get();
  }
  UConverter* get() const { return m_converter; }
  explicit operator bool() const { return m_converter != nullptr; }

 private:
  Converter_t m_owned;
  UConverter* m_converter = nullptr;
};

// ICU calls this with err already set for the bad bytes; clearing it lets the conversion go on
// after the substitute. For the other reasons it returns before touching context.
void U_CALLCONV WriteDefaultChar(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                                 UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, static_cast<const UChar*>(context), 1, 0, err);
}

std::uint32_t Resolve(std::uint32_t cp) { return cp == CP_ACP ? UserAnsiCodePage() : cp; }

bool Fail(std::uint32_t code) {
  syserr::SetLastError(code);
  return false;
}

}  // namespace

std::uint32_t UserAnsiCodePage() {
  static const std::uint32_t codePage = [] {
    if (const char* forced = std::getenv("DAVIZA_ANSI_CODEPAGE")) {
      const long cp = std::atol(forced);
      // atol gives 0 for text that is not a number, and such a setting falls through to the
      // locale's page.
      if (cp > 0 && ConverterRef_t(static_cast<std::uint32_t>(cp))) return static_cast<std::uint32_t>(cp);
    }
    return detail::AnsiCodePageOf(UserDefaultLcid());
  }();
  return codePage;
}

bool IsCodePageAvailable(std::uint32_t codePage) { return static_cast<bool>(ConverterRef_t(Resolve(codePage))); }

bool MultiByteToWide(std::uint32_t codePage, bool strict, std::string_view in, std::wstring& out) {
  out.clear();
  if (in.empty()) return true;
  // Resolved before the substitute is chosen, which depends on the real page number.
  codePage = Resolve(codePage);
  const ConverterRef_t converter(codePage);
  UConverter* c = converter.get();
  if (!c) return Fail(syserr::kInvalidParameter);
  ucnv_resetToUnicode(c);
  UErrorCode err = U_ZERO_ERROR;
  // Per-thread storage: the callback keeps a pointer to it.
  thread_local UChar substitute;
  substitute = DefaultUnicodeChar(codePage);
  if (strict) {
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  } else {
    ucnv_setToUCallBack(c, WriteDefaultChar, &substitute, nullptr, nullptr, &err);
  }
  std::u16string buf(in.size() + 1, u'\0');  // no code page yields more units than bytes
  err = U_ZERO_ERROR;
  const int32_t len = ucnv_toUChars(c, buf.data(), static_cast<int32_t>(buf.size()), in.data(),
                                    static_cast<int32_t>(in.size()), &err);
  // A missing terminator is only a warning to U_FAILURE, so it is tested by name. It would mean
  // the text filled the whole buffer, including the extra unit.
  if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING) {
    return Fail(strict && err != U_BUFFER_OVERFLOW_ERROR ? syserr::kNoUnicodeTranslation
                                                         : syserr::kInsufficientBuffer);
  }
  buf.resize(static_cast<std::size_t>(len));
  out = FromUtf16(buf);
  return true;
}

bool WideToMultiByte(std::uint32_t codePage, std::wstring_view in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  codePage = Resolve(codePage);
  const ConverterRef_t converter(codePage);
  UConverter* c = converter.get();
  if (!c) return Fail(syserr::kInvalidParameter);
  ucnv_resetFromUnicode(c);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  const std::u16string u = ToUtf16(in);
  // A character needs at most 4 bytes, its longest UTF-8 form, and ICU adds a terminator. One euro
  // sign gets 5 bytes of room, uses 3 in UTF-8, and the string is cut to 3 below.
  out.resize(4 * in.size() + 1);
  err = U_ZERO_ERROR;
  const int32_t len = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), u.data(),
                                      static_cast<int32_t>(u.size()), &err);
  if (U_FAILURE(err)) return Fail(syserr::kInsufficientBuffer);
  out.resize(static_cast<std::size_t>(len));
  return true;
}

}  // namespace nls
