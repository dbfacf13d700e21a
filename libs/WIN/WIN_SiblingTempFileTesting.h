// For tests only: a recorder in the place of the folder sync that every
// rename into place ends with. The programs never call it.
#pragma once

#include <functional>
#include <string>

namespace win {

// The folder sync of RenameIntoPlace: 0 or an errno value. Null puts the
// real one back; returns the one that was in place.
using FolderSync_t = std::function<int(const std::string& folder)>;
FolderSync_t SetFolderSyncForTests(FolderSync_t sync);

}  // namespace win
