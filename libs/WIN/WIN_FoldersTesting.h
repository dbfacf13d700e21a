// For tests only: the folders under which the login's runtime folders
// (/run/user) and the shared temporary folder (/tmp) are looked for, and
// the folder that stands for the user's home, so that a test can plant what
// another user might there without touching the machine's; empty restores
// the base ones. The programs never call it.
#pragma once

#include <string>

namespace win {

void SetSystemFoldersForTests(const std::string& runUser, const std::string& tmp, const std::string& home = {});
// The base folders, and the folders now: the machine's (empty, as the
// programs have them) or a test process's own, so that no test nor a probe
// it starts reaches the user's own runtime or temporary folder, or the
// choice lock in the user's home.
void SetBaseSystemFoldersForTests(const std::string& runUser, const std::string& tmp, const std::string& home = {});

// Called at the steps of the choice of a folder under the shared temporary
// folder, so that a test can step two choosers: "waiting" (another process
// of the user's is choosing), "scanned" (no folder of the user's found
// there), "made" (a spare folder made, its path given). Null: none.
void SetFolderChoiceStepForTests(void (*step)(const char* name, const std::string& path));

}  // namespace win
