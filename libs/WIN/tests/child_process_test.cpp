// Starting programs: what a started program gets of this one (the start's
// soft limit of open files, signal dispositions and mask, no descriptor
// beyond the standard three and those given), a start that fails told at
// once, and programs nobody waits for collected once they end.
#include "CpuTime.h"
#include "ProcessStart.h"
#include "Reaped.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "WIN_ChildProcess.h"
#include "WIN_ProcessStart.h"
#include "WIN_ProcessStartTesting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the probe wrote about itself.
struct Probe_t {
  std::uint64_t soft = 0;
  std::uint64_t ignored = 0;
  std::uint64_t blocked = 0;
  std::string fds;
  std::vector<std::string> stdio;
  std::vector<std::string> args;
  std::string env;

  bool Ignores(int sig) const { return (ignored >> (sig - 1)) & 1; }
  bool Blocks(int sig) const { return (blocked >> (sig - 1)) & 1; }
};

Probe_t ReadProbe(const std::filesystem::path& path) {
  Probe_t probe;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "soft") probe.soft = std::stoull(value);
    if (key == "ignored") probe.ignored = std::stoull(value, nullptr, 16);
    if (key == "blocked") probe.blocked = std::stoull(value, nullptr, 16);
    if (key == "fds") probe.fds = value;
    if (key == "stdio") probe.stdio.push_back(value);
    if (key == "arg") probe.args.push_back(value);
    if (key == "env") probe.env = value;
  }
  return probe;
}

win::SpawnRequest_t ProbeRequest(const std::filesystem::path& out) {
  win::SpawnRequest_t request;
  request.program = WIN_SPAWN_PROBE;
  request.arguments = {"probe", out.string()};
  request.stdio = {win::kNullStdio, win::kNullStdio, win::kNullStdio};
  return request;
}

// Starts the probe, waits for its end and returns what it wrote.
Probe_t RunProbe(const win::SpawnRequest_t& request, int* exitStatus = nullptr) {
  pid_t pid = 0;
  const int error = win::Spawn(request, pid);
  EXPECT_EQ(error, 0) << std::strerror(error);
  int status = -1;
  if (error == 0) {
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  }
  if (exitStatus != nullptr) *exitStatus = status;
  return ReadProbe(request.arguments[1]);
}

void Handler(int) {}

// What the program does to itself after its start, before it starts the probe.
enum class Change_t { kNothing, kRaiseLimit, kLowerLimit, kHandle, kIgnore, kDefault, kBlock, kUnblock };

// The soft limit of open files the test program is started at: a
// desktop's, below the hard one, or the hard one itself.
enum class StartLimit_t { kDesktop, kHard };

struct Shape_t {
  const char* what;
  StartLimit_t startLimit;
  int sig;            // the signal the shape is about, if any
  bool ignoredAtStart;
  bool blockedAtStart;
  Change_t change;
  // What the probe must find: its soft limit (0: the desktop's, -1: this
  // process's then), and the signal ignored, blocked.
  long childSoft;
  bool childIgnores;
  bool childBlocks;
};

// In the test program started in the shape: the change, then the probe.
int ChangeAndStartProbe(const Shape_t& shape) {
  const tst::TempDir_t dir;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  switch (shape.change) {
    case Change_t::kNothing: break;
    case Change_t::kRaiseLimit: win::RaiseDescriptorLimit(); break;
    case Change_t::kLowerLimit: {
      rlimit lowered = limit;
      lowered.rlim_cur = limit.rlim_cur - 100;
      ::setrlimit(RLIMIT_NOFILE, &lowered);
      break;
    }
    case Change_t::kHandle: ::signal(shape.sig, Handler); break;
    case Change_t::kIgnore: ::signal(shape.sig, SIG_IGN); break;
    case Change_t::kDefault: ::signal(shape.sig, SIG_DFL); break;
    case Change_t::kBlock:
    case Change_t::kUnblock: {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, shape.sig);
      ::pthread_sigmask(shape.change == Change_t::kBlock ? SIG_BLOCK : SIG_UNBLOCK, &one, nullptr);
      break;
    }
  }
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  const Probe_t probe = RunProbe(ProbeRequest(dir.Path("probe")));
  const std::uint64_t soft = shape.childSoft == 0    ? tst::StartShape_t::DesktopSoftLimit()
                             : shape.childSoft == -1 ? now.rlim_cur
                                                     : static_cast<std::uint64_t>(shape.childSoft);
  std::fprintf(stderr, "%s: the probe's soft limit %llu, this process's %llu, %s\n", shape.what,
               static_cast<unsigned long long>(probe.soft), static_cast<unsigned long long>(now.rlim_cur),
               shape.sig != 0 ? strsignal(shape.sig) : "");
  int failures = tst::Check(probe.soft == soft, "the probe's soft limit");
  if (shape.sig != 0) {
    failures += tst::Check(probe.Ignores(shape.sig) == shape.childIgnores, "the probe ignores the signal or not");
    failures += tst::Check(probe.Blocks(shape.sig) == shape.childBlocks, "the probe blocks the signal or not");
  }
  return failures;
}

// A program gives the programs it starts what it found at its start: the
// soft limit of open files where it raised it (they may wait with select(),
// which takes no descriptor above 1,023), each signal ignored that was
// ignored then and no other, and the signal mask. Each shape is a start of
// its own: the test program run anew.
TEST(Spawn, AStartedProgramGetsWhatThisOneFoundAtItsStart) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 128) GTEST_SKIP() << "a hard limit of open files too low to raise from";
  using enum StartLimit_t;
  const Shape_t shapes[] = {
      {"a desktop's soft limit, raised", kDesktop, 0, false, false, Change_t::kRaiseLimit, 0, false, false},
      {"a desktop's soft limit, kept", kDesktop, 0, false, false, Change_t::kNothing, 0, false, false},
      {"a soft limit lowered, never raised", kDesktop, 0, false, false, Change_t::kLowerLimit, -1, false, false},
      {"started at the hard limit, raised", kHard, 0, false, false, Change_t::kRaiseLimit, -1, false, false},
      {"ignored at the start (nohup), then handled", kDesktop, SIGHUP, true, false, Change_t::kHandle, 0, true, false},
      {"ignored at the start, then set to default", kDesktop, SIGINT, true, false, Change_t::kDefault, 0, true, false},
      {"ignored at the start and kept so", kDesktop, SIGQUIT, true, false, Change_t::kNothing, 0, true, false},
      {"ignored by the program", kDesktop, SIGPIPE, false, false, Change_t::kIgnore, 0, false, false},
      {"handled by the program", kDesktop, SIGTERM, false, false, Change_t::kHandle, 0, false, false},
      {"blocked by the program's thread", kDesktop, SIGUSR1, false, false, Change_t::kBlock, 0, false, false},
      {"blocked at the start, then let through", kDesktop, SIGUSR2, false, true, Change_t::kUnblock, 0, false, true},
  };
  for (const Shape_t& shape : shapes) {
    SCOPED_TRACE(shape.what);
    tst::StartShape_t start;
    // Whatever limit the runner was started at.
    start.SoftLimit(shape.startLimit == kDesktop ? tst::StartShape_t::DesktopSoftLimit() : limit.rlim_max);
    if (shape.ignoredAtStart) {
      start.Ignoring(shape.sig);
    } else if (shape.sig != 0) {
      start.Defaulting(shape.sig);
    }
    if (shape.blockedAtStart) start.Blocking(shape.sig);
    ZR_EXPECT_STARTED(ChangeAndStartProbe(shape));
  }
}

// The standard three are /dev/null, a descriptor given (the same one twice
// too), or this process's own; with the arguments and the environment
// given, or this process's.
TEST(Spawn, StandardDescriptorsArgumentsAndEnvironmentAreTheOnesGiven) {
  const tst::TempDir_t dir;
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const std::string pipeName = [&] {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(pipe[1]);
    return std::string(target, static_cast<std::size_t>(::readlink(link.c_str(), target, sizeof target)));
  }();
  const auto own = [](int fd) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n < 0 ? std::string("closed") : std::string(target, static_cast<std::size_t>(n));
  };
  const struct {
    const char* what;
    std::array<int, 3> stdio;
    std::vector<std::string> stdioSeen;
    std::string piped;  // what the pipe gets
  } cases[] = {
      {"all to /dev/null", {win::kNullStdio, win::kNullStdio, win::kNullStdio}, {"/dev/null", "/dev/null", "/dev/null"}, ""},
      {"output and errors to one pipe", {win::kNullStdio, pipe[1], pipe[1]}, {"/dev/null", pipeName, pipeName}, "outerr"},
      {"errors to the pipe", {win::kInheritStdio, win::kNullStdio, pipe[1]}, {own(0), "/dev/null", pipeName}, "err"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    win::SpawnRequest_t request = ProbeRequest(dir.Path("probe"));
    request.stdio = c.stdio;
    int status = -1;
    const Probe_t probe = RunProbe(request, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(probe.stdio, c.stdioSeen);
    std::string piped(16, '\0');
    const int flags = ::fcntl(pipe[0], F_GETFL);
    ::fcntl(pipe[0], F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = ::read(pipe[0], piped.data(), piped.size());
    ::fcntl(pipe[0], F_SETFL, flags);
    EXPECT_EQ(piped.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), c.piped);
  }
  ::close(pipe[0]);
  ::close(pipe[1]);

  win::SpawnRequest_t request = ProbeRequest(dir.Path("probe"));
  request.arguments.insert(request.arguments.end(), {"two words", "", "*"});
  {
    const tst::ScopedEnv_t mine("ZR_PROBE", "this process's");
    EXPECT_EQ(RunProbe(request).env, "this process's");
    request.environment = std::vector<std::string>{"ZR_PROBE=given"};
    const Probe_t probe = RunProbe(request);
    EXPECT_EQ(probe.env, "given");
    EXPECT_EQ(probe.args, (std::vector<std::string>{"two words", "", "*"}));
  }
}

// Descriptors this process opened without close-on-exec (files made with
// mkstemp, a log opened for appending, a library's own) stay out of the
// started program; one given to keep is there at its number.
TEST(Spawn, NoDescriptorOfThisProcessReachesTheProgramBeyondThoseGiven) {
  const tst::TempDir_t dir;
  const int plain = ::open("/dev/null", O_RDONLY);
  const int high = ::fcntl(plain, F_DUPFD, 700);
  const int closing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 3);
  ASSERT_GE(high, 700);
  win::SpawnRequest_t request = ProbeRequest(dir.Path("probe"));
  EXPECT_EQ(RunProbe(request).fds, "0 1 2");
  request.keep = {closing};
  EXPECT_EQ(RunProbe(request).fds, "0 1 2 " + std::to_string(closing));
  ::close(plain);
  ::close(high);
  ::close(closing);
}

// A program that cannot be started is told at once, with the error number
// of its exec, as posix_spawn tells it; nothing of it stays behind. A name
// looked for on PATH passes over folders where it is not, or may not be run.
TEST(Spawn, AProgramThatCannotStartIsToldAtOnce) {
  const tst::TempDir_t dir;
  dir.Write("plain/tool", "#!/bin/sh\nexit 0\n");
  dir.Write("runs/tool", "#!/bin/sh\nexit 7\n");
  std::filesystem::permissions(dir.Path("runs/tool"), std::filesystem::perms::owner_all);
  dir.Write("garbage/tool", "just words, no program\n");
  std::filesystem::permissions(dir.Path("garbage/tool"), std::filesystem::perms::owner_all);
  const std::string plain = dir.Path("plain").string(), runs = dir.Path("runs").string();
  const struct {
    const char* what;
    std::string program;
    bool search;
    std::string path;
    int error;
    int exitCode;
  } cases[] = {
      {"no such file", dir.Path("missing").string(), false, "", ENOENT, 0},
      {"a folder", plain, false, "", EACCES, 0},
      {"a file that may not be run", dir.Path("plain/tool").string(), false, "", EACCES, 0},
      {"no program in the file", dir.Path("garbage/tool").string(), false, "", ENOEXEC, 0},
      {"in a missing folder", dir.Path("missing/tool").string(), false, "", ENOENT, 0},
      {"not on PATH", "tool", true, dir.Path("missing").string() + ":" + dir.Path("none").string(), ENOENT, 0},
      {"on PATH where it may not be run", "tool", true, plain, EACCES, 0},
      {"on PATH after a folder where it may not be run", "tool", true, plain + ":" + runs, 0, 7},
      {"on PATH first", "tool", true, runs + ":" + plain, 0, 7},
      {"a path, not looked for", "runs/tool", true, plain, ENOENT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tst::ScopedEnv_t path("PATH", c.path.c_str());
    win::SpawnRequest_t request;
    request.program = c.program;
    request.searchPath = c.search;
    request.arguments = {"tool"};
    pid_t pid = -1;
    EXPECT_EQ(win::Spawn(request, pid), c.error);
    if (c.error != 0) {
      EXPECT_EQ(pid, 0);
      continue;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status;
  }
}

// A start that fails collects its child: none is left for the caller, who
// only has an error number, to wait for. In a process of its own, where no
// other child can be.
TEST(Spawn, AFailedStartLeavesNoChild) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    win::SpawnRequest_t request;
    request.program = "/nonexistent/tool";
    request.arguments = {"tool"};
    pid_t pid = 0;
    const bool told = win::Spawn(request, pid) == ENOENT;
    int status = 0;
    ::_exit(told && ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Programs started from several threads at once, beside threads that
// allocate and open descriptors without close-on-exec all the while: each
// start tells its own outcome at the exec, while its program still runs,
// and no program gets a descriptor of another start or of another thread,
// nor the soft limit raised meanwhile.
TEST(Spawn, ProgramsStartFromManyThreadsAtOnce) {
  const tst::TempDir_t dir;
  win::RaiseDescriptorLimit();
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i) {
    busy.emplace_back([&stop] {
      while (!stop) {
        const int fd = ::open("/dev/null", O_RDONLY);
        std::vector<char> bytes(1 + static_cast<std::size_t>(fd) * 97 % 4096);
        ::close(fd);
      }
    });
  }
  constexpr int kStarters = 4, kEach = 3;
  struct Start_t {
    bool fails = false;
    int error = -1;
    pid_t pid = 0;
    int input = -1;  // the program reads it to its end
    std::filesystem::path out;
  };
  std::vector<Start_t> starts(kStarters * kEach);
  std::vector<std::thread> starters;
  for (int t = 0; t < kStarters; ++t) {
    starters.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        Start_t& start = starts[static_cast<std::size_t>(t * kEach + k)];
        start.fails = (t + k) % 3 == 0;
        start.out = dir.Path("probe" + std::to_string(t * kEach + k));
        win::SpawnRequest_t request = ProbeRequest(start.out);
        if (start.fails) request.program = dir.Path("missing").string();
        request.arguments.push_back("--wait");
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) continue;
        request.stdio[0] = input[0];
        start.error = win::Spawn(request, start.pid);
        ::close(input[0]);
        start.input = input[1];
      }
    });
  }
  for (std::thread& starter : starters) starter.join();
  stop = true;
  for (std::thread& thread : busy) thread.join();
  for (const Start_t& start : starts) {
    SCOPED_TRACE(start.out.filename().string());
    EXPECT_EQ(start.error, start.fails ? ENOENT : 0);
    int status = 0;
    if (start.error == 0) {
      EXPECT_EQ(::waitpid(start.pid, &status, WNOHANG), 0) << "still runs";
    }
    ::close(start.input);
  }
  for (const Start_t& start : starts) {
    if (start.error != 0) continue;
    SCOPED_TRACE(start.out.filename().string());
    int status = -1;
    ASSERT_EQ(::waitpid(start.pid, &status, 0), start.pid);
    EXPECT_EQ(status, 0);
    const Probe_t probe = ReadProbe(start.out);
    EXPECT_EQ(probe.fds, "0 1 2");
    EXPECT_EQ(probe.soft, win::StartDescriptorLimit());
  }
}

// A program killed with its helpers running: the helper that must end
// with it (a converter) ends at once; one the user goes on with runs on.
// The program here is a process of its own that starts both and waits.
TEST(Spawn, AHelperEndsWithTheProgramThatStartedItAndOthersRunOn) {
  int pids[2];
  ASSERT_EQ(::pipe2(pids, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    pid_t started[2] = {0, 0};
    for (const bool ends : {true, false}) {
      win::SpawnRequest_t request;
      request.program = "/bin/sleep";
      request.arguments = {"sleep", "600"};
      request.stdio = {win::kNullStdio, win::kNullStdio, win::kNullStdio};
      request.endsWithStarter = ends;
      if (win::Spawn(request, started[ends ? 0 : 1]) != 0) ::_exit(1);
    }
    if (::write(pids[1], started, sizeof started) != static_cast<ssize_t>(sizeof started)) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(pids[1]);
  pid_t started[2] = {0, 0};
  const bool read = ::read(pids[0], started, sizeof started) == static_cast<ssize_t>(sizeof started);
  ::close(pids[0]);
  int handles[2] = {-1, -1};
  for (int i = 0; read && i < 2; ++i) handles[i] = static_cast<int>(::syscall(SYS_pidfd_open, started[i], 0));
  ::kill(program, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(read) << "the program started no helpers";
  ASSERT_GE(handles[0], 0);
  ASSERT_GE(handles[1], 0);
  pollfd helper{handles[0], POLLIN, 0};
  EXPECT_TRUE(tst::AwaitWhileWorking([&](int ms) { return ::poll(&helper, 1, ms) == 1; }, tst::ChildrenWork()))
      << "the helper outlived the program";
  pollfd other{handles[1], POLLIN, 0};
  EXPECT_EQ(::poll(&other, 1, 0), 0) << "a program the user goes on with ended with it";
  for (const int handle : handles) {
    ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
    ::close(handle);
  }
}

TEST(ChildProcess, AProgramNobodyWaitsForLeavesNoZombie) {
  win::SpawnRequest_t request;
  request.program = "/bin/true";
  request.arguments = {"true"};
  pid_t pid = 0;
  ASSERT_EQ(win::Spawn(request, pid), 0);
  win::ReapWhenEnded(pid);
  EXPECT_TRUE(tst::AwaitReaped(pid));
  win::ReapWhenEnded(0);  // nothing started: nothing to wait for
}

}  // namespace
