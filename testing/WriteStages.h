// The stages of a write beside a file, each to be made to fail in turn:
// the copy's making, a write into it, its sync, its rename and the
// folder's sync. Every writer that replaces a file goes through them; its
// test runs it once a stage and checks that nothing half-written is left
// and the older file stands (or, once renamed, the whole new one).
#pragma once

#include "FileSizeLimit.h"
#include "PartialCopyNames.h"
#include "WIN_SiblingTempFileTesting.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tst {

enum class WriteStage_t { kMake, kWrite, kSync, kRename, kFolderSync };

struct WriteStageRow_t {
  WriteStage_t stage;
  const char* name;
};

inline constexpr WriteStageRow_t kWriteStages[] = {
    {WriteStage_t::kMake, "the copy's making"}, {WriteStage_t::kWrite, "a write"},
    {WriteStage_t::kSync, "the copy's sync"},   {WriteStage_t::kRename, "the rename"},
    {WriteStage_t::kFolderSync, "the folder's sync"},
};

// The partial copies of the target left beside it.
inline std::vector<std::string> CopiesBeside(const std::filesystem::path& target) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (IsPartialCopyName(name, target.filename().string())) found.push_back(name);
  }
  return found;
}

// While it lives, every write beside a file in this process goes through
// recorders of its stages, in place of the real syncs, and the stage given
// fails: the making and the syncs with EIO, a write as on a full disk
// (EFBIG past the first byte: arm it once the test's own files are
// written), the rename because the copy's name is gone by then (ENOENT).
class WriteStages_t {
 public:
  // folder: where the copies are written (the one whose copy a failing
  // rename takes away).
  explicit WriteStages_t(std::filesystem::path folder, std::optional<WriteStage_t> failing = std::nullopt)
      : m_folder(std::move(folder)), m_failing(failing) {
    win::SetCopyMadeForTests([this](int, const std::string& name) {
      made.push_back(name);
      return Fails(WriteStage_t::kMake) ? EIO : 0;
    });
    win::SetFileSyncForTests([this](int, const std::string& file) {
      const std::filesystem::path copy = m_folder / std::filesystem::path(file).filename();
      synced.push_back(copy.filename().string());
      if (Fails(WriteStage_t::kRename)) ::unlink(copy.c_str());
      return Fails(WriteStage_t::kSync) ? EIO : 0;
    });
    win::SetFolderSyncForTests([this](const std::string& folder) {
      foldersSynced.push_back(folder);
      return Fails(WriteStage_t::kFolderSync) ? EIO : 0;
    });
    if (Fails(WriteStage_t::kWrite)) m_limit = std::make_unique<FileSizeLimit_t>(1);
  }
  ~WriteStages_t() {
    m_limit.reset();
    win::SetCopyMadeForTests(nullptr);
    win::SetFileSyncForTests(nullptr);
    win::SetFolderSyncForTests(nullptr);
  }
  WriteStages_t(const WriteStages_t&) = delete;
  WriteStages_t& operator=(const WriteStages_t&) = delete;

  // Whether the writer came as far as the failing stage.
  bool Reached() const {
    if (!m_failing) return true;
    switch (*m_failing) {
      case WriteStage_t::kMake:
      case WriteStage_t::kWrite:
        return !made.empty() && synced.empty();
      case WriteStage_t::kSync:
      case WriteStage_t::kRename:
        return !synced.empty() && foldersSynced.empty();
      case WriteStage_t::kFolderSync:
        return !foldersSynced.empty();
    }
    return false;
  }
  // Whether the new file took the older one's place before the failure.
  bool Renamed() const { return !m_failing || *m_failing == WriteStage_t::kFolderSync; }

  std::vector<std::string> made;           // the targets' names
  std::vector<std::string> synced;         // the copies' names
  std::vector<std::string> foldersSynced;  // the folders' paths

 private:
  bool Fails(WriteStage_t stage) const { return m_failing == stage; }

  std::filesystem::path m_folder;
  std::optional<WriteStage_t> m_failing;
  std::unique_ptr<FileSizeLimit_t> m_limit;
};

}  // namespace tst
