// The folders in which map-product bundles may lie: the program's own, the
// user's and the common data folders, and the folders the registry lists.
#pragma once

#include "WIN_RegKey.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tdb {

struct MapFolder_t {
  // 0: the user's data folder, 1: the common data folder, 2: the program's
  // own folder, 3: a folder listed in the registry.
  std::int32_t kind;
  // Ends with a separator for kinds 0-2.
  std::wstring folder;
};

using MapFolders_t = std::vector<MapFolder_t>;

// The process-wide list, built on the first call; a failed build leaves no
// list and the next call builds again.
const MapFolders_t& GetMapFolders();
MapFolders_t BuildMapFolders();

// Whether the path names an existing directory (a trailing separator is dropped).
bool IsExistingFolder(const std::wstring& path);

// Appends a kind-3 entry for every value of the key whose name is an existing
// folder; the values' data is not read.
void AddRegistryMapFolders(const win::RegKey_t& key, MapFolders_t& folders);

}  // namespace tdb
