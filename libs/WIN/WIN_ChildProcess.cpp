// Starting programs with fork and exec, the start's state put back in the
// child, and collecting the end of programs that nobody waits for.
//
// posix_spawn cannot set a resource limit, nor close what the program
// opened without O_CLOEXEC (its log, files made with mkstemp, the
// libraries' own): the child here does both, with nothing but
// async-signal-safe calls between fork and exec, since another thread may
// hold any lock at the fork.
#include "WIN_ChildProcess.h"

#include "WIN_ProcessStart.h"
#include "WIN_StructuredException.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace win {

namespace {

// Everything the child needs, made before the fork: the child allocates
// nothing and reads no state another thread may be changing.
struct Prepared_t {
  std::vector<std::string> paths;  // tried in order
  bool searched = false;
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  char* const* env = nullptr;
  std::array<int, 3> stdio{};
  std::vector<int> keep;  // ascending, each above 2
  bool restoreLimit = false;
  rlimit limit{};
  pid_t parent = 0;  // set where the child ends with its starter
};

// The folders posix_spawnp looks in: PATH, else the system's default; an
// empty entry is the current folder.
std::vector<std::string> Candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> paths;
  for (std::size_t at = 0;;) {
    const std::size_t colon = folders.find(':', at);
    const std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    paths.push_back(folder.empty() ? name : folder + "/" + name);
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return paths;
}

void Prepare(const SpawnRequest_t& request, Prepared_t& p) {
  p.searched = request.searchPath;
  p.paths = request.searchPath ? Candidates(request.program) : std::vector<std::string>{request.program};
  p.arguments = request.arguments;
  for (std::string& a : p.arguments) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  if (request.environment) {
    p.environment = *request.environment;
    for (std::string& e : p.environment) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    p.env = p.envp.data();
  } else {
    p.env = environ;
  }
  p.stdio = request.stdio;
  for (const int fd : request.keep) {
    if (fd > 2) p.keep.push_back(fd);
  }
  std::sort(p.keep.begin(), p.keep.end());
  if (request.endsWithStarter) p.parent = ::getpid();
  // Only a limit raised since the start goes back; one lowered stays.
  const detail::ProcessStart_t& start = detail::GetProcessStart();
  if (start.recorded && ::getrlimit(RLIMIT_NOFILE, &p.limit) == 0 && p.limit.rlim_cur > start.softLimit) {
    p.restoreLimit = true;
    p.limit.rlim_cur = start.softLimit;
  }
}

// --- In the child: async-signal-safe calls only. ---

[[noreturn]] void Fail(int report, int error) {
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// A descriptor numbered above the standard three, close-on-exec.
int Above(int report, int fd) {
  if (fd < 0) Fail(report, errno);
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) Fail(report, errno);
  ::close(fd);
  return moved;
}

void CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  // A kernel without close_range: one by one, up to the limit.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t end = std::min<rlim_t>({limit.rlim_cur, rlim_t{last} + 1, rlim_t{1} << 20});
  for (rlim_t fd = first; fd < end; ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor above 2 but the report pipe and those kept.
void CloseTheRest(int report, const std::vector<int>& keep) {
  unsigned from = 3;
  auto next = keep.begin();
  bool reportDone = false;
  for (;;) {
    int survivor = -1;
    if (next != keep.end() && (reportDone || *next < report)) {
      survivor = *next++;
    } else if (!reportDone) {
      survivor = report;
      reportDone = true;
    } else {
      break;
    }
    if (static_cast<unsigned>(survivor) >= from) {
      if (static_cast<unsigned>(survivor) > from) CloseRange(from, static_cast<unsigned>(survivor) - 1);
      from = static_cast<unsigned>(survivor) + 1;
    }
  }
  CloseRange(from, UINT_MAX);
}

// mask: the signal mask the caller had, should the start not be known.
[[noreturn]] void RunChild(const Prepared_t& p, int report, const sigset_t& mask) {
  report = Above(report, report);
  if (p.parent != 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail(report, errno);
    // A starter that ended before the request was made sends nothing.
    if (::getppid() != p.parent) Fail(report, ESRCH);
  }
  const detail::ProcessStart_t& start = detail::GetProcessStart();
  // Every signal as the program found it: ignored where it was ignored at
  // the start (nohup, a background job), else the default. All are still
  // blocked, so none reaches a handler of the parent's meanwhile.
  for (int sig = 1; start.recorded && sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = IgnoredAtStart(sig) ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);  // refused for the C library's own: those it keeps
  }
  int sources[3] = {-1, -1, -1};
  for (int target = 0; target < 3; ++target) {
    if (p.stdio[target] == kNullStdio) {
      sources[target] = Above(report, ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
    } else if (p.stdio[target] >= 0) {
      sources[target] = ::fcntl(p.stdio[target], F_DUPFD_CLOEXEC, 3);
      if (sources[target] < 0) Fail(report, errno);
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (sources[target] >= 0 && ::dup2(sources[target], target) < 0) Fail(report, errno);
  }
  for (const int fd : p.keep) {
    if (::fcntl(fd, F_SETFD, 0) != 0) Fail(report, errno);
  }
  CloseTheRest(report, p.keep);
  if (p.restoreLimit) ::setrlimit(RLIMIT_NOFILE, &p.limit);
  ::sigprocmask(SIG_SETMASK, start.recorded ? &start.blocked : &mask, nullptr);
  bool denied = false;
  int error = ENOENT;
  for (const std::string& path : p.paths) {
    ::execve(path.c_str(), p.argv.data(), p.env);
    error = errno;
    if (!p.searched) break;
    // As posix_spawnp: a folder where the name is not, or may not be run,
    // passes on to the next.
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      break;
    }
  }
  // Told before any signal the program may take now can end the child.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  Fail(report, p.searched && denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

}  // namespace

int Spawn(const SpawnRequest_t& request, pid_t& pid) noexcept {
  pid = 0;
  if (request.arguments.empty() || request.program.empty()) return request.program.empty() ? ENOENT : EINVAL;
  Prepared_t prepared;
  try {
    Prepare(request, prepared);
  } catch (...) {
    return ENOMEM;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t child = ::fork();
  if (child == 0) RunChild(prepared, report[1], old);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return forkError;
  }
  // The pipe closes at the exec; an error number comes before, if any.
  int error = 0;
  ssize_t n = -1;
  while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return error != 0 ? error : ECHILD;
  }
  pid = child;
  return 0;
}

void ReapWhenEnded(pid_t pid) noexcept {
  if (pid <= 0) return;
  try {
    std::thread([pid] {
      InstallStructuredExceptionTranslator();
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the child stays until the program ends.
  }
}

}  // namespace win
