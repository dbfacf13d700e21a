// A task service that records every step instead of starting anything, for
// the tests of launches made for the user.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Launch.h"

namespace setup::test {

// Records every step; fails the step named in failAt with code 0x80070005.
class RecordingTasks_t : public TaskService_t {
 public:
  // Compared with the whole recorded text, so a step that carries data is named with it, as in
  // "register 1000" or "path /x".
  std::string failAt;
  // Handed out from the front by State; the last one stays and repeats.
  std::vector<TaskState_t> states;
  std::vector<std::string> calls;
  std::uint32_t exitCode = 5;

  // The step is recorded before it is compared, so a failing step still appears in calls.
  std::uint32_t Step(const std::string& step) {
    calls.push_back(step);
    return step == failAt ? 0x80070005u : 0;
  }
  std::uint32_t Initialize() override { return Step("init"); }
  std::uint32_t InitializeSecurity() override { return Step("security"); }
  std::uint32_t Create() override { return Step("create"); }
  std::uint32_t Connect() override { return Step("connect"); }
  std::uint32_t RootFolder() override { return Step("root"); }
  std::uint32_t NewTask() override { return Step("new"); }
  std::uint32_t TriggerCollection() override { return Step("triggers"); }
  std::uint32_t CreateRegistrationTrigger() override { return Step("trigger"); }
  std::uint32_t ActionCollection() override { return Step("actions"); }
  std::uint32_t CreateAction() override { return Step("action"); }
  std::uint32_t QueryExecAction() override { return Step("exec"); }
  std::uint32_t SetPath(const std::string& path) override { return Step("path " + path); }
  // Arguments are joined by single blanks: {"-a", "b c"} is recorded as "args -a b c", so the
  // bounds between them are lost.
  std::uint32_t SetArguments(const Argv_t& args) override {
    std::string all = "args";
    for (const auto& a : args) all += " " + a;
    return Step(all);
  }
  // The name is kept even when this step fails, and calls shows only the uid. State and DeleteTask
  // check their name against the one kept here.
  std::uint32_t Register(const std::string& name, unsigned uid) override {
    registered = name;
    return Step("register " + std::to_string(uid));
  }
  // With states {A, B} the calls return A, B, B and so on, so a polling caller never runs out.
  TaskState_t State(const std::string& name) override {
    EXPECT_EQ(name, registered);
    calls.push_back("state");
    if (states.empty()) return TaskState_t::Queued;
    const TaskState_t s = states.front();
    if (states.size() > 1) states.erase(states.begin());
    return s;
  }
  std::uint32_t DeleteTask(const std::string& name) override {
    EXPECT_EQ(name, registered);
    return Step("delete");
  }
  void Uninitialize() override { calls.push_back("uninit"); }
  // The write end is closed at once, so a reader of the returned end meets end of file, as if the
  // process had ended. The caller owns the descriptor and gives it back through CloseProcess.
  int OpenProcess(const std::string&) override {
    calls.push_back("open");
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::close(fds[1]);
    return fds[0];
  }
  bool ExitCode(const std::string&, std::uint32_t& code) override {
    code = exitCode;
    return true;
  }
  void CloseProcess(int handle) override { ::close(handle); }
  std::string registered;
};

}  // namespace setup::test
