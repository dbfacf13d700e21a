// Processor faults of threads that installed the structured-exception
// translator end in the error log. The signal handler may not allocate or
// lock, so it only hands the fault's values through a pipe to a reporter
// thread started beforehand, which logs the error and starts the
// error-reporting program when it can be used; the handler waits for it at
// most 10 seconds, then the process ends. A log the faulting thread held
// open is taken over, not waited for: that thread never lets it go. The
// fault's report goes ahead of the reports waiting their turns, and its
// error is kept beside the log first: where it cannot reach the log before
// the process ends, the next report of any process writes it. No dialog is
// shown: the faulting thread may be the UI thread.
#pragma once

#include <cstdint>

namespace err {

// Starts the reporter thread (once per process), prepares what it needs and
// hooks it to the translator. Returns false when the pipe or the thread
// cannot be made; faults then end the process without an entry.
bool InstallFaultReporter();

// The catch site recorded for faults: this file and this line.
extern const char* const kFaultSourceFile;
extern const std::uint16_t kFaultSourceLine;

}  // namespace err
