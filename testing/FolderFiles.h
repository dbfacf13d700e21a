// What a folder holds, file by file, to tell after a failed write whether
// the older file is still there as it was, or no file, and nothing beside.
#pragma once

#include "TempDir.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace tst {

// A file's bytes as its size and a digest, short enough to be shown.
inline std::string Held(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>()(bytes));
}

// Each entry's name with what it holds.
inline std::map<std::string, std::string> FolderFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    held[entry.path().filename().string()] = Held(ReadFile(entry.path()));
  }
  return held;
}

}  // namespace tst
