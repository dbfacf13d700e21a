// Starting programs: direct runs with pumped waits, the task sequence with its
// debug texts over a recording service, and the task run as the user.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "CpuTime.h"
#include "Drives.h"
#include "FakeClock.h"
#include "Launch.h"
#include "PackageRun.h"
#include "ProcessStart.h"
#include "Reaped.h"
#include "RecordingTasks.h"
#include "TempDir.h"

using namespace setup;
using setup::test::RecordingTasks_t;

namespace {

class CountingPump_t : public MessagePump_t {
 public:
  int dispatched = 0, pumped = 0, idle = 0;
  std::function<void()> onDispatch;
  void DispatchNonInput() override {
    ++dispatched;
    if (onDispatch) onDispatch();
  }
  bool PumpAll() override {
    ++pumped;
    return true;
  }
  void RepostQuit() override {}
  bool Idle(int count) override {
    ++idle;
    return count < 2;
  }
};

TEST(SetupLaunch, RunProcessWaitsWithPumpingAndReportsTheExitCode) {
  tst::TempDir_t dir;
  const std::string fifo = dir.Path("go").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The program ends only after the wait has dispatched events once.
  int writer = -1;
  CountingPump_t pump;
  pump.onDispatch = [&] {
    if (writer < 0) {
      writer = ::open(fifo.c_str(), O_RDWR);
      ASSERT_EQ(::write(writer, "x\n", 2), 2);
    }
  };
  Launcher_t launcher;
  launcher.pump = &pump;
  std::uint32_t code = 0;
  EXPECT_TRUE(RunProcess(launcher, {"/bin/sh", "-c", "read x < \"$0\"; exit 42", fifo}, true, code));
  EXPECT_EQ(code, 42u);
  EXPECT_GE(pump.dispatched, 1);
  ::close(writer);

  // Not root for another user: even the user's launch runs directly.
  if (::geteuid() != 0) {
    EXPECT_TRUE(RunProgram(launcher, {"/bin/sh", "-c", "exit 4"}, true, code, true));
    EXPECT_EQ(code, 4u);
  }
  code = 77;
  EXPECT_TRUE(RunProcess(launcher, {"/bin/true"}, false, code));
  EXPECT_EQ(code, 77u);  // untouched without a wait
  // No search path, no shell: a bare name or a missing file starts nothing.
  EXPECT_FALSE(RunProcess(launcher, {"true"}, true, code));
  EXPECT_FALSE(RunProcess(launcher, {dir.Path("none").string()}, true, code));
  EXPECT_FALSE(RunProcess(launcher, {}, true, code));
  EXPECT_EQ(code, 77u);
}

// The process id a program started by the test writes into a pipe.
pid_t PidSaid(const std::string& fifo) {
  std::string text;
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  char c = 0;
  while (fd >= 0 && ::read(fd, &c, 1) == 1 && c != '\n') text += c;
  if (fd >= 0) ::close(fd);
  return static_cast<pid_t>(std::stoi(text));
}

// A program nobody waits for, started directly or as the user's task, is
// still collected when it ends: no zombie stays for Setup's run.
TEST(SetupLaunch, ProgramsNobodyWaitsForLeaveNoZombie) {
  tst::TempDir_t dir;
  const std::string fifo = dir.Path("pid").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Argv_t tell{"/bin/sh", "-c", "echo $$ > \"$0\"", fifo};
  Launcher_t launcher;
  std::uint32_t code = 0;
  ASSERT_TRUE(RunProcess(launcher, tell, false, code));
  EXPECT_TRUE(tst::AwaitReaped(PidSaid(fifo)));
  {
    // The program waits on the pipe until the service is gone.
    LinuxTaskService_t tasks;
    launcher.tasks = &tasks;
    ASSERT_TRUE(RunAsUsersTask(launcher, tell, false, code, ::geteuid()));
  }
  EXPECT_TRUE(tst::AwaitReaped(PidSaid(fifo)));
}

TEST(SetupLaunch, PumpWaitingMessagesAtMostEvery500Ms) {
  tst::ScopedFakeClock_t clock;
  CountingPump_t pump;
  static std::int64_t runs = 0;
  clock.Advance(1000000000 * ++runs);  // far past any earlier pump of this process
  PumpWaitingMessages(pump);
  clock.Advance(500);
  const int before = pump.pumped;
  PumpWaitingMessages(pump);
  EXPECT_EQ(pump.pumped, before + 1);
  EXPECT_EQ(pump.idle % 3, 0);  // idle work runs until it reports no more
  clock.Advance(499);
  PumpWaitingMessages(pump);
  EXPECT_EQ(pump.pumped, before + 1);
  clock.Advance(1);
  PumpWaitingMessages(pump);
  EXPECT_EQ(pump.pumped, before + 2);
}

// "Launch {XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
bool IsGuidTaskName(const std::string& name) {
  const std::string shape = "Launch {########-####-4###-####-############}";
  if (name.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '#') {
      if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::islower(static_cast<unsigned char>(name[i])))
        return false;
    } else if (name[i] != shape[i]) {
      return false;
    }
  }
  return std::string("89AB").find(name[27]) != std::string::npos;
}

struct TaskRun {
  RecordingTasks_t tasks;
  std::vector<std::wstring> debug;
  std::vector<int> sleeps;
  std::uint32_t code = 99;
  bool Run(bool wait) {
    Launcher_t launcher;
    launcher.tasks = &tasks;
    launcher.debug = [this](const std::wstring& t) { debug.push_back(t); };
    launcher.sleepMs = [this](int ms) { sleeps.push_back(ms); };
    return RunAsUsersTask(launcher, {"/opt/daviza/zirareroz", "--first", "a b"}, wait, code, 1000);
  }
};

TEST(SetupLaunch, TaskSequenceSplitsPathAndArgumentsAndWaitsOnItsProgram) {
  TaskRun run;
  run.tasks.states = {TaskState_t::Queued, TaskState_t::Queued, TaskState_t::Running};
  EXPECT_TRUE(run.Run(true));
  EXPECT_EQ(run.tasks.calls,
            (std::vector<std::string>{"init", "security", "create", "connect", "root", "new", "triggers", "trigger",
                                      "actions", "action", "exec", "path /opt/daviza/zirareroz",
                                      "args --first a b", "register 1000", "state", "state", "state", "delete",
                                      "uninit", "open"}));
  EXPECT_EQ(run.sleeps, (std::vector<int>{100, 100}));
  EXPECT_EQ(run.debug, (std::vector<std::wstring>{L"\n Success! Task successfully registered. ",
                                                  L"\n Success! Task successfully deleted. "}));
  EXPECT_EQ(run.code, 5u);
  EXPECT_TRUE(IsGuidTaskName(run.tasks.registered)) << run.tasks.registered;
  TaskRun other;
  other.tasks.states = {TaskState_t::Running};
  EXPECT_TRUE(other.Run(false));
  EXPECT_NE(other.tasks.registered, run.tasks.registered);
  EXPECT_EQ(other.code, 99u);
  EXPECT_EQ(other.tasks.calls.back(), "uninit");
}

TEST(SetupLaunch, TaskThatEndsQuicklyStartedOneThatNeverRunsIsRemoved) {
  TaskRun quick;
  quick.tasks.states = {TaskState_t::Ran};
  EXPECT_TRUE(quick.Run(true));
  EXPECT_EQ(quick.code, 5u);

  TaskRun never;
  EXPECT_FALSE(never.Run(true));
  EXPECT_EQ(std::count(never.tasks.calls.begin(), never.tasks.calls.end(), "state"), 50);
  EXPECT_EQ(never.sleeps.size(), 50u);
  EXPECT_EQ(never.debug, (std::vector<std::wstring>{L"\n Success! Task successfully registered. ", L"Task didn't start\n",
                                                    L"\n Success! Task successfully deleted. "}));
  EXPECT_EQ(never.tasks.calls.back(), "uninit");
  EXPECT_EQ(never.code, 99u);
}

TEST(SetupLaunch, TaskStepFailuresReportTheirText) {
  const struct {
    const char* step;
    const wchar_t* text;
  } cases[] = {
      {"init", L"\nCoInitializeEx failed: 80070005"},
      {"security", L"\nCoInitializeSecurity failed: 80070005"},
      {"create", L"Failed to CoCreate an instance of the TaskService class: 80070005"},
      {"connect", L"ITaskService::Connect failed: 80070005"},
      {"root", L"Cannot get Root Folder pointer: 80070005"},
      {"new", L"Failed to CoCreate an instance of the TaskService class: 80070005"},
      {"triggers", L"\nCannot get trigger collection: 80070005"},
      {"trigger", L"\nCannot add registration trigger to the Task 80070005"},
      {"actions", L"\nCannot get Task collection pointer: 80070005"},
      {"action", L"\npActionCollection->Create failed: 80070005"},
      {"exec", L"\npAction->QueryInterface failed: 80070005"},
      {"path /opt/daviza/zirareroz", L"\nCannot set path of executable: 80070005"},
      {"args --first a b", L"\nCannot set arguments of executable: 80070005"},
      {"register 1000", L"\nError saving the Task : 80070005"},
  };
  for (const auto& c : cases) {
    TaskRun run;
    run.tasks.failAt = c.step;
    EXPECT_FALSE(run.Run(true)) << c.step;
    EXPECT_EQ(run.debug, std::vector<std::wstring>{c.text}) << c.step;
    EXPECT_EQ(run.tasks.calls.back(), std::string(c.step) == "init" ? "init" : "uninit") << c.step;
  }
  TaskRun deleting;
  deleting.tasks.states = {TaskState_t::Running};
  deleting.tasks.failAt = "delete";
  EXPECT_TRUE(deleting.Run(false));
  EXPECT_EQ(deleting.debug.back(), L"\nError deleting the Task : 80070005");
}

TEST(SetupLaunch, LinuxTaskRunsTheProgramAsTheUser) {
  tst::TempDir_t dir;
  const std::string out = dir.Path("home.txt").string();
  LinuxTaskService_t tasks;
  Launcher_t launcher;
  launcher.tasks = &tasks;
  std::vector<std::wstring> debug;
  launcher.debug = [&](const std::wstring& t) { debug.push_back(t); };
  std::uint32_t code = 0;
  ASSERT_TRUE(RunAsUsersTask(launcher, {"/bin/sh", "-c", "pwd > \"$0\"; exit 9", out}, true, code, ::geteuid()));
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(tst::ReadFile(out).empty());

  // Another user's identity needs root.
  if (::geteuid() != 0) {
    LinuxTaskService_t other;
    launcher.tasks = &other;
    debug.clear();
    EXPECT_FALSE(RunAsUsersTask(launcher, {"/bin/true"}, true, code, ::geteuid() + 1));
    EXPECT_EQ(debug, std::vector<std::wstring>{L"\nError saving the Task : 1"});
  }
}

// The signals ignored in a program Setup started by each of its ways, by
// the program's own word; failures are told on the error output.
int StartedProgramsIgnore(const std::vector<int>& ignoredAtStart) {
  tst::TempDir_t dir;
  // As while the installation runs: Setup catches the hang-up, interrupt and
  // request to end, unless they came ignored, and ignores a broken pipe.
  struct sigaction caught{}, ignore{};
  caught.sa_handler = [](int) {};
  ignore.sa_handler = SIG_IGN;
  for (int s : {SIGHUP, SIGINT, SIGTERM}) {
    if (!IgnoredAtStart(s)) ::sigaction(s, &caught, nullptr);
  }
  ::sigaction(SIGPIPE, &ignore, nullptr);
  const auto ignored = [&](const std::string& file) {
    const std::string status = tst::ReadFile(dir.Path(file));
    const std::size_t at = status.find("SigIgn:");
    return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + 7), nullptr, 16);
  };
  const auto report = [](const std::string& path) {
    return Argv_t{"/bin/sh", "-c", "cat /proc/$$/status > \"$0\"", path};
  };
  std::uint32_t code = 0;
  std::string output;
  Launcher_t launcher;
  LinuxTaskService_t tasks;
  launcher.tasks = &tasks;
  RunProcess(launcher, report(dir.Path("direct").string()), true, code);
  CaptureProgram(report(dir.Path("captured").string()), output, code);
  RunPackageTool(report(dir.Path("package-tool").string()), {}, {}, output, code);
  RunAsUsersTask(launcher, report(dir.Path("task").string()), true, code, ::geteuid());
  int failures = 0;
  for (const char* way : {"direct", "captured", "package-tool", "task"}) {
    const unsigned long long mask = ignored(way);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
      const bool expected = std::find(ignoredAtStart.begin(), ignoredAtStart.end(), s) != ignoredAtStart.end();
      if (((mask >> (s - 1)) & 1u) == (expected ? 1u : 0u)) continue;
      ++failures;
      std::fprintf(stderr, "%s: signal %d %s\n", way, s, expected ? "not ignored" : "ignored");
    }
  }
  return failures;
}

// A program Setup starts gets the signals as Setup was started with them,
// as exec passes them on: one that came ignored (nohup, a script's
// background job) stays ignored, and those Setup catches or ignores on its
// own while it installs are back at their defaults. Each start in a
// process of its own, started with the dispositions given.
TEST(SetupLaunch, StartedProgramsGetTheSignalsSetupWasStartedWith) {
  const std::vector<int> starts[] = {{}, {SIGHUP}, {SIGINT, SIGQUIT}, {SIGPIPE, SIGTERM}};
  const int passed[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
  for (const std::vector<int>& start : starts) {
    struct sigaction given[5]{};
    for (int i = 0; i < 5; ++i) {
      struct sigaction set{};
      set.sa_handler = std::find(start.begin(), start.end(), passed[i]) != start.end() ? SIG_IGN : SIG_DFL;
      ::sigaction(passed[i], &set, &given[i]);
    }
    SCOPED_TRACE(testing::Message() << start.size());
    ZR_EXPECT_STARTED(StartedProgramsIgnore(start));
    for (int i = 0; i < 5; ++i) ::sigaction(passed[i], &given[i], nullptr);
  }
}

// sudo and pkexec leave the login's XDG_RUNTIME_DIR behind: the user's task
// gets the one of the user's login (/run/user/<uid>, when the user has one),
// never Setup's own.
TEST(SetupLaunch, LinuxTaskGetsTheRuntimeFolderOfTheUsersLogin) {
  ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);  // Setup's own, here the test's
  const unsigned uid = ::geteuid();
  const std::string login = "/run/user/" + std::to_string(uid);
  struct stat st{};
  const bool hasLogin = ::lstat(login.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
                        (st.st_mode & 077) == 0;
  tst::TempDir_t dir;
  const std::string out = dir.Path("runtime.txt").string();
  LinuxTaskService_t tasks;
  Launcher_t launcher;
  launcher.tasks = &tasks;
  std::uint32_t code = 0;
  ASSERT_TRUE(RunAsUsersTask(launcher, {"/bin/sh", "-c", "echo \"${XDG_RUNTIME_DIR-none}\" > \"$0\"", out}, true,
                             code, uid));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(tst::ReadFile(out), (hasLogin ? login : std::string("none")) + "\n");
}

// The environment variables that name the user behind sudo or pkexec, set
// for one test and restored after it.
class InvokingUser_t {
 public:
  explicit InvokingUser_t(const char* sudoUid) {
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
      const char* v = std::getenv(name);
      m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    if (sudoUid) ::setenv("SUDO_UID", sudoUid, 1);
  }
  ~InvokingUser_t() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A launch for the user never runs as root. With nobody behind Setup (root
// without sudo or pkexec, or sudo from root) nothing starts; behind sudo the
// program is the user's task; a user who runs Setup themself starts it
// directly. The user comes from sudo's variables, or from the launcher.
TEST(SetupLaunch, ALaunchForTheUserNeverRunsAsRoot) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    bool onlyAsRoot;
    std::optional<unsigned> user;  // the launcher's; none: the environment's
    const char* sudoUid;           // nullptr: unset
    const char* started;           // "" nothing, "task 4321", "directly"
  } cases[] = {
      {"nobody behind root", false, 0u, nullptr, ""},
      {"behind sudo", false, 4321u, nullptr, "task 4321"},
      {"root login", true, std::nullopt, nullptr, ""},
      {"sudo from root", true, std::nullopt, "0", ""},
      {"sudo from a user", true, std::nullopt, "4321", "task 4321"},
      {"the user themself", false, ::geteuid(), nullptr, root ? "" : "directly"},
  };
  for (const auto& c : cases) {
    if (c.onlyAsRoot && !root) continue;
    InvokingUser_t invoking(c.sudoUid);
    tst::TempDir_t dir;
    const std::string ran = dir.Path("ran").string();
    RecordingTasks_t tasks;
    tasks.states = {TaskState_t::Ran};
    Launcher_t launcher;
    launcher.tasks = &tasks;
    std::vector<std::wstring> debug;
    launcher.debug = [&](const std::wstring& text) { debug.push_back(text); };
    if (c.user) launcher.user = [u = *c.user] { return u; };
    const std::string started = c.started;
    EXPECT_EQ(CanStartForUser(launcher), !started.empty()) << c.name;
    std::uint32_t code = 77;
    EXPECT_EQ(RunProgram(launcher, {"/bin/sh", "-c", "id -u > \"$0\"", ran}, true, code, true), !started.empty())
        << c.name;
    EXPECT_EQ(std::filesystem::exists(ran), started == "directly") << c.name;
    const bool registered =
        std::find(tasks.calls.begin(), tasks.calls.end(), "register 4321") != tasks.calls.end();
    EXPECT_EQ(registered, started == "task 4321") << c.name;
    if (started.empty()) {
      EXPECT_TRUE(tasks.calls.empty()) << c.name;
      EXPECT_EQ(debug, std::vector<std::wstring>{L"Not started: Setup runs as root with nobody behind it\n"}) << c.name;
      EXPECT_EQ(code, 77u) << c.name;
    }
  }
}

TEST(SetupLaunch, ShellOpenRunsTheOpenerAsTheInvokingUser) {
  if (::geteuid() == 0) {
    // Root through sudo: the opener goes through the user's one-off task.
    InvokingUser_t user("4321");
    RecordingTasks_t tasks;
    tasks.states = {TaskState_t::Running};
    Launcher_t launcher;
    launcher.tasks = &tasks;
    std::vector<std::string> told;
    launcher.showPath = [&](const std::string& path) { told.push_back(path); };
    EXPECT_TRUE(ShellOpen("/srv/manual/index.html", &launcher, "/usr/bin/xdg-open"));
    EXPECT_NE(std::find(tasks.calls.begin(), tasks.calls.end(), "path /usr/bin/xdg-open"), tasks.calls.end());
    EXPECT_NE(std::find(tasks.calls.begin(), tasks.calls.end(), "args /srv/manual/index.html"), tasks.calls.end());
    EXPECT_NE(std::find(tasks.calls.begin(), tasks.calls.end(), "register 4321"), tasks.calls.end());
    EXPECT_TRUE(told.empty());
  }
  EXPECT_FALSE(ShellOpen("relative/path", nullptr, "/bin/true"));
  if (::geteuid() == 0) return;
  // Started by the user themself: the opener runs directly, with the path
  // as its one argument.
  InvokingUser_t self(nullptr);
  tst::TempDir_t dir;
  const std::string fifo = dir.Path("opened").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const auto opener = dir.Write("opener", "#!/bin/sh\necho \"$#:$1\" > '" + fifo + "'\n");
  ::chmod(opener.c_str(), 0755);
  RecordingTasks_t unused;
  Launcher_t launcher;
  launcher.tasks = &unused;
  EXPECT_TRUE(ShellOpen("/srv/a b.html", &launcher, opener.string()));
  pollfd p{reader, POLLIN, 0};
  ASSERT_TRUE(tst::AwaitWhileWorking([&](int ms) { return ::poll(&p, 1, ms) == 1; }, tst::ChildrenWork()));
  char buf[32] = {};
  EXPECT_GT(::read(reader, buf, sizeof buf - 1), 0);
  EXPECT_EQ(std::string(buf), "1:/srv/a b.html\n");
  EXPECT_TRUE(unused.calls.empty());
  ::close(reader);
  EXPECT_FALSE(ShellOpen("relative/path", &launcher, opener.string()));
}

// Root with nobody known behind it ("su -", a root login, sudo from root):
// no opener starts, neither as root nor through a task; the path is told.
TEST(SetupLaunch, ShellOpenAsRootWithoutAUserTellsThePath) {
  {
    // The launcher's word that nobody is behind Setup, whoever runs the test.
    RecordingTasks_t tasks;
    Launcher_t launcher;
    launcher.tasks = &tasks;
    launcher.user = [] { return 0u; };
    std::vector<std::string> told;
    launcher.showPath = [&](const std::string& path) { told.push_back(path); };
    EXPECT_FALSE(ShellOpen("/opt/Daviza/Zirareroz/zirareroz.html", &launcher, "/bin/true"));
    EXPECT_EQ(told, std::vector<std::string>{"/opt/Daviza/Zirareroz/zirareroz.html"});
    EXPECT_TRUE(tasks.calls.empty());
  }
  // What follows is Setup's own look at whether it runs as root: a normal
  // user's Setup opens documents as that user, which is no case of this test.
  if (::geteuid() != 0) GTEST_SKIP() << "its second part asks whether the test itself runs as root, and it does not";
  // An opener that starts (false only when nothing was started).
  const std::string opener = "/bin/true";
  for (const char* sudoUid : {static_cast<const char*>(nullptr), "0", ""}) {
    const std::string name = sudoUid ? std::string("SUDO_UID=") + sudoUid : "no SUDO_UID";
    InvokingUser_t root(sudoUid);
    RecordingTasks_t tasks;
    tasks.states = {TaskState_t::Running};
    Launcher_t launcher;
    launcher.tasks = &tasks;
    std::vector<std::string> told;
    launcher.showPath = [&](const std::string& path) { told.push_back(path); };
    EXPECT_FALSE(ShellOpen("/opt/Daviza/Zirareroz/zirareroz.html", &launcher, opener)) << name;
    EXPECT_EQ(told, std::vector<std::string>{"/opt/Daviza/Zirareroz/zirareroz.html"}) << name;
    EXPECT_TRUE(tasks.calls.empty()) << name;
    // Without a launcher's hook, still nothing runs.
    EXPECT_FALSE(ShellOpen("/opt/Daviza/Zirareroz/zirareroz.html", nullptr, opener)) << name;
  }
}

}  // namespace
