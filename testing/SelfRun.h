// This test program started once more, on the tests a filter names, in a
// child that a test waits for: with nothing to read and all it says (both
// streams) in one file, for the test to show.
#pragma once

#include "ScopedEnv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace tst {

// What posix_spawn returns; child is the child's id once it started.
// attributes: the signals and process group a test wants the child in.
inline int StartThisProgram(pid_t& child, const std::string& filter, Environment_t& environment,
                            const std::string& out, const posix_spawnattr_t* attributes = nullptr) {
  // This very program, even where a build has put another at its name since.
  std::string self = "/proc/self/exe";
  std::string filterArgument = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArgument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, attributes, argv, environment.Get());
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

}  // namespace tst
