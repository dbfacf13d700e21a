/*
 * Turns a map's code page into a Windows language id, asking the user's locale where one code page
 * serves several languages.
 */
#include "MPL_Locale.h"

#include "GLO_Exception.h"
#include "WIN_Locale.h"

#include <sstream>

namespace mpl {

namespace {
constexpr std::uint32_t kLocaleDefaultAnsiCodePage = 0x1004;

// Keeps the primary language bits and forces the default sublanguage, so 0x0C07 becomes 0x0407.
std::uint16_t UserLanguage() { return static_cast<std::uint16_t>((win::GetDefaultUserLcid() & 0x3FF) | 0x400); }
}  // namespace

int GetUserAnsiCodePage() {
  // Parsed once, on first use; later calls reuse it even if the locale changes.
  static const int codePage = [] {
    std::istringstream in(win::GetLocaleInfo(win::GetDefaultUserLcid(), kLocaleDefaultAnsiCodePage));
    int value = 0;
    in >> value;
    GLO_ASSERT(!in.fail());
    return value;
  }();
  return codePage;
}

std::uint16_t LanguageOfCodePage(std::uint32_t codePage) {
  switch (codePage) {
    case 932: return 1041;
    case 936: return 2052;
    case 949: return 1042;
    case 950: return 1028;
    case 1250: return GetUserAnsiCodePage() == 1250 ? UserLanguage() : 1045;
    case 1251: return 1049;
    case 1252: return GetUserAnsiCodePage() == 1252 ? UserLanguage() : 1033;
    case 1253: return 1032;
    case 1254: return 1055;
    default: return 1024;
  }
}

}  // namespace mpl
