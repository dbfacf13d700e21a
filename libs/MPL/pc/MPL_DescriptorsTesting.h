// For tests and benchmarks only: what the map layer's set of descriptors
// holds and has done. The programs never call it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpl {

// Descriptors the set holds now, and files it has opened since the start.
std::size_t PooledDescriptors();
std::uint64_t PooledOpens();

}  // namespace mpl
