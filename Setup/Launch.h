// Starting other programs. A program is an argument vector whose first entry
// is an absolute path; no shell and no search path take part. The installed
// program is started as the invoking user through a one-off task, waited on
// by its process id, while the interface keeps drawing and drops input.
#pragma once

#include <spawn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "WIN_ProcessStart.h"

namespace setup {

using Argv_t = std::vector<std::string>;

// The user-interface thread's event queue.
class MessagePump_t {
 public:
  virtual ~MessagePump_t() = default;
  // Handles waiting events except keyboard and mouse input, which is dropped.
  virtual void DispatchNonInput() = 0;
  // Handles every waiting event; false when a quit request was among them.
  virtual bool PumpAll() = 0;
  virtual void RepostQuit() = 0;
  // Idle work with counts 0, 1, 2, ...; false when there is no more.
  virtual bool Idle(int count) = 0;
};

enum class TaskState_t { Unknown, Queued, Running, Ran };

// A one-off task that starts a program under the invoking user. Each step
// answers 0 or a failure code, reported in hexadecimal.
class TaskService_t {
 public:
  virtual ~TaskService_t() = default;
  virtual std::uint32_t Initialize() = 0;
  virtual std::uint32_t InitializeSecurity() = 0;
  virtual std::uint32_t Create() = 0;
  virtual std::uint32_t Connect() = 0;
  virtual std::uint32_t RootFolder() = 0;
  virtual std::uint32_t NewTask() = 0;
  virtual std::uint32_t TriggerCollection() = 0;
  virtual std::uint32_t CreateRegistrationTrigger() = 0;
  virtual std::uint32_t ActionCollection() = 0;
  virtual std::uint32_t CreateAction() = 0;
  virtual std::uint32_t QueryExecAction() = 0;
  virtual std::uint32_t SetPath(const std::string& path) = 0;
  virtual std::uint32_t SetArguments(const Argv_t& arguments) = 0;
  // Registration starts the program as the user uid.
  virtual std::uint32_t Register(const std::string& name, unsigned uid) = 0;
  virtual TaskState_t State(const std::string& name) = 0;
  virtual std::uint32_t DeleteTask(const std::string& name) = 0;
  virtual void Uninitialize() = 0;
  // A waitable handle (readable at the end) of the task's program; -1 when none.
  virtual int OpenProcess(const std::string& name) = 0;
  virtual bool ExitCode(const std::string& name, std::uint32_t& code) = 0;
  virtual void CloseProcess(int handle) = 0;
};

// Forks the program under the user's ids, groups and home.
class LinuxTaskService_t : public TaskService_t {
 public:
  ~LinuxTaskService_t() override;
  std::uint32_t Initialize() override { return 0; }
  std::uint32_t InitializeSecurity() override { return 0; }
  std::uint32_t Create() override { return 0; }
  std::uint32_t Connect() override { return 0; }
  std::uint32_t RootFolder() override { return 0; }
  std::uint32_t NewTask() override;
  std::uint32_t TriggerCollection() override { return 0; }
  std::uint32_t CreateRegistrationTrigger() override { return 0; }
  std::uint32_t ActionCollection() override { return 0; }
  std::uint32_t CreateAction() override { return 0; }
  std::uint32_t QueryExecAction() override { return 0; }
  std::uint32_t SetPath(const std::string& path) override;
  std::uint32_t SetArguments(const Argv_t& arguments) override;
  std::uint32_t Register(const std::string& name, unsigned uid) override;
  TaskState_t State(const std::string& name) override;
  std::uint32_t DeleteTask(const std::string& name) override;
  void Uninitialize() override {}
  int OpenProcess(const std::string& name) override;
  bool ExitCode(const std::string& name, std::uint32_t& code) override;
  void CloseProcess(int handle) override;

 private:
  void Reap();
  std::string m_path;
  Argv_t m_arguments;
  std::string m_name;
  int m_pid = -1;
  bool m_reaped = false;
  bool m_execFailed = false;
  int m_status = 0;
};

struct Launcher_t {
  MessagePump_t* pump = nullptr;    // none: waits without dispatching
  TaskService_t* tasks = nullptr;   // none: the system's
  std::function<void(const std::wstring&)> debug;  // the debug log
  std::function<void(int)> sleepMs;                // between task polls
  // A document that no opener may show for the user: its path is told.
  std::function<void(const std::string&)> showPath;
  // The user programs started for the user run as; none: the one behind
  // sudo or pkexec when Setup runs as root, else Setup's own. 0 is root:
  // nobody behind Setup.
  std::function<unsigned()> user;
};

inline constexpr std::uint32_t kExitNotStarted = 0xFFFFFFFFu;

// Whether the signal was ignored when Setup started (nohup, a background
// job of a script), as recorded before any constructor of Setup's ran:
// whoever started Setup asked for that, so it stays ignored, for Setup and
// for the programs Setup starts.
using win::IgnoredAtStart;
// Sets a program's start to give it the signal dispositions Setup was
// started with, as exec passes them on: a hang-up, interrupt, quit, request
// to end or broken pipe that came ignored stays ignored, and those Setup
// catches or ignores on its own (SIGPIPE while it installs) are back at
// their defaults. The flag to add to the start's flags.
short PassOnSignals(posix_spawnattr_t& attributes);

// The installers run directly. A launch for the user runs directly as the
// user Setup runs as, through the task as another user, and never as root:
// with nobody behind Setup it starts nothing and is false.
bool RunProgram(Launcher_t& launcher, const Argv_t& argv, bool wait, std::uint32_t& exitCode, bool forUser = false);
// The user a launch for the user runs as.
unsigned UserToStartFor(const Launcher_t& launcher);
// Whether a launch for the user has a user other than root to run as: false
// when Setup runs as root with nobody behind it (a root login, "su -", sudo
// from root).
bool CanStartForUser(const Launcher_t& launcher);
bool RunProcess(Launcher_t& launcher, const Argv_t& argv, bool wait, std::uint32_t& exitCode);
bool RunAsUsersTask(Launcher_t& launcher, const Argv_t& argv, bool wait, std::uint32_t& exitCode, unsigned uid);
// Runs a short system query to its end and keeps what it wrote to its
// output (at most limit bytes); its error output is dropped.
bool CaptureProgram(const Argv_t& argv, std::string& output, std::uint32_t& exitCode,
                    std::size_t limit = 65536);
// Waits until the handle is readable, dispatching non-input events meanwhile.
bool WaitWithMessages(int handle, MessagePump_t* pump);
// At most once per 500 ms by the clock: all waiting events, then idle work.
void PumpWaitingMessages(MessagePump_t& pump);
// A new task name: "Launch " and a random identifier.
std::string NewTaskName();

}  // namespace setup
