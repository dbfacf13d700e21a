// Starting programs: directly, or as the invoking user through a one-off task.
#include "Launch.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "GLO_Clock.h"
#include "System.h"
#include "WIN_ChildProcess.h"
#include "WIN_Folders.h"
#include "WIN_Random.h"

// Starts a program from an absolute path and an argument vector, either directly or as another
// user. RunProgram picks the route: with a user in view it calls RunProcess when that user is the
// effective one, and otherwise RunAsUsersTask, which drives a TaskService_t step by step.
// LinuxTaskService_t does that job with fork and execve, so its Register already starts the
// program, and State, OpenProcess and ExitCode then ask about that one child. Waits go through
// WaitWithMessages, which keeps the message pump served, and CaptureProgram instead reads a
// program's output to its end.
extern char** environ;

namespace setup {
namespace {

// The signals a program of Setup's may find ignored.
constexpr int kPassedOn[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// The longest a wait with a pump sleeps before it dispatches messages again.
constexpr int kPumpSliceMs = 50;
// Together with kTaskPollMs this bounds the wait for a task to start: 50 polls of 100 ms, about 5
// seconds.
constexpr int kTaskPolls = 50;
constexpr int kTaskPollMs = 100;

// Folds a wait status into one number as shells do: a program that returns 3 gives 3, one killed
// by SIGKILL (9) gives 128 + 9 = 137. A status that is neither an exit nor a signal gives
// kExitNotStarted.
std::uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return kExitNotStarted;
}

// Called through syscall, so no libc wrapper is needed. The result is negative where the kernel
// lacks the call or the pid can't be opened, and callers must allow for that.
int OpenPidFd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void Debug(Launcher_t& launcher, const wchar_t* format, std::uint32_t code) {
  if (!launcher.debug) return;
  wchar_t text[256];
  std::swprintf(text, 256, format, code);
  launcher.debug(text);
}

void Debug(Launcher_t& launcher, const wchar_t* text) {
  if (launcher.debug) launcher.debug(text);
}

// Uses the launcher's own sleep when there is one. Otherwise it waits on a local condition
// variable that nobody notifies, with a predicate that stays false, so only the clock's deadline
// ends the wait.
void SleepMs(Launcher_t& launcher, int ms) {
  if (launcher.sleepMs) {
    launcher.sleepMs(ms);
    return;
  }
  glo::Clock_t& clock = glo::GetClock();
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(mutex);
  clock.WaitUntil(lock, cv, clock.TickMilliseconds() + ms, [] { return false; });
}

// The path must be absolute because neither posix_spawn nor execve searches PATH. Callers check
// this before they create anything, so a refusal needs no cleanup.
bool ValidArgv(const Argv_t& argv) { return !argv.empty() && !argv[0].empty() && argv[0][0] == '/'; }

// The pointers lead into the strings of argv, which must therefore outlive the result and stay
// unchanged. The closing null is what exec requires; the same form serves for an environment.
std::vector<char*> CArgv(const Argv_t& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Ignored signals stay ignored across exec, so those that were not ignored when Setup started are
// set back to their default in the child. The returned flag must be passed to
// posix_spawnattr_setflags, or the signal set has no effect.
short PassOnSignals(posix_spawnattr_t& attributes) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : kPassedOn) {
    if (!IgnoredAtStart(s)) sigaddset(&defaults, s);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  return POSIX_SPAWN_SETSIGDEF;
}

std::string NewTaskName() {
  unsigned char b[16];
  win::DrawRandom(b, sizeof b);
  // Sets the version and variant bits of a random (version 4) UUID: a drawn 0xA7 becomes 0x47
  // here, and 0xFF in byte 8 becomes 0xBF. The finished name has 45 characters and fits the
  // buffer.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[64];
  std::snprintf(text, sizeof text, "Launch {%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// Returns true once the handle is readable or hung up, false when poll fails or reports only an
// error. Without a pump the timeout is infinite, so poll never returns 0 and the null pump is
// never used.
bool WaitWithMessages(int handle, MessagePump_t* pump) {
  pollfd p{handle, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, pump != nullptr ? kPumpSliceMs : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 1) return (p.revents & (POLLIN | POLLHUP)) != 0;
    pump->DispatchNonInput();
  }
}

// Meant to be called often: the static time stamp lets a call do work at most every 500 ms, and
// the flag lets the first call through whatever the clock says. The stamp is shared by all
// callers, whichever pump they pass.
void PumpWaitingMessages(MessagePump_t& pump) {
  static std::int64_t lastPump = 0;
  static bool pumped = false;
  const std::int64_t now = glo::GetClock().TickMilliseconds();
  if (pumped && now - lastPump < 500) return;
  pumped = true;
  lastPump = now;
  // A quit taken out of the queue here is put back, so that the outer message loop still sees it;
  // idle work is then skipped.
  if (!pump.PumpAll()) {
    pump.RepostQuit();
    return;
  }
  // Idle gets a rising count from 0 and is called until it answers false.
  for (int count = 0; pump.Idle(count); ++count) {
  }
}

// The result says whether the program started, not whether it succeeded. exitCode is written only
// when wait is set and the start worked.
bool RunProcess(Launcher_t& launcher, const Argv_t& argv, bool wait, std::uint32_t& exitCode) {
  if (!ValidArgv(argv)) return false;
  std::vector<char*> args = CArgv(argv);
  pid_t pid = 0;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, PassOnSignals(attributes));
  const bool spawned = ::posix_spawn(&pid, argv[0].c_str(), nullptr, &attributes, args.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  if (!spawned) return false;
  if (wait) {
    // The descriptor only serves to keep messages flowing while the program runs. Where it can't
    // be opened, the waitpid below still waits for the end, but without pumping.
    const int fd = OpenPidFd(pid);
    if (fd >= 0) {
      WaitWithMessages(fd, launcher.pump);
      ::close(fd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = ExitCodeOf(status);
  } else {
    // A child nobody waits for would stay a zombie after its end, so its collection is handed
    // over.
    win::ReapWhenEnded(pid);
  }
  return true;
}

// Collects standard output only; input and error output are /dev/null. At most limit bytes are
// kept and the rest is read and dropped: with a limit of 5000 and two reads of 4096, the second
// adds 904. This waits without pumping messages, and exitCode stays untouched when the start
// fails.
bool CaptureProgram(const Argv_t& argv, std::string& output, std::uint32_t& exitCode, std::size_t limit) {
  output.clear();
  if (!ValidArgv(argv)) return false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves descriptor 1 without the close-on-exec flag, while both original pipe ends close
  // at exec. The parent closes its own write end after the spawn, since otherwise the read loop
  // would never see the end of the output.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = CArgv(argv);
  pid_t pid = 0;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, PassOnSignals(attributes));
  const bool spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned) {
    // Read to the end even past the limit, so the program never blocks on a
    // full pipe (and a package tool never stops half-way).
    for (;;) {
      char buf[4096];
      const ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      if (output.size() < limit) output.append(buf, std::min(static_cast<std::size_t>(got), limit - output.size()));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = ExitCodeOf(status);
  }
  ::close(out[0]);
  return spawned;
}

// Every service step answers 0 for success, and the first other answer ends the call with false.
// The order matters, as Register needs the path set before it. True means that the task was seen
// running or ended; exitCode changes only when wait is set and the service can supply a code.
bool RunAsUsersTask(Launcher_t& launcher, const Argv_t& argv, bool wait, std::uint32_t& exitCode, unsigned uid) {
  if (!ValidArgv(argv)) return false;
  LinuxTaskService_t system;
  TaskService_t& tasks = launcher.tasks != nullptr ? *launcher.tasks : system;
  const std::string name = NewTaskName();
  std::uint32_t hr = 0;
  if ((hr = tasks.Initialize()) != 0) {
    Debug(launcher, L"\nCoInitializeEx failed: %x", hr);
    return false;
  }
  // Only for failures after Initialize succeeded, because it also undoes that call.
  auto fail = [&](const wchar_t* text, std::uint32_t code) {
    Debug(launcher, text, code);
    tasks.Uninitialize();
    return false;
  };
  if ((hr = tasks.InitializeSecurity()) != 0) return fail(L"\nCoInitializeSecurity failed: %x", hr);
  if ((hr = tasks.Create()) != 0) return fail(L"Failed to CoCreate an instance of the TaskService class: %x", hr);
  if ((hr = tasks.Connect()) != 0) return fail(L"ITaskService::Connect failed: %x", hr);
  if ((hr = tasks.RootFolder()) != 0) return fail(L"Cannot get Root Folder pointer: %x", hr);
  // The name is new, so no earlier task is deleted: it could only be another's.
  if ((hr = tasks.NewTask()) != 0) return fail(L"Failed to CoCreate an instance of the TaskService class: %x", hr);
  if ((hr = tasks.TriggerCollection()) != 0) return fail(L"\nCannot get trigger collection: %x", hr);
  if ((hr = tasks.CreateRegistrationTrigger()) != 0) return fail(L"\nCannot add registration trigger to the Task %x", hr);
  if ((hr = tasks.ActionCollection()) != 0) return fail(L"\nCannot get Task collection pointer: %x", hr);
  if ((hr = tasks.CreateAction()) != 0) return fail(L"\npActionCollection->Create failed: %x", hr);
  if ((hr = tasks.QueryExecAction()) != 0) return fail(L"\npAction->QueryInterface failed: %x", hr);
  if ((hr = tasks.SetPath(argv[0])) != 0) return fail(L"\nCannot set path of executable: %x", hr);
  // The path went in through SetPath, so only the elements after the first are arguments.
  if ((hr = tasks.SetArguments(Argv_t(argv.begin() + 1, argv.end()))) != 0)
    return fail(L"\nCannot set arguments of executable: %x", hr);
  if ((hr = tasks.Register(name, uid)) != 0) return fail(L"\nError saving the Task : %x", hr);
  Debug(launcher, L"\n Success! Task successfully registered. ");

  // A program that already ended did start.
  bool started = false;
  for (int poll = 0; poll < kTaskPolls; ++poll) {
    const TaskState_t state = tasks.State(name);
    if (state == TaskState_t::Running || state == TaskState_t::Ran) {
      started = true;
      break;
    }
    SleepMs(launcher, kTaskPollMs);
  }
  if (!started) Debug(launcher, L"Task didn't start\n");
  // The task goes in every case; it is ours alone.
  if ((hr = tasks.DeleteTask(name)) != 0) {
    Debug(launcher, L"\nError deleting the Task : %x", hr);
  } else {
    Debug(launcher, L"\n Success! Task successfully deleted. ");
  }
  tasks.Uninitialize();
  if (!started) return false;

  if (wait) {
    // Works after DeleteTask because LinuxTaskService_t keeps the name and pid of its child. A
    // negative handle skips the wait and leaves exitCode as it was, yet the call still returns
    // true: the program did start.
    const int handle = tasks.OpenProcess(name);
    if (handle >= 0) {
      WaitWithMessages(handle, launcher.pump);
      tasks.CloseProcess(handle);
      std::uint32_t code = 0;
      if (tasks.ExitCode(name, code)) exitCode = code;
    }
  }
  return true;
}

// The launcher's own answer goes before InvokingUid. Uid 0 stands for nobody to start for, which
// CanStartForUser and RunProgram both rely on.
unsigned UserToStartFor(const Launcher_t& launcher) { return launcher.user ? launcher.user() : InvokingUid(); }

bool CanStartForUser(const Launcher_t& launcher) { return UserToStartFor(launcher) != 0; }

bool RunProgram(Launcher_t& launcher, const Argv_t& argv, bool wait, std::uint32_t& exitCode, bool forUser) {
  if (!forUser) return RunProcess(launcher, argv, wait, exitCode);
  const unsigned user = UserToStartFor(launcher);
  // A program or browser run as root for nobody known would do the user's
  // work with root's rights, in root's home.
  if (user == 0) {
    Debug(launcher, L"Not started: Setup runs as root with nobody behind it\n");
    return false;
  }
  // Already the right user, so no change of identity and no task is needed.
  if (user == ::geteuid()) return RunProcess(launcher, argv, wait, exitCode);
  return RunAsUsersTask(launcher, argv, wait, exitCode, user);
}

// ---- the Linux task service ----

LinuxTaskService_t::~LinuxTaskService_t() {
  // A program nobody waited for runs on; its end is still collected.
  if (m_pid > 0 && !m_reaped) win::ReapWhenEnded(m_pid);
}

// Clearing the path makes Register refuse with EINVAL until SetPath has been called again.
std::uint32_t LinuxTaskService_t::NewTask() {
  m_path.clear();
  m_arguments.clear();
  return 0;
}

std::uint32_t LinuxTaskService_t::SetPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return static_cast<std::uint32_t>(EINVAL);
  m_path = path;
  return 0;
}

std::uint32_t LinuxTaskService_t::SetArguments(const Argv_t& arguments) {
  m_arguments = arguments;
  return 0;
}

// Starts the program at once by forking, and returns 0 or an errno value. One object holds one
// child: with m_pid set, a second call gives EINVAL. Failures in the child itself can't be
// returned here; they show as exit codes 126 and 127, which State interprets.
std::uint32_t LinuxTaskService_t::Register(const std::string& name, unsigned uid) {
  if (m_path.empty() || m_pid > 0) return static_cast<std::uint32_t>(EINVAL);
  const bool switchUser = ::geteuid() != uid;
  // Only root can take on another user's identity.
  if (switchUser && ::geteuid() != 0) return static_cast<std::uint32_t>(EPERM);
  // Everything the child needs is gathered before the fork.
  struct passwd pw{};
  struct passwd* found = nullptr;
  // The strings in pw point into this buffer, so it must live as long as they are used.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return static_cast<std::uint32_t>(ENOENT);
  const gid_t gid = pw.pw_gid;
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  // When the 64 entries are too few, getgrouplist fails and stores the needed number in count, so
  // a second try with that size can succeed. On success count is the real number, and the list is
  // cut to it.
  if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, gid, groups.data(), &count) < 0) return static_cast<std::uint32_t>(ENOENT);
  }
  groups.resize(static_cast<std::size_t>(count));
  const std::string home = pw.pw_dir;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // HOME, USER and LOGNAME are dropped because the user's own values follow, and a duplicate
    // would leave it open which one counts. The sudo and pkexec variables describe Setup's start,
    // not the user's session.
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("USER=", 0) == 0 || entry.rfind("LOGNAME=", 0) == 0 ||
        entry.rfind("SUDO_", 0) == 0 || entry.rfind("PKEXEC_", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back(std::string("USER=") + pw.pw_name);
  env.push_back(std::string("LOGNAME=") + pw.pw_name);
  // The runtime folder of the user's login, which sudo and pkexec do not
  // pass on; Setup's own (root's) would serve nobody.
  const std::string runtime = "/run/user/" + std::to_string(uid);
  if (win::IsPrivateFolder(runtime, uid)) env.push_back("XDG_RUNTIME_DIR=" + runtime);
  Argv_t argv{m_path};
  argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
  // Built before the fork, so that the child allocates no memory: another thread might hold the
  // allocator's lock at the moment of the fork.
  std::vector<char*> args = CArgv(argv);
  std::vector<char*> envp = CArgv(env);

  const pid_t pid = ::fork();
  if (pid < 0) return static_cast<std::uint32_t>(errno);
  if (pid == 0) {
    // As exec passes them on from Setup's own start.
    for (int s : kPassedOn) {
      if (!IgnoredAtStart(s)) ::signal(s, SIG_DFL);
    }
    // Groups go first and the uid last, because once the uid is given up the process may no longer
    // change its groups. Setting real, effective and saved ids together leaves no way back to
    // root. On failure the child ends rather than run the program with the wrong rights.
    if (switchUser && (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                       ::setresuid(uid, uid, uid) != 0))
      ::_exit(126);
    // Done after the switch, so the home folder is entered with the user's own rights; where that
    // fails, the root folder serves.
    if (::chdir(home.c_str()) != 0 && ::chdir("/") != 0) ::_exit(126);
    ::execve(m_path.c_str(), args.data(), envp.data());
    ::_exit(127);
  }
  m_name = name;
  m_pid = pid;
  m_reaped = false;
  return 0;
}

// Blocks until the child ends. If waitpid fails for a reason other than an interruption, m_reaped
// stays false and ExitCode reports that it has no code.
void LinuxTaskService_t::Reap() {
  if (m_pid <= 0 || m_reaped) return;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == m_pid) {
    m_reaped = true;
    m_status = status;
  }
}

// Asks without blocking. A child's status can be collected only once, so it is kept in m_status
// for ExitCode, and later calls answer from the stored result.
TaskState_t LinuxTaskService_t::State(const std::string& name) {
  if (name != m_name || m_pid <= 0) return TaskState_t::Unknown;
  if (m_reaped) return m_execFailed ? TaskState_t::Unknown : TaskState_t::Ran;
  int status = 0;
  const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  if (r == 0) return TaskState_t::Running;
  if (r == m_pid) {
    m_reaped = true;
    m_status = status;
    // Exec failures end with 126 or 127 before the program ran.
    m_execFailed = WIFEXITED(status) && WEXITSTATUS(status) >= 126;
    return m_execFailed ? TaskState_t::Unknown : TaskState_t::Ran;
  }
  return TaskState_t::Unknown;
}

std::uint32_t LinuxTaskService_t::DeleteTask(const std::string& name) {
  // The program runs on; only the task's name is forgotten.
  return name == m_name ? 0 : static_cast<std::uint32_t>(ENOENT);
}

int LinuxTaskService_t::OpenProcess(const std::string& name) {
  if (name != m_name || m_pid <= 0) return -1;
  if (m_reaped) {
    // Already ended: a handle that is ready at once.
    int fds[2];
    // With the write end closed, poll reports a hang-up on the read end at once, which
    // WaitWithMessages takes as ended. The caller closes this handle through CloseProcess just
    // like a pidfd.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    ::close(fds[1]);
    return fds[0];
  }
  return OpenPidFd(m_pid);
}

// Waits for the end if the child still runs, so callers that must keep messages flowing wait on
// the OpenProcess handle first. code is left alone when the result is false.
bool LinuxTaskService_t::ExitCode(const std::string& name, std::uint32_t& code) {
  if (name != m_name || m_pid <= 0) return false;
  Reap();
  if (!m_reaped) return false;
  code = ExitCodeOf(m_status);
  return true;
}

void LinuxTaskService_t::CloseProcess(int handle) {
  if (handle >= 0) ::close(handle);
}

}  // namespace setup
