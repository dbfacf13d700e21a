// Starting other programs, and collecting the end of those that run on
// their own, so that none stays behind as a zombie for the rest of the run.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace win {

// What a child's standard input, output or error is: as this process has
// it, /dev/null, or else a descriptor of this process.
constexpr int kInheritStdio = -1;
constexpr int kNullStdio = -2;

struct SpawnRequest_t {
  // A path; with searchPath, a name without a slash is looked for in the
  // folders of PATH as posix_spawnp looks.
  std::string program;
  bool searchPath = false;
  // The whole argument vector, the program's name first.
  std::vector<std::string> arguments;
  // The child's environment; this process's when not given.
  std::optional<std::vector<std::string>> environment;
  // Standard input, output and error, in that order.
  std::array<int, 3> stdio{kInheritStdio, kInheritStdio, kInheritStdio};
  // Descriptors the child gets at the same numbers (the program's own file,
  // run by its /proc/self/fd name); no other beyond the three above.
  std::vector<int> keep;
  // A helper that must not outlive this program (a converter writing into
  // its temporary folder): killed when the thread that starts it ends, as
  // when the program is killed; not started when that thread has ended
  // already. For a child that its starter waits for. Programs the user
  // goes on with (the help viewer, the reporter, an installer) run on.
  bool endsWithStarter = false;
};

// Starts the program as posix_spawn does, and returns 0 with its process id
// in pid, or the error number that kept it from starting (that of the
// exec, told at once; the child that failed is collected). The child gets
// back what the program found at its start (WIN_ProcessStart.h): the soft
// limit of open files where it was raised since, each signal's disposition
// (ignored where it was ignored, else the default) and the signal mask.
// Safe beside other threads: between fork and exec the child makes only
// async-signal-safe calls.
int Spawn(const SpawnRequest_t& request, pid_t& pid) noexcept;

// Waits for the child on a thread of its own (which starts as every thread
// does, with the fault translator) and lets it go. Never throws; when no
// thread can be had the child is left as it is.
void ReapWhenEnded(pid_t pid) noexcept;

}  // namespace win
