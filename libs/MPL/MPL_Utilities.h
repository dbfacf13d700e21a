// Label capitalisation for the map-image reader's label services.
#pragma once

#include <cstdint>

namespace mpl {

// Turns a label in capitals into mixed case in place (LAKE OF THE WOODS
// into Lake of the Woods), for the languages that are written that way;
// other languages leave the text as it is.
void CapitaliseWords(char* text, std::uint32_t language);

}  // namespace mpl
