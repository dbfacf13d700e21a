// The file descriptors this process has open and may still open, so that
// what keeps files open for speed leaves room for the rest of the program,
// and the raise of the soft limit a program makes at its start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpl {

// Descriptors open in this process; -1 when they cannot be counted.
long OpenDescriptors();
// How many more may be opened beside `open`: the soft limit less those and
// a reserve of a quarter of the limit (at least 64); 0 when none.
std::size_t SpareDescriptors(long open);

// Raises the soft limit of open files to the hard limit (to what the kernel
// lets one process have where the hard limit is unlimited) and returns the
// soft limit then in force. A desktop starts programs at a soft limit of
// 1,024 and a far higher hard one; a program that keeps many maps open
// makes this call once at its start. Nothing in the program waits on a
// descriptor with select(), which cannot take one above 1,023.
std::uint64_t RaiseDescriptorLimit();

// Whether an error number says that a file could not be opened for want of
// descriptors (this process's or the system's).
bool IsOutOfDescriptors(int error);

}  // namespace mpl
