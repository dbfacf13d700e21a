// The map folder list.
#include "TDB_MapFolders.h"

#include "TDB_Path.h"
#include "WIN_Error.h"
#include "WIN_Folders.h"
#include "WIN_FoundFile.h"
#include "WIN_Module.h"
#include "WIN_Path.h"

namespace tdb {

namespace {

// Collects the folders that may hold maps, each tagged with the kind of place it came from.
// BuildMapFolders takes the fixed places first, then the registry lists of the user and of the
// machine, and keeps only paths that exist as folders. GetMapFolders builds the list once and
// hands out that same list afterwards.
const wchar_t kMapsKey[] = L"Common\\Maps";

// The place is made on first use; one a user cannot make (the machine's
// folder before root made it) holds no maps rather than stopping the list.
template <class Place_t>
void AddFixedFolder(std::int32_t kind, Place_t place, MapFolders_t& folders) {
  try {
    const std::wstring folder = place();
    if (IsExistingFolder(folder)) folders.push_back({kind, folder});
  } catch (const win::FileError_t&) {
  }
}

}  // namespace

bool IsExistingFolder(const std::wstring& path) {
  const win::FoundFile_t found(path);
  return found.IsValid() && found.IsDirectory();
}

void AddRegistryMapFolders(const win::RegKey_t& key, MapFolders_t& folders) {
  for (std::uint32_t i = 0; i < key.GetValueCount(); ++i) {
    std::wstring name;
    try {
      // The folder is the name of the registry value, not its data. A name that cannot be read
      // skips that value only.
      name = key.GetValueName(i);
    } catch (const win::RegException_t&) {
      continue;
    }
    const std::wstring folder = LocalPath(name);
    if (IsExistingFolder(folder)) folders.push_back({3, folder});
  }
}

MapFolders_t BuildMapFolders() {
  MapFolders_t folders;
  AddFixedFolder(2, [] { return win::ModuleDirectory() + L"Maps" + win::kPathSeparator; }, folders);
  AddFixedFolder(0, [] { return win::GetAppDataFolder(L"Maps"); }, folders);
  AddFixedFolder(1, [] { return win::GetCommonAppDataFolder(L"Maps"); }, folders);
  // Each key has its own try block, so an error in the user's list keeps the folders found so far
  // and still lets the machine's list be read.
  try {
    if (win::UserMakerKeyExists() && win::GetUserMakerKey().Exists(kMapsKey)) {
      AddRegistryMapFolders(win::RegKey_t(win::GetUserMakerKey(), kMapsKey, win::RegKey_t::KeyCreator_t()), folders);
    }
  } catch (const win::RegException_t&) {
  }
  try {
    if (win::MachineMakerKeyExists() && win::GetMachineMakerKey().Exists(kMapsKey)) {
      AddRegistryMapFolders(win::RegKey_t(win::GetMachineMakerKey(), kMapsKey, win::RegKey_t::KeyReader_t()),
                            folders);
    }
  } catch (const win::RegException_t&) {
  }
  return folders;
}

const MapFolders_t& GetMapFolders() {
  // Folders or registry values added after the first call do not show up while the program runs.
  static const MapFolders_t folders = BuildMapFolders();
  return folders;
}

}  // namespace tdb
