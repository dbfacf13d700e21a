// The name a file open at a descriptor has in its folder, for test doubles
// that act on the writes into files of a name.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tst {

// A file made without a name and given one since (a writer's copy beside
// its target) keeps "#<inode> (deleted)" as its name in /proc: its folder
// is searched for the entry of that file.
inline std::string NameOfOpenFile(int fd) {
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  const std::string name = link.filename().string();
  struct stat open {};
  if (!name.starts_with("#") || !name.ends_with(" (deleted)") || ::fstat(fd, &open) != 0) return name;
  for (const auto& entry : std::filesystem::directory_iterator(link.parent_path(), ec)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_dev == open.st_dev && st.st_ino == open.st_ino) {
      return entry.path().filename().string();
    }
  }
  return name;
}

}  // namespace tst
