// Folders and drives: the maker's data folders, the private temporary
// folders, folder creation, free space and its text, flushing removable
// drives, library availability. A drive is named by its mount path.
#pragma once

#include "GLO_AutoPtr.h"

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

namespace win {

// The maker's folder ("DAVIZA/") under the common or the user's data folder,
// plus the sub-folder when given; ends with a separator; created when
// missing. The user's data folder is $XDG_DATA_HOME (default
// ~/.local/share); the common one is $DAVIZA_COMMON_DATA_DIR (default /var/lib).
std::wstring GetCommonAppDataFolder(const std::wstring& subFolder = {});
std::wstring GetAppDataFolder(const std::wstring& subFolder = {});

// The user's private temporary folder (mode 0700): $XDG_RUNTIME_DIR while it
// is the user's private folder, else /tmp/zirareroz-<uid>. A name there that
// another user has taken is never used: a private folder beside it
// (/tmp/zirareroz-<uid>-XXXXXX) serves, the same for every process of the
// user, chosen under a lock in the user's home that every process of the
// user takes and no other user can. Created again when deleted.
std::wstring GetTempFolder();
// The user's runtime folder found from the user id alone, whatever the
// environment: /run/user/<uid> when it is the user's private folder (a
// login's), else the private folder under /tmp, as above.
std::wstring GetUserRuntimeFolder();

// The user's runtime folder, as GetUserRuntimeFolder, held chosen while the
// object lives: where it is a folder chosen under /tmp, every other process
// of the user that chooses meanwhile waits, so that what is done there
// meanwhile (the one-instance lock taken) is one step with the choice.
class HeldRuntimeFolder_t {
 public:
  HeldRuntimeFolder_t();
  ~HeldRuntimeFolder_t();
  HeldRuntimeFolder_t(const HeldRuntimeFolder_t&) = delete;
  HeldRuntimeFolder_t& operator=(const HeldRuntimeFolder_t&) = delete;

  // Ends with a separator.
  const std::wstring& GetPath() const { return m_path; }

 private:
  std::wstring m_path;
  int m_choiceLock = -1;
};

// The temporary folder followed by the product name.
std::wstring GetProductTempFolder();

// Opens path when it is a private folder of owner's: a real folder, not a
// link to one, owned by owner and closed to others; with make, a missing one
// is made first (0700). Every place that makes or trusts such a folder goes
// through here. The descriptor (close-on-exec), or -1 with errno set: ENOTDIR
// for a link or a file, EPERM for a folder of another owner or open to
// others.
int OpenPrivateFolder(const std::string& path, uid_t owner, bool make);
bool IsPrivateFolder(const std::string& path, uid_t owner);
// The same for a folder of owner's that others may read but no one else can
// write (0755, as mkdir makes one): a place for files that are the owner's
// alone by their own mode, such as those a program shares with the maker's
// other programs.
int OpenOwnFolder(const std::string& path, uid_t owner, bool make);

// True when a folder was created or the path is a root; false when it
// existed. A file standing where the folder should be is an error.
bool CreateFolder(const std::wstring& path);
// Creates every missing level of an absolute path that ends with a
// separator; the path is checked before anything is created.
bool CreateFolders(const std::wstring& path);
// "/" or the mount point of a drive.
bool IsRootPath(const std::wstring& path);

std::uint64_t GetFreeDiskSpace(const std::wstring& folder);
// Free space of the drive that holds path.
std::uint64_t GetFreeDiskSpaceOfDrive(const std::wstring& path);
// "999 KB", "0.98 MB", "9.8 MB".
std::wstring FormatByteSize(std::uint64_t bytes);
// Two sizes told side by side (a size against a bound, or against the room
// for it): as FormatByteSize, with as many more decimals as two sizes that
// differ need to read differently ("1024.001 MB" against "1024.000 MB").
std::pair<std::wstring, std::wstring> FormatByteSizes(std::uint64_t first, std::uint64_t second);

// Writes a removable drive's cached data out; other drives are left alone.
void FlushVolume(const std::wstring& drive);
void FlushVolumeOfPath(const std::wstring& path);

// Never throws.
bool DeleteFile(const std::wstring& path);

// A binary input stream on the path; test the stream for failure.
glo::AutoPtr_t<std::ifstream> OpenInputFileStream(const std::wstring& path);

}  // namespace win
