// Tests on a desktop of several screens. A Qt application takes its screens
// once, as it starts, so such tests run in a child of the test program, on
// Qt's offscreen platform configured with the screens given (a JSON file,
// which the offscreen platform reads since Qt 6.4). The child's tests skip
// themselves in any other run.
#pragma once

#include "ScopedEnv.h"
#include "SelfRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tst {

struct Screen_t {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // The desktop's setting of the text size: 96 is 100%, 144 is 150%.
  int dpi = 96;
};

inline constexpr char kScreensChildVariable[] = "ZR_TEST_SCREENS_CHILD";

// True in the child that RunOnScreens starts.
inline bool OnConfiguredScreens() { return std::getenv(kScreensChildVariable) != nullptr; }

// Runs this program's tests that `filter` names in a child on these screens
// (the first is the primary one). Success once the child ran at least one
// test, skipped none, and all passed; else what the child said.
inline ::testing::AssertionResult RunOnScreens(const std::string& filter, const std::vector<Screen_t>& screens) {
  TempDir_t dir;
  std::string json = "{\"screens\": [";
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Screen_t& s = screens[i];
    json += (i ? ", " : "") + std::string("{\"name\": \"") + s.name + "\", \"x\": " + std::to_string(s.x) +
            ", \"y\": " + std::to_string(s.y) + ", \"width\": " + std::to_string(s.width) +
            ", \"height\": " + std::to_string(s.height) +
            ", \"logicalDpi\": " + std::to_string(s.dpi) + ", \"logicalBaseDpi\": 96, \"dpr\": 1}";
  }
  json += "]}\n";
  const std::string config = dir.Write("screens.json", json).string();
  const std::string out = dir.Path("child.txt").string();

  Environment_t environment({{"QT_QPA_PLATFORM", "offscreen:configfile=" + config}, {kScreensChildVariable, "1"}});
  pid_t child = -1;
  const int spawned = StartThisProgram(child, filter, environment, out);
  if (spawned != 0) return ::testing::AssertionFailure() << "the test program could not be started again: " << spawned;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string said = ReadFile(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.find("[  PASSED  ]") == std::string::npos ||
      said.find("[  SKIPPED ]") != std::string::npos || said.find("[  PASSED  ] 0 tests") != std::string::npos) {
    return ::testing::AssertionFailure() << "on " << screens.size() << " screens (status " << status << "):\n" << said;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tst
