#include "PackageRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "GLO_Clock.h"

extern char** environ;

namespace setup {

namespace {

// A file in memory, above the descriptors a child's standard ones take, so
// that dup2 onto them always clears close-on-exec.
int MemoryFile(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

std::vector<std::string> Environment(const std::vector<std::string>& set) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto replaced = [&](const std::string& s) {
      const std::size_t name = s.find('=');
      return name != std::string::npos && entry.substr(0, name + 1) == std::string_view(s).substr(0, name + 1);
    };
    if (std::none_of(set.begin(), set.end(), replaced)) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), set.begin(), set.end());
  return environment;
}

std::string ReadAt(int fd, off_t from, off_t to) {
  std::string text;
  while (from < to) {
    char buf[8192];
    const ssize_t got = ::pread(fd, buf, static_cast<std::size_t>(std::min<off_t>(to - from, sizeof buf)), from);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
    from += got;
  }
  return text;
}

std::uint32_t ExitCodeOf(pid_t got, pid_t pid, int status) {
  if (got != pid) return kExitNotStarted;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return kExitNotStarted;
}

off_t SizeOf(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Gives the memory of [from, to) back, to whole pages; the file keeps its
// size, so a writer goes on where it was. The new start of what it holds.
off_t GiveBack(int fd, off_t from, off_t to) {
  const off_t page = 4096;
  to -= to % page;
  if (to <= from) return from;
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) != 0) return from;
  return to;
}

// No more writes: a writer still holding the file gets an error.
void Seal(int fd) { ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK); }

// The descriptors the package tools hold while their HeldByPackageTools_t live.
std::mutex g_heldMutex;
std::vector<int> g_held;

}  // namespace

HeldByPackageTools_t::HeldByPackageTools_t(int fd) {
  // Above the descriptors a tool's standard ones and its status take.
  m_fd = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (m_fd < 0) return;
  const std::lock_guard<std::mutex> lock(g_heldMutex);
  g_held.push_back(m_fd);
}

HeldByPackageTools_t::~HeldByPackageTools_t() {
  if (m_fd < 0) return;
  {
    const std::lock_guard<std::mutex> lock(g_heldMutex);
    g_held.erase(std::remove(g_held.begin(), g_held.end(), m_fd), g_held.end());
  }
  ::close(m_fd);
}

PackageRun_t::~PackageRun_t() {
  if (m_pid > 0 && !m_ended) {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {m_pidFd, m_output, m_status}) {
    if (fd >= 0) ::close(fd);
  }
}

bool PackageRun_t::Start(const Argv_t& argv, const Options_t& options) {
  if (m_pid > 0 || argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
  m_output = MemoryFile("package-tool-output");
  if (m_output < 0) return false;
  if (options.status) {
    m_status = MemoryFile("dpkg-status");
    if (m_status < 0) return false;
  }
  std::vector<std::string> environment = Environment(options.environment);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, m_output, 1);
  posix_spawn_file_actions_adddup2(&actions, m_output, 2);
  if (m_status >= 0) posix_spawn_file_actions_adddup2(&actions, m_status, 3);
  // Kept at their numbers, no longer close-on-exec in the tool.
  {
    const std::lock_guard<std::mutex> lock(g_heldMutex);
    for (int fd : g_held) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  }
  // A session of its own, and the signals as Setup was started with them:
  // those Setup holds while it waits back at their defaults, which the
  // maintainer scripts' shells rely on, and those that came ignored (nohup,
  // a script's background job) still ignored, as exec passes them on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | PassOnSignals(attributes)));
  pid_t pid = 0;
  const bool spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data()) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return false;
  m_pid = pid;
  m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return true;
}

bool PackageRun_t::Wait(int ms) {
  if (m_pid <= 0 || m_ended) return true;
  bool ended = true;
  if (m_pidFd >= 0) {
    pollfd p{m_pidFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, ms);
    ended = ready != 0;
    // Gone, its own descriptors closed: sealed before the reap, which is
    // all a process it left behind may be waiting for before it writes.
    if (ready > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
      BoundOutput();
      SealOutput();
    }
  }
  int status = 0;
  pid_t got = 0;
  if (ended) {
    while ((got = ::waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
  }
  BoundOutput();
  if (got == 0) {
    // Without a process descriptor the end is looked for at the same pace.
    if (m_pidFd < 0) ::poll(nullptr, 0, ms);
    return false;
  }
  m_ended = true;
  m_exitCode = ExitCodeOf(got, m_pid, status);
  // Without a process descriptor, sealed once reaped.
  SealOutput();
  return true;
}

void PackageRun_t::SealOutput() {
  // What a process left behind writes from now on goes nowhere: the status
  // lines not yet taken and the output's end stay to be read.
  Seal(m_output);
  if (m_status >= 0) Seal(m_status);
}

void PackageRun_t::BoundOutput() {
  if (m_output < 0) return;
  const off_t size = SizeOf(m_output);
  if (size - m_outputFrom > kOutputKept + kOutputSlack) m_outputFrom = GiveBack(m_output, m_outputFrom, size - kOutputKept);
}

std::string PackageRun_t::TakeStatus() {
  if (m_status < 0) return {};
  const off_t size = SizeOf(m_status);
  std::string text = ReadAt(m_status, m_statusRead, size);
  m_statusRead += static_cast<off_t>(text.size());
  // What was taken is not read again.
  if (m_statusRead - m_statusFrom > kOutputSlack) m_statusFrom = GiveBack(m_status, m_statusFrom, m_statusRead);
  return text;
}

std::string PackageRun_t::Output(std::size_t limit) const {
  if (m_output < 0) return {};
  const off_t size = SizeOf(m_output);
  const off_t wanted = std::min(static_cast<off_t>(limit), kOutputKept);
  return ReadAt(m_output, std::max({m_outputFrom, size - wanted, off_t{0}}), size);
}

bool PackageSystemLocked(const std::string& adminFolder) {
  for (const char* name : {"lock-frontend", "lock"}) {
    const std::string path = adminFolder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return true;
    }
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
    ::close(fd);
    if (held) return true;
  }
  return false;
}

LockWait_t WaitForPackageLock(const std::string& adminFolder, const std::function<void()>& idle,
                              const std::function<bool()>& stop, int timeoutMs) {
  glo::Clock_t& clock = glo::GetClock();
  const std::int64_t end = clock.TickMilliseconds() + timeoutMs;
  while (PackageSystemLocked(adminFolder)) {
    if (idle) idle();
    if (stop && stop()) return LockWait_t::Stopped;
    const std::int64_t now = clock.TickMilliseconds();
    if (now >= end) return LockWait_t::Held;
    clock.PollUntil(nullptr, 0, std::min(now + 50, end));
  }
  return LockWait_t::Free;
}

bool RunPackageTool(const Argv_t& argv, const std::vector<std::string>& environment,
                    const std::function<void()>& idle, std::string& output, std::uint32_t& exitCode) {
  output.clear();
  PackageRun_t run;
  PackageRun_t::Options_t options;
  options.environment = environment;
  if (!run.Start(argv, options)) return false;
  while (!run.Wait(50)) {
    if (idle) idle();
  }
  output = run.Output();
  exitCode = run.ExitCode();
  return true;
}

}  // namespace setup
