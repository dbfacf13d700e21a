// For tests only: a look at each folder a file search reads, before it is
// opened (where a card that stops answering would hold the search). The
// programs never call it.
#pragma once

#include <functional>
#include <string>

namespace win {

// Called with the folder's path. Null takes it away; returns the one that
// was in place.
using FolderSearch_t = std::function<void(const std::string& folder)>;
FolderSearch_t SetFolderSearchForTests(FolderSearch_t search);

}  // namespace win
