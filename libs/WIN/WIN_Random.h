// Random bytes for names that must not clash: never an exception, even
// where the system gives none.
#pragma once

#include <cstddef>

namespace win {

// Fills the bytes from the system's source; where it gives none (an old
// kernel, a sandbox that refuses it, entropy not yet gathered at boot),
// from a mix of clocks, the process and a counter, good enough for names
// whose clash is noticed and drawn again. Never throws, never blocks.
void DrawRandom(void* bytes, std::size_t count) noexcept;

}  // namespace win
