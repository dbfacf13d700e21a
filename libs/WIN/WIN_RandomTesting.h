// For tests only: a source in the place of the system's random bytes. The
// programs never call it.
#pragma once

#include <cstddef>

namespace win {

// Fills the bytes and returns true, or returns false as a system without a
// source does. Null puts the system's back; returns the one in place.
using RandomSource_t = bool (*)(void* bytes, std::size_t count);
RandomSource_t SetRandomSourceForTests(RandomSource_t source) noexcept;

}  // namespace win
