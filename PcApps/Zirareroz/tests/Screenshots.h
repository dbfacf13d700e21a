// Where the tests put their pictures: the folder the environment names in
// ZR_SCREENSHOT_DIR (the run on a real display uses its own), else the build
// folder's.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kwtest {

inline std::string ScreenshotPath(const std::string& name) {
  const char* dir = std::getenv("ZR_SCREENSHOT_DIR");
  const std::string folder = dir != nullptr && *dir != 0 ? dir : ZR_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

}  // namespace kwtest
