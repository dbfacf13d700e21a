// What the log's tests share: the fixture's names, the probe that reports
// from a process of its own, and readers of what a log holds.
#pragma once

#include "CpuTime.h"
#include "ERR_FatalDialog.h"
#include "ERR_LogFile.h"
#include "ERR_LogFileTesting.h"
#include "FileSizeLimit.h"
#include "GLO_StringConv.h"
#include "HeapPeak.h"
#include "PartialCopyNames.h"
#include "ScopedEnv.h"
#include "ScriptedServices.h"
#include "WIN_SiblingTempFileTesting.h"
#include "WIN_Error.h"
#include "WriteStages.h"
#include "XML_Bounds.h"
#include "err_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using errtest::ReportTest;

inline std::string Fixture(const std::string& name) { return tst::ReadFile(fs::path(ERR_FIXTURES) / name); }

using errtest::FileNames;
using errtest::FilesBesideTheLog;

inline std::vector<std::uint16_t> LinesIn(const fs::path& file);
inline std::string ProbeCatalogue(const tst::TempDir_t& dir);
inline pid_t StartProbe(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr);
inline int ExitOf(pid_t pid);
inline std::pair<int, std::string> ProbeIn(const fs::path& runtime, std::vector<std::string> args, rusage* used = nullptr);

// The report shown and closed, and its log written.
inline void ThrowAndReport() {
  try {
    throw glo::Exception_t("libs/XYZ/XYZ_Thrower.cpp", 42, std::wstring(L"Something went wrong"), "9");
  } catch (const glo::Exception_t& e) {
    err::FatalDialog_t report(e);
  }
  err::FinishLogWrites();
}

// A non-fatal report from the window's thread, and its log written: the
// report itself returns before that.
inline void ReportNonFatal(const glo::Exception_t& error) {
  err::NonFatalError_t report(error);
  err::FinishLogWrites();
}

// The wait for a log another holds, shortened or watched, for one test.
class LogWait_t {
 public:
  LogWait_t(std::chrono::milliseconds most, std::function<void()> onWait) {
    err::SetLogWaitForTests(most, std::move(onWait));
  }
  ~LogWait_t() { err::SetLogWaitForTests(std::chrono::milliseconds(0), {}); }
  LogWait_t(const LogWait_t&) = delete;
  LogWait_t& operator=(const LogWait_t&) = delete;
};

// The lines of the errors a log file holds, in order.
inline std::vector<std::uint16_t> LinesIn(const fs::path& file) {
  const xml::WildcardPtr_t root = errtest::ReadLog(tst::ReadFile(file));
  std::vector<std::uint16_t> lines;
  for (const ae1::Error_t& e : root.As<ae1::ErrorReport_t>().Error) {
    lines.push_back(e.Exception.SourceCodeLocation.SourceFileLine.Get());
  }
  return lines;
}

using errtest::OwnForm_t;
using errtest::WithCrLf;

inline OwnForm_t OwnForm() {
  const std::optional<errtest::OwnForm_t> form = errtest::MakeOwnForm();
  EXPECT_TRUE(form.has_value()) << "a first report's log is not in the program's form";
  return form.value_or(OwnForm_t{});
}

// The errors of each source file that a log holds after what it held
// before (its first bytes, kept), each file's in order.
inline std::map<std::wstring, std::vector<std::uint16_t>> ErrorsAdded(const std::string& start, std::size_t kept) {
  const std::string written = tst::ReadFile(err::GetLogFilePath());
  const xml::WildcardPtr_t root = errtest::ReadLog(kept == 0 ? written : start + written.substr(kept));
  std::map<std::wstring, std::vector<std::uint16_t>> lines;
  if (!root.Is<ae1::ErrorReport_t>()) {
    ADD_FAILURE() << "not a log";
    return lines;
  }
  for (const ae1::Error_t& e : root.As<ae1::ErrorReport_t>().Error) {
    const ae1::SourceCodeLocation_t& at = e.Exception.SourceCodeLocation;
    lines[at.SourceFileName.Get()].push_back(at.SourceFileLine.Get());
  }
  return lines;
}

// What reporters at once must leave: each one's errors, 0 to each - 1.
inline std::map<std::wstring, std::vector<std::uint16_t>> EachOnce(const std::vector<std::wstring>& names, int each) {
  std::vector<std::uint16_t> lines(static_cast<std::size_t>(each));
  std::iota(lines.begin(), lines.end(), std::uint16_t{0});
  std::map<std::wstring, std::vector<std::uint16_t>> expected;
  for (const std::wstring& name : names) expected[name] = lines;
  return expected;
}

// The path of a build information file the probe reads.
inline std::string ProbeCatalogue(const tst::TempDir_t& dir) {
  errtest::MakeBuildInfo(dir, "Internal");
  return (dir.Path() / "version-Internal-006-A2173-00.cat").string();
}

inline pid_t StartProbe(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
  args.insert(args.begin(), ERR_REPORT_PROBE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, ERR_REPORT_PROBE, actions, nullptr, argv.data(), environ), 0);
  return pid;
}

inline int ExitOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A probe that tells on its output when it has reported, and goes on once
// it is let go through its input.
class TalkingProbe_t {
 public:
  explicit TalkingProbe_t(std::vector<std::string> args) {
    int out[2];
    int in[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    m_pid = StartProbe(std::move(args), &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    m_out = win::Handle_t(out[0]);
    m_in = win::Handle_t(in[1]);
  }
  ~TalkingProbe_t() {
    if (m_pid > 0) Exit();
  }
  TalkingProbe_t(const TalkingProbe_t&) = delete;
  TalkingProbe_t& operator=(const TalkingProbe_t&) = delete;

  bool Reported() {
    char line[9] = {};
    return ::read(m_out.Get(), line, sizeof line) == static_cast<ssize_t>(sizeof line);
  }
  bool Go() { return ::write(m_in.Get(), "g", 1) == 1; }
  pid_t Pid() const { return m_pid; }
  // Its input and output closed, how it ended.
  int Exit() {
    m_in.Close();
    m_out.Close();
    const int status = ExitOf(m_pid);
    m_pid = 0;
    return status;
  }

 private:
  pid_t m_pid = 0;
  win::Handle_t m_out;
  win::Handle_t m_in;
};

// A probe run with its temporary folder in the given one (none: this
// process's): how it ended, and what it wrote; used, where given, hears
// what it spent.
inline std::pair<int, std::string> ProbeIn(const fs::path& runtime, std::vector<std::string> args, rusage* used) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (runtime.empty() || !std::string_view(*e).starts_with("XDG_RUNTIME_DIR=")) env.emplace_back(*e);
  }
  if (!runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), ERR_REPORT_PROBE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, ERR_REPORT_PROBE, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string written;
  char buffer[512];
  for (ssize_t n = 0; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    written.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!used) return {ExitOf(pid), written};
  int status = 0;
  if (::wait4(pid, &status, 0, used) != pid) return {-1, written};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), written};
}

}  // namespace
