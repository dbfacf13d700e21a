// The map language of the user-interface language, as the map-image format
// numbers its label languages.
#pragma once

#include <cstdint>

namespace mpl {

// The code of a Windows language id; a language the maps do not know reads
// as English (4).
std::uint8_t MapLanguageOf(std::uint16_t languageId);

// The map language as the reader asks for it.
int ReaderLanguage();

// Lets the reader's label code choose texts in the user-interface language;
// done before the first map or index is opened.
void InstallMapLanguage();

}  // namespace mpl

std::uint8_t MDB_eplt_get_language();
