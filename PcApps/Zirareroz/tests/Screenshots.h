// Where the tests put their pictures: the folder the environment names in
// ZR_SCREENSHOT_DIR (the run on a real display uses its own), else the build
// folder's, in the user's own folder there (testing/Pictures.h).
#pragma once

#include "Pictures.h"

#include <string>

namespace kwtest {

// An empty path, which no save takes, where the user has no folder of
// pictures.
inline std::string ScreenshotPath(const std::string& name) {
  const std::filesystem::path folder = tst::PictureFolder(ZR_SCREENSHOT_DIR);
  return folder.empty() ? std::string() : (folder / name).string();
}

}  // namespace kwtest
