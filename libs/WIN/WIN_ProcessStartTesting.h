// For tests only: what the start of this process recorded, so that a test
// can compare what a started program got with it. The programs never call it.
#pragma once

#include <cstdint>

namespace win {

// The soft limit of open files this process was started with.
std::uint64_t StartDescriptorLimit();

}  // namespace win
