// Where tests keep pictures of dialogs and pages for a person to look at:
// the folder the entry names in ZR_SCREENSHOT_DIR (the runs on a display
// have their own), else the build's, and in it a folder of the user's own,
// "<folder>/<user>". The runs of several users share a build tree's folder:
// what a run makes of it is open to every user's folder, as /tmp is, and a
// run writes only into a folder its user made.
#pragma once

#include "TempDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tst {

// The folder for this user's pictures, made where missing; empty where
// none can be had (a folder of that name that is another's, or a shared
// folder another user's run made closed to others).
inline std::filesystem::path PictureFolder(const char* buildFolder) {
  const char* named = std::getenv("ZR_SCREENSHOT_DIR");
  const std::filesystem::path root = named != nullptr && *named != '\0' ? named : buildFolder;
  if (!MakeSharedFolder(root)) return {};
  std::string user = "uid-" + std::to_string(::geteuid());
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name[0] != '\0') user = pw->pw_name;
  const std::filesystem::path folder = root / user;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return {};
  // Ours by the owner the system recorded as it was made, and no link.
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return {};
  return folder;
}

}  // namespace tst
