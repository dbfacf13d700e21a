// What this process was started with, recorded before main runs, and the
// raise of the soft limit of open files that a program makes at its start.
// The programs it starts get the start's limit, signal dispositions and
// signal mask back (see Spawn in WIN_ChildProcess.h).
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace win {

// Raises the soft limit of open files to the hard limit (to what the kernel
// lets one process have where the hard limit is unlimited) and returns the
// soft limit then in force. A desktop starts programs at a soft limit of
// 1,024 and a far higher hard one; a program that keeps many maps open
// makes this call once at its start. Nothing in the program waits on a
// descriptor with select(), which cannot take one above 1,023; the programs
// it starts may, so they get the start's soft limit back.
std::uint64_t RaiseDescriptorLimit();

// Whether the signal was ignored when this process started (nohup, a
// shell's background job); false where the start could not be recorded.
bool IgnoredAtStart(int signal);

namespace detail {

// Plain data, set before the dynamic initialisation of the program, which
// must not set it again.
struct ProcessStart_t {
  bool recorded;
  rlim_t softLimit;
  sigset_t ignored;  // signals whose disposition was SIG_IGN
  sigset_t blocked;  // the signal mask of the first thread
};

const ProcessStart_t& GetProcessStart();

}  // namespace detail

}  // namespace win
