// The system's folders that a process of ours falls back to where the
// folders it was given are not usable: the login's runtime folders
// (/run/user), the shared temporary folder (/tmp, where
// /tmp/zirareroz-<uid> is the user's own) and the home that holds the
// choice lock. A test process has them inside its own folder, and names
// them to the probes it starts in ZR_TEST_SYSTEM_FOLDERS
// ("<runtime folders>:<shared temporary folder>[:<home>]"), so that no test
// nor any probe writes into the user's own folders.
#pragma once

#include "WIN_FoldersTesting.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tst {

// Makes them inside `root` (the home given: the one the test's HOME names),
// moves this process's there and names them for the programs it starts.
inline void MoveSystemFoldersInto(const std::filesystem::path& root, const std::filesystem::path& home) {
  const std::filesystem::path runUser = root / "run-user";
  const std::filesystem::path tmp = root / "tmp";
  std::filesystem::create_directories(runUser);
  std::filesystem::create_directories(tmp);
  // As the machine's: /tmp open to every user with the sticky bit.
  ::chmod(tmp.c_str(), 01777);
  win::SetBaseSystemFoldersForTests(runUser.string(), tmp.string(), home.string());
  const std::string named = runUser.string() + ":" + tmp.string() + ":" + home.string();
  ::setenv("ZR_TEST_SYSTEM_FOLDERS", named.c_str(), 1);
}

struct SystemFolders_t {
  std::string runUser;  // the login's runtime folders
  std::string tmp;      // the shared temporary folder
  std::string home;     // empty: the password database's
};

// Those named in ZR_TEST_SYSTEM_FOLDERS; empty where none are.
inline SystemFolders_t NamedSystemFolders() {
  SystemFolders_t folders;
  const char* moved = std::getenv("ZR_TEST_SYSTEM_FOLDERS");
  if (moved == nullptr || *moved == '\0') return folders;
  const std::string named = moved;
  const std::size_t colon = named.find(':');
  const std::size_t second = named.find(':', colon + 1);
  folders.runUser = named.substr(0, colon);
  folders.tmp = named.substr(colon + 1, second - colon - 1);
  if (second != std::string::npos) folders.home = named.substr(second + 1);
  return folders;
}

// In a probe a test starts: its folders moved to those its starter named;
// the machine's where none are named.
inline void MoveSystemFoldersAsNamed() {
  const SystemFolders_t folders = NamedSystemFolders();
  if (folders.runUser.empty()) return;
  win::SetBaseSystemFoldersForTests(folders.runUser, folders.tmp, folders.home);
}

}  // namespace tst
