// The map language from the language of the resource texts.
#include "MPL_MdbGetLanguage.h"

#include "MDB_Map.h"
#include "WIN_Locale.h"

#include <mutex>

namespace mpl {

namespace {
constexpr std::uint8_t kEnglish = 4;

struct Row_t {
  std::uint16_t primary;
  std::uint8_t code;
};

const Row_t kLanguages[] = {
    {0x05, 18}, {0x06, 14}, {0x07, 2},  {0x08, 23}, {0x09, 4},  {0x0a, 8},  {0x0b, 6},  {0x0c, 1},
    {0x0e, 20}, {0x10, 5},  {0x11, 37}, {0x12, 36}, {0x13, 3},  {0x14, 15}, {0x15, 21}, {0x16, 16},
    {0x19, 25}, {0x1a, 19}, {0x1b, 17}, {0x1d, 7},  {0x1f, 22}, {0x24, 24},
};
}  // namespace

std::uint8_t MapLanguageOf(std::uint16_t languageId) {
  const std::uint16_t primary = languageId & 0x3FF;
  const std::uint16_t sub = languageId >> 10;
  if (primary == 0x04) {
    if (sub == 1) return 39;
    if (sub == 2) return 38;
    return kEnglish;
  }
  for (const Row_t& row : kLanguages)
    if (row.primary == primary) return row.code;
  // Failing here would fail every label read; the maps' English texts serve.
  return kEnglish;
}

int ReaderLanguage() { return static_cast<int>(MDB_eplt_get_language()); }

void InstallMapLanguage() {
  static std::once_flag once;
  std::call_once(once, [] { MDB_set_language_source(&ReaderLanguage); });
}

}  // namespace mpl

std::uint8_t MDB_eplt_get_language() { return mpl::MapLanguageOf(win::GetResourceLanguage()); }
