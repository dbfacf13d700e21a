// The file descriptors this process has open and may still open, so that
// what keeps files open for speed leaves room for the rest of the program.
// The program raises its soft limit at its start (win::RaiseDescriptorLimit).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpl {

// Descriptors open in this process; -1 when they cannot be counted.
long OpenDescriptors();
// How many more may be opened beside `open`: the soft limit less those and
// a reserve of a quarter of the limit (at least 64); 0 when none.
std::size_t SpareDescriptors(long open);

// Whether an error number says that a file could not be opened for want of
// descriptors (this process's or the system's).
bool IsOutOfDescriptors(int error);

}  // namespace mpl
