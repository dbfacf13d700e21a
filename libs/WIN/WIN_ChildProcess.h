// Programs started to run on their own: their end is collected in the
// background, so that none stays behind as a zombie for the rest of the run.
#pragma once

#include <sys/types.h>

namespace win {

// Waits for the child on a thread of its own (which starts as every thread
// does, with the fault translator) and lets it go. Never throws; when no
// thread can be had the child is left as it is.
void ReapWhenEnded(pid_t pid) noexcept;

}  // namespace win
