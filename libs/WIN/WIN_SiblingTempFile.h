// A file written beside its target under a unique name and renamed over it
// once complete, so that a failure never leaves the target half-written;
// and the rename every such replacement ends with.
#pragma once

#include <string>

namespace win {

class SiblingTempFile_t {
 public:
  // Made empty with the user's usual mode; win::FileError_t naming the
  // target when the folder does not take it.
  explicit SiblingTempFile_t(const std::wstring& target);
  SiblingTempFile_t(const SiblingTempFile_t&) = delete;
  SiblingTempFile_t& operator=(const SiblingTempFile_t&) = delete;
  // Removed unless moved into place.
  ~SiblingTempFile_t();

  const std::wstring& GetPath() const { return m_path; }
  // Through RenameIntoPlace; win::FileError_t naming the target.
  void MoveTo(const std::wstring& target);

 private:
  std::wstring m_path;
};

// Renames a finished file (already synced by its writer) over its target,
// and syncs the folder that holds the target: the rename is a change of the
// folder, and until the folder is on the medium a crash may bring back the
// old file or none. False with errno set when either fails; the target may
// then be replaced already. A file system that cannot sync a folder
// (EINVAL), or a folder this user may not read, counts as synced.
bool RenameIntoPlace(const std::string& from, const std::string& to);

}  // namespace win
