// The language that goes with a map's code page.
#pragma once

#include <cstdint>

namespace mpl {

// A language id; the user's own language where the code page is the
// user's ANSI code page (1250, 1252), neutral for pages not listed.
std::uint16_t LanguageOfCodePage(std::uint32_t codePage);
// The default ANSI code page of the user's locale, read once.
int GetUserAnsiCodePage();

}  // namespace mpl
