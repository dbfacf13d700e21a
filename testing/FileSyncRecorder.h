// A recorder in the place of the file sync that every replacement of a file
// makes before its rename: what was synced and what lay at the target at
// that moment, to tell that a writer's new file reached the medium before
// it took the older one's place; and a failure to give instead.
#pragma once

#include "WIN_SiblingTempFileTesting.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tst {

class FileSyncRecorder_t {
 public:
  struct Sync_t {
    std::string file;                   // the path synced
    std::uint64_t size = 0;             // its size, through the descriptor synced
    std::optional<std::string> target;  // the bytes at the target then, none where it was missing
  };

  // target: the path the writer replaces. failWith: the errno value each
  // sync gives (0: the real sync, which succeeds or fails as it does).
  explicit FileSyncRecorder_t(std::filesystem::path target, int failWith = 0)
      : m_target(std::move(target)), m_failWith(failWith) {
    win::SetFileSyncForTests([this](int fd, const std::string& file) {
      Sync_t sync;
      sync.file = file;
      struct stat st {};
      if (::fstat(fd, &st) == 0) sync.size = static_cast<std::uint64_t>(st.st_size);
      std::ifstream in(m_target, std::ios::binary);
      if (in) sync.target = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      seen.push_back(std::move(sync));
      return m_failWith;
    });
  }
  ~FileSyncRecorder_t() { win::SetFileSyncForTests(nullptr); }
  FileSyncRecorder_t(const FileSyncRecorder_t&) = delete;
  FileSyncRecorder_t& operator=(const FileSyncRecorder_t&) = delete;

  std::vector<Sync_t> seen;

 private:
  std::filesystem::path m_target;
  int m_failWith;
};

}  // namespace tst
