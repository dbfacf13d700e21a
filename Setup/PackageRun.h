// Runs of the programs that change the machine's packages (dpkg, apt-get,
// apt-mark). Stopped half-way such a program leaves dpkg's database
// interrupted for the whole machine, so its run must reach its end whatever
// becomes of Setup: it runs in a session of its own (a closed terminal's
// hang-up never reaches it), reads nothing, and writes its output, and dpkg
// its status lines, into files in memory that Setup follows, never into a
// pipe whose reader could be gone (its writes would fail, and dpkg with
// them). Setup keeps only the end of those files: what it has read or will
// not show is given back to the system while the program works, and once
// the program has ended the files take no more writes, so a process a
// maintainer script left behind with them open meets an error rather than
// growing memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Launch.h"

namespace setup {

class PackageRun_t {
 public:
  struct Options_t {
    // "NAME=value", each replacing the variable it would inherit.
    std::vector<std::string> environment;
    // dpkg's status lines on descriptor 3 ("--status-fd 3").
    bool status = false;
  };

  PackageRun_t() = default;
  // A run still going is waited for: it is never left half-way.
  ~PackageRun_t();
  PackageRun_t(const PackageRun_t&) = delete;
  PackageRun_t& operator=(const PackageRun_t&) = delete;

  // False when the program could not be started.
  bool Start(const Argv_t& argv, const Options_t& options);
  // Waits at most ms for the end; true once the program has ended.
  bool Wait(int ms);
  // The status bytes written since the last call.
  std::string TakeStatus();
  // The last limit bytes (at most kOutputKept) of the output and error
  // output together.
  std::string Output(std::size_t limit = kOutputKept) const;

  // What Setup keeps of a program's output, and what more it lets gather
  // before it gives the rest back.
  static constexpr off_t kOutputKept = 65536;
  static constexpr off_t kOutputSlack = 1 << 20;
  // The exit code, 128 + the signal for one that ended it; valid after the end.
  std::uint32_t ExitCode() const { return m_exitCode; }

 private:
  pid_t m_pid = -1;
  int m_pidFd = -1;
  int m_output = -1;
  int m_status = -1;
  off_t m_statusRead = 0;
  // Where the files still hold what was written: before, only holes.
  off_t m_outputFrom = 0;
  off_t m_statusFrom = 0;
  // Gives back what the output holds beyond its last kOutputKept bytes.
  void BoundOutput();
  // The output files take no more writes; sealing again changes nothing.
  void SealOutput();
  bool m_ended = false;
  std::uint32_t m_exitCode = kExitNotStarted;
};

// A descriptor that every package tool started while this lives holds too,
// at the same number, and so do the programs the tool starts: what they read
// through it (a package by the name /dev/fd/N) stays theirs once Setup has
// gone. Only what they read: everything they start holds it. In Setup it is
// close-on-exec: no other program gets it.
class HeldByPackageTools_t {
 public:
  // Holds a copy of fd, whose original stays the caller's.
  explicit HeldByPackageTools_t(int fd);
  ~HeldByPackageTools_t();
  HeldByPackageTools_t(const HeldByPackageTools_t&) = delete;
  HeldByPackageTools_t& operator=(const HeldByPackageTools_t&) = delete;
  // The number the tools have it at; -1 when no copy could be made.
  int Number() const { return m_fd; }

 private:
  int m_fd = -1;
};

// Whether another program holds the lock of dpkg's database in adminFolder
// (an automatic upgrade, a package manager).
bool PackageSystemLocked(const std::string& adminFolder);

enum class LockWait_t {
  Free,     // nobody else holds it (any more)
  Held,     // still held once the time was up
  Stopped,  // stop asked the wait to end
};

// Waits, serving idle every 50 ms, while another program holds that lock,
// at most timeoutMs by the clock: starting dpkg meanwhile would only fail.
// stop is asked after each idle; true ends the wait at once.
LockWait_t WaitForPackageLock(const std::string& adminFolder, const std::function<void()>& idle,
                              const std::function<bool()>& stop = {}, int timeoutMs = 60000);

// Runs the program to its end, serving idle at least every 50 ms; output
// keeps the last 64 KiB it wrote. False when it could not be started.
bool RunPackageTool(const Argv_t& argv, const std::vector<std::string>& environment,
                    const std::function<void()>& idle, std::string& output, std::uint32_t& exitCode);

}  // namespace setup
